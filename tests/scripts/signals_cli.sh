#!/bin/bash
# vgashow stopped by a signal, as a shell, a terminal hanging up or a service manager stops it:
# SIGINT, SIGTERM and SIGHUP end a headless run with exit 3 and its WAV and trace complete; a
# recording is finished the same way; a second Ctrl-C stops a recording at once, leaving
# neither its temporary folder nor its encoders behind.
# Usage: signals_cli.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Waits until a file matching the pattern exists (the run has started writing).
await() {
    for _ in $(seq 600); do
        compgen -G "$1" >/dev/null && return 0
        sleep 0.05
    done
    return 1
}
# The little-endian 32-bit number at byte offset $2 of file $1.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# A script's background job starts with SIGINT ignored, which vgashow keeps as any program does;
# Ctrl-C reaches a program in the foreground, as these are started here.
foreground() { exec env --default-signal=INT "$@"; }

for signal in INT TERM HUP; do
    rm -f "$work"/*.wav "$work"/*.jsonl
    foreground "$vgashow" --headless --time-limit 3000 --wav "$work/run.wav" --trace "$work/run.jsonl" \
        2>"$work/stderr" &
    pid=$!
    await "$work/.run.jsonl.vgashow-*" || fail "$signal: the run never started"
    sleep 0.5
    kill -s $signal $pid
    wait $pid
    code=$?
    [ $code = 3 ] || fail "$signal: exit $code, expected 3: $(cat "$work/stderr")"
    size=$(stat -c %s "$work/run.wav" 2>/dev/null || echo 0)
    [ "$size" -gt 44 ] && [ "$(u32 "$work/run.wav" 40)" = $((size - 44)) ] ||
        fail "$signal: the WAV header does not give its $((size - 44)) bytes of sound"
    [ -s "$work/run.jsonl" ] && [ "$(tail -c 2 "$work/run.jsonl" | head -c 1)" = "}" ] ||
        fail "$signal: the trace is missing or ends inside a row"
    grep -q "stopped: " "$work/stderr" || fail "$signal: no stop message: $(cat "$work/stderr")"
done

if command -v ffmpeg >/dev/null; then
    # SIGHUP during a recording is taken as SIGTERM is: the recording is finished.
    "$vgashow" --headless --quiet --press-enter-at 300 --record "$work/hup.mkv" 2>"$work/stderr" &
    pid=$!
    await "$work/.hup.mkv.vgashow-*" || fail "recording: never started"
    sleep 1
    kill -HUP $pid
    wait $pid
    code=$?
    [ $code = 3 ] && [ -s "$work/hup.mkv" ] ||
        fail "recording stopped by SIGHUP: exit $code, $(cat "$work/stderr")"

    # A second Ctrl-C: at once, and nothing is left running or lying around. The ffmpeg named
    # writes the file (else FFmpeg's libraries do inside vgashow, and no encoder runs apart).
    foreground "$vgashow" --headless --quiet --press-enter-at 300 --record "$work/twice.mkv" \
        --ffmpeg "$(command -v ffmpeg)" 2>"$work/stderr" &
    pid=$!
    await "$work/.twice.mkv.vgashow-*" || fail "recording: never started"
    sleep 1
    children=$(cat /proc/$pid/task/*/children 2>/dev/null)
    [ -n "$children" ] || fail "no encoders seen"
    # The encoder takes nothing more, so finishing the recording waits for it until the
    # second Ctrl-C.
    kill -STOP $children
    kill -INT $pid
    sleep 0.2
    kill -INT $pid
    wait $pid
    code=$?
    [ $code = 3 ] || fail "two Ctrl-C: exit $code: $(cat "$work/stderr")"
    grep -q "stopped at once" "$work/stderr" || fail "two Ctrl-C: message '$(cat "$work/stderr")'"
    sleep 1
    for child in $children; do
        state=$(awk '{print $3}' /proc/"$child"/stat 2>/dev/null)
        [ -z "$state" ] || [ "$state" = Z ] || fail "encoder $child still runs ($state)"
    done
    left=$(find "$work" -name '.*vgashow-*')
    [ -z "$left" ] || fail "two Ctrl-C left behind: $left"
fi

# Under nohup (SIGHUP ignored as vgashow starts) a hang-up changes nothing; SIGTERM still stops.
rm -f "$work"/*.wav "$work"/*.jsonl
(trap '' HUP && exec "$vgashow" --headless --time-limit 3000 --wav "$work/run.wav" 2>"$work/stderr") &
pid=$!
await "$work/.run.wav.vgashow-*" || fail "nohup: the run never started"
kill -HUP $pid
sleep 0.5
kill -0 $pid 2>/dev/null || fail "nohup: a hang-up ended the run: $(cat "$work/stderr")"
kill -TERM $pid
wait $pid
code=$?
[ $code = 3 ] && grep -q "stopped: terminated (SIGTERM)" "$work/stderr" &&
    ! grep -q SIGHUP "$work/stderr" || fail "nohup: exit $code, $(cat "$work/stderr")"

[ $failures = 0 ] || exit 1
echo ok
