#!/bin/bash
# VGASHOW.EXE in DOSBox: the built-in show runs to its end with exit code 0 when Enter is
# pressed at the prompt, and what DOSBox shows at the prompt and during the closing line equals,
# cell by cell (characters and colours), a frame of the emulated machine in the same phase of
# the show. Also on DOS: a divide fault gives "Runtime error 200 at SSSS:OOOO." and 200, and a
# Ctrl-Break before the keyboard line is closed gives ^C and 255. The show runs with our FM
# music driver VGAFM.COM resident: DOSBox's own capture of the OPL2 register writes holds the
# same key-ons, in the same order and within two driver ticks, as the emulated run of the show,
# and the same register writes in the same order.
# VGAFM.COM loads once, refuses a second load, and /U gives its vectors back, or refuses when
# another program has taken the timer over since.
#
#   dosbox.sh VGASHOW_BINARY BUILD_DIR        (exit 77: DOSBox, Xvfb or a tool is missing)
set -u
vgashow=$1
build=$2
here=$(cd "$(dirname "$0")/../dosbox" && pwd)
. "$here/dosbox_lib.sh"
dosbox_have_tools || exit 77
for exe in VGASHOW.EXE VGAFM.COM VSFAULT.EXE VSBREAK.EXE VSFONT.EXE; do
    [ -f "$build/$exe" ] || { echo "skip: $build/$exe was not built"; exit 77; }
done

work=$(mktemp -d)
trap 'dosbox_cleanup; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The program that users export is the one built here.
mkdir -p "$work/c"
"$vgashow" --export-exe "$work/c/VGASHOW.EXE" || fail "--export-exe failed"
cmp -s "$work/c/VGASHOW.EXE" "$build/VGASHOW.EXE" || fail "--export-exe wrote another program"
cmp -s "$work/c/VGAFM.COM" "$build/VGAFM.COM" || fail "--export-exe did not write VGAFM.COM beside"
"$vgashow" --export-driver "$work/driver.com" && cmp -s "$work/driver.com" "$build/VGAFM.COM" ||
    fail "--export-driver did not write VGAFM.COM"
gcc -m32 -c "$here/vector_probe.S" -o "$work/vector_probe.o" &&
    ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start "$work/vector_probe.o" \
        -o "$work/c/VECPROBE.COM" || fail "VECPROBE.COM did not build"
"$vgashow" --export-payload "$work/show.bin" || fail "--export-payload failed"
cp "$build/VSFAULT.EXE" "$build/VSBREAK.EXE" "$build/VSFONT.EXE" "$work/c/"
echo "VGASHOW.EXE: $(stat -c %s "$build/VGASHOW.EXE") bytes, VGAFM.COM: $(stat -c %s "$build/VGAFM.COM") bytes"

dosbox_setup "$work" || exit 1

# DOSBox's built-in character set, for reading its screenshots.
dosbox_start VSFONT.EXE
DOSBOX_WINDOW=$(dosbox_window) || { fail "no DOSBox window"; exit 1; }
dosbox_wait_file READY.TXT 20 || fail "VSFONT.EXE did not start"
sleep 0.5
dosbox_shot "$work/font.png"
xdotool key --window "$DOSBOX_WINDOW" space 2>/dev/null
code=$(dosbox_wait_exit 30)
[ "$code" = 0 ] || fail "VSFONT.EXE ended with $code"

