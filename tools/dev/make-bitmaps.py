#!/usr/bin/env python3
"""Draws the plug-in's own bitmaps into plugin/res/bitmaps/ (run from anywhere; the output is
committed, so a build never needs this script):

  glyph_XX.bmp  16 x 20, 4 bits per pixel: the sync-location display's seven-segment glyphs for
                space, '-', '.', '0'..'9' and ':' (XX = the character code in hex)
  bus_*.bmp     bus status pictures, idle and active, three sets
  lock_*.bmp    the device-locked indicator, on and off
  logo_*.bmp    the settings dialog's pictures

Only the standard library is used. Colours avoid the three greys that LR_LOADMAP3DCOLORS replaces
(128, 192 and 223), so the pictures look the same whatever the system colours are.
"""
import os
import struct
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plugin", "res", "bitmaps")

BLACK = (0, 0, 0)
UNLIT = (44, 26, 4)       # a segment that is off: a faint trace of the lit colour
LIT = (255, 176, 24)      # amber
PALETTE16 = [BLACK, UNLIT, LIT] + [BLACK] * 13


def write_bmp4(path, width, height, pixels):
    """pixels[y][x] = palette index, y = 0 at the top."""
    row_bytes = ((width * 4 + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(width):
            v = pixels[y][x] & 0xF
            if x % 2 == 0:
                row[x // 2] |= v << 4
            else:
                row[x // 2] |= v
        rows.append(bytes(row))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE16)
    data = b"".join(rows)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + data)


def write_bmp24(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b), y = 0 at the top."""
    row_bytes = ((width * 3 + 3) // 4) * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(width):
            r, g, b = pixel(x, y)
            row[x * 3:x * 3 + 3] = bytes((b, g, r))
        rows.append(bytes(row))
    data = b"".join(rows)
    offset = 14 + 40
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


# ---------------------------------------------------------------- glyphs
GW, GH = 16, 20
# Segment rectangles (x0, y0, x1, y1), inclusive, in the 16 x 20 cell.
SEGMENTS = {
    "a": (4, 1, 11, 2),
    "b": (12, 3, 13, 8),
    "c": (12, 11, 13, 16),
    "d": (4, 17, 11, 18),
    "e": (2, 11, 3, 16),
    "f": (2, 3, 3, 8),
    "g": (4, 9, 11, 10),
}
DIGITS = {
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg",
    "5": "acdfg", "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def glyph(ch):
    px = [[0] * GW for _ in range(GH)]

    def fill(rect, v):
        x0, y0, x1, y1 = rect
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = v

    if ch in DIGITS:
        for name, rect in SEGMENTS.items():
            fill(rect, 2 if name in DIGITS[ch] else 1)
    elif ch == "-":
        for name, rect in SEGMENTS.items():
            fill(rect, 2 if name == "g" else 1)
    elif ch == ".":
        fill((7, 16, 9, 18), 2)
    elif ch == ":":
        fill((7, 5, 9, 7), 2)
        fill((7, 12, 9, 14), 2)
    # space: all black
    return px


# ---------------------------------------------------------------- pictures
def disc(cx, cy, r, inside, outside, ring=None, ring_width=2):
    def pixel(x, y):
        d2 = (x - cx + 0.5) ** 2 + (y - cy + 0.5) ** 2
        if d2 <= r * r:
            if ring is not None and d2 >= (r - ring_width) ** 2:
                return ring
            return inside
        return outside
    return pixel


def lock_picture(on):
    body = (230, 40, 32) if on else (60, 60, 66)
    shackle = (250, 210, 60) if on else (90, 90, 96)

    def pixel(x, y):
        if 8 <= x <= 23 and 14 <= y <= 27:
            if 14 <= x <= 17 and 18 <= y <= 23:
                return BLACK  # keyhole
            return body
        dx, dy = x - 15.5, y - 13.0
        if y <= 14 and 4.0 <= (dx * dx + dy * dy) ** 0.5 <= 7.0:
            return shackle
        return BLACK
    return pixel


def logo_picture(accent, w, h):
    def pixel(x, y):
        # A ring with a bar through it: two programs joined by one line.
        cx, cy = w / 2, h / 2
        r = min(w, h) * 0.42
        d = ((x - cx + 0.5) ** 2 + (y - cy + 0.5) ** 2) ** 0.5
        if r - 4 <= d <= r:
            return accent
        if abs(y - cy) <= 2 and abs(x - cx) <= r - 7:
            return (250, 250, 250)
        if d < r - 4:
            return (16, 20, 36)
        return BLACK
    return pixel


def main():
    os.makedirs(OUT, exist_ok=True)
    for ch in " -.0123456789:":
        write_bmp4(os.path.join(OUT, "glyph_%02X.bmp" % ord(ch)), GW, GH, glyph(ch))
    bg = BLACK
    sets = {
        "bus_idle_1": disc(16, 16, 13, (48, 64, 52), bg, (90, 110, 96)),
        "bus_active_1": disc(16, 16, 13, (40, 230, 90), bg, (200, 255, 210)),
        "bus_idle_2": disc(16, 16, 13, (48, 52, 70), bg, (90, 96, 130)),
        "bus_active_2": disc(16, 16, 13, (60, 150, 255), bg, (200, 230, 255)),
        "bus_idle_3": disc(16, 16, 13, (70, 52, 48), bg, (130, 96, 90)),
        "bus_active_3": disc(16, 16, 13, (255, 120, 40), bg, (255, 220, 190)),
        "bus_idle_3b": disc(16, 16, 13, (70, 64, 40), bg, (130, 120, 80)),
        "bus_active_3b": disc(16, 16, 13, (240, 210, 40), bg, (255, 245, 190)),
    }
    for name, pixel in sets.items():
        write_bmp24(os.path.join(OUT, name + ".bmp"), 32, 32, pixel)
    write_bmp24(os.path.join(OUT, "lock_on.bmp"), 32, 32, lock_picture(True))
    write_bmp24(os.path.join(OUT, "lock_off.bmp"), 32, 32, lock_picture(False))
    logos = {
        "logo_maker": (255, 176, 24),
        "logo_product": (40, 230, 90),
        "logo_host": (60, 150, 255),
        "logo_host_mix": (255, 120, 40),
        "logo_host_other": (240, 210, 40),
    }
    for name, accent in logos.items():
        write_bmp24(os.path.join(OUT, name + ".bmp"), 64, 64, logo_picture(accent, 64, 64))
    return 0


if __name__ == "__main__":
    sys.exit(main())
