#!/usr/bin/env bash
# Runs the built-in show headless with Enter at 4 s and a trace file, as a user would, and checks
# the trace: the prompt's frames bounce along their row, the marquee's 160 frames each wait for
# a retrace, and the run ends with DOS 4Ch and exit code 0.
# Arguments: the vgashow binary, the build directory.
set -euo pipefail

vgashow=${1:?vgashow binary}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v python3 >/dev/null; then
    echo "python3 not found" >&2
    exit 77
fi

# check_trace FILE MIN_PROMPT_FRAMES
check_trace() {
    python3 - "$1" "$2" <<'EOF'
import json
import sys

events = []
with open(sys.argv[1]) as f:
    for number, line in enumerate(f, 1):
        try:
            events.append(json.loads(line))
        except json.JSONDecodeError as e:
            sys.exit(f"line {number} is not JSON: {e}")
program = [e for e in events if not e.get("irq")]


def ah(e):
    return e["in"]["ax"] >> 8


def al(e):
    return e["in"]["ax"] & 0xFF


def is_video(e, function):
    return e["kind"] == "int" and e["n"] == 0x10 and ah(e) == function


errors = []

# The prompt: from the cursor being hidden to the first clear after it, one cursor placement
# per frame, each frame one column on from the last, turning only at columns 1 and 51.
hide = next(i for i, e in enumerate(program) if is_video(e, 0x01) and e["in"]["cx"] == 0x2020)
clear = next(i for i, e in enumerate(program) if i > hide and is_video(e, 0x06))
columns = [(e["in"]["dx"] & 0xFF) + 1 for e in program[hide:clear] if is_video(e, 0x02)]
rows = {(e["in"]["dx"] >> 8) + 1 for e in program[hide:clear] if is_video(e, 0x02)}
min_frames = int(sys.argv[2])
if len(columns) < min_frames:
    errors.append(f"prompt drew {len(columns)} frames, expected at least {min_frames}")
if columns[:3] != [2, 3, 4][: len(columns)]:
    errors.append(f"prompt starts at columns {columns[:3]}, expected 2, 3, 4")
for a, b in zip(columns, columns[1:]):
    if abs(a - b) != 1:
        errors.append(f"prompt jumped from column {a} to {b}")
        break
if len(columns) > 50 and (max(columns) != 51 or columns[50] != 50):
    errors.append(f"prompt does not turn at column 51: {columns[45:55]}")
if len(rows) != 1:
    errors.append(f"prompt ran on rows {sorted(rows)}")

# The marquee: the mode reset (13h then 3), then 160 frames, each a cursor placement followed
# by exactly one retrace seen on Input Status 1.
reset = next(
    i
    for i, e in enumerate(program)
    if i > clear and is_video(e, 0x00) and al(e) == 0x03 and is_video(program[i - 1], 0x00)
    and al(program[i - 1]) == 0x13
)
exit_index = next(
    i for i, e in enumerate(program) if e["kind"] == "int" and e["n"] == 0x21 and ah(e) == 0x4C
)
frames = 0
waits_per_frame = []
for e in program[reset:exit_index]:
    if is_video(e, 0x02):
        frames += 1
        waits_per_frame.append(0)
    elif e["kind"] == "in" and e["port"] == 0x3DA and e["value"] & 0x08 and waits_per_frame:
        waits_per_frame[-1] += e.get("count", 1)
if frames != 160:
    errors.append(f"marquee drew {frames} frames, expected 160")
if any(w != 1 for w in waits_per_frame):
    errors.append("a marquee frame did not end with exactly one retrace wait")
frame_numbers = [e["frame"] for e in program[reset:exit_index] if e["kind"] == "in" and e["port"] == 0x3DA and e["value"] & 0x08]
if frame_numbers and frame_numbers[-1] - frame_numbers[0] < 100:
    errors.append("the marquee's frames were not paced by the display's retraces")

# The end: DOS 4Ch with exit code 0 is the program's last primitive.
if exit_index != len(program) - 1:
    errors.append("DOS 4Ch is not the program's last call")
if al(program[exit_index]) != 0:
    errors.append(f"exit code {al(program[exit_index])}, expected 0")

for e in errors:
    print("FAIL:", e)
sys.exit(1 if errors else 0)
EOF
}

# run_show NAME ARGS...: vgashow headless with a trace into $work/NAME.jsonl.
run_show() {
    local name=$1
    shift
    set +e
    "$vgashow" --headless --quiet "$@" --trace "$work/$name.jsonl" >"$work/$name.out" 2>&1
    local status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        cat "$work/$name.out"
        echo "$name: vgashow exited with $status" >&2
        exit 1
    fi
    [ -s "$work/$name.jsonl" ] || { echo "$name: no trace written" >&2; exit 1; }
}

# The delivered show: its opening and entry effects outlast 4 s, so the Enter waits in the
# keyboard controller and the prompt ends after its first frame.
run_show delivered --press-enter-at 4
check_trace "$work/delivered.jsonl" 1

# Settings that select no effect: the prompt starts at once and bounces until 4 s.
run_show no_effects --settings 00,00,00,17,00 --press-enter-at 4
check_trace "$work/no_effects.jsonl" 200

echo "trace_cli: ok"
