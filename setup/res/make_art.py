#!/usr/bin/env python3
"""Writes Setup.exe's pictures (logos, the picture button's three states, the program icon) and the
disclaimer texts as UTF-16 with a byte-order mark, into the folder given, for the resource compiler."""
import struct
import sys


def bmp(width, height, pixel):
    """A 24-bit bottom-up BMP whose colour at (x, y) is pixel(x, y) -> (r, g, b)."""
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + b"\0" * (row - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header, bytes(data)


def bmp_file(width, height, pixel):
    header, data = bmp(width, height, pixel)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0, 14 + len(header)) + header + data


def icon(size, pixel):
    """An .ico with one 24-bit image and its (empty) AND mask."""
    header, data = bmp(size, size, pixel)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    image = header + data + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 22) + image


def logo(width, height, tint):
    def pixel(x, y):
        bar = (x // 8) % 12
        top = height - 4 - (bar + 1) * (height - 8) // 12
        if 4 <= x < width - 4 and top <= y < height - 4 and x % 8 < 6:
            return tint
        return (24, 28, 36)
    return bmp_file(width, height, pixel)


def button(tint, frame):
    w, h = 120, 40
    def pixel(x, y):
        if x < 2 or y < 2 or x >= w - 2 or y >= h - 2:
            return frame
        if 20 <= x < 100 and 16 <= y < 24:
            return (255, 255, 255)
        return tint
    return bmp_file(w, h, pixel)


def main(out):
    files = {
        "logo1.bmp": logo(96, 64, (64, 200, 160)),
        "logo2.bmp": logo(96, 64, (220, 120, 200)),
        "picture_normal.bmp": button((40, 90, 160), (20, 40, 80)),
        "picture_hover.bmp": button((60, 130, 220), (250, 250, 250)),
        "picture_pressed.bmp": button((20, 60, 110), (250, 250, 250)),
        "program.ico": icon(32, lambda x, y: (64, 200, 160) if (x - 16) ** 2 + (y - 16) ** 2 < 196 else (24, 28, 36)),
    }
    for name, data in files.items():
        with open(f"{out}/{name}", "wb") as f:
            f.write(data)
    for lang in ("en", "ja"):
        with open(f"{sys.argv[2]}/disclaimer_{lang}.txt", encoding="utf-8") as f:
            text = f.read().replace("\r\n", "\n").replace("\n", "\r\n")
        with open(f"{out}/disclaimer_{lang}.utf16", "wb") as f:
            f.write("\ufeff".encode("utf-16-le") + text.encode("utf-16-le"))


if __name__ == "__main__":
    main(sys.argv[1])
