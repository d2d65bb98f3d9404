#!/usr/bin/env python3
"""Writes INPUT gzip-compressed (level 9, no name or time in the header, so the same input gives
the same bytes) and base64-encoded, for the page to carry inside a <script> element and inflate
with the browser's DecompressionStream. Several inputs (texts) are joined first, a blank line
between two.

    gzip_base64.py INPUT [INPUT...] OUTPUT
"""
import base64
import gzip
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pieces = []
    for name in sys.argv[1:-1]:
        with open(name, "rb") as f:
            pieces.append(f.read())
    data = b"\n".join(pieces)
    packed = gzip.compress(data, compresslevel=9, mtime=0)
    with open(sys.argv[-1], "w", encoding="ascii") as f:
        f.write(base64.b64encode(packed).decode("ascii"))


if __name__ == "__main__":
    main()
