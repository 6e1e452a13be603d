#!/usr/bin/env python3
"""Writes the print tab's printer pictures: one schematic drawing per built-in printer template,
332 x 243 pixels, named by the template's UUID. Plain shapes of a generic machine (cabinet, lid,
window, build tray, control panel), no likeness of a real product.

    tools/make_printer_pictures.py resources/Images/Printers
"""
import pathlib
import struct
import sys
import zlib

WIDTH, HEIGHT = 332, 243
BACKGROUND = (246, 246, 246)
OUTLINE = (70, 70, 70)
BODY = (214, 218, 224)
DARK = (120, 126, 134)
GLASS = (178, 206, 226)
ACCENT = (236, 156, 60)
TRAY = (160, 164, 170)
RESIN = (96, 170, 210)


class Canvas:
    def __init__(self):
        self.pixels = [[BACKGROUND] * WIDTH for _ in range(HEIGHT)]

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(HEIGHT, y1)):
            row = self.pixels[y]
            for x in range(max(0, x0), min(WIDTH, x1)):
                row[x] = colour

    def box(self, x0, y0, x1, y1, colour, outline=OUTLINE, width=2):
        self.fill(x0, y0, x1, y1, outline)
        self.fill(x0 + width, y0 + width, x1 - width, y1 - width, colour)

    def disc(self, cx, cy, radius, colour):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and 0 <= x < WIDTH and 0 <= y < HEIGHT:
                    self.pixels[y][x] = colour

    def png(self):
        raw = b''.join(b'\0' + bytes(c for pixel in row for c in pixel) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

        header = struct.pack('>IIBBBBB', WIDTH, HEIGHT, 8, 2, 0, 0, 0)
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def floor_shadow(canvas, x0, x1):
    canvas.fill(x0 - 6, 222, x1 + 6, 226, (222, 222, 222))


def voxel_printer():
    """A wide cabinet: a long window over the build tray, print heads on a rail, a panel."""
    c = Canvas()
    floor_shadow(c, 36, 296)
    c.box(36, 40, 296, 222, BODY)
    c.box(36, 40, 296, 70, DARK)                 # top cover
    c.box(56, 84, 236, 176, GLASS)               # window
    c.fill(60, 104, 232, 110, OUTLINE)           # rail
    c.box(120, 94, 160, 122, ACCENT)             # head carriage
    c.box(72, 158, 220, 168, TRAY)               # tray
    c.box(118, 146, 170, 158, RESIN, width=1)    # part on the tray
    c.box(248, 84, 282, 150, (60, 64, 70))       # panel
    for i in range(3):
        c.disc(265, 164 + i * 16, 5, ACCENT if i == 0 else DARK)
    c.box(56, 190, 276, 208, DARK, width=1)      # drawer
    return c


def resin_printer():
    """A tall box with a tinted lid, a build platform above the vat, a small screen."""
    c = Canvas()
    floor_shadow(c, 96, 236)
    c.box(96, 150, 236, 222, BODY)               # base
    c.box(104, 30, 228, 150, (238, 176, 110))    # tinted lid
    c.fill(112, 38, 220, 142, (246, 206, 160))
    c.fill(162, 44, 170, 128, OUTLINE)           # z axis
    c.box(128, 92, 204, 102, TRAY)               # platform
    c.box(122, 126, 210, 142, RESIN)             # vat
    c.box(112, 166, 152, 196, (60, 64, 70))      # screen
    c.fill(118, 172, 146, 190, (110, 170, 200))
    c.disc(212, 184, 7, DARK)                    # knob
    return c


def jetting_printer():
    """A large office-size machine: two doors, a wide top hood with a window, a cartridge bay."""
    c = Canvas()
    floor_shadow(c, 24, 308)
    c.box(24, 64, 308, 222, BODY)
    c.box(24, 36, 308, 90, DARK)                 # hood
    c.box(60, 48, 220, 82, GLASS)                # hood window
    c.box(120, 58, 160, 74, ACCENT, width=1)     # head block
    c.box(40, 104, 164, 206, BODY)               # left door
    c.box(168, 104, 292, 206, BODY)              # right door
    for x in (50, 178):
        for i in range(6):
            c.box(x + i * 18, 118, x + i * 18 + 12, 150,
                  [(0, 174, 239), (236, 0, 140), (255, 236, 0), (40, 40, 40),
                   (240, 240, 236), (200, 220, 240)][i], width=1)
    c.fill(150, 170, 156, 190, OUTLINE)          # handles
    c.fill(176, 170, 182, 190, OUTLINE)
    c.box(236, 46, 292, 80, (60, 64, 70))        # touch screen
    c.fill(242, 52, 286, 74, (110, 170, 200))
    return c


PICTURES = {
    '9b35e1a4-e3a0-4829-935e-88a09db20568': voxel_printer,
    '173a6a37-462f-445f-a07c-5d5184fda108': resin_printer,
    'd77d7fb8-5509-4c56-bea3-4a111e3b401c': jetting_printer,
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for uuid, draw in PICTURES.items():
        (out / f'{uuid}.png').write_bytes(draw().png())


if __name__ == '__main__':
    main()
