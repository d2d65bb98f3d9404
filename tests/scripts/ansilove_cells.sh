#!/bin/bash
# vgashow make against a peer: the same ANSI, binary text and XBin (plain and compressed)
# fixtures rendered by ansilove and by a made show's screenshot give every cell the same colours.
# The two draw with different character sets, so each cell is compared by its colours: the same
# set of colours, and the same colour covering most of the cell where one clearly does.
# Usage: ansilove_cells.sh VGASHOW BUILD_DIR        (exit 77: ansilove, convert or python3 missing)
set -u
vgashow=$1
for tool in ansilove convert python3; do
    command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)

python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
# ANSI: every foreground, normal and bold, on every background; reverse; cursor moves; CP437
# shades and blocks; wrapping at column 80.
rows = []
for bg in range(8):
    row = ""
    # SGR 22 and a second SGR 1 are left out: the peer does not take bold back and adds it twice.
    for fg in range(8):
        row += "\x1b[0;4%d;3%dmA\x1b[1mB" % (bg, fg)
    row += "\x1b[0;7;3%d;4%dm rev \x1b[1mRB\x1b[0m\x1b[3C" % (bg, 7 - bg)
    row += "\x1b[3%d;4%dm\xb0\xb1\xb2\xdb\xdc\xdf" % (bg, 7 - bg)
    rows.append(row + "\x1b[0m\r\n")
rows.append("\x1b[2;70H\x1b[1;32mmoved\x1b[s\x1b[9;1H\x1b[u\x1b[33m!\x1b[0m")
rows.append("\x1b[10;1H" + "\x1b[36;41m" + "=" * 85 + "\x1b[0m\r\n")
rows.append("\x1b[1;5;44m\x1b[5m\x1b[25mnot blinking\x1b[0m\x1a")
open(work + "/colours.ans", "wb").write("".join(rows).encode("latin-1"))

# Binary text and XBin: 80 x 25 cells of every character in every attribute without blink.
cells = []
for i in range(80 * 25):
    ch = (i * 7 + 33) % 256
    attr = (i // 3) % 128
    if i // 80 >= 20:  # runs for the compressor: repeated characters and attributes
        ch, attr = (0xB1 if (i // 5) % 2 else ord("x")), (0x1E if (i // 9) % 2 else 0x4A)
    cells.append((ch, attr))
open(work + "/cells.bin", "wb").write(bytes(b for c in cells for b in c))
header = b"XBIN\x1a" + (80).to_bytes(2, "little") + (25).to_bytes(2, "little") + b"\x10"
open(work + "/plain.xb", "wb").write(header + b"\x00" + bytes(b for c in cells for b in c))

def compress(cells):
    out, i = bytearray(), 0
    while i < len(cells):
        n = 1
        while i + n < len(cells) and n < 64 and cells[i + n] == cells[i]:
            n += 1
        if n > 1:
            out += bytes([0xC0 | (n - 1), cells[i][0], cells[i][1]])
            i += n
            continue
        n = 1
        while i + n < len(cells) and n < 64 and cells[i + n][1] == cells[i][1]:
            n += 1
        if n > 1:  # one attribute, a character each
            out += bytes([0x80 | (n - 1), cells[i][1]]) + bytes(c[0] for c in cells[i:i + n])
            i += n
            continue
        out += bytes([0x00, cells[i][0], cells[i][1]])
        i += 1
    return bytes(out)
open(work + "/packed.xb", "wb").write(header + b"\x04" + compress(cells))
EOF

failures=0
for art in colours.ans cells.bin plain.xb packed.xb; do
    ansilove -q -c 80 -o "$work/$art.ansilove.png" "$work/$art" >/dev/null ||
        { echo "FAIL: ansilove could not render $art"; failures=$((failures + 1)); continue; }
    "$vgashow" make --quiet --picture "$work/$art" --no-music --opening none --entry fade-in \
        --prompt-row none --play --headless --press-enter-at 8 \
        --screenshot-at 6 "$work/$art.vgashow.png" ||
        { echo "FAIL: vgashow make $art exited $?"; failures=$((failures + 1)); continue; }
    python3 - "$work/$art" <<'EOF' || failures=$((failures + 1))
import collections, subprocess, sys
base = sys.argv[1]
def rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data
def cells(path, cell_w):
    w, h, data = rgb(path)
    out = {}
    for row in range(min(h // 16, 25)):
        for col in range(80):
            c = collections.Counter()
            for y in range(13):  # lines 13-15 may hold the cursor
                at = ((row * 16 + y) * w + col * cell_w) * 3
                for x in range(8):
                    c[data[at + 3 * x:at + 3 * x + 3]] += 1
            out[(col, row)] = c
    return out
peer = cells(base + ".ansilove.png", 8)
ours = cells(base + ".vgashow.png", 9)
bad = []
for key, p in sorted(peer.items(), key=lambda kv: (kv[0][1], kv[0][0])):
    o = ours[key]
    same = set(p) == set(o)
    pm, om = p.most_common(1)[0], o.most_common(1)[0]
    if same and pm[1] > 0.6 * 104 and om[1] > 0.6 * 104:
        same = pm[0] == om[0]
    if not same:
        bad.append("column %d row %d: ansilove %s, vgashow %s" % (
            key[0] + 1, key[1] + 1, [c.hex() for c, _ in p.most_common()],
            [c.hex() for c, _ in o.most_common()]))
name = base.rsplit("/", 1)[1]
if bad:
    print("FAIL: %s: %d of %d cells differ" % (name, len(bad), len(peer)))
    print("\n".join(bad[:10]))
    sys.exit(1)
print("%s: %d cells, all the same colours" % (name, len(peer)))
EOF
done
[ $failures = 0 ] || exit 1
echo ok
