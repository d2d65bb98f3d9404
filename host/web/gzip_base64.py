#!/usr/bin/env python3
"""Writes INPUT gzip-compressed (level 9, no name or time in the header, so the same input gives
the same bytes) and base64-encoded, for the page to carry inside a <script> element and inflate
with the browser's DecompressionStream.

    gzip_base64.py INPUT OUTPUT
"""
import base64
import gzip
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    packed = gzip.compress(data, compresslevel=9, mtime=0)
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write(base64.b64encode(packed).decode("ascii"))


if __name__ == "__main__":
    main()
