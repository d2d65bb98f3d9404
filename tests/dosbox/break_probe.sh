#!/bin/bash
# Which keys sent with xdotool make DOSBox raise INT 1Bh (Ctrl-Break), under a private Xvfb:
# builds BRKPROBE.COM from break_probe.S, sends each key given (xdotool key names, default
# ctrl+Pause ctrl+Break ctrl+Scroll_Lock) in its own DOSBox run, and prints per key the number of
# INT 1Bh calls, the BIOS break flag and the scan codes the keyboard controller delivered. A first
# run, "(self)", raises INT 1Bh from the probe itself and must count 1.
#
#   break_probe.sh [KEY ...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/dosbox_lib.sh"
dosbox_have_tools || exit 77
work=$(mktemp -d)
trap 'dosbox_cleanup; rm -rf "$work"' EXIT
mkdir -p "$work/c"
gcc -m32 -c "$here/break_probe.S" -o "$work/probe.o" &&
    ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start "$work/probe.o" -o "$work/c/BRKPROBE.COM" ||
    exit 1
dosbox_setup "$work" || exit 1
[ $# -gt 0 ] || set -- ctrl+Pause ctrl+Break ctrl+Scroll_Lock
for key in "(self)" "$@"; do
    rm -f "$work/c/BRKPROBE.BIN"
    if [ "$key" = "(self)" ]; then dosbox_start BRKPROBE.COM /SELF; else dosbox_start BRKPROBE.COM; fi
    DOSBOX_WINDOW=$(dosbox_window) || { echo "no DOSBox window"; exit 1; }
    dosbox_wait_file READY.TXT 20 || { echo "BRKPROBE.COM did not start"; exit 1; }
    sleep 0.5
    [ "$key" = "(self)" ] || xdotool key --window "$DOSBOX_WINDOW" "$key" 2>/dev/null
    dosbox_wait_exit 30 >/dev/null
    [ -f "$work/c/BRKPROBE.BIN" ] || { echo "$key: no BRKPROBE.BIN"; continue; }
    read -r count flag <<<"$(od -An -tu1 -N2 "$work/c/BRKPROBE.BIN")"
    codes=$(od -An -tx1 -j4 "$work/c/BRKPROBE.BIN" | tr -s ' \n' ' ')
    printf '%-18s INT 1Bh %s times, 0040:0071 = %02X, scan codes:%s\n' "$key" "$count" "$flag" "$codes"
done
