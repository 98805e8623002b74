#!/usr/bin/env python3
"""Writes the application's icon: the logo's emblem (the loudspeaker Q with its sound wave, taken
stroke for stroke from tools/make_logo.py) in gold on the toolbar's dark ground, a rounded square.

  python3 packaging/make_icons.py OUTDIR [SIZE...]

OUTDIR/scalable/apps/torvexel.svg and OUTDIR/NxN/apps/torvexel.png for each SIZE (default 16 22
24 32 48 64 128 256), the hicolor theme's layout. The PNGs are drawn from the same strokes as the
SVG the way the logo is drawn (distance fields sampled 4 x 4 per pixel, zlib), so the output is
byte-for-byte reproducible and needs no imaging library.
"""
import importlib.util
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('make_logo', os.path.join(HERE, '..', 'tools', 'make_logo.py'))
logo = importlib.util.module_from_spec(spec)
spec.loader.exec_module(logo)

GROUND = (0x1E, 0x1E, 0x1E)   # the toolbar the logo sits on
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def emblem():
    """The logo's strokes left of the wordmark (which starts at x = 74)."""
    out = []
    for shape, hw in logo.build():
        right = shape[1] + shape[3] + hw if shape[0] == 'arc' else max(shape[1], shape[3]) + hw
        if right < 74.0:
            out.append((shape, hw))
    return out


def frame(strokes):
    """A square around the emblem with a margin, and the ground's corner radius: (x0, y0, side, radius)."""
    xs, ys = [], []
    for shape, hw in strokes:
        if shape[0] == 'seg':
            xs += [shape[1] - hw, shape[3] + hw, shape[1] + hw, shape[3] - hw]
            ys += [shape[2] - hw, shape[4] + hw, shape[2] + hw, shape[4] - hw]
        else:
            xs += [shape[1] - shape[3] - hw, shape[1] + shape[3] + hw]
            ys += [shape[2] - shape[3] - hw, shape[2] + shape[3] + hw]
    cx, cy = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
    side = max(max(xs) - min(xs), max(ys) - min(ys)) * 1.18
    return cx - side / 2, cy - side / 2, side, side * 0.18


def svg(strokes, box):
    x0, y0, side, radius = box
    gold = '#%02X%02X%02X' % logo.GOLD
    ground = '#%02X%02X%02X' % GROUND
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
             f'viewBox="{x0:.3f} {y0:.3f} {side:.3f} {side:.3f}">',
             '  <title>TorVexel</title>',
             f'  <rect x="{x0:.3f}" y="{y0:.3f}" width="{side:.3f}" height="{side:.3f}" rx="{radius:.3f}" fill="{ground}"/>',
             f'  <g fill="none" stroke="{gold}" stroke-linecap="round" stroke-linejoin="round">']
    wave = []
    for shape, hw in strokes:
        if shape[0] == 'arc':
            _, cx, cy, r, a0, a1 = shape
            assert (a1 - a0) % 360 == 0, 'the emblem has whole rings only'
            lines.append(f'    <circle cx="{cx:.3f}" cy="{cy:.3f}" r="{r:.3f}" stroke-width="{2 * hw:.3f}"/>')
        elif hw == 1.5:
            wave.append(shape)
        else:
            _, ax, ay, bx, by = shape
            lines.append(f'    <line x1="{ax:.3f}" y1="{ay:.3f}" x2="{bx:.3f}" y2="{by:.3f}" stroke-width="{2 * hw:.3f}"/>')
    # The sound wave: the logo's chain of short segments as one line through the same points.
    points = [f'{wave[0][1]:.3f},{wave[0][2]:.3f}'] + [f'{s[3]:.3f},{s[4]:.3f}' for s in wave]
    lines.append(f'    <polyline points="{" ".join(points)}" stroke-width="3.000"/>')
    lines += ['  </g>', '</svg>', '']
    return '\n'.join(lines)


def inside_ground(x, y, box):
    x0, y0, side, radius = box
    dx = max(x0 + radius - x, 0.0, x - (x0 + side - radius))
    dy = max(y0 + radius - y, 0.0, y - (y0 + side - radius))
    return dx * dx + dy * dy <= radius * radius


def png(strokes, box, n):
    x0, y0, side, _ = box
    scale = side / n
    ss = logo.SS
    offs = [(i + 0.5) / ss for i in range(ss)]
    raw = bytearray()
    for py in range(n):
        raw.append(0)
        for px in range(n):
            lx0, ly0 = x0 + px * scale, y0 + py * scale
            near = []
            for shape, hw in strokes:
                if shape[0] == 'seg':
                    bx0, bx1 = min(shape[1], shape[3]) - hw, max(shape[1], shape[3]) + hw
                    by0, by1 = min(shape[2], shape[4]) - hw, max(shape[2], shape[4]) + hw
                else:
                    bx0, bx1 = shape[1] - shape[3] - hw, shape[1] + shape[3] + hw
                    by0, by1 = shape[2] - shape[3] - hw, shape[2] + shape[3] + hw
                if bx0 <= lx0 + scale and lx0 <= bx1 and by0 <= ly0 + scale and ly0 <= by1:
                    near.append((shape, hw))
            ground = gold = 0
            for oy in offs:
                for ox in offs:
                    x, y = lx0 + ox * scale, ly0 + oy * scale
                    if not inside_ground(x, y, box):
                        continue
                    ground += 1
                    if any(logo.dist(s, x, y) <= hw for s, hw in near):
                        gold += 1
            if ground == 0:
                raw += b'\0\0\0\0'
                continue
            # Gold over the ground, then the ground's own coverage (its rounded corners) as alpha.
            colour = [round((g * gold + b * (ground - gold)) / ground) for g, b in zip(logo.GOLD, GROUND)]
            raw += bytes(colour + [round(255 * ground / (ss * ss))])

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = 'w' if isinstance(data, str) else 'wb'
    with open(path + '.part', mode) as f:
        f.write(data)
    os.replace(path + '.part', path)


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: make_icons.py OUTDIR [SIZE...]')
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or list(SIZES)
    strokes = emblem()
    box = frame(strokes)
    write(os.path.join(out, 'scalable', 'apps', 'torvexel.svg'), svg(strokes, box))
    for n in sizes:
        write(os.path.join(out, f'{n}x{n}', 'apps', 'torvexel.png'), png(strokes, box, n))


if __name__ == '__main__':
    main()
