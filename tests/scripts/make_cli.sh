#!/bin/bash
# vgashow make as a user runs it: the built-in show made again from its sources gives the same
# payload and the same DOS program; a show made from a picture and a closing line plays from
# its show file and from its DOS program, which carry the same show (another DOS program is
# refused); and each unusable input
# gives exit 2, one line naming the fault, and no output file.
# Usage: make_cli.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
build=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The built-in show, from the files its build hands to make's readers.
"$vgashow" make --quiet --picture "$build/content/picture.bin" --font "$build/content/font.f14" \
    --music "$build/content/music.cmf" --closing-file "$source_dir/content/closing_line.txt" \
    -o "$work/again.show" -o "$work/AGAIN.EXE" || fail "making the built-in show exited $?"
"$vgashow" --export-payload "$work/builtin.show"
"$vgashow" --export-exe "$work/BUILTIN.EXE"
head -c 38101 "$work/again.show" | cmp -s - "$work/builtin.show" ||
    fail "the built-in show made again has other payload bytes"
cmp -s "$work/AGAIN.EXE" "$work/BUILTIN.EXE" || fail "the built-in show made again is another program"

# A show of our own: a picture, a closing line, settings by name.
printf '\033[1;33;44m Made with vgashow make \033[0m\r\n\033[31m\xdb\xdb\xb2\xb1\xb0\033[0m\r\n' \
    >"$work/art.ans"
out=$("$vgashow" make --picture "$work/art.ans" --closing "Thanks for watching" --no-music \
    --opening white-flash --entry none --prompt-row 20 -o "$work/mine.show" -o "$work/MINE.EXE" 2>&1)
code=$?
[ $code = 0 ] || fail "make exited $code: $out"
for want in "picture: $work/art.ans (ANSI, 80x2), rows 1-25" "music: none" \
    "settings: opening white-flash, entry by the white flash, closing fade-out, prompt row 20, font off" \
    "closing line: 20 characters, a blank put before it" "wrote $work/MINE.EXE (DOS program"; do
    grep -qF "$want" <<<"$out" || fail "the summary lacks '$want': $out"
done
[ "$(stat -c %s "$work/mine.show")" = $((38101 + 1 + 20)) ] ||
    fail "the show file has $(stat -c %s "$work/mine.show") bytes, not the payload and the line"
"$vgashow" --show "$work/MINE.EXE" --export-payload "$work/from-exe.show" ||
    fail "the payload could not be taken from the DOS program"
cmp -s "$work/from-exe.show" "$work/mine.show" || fail "the DOS program carries another show"
for show in mine.show MINE.EXE; do
    "$vgashow" --headless --quiet --show "$work/$show" --press-enter-at 6 ||
        fail "playing $show exited $?"
done
# The DOS release: the same program and driver in a ZIP that unzip takes, named after it, with
# the text that says how to run them; a release name that is not a DOS name is warned of.
mkdir -p "$work/release"
out=$("$vgashow" make --picture "$work/art.ans" --closing "Thanks for watching" --no-music \
    --opening white-flash --entry none --prompt-row 20 -o "$work/release/mine.zip" 2>&1) ||
    fail "make -o mine.zip exited $?: $out"
grep -qF "wrote $work/release/mine.zip (DOS release" <<<"$out" || fail "no release in: $out"
listing=$(unzip -Z1 "$work/release/mine.zip" 2>&1) || fail "unzip cannot list the release: $listing"
[ "$listing" = "$(printf 'MINE.EXE\nVGAFM.COM\nMINE.TXT')" ] || fail "the release holds: $listing"
unzip -tq "$work/release/mine.zip" >/dev/null || fail "the release does not test whole"
(cd "$work/release" && unzip -q mine.zip) || fail "the release does not unzip"
cmp -s "$work/release/MINE.EXE" "$work/MINE.EXE" || fail "the release holds another program"
cmp -s "$work/release/VGAFM.COM" "$build/VGAFM.COM" || fail "the release holds another driver"
grep -q "^    VGAFM"$'\r'"$" "$work/release/MINE.TXT" && grep -q "^    MINE"$'\r'"$" \
    "$work/release/MINE.TXT" || fail "MINE.TXT does not say how to run it: $(cat "$work/release/MINE.TXT")"
