#!/usr/bin/env python3
"""Draws the Ostrel Audio logo (356 x 132, RGBA) into resources/ostrel_logo.png
(or the file named on the command line); with --emblem SIZE FILE, the round
emblem alone on a SIZE x SIZE square.

The logo is this project's own drawing: a round emblem of three band arcs and
the word mark OSTREL AUDIO in a simple stroke lettering. Pure standard library:
every shape is a set of round-capped strokes rasterised with analytic
anti-aliasing and composited over a transparent background.
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 356, 132


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # premultiplied

    def stroke(self, points, thickness, colour, alpha=1.0):
        """Strokes a polyline with round caps and joins in colour (r, g, b)."""
        coverage = {}
        half = thickness / 2.0
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            x0 = max(0, int(math.floor(min(ax, bx) - half - 1)))
            x1 = min(self.width - 1, int(math.ceil(max(ax, bx) + half + 1)))
            y0 = max(0, int(math.floor(min(ay, by) - half - 1)))
            y1 = min(self.height - 1, int(math.ceil(max(ay, by) + half + 1)))
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    d = segment_distance(x + 0.5, y + 0.5, ax, ay, bx, by)
                    c = max(0.0, min(1.0, half - d + 0.5))
                    if c > 0.0:
                        index = y * self.width + x
                        if c > coverage.get(index, 0.0):
                            coverage[index] = c
        r, g, b = colour
        for index, c in coverage.items():
            a = c * alpha
            p = self.pixels[index]
            p[0] = r * a + p[0] * (1 - a)
            p[1] = g * a + p[1] * (1 - a)
            p[2] = b * a + p[2] * (1 - a)
            p[3] = a + p[3] * (1 - a)

    def png(self):
        rows = []
        for y in range(self.height):
            row = bytearray([0])
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                row += bytes([int(round(min(255.0, max(0.0, v * 255.0)))) for v in (r, g, b, a)])
            rows.append(bytes(row))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def rgb(value):
    return ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0


def arc(cx, cy, radius, start, end, steps=48):
    return [(cx + radius * math.sin(start + (end - start) * i / steps),
             cy - radius * math.cos(start + (end - start) * i / steps)) for i in range(steps + 1)]


# Stroke lettering in a unit box (x 0..1, y 0..1, y down).
def circle_letter():
    return [[(0.5 + 0.5 * math.sin(2 * math.pi * i / 40), 0.5 - 0.5 * math.cos(2 * math.pi * i / 40))
             for i in range(41)]]


LETTERS = {
    "O": circle_letter(),
    "S": [[(1, 0.12), (0.82, 0), (0.2, 0), (0, 0.14), (0, 0.36), (0.2, 0.5), (0.8, 0.5), (1, 0.64),
           (1, 0.86), (0.8, 1), (0.18, 1), (0, 0.88)]],
    "T": [[(0, 0), (1, 0)], [(0.5, 0), (0.5, 1)]],
    "R": [[(0, 1), (0, 0), (0.72, 0), (1, 0.14), (1, 0.36), (0.72, 0.5), (0, 0.5)], [(0.52, 0.5), (1, 1)]],
    "E": [[(1, 0), (0, 0), (0, 1), (1, 1)], [(0, 0.5), (0.78, 0.5)]],
    "L": [[(0, 0), (0, 1), (1, 1)]],
    "A": [[(0, 1), (0.5, 0), (1, 1)], [(0.22, 0.64), (0.78, 0.64)]],
    "U": [[(0, 0), (0, 0.72), (0.24, 1), (0.76, 1), (1, 0.72), (1, 0)]],
    "D": [[(0, 0), (0, 1), (0.58, 1), (1, 0.68), (1, 0.32), (0.58, 0), (0, 0)]],
    "I": [[(0.5, 0), (0.5, 1)]],
}


def draw_word(canvas, text, x, y, letter_width, letter_height, spacing, thickness, colour, alpha=1.0):
    for character in text:
        if character != " ":
            width = letter_height if character == "O" else letter_width
            for stroke in LETTERS[character]:
                canvas.stroke([(x + px * width, y + py * letter_height) for px, py in stroke], thickness,
                              colour, alpha)
            x += width + spacing
        else:
            x += letter_width * 0.8


def draw_emblem(canvas, cx, cy, scale):
    """The round emblem: a faint ring, three band arcs and a spark, 132 x 132 at scale 1."""
    canvas.stroke(arc(cx, cy, 56 * scale, 0, 2 * math.pi, 96), 3.0 * scale, rgb(0x6d6488), 0.55)
    bands = [(0x9dff3a, 44, -2.3, 0.9), (0x27f3ff, 33, -1.4, 1.9), (0xff3fb4, 22, -0.5, 2.9)]
    for colour, radius, start, end in bands:
        canvas.stroke(arc(cx, cy, radius * scale, start, end), 16.0 * scale, rgb(colour), 0.18)
        canvas.stroke(arc(cx, cy, radius * scale, start, end), 7.0 * scale, rgb(colour), 1.0)
    canvas.stroke([(cx - 4 * scale, cy), (cx + 4 * scale, cy)], 6.0 * scale, rgb(0xffffff), 1.0)


def main():
    # --emblem SIZE FILE draws the emblem alone on a SIZE x SIZE square (the
    # Windows installer's icon).
    if len(sys.argv) == 4 and sys.argv[1] == "--emblem":
        size = int(sys.argv[2])
        canvas = Canvas(size, size)
        draw_emblem(canvas, size / 2.0, size / 2.0, size / 120.0)
        with open(sys.argv[3], "wb") as out:
            out.write(canvas.png())
        return

    canvas = Canvas(WIDTH, HEIGHT)
    draw_emblem(canvas, 66.0, 66.0, 1.0)

    # Word mark.
    light = rgb(0xe9e4ff)
    draw_word(canvas, "OSTREL", 140, 30, 22, 38, 8, 6.0, rgb(0xff3fb4), 0.2)
    draw_word(canvas, "OSTREL", 140, 30, 22, 38, 8, 4.0, light)
    draw_word(canvas, "AUDIO", 142, 84, 15, 18, 12, 3.0, rgb(0x27f3ff))

    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "ostrel_logo.png")
    with open(target, "wb") as out:
        out.write(canvas.png())


if __name__ == "__main__":
    main()
