#!/usr/bin/env python3
"""Draws spectra written by `torvexel_aliasing --spectrum FILE` (frequency and dB per line) as one
SVG, each file a line in its colour:  plot_spectrum.py OUT.svg TITLE LABEL=FILE [LABEL=FILE ...]"""
import sys

W, H, L, R, T, B = 900, 420, 60, 20, 40, 50
TOP, BOTTOM, FMAX = 0.0, -140.0, 24000.0
COLOURS = ["#9a9a9a", "#c0392b", "#2471a3"]


def x_of(f):
    return L + (W - L - R) * f / FMAX


def y_of(db):
    db = max(BOTTOM, min(TOP, db))
    return T + (H - T - B) * (TOP - db) / (TOP - BOTTOM)


def main():
    out, title, series = sys.argv[1], sys.argv[2], sys.argv[3:]
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
             f'<rect width="{W}" height="{H}" fill="white"/>',
             f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="14">{title}</text>']
    for db in range(0, -141, -20):
        y = y_of(db)
        parts.append(f'<line x1="{L}" y1="{y:.1f}" x2="{W - R}" y2="{y:.1f}" stroke="#e5e5e5"/>')
        parts.append(f'<text x="{L - 6}" y="{y + 4:.1f}" text-anchor="end">{db}</text>')
    for k in range(0, 25, 4):
        x = x_of(k * 1000)
        parts.append(f'<line x1="{x:.1f}" y1="{T}" x2="{x:.1f}" y2="{H - B}" stroke="#e5e5e5"/>')
        parts.append(f'<text x="{x:.1f}" y="{H - B + 16}" text-anchor="middle">{k} kHz</text>')
    parts.append(f'<text x="14" y="{(H - B + T) / 2}" transform="rotate(-90 14 {(H - B + T) / 2})" text-anchor="middle">dB (re. the fundamental)</text>')
    for n, item in enumerate(series):
        label, path = item.split("=", 1)
        rows = [tuple(map(float, line.split())) for line in open(path)]
        # The highest bin of every pixel column, so no peak is lost.
        columns = {}
        for f, db in rows:
            c = int(x_of(f))
            columns[c] = max(columns.get(c, -1e9), db)
        points = " ".join(f"{c},{y_of(db):.1f}" for c, db in sorted(columns.items()))
        colour = COLOURS[n % len(COLOURS)]
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="1" points="{points}"/>')
        parts.append(f'<text x="{W - R - 8}" y="{T + 16 + 16 * n}" text-anchor="end" fill="{colour}">{label}</text>')
    parts.append("</svg>")
    open(out, "w").write("\n".join(parts))


if __name__ == "__main__":
    main()