out=$("$vgashow" make --picture "$work/art.ans" -o "$work/release/a long name.zip" 2>&1) ||
    fail "a long release name exited $?"
grep -qF "'A LONG NAME.EXE' is not a DOS name" <<<"$out" ||
    fail "no warning for a release name that is not 8.3: $out"
{ printf 'MZ'; head -c 50000 /dev/zero; } >"$work/OTHER.EXE"
err=$("$vgashow" --headless --show "$work/OTHER.EXE" --press-enter-at 6 2>&1)
code=$?
[ $code = 2 ] && grep -q "not a DOS program made by vgashow" <<<"$err" ||
    fail "another DOS program as a show: exit $code, '$err'"
"$vgashow" make --quiet --picture "$work/art.ans" --play --headless --press-enter-at 6 ||
    fail "make --play exited $?"
"$vgashow" make --quiet --picture "$work/art.ans" --no-music --opening none --entry fade-in \
    --record "$work/made.mp4" --press-enter-at 3 || fail "make --record exited $?"
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/made.mp4" 2>/dev/null)
[ "${seconds%%.*}" -ge 3 ] 2>/dev/null || fail "the recording of a made show lasts '$seconds' s"
out=$("$vgashow" make --picture "$work/art.ans" -o "$work/long name.exe" 2>&1) ||
    fail "a long EXE name exited $?"
grep -q "is not a DOS name" <<<"$out" || fail "no warning for a name that is not 8.3: $out"

