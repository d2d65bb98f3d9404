#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, build-fuzz/) and runs each for SECONDS (default 60),
# side by side, from a copy of its seed corpus in fuzz/corpus/. Fails when any harness finds a
# crash, a leak, undefined behaviour, a hang or runaway memory; the input that did it is kept
# in build-fuzz/findings/NAME/.
# Usage: fuzz/smoke.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVGASHOW_FUZZ=ON -DVGASHOW_TESTS=OFF -DVGASHOW_BENCH=OFF -DVGASHOW_WEB=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j"$(nproc)"
names=$(sed -n 's/^set(VGASHOW_FUZZERS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Inputs longer than libFuzzer's 4,096 bytes where a reader's time grows with the input: ANSI
# art's erases over art drawn 4,096 columns wide.
declare -A max_len=([art]=65536)
# A tracker player that never ends on a damaged tune is stopped by vgashow itself after 60 s (it
# plays in a child process of its own, and make says so): that bound, not a hang, for libFuzzer.
declare -A timeout=([tracker]=90)
pids=()
for name in $names; do
    mkdir -p "$work/$name" "build-fuzz/findings/$name"
    cp fuzz/corpus/"$name"/* "$work/$name/"
    build-fuzz/fuzz/"${name}_fuzz" -max_total_time="$seconds" -timeout="${timeout[$name]:-20}" -rss_limit_mb=2560 \
        ${max_len[$name]:+-max_len=${max_len[$name]}} \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name/" "$work/$name" \
        >"$work/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
set -- $names
for pid in "${pids[@]}"; do
    name=$1
    shift
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
        echo "fuzz: $name: ${runs:-?} runs, nothing found"
    else
        failed=1
        echo "fuzz: $name FAILED; its input is in build-fuzz/findings/$name/:"
        grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$work/$name.log" | head -20
    fi
done
exit $failed
