#!/usr/bin/env python3
"""Draws the sample game's pictures at its 800 x 600 screen: two backgrounds,
the game's name, the character with alpha, the text and name window frames,
the title menu's and the choice's button faces with their labels, the
slider's bar and knob, the panels of the settings, the backlog, the save
screen, the extras, the question before quitting and the extras' notes, the
rows, the help picture, the polygon's card and the ending's title. Plain
shapes and gradients, written as PNG with the standard library only, so the
build needs nothing beyond Python.

Usage: make_sample_art.py OUTPUT_DIR
"""

import math
import os
import struct
import sys
import zlib

# A 5 x 7 capital font for the labels drawn into the pictures.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "?": ["01110", "10001", "00001", "00110", "00100", "00000", "00100"],
    " ": ["00000"] * 7,
}


class Picture:
    def __init__(self, width, height, colour=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(colour) for _ in range(width * height)]

    def put(self, x, y, colour, cover=1.0):
        """Blends colour (RGBA) over the pixel, cover scaling its alpha."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            return
        a = colour[3] / 255.0 * cover
        if a <= 0:
            return
        p = self.pixels[y * self.width + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        for i in range(3):
            p[i] = int(round((colour[i] * a + p[i] * da * (1 - a)) / oa)) if oa > 0 else 0
        p[3] = int(round(oa * 255))

    def fill(self, left, top, right, bottom, colour):
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                self.put(x, y, colour)

    def gradient(self, top, bottom, top_colour, bottom_colour):
        span = max(1, bottom - top - 1)
        for y in range(max(0, top), min(self.height, bottom)):
            t = (y - top) / span
            colour = [int(round(a + (b - a) * t)) for a, b in zip(top_colour, bottom_colour)]
            for x in range(self.width):
                self.pixels[y * self.width + x] = list(colour)

    def shape(self, inside, left, top, right, bottom, colour):
        """Fills where inside(x, y) holds, 2 x 2 samples a pixel for soft edges."""
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                hits = sum(1 for sy in range(2) for sx in range(2) if inside(x + (sx + 0.5) / 2, y + (sy + 0.5) / 2))
                if hits:
                    self.put(x, y, colour, hits / 4.0)

    def ellipse(self, cx, cy, rx, ry, colour):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0, int(cx - rx) - 1,
                   int(cy - ry) - 1, int(cx + rx) + 2, int(cy + ry) + 2, colour)

    def rounded(self, left, top, right, bottom, radius, colour):
        def inside(x, y):
            dx = max(left + radius - x, 0, x - (right - radius))
            dy = max(top + radius - y, 0, y - (bottom - radius))
            return dx * dx + dy * dy <= radius * radius

        self.shape(inside, left, top, right, bottom, colour)

    def label(self, text, cx, cy, scale, colour):
        width = len(text) * 6 * scale - scale
        x0 = cx - width // 2
        y0 = cy - 7 * scale // 2
        for i, ch in enumerate(text):
            rows = GLYPHS[ch]
            for gy, row in enumerate(rows):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        left = x0 + (i * 6 + gx) * scale
                        top = y0 + gy * scale
                        self.fill(left, top, left + scale, top + scale, colour)

    def write(self, path):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for p in self.pixels[y * self.width:(y + 1) * self.width]:
                raw.extend(bytes(p))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as out:
            out.write(png)


def room():
    """A room by day: a wall, a window on the sky, a floor."""
    p = Picture(800, 600)
    p.gradient(0, 420, (222, 206, 180, 255), (190, 170, 140, 255))
    p.gradient(420, 600, (120, 84, 60, 255), (80, 54, 40, 255))
    p.fill(470, 60, 750, 330, (250, 246, 236, 255))
    sky = Picture(260, 250)
    sky.gradient(0, 250, (90, 150, 220, 255), (180, 215, 245, 255))
    for y in range(250):
        for x in range(260):
            p.pixels[(70 + y) * 800 + 480 + x] = list(sky.pixels[y * 260 + x])
    p.fill(606, 70, 614, 320, (250, 246, 236, 255))
    p.fill(480, 190, 740, 198, (250, 246, 236, 255))
    p.fill(0, 414, 800, 420, (96, 66, 46, 255))
    return p


def evening():
    """The same hour's end outside: a dusk sky over a low sun and hills."""
    p = Picture(800, 600)
    p.gradient(0, 600, (60, 40, 110, 255), (250, 150, 80, 255))
    p.ellipse(560, 360, 70, 70, (255, 220, 140, 255))
    p.shape(lambda x, y: y > 380 + 40 * math.sin(x / 90.0), 0, 300, 800, 600, (50, 36, 60, 255))
    return p


def character():
    """The character, 240 x 400 with alpha: hair, smiling face, dress and hands."""
    p = Picture(240, 400)
    hair = (90, 50, 40, 255)
    skin = (250, 220, 196, 255)
    dress = (70, 110, 190, 255)
    p.ellipse(120, 92, 74, 84, hair)
    p.shape(lambda x, y: abs(x - 120) < 30 + (y - 150) * 0.45 and 150 <= y < 400, 0, 150, 240, 400, dress)
    p.fill(104, 150, 136, 176, skin)
    p.ellipse(120, 100, 54, 64, skin)
    p.fill(70, 40, 170, 66, hair)
    p.ellipse(98, 102, 6, 9, (40, 40, 60, 255))
    p.ellipse(142, 102, 6, 9, (40, 40, 60, 255))
    p.shape(lambda x, y: ((x - 120) / 18) ** 2 + ((y - 126) / 12) ** 2 <= 1 and y > 126, 100, 126, 140, 140,
            (190, 70, 80, 255))
    p.ellipse(52, 300, 16, 16, skin)
    p.ellipse(188, 300, 16, 16, skin)
    return p


