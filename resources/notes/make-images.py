#!/usr/bin/env python3
"""Draws the four small note box images (run by hand; the results are committed).

annotation-hide.png   a minus sign, folds the box
annotation-close.png  a cross, closes the box
annotation-grippy.png diagonal grip lines for resizing
annotation-hidden.gif a small folded note, stands for a folded box
"""
import struct
import zlib

SIZE = 11
INK = (96, 88, 40, 255)
CLEAR = (0, 0, 0, 0)


def png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def gif(path, rows, palette):
    """Writes an uncompressed GIF: 8-bit codes, a clear code before the code size would grow."""
    height, width = len(rows), len(rows[0])
    colors = b"".join(bytes(c) for c in palette) + b"\0" * (3 * (128 - len(palette)))
    clear, end = 128, 129
    codes, run = [], 0
    for row in rows:
        for index in row:
            if run == 0:
                codes.append(clear)
            codes.append(index)
            run = (run + 1) % 120
    codes.append(end)
    data = bytes(codes)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    with open(path, "wb") as out:
        out.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF6, 0, 0) + colors)
        out.write(b"\x21\xf9\x04\x01\x00\x00\x00\x00")  # colour 0 is transparent
        out.write(b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x07" + blocks + b"\x00\x3b")


def canvas():
    return [[CLEAR] * SIZE for _ in range(SIZE)]


hide = canvas()
for x in range(2, SIZE - 2):
    hide[5][x] = hide[6][x] = INK
png("annotation-hide.png", hide)

close = canvas()
for i in range(2, SIZE - 2):
    close[i][i] = close[i][SIZE - 1 - i] = INK
png("annotation-close.png", close)

grippy = canvas()
for offset in (0, 4, 8):
    for i in range(SIZE):
        j = SIZE - 1 - i + offset
        if offset and 0 <= j < SIZE:
            grippy[i][j] = INK
png("annotation-grippy.png", grippy)

# 16 x 16 folded note: yellow square with a darker border and a turned corner.
rows = []
for y in range(16):
    row = []
    for x in range(16):
        if x + y > 27:
            row.append(0)
        elif x in (0, 15) or y in (0, 15) or x + y == 27:
            row.append(2)
        else:
            row.append(1)
    rows.append(row)
gif("annotation-hidden.gif", rows, [(255, 255, 255), (255, 245, 128), (135, 130, 68)])
