#!/bin/bash
# The terminal view under tmux: the start screen's text in the pane as characters, the show's
# logo as block symbols, Enter from the keyboard reaching the show, and the terminal given back (main screen, cursor) at the end.
# Usage: terminal_tmux.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
command -v tmux >/dev/null || { echo "skip: tmux is missing"; exit 77; }
work=$(mktemp -d)
socket="$work/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
run() { tmux -S "$socket" "$@"; }

# A pane larger than the show, so all 80 x 25 cells fit.
run new-session -d -x 100 -y 30 \
    "printf 'before\n'; '$vgashow' --terminal cells --time-limit 60 2>'$work/stderr'; echo \$? >'$work/code'; sleep 30"
found=
for _ in $(seq 80); do
    if run capture-pane -p | grep -q 'C:\\SHOWS>vgashow'; then found=1; break; fi
    sleep 0.1
done
pane=$(run capture-pane -p)
[ -n "$found" ] || { echo "FAIL: the start screen is not in the pane"; echo "$pane"; cat "$work/stderr"; exit 1; }
echo "$pane" | grep -q 'DOS Version 6.22' || { echo "FAIL: missing line"; echo "$pane"; exit 1; }
echo "$pane" | grep -q 'before' && { echo "FAIL: not on the alternate screen"; exit 1; }

# Once the prompt bounces, the picture is in with the show's own character set: the logo on its
# third row, glyphs the show drew itself over codes 80h-FFh, shows as block and sextant symbols,
# not as the accented letters of those codes.
for _ in $(seq 200); do run capture-pane -p | grep -q 'to Continue' && break; sleep 0.1; done
pane=$(run capture-pane -p)
echo "$pane" | grep -q 'to Continue' || { echo "FAIL: the prompt did not appear"; echo "$pane"; exit 1; }
logo=$(echo "$pane" | sed -n 3p)
blocks=$(echo "$logo" | LC_ALL=C.UTF-8 grep -oP '[\x{2580}-\x{259F}\x{1FB00}-\x{1FB3B}]' | wc -l)
[ "$blocks" -ge 12 ] || { echo "FAIL: the logo row has $blocks block symbols: $logo"; exit 1; }
echo "$logo" | LC_ALL=C.UTF-8 grep -qP '[\x{C0}-\x{FF}]' &&
    { echo "FAIL: accented letters in the logo row: $logo"; exit 1; }

# Enter ends the show's prompt; the show then runs to its end and vgashow exits with its code.
run send-keys Enter
for _ in $(seq 300); do [ -s "$work/code" ] && break; sleep 0.1; done
[ -s "$work/code" ] || { echo "FAIL: the show did not end after Enter"; run capture-pane -p; exit 1; }
code=$(cat "$work/code")
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; cat "$work/stderr"; exit 1; }
pane=$(run capture-pane -p)
echo "$pane" | grep -q 'before' || { echo "FAIL: the main screen was not given back"; echo "$pane"; exit 1; }
[ "$(run display -p '#{cursor_flag}')" = 1 ] || { echo "FAIL: the cursor stays hidden"; exit 1; }

# Ctrl-C stops a run and gives the terminal back too (exit code 3).
rm -f "$work/code"
run respawn-pane -k \
    "printf 'before\n'; '$vgashow' --terminal cells --time-limit 60 2>'$work/stderr'; echo \$? >'$work/code'; sleep 30"
for _ in $(seq 80); do run capture-pane -p | grep -q 'DOS Version' && break; sleep 0.1; done
run send-keys C-c
for _ in $(seq 100); do [ -s "$work/code" ] && break; sleep 0.1; done
code=$(cat "$work/code" 2>/dev/null)
[ "$code" = 3 ] || { echo "FAIL: exit code '$code' after Ctrl-C, expected 3"; cat "$work/stderr"; exit 1; }
run capture-pane -p | grep -q 'before' || { echo "FAIL: the main screen was not given back after Ctrl-C"; exit 1; }

# With standard error on the terminal too, what vgashow says during the view (the stop reason)
# is shown on the main screen afterwards, not drawn into the picture and lost with it.
rm -f "$work/code"
run respawn-pane -k \
    "printf 'before\n'; '$vgashow' --terminal pixels --time-limit 60; echo \$? >'$work/code'; sleep 30"
for _ in $(seq 80); do [ "$(run display -p '#{alternate_on}')" = 1 ] && break; sleep 0.1; done
sleep 1
run send-keys C-c
for _ in $(seq 100); do [ -s "$work/code" ] && break; sleep 0.1; done
pane=$(run capture-pane -p)
echo "$pane" | grep -q 'before' || { echo "FAIL: the main screen was not given back"; echo "$pane"; exit 1; }
echo "$pane" | grep -q 'vgashow: stopped: interrupted (Ctrl-C)' ||
    { echo "FAIL: the stop message is not on the main screen"; echo "$pane"; exit 1; }
echo "ok"
