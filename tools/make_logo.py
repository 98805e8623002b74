#!/usr/bin/env python3
"""Writes web/quarn-audio-logo.png, the maker's logo shown in the toolbar.

Design: a gold (#D4AF37) emblem and wordmark on a transparent ground.
  * Emblem (left): a ring with a short tail at its lower right, the letter Q drawn as a
    loudspeaker seen from the front (outer ring and cone ring), with one sine period of a
    sound wave across it.
  * Wordmark (right): "QUARN" in geometric block capitals, "AUDIO" below it in smaller,
    wider-spaced capitals, both built from straight strokes and arcs.
The picture is 198 x 108 px (339:185, twice the toolbar's 99 x 54 display size). The toolbar
draws the logo 9 px above its own top edge, so the top sixth of the picture stays empty.

Everything is drawn as distance fields of strokes (segments and arcs) sampled 4 x 4 per pixel,
then written as an 8-bit RGBA PNG with zlib; no imaging library is needed and the output is
byte-for-byte reproducible.  Usage: python3 tools/make_logo.py [output path]
"""
import math
import os
import struct
import sys
import zlib

W, H = 198, 108
GOLD = (0xD4, 0xAF, 0x37)
SS = 4  # samples per pixel along each axis


def seg(ax, ay, bx, by):
    return ('seg', ax, ay, bx, by)


def arc(cx, cy, r, a0, a1):
    """Arc of radius r around (cx, cy) from angle a0 to a1 (degrees, clockwise from twelve o'clock)."""
    return ('arc', cx, cy, r, a0, a1)


def dist(shape, x, y):
    if shape[0] == 'seg':
        _, ax, ay, bx, by = shape
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy))
    _, cx, cy, r, a0, a1 = shape
    ang = math.degrees(math.atan2(x - cx, -(y - cy))) % 360
    lo, span = a0 % 360, (a1 - a0) % 360 if (a1 - a0) % 360 else 360
    if (ang - lo) % 360 <= span:
        return abs(math.hypot(x - cx, y - cy) - r)
    best = 1e9
    for a in (a0, a1):
        px = cx + r * math.sin(math.radians(a))
        py = cy - r * math.cos(math.radians(a))
        best = min(best, math.hypot(x - px, y - py))
    return best


# Letters in a box of width w and height h with the top-left corner at (x, y).
def letter(ch, x, y, w, h):
    r = w / 2
    if ch == 'Q':
        return [arc(x + r, y + h / 2, min(r, h / 2), 0, 360), seg(x + w * 0.6, y + h * 0.7, x + w * 0.92, y + h * 1.02)]
    if ch == 'O':
        return [arc(x + r, y + h / 2, min(r, h / 2), 0, 360)]
    if ch == 'U':
        return [seg(x, y, x, y + h - r), seg(x + w, y, x + w, y + h - r), arc(x + r, y + h - r, r, 90, 270)]
    if ch == 'A':
        return [seg(x, y + h, x + w / 2, y), seg(x + w / 2, y, x + w, y + h), seg(x + w * 0.22, y + h * 0.62, x + w * 0.78, y + h * 0.62)]
    if ch == 'R':
        b = h * 0.27
        return [seg(x, y + h, x, y), seg(x, y, x + w - b, y), arc(x + w - b, y + b, b, 0, 180),
                seg(x + w - b, y + 2 * b, x, y + 2 * b), seg(x + w * 0.45, y + 2 * b, x + w, y + h)]
    if ch == 'N':
        return [seg(x, y + h, x, y), seg(x, y, x + w, y + h), seg(x + w, y + h, x + w, y)]
    if ch == 'D':
        b = min(w * 0.55, h / 2)
        return [seg(x, y, x, y + h), seg(x, y, x + w - b, y), seg(x, y + h, x + w - b, y + h),
                arc(x + w - b, y + b, b, 0, 90), seg(x + w, y + b, x + w, y + h - b), arc(x + w - b, y + h - b, b, 90, 180)]
    if ch == 'I':
        return [seg(x + w / 2, y, x + w / 2, y + h)]
    raise ValueError(ch)


def word(text, x, y, w, h, gap):
    shapes = []
    for ch in text:
        lw = w * 0.2 if ch == 'I' else w
        shapes += letter(ch, x, y, lw, h)
        x += lw + gap
    return shapes, x - gap


def build():
    strokes = []  # (shape, half width)
    # emblem: ring, tail, cone rings and a sound wave
    cx, cy, R = 36.0, 55.0, 27.0
    strokes.append((arc(cx, cy, R, 0, 360), 3.4))
    strokes.append((seg(cx + R * 0.62, cy + R * 0.62, cx + R * 1.05, cy + R * 1.05), 3.4))
    strokes.append((arc(cx, cy, R * 0.62, 0, 360), 1.3))
    pts = []
    for i in range(41):
        t = i / 40.0
        pts.append((cx - R * 0.78 + t * R * 1.56, cy - math.sin(t * 2 * math.pi) * R * 0.36))
    for a, b in zip(pts, pts[1:]):
        strokes.append((seg(a[0], a[1], b[0], b[1]), 1.5))
    # wordmark
    quarn, end = word('QUARN', 74.0, 34.0, 17.0, 27.0, 6.0)
    strokes += [(s, 2.6) for s in quarn]
    span = end - 74.0
    gap = 7.0
    lw = (span - 4 * gap - 2.5) / 4.2  # four full letters, one narrow I
    audio, _ = word('AUDIO', 74.0, 70.0, lw, 13.0, gap)
    strokes += [(s, 1.5) for s in audio]
    return strokes


def coverage(strokes):
    alpha = bytearray(W * H)
    boxes = []
    for shape, hw in strokes:
        if shape[0] == 'seg':
            xs, ys = (shape[1], shape[3]), (shape[2], shape[4])
            boxes.append((min(xs) - hw - 1, max(xs) + hw + 1, min(ys) - hw - 1, max(ys) + hw + 1))
        else:
            boxes.append((shape[1] - shape[3] - hw - 1, shape[1] + shape[3] + hw + 1, shape[2] - shape[3] - hw - 1, shape[2] + shape[3] + hw + 1))
    offs = [(i + 0.5) / SS for i in range(SS)]
    for py in range(H):
        for px in range(W):
            near = [(s, hw) for (s, hw), b in zip(strokes, boxes) if b[0] <= px + 1 and px <= b[1] and b[2] <= py + 1 and py <= b[3]]
            if not near:
                continue
            hit = 0
            for oy in offs:
                for ox in offs:
                    x, y = px + ox, py + oy
                    if any(dist(s, x, y) <= hw for s, hw in near):
                        hit += 1
            alpha[py * W + px] = round(255 * hit / (SS * SS))
    return alpha


def png(alpha):
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            a = alpha[y * W + x]
            raw += bytes(GOLD + (a,)) if a else b'\0\0\0\0'

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'web', 'quarn-audio-logo.png')
    data = png(coverage(build()))
    with open(out, 'wb') as f:
        f.write(data)
    print(f'{out}: {W}x{H}, {len(data)} bytes')


if __name__ == '__main__':
    main()
