#!/usr/bin/env python3
"""Prints the 25 rows of a DOSBox screenshot (720 x 400, 80 x 25 cells) as text, read with
DOSBox's built-in character set: a blank cell is a space, a cell whose glyph is a printable
ASCII character is that character (the lowest such code when several share a glyph), anything
else is '?'. Trailing spaces are dropped.

  read_text.py --dosbox-font FONTGRID.png SHOT.png
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_cells  # noqa: E402


def cell_text(cell):
    reading = cell[0]
    if reading[0] == "blank":
        return " "
    if reading[0] == "glyph":
        printable = sorted(c for c in reading[1] if 0x20 < c < 0x7F)
        if printable:
            return chr(printable[0])
    return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dosbox-font", required=True)
    parser.add_argument("shot")
    args = parser.parse_args()
    reader = compare_cells.Reader([compare_cells.font_from_grid(args.dosbox_font)])
    for line in reader.screen(compare_cells.read_rgb(args.shot)):
        print("".join(cell_text(cell) for cell in line).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