# A divide fault: the message on standard output, exit code 200.
dosbox_start "VSFAULT.EXE >FAULT.TXT"
code=$(dosbox_wait_exit 30)
[ "$code" = 200 ] || fail "the divide fault ended with $code, not 200"
message=$(tr -d '\r' <"$work/c/FAULT.TXT")
echo "divide fault: $message"
if [[ $message =~ ^Runtime\ error\ 200\ at\ ([0-9A-F]{4}):([0-9A-F]{4})\.$ ]]; then
    segment=$((16#${BASH_REMATCH[1]}))
    offset=$((16#${BASH_REMATCH[2]}))
    header_cs=$(od -An -tu2 -j22 -N2 "$build/VSFAULT.EXE" | tr -d ' ')
    [ "$segment" = "$header_cs" ] || fail "fault segment $segment is not the code segment $header_cs"
    read -r start size < <(awk '/^ \.text\.DivideByZero/ {getline; print $1, $2}' \
        "$build/dos/VSFAULT.EXE.map")
    if [ -z "${start:-}" ] || ((offset < start || offset >= start + size)); then
        fail "fault offset $offset is not inside DivideByZero ($start, $size)"
    fi
else
    fail "unexpected fault message '$message'"
fi

# Ctrl-Break while the keyboard line is open: ^C, exit code 255. DOSBox's keyboard never raises
# INT 1Bh (Ctrl with Pause gives the Pause sequence E1 1D 45, Ctrl with Scroll Lock a plain
# 46h, and its BIOS raises no INT 1Bh for either), so VSBREAK.EXE raises it itself, as the BIOS
# keyboard handler would, on its own stack and on a foreign one; 3 to 6 name a hook that lost a
# register or the break, 0 a break that the next line written did not act on. The batch file
# pauses after the program so that the screen can be read: ^C right after the line's text,
# then the line end (the next output starts at column 1 of the next row).
DOSBOX_AFTER=$'echo done >DONE.TXT\npause' dosbox_start VSBREAK.EXE
DOSBOX_WINDOW=$(dosbox_window) || fail "no DOSBox window for VSBREAK.EXE"
if dosbox_wait_file DONE.TXT 30; then
    sleep 0.3
    dosbox_shot "$work/break.png"
    xdotool key --window "$DOSBOX_WINDOW" space 2>/dev/null
    python3 "$here/read_text.py" --dosbox-font "$work/font.png" "$work/break.png" >"$work/break.txt"
    if ! grep -A1 -x 'Ctrl-Break raised^C' "$work/break.txt" | sed -n 2p | grep -q '^[^ ]'; then
        cat "$work/break.txt"
        fail "no '^C' and line end after the line written with the break pending"
    fi
else
    fail "VSBREAK.EXE did not end"
fi
code=$(dosbox_wait_exit 40)
case $code in
    255) ;;
    3 | 5) fail "the Ctrl-Break hook changed the interrupted registers (exit $code)" ;;
    4 | 6) fail "the Ctrl-Break hook did not record the break (exit $code)" ;;
    *) fail "Ctrl-Break ended the program with $code, not 255" ;;
esac

# VGAFM.COM: loaded, a second load refused, unloaded with the vectors as they were before; then
# loaded again and the timer taken over by another resident program: /U refuses and the driver
# stays. VECPROBE.COM writes the vectors 08h and 80h-8Fh.
DOSBOX_BEFORE=$'VECPROBE >V1.BIN\nMEM >M1.TXT' DOSBOX_AFTER=$'VECPROBE >V2.BIN
MEM >M2.TXT
VGAFM >L2.TXT
if errorlevel 1 echo refused >>L2.TXT
VGAFM /U >U1.TXT
VECPROBE >V3.BIN
MEM >M3.TXT
VGAFM >L3.TXT
VECPROBE /HOOK
VGAFM /U >U2.TXT
if errorlevel 1 echo refused >>U2.TXT
VGAFM >L4.TXT
if errorlevel 1 echo refused >>L4.TXT' dosbox_start "VGAFM >L1.TXT"
code=$(dosbox_wait_exit 60)
[ "$code" = 0 ] || fail "VGAFM.COM's first load ended with $code"
text() { tr -d '\r' <"$work/c/$1" 2>/dev/null | tr '\n' ' '; }
for f in L1 L2 U1 L3 U2 L4; do echo "VGAFM $f: $(text $f.TXT)"; done
[ "$(text L1.TXT)" = "VGAFM: FM music driver resident at INT 80h. " ] || fail "first load: $(text L1.TXT)"
[ "$(text L2.TXT)" = "VGAFM is already loaded, at INT 80h. refused " ] || fail "second load: $(text L2.TXT)"
[ "$(text U1.TXT)" = "VGAFM unloaded from INT 80h. " ] || fail "unload: $(text U1.TXT)"
[[ $(text U2.TXT) == "VGAFM cannot unload: INT 08h has been taken over"*"VGAFM stays resident. refused " ]] ||
    fail "unload with the timer taken over: $(text U2.TXT)"
