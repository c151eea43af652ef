#!/usr/bin/env python3
"""Draws the two status icons (idle and in progress) as 32x32 PNG files into bundle/."""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32


def png(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def draw(progress):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            cx, cy = x + 0.5, y + 0.5
            alpha = 0
            # A quill: a slanted leaf shape from the lower left to the upper right.
            u = ((cx - 6) + (26 - cy)) / math.sqrt(2)      # along the quill
            v = ((cx - 6) - (26 - cy)) / math.sqrt(2)      # across it
            length = 26.0
            if 0 <= u <= length:
                width = 4.2 * math.sin(math.pi * min(1.0, u / length) ** 0.8)
                if abs(v) <= width:
                    alpha = 255
                if abs(v) <= 0.6 and u < length * 0.9:
                    alpha = 90  # the shaft
            color = (40, 40, 48)
            if progress:
                d = math.hypot(cx - 25, cy - 25)
                if d <= 5.5:
                    color, alpha = (30, 120, 220), 255
            row += [*color, alpha]
        rows.append(row)
    return rows


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "bundle")
    (out / "menu_icon.png").write_bytes(png(draw(False)))
    (out / "menu_icon_progress.png").write_bytes(png(draw(True)))


if __name__ == "__main__":
    main()
