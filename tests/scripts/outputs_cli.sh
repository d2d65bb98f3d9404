#!/bin/bash
# Where vgashow's outputs go, as a user points them: into an existing device node or FIFO,
# which is written into and never replaced; through a symbolic link; into a FIFO that nobody
# reads, which is refused at once. No output leaves its hidden temporary file behind.
# Usage: outputs_cli.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
work=$(mktemp -d)
readers=()
cleanup() {
    for pid in "${readers[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1

# A character device that discards what is written (a twin of /dev/null), or, where device
# nodes cannot be made, a FIFO with a reader that discards.
special() {
    local path=$1
    if mknod "$path" c 1 3 2>/dev/null; then
        echo c
    else
        mkfifo "$path"
        cat "$path" >/dev/null &
        readers+=($!)
        echo p
    fi
}

# Each row: output name | arguments, with NODE standing for the special file's path.
cases=$(cat <<'EOF2'
screenshot.png|--headless --press-enter-at 9 --screenshot-at 2 NODE
sound.wav|--headless --press-enter-at 9 --wav NODE
trace.jsonl|--headless --press-enter-at 9 --trace NODE
payload.bin|--export-payload NODE
program.exe|--export-exe NODE
driver.com|--export-driver NODE
page.html|--export-html NODE
video.mp4|--headless --press-enter-at 9 --time-limit 3 --quiet --record NODE
EOF2
)
while IFS='|' read -r name args; do
    if [ "$name" = video.mp4 ] && [ $have_ffmpeg = 0 ]; then continue; fi
    node="$work/$name"
    type=$(special "$node")
    # shellcheck disable=SC2086  # the arguments are meant to split at blanks
    timeout 120 "$vgashow" ${args//NODE/$node} </dev/null >/dev/null 2>"$work/stderr"
    code=$?
    expected=0
    [ "$name" = video.mp4 ] && expected=3  # stopped by its time limit
    [ "$code" = $expected ] || fail "$name into a special file: exit $code: $(cat "$work/stderr")"
    if [ "$type" = c ]; then
        [ -c "$node" ] || fail "$name: the device node was replaced"
    else
        [ -p "$node" ] || fail "$name: the FIFO was replaced"
    fi
done <<<"$cases"

# A WAV streamed into a pipe cannot have its size written back: its header gives the largest.
mkfifo "$work/wav.fifo"
cat "$work/wav.fifo" >"$work/streamed.wav" &
reader=$!
timeout 60 "$vgashow" --headless --quiet --press-enter-at 2 --time-limit 3 --wav "$work/wav.fifo" 2>/dev/null
# A reader that never saw a writer would wait for ever: give it its end of file.
{ kill -0 $reader 2>/dev/null && : >"$work/wav.fifo"; } &
wait $reader
size=$(stat -c %s "$work/streamed.wav")
header=$(head -c 4 "$work/streamed.wav")
[ "$header" = RIFF ] && [ "$size" -gt 100000 ] || fail "WAV through a FIFO: '$header', $size bytes"

# The trace to standard output, as a pipe.
lines=$("$vgashow" --headless --time-limit 1 --trace /dev/stdout 2>/dev/null | grep -c '"kind"')
[ "$lines" -gt 100 ] || fail "trace to /dev/stdout: $lines rows"

# A FIFO nobody reads is refused after a short wait for a reader, not waited on for ever.
mkfifo "$work/unread.fifo"
out=$(timeout 20 "$vgashow" --export-payload "$work/unread.fifo" 2>&1)
code=$?
[ $code = 2 ] && echo "$out" | grep -q "nothing is reading from it" ||
    fail "FIFO without a reader: exit $code, '$out'"

# Through a symbolic link: the file it names is written, the link stays a link.
: >"$work/real.png"
ln -s real.png "$work/link.png"
"$vgashow" --headless --press-enter-at 9 --screenshot-at 2 "$work/link.png" 2>/dev/null ||
    fail "screenshot through a link: exit $?"
[ -L "$work/link.png" ] && [ "$(head -c 4 "$work/real.png" | tail -c 3)" = PNG ] ||
    fail "the link was replaced, or its file not written"

# A folder in the way is refused.
mkdir "$work/folder.bin"
out=$("$vgashow" --export-payload "$work/folder.bin" 2>&1)
code=$?
[ $code = 2 ] && echo "$out" | grep -q "it is a folder" || fail "folder: exit $code, '$out'"

left=$(find "$work" -name '.*vgashow-*')
[ -z "$left" ] || fail "temporary files left behind: $left"
[ $failures = 0 ] || exit 1
echo ok