[[ $(text L4.TXT) == "VGAFM is already loaded"*refused* ]] || fail "not resident after a refused /U"
# Without an FM chip, VGAFM.COM says so and stays out of memory.
DOSBOX_OPLMODE=none DOSBOX_AFTER='VECPROBE >V4.BIN' dosbox_start "VGAFM >L5.TXT"
code=$(dosbox_wait_exit 30)
echo "VGAFM without a chip: $(text L5.TXT)(exit $code)"
[ "$code" = 1 ] && [ "$(text L5.TXT)" = "No FM chip answers at port 388h: VGAFM not loaded. " ] ||
    fail "VGAFM.COM without a chip: $(text L5.TXT)(exit $code)"
cmp -s "$work/c/V1.BIN" "$work/c/V4.BIN" || fail "VGAFM.COM without a chip changed the vectors"
vectors() { od -An -tx2 -w4 -v "$work/c/$1" | sed -n "$2p" | tr -d ' '; }
cmp -s "$work/c/V1.BIN" "$work/c/V3.BIN" || fail "/U did not give the vectors back"
free_memory() { tr -d '\r' <"$work/c/$1" | grep -i -m1 'conventional'; }
echo "free memory: before '$(free_memory M1.TXT)', loaded '$(free_memory M2.TXT)'," \
    "after /U '$(free_memory M3.TXT)'"
[ -n "$(free_memory M1.TXT)" ] && [ "$(free_memory M1.TXT)" = "$(free_memory M3.TXT)" ] &&
    [ "$(free_memory M1.TXT)" != "$(free_memory M2.TXT)" ] ||
    fail "/U did not give the driver's memory back"
[ "$(vectors V1.BIN 1)" != "$(vectors V2.BIN 1)" ] || fail "INT 08h was not hooked while loaded"
[ "$(vectors V1.BIN 2)" != "$(vectors V2.BIN 2)" ] || fail "INT 80h was not set while loaded"
echo "vectors 08h, 80h: before $(vectors V1.BIN 1) $(vectors V1.BIN 2), loaded" \
    "$(vectors V2.BIN 1) $(vectors V2.BIN 2), after /U $(vectors V3.BIN 1) $(vectors V3.BIN 2)"

# The show, with VGAFM.COM resident and DOSBox capturing the OPL2's register writes: F7 (bound
# to that capture by a key mapping file) arms it while the batch file waits, the capture begins
# with the first note, and F7 ends it once the show is over and the driver unloaded. DOSBox
# runs at wall-clock speed, as the emulated machine's virtual time does: shots at 12 to 16
# seconds are in the prompt, Enter goes at 18 seconds, then the closing.
enter=18
"$vgashow" --headless --quiet --press-enter-at "$enter" --frames "$work/frames" \
    --trace "$work/show.jsonl" || fail "the emulated run failed"
printf '%s\n' 'key_enter "key 13"' 'key_space "key 32"' 'hand_caprawopl "key 288"' >"$work/keys.map"
DOSBOX_MAPPER="$work/keys.map" DOSBOX_BEFORE=$'VGAFM\necho ready >READY.TXT\npause' \
    DOSBOX_AFTER=$'VGAFM /U\necho done >DONE.TXT\npause' dosbox_start VGASHOW.EXE
