#!/bin/bash
# Every output on a full disk (a small tmpfs): the run fails with exit 2 and a message naming
# the file and the reason, an earlier file of that name stays as it was, and no half-written or
# temporary file is left; frames already written stay, and the message says how many. The
# content tools that build the show write their files the same way, failing with exit 1.
# Usage: full_disk.sh VGASHOW BUILD_DIR   (needs to mount a tmpfs; skipped where it cannot)
set -u
vgashow=$1
build=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
disk=$(mktemp -d)
if ! mount -t tmpfs -o size=2m tmpfs "$disk" 2>/dev/null; then
    rmdir "$disk"
    echo "skipped: cannot mount a tmpfs here"
    exit 77
fi
log=$(mktemp)  # off the full disk
trap 'umount "$disk"; rmdir "$disk"; rm -f "$log"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Leaves about `kb` kilobytes free on the disk, with nothing else on it.
fill() {
    rm -rf "${disk:?}"/* "$disk"/.[!.]* 2>/dev/null
    local free
    free=$(df --output=avail -B1 "$disk" | tail -1)
    head -c $((free - $1 * 1024)) /dev/zero >"$disk/filler"
}

# Each row: KB left free | output file | arguments, with OUT standing for its path.
cases=$(cat <<'EOF2'
64|sound.wav|--headless --press-enter-at 9 --wav OUT
64|trace.jsonl|--headless --press-enter-at 9 --trace OUT
16|payload.bin|--export-payload OUT
16|program.exe|--export-exe OUT
4|driver.com|--export-driver OUT
16|page.html|--export-html OUT
4|shot.png|--headless --press-enter-at 9 --screenshot-at 8 OUT
64|video.mp4|--headless --press-enter-at 9 --quiet --record OUT
EOF2
)
# One output on the full disk: `kb` left free, the file `name`, the exit code expected, and the
# command with OUT standing for the file's path.
check() {
    local kb=$1 name=$2 expected=$3 command=$4
    fill "$kb"
    local out="$disk/$name"
    echo old >"$out"
    # shellcheck disable=SC2086  # the arguments are meant to split at blanks
    timeout 300 ${command//OUT/$out} </dev/null >/dev/null 2>"$log"
    local code=$?
    local message
    message=$(cat "$log")
    [ $code = "$expected" ] || fail "$name: exit $code, expected $expected: $message"
    echo "$message" | grep -qF "'$out'" && echo "$message" | grep -q "No space left on device" ||
        fail "$name: message '$message' lacks the file or the reason"
    [ "$(cat "$out")" = old ] || fail "$name: the earlier file was not kept"
    local left
    left=$(find "$disk" -mindepth 1 -not -name filler -not -name "$name")
    [ -z "$left" ] || fail "$name: left behind: $left"
}

while IFS='|' read -r kb name args; do
    if [ "$name" = video.mp4 ] && ! command -v ffmpeg >/dev/null; then continue; fi
    check "$kb" "$name" 2 "$vgashow $args"
done <<<"$cases"

# The content tools, on the built-in show's own sources.
bank=$(sed -n 's/^VGASHOW_GENMIDI_BANK:[A-Z]*=//p' "$build/CMakeCache.txt")
check 4 music.mid 1 "$build/score2mid $source_dir/content/music.score OUT"
[ -f "$build/content/music.mid" ] && [ -n "$bank" ] ||
    fail "no built MIDI or GENMIDI bank to convert in $build"
check 4 music.cmf 1 "$build/mid2cmf $build/content/music.mid $bank OUT"

# Frames: those written before the disk filled stay, whole, and the message counts them.
fill 400
"$vgashow" --headless --press-enter-at 9 --frames "$disk/frames" </dev/null 2>"$log"
code=$?
message=$(cat "$log")
count=$(find "$disk/frames" -name 'frame-*.png' | wc -l)
[ $code = 2 ] && [ "$count" -gt 0 ] || fail "frames: exit $code, $count frames: $message"
echo "$message" | grep -q "the $count frames before it stay in '$disk/frames'" ||
    fail "frames: message '$message' does not count the $count frames kept"
for frame in "$disk"/frames/frame-*.png; do
    [ "$(tail -c 8 "$frame" | head -c 4)" = IEND ] || fail "frames: $frame is not whole"
done
left=$(find "$disk" -name '.*vgashow-*')
[ -z "$left" ] || fail "frames: left behind: $left"

[ $failures = 0 ] || exit 1
echo ok
