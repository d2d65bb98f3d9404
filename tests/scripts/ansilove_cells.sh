#!/bin/bash
# vgashow make against a peer: the same ANSI (with PabloDraw's 24-bit colours), binary text, XBin
# (plain and compressed), PCBoard, Artworx ADF, iCE Draw IDF and TundraDraw fixtures rendered by
# ansilove and by a made show's screenshot give every cell the same colours.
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

# The 16 colours as 8-bit RGB, and 24-bit colours near them.
import struct
vga = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
       (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
near = lambda c: tuple(min(255, max(0, v + (9 if v < 128 else -9))) for v in c)

# PabloDraw's 24-bit colours: ESC[1;R;G;Bt the foreground, ESC[0;R;G;Bt the background.
pablo = b""
for k in range(16):
    f, b = near(vga[k]), near(vga[(k + 5) % 8])
    pablo += b"\x1b[1;%d;%d;%dt\x1b[0;%d;%d;%dt%c\xdb " % (f + b + (65 + k,))
open(work + "/pablo.ans", "wb").write(pablo + b"\x1b[0m\r\n")

# PCBoard: @X and the attribute in hex, background first; text before @CLS@ is cleared.
pcb = b"gone@CLS@"
for bg in range(8):
    pcb += b"".join(b"@X%X%X%c\xb1" % (bg, fg, 65 + fg) for fg in range(16)) + b"\r\n"
pcb += b"@X07the end @X1Fof it"
open(work + "/board.pcb", "wb").write(pcb)

open(work + "/cells.raw", "wb").write(bytes(b for c in cells for b in c))
open(work + "/codes.bin", "wb").write(bytes(b for c in range(320) for b in (c % 256, 0x0F)))

# TundraDraw: 2, 4 or 6 and a character with new 24-bit colours, 1 a move to row and column.
rgb = lambda c: struct.pack(">I", c[0] << 16 | c[1] << 8 | c[2])
tnd = bytearray(b"\x18TUNDRA24")
for k in range(16):
    tnd += bytes([6, 65 + k]) + rgb(near(vga[k])) + rgb(vga[(k + 3) % 8]) + b"\xdb"
tnd += b"plain" + bytes([1]) + struct.pack(">II", 3, 10) + b"row 4, column 11"
tnd += bytes([2, 70]) + rgb((250, 10, 10)) + b"red" + bytes([4, 66]) + rgb((0, 0, 160)) + b"lue"
open(work + "/tundra.tnd", "wb").write(bytes(tnd))
EOF

# Artworx and iCE Draw carry a font: the peer's own, read from its picture of the 256 codes, so
# that it draws these as it draws the others (the show is made with the VGA's own set).
ansilove -q -b 8 -c 80 -o "$work/codes.png" "$work/codes.bin" >/dev/null ||
    { echo "FAIL: ansilove could not render the 256 codes"; exit 1; }
python3 - "$work" <<'EOF'
import struct, subprocess, sys
work = sys.argv[1]
def glyphs(path):
    w = int(subprocess.run(["identify", "-format", "%w", path], check=True, capture_output=True,
                           text=True).stdout)
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    out = bytearray()
    for code in range(256):
        for y in range(16):
            at = ((code // 80 * 16 + y) * w + code % 80 * 8) * 3
            out.append(sum(0x80 >> x for x in range(8) if data[at + 3 * x:at + 3 * x + 3] != data[:3]))
    return bytes(out)
vga = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
       (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
flat = open(work + "/cells.raw", "rb").read()
cells = [(flat[i], flat[i + 1]) for i in range(0, len(flat), 2)]
font = glyphs(work + "/codes.png")
ega = []  # the 64 colours of the EGA, of which Artworx's palette is made
for i in range(64):
    ega += [((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21, ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21,
            (i & 1) * 42 + ((i >> 3) & 1) * 21]
open(work + "/artworx.adf", "wb").write(b"\x01" + bytes(ega) + font + flat)

# iCE Draw: runs of one cell as 1, 0, a 16-bit count and the cell. The peer takes any cell of
# character 1 for a run, so there is none here.
cells = [(2 if c == 1 else c, a) for c, a in cells]
idf = bytearray(b"\x041.4" + struct.pack("<4H", 0, 0, 79, 24))
i = 0
while i < len(cells):
    n = 1
    while i + n < len(cells) and cells[i + n] == cells[i]:
        n += 1
    idf += bytes([1, 0]) + struct.pack("<H", n) + bytes(cells[i]) if n > 2 else bytes(cells[i])
    i += n if n > 2 else 1
palette = bytes(v // 4 for c in vga for v in c)
open(work + "/icedraw.idf", "wb").write(bytes(idf) + font + palette)

EOF

failures=0
for art in colours.ans cells.bin plain.xb packed.xb pablo.ans board.pcb artworx.adf icedraw.idf \
    tundra.tnd; do
    ansilove -q -c 80 -o "$work/$art.ansilove.png" "$work/$art" >/dev/null ||
        { echo "FAIL: ansilove could not render $art"; failures=$((failures + 1)); continue; }
    "$vgashow" make --quiet --picture "$work/$art" --no-music --opening none --entry fade-in \
        --font-enabled off --font-fit crop --prompt-row none --play --headless --press-enter-at 8 \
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
# The peer draws 24-bit colours as they are; the show has the nearest of its 16.
vga = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
       (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
nearest = {}
def standard(pixel):
    if pixel not in nearest:
        best = min(vga, key=lambda c: sum((a - b) ** 2 for a, b in zip(c, pixel)))
        nearest[pixel] = bytes(best)
    return nearest[pixel]
def cells(path, cell_w):
    w, h, data = rgb(path)
    out = {}
    for row in range(min(h // 16, 25)):
        for col in range(80):
            c = collections.Counter()
            for y in range(13):  # lines 13-15 may hold the cursor
                at = ((row * 16 + y) * w + col * cell_w) * 3
                for x in range(8):
                    c[standard(data[at + 3 * x:at + 3 * x + 3])] += 1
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
# The machine's own character set against the peer's IBM VGA font: the 256 codes as binary text,
# drawn by ansilove and by a made show without a font of its own, compared dot for dot (the
# 8 dots of each cell; the 9th column is the card's).
"$vgashow" make --quiet --picture "$work/codes.bin" --no-music --opening none --entry fade-in \
    --font-enabled off --prompt-row none --play --headless --press-enter-at 8 \
    --screenshot-at 6 "$work/codes.vgashow.png" ||
    { echo "FAIL: vgashow make codes.bin exited $?"; failures=$((failures + 1)); }
python3 - "$work" <<'EOF' || failures=$((failures + 1))
import subprocess, sys
work = sys.argv[1]
def glyphs(path, cell_w):
    w = int(subprocess.run(["identify", "-format", "%w", path], check=True, capture_output=True,
                           text=True).stdout)
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    out = []
    for code in range(256):
        rows = []
        for y in range(16):
            at = ((code // 80 * 16 + y) * w + code % 80 * cell_w) * 3
            rows.append(sum(0x80 >> x for x in range(8)
                            if data[at + 3 * x:at + 3 * x + 3] != b"\0\0\0"))
        out.append(rows)
    return out
peer, ours = glyphs(work + "/codes.png", 8), glyphs(work + "/codes.vgashow.png", 9)
differ = ["%02Xh" % c for c in range(256) if peer[c] != ours[c]]
print("the VGA's own character set: %d of 256 glyphs dot for dot as ansilove draws them%s" %
      (256 - len(differ), (" (not " + " ".join(differ[:20]) + ")") if differ else ""))
sys.exit(1 if len(differ) > 16 else 0)
EOF
[ $failures = 0 ] || exit 1
echo ok