DOSBOX_WINDOW=$(dosbox_window) || fail "no DOSBox window for VGASHOW.EXE"
dosbox_wait_file READY.TXT 20 || fail "VGAFM.COM did not load before the show"
sleep 0.3
xdotool key --window "$DOSBOX_WINDOW" F7 2>/dev/null
sleep 0.5
xdotool key --window "$DOSBOX_WINDOW" space 2>/dev/null
start=$(date +%s.%N)
at() { sleep "$(echo "$start + $1 - $(date +%s.%N)" | bc)" 2>/dev/null; }
for t in 12 14 16; do
    at "$t"
    dosbox_shot "$work/prompt-$t.png"
done
at "$enter"
xdotool key --window "$DOSBOX_WINDOW" Return 2>/dev/null
i=0
while [ ! -e "$work/c/DONE.TXT" ] && kill -0 "$DOSBOX_PID" 2>/dev/null && ((i < 300)); do
    dosbox_shot "$work/closing-$(printf %03d $i).png" || break
    i=$((i + 1))
    sleep 0.05
done
dosbox_wait_file DONE.TXT 30 || fail "the batch file did not go on after VGASHOW.EXE"
stop=$(date +%s.%N)
xdotool key --window "$DOSBOX_WINDOW" F7 2>/dev/null
sleep 0.5
xdotool key --window "$DOSBOX_WINDOW" space 2>/dev/null
code=$(dosbox_wait_exit 60)
[ "$code" = 0 ] || fail "VGASHOW.EXE ended with $code, not 0"
dro=$(ls "$work"/capture/*.dro 2>/dev/null | head -1)
if [ -n "$dro" ]; then
    # How fast DOSBox ran: the capture's length (its own time, from the first note) against
    # the wall-clock time from the start of the show to its end.
    echo "DOSBox: $(od -An -tu4 -j16 -N4 "$dro" | tr -d ' ') ms captured in" \
        "$(echo "($stop - $start) * 1000 / 1" | bc) ms of wall-clock time from the show's start"
    python3 "$here/compare_opl.py" --dro "$dro" --trace "$work/show.jsonl" --min-key-ons 100 ||
        fail "DOSBox's OPL capture and the emulated run differ in their key-ons or writes"
else
    grep -i "raw opl" "$work/dosbox.log"
    fail "DOSBox wrote no OPL capture"
fi

frames_between() {  # frames of the emulated run from $1 to $2 seconds
    local first=$(($1 * 70)) last=$(($2 * 70)) f n
    for f in "$work"/frames/frame-*.png; do
        n=$(basename "$f" .png)
        n=$((10#${n#frame-}))
        ((n >= first && n < last)) && echo "$f"
    done
}
compare() {
    python3 "$here/compare_cells.py" --ours-font "$build/generated/builtin_font.cpp" \
        --dosbox-font "$work/font.png" --payload "$work/show.bin" "$@"
}
prompt_frames=$(frames_between 8 "$enter")
for t in 12 14 16; do
    compare "$work/prompt-$t.png" $prompt_frames || fail "the prompt at $t s differs"
done
# The closing line: shots with text on the top row, matched against the frames after Enter.
closing_frames=$(frames_between "$enter" 1000)
matched=0
tried=0
for shot in "$work"/closing-*.png; do
    [ -f "$shot" ] || continue
    # Only shots taken while the closing line is on the top row.
    convert "$shot" -crop 720x16+0+0 -format '%[fx:maxima]' info: | grep -q '^0$' && continue
    tried=$((tried + 1))
    if compare "$shot" $closing_frames >"$work/closing.log"; then
        matched=$((matched + 1))
    fi
done
echo "closing line: $matched of $tried shots match a frame of the emulated machine"
((matched > 0)) || { cat "$work/closing.log"; fail "no closing-line shot matches"; }

((failures == 0)) && echo "PASS" || exit 1