# Unusable inputs.
: >"$work/empty.ans"
printf 'XBIN\032\120\000\031\000\020\000ABCD' >"$work/short.xb"
{ printf '\066\004\001\020'; head -c $((512 * 16)) /dev/zero; } >"$work/512.psf"
printf 'MThd\000\000\000\006\000\000\000\001\000\140MTrk\000\000\000\004\000\377\057\000' \
    >"$work/silent.mid"
{ printf 'CTMF'; head -c 30000 /dev/zero; } >"$work/big.cmf"
sauce() {  # SAUCE record for ANSI art WIDTH columns wide
    printf '\032SAUCE00'; head -c 35 /dev/zero | tr '\0' ' '; head -c 48 /dev/zero | tr '\0' ' '
    head -c 4 /dev/zero; printf '\001\001'"$(printf '\\%03o\\%03o' $(($1 % 256)) $(($1 / 256)))"
    head -c 30 /dev/zero
}
{ head -c 132 /dev/zero | tr '\0' x; sauce 132; } >"$work/wide.ans"
printf 'A\xe6\x97\xa5B' >"$work/utf8.txt"
# Hostile inputs: larger than any real file of their kind (sparse, endless, inflating), or a FIFO
# that nothing writes to, each refused at once; and outputs that are the inputs.
truncate -s 2G "$work/huge.ans"
truncate -s 2000000 "$work/huge.mid"
head -c 70M /dev/zero | gzip -1 >"$work/bomb.psf.gz"
mkfifo "$work/fifo.ans"
cp "$work/art.ans" "$work/art.show"
cp "$build/content/font.f14" "$work/VGAFM.COM"
ln -s art.ans "$work/link.show"
cases=$(cat <<EOF
the picture file is empty@--picture $work/empty.ans
the XBin file is truncated@--picture $work/short.xb
512 glyphs and no Unicode table@--font $work/512.psf
the MIDI file has no notes@--music $work/silent.mid
30,004 bytes; the show's music area holds 30,000@--music $work/big.cmf
132 columns wide; the show has 80 (pick them with --columns FIRST)@--picture $work/wide.ans
U+65E5 at column 2, row 1@--picture $work/utf8.txt
cannot open '$work/missing.ans'@--picture $work/missing.ans
--opening is melt, fade-out, scroll-off, slide-down, squash, white-flash or none, not 'wipe'@--opening wipe
--prompt-row is a row from 1 to 23, auto or none@--prompt-row 24
--font-fit is crop or scale@--font-fit stretch
-o writes a file ending in .show, .exe@-o $work/out.bmp
is not an option of vgashow make@--settings 03,03,02,17,01
--export-html is not an option of vgashow make: write the web page with -o NAME.html@--export-html $work/page.html
--export-driver is not an option of vgashow make@--export-driver $work/VGAFM.COM
unknown option '--bogus' (see vgashow make --help)@--bogus
'$work' is a folder, not a file@--picture $work
'$work' is a folder, not a file@--font $work
'$work' is a folder, not a file@--music $work
'$work' is a folder, not a file@--closing-file $work
this is an ELF program, not a picture@--picture /bin/true
'$work/huge.ans' has 2,147,483,648 bytes; pictures have at most 16 MiB (16,777,216 bytes)@--picture $work/huge.ans
'/dev/zero' has more than 67,108,864 bytes; fonts have at most 64 MiB@--font /dev/zero
'$work/huge.mid' has 2,000,000 bytes; music files have at most 1 MiB (1,048,576 bytes)@--music $work/huge.mid
the font is gzip data that inflates past 64 MiB (67,108,864 bytes), the most fonts have@--font $work/bomb.psf.gz
nothing was written to the FIFO '$work/fifo.ans'@--picture $work/fifo.ans
-o '$work/art.show' is the file --picture reads@--picture $work/art.show -o $work/art.show
-o $work/X.EXE (its FM music driver) '$work/VGAFM.COM' is the file --font reads@--font $work/VGAFM.COM -o $work/X.EXE
-o '$work/link.show' is the file --picture reads ('$work/art.ans')@--picture $work/art.ans -o $work/link.show
EOF
)
while IFS='@' read -r message args; do
    rm -f "$work/out.show" "$work/OUT.EXE"
    # shellcheck disable=SC2086
    err=$("$vgashow" make $args -o "$work/out.show" -o "$work/OUT.EXE" 2>&1 >/dev/null)
    code=$?
    [ $code = 2 ] || fail "$args: exit $code, expected 2"
    grep -qF -- "$message" <<<"$err" || fail "$args: message '$err' lacks '$message'"
    [ "$(wc -l <<<"$err")" = 1 ] || fail "$args: more than one line: $err"
    [ ! -e "$work/out.show" ] && [ ! -e "$work/OUT.EXE" ] || fail "$args: an output was written"
done <<<"$cases"
# What make tells about itself, and a standard output that cannot take it.
[ "$("$vgashow" make --version)" = "$("$vgashow" --version)" ] || fail "make --version differs"
for args in "make --help" "make --version" "--help"; do
    # shellcheck disable=SC2086
    err=$("$vgashow" $args 2>&1 >/dev/full)
    code=$?
    [ $code != 0 ] && grep -q "No space left on device" <<<"$err" ||
        fail "$args into a full disk: exit $code, '$err'"
done
ls "$work" | grep -q partial && fail "a partial file was left: $(ls "$work")"

# The outputs are all written or none: a driver that cannot be written keeps the program as it
# was, a second output in a missing folder keeps the first; names as long as the file system
# takes are written; a replaced file keeps its mode.
mkdir -p "$work/all" "$work/all/VGAFM.COM"
echo old >"$work/all/X.EXE"
echo old >"$work/all/A.show"
chmod 600 "$work/all/A.show"
"$vgashow" make --quiet -o "$work/all/X.EXE" 2>/dev/null && fail "an EXE without its driver was made"
"$vgashow" make --quiet -o "$work/all/A.show" -o "$work/all/missing/B.show" 2>/dev/null &&
    fail "a show in a missing folder was made"
