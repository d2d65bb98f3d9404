#!/bin/bash
# The README's "Make your own show" example as a new user runs it: ANSI art, a PSF console font,
# a MIDI tune and a closing line made into ART.EXE and played at once (headless here, as there
# is no screen); then ART.EXE in DOSBox runs to exit 0, and what DOSBox shows at the prompt and
# during the closing line equals, cell by cell, frames of the same show on the emulated machine.
#
#   make_example.sh VGASHOW BUILD_DIR    (exit 77: DOSBox, Xvfb, a tool or the font is missing)
set -u
vgashow=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "$0")/../dosbox" && pwd)
. "$here/dosbox_lib.sh"
dosbox_have_tools || exit 77
psf=/usr/share/consolefonts/Uni2-VGA14.psf.gz  # Debian console-setup-linux
[ -f "$psf" ] || { echo "skip: $psf is missing"; exit 77; }

work=$(mktemp -d)
trap 'dosbox_cleanup; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/c"
cd "$work" || exit 1
{
    printf '\033[2J\033[1;37;44m%-80s\033[0m\r\n' "  My first show"
    for i in 1 2 3 4 5 6; do
        printf '\033[3%dm\xdb\xdb\xb2\xb2\xb1\xb1\xb0\xb0\033[1m \xc9\xcd\xcd\xbb hello \xc8\xcd\xcd\xbc\033[0m\r\n' $i
    done
    printf '\033[20;30H\033[1;33mwith a font of its own\033[0m\x1a'
} >art.ans
gunzip -c "$psf" >font.psf
cp "$build/content/music.mid" tune.mid

# The README's command, with the watching options of a headless run.
out=$("$vgashow" make --picture art.ans --font font.psf --music tune.mid \
    --closing "Thanks for watching" -o ART.EXE --play \
    --headless --press-enter-at 12 --screenshot-at 10 shot.png 2>&1)
code=$?
echo "$out"
[ $code = 0 ] || fail "the example exited $code"
[ -s ART.EXE ] || fail "no ART.EXE"
grep -q "^font: font.psf (PSF1 with a Unicode table, 8x14)" <<<"$out" || fail "the summary lacks the font"
grep -q "^music: tune.mid (MIDI, converted to CMF): " <<<"$out" || fail "the summary lacks the music"
# The title bar: bright white on blue.
convert shot.png -crop 720x14+0+0 -format '%c' histogram:info: | grep -q '#0000AA' ||
    fail "the screenshot does not show the picture"

# ART.EXE in DOSBox, beside the same show on the emulated machine.
"$vgashow" --show ART.EXE --export-payload show.bin || fail "the show could not be taken out of ART.EXE"
cp ART.EXE c/
enter=18
"$vgashow" --headless --quiet --show ART.EXE --press-enter-at "$enter" --frames frames ||
    fail "the emulated run of ART.EXE failed"
dosbox_setup "$work" || exit 1
dosbox_start ART.EXE
start=$(date +%s.%N)
DOSBOX_WINDOW=$(dosbox_window) || { fail "no DOSBox window"; exit 1; }
at() { sleep "$(echo "$start + $1 - $(date +%s.%N)" | bc)" 2>/dev/null; }
for t in 12 15; do
    at "$t"
    dosbox_shot "prompt-$t.png"
done
at "$enter"
xdotool key --window "$DOSBOX_WINDOW" Return 2>/dev/null
dosbox_shoot_until_exit closing
code=$(dosbox_wait_exit 60)
[ "$code" = 0 ] || fail "ART.EXE ended with $code in DOSBox, not 0"

# DOSBox's own character set, read from its screen as VSFONT.EXE draws it.
if [ -f "$build/VSFONT.EXE" ]; then
    cp "$build/VSFONT.EXE" c/
    dosbox_start VSFONT.EXE
    DOSBOX_WINDOW=$(dosbox_window) || fail "no DOSBox window for VSFONT.EXE"
    dosbox_wait_file READY.TXT 20 || fail "VSFONT.EXE did not start"
    sleep 0.5
    dosbox_shot font.png
    xdotool key --window "$DOSBOX_WINDOW" space 2>/dev/null
    dosbox_wait_exit 30 >/dev/null
    compare() {
        python3 "$here/compare_cells.py" --ours-font "$build/generated/builtin_font.cpp" \
            --dosbox-font font.png --payload show.bin "$@"
    }
    prompt_frames=$(dosbox_frames_between frames 8 "$enter")
    for t in 12 15; do
        compare "prompt-$t.png" $prompt_frames >"prompt-$t.log" ||
            { cat "prompt-$t.log"; fail "the prompt at $t s differs"; }
    done
    closing_frames=$(dosbox_frames_between frames "$enter" 1000)
    matched=0
    for shot in closing-*.png; do
        [ -f "$shot" ] || continue
        convert "$shot" -crop 720x16+0+0 -format '%[fx:maxima]' info: | grep -q '^0$' && continue
        compare "$shot" $closing_frames >closing.log && matched=$((matched + 1))
    done
    echo "closing line: $matched shots match a frame of the emulated machine"
    ((matched > 0)) || { cat closing.log; fail "no closing-line shot matches"; }
fi

[ $failures = 0 ] || exit 1
echo ok
