#!/usr/bin/env python3
"""Measures the cable equaliser's three bands at +12 and -12 dB through `torvexel-render` and draws
them as one SVG (log frequency axis):

    plot_cable_eq.py TORVEXEL_RENDER OUT.svg

White noise at 0.05 (the limiter stays out) goes through the amplifier with no cabinet and no
automatic gain, once without a cable, once with a flat cable from Node1 to Node6 and once per
band setting. A cable's contribution is its render minus the render without it; each band's
response is its contribution against the flat cable's (cross spectrum over Hann-windowed
segments, so the noise's own spectrum cancels)."""
import cmath
import math
import random
import struct
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

RATE = 48000
SEG = 8192
SEGMENTS = 12
W, H, L, R, T, B = 900, 420, 60, 20, 40, 50
FMIN, FMAX, TOP, BOTTOM = 20.0, 20000.0, 15.0, -15.0
BANDS = [("LOW", "12:0:0:100:0", "-12:0:0:100:0", "#c0392b"),
         ("MID", "0:12:0:100:0", "0:-12:0:100:0", "#27ae60"),
         ("HIGH", "0:0:12:100:0", "0:0:-12:100:0", "#2471a3")]


def write_noise(path):
    rng = random.Random(20261217)
    n = SEG * (SEGMENTS + 1)
    samples = [int(0.05 * (rng.random() * 2.0 - 1.0) * 32767) for _ in range(n)]
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % n, *samples))


def read_left(path):
    with wave.open(str(path), "rb") as w:
        n, width, channels = w.getnframes(), w.getsampwidth(), w.getnchannels()
        data = w.readframes(n)
    step = width * channels
    return [int.from_bytes(data[i * step:i * step + width], "little", signed=True) / float(1 << (8 * width - 1))
            for i in range(n)]


def fft(x):
    n = len(x)
    if n == 1:
        return list(x)
    even, odd = fft(x[0::2]), fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k], out[k + n // 2] = even[k] + t, even[k] - t
    return out


def spectra(signal):
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / SEG) for i in range(SEG)]
    # The first segment holds the filters' start and is left out.
    return [fft([signal[s * SEG + i] * window[i] for i in range(SEG)]) for s in range(1, SEGMENTS + 1)]


def response(flat, shaped):
    """dB per bin from 20 Hz up, each the average of the bins within 4 % around it."""
    cross = [sum(y[k] * x[k].conjugate() for x, y in zip(flat, shaped)) for k in range(SEG // 2)]
    power = [sum(abs(x[k]) ** 2 for x in flat) for k in range(SEG // 2)]
    points = []
    f = FMIN
    while f <= FMAX:
        lo, hi = max(1, int(f * 0.96 * SEG / RATE)), max(1, int(math.ceil(f * 1.04 * SEG / RATE)))
        c = sum(cross[lo:hi + 1])
        p = sum(power[lo:hi + 1])
        points.append((f, 20 * math.log10(abs(c) / p)))
        f *= 1.03
    return points


def x_of(f):
    return L + (W - L - R) * math.log10(f / FMIN) / math.log10(FMAX / FMIN)


def y_of(db):
    db = max(BOTTOM, min(TOP, db))
    return T + (H - T - B) * (TOP - db) / (TOP - BOTTOM)


def main():
    render, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        noise = tmp / "noise.wav"
        write_noise(noise)

        def run(name, cable):
            args = [render, "--quiet", "--ir", "none", "--set", "autogain=0"]
            if cable:
                args += ["--cable", cable]
            subprocess.run(args + [str(noise), str(tmp / name)], check=True)
            return read_left(tmp / name)

        plain = run("plain.wav", None)
        contribution = lambda name, cable: [a - b for a, b in zip(run(name, cable), plain)]
        flat = spectra(contribution("flat.wav", "0:5"))
        curves = []
        for label, up, down, colour in BANDS:
            for sign, setting in (("+12", up), ("-12", down)):
                shaped = spectra(contribution(f"{label}{sign}.wav", "0:5:" + setting))
                curves.append((f"{label} {sign} dB", colour, response(flat, shaped)))

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
             f'<rect width="{W}" height="{H}" fill="white"/>',
             f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="14">Cable EQ: each band at +12 and -12 dB, '
             f'measured through torvexel-render (Node1 to Node6, 48 kHz)</text>']
    for db in range(int(TOP), int(BOTTOM) - 1, -3):
        y = y_of(db)
        parts.append(f'<line x1="{L}" y1="{y:.1f}" x2="{W - R}" y2="{y:.1f}" stroke="{"#bbbbbb" if db == 0 else "#e5e5e5"}"/>')
        parts.append(f'<text x="{L - 6}" y="{y + 4:.1f}" text-anchor="end">{db}</text>')
    for f in (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000):
        x = x_of(f)
        parts.append(f'<line x1="{x:.1f}" y1="{T}" x2="{x:.1f}" y2="{H - B}" stroke="#e5e5e5"/>')
        parts.append(f'<text x="{x:.1f}" y="{H - B + 16}" text-anchor="middle">{f if f < 1000 else str(f // 1000) + "k"}</text>')
    parts.append(f'<text x="{W / 2}" y="{H - 12}" text-anchor="middle">Hz</text>')
    parts.append(f'<text x="14" y="{(H - B + T) / 2}" transform="rotate(-90 14 {(H - B + T) / 2})" '
                 f'text-anchor="middle">dB (re. the flat cable)</text>')
    for n, (label, colour, points) in enumerate(curves):
        line = " ".join(f"{x_of(f):.1f},{y_of(db):.1f}" for f, db in points)
        dash = "" if n % 2 == 0 else ' stroke-dasharray="5,3"'
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="1.5"{dash} points="{line}"/>')
        parts.append(f'<text x="{W - R - 8}" y="{T + 16 + 16 * n}" text-anchor="end" fill="{colour}">{label}</text>')
    parts.append("</svg>")
    Path(out).write_text("\n".join(parts))


if __name__ == "__main__":
    main()
