#!/bin/bash
# The window under a virtual X server: the picture in the window matches the emulated frame of
# a headless run at about the same moment, and closing the window stops the run with code 3.
# Usage: window_xvfb.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
for tool in Xvfb xdotool import compare; do
    command -v $tool >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'kill $xvfb $show 2>/dev/null; rm -rf "$work"' EXIT
show=
display=
for n in $(seq 90 130); do
    if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "skip: no free X display number"; exit 77; }
Xvfb $display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display $display >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

# The start screen stays still for the first seconds: a window shot at ~3 s compares with the
# emulated frame at 3 s.
"$vgashow" --headless --quiet --time-limit 4 --screenshot-at 3 "$work/frame.png" >/dev/null 2>&1
[ -s "$work/frame.png" ] || { echo "FAIL: no headless screenshot"; exit 1; }

(cd "$work" && exec "$vgashow" --window --scale 1 --time-limit 30) 2>"$work/stderr" &
show=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^vgashow$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window appeared"; cat "$work/stderr"; exit 1; }
sleep 3
import -window "$window" "$work/window.png" || { echo "FAIL: cannot capture the window"; exit 1; }
size=$(identify -format '%wx%h' "$work/window.png")
[ "$size" = "720x540" ] || { echo "FAIL: window is $size, expected 720x540 (4:3 at scale 1)"; exit 1; }
convert "$work/window.png" -resize '720x400!' "$work/window-720.png"
# Loosely: scaling blurs the glyph edges (about 0.02); a blank window or a picture one cell
# off gives 0.07 or more.
error=$(compare -metric RMSE "$work/window-720.png" "$work/frame.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
echo "window vs emulated frame: normalised RMSE $error"
awk -v e="$error" 'BEGIN { exit !(e < 0.04) }' || { echo "FAIL: the window does not show the frame"; exit 1; }
black=$(convert "$work/window-720.png" -format '%[fx:mean]' info:)
awk -v m="$black" 'BEGIN { exit !(m > 0.005) }' || { echo "FAIL: the window is blank"; exit 1; }

# F12 saves the emulated frame in the current folder.
xdotool key --window "$window" F12
sleep 0.5
shot=$(ls "$work"/vgashow-*.png 2>/dev/null | head -1)
[ -n "$shot" ] && [ "$(identify -format '%wx%h' "$shot")" = "720x400" ] ||
    { echo "FAIL: F12 saved no 720x400 screenshot"; cat "$work/stderr"; exit 1; }

# Closing the window ends the run: a clear message and exit code 3. Without a window manager
# there is no close button to press; SIGTERM reaches SDL as the same quit request.
kill -TERM $show
wait $show
code=$?
show=
[ $code -eq 3 ] || { echo "FAIL: exit code $code after closing, expected 3"; cat "$work/stderr"; exit 1; }
grep -q "window was closed" "$work/stderr" || { echo "FAIL: no message on close"; cat "$work/stderr"; exit 1; }
echo "ok"
