#!/usr/bin/env python3
"""Compares a screenshot of DOSBox with frames of the emulated machine, cell by cell.

Both pictures are 720 x 400 (80 x 25 cells of 9 x 16 dots). Each cell is read back into its
colours (at 5-6-5 bits, DOSBox's surface depth) and the character codes whose glyph it shows. The two machines
draw with different built-in character sets, so each side is read with its own built-in set
and with the show's character set (which both load from the payload); a cell matches when the
colours are equal and the character codes have one in common.

  compare_cells.py --ours-font BUILTIN_FONT.cpp --dosbox-font FONTGRID.png --payload SHOW.BIN
                   SHOT.png FRAME.png [FRAME.png ...]

Passes (exit 0) when SHOT matches one of the FRAMEs in every cell; otherwise prints the
closest frame and its differing cells and exits 1.
"""
import argparse
import re
import subprocess
import sys

WIDTH, HEIGHT, COLUMNS, ROWS, CELL_W, CELL_H = 720, 400, 80, 25, 9, 16
CURSOR_LINES = (13, 14, 15)
FONT_OFFSET, FONT_BYTES = 4005, 4096


def read_rgb(path):
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    if len(data) != WIDTH * HEIGHT * 3:
        raise SystemExit("%s is not %d x %d" % (path, WIDTH, HEIGHT))
    return data


def dac(pixel):
    """A colour at the precision both pictures have: DOSBox draws into a 16-bit surface under
    Xvfb (5 bits of red and blue, 6 of green), which is coarser than the DAC's 6 bits."""
    return (pixel[0] >> 3, pixel[1] >> 2, pixel[2] >> 3)


class Font:
    """Glyph masks (16 rows of the first 8 dots) to the codes that show them."""

    def __init__(self, glyphs):
        self.full, self.masked = {}, {}
        for code, glyph in enumerate(glyphs):
            glyph = tuple(glyph)
            self.full.setdefault(glyph, set()).add(code)
            cut = tuple(0 if i in CURSOR_LINES else b for i, b in enumerate(glyph))
            self.masked.setdefault(cut, set()).add(code)


def font_from_bytes(data):
    return Font([data[c * 16:(c + 1) * 16] for c in range(256)])


def font_from_source(path):
    text = open(path).read()
    body = text[text.index("{") + 1:text.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})", body)]
    if len(values) != 4096:
        raise SystemExit("%s: expected 4096 font bytes, found %d" % (path, len(values)))
    return font_from_bytes(values)


def font_from_grid(path):
    """The grid written by VSFONT.EXE: code c at row c // 64, column c % 64, white on black."""
    rgb = read_rgb(path)
    glyphs = []
    for code in range(256):
        x0, y0 = (code % 64) * CELL_W, (code // 64) * CELL_H
        glyph = []
        for y in range(CELL_H):
            bits = 0
            for x in range(8):
                at = ((y0 + y) * WIDTH + x0 + x) * 3
                if rgb[at] + rgb[at + 1] + rgb[at + 2] > 3 * 128:
                    bits |= 0x80 >> x
            glyph.append(bits)
        glyphs.append(glyph)
    return Font(glyphs)


class Reader:
    def __init__(self, fonts):
        self.fonts = fonts
        self.cache = {}

    def cell(self, rgb, column, row):
        x0, y0 = column * CELL_W, row * CELL_H
        lines = tuple(rgb[((y0 + y) * WIDTH + x0) * 3:((y0 + y) * WIDTH + x0 + CELL_W) * 3]
                      for y in range(CELL_H))
        known = self.cache.get(lines)
        if known is None:
            known = self.cache[lines] = (self.decode(lines, False), self.decode(lines, True))
        return known

    def decode(self, lines, cut):
        """The cell's colours and codes; with `cut`, read without the scan lines that a
        cursor may cover (the two machines blink their cursors out of step)."""
        used = [line for i, line in enumerate(lines) if not (cut and i in CURSOR_LINES)]
        pixels = [[line[x * 3:x * 3 + 3] for x in range(CELL_W)] for line in used]
        colours = sorted({p for line in pixels for p in line})
        if len(colours) == 1:
            return ("blank", dac(colours[0]))
        if len(colours) != 2:
            return ("unknown", lines)
        table = "masked" if cut else "full"
        for fg, bg in ((colours[0], colours[1]), (colours[1], colours[0])):
            glyph = [sum(0x80 >> x for x in range(8) if line[x] == fg) for line in pixels]
            if cut:
                for i in CURSOR_LINES:
                    glyph.insert(i, 0)
            codes = set()
            for font in self.fonts:
                codes |= getattr(font, table).get(tuple(glyph), set())
            if codes:
                return ("glyph", frozenset(codes), dac(fg), dac(bg))
        return ("unknown", lines)

    def screen(self, rgb):
        return [[self.cell(rgb, c, r) for c in range(COLUMNS)] for r in range(ROWS)]


def same(a, b):
    """Cells match as read in full, or as read without the cursor's scan lines."""
    return same_reading(a[0], b[0]) or same_reading(a[1], b[1])


def same_reading(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "blank":
        return a[1] == b[1]
    if a[0] == "glyph":
        return a[2] == b[2] and a[3] == b[3] and bool(a[1] & b[1])
    return a[1] == b[1]


def describe(cell):
    cell = cell[0]
    if cell[0] == "blank":
        return "blank %s" % (cell[1],)
    if cell[0] == "glyph":
        return "codes %s fg %s bg %s" % (",".join("%02X" % c for c in sorted(cell[1])[:4]),
                                        cell[2], cell[3])
    return "unreadable"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours-font", required=True)
    parser.add_argument("--dosbox-font", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("shot")
    parser.add_argument("frames", nargs="+")
    args = parser.parse_args()

    show_font = font_from_bytes(open(args.payload, "rb").read()[FONT_OFFSET:FONT_OFFSET + FONT_BYTES])
    dosbox = Reader([font_from_grid(args.dosbox_font), show_font])
    ours = Reader([font_from_source(args.ours_font), show_font])
    shot = dosbox.screen(read_rgb(args.shot))
    unreadable = sum(cell[0][0] == "unknown" for line in shot for cell in line)

    best, best_diff, seen = None, None, set()
    for frame in args.frames:
        rgb = read_rgb(frame)
        key = hash(rgb)
        if key in seen:
            continue
        seen.add(key)
        screen = ours.screen(rgb)
        diff = [(c, r) for r in range(ROWS) for c in range(COLUMNS)
                if not same(shot[r][c], screen[r][c])]
        if best_diff is None or len(diff) < len(best_diff):
            best, best_diff, best_screen = frame, diff, screen
        if not diff:
            break
    print("%s: closest frame %s, %d differing cells (%d distinct frames read, %d cells of the "
          "shot unreadable)" % (args.shot, best, len(best_diff), len(seen), unreadable))
    for c, r in best_diff[:20]:
        print("  column %d row %d: DOSBox %s, ours %s" % (c + 1, r + 1, describe(shot[r][c]),
                                                          describe(best_screen[r][c])))
    return 0 if not best_diff else 1


if __name__ == "__main__":
    sys.exit(main())
