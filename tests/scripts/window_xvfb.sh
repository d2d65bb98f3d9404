#!/bin/bash
# The window under a virtual X server: the picture in the window matches the emulated frame of
# a headless run at about the same moment, and closing the window or a stop signal stops the run
# with code 3, saying which it was.
# Usage: window_xvfb.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import compare python3; do
    command -v $tool >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
work=$(mktemp -d)  # KEEP=1 keeps it for a look
xvfb=
show=
trap 'kill $xvfb $show 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# Starts a virtual X server with extra arguments "$@" and points DISPLAY at it. The server picks
# a free display number itself and writes it once it is ready, so tests that start their own
# Xvfb at the same moment never share one.
start_xvfb() {
    [ -n "$xvfb" ] && { kill $xvfb; wait $xvfb 2>/dev/null; }
    rm -f "$work/display"
    # -noreset: the server stays as it is between clients; else each xdotool that polls for the
    # window, leaving as the only client, starts a reset that a vgashow starting then can meet.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset "$@" 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    local display=
    for _ in $(seq 100); do
        n=$(head -n 1 "$work/display" 2>/dev/null)
        [ -n "$n" ] && { display=:$n; break; }
        sleep 0.1
    done
    [ -n "$display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
    export DISPLAY=$display
}
start_xvfb

# Once the opening and entry effects are over (about 6 s) the picture stays nearly still but
# for the prompt. The window's wall-clock time follows virtual time only roughly, so a window
# shot at ~8 s is compared with the emulated frames around that moment: every one of them (the
# prompt moves a column a frame and changes colour every few, so frames sampled more sparsely
# can all differ from the one on show).
shots=()
for t in $(awk 'BEGIN { for (n = 455; n <= 701; ++n) printf "%.4f\n", (n + 0.5) / 70.0871 }'); do
    shots+=(--screenshot-at "$t" "$work/frame-$t.png")
done
"$vgashow" --headless --quiet --time-limit 11 "${shots[@]}" >/dev/null 2>&1
[ -s "$work/frame-7.9972.png" ] || { echo "FAIL: no headless screenshots"; exit 1; }

convert -size 720x400 xc:black "$work/black.png"

# Plays the show in a window on the server of $DISPLAY for about 8 s, run by "$@" before
# vgashow (none, or a wrapper), as case $name: captures the window into $work/window-$tag.png,
# with F12 (when $f12 is set) saves the emulated frame, ends the run as $close says (window:
# closes the window; TERM, INT: that signal; Enter: presses it at the prompt), then compares the
# capture with every emulated frame around its moment.
show_window() {
    local tag=$1
    shift
    (cd "$work" && exec "$@" "$vgashow" --window --scale 1 --time-limit 30) 2>"$work/stderr" &
    show=$!
    local window=
    # Up to 30 s while it runs: a build under the sanitizers on a loaded machine starts slowly.
    for _ in $(seq 300); do
        window=$(xdotool search --name '^vgashow$' 2>/dev/null | head -1)
        [ -n "$window" ] && break
        kill -0 $show 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        # What there was instead: whether vgashow still ran, and the windows the server had.
        kill -0 $show 2>/dev/null && state=running || state=ended
        echo "FAIL ($name): no window appeared on $DISPLAY (vgashow $state); windows there:"
        for w in $(xdotool search --name '' 2>&1 | head -20); do
            echo "  $w $(xdotool getwindowname "$w" 2>&1)"
        done
        cat "$work/stderr"
        exit 1
    fi
    sleep 8
    local png=$work/window-$tag.png
    timeout 20 import -window "$window" "$png" ||
        { echo "FAIL ($name): cannot capture the window"; exit 1; }
    local size
    size=$(identify -format '%wx%h' "$png")
    [ "$size" = "720x540" ] ||
        { echo "FAIL ($name): window is $size, expected 720x540 (4:3 at scale 1)"; exit 1; }

    if [ -n "${f12:-}" ]; then
        # F12 saves the emulated frame in the current folder.
        xdotool key --window "$window" F12
        sleep 0.5
        local shot
        shot=$(ls "$work"/vgashow-*.png 2>/dev/null | head -1)
        [ -n "$shot" ] && [ "$(identify -format '%wx%h' "$shot")" = "720x400" ] ||
            { echo "FAIL ($name): F12 saved no 720x400 screenshot"; cat "$work/stderr"; exit 1; }
    fi

    # Closing the window (the message a window manager's close button sends; there is no window
    # manager here) or a stop signal ends the run with code 3 and says which it was. Enter at
    # the prompt ends the show as on the PC: the closing effect and line, then exit code 0.
    local said expected=3
    case $close in
        window)
            python3 "$here/close_window.py" "$window" ||
                { echo "FAIL ($name): cannot ask the window to close"; exit 1; }
            said="the window was closed" ;;
        TERM) kill -TERM $show; said="terminated (SIGTERM)" ;;
        INT) kill -INT $show; said="interrupted (Ctrl-C)" ;;
        Enter) xdotool key --window "$window" Return; expected=0 ;;
    esac
    wait $show
    local code=$?
    show=
    [ $code -eq $expected ] ||
        { echo "FAIL ($name): exit code $code after $close, expected $expected"; cat "$work/stderr"; exit 1; }
    if [ -n "${said:-}" ]; then
        grep -q "vgashow: stopped: $said" "$work/stderr" ||
            { echo "FAIL ($name): not \"stopped: $said\" after $close"; cat "$work/stderr"; exit 1; }
    fi

    # The capture against every emulated frame around its moment (after the window is closed:
    # comparing them takes a while). The window scales without smoothing, so scaling back by
    # dropping lines gives the frame again (RMSE 0); a frame some moments away gives about
    # 0.01-0.03, another picture 0.07 or more.
    convert "$png" -filter point -resize '720x400!' "$work/window-720.png"
    local best=1 e
    for frame in "$work"/frame-*.png; do
        e=$(compare -metric RMSE "$work/window-720.png" "$frame" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
        best=$(awk -v a="$e" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
    done
    local blank
    blank=$(compare -metric RMSE "$work/window-720.png" "$work/black.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
    echo "$name: window vs nearest emulated frame: normalised RMSE $best (vs black: $blank)"
    awk -v e="$best" -v k="$blank" 'BEGIN { exit !(e < 0.02 && e < k / 2) }' ||
        { echo "FAIL ($name): the window does not show the emulated frames"; exit 1; }
}

# The window's pixels in memory shared with the server, where the server offers that.
name="pixels shared with the server" f12=1 close=window show_window shared
# The keys reach the emulated keyboard: Enter at the prompt ends the show.
name="Enter at the prompt" close=Enter show_window enter
# A server without shared memory: the pixels go through the socket.
start_xvfb -extension MIT-SHM
name="server without shared memory" close=TERM show_window socket
# A server that cannot reach the program's shared memory (another IPC namespace, as between
# containers) refuses it: the pixels go through the socket.
if unshare --ipc true 2>/dev/null; then
    start_xvfb
    # Ctrl-C reaches a program in the foreground: a background job's SIGINT is ignored.
    name="shared memory out of the server's reach" close=INT \
        show_window unreachable unshare --ipc env --default-signal=INT
fi

# Fullscreen on a server with no window manager (as here): nobody acts on the desktop's request,
# so the window itself covers the screen, shows the picture there, and Alt+Enter gives it back
# its size.
start_xvfb
"$vgashow" --window --fullscreen --no-sound --time-limit 30 2>"$work/stderr" &
show=$!
window=
for _ in $(seq 300); do
    window=$(xdotool search --name '^vgashow$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL (fullscreen): no window"; cat "$work/stderr"; exit 1; }
sleep 8
size() { xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }'; }
[ "$(size)" = "1024x768" ] || { echo "FAIL (fullscreen): window is $(size), not the screen's 1024x768"; exit 1; }
timeout 20 import -window root "$work/fullscreen.png"
convert "$work/fullscreen.png" -filter point -resize '720x400!' "$work/fullscreen-720.png"
blank=$(compare -metric RMSE "$work/fullscreen-720.png" "$work/black.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
awk -v k="$blank" 'BEGIN { exit !(k > 0.1) }' ||
    { echo "FAIL (fullscreen): the screen is black (RMSE $blank against black)"; exit 1; }
xdotool windowfocus "$window" key alt+Return
sleep 1
[ "$(size)" = "720x540" ] || { echo "FAIL (fullscreen): after Alt+Enter the window is $(size), not 720x540"; exit 1; }
kill -TERM $show
wait $show
show=
echo "fullscreen without a window manager: the screen's size, the picture on it, Alt+Enter back"
echo "ok"
