#!/bin/bash
# vgashow --export-payload and --show as a user runs them: the exported file is the built-in
# payload, it plays back, and files of any other size are refused with exit 2.
set -u
vgashow=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$vgashow" --export-payload "$work/show.bin" || fail "export exited $?"
[ "$(stat -c %s "$work/show.bin")" = 38101 ] || fail "exported $(stat -c %s "$work/show.bin") bytes"
cmp -s "$work/show.bin" "$build/content/show_payload.bin" || fail "export differs from the built payload"

"$vgashow" --headless --quiet --show "$work/show.bin" --press-enter-at 8 || fail "playing the export exited $?"

head -c 38100 "$work/show.bin" > "$work/short.bin"
cp "$work/show.bin" "$work/long.bin" && printf 'x' >> "$work/long.bin"
: > "$work/empty.bin"
mkdir "$work/dir.bin"
for file in short long empty missing dir; do
    out=$("$vgashow" --headless --show "$work/$file.bin" --press-enter-at 8 2>&1)
    code=$?
    [ $code = 2 ] || fail "$file: exit $code, expected 2"
    case $file in
        missing) echo "$out" | grep -q "cannot open" || fail "$file: message '$out'" ;;
        dir) echo "$out" | grep -q "cannot read" || fail "$file: message '$out'" ;;
        *) echo "$out" | grep -q "38101" || fail "$file: message '$out' does not name the size" ;;
    esac
done

# Streams: a pipe plays; a FIFO that nothing writes to is refused at once instead of waiting in
# the open for ever; an endless device is read no further than one byte past a payload.
"$vgashow" --headless --quiet --show <(cat "$work/show.bin") --press-enter-at 8 ||
    fail "playing from a pipe exited $?"
mkfifo "$work/fifo"
out=$(timeout 20 "$vgashow" --headless --show "$work/fifo" --press-enter-at 8 2>&1)
code=$?
[ $code = 2 ] && echo "$out" | grep -q "nothing was writing" || fail "FIFO without a writer: exit $code, '$out'"
out=$(timeout 20 "$vgashow" --headless --show /dev/zero --press-enter-at 8 2>&1)
code=$?
[ $code = 2 ] && echo "$out" | grep -q "more than 38101 bytes" || fail "/dev/zero: exit $code, '$out'"

"$vgashow" --export-payload "$work/no/such/dir/show.bin" 2>/dev/null && fail "export into a missing directory succeeded"
echo ok
