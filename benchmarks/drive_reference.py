#!/usr/bin/env python3
"""Measures, through a torvexel-render program, the figures the drive tests compare with:
harmonic levels h1-h5 (dBFS) of 500 Hz and 1,319 Hz sines at -12 dBFS at default settings and at
preamp 11 (8x, no cabinet, autogain off), and every factory preset's loudness (RMS in dBFS of
a three-note chord, with the preset's own cabinet and autogain).

    benchmarks/drive_reference.py RENDER_PROGRAM

The signals and the analysis here are the ones tests/unit/DriveTest.cpp makes and applies."""
import cmath, math, os, struct, subprocess, sys, tempfile, wave

RATE = 48000
LENGTH = 65536
SETTLE = 24000


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        frames = bytearray()
        for x in samples:
            v = max(-8388607, min(8388607, int(round(x * 8388607.0))))
            frames += struct.pack("<i", v)[:3]
        w.writeframes(bytes(frames))


def read_left(path):
    with wave.open(path, "rb") as w:
        n, ch, width = w.getnframes(), w.getnchannels(), w.getsampwidth()
        data = w.readframes(n)
    assert width == 3
    out = []
    for i in range(n):
        b = data[(i * ch) * 3:(i * ch) * 3 + 3]
        v = int.from_bytes(b, "little", signed=True)
        out.append(v / 8388608.0)
    return out


def render(program, samples, *args):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        write_wav(src, samples)
        subprocess.run([program, "--quiet", *args, src, dst], check=True)
        return read_left(dst)


def sine(frequency, amplitude, count):
    return [amplitude * math.sin(2 * math.pi * frequency * n / RATE) for n in range(count)]


def chord(count):
    return [0.1 * math.sin(2 * math.pi * 110.0 * n / RATE) + 0.07 * math.sin(2 * math.pi * 164.81 * n / RATE)
            + 0.05 * math.sin(2 * math.pi * 220.0 * n / RATE) for n in range(count)]


def window(n):
    t = 2 * math.pi * n / (LENGTH - 1)
    return 0.35875 - 0.48829 * math.cos(t) + 0.14128 * math.cos(2 * t) - 0.01168 * math.cos(3 * t)


WINDOW = [window(n) for n in range(LENGTH)]
WINDOW_SUM = sum(WINDOW)


def level(samples, frequency):
    """The amplitude at a frequency, in dBFS, over a Blackman-Harris window."""
    step = cmath.exp(-2j * math.pi * frequency / RATE)
    acc, rot = 0j, 1 + 0j
    for x, w in zip(samples, WINDOW):
        acc += x * w * rot
        rot *= step
    return 20 * math.log10(max(2 * abs(acc) / WINDOW_SUM, 1e-12))


def main():
    program = sys.argv[1]
    amplitude = 10 ** (-12 / 20)
    count = SETTLE + LENGTH
    print("harmonics (frequency, preamp, h1..h5 dBFS)")
    for preamp in (5.0, 11.0):
        for f in (500.0, 1319.0):
            out = render(program, sine(f, amplitude, count), "--ir", "none", "--set", "autogain=0",
                         "--set", "oversampling=3", "--set", f"preamp_gain={preamp}")[SETTLE:SETTLE + LENGTH]
            print(f, preamp, ", ".join(f"{level(out, h * f):.3f}" for h in range(1, 6)))

    print("preset loudness (index, RMS dBFS)")
    chord_count = int(2.5 * RATE)
    for preset in range(11):
        out = render(program, chord(chord_count), "--preset", str(preset))[RATE:chord_count]
        rms = math.sqrt(sum(x * x for x in out) / len(out))
        print(preset, f"{20 * math.log10(max(rms, 1e-12)):.3f}")


if __name__ == "__main__":
    main()