def frame(width, height, fill):
    p = Picture(width, height)
    p.rounded(0, 0, width, height, 12, (230, 230, 250, 230))
    p.rounded(4, 4, width - 4, height - 4, 9, fill)
    return p


def button(width, height, face, text):
    """A button face: a light rim around a flat face, so its middle shows the face's colour."""
    p = Picture(width, height)
    p.rounded(0, 0, width, height, 8, (240, 240, 255, 255))
    p.rounded(3, 3, width - 3, height - 3, 6, face)
    if text:
        p.label(text, width // 2, height // 2, 3, (255, 255, 255, 255))
    return p


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    room().write(os.path.join(out, "bg_room.png"))
    evening().write(os.path.join(out, "bg_evening.png"))
    character().write(os.path.join(out, "alice.png"))
    frame(760, 170, (20, 30, 70, 200)).write(os.path.join(out, "text_frame.png"))
    frame(180, 36, (60, 40, 100, 230)).write(os.path.join(out, "name_frame.png"))
    faces = {"off": (64, 64, 128, 255), "focus": (128, 128, 255, 255), "push": (255, 128, 0, 255)}
    for state, face in faces.items():
        for stem, text in (("new", "NEW GAME"), ("load", "LOAD"), ("extras", "EXTRAS"), ("settings", "SETTINGS"),
                           ("quit", "QUIT")):
            button(240, 48, face, text).write(os.path.join(out, "title_%s_%s.png" % (stem, state)))
        # Text buttons draw their own label over these.
        button(115, 36, face, "").write(os.path.join(out, "button_%s.png" % state))
        button(320, 48, face, "").write(os.path.join(out, "choice_%s.png" % state))
    help_picture = Picture(240, 24)
    help_picture.rounded(0, 0, 240, 24, 6, (250, 250, 210, 240))
    help_picture.label("START A NEW GAME", 120, 12, 2, (60, 60, 60, 255))
    help_picture.write(os.path.join(out, "help_start.png"))
    ending = Picture(180, 60)
    ending.rounded(0, 0, 180, 60, 10, (20, 20, 40, 200))
    ending.label("THE END", 90, 30, 4, (255, 236, 190, 255))
    ending.write(os.path.join(out, "the_end.png"))
    # The game's name on the title screen.
    logo = Picture(400, 100)
    logo.rounded(0, 0, 400, 100, 16, (20, 20, 50, 150))
    logo.label("SAMPLE GAME", 200, 50, 6, (255, 236, 190, 255))
    logo.write(os.path.join(out, "title_logo.png"))
    # The panels, each a light rim around a dark board with its heading.
    for name, title, width, height in (("backlog_panel.png", "BACKLOG", 480, 360),
                                       ("save_panel.png", "SAVE AND LOAD", 480, 280),
                                       ("extras_panel.png", "EXTRAS", 400, 420),
                                       ("quit_panel.png", "QUIT THE GAME?", 400, 140),
                                       ("info_panel.png", "EXTRAS", 480, 170),
                                       ("settings_panel.png", "SETTINGS", 420, 240)):
        board = Picture(width, height)
        board.rounded(0, 0, width, height, 14, (230, 230, 250, 235))
        board.rounded(4, 4, width - 4, height - 4, 11, (24, 28, 64, 235))
        board.label(title, width // 2, 28, 3, (255, 236, 190, 255))
        if name == "settings_panel.png":
            # The labels of the volume slider and the name field, and the
            # field's box.
            board.label("VOLUME", 66, 80, 2, (230, 230, 250, 255))
            board.label("NAME", 66, 129, 2, (230, 230, 250, 255))
            board.rounded(120, 112, 400, 146, 6, (240, 240, 255, 255))
            board.rounded(122, 114, 398, 144, 5, (30, 30, 60, 255))
        board.write(os.path.join(out, name))
    row = Picture(460, 40)
    row.rounded(0, 0, 460, 40, 8, (120, 130, 200, 255))
    row.rounded(2, 2, 458, 38, 7, (44, 50, 100, 255))
    row.write(os.path.join(out, "backlog_row.png"))
    # The polygon scene's card, turned on a quad in the fog.
    card = frame(320, 240, (40, 60, 140, 255))
    card.label("SAMPLE", 160, 100, 6, (255, 236, 190, 255))
    card.label("GAME", 160, 160, 6, (255, 236, 190, 255))
    card.write(os.path.join(out, "polygon_card.png"))
    bar = Picture(240, 12)
    bar.rounded(0, 0, 240, 12, 6, (40, 40, 60, 255))
    bar.rounded(2, 2, 238, 10, 4, (120, 160, 220, 255))
    bar.write(os.path.join(out, "slider_bar.png"))
    for name, colour in (("slider_knob.png", (240, 240, 255, 255)), ("slider_knob_hold.png", (255, 200, 120, 255))):
        knob = Picture(20, 28)
        knob.rounded(0, 0, 20, 28, 6, (40, 40, 60, 255))
        knob.rounded(2, 2, 18, 26, 5, colour)
        knob.write(os.path.join(out, name))


if __name__ == "__main__":
    main()
