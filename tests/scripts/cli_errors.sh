#!/bin/bash
# The mistakes a user makes on the command line: each gives one clear line on standard error,
# nothing on standard output, the documented exit code (2 usage, 3 stopped), and no crash or
# hang; none leaves a half-written file behind.
# Usage: cli_errors.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 100 /dev/zero >"$work/small.bin"
mkdir "$work/folder"
: >"$work/plain-file"

# Each row: expected exit code | text the message must hold | arguments (word-split).
# Paths under "$work/plain-file/" cannot be created, even by root.
cases=$(cat <<EOF
2|unknown option '--bogus'|--bogus
2|unexpected argument 'play'|play
2|--terminal is followed by cells or pixels|--terminal bogus
2|--press-enter-at needs a value|--headless --press-enter-at
2|--press-enter-at needs a number of seconds, not 'soon'|--headless --press-enter-at soon
2|--press-enter-at needs a number of seconds, not '-1'|--headless --press-enter-at -1
2|--keys needs a list like|--headless --keys 1C
2|--screenshot-at needs SECONDS and FILE.png|--headless --screenshot-at 5
2|a headless run needs keys|--headless
2|has 100 bytes; a show payload has exactly 38101 bytes|--headless --press-enter-at 9 --show $work/small.bin
2|cannot read show file|--headless --press-enter-at 9 --show $work/folder
2|cannot open show file|--headless --press-enter-at 9 --show $work/missing.bin
2|cannot write in '$work/plain-file'|--headless --press-enter-at 9 --record $work/plain-file/show.mp4
2|--record needs a file ending in .mp4, .mkv or .gif|--headless --press-enter-at 9 --record $work/show.avi
2|cannot write trace file|--headless --time-limit 2 --trace $work/plain-file/trace.jsonl
2|cannot write WAV file|--headless --press-enter-at 9 --wav $work/plain-file/show.wav
2|cannot make the frames folder '$work/plain-file/frames': Not a directory|--headless --press-enter-at 9 --frames $work/plain-file/frames
2|cannot make the frames folder '$work/plain-file': Not a directory|--headless --press-enter-at 9 --frames $work/plain-file
2|cannot write '$work/plain-file/payload.bin'|--export-payload $work/plain-file/payload.bin
2|the run ended before 60.000 seconds|--headless --press-enter-at 9 --screenshot-at 60 $work/late.png
2|--settings needs five hex bytes|--headless --press-enter-at 9 --settings 03,03,02
2|--settings needs five hex bytes|--headless --press-enter-at 9 --settings 03,03,02,17,1FF
2|--fm-interrupt needs a vector from 0x80 to 0x8F|--headless --press-enter-at 9 --fm-interrupt 0x70
2|--profile is 486, pentium or 286|--headless --press-enter-at 9 --profile foo
2|--time-limit needs a positive number of seconds|--headless --press-enter-at 9 --time-limit 0
2|--keys 1C@1e12 is past the latest time vgashow takes, 86400 seconds|--headless --keys 1C@1e12
2|--time-limit 1e19 is past the latest time|--headless --time-limit 1e19
2|--press-enter-at 1e300 is past the latest time|--headless --press-enter-at 1e300
2|--screenshot-at 86400.5 is past the latest time|--headless --press-enter-at 9 --screenshot-at 86400.5 $work/late.png
2|--press-enter-at needs a number of seconds, not 'inf'|--headless --press-enter-at inf
2|--scale needs a whole number from 1 to 8|--scale 9
2|--aspect is 4:3 or square|--aspect 16:9
2|--opl is nuked or fast|--opl fastest
3|stopped: the run reached its time limit of 2 virtual seconds|--headless --time-limit 2
EOF
)

failures=0
while IFS='|' read -r expected message args; do
    # shellcheck disable=SC2086  # the arguments are meant to split at blanks
    timeout 60 "$vgashow" $args </dev/null >"$work/stdout" 2>"$work/stderr"
    code=$?
    lines=$(wc -l <"$work/stderr")
    if [ "$code" != "$expected" ]; then
        echo "FAIL: vgashow $args: exit $code, expected $expected"
    elif ! grep -qF -- "$message" "$work/stderr"; then
        echo "FAIL: vgashow $args: message '$(cat "$work/stderr")' lacks '$message'"
    elif [ "$lines" != 1 ] || [ -s "$work/stdout" ]; then
        echo "FAIL: vgashow $args: expected one line on stderr and none on stdout, got:"
        cat "$work/stdout" "$work/stderr"
    else
        continue
    fi
    failures=$((failures + 1))
done <<<"$cases"

# An Enter before the prompt: --press-enter-at waits for the prompt and ends the show; a key
# from --keys stays where it was put, and a run it could not end says that it was lost.
"$vgashow" --headless --quiet --press-enter-at 0.1 </dev/null 2>"$work/stderr"
code=$?
[ "$code" = 0 ] || { echo "FAIL: --press-enter-at 0.1: exit $code: $(cat "$work/stderr")"; failures=$((failures + 1)); }
"$vgashow" --headless --keys 1C@0.1,9C@0.2 --time-limit 20 </dev/null 2>"$work/stderr"
code=$?
if [ "$code" != 3 ] || ! grep -q "the Enter at 0.10 s was lost: it came before the prompt began at" "$work/stderr"; then
    echo "FAIL: --keys 1C@0.1: exit $code: $(cat "$work/stderr")"
    failures=$((failures + 1))
fi

# The default view without a display and without a terminal says how to run headless.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$vgashow" </dev/null 2>&1 >/dev/null)
code=$?
if [ "$code" != 2 ] || ! echo "$out" | grep -q -- "--headless"; then
    echo "FAIL: no display, no terminal: exit $code, '$out'"
    failures=$((failures + 1))
fi

# A window asked for where no display answers (or none is named) is refused at once: SDL would
# otherwise settle on a driver that draws into memory, and the show would play unseen.
for display in :9731 ""; do
    out=$(env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY="$display" timeout 60 \
        "$vgashow" --window --time-limit 5 </dev/null 2>&1 >/dev/null)
    code=$?
    if [ "$code" != 2 ] || [ "$(echo "$out" | wc -l)" != 1 ] ||
        ! echo "$out" | grep -q "cannot open a window: no display.*try --terminal or --headless"; then
        echo "FAIL: --window with DISPLAY='$display': exit $code, '$out'"
        failures=$((failures + 1))
    fi
done

# Nothing above may have left a file where it was refused.
leftovers=$(find "$work" -mindepth 1 -not -name stdout -not -name stderr -not -name small.bin \
    -not -name folder -not -name plain-file)
if [ -n "$leftovers" ]; then
    echo "FAIL: files left behind: $leftovers"
    failures=$((failures + 1))
fi

[ "$failures" = 0 ] || exit 1
echo ok
