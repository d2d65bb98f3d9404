# Running a DOS program in DOSBox under a private Xvfb display, for the DOSBox script tests.
#
#   dosbox_setup WORKDIR           Xvfb up, drive C: at WORKDIR/c; sets DISPLAY
#   dosbox_start PROGRAM [ARGS]    runs PROGRAM from a batch file that records its exit code;
#                                  the lines of $DOSBOX_BEFORE and $DOSBOX_AFTER, if set, run
#                                  before and after it; $DOSBOX_MAPPER names a key mapping file,
#                                  $DOSBOX_OPLMODE replaces DOSBox's oplmode (opl2);
#                                  captures go to WORKDIR/capture
#   dosbox_window                  prints DOSBox's window id once it is mapped
#   dosbox_shot FILE.png           captures the window
#   dosbox_wait_file NAME SECONDS  waits for C:\NAME (a program's readiness signal)
#   dosbox_wait_exit SECONDS       waits for DOSBox to end; prints the program's exit code
#   dosbox_cleanup                 ends what dosbox_setup and dosbox_start started
#   dosbox_shoot_until_exit PREFIX captures the window until DOSBox ends
#   dosbox_frames_between DIR A B  the frames of an emulated run from A to B seconds
#
# DOSBox's own exit status is always 0: the batch file appends "N" to EL.TXT for every
# errorlevel N that holds, so the last line is the program's exit code.

dosbox_have_tools() {
    local tool
    for tool in dosbox Xvfb xdotool import convert python3; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skip: $tool is not installed" >&2
            return 1
        fi
    done
}

dosbox_setup() {
    DOSBOX_WORK=$1
    mkdir -p "$DOSBOX_WORK/c" "$DOSBOX_WORK/capture"
    # The server picks a free display number itself and writes it once it is ready, so tests
    # that start their own Xvfb at the same moment never share one.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$DOSBOX_WORK/display" >"$DOSBOX_WORK/xvfb.log" 2>&1 &
    DOSBOX_XVFB_PID=$!
    local i n
    for i in $(seq 1 100); do
        n=$(head -n 1 "$DOSBOX_WORK/display" 2>/dev/null)
        if [ -n "$n" ]; then
            export DISPLAY=":$n"
            return 0
        fi
        sleep 0.1
    done
    DISPLAY=
    echo "Xvfb did not come up: $(cat "$DOSBOX_WORK/xvfb.log")" >&2
    return 1
}

dosbox_start() {
    local program=$1
    shift
    rm -f "$DOSBOX_WORK/c/EL.TXT" "$DOSBOX_WORK/c/READY.TXT" "$DOSBOX_WORK/c/DONE.TXT"
    python3 - "$DOSBOX_WORK/c/RUN.BAT" "$program $*" "${DOSBOX_AFTER:-}" "${DOSBOX_BEFORE:-}" <<'PY'
import sys
lines = ["@echo off"] + [line for line in sys.argv[4].splitlines() if line.strip()]
lines += [sys.argv[2].strip()]
lines += ["if errorlevel %d echo %d >>EL.TXT" % (n, n) for n in range(256)]
lines += [line for line in sys.argv[3].splitlines() if line.strip()]
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
    cat >"$DOSBOX_WORK/dosbox.conf" <<CONF
[sdl]
output=surface
autolock=false
${DOSBOX_MAPPER:+mapperfile=$DOSBOX_MAPPER}
[dosbox]
machine=vgaonly
captures=$DOSBOX_WORK/capture
[cpu]
core=normal
cputype=386
cycles=fixed 20000
[mixer]
nosound=true
[midi]
mpu401=none
[sblaster]
# An OPL2 at 388h as on an AdLib card, which VGAFM.COM drives (oplmode none: no
# chip); no Sound Blaster.
sbtype=none
oplmode=${DOSBOX_OPLMODE:-opl2}
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[autoexec]
mount c $DOSBOX_WORK/c
c:
call RUN.BAT
exit
CONF
    SDL_AUDIODRIVER=dummy dosbox -conf "$DOSBOX_WORK/dosbox.conf" -noconsole \
        >"$DOSBOX_WORK/dosbox.log" 2>&1 &
    DOSBOX_PID=$!
}

dosbox_window() {
    local i id
    for i in $(seq 1 100); do
        id=$(xdotool search --name DOSBox 2>/dev/null | head -1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

dosbox_shot() {
    # A capture racing the window's end can block for ever: bound it.
    timeout 10 import -window "$DOSBOX_WINDOW" "$1" 2>/dev/null
}

dosbox_wait_file() {
    local i
    for i in $(seq 1 $(($2 * 10))); do
        if [ -e "$DOSBOX_WORK/c/$1" ]; then return 0; fi
        sleep 0.1
    done
    return 1
}

dosbox_wait_exit() {
    local i
    for i in $(seq 1 $(($1 * 10))); do
        if ! kill -0 "$DOSBOX_PID" 2>/dev/null; then
            wait "$DOSBOX_PID" 2>/dev/null
            DOSBOX_PID=
            if [ -s "$DOSBOX_WORK/c/EL.TXT" ]; then
                tail -1 "$DOSBOX_WORK/c/EL.TXT" | tr -d ' \r'
            else
                echo none
            fi
            return 0
        fi
        sleep 0.1
    done
    echo timeout
    return 1
}

dosbox_cleanup() {
    if [ -n "${DOSBOX_PID:-}" ]; then kill "$DOSBOX_PID" 2>/dev/null; wait "$DOSBOX_PID" 2>/dev/null; fi
    DOSBOX_PID=
    if [ -n "${DOSBOX_XVFB_PID:-}" ]; then kill "$DOSBOX_XVFB_PID" 2>/dev/null; wait "$DOSBOX_XVFB_PID" 2>/dev/null; fi
    DOSBOX_XVFB_PID=
}

# Captures the window every 50 ms as PREFIX-NNN.png until DOSBox ends (at most 200 shots).
dosbox_shoot_until_exit() {
    local i=0
    while kill -0 "$DOSBOX_PID" 2>/dev/null && ((i < 200)); do
        dosbox_shot "$1-$(printf %03d $i).png" || break
        i=$((i + 1))
        sleep 0.05
    done
}

# Prints the frames (DIR/frame-N.png, 70 a second) of an emulated run from FIRST to LAST seconds.
dosbox_frames_between() {
    local first=$(($2 * 70)) last=$(($3 * 70)) f n
    for f in "$1"/frame-*.png; do
        n=$(basename "$f" .png)
        n=$((10#${n#frame-}))
        ((n >= first && n < last)) && echo "$f"
    done
}