[ "$(cat "$work/all/X.EXE")$(cat "$work/all/A.show")" = oldold ] ||
    fail "an output was replaced though another could not be written"
long=$(printf 'n%.0s' $(seq 250))
"$vgashow" make --quiet -o "$work/all/A.show" -o "$work/all/$long.show" ||
    fail "a name of 255 bytes could not be written"
[ "$(stat -c %a "$work/all/A.show")" = 600 ] && [ -s "$work/all/$long.show" ] ||
    fail "the replaced file's mode is $(stat -c %a "$work/all/A.show"), or the long name is missing"
[ -z "$(ls -A "$work/all" | grep vgashow)" ] || fail "temporaries were left: $(ls -A "$work/all")"
cmp -s "$work/art.ans" "$work/art.show" && [ -L "$work/link.show" ] &&
    cmp -s "$build/content/font.f14" "$work/VGAFM.COM" && [ ! -e "$work/X.EXE" ] ||
    fail "an input named as an output was written"

# The text beside a DOS program says how to run it and names what its show carries under terms
# of its own: the built-in show's font (Terminus, the OFL in full) and music (Freedoom's
# GENMIDI instruments); a BDF's own COPYRIGHT and NOTICE; nothing for a font that says nothing
# and no music.
mkdir -p "$work/release"
"$vgashow" make --quiet --picture "$work/art.ans" -o "$work/release/ART.EXE" ||
    fail "make with the built-in font and music exited $?"
text=$(tr -d '\r' <"$work/release/ART.TXT" 2>/dev/null)
for want in "    VGAFM" "    ART" "Terminus Font" "SIL OPEN FONT LICENSE Version 1.1" \
    "Freedoom's GENMIDI" "Neither the name of the freedoom project"; do
    grep -qF "$want" <<<"$text" || fail "ART.TXT lacks '$want'"
done
grep -q $'\r$' "$work/release/ART.TXT" || fail "ART.TXT has no DOS line ends"
# A picture of that name is not written over.
cp "$work/art.ans" "$work/release/PIC.TXT"
"$vgashow" make --quiet --picture "$work/release/PIC.TXT" -o "$work/release/PIC.EXE" 2>/dev/null
[ $? = 2 ] || fail "make over its own picture PIC.TXT did not exit 2"
cmp -s "$work/art.ans" "$work/release/PIC.TXT" || fail "make wrote over its picture PIC.TXT"
sed '2a COPYRIGHT "Copyright (c) 2026 A. Font ""Maker"""\nNOTICE "Free to share"' \
    "$source_dir/fuzz/corpus/font/small.bdf" >"$work/release/own.bdf"
"$vgashow" make --quiet --picture "$work/art.ans" --font "$work/release/own.bdf" --font-fit crop \
    --no-music -o "$work/release/own.exe" || fail "make with a BDF exited $?"
text=$(tr -d '\r' <"$work/release/own.txt" 2>/dev/null)
grep -qF 'Copyright (c) 2026 A. Font "Maker"' <<<"$text" && grep -qF "Free to share" <<<"$text" ||
    fail "own.txt does not carry the BDF's notice: $text"
grep -qF -e "Terminus" -e "GENMIDI" <<<"$text" && fail "own.txt names parts its show lacks: $text"
"$vgashow" make --quiet --picture "$work/art.ans" --font "$source_dir/fuzz/corpus/font/psf2" \
    --font-fit crop --no-music -o "$work/release/PLAIN.EXE" 2>/dev/null ||
    fail "make with a PSF2 exited $?"
[ "$(grep -c "" "$work/release/PLAIN.TXT" 2>/dev/null)" = 11 ] ||
    fail "PLAIN.TXT has more than how to run it: $(cat "$work/release/PLAIN.TXT")"

[ $failures = 0 ] || exit 1
echo ok
