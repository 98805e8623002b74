#!/usr/bin/env python3
"""Generate the built-in 2x12 loudspeaker-cabinet impulse response.

    python3 tools/make_cabinet_ir.py            # write WAV (+ PNG), then verify
    python3 tools/make_cabinet_ir.py --check    # only verify the existing WAV

Writes (paths relative to the repository root):

    resources/2 x 12 CABINET.WAV    the impulse response the amp loads
    resources/cabinet_response.png  plot of it (only if matplotlib is present)

The output is fully deterministic: there is no randomness anywhere, so every
run produces the same WAV bytes.

What it models
--------------
A closed-back cabinet with two twelve-inch guitar speakers, close-miked.
Rather than simulating the physics we draw the magnitude response such a
cabinet typically shows and turn that into a minimum-phase impulse:

  * Bass: the sealed box stiffens the cones, so below ~80 Hz the output
    falls away like a 2nd-order high-pass (plus a gentle extra 1st-order
    slope lower down), and just above it the box resonance shows as a bump
    of about +4 dB around 110 Hz.
  * Low mids: a little body around 250 Hz and a shallow, broad dip around
    600 Hz - the slightly "scooped" character of these cabinets.
  * Upper mids / presence: twelve-inch guitar cones break up well inside the
    audio band, which gives a lively, uneven 2-4 kHz region.  Two broad
    peaks (about 2.2 kHz and 3.4 kHz) carry the presence; a handful of
    narrower fixed ripples either side imitate the cone break-up modes.
  * Top: above ~5-6 kHz the cones stop radiating usefully.  A 4th-order
    Butterworth low-pass at 5 kHz in series with a 2nd-order one at
    6 kHz gives a slope well beyond 24 dB/octave, so 10 kHz ends up more
    than 30 dB below the midrange.

Each section is the magnitude of a simple analogue prototype (high-pass,
low-pass, peaking bell) evaluated on the FFT frequency grid; the product is
the target magnitude |H(f)|.

From magnitude to impulse
-------------------------
A loudspeaker is very nearly a minimum-phase system, so the phase follows
from the magnitude.  We use the homomorphic (real cepstrum) method:

    c      = IFFT(log|H|)                  real cepstrum
    c_min  = fold c onto n >= 0            c[0], 2*c[1..N/2-1], c[N/2], 0...
    H_min  = exp(FFT(c_min))               same magnitude, minimum phase
    h      = IFFT(H_min)

A 65536-point FFT keeps the cepstrum from aliasing (the target is smooth and
never below -120 dB, so its cepstrum dies out long before N/2).

The impulse is then cut to 3137 samples (~71 ms at 44.1 kHz).  It has
decayed to roughly -50 dB by 30 ms; a half-cosine fade from 25 ms to 50 ms
takes it the rest of the way to silence, and everything after 50 ms is
exactly zero.  Finally the peak is set to 0.89 of full scale (about
-1 dBFS) and the samples are rounded to 24-bit signed integers.

File layout
-----------
The amp's loader checks the exact byte layout, so the WAV is written by hand:

    RIFF <13499> WAVE
    JUNK <28>    zero bytes
    FLLR <4008>  zero bytes
    fmt  <16>    PCM, 1 channel, 44100 Hz, 132300 B/s, block align 3, 24 bit
    data <9411>  3137 frames x 3 bytes, little-endian, no pad byte after it

for 13,507 bytes in total.
"""

import os
import struct
import sys

try:
    import numpy as np
except ImportError:
    # numpy comes from the distribution (python3-numpy).  If the python3 on
    # PATH is a separate install without it, re-run under the system one.
    system_python = "/usr/bin/python3"
    if os.path.exists(system_python) and os.path.realpath(sys.executable) != os.path.realpath(system_python):
        os.execv(system_python, [system_python] + sys.argv)
    sys.exit("make_cabinet_ir.py needs numpy (apt-get install python3-numpy)")


SAMPLE_RATE = 44100
NUM_FRAMES = 3137
BITS = 24
FFT_SIZE = 65536
PEAK_LEVEL = 0.89          # about -1 dBFS
FADE_START_S = 0.025       # half-cosine fade of the tail...
FADE_END_S = 0.050         # ...down to exactly zero here
FLOOR_DB = -120.0          # keeps log|H| finite at DC

JUNK_SIZE = 28
FLLR_SIZE = 4008
FMT_SIZE = 16
DATA_SIZE = NUM_FRAMES * 3
FILE_SIZE = 12 + (8 + JUNK_SIZE) + (8 + FLLR_SIZE) + (8 + FMT_SIZE) + (8 + DATA_SIZE)

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WAV_PATH = os.path.join(REPO_ROOT, "resources", "2 x 12 CABINET.WAV")
PNG_PATH = os.path.join(REPO_ROOT, "resources", "cabinet_response.png")

# Peaking sections: (centre Hz, gain dB, Q).
BODY_AND_PRESENCE = [
    (110.0, +3.0, 1.4),    # closed-back box resonance (on top of the HP's own lift)
    (250.0, +1.5, 0.9),    # a little low-mid body
    (600.0, -3.0, 0.8),    # broad mid dip
    (2200.0, +4.0, 1.6),   # lower presence peak
    (3400.0, +5.0, 2.2),   # main presence peak
]
CONE_BREAKUP = [
    (1350.0, +1.5, 5.0),
    (1800.0, -1.5, 6.0),
    (2750.0, -2.5, 5.0),
    (3000.0, +1.5, 7.0),
    (4100.0, +2.5, 4.0),
    (4700.0, -2.0, 6.0),
]


# --- analogue prototype magnitudes, evaluated at s = j*2*pi*f -----------------

def _s(f):
    return 1j * 2.0 * np.pi * f


def highpass2(f, fc, q):
    s, w = _s(f), 2.0 * np.pi * fc
    return np.abs(s * s / (s * s + s * w / q + w * w))


def highpass1(f, fc):
    s, w = _s(f), 2.0 * np.pi * fc
    return np.abs(s / (s + w))


def lowpass2(f, fc, q):
    s, w = _s(f), 2.0 * np.pi * fc
    return np.abs(w * w / (s * s + s * w / q + w * w))


def butterworth_lowpass(f, fc, order):
    return 1.0 / np.sqrt(1.0 + (f / fc) ** (2 * order))


def peak(f, fc, gain_db, q):
    s, w = _s(f), 2.0 * np.pi * fc
    a = 10.0 ** (gain_db / 40.0)
    return np.abs((s * s + s * w * a / q + w * w) / (s * s + s * w / (a * q) + w * w))


def target_magnitude(f):
    """Linear target magnitude of the cabinet at frequencies f (Hz)."""
    mag = highpass2(f, 85.0, 0.9) * highpass1(f, 35.0)
    for fc, g, q in BODY_AND_PRESENCE + CONE_BREAKUP:
        mag = mag * peak(f, fc, g, q)
    mag = mag * butterworth_lowpass(f, 5000.0, 4) * lowpass2(f, 6000.0, 0.7)
    return np.maximum(mag, 10.0 ** (FLOOR_DB / 20.0))


# --- impulse ------------------------------------------------------------------

def minimum_phase_impulse(magnitude):
    """Minimum-phase impulse for a full-length (0..fs) magnitude spectrum."""
    n = len(magnitude)
    cepstrum = np.fft.ifft(np.log(magnitude)).real
    fold = np.zeros(n)
    fold[0] = 1.0
    fold[1:n // 2] = 2.0
    fold[n // 2] = 1.0
    return np.fft.ifft(np.exp(np.fft.fft(cepstrum * fold))).real


def make_impulse():
    """Return the cabinet impulse as 24-bit integer samples."""
    f = np.fft.fftfreq(FFT_SIZE, 1.0 / SAMPLE_RATE)
    h = minimum_phase_impulse(target_magnitude(np.abs(f)))[:NUM_FRAMES]

    t = np.arange(NUM_FRAMES) / SAMPLE_RATE
    x = np.clip((t - FADE_START_S) / (FADE_END_S - FADE_START_S), 0.0, 1.0)
    h = h * 0.5 * (1.0 + np.cos(np.pi * x))
    h[t >= FADE_END_S] = 0.0

    h *= PEAK_LEVEL / np.max(np.abs(h))
    full_scale = 2 ** (BITS - 1)
    return np.clip(np.round(h * full_scale), -full_scale, full_scale - 1).astype(np.int32)


# --- WAV I/O ------------------------------------------------------------------

def wav_bytes(samples):
    pcm = samples.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    assert len(pcm) == DATA_SIZE
    out = b"RIFF" + struct.pack("<I", FILE_SIZE - 8) + b"WAVE"
    out += b"JUNK" + struct.pack("<I", JUNK_SIZE) + bytes(JUNK_SIZE)
    out += b"FLLR" + struct.pack("<I", FLLR_SIZE) + bytes(FLLR_SIZE)
    out += b"fmt " + struct.pack("<IHHIIHH", FMT_SIZE, 1, 1, SAMPLE_RATE,
                                 SAMPLE_RATE * 3, 3, BITS)
    out += b"data" + struct.pack("<I", DATA_SIZE) + pcm
    assert len(out) == FILE_SIZE
    return out


def read_and_check(path):
    """Check the byte layout of the written file; return samples scaled to +-1."""
    with open(path, "rb") as fh:
        data = fh.read()

    def expect(cond, what):
        if not cond:
            sys.exit("%s: %s" % (path, what))

    expect(len(data) == FILE_SIZE, "size %d, expected %d" % (len(data), FILE_SIZE))
    expect(data[0:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF/WAVE file")
    expect(struct.unpack_from("<I", data, 4)[0] == FILE_SIZE - 8, "bad RIFF size")

    pos = 12
    for tag, size in ((b"JUNK", JUNK_SIZE), (b"FLLR", FLLR_SIZE)):
        expect(data[pos:pos + 4] == tag, "expected %r at %d" % (tag, pos))
        expect(struct.unpack_from("<I", data, pos + 4)[0] == size, "bad %r size" % tag)
        expect(data[pos + 8:pos + 8 + size] == bytes(size), "%r payload not zero" % tag)
        pos += 8 + size

    expect(data[pos:pos + 4] == b"fmt ", "expected 'fmt ' at %d" % pos)
    fmt = struct.unpack_from("<IHHIIHH", data, pos + 4)
    expect(fmt == (FMT_SIZE, 1, 1, SAMPLE_RATE, SAMPLE_RATE * 3, 3, BITS),
           "unexpected fmt chunk %r" % (fmt,))
    pos += 8 + FMT_SIZE

    expect(data[pos:pos + 4] == b"data", "expected 'data' at %d" % pos)
    expect(struct.unpack_from("<I", data, pos + 4)[0] == DATA_SIZE, "bad data size")
    pos += 8
    expect(pos + DATA_SIZE == len(data), "data chunk does not end the file")

    raw = np.frombuffer(data[pos:], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    ints = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    ints = np.where(ints >= 1 << 23, ints - (1 << 24), ints)
    h = ints / float(1 << 23)

    peak_db = 20.0 * np.log10(np.max(np.abs(h)))
    expect(-1.5 < peak_db < -0.5, "peak %.2f dBFS, expected about -1" % peak_db)
    tail = np.max(np.abs(h[int(0.050 * SAMPLE_RATE):]))
    expect(tail == 0.0, "tail after 50 ms is not silent")
    return h


def response_db(h, freqs):
    """Magnitude of h at the given frequencies, in dB re the 1 kHz level."""
    spectrum = np.abs(np.fft.rfft(h, FFT_SIZE))
    bins = np.fft.rfftfreq(FFT_SIZE, 1.0 / SAMPLE_RATE)
    db = 20.0 * np.log10(np.maximum(spectrum, 1e-12))
    ref = np.interp(1000.0, bins, db)
    return np.interp(freqs, bins, db) - ref, bins, db - ref


def report(h):
    freqs = [50, 80, 110, 500, 1000, 2500, 3500, 6000, 10000]
    rel, _, _ = response_db(h, np.array(freqs, dtype=float))
    print("response re 1 kHz:")
    for fr, d in zip(freqs, rel):
        print("  %6d Hz  %+6.1f dB" % (fr, d))
    env = 20.0 * np.log10(np.maximum(np.abs(h), 1e-12) / np.max(np.abs(h)))
    for ms in (10, 20, 30, 40):
        seg = env[int(ms * 1e-3 * SAMPLE_RATE):]
        print("  max level after %2d ms: %6.1f dB re peak" % (ms, np.max(seg)))

    # Shape sanity checks: these are the features the cabinet should have.
    d = dict(zip(freqs, rel))
    problems = []
    if not d[50] < d[110] - 6.0:
        problems.append("no low-frequency roll-off below the box resonance")
    if not 2.0 < d[110] - max(d[500], d[1000]) < 8.0:
        problems.append("box resonance bump missing or too large")
    if not max(d[2500], d[3500]) > 3.0:
        problems.append("presence region too flat")
    if not d[10000] < -30.0:
        problems.append("not enough top-end roll-off at 10 kHz")
    if problems:
        sys.exit("response check failed: " + "; ".join(problems))


# --- plot ---------------------------------------------------------------------

def plot(h, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not available - skipping %s" % os.path.relpath(path, REPO_ROOT))
        return

    _, bins, db = response_db(h, np.array([1000.0]))
    target = 20.0 * np.log10(target_magnitude(bins[1:]))
    target -= np.interp(1000.0, bins[1:], target)

    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(9, 7.5),
                                   gridspec_kw={"height_ratios": [3, 2]})
    fig.suptitle("Built-in 2x12 cabinet response")

    ax1.semilogx(bins[1:], target, color="0.6", lw=1.0, ls="--", label="target")
    ax1.semilogx(bins[1:], db[1:], color="C0", lw=1.4, label="impulse (24-bit)")
    ax1.set_xlim(20, 20000)
    ax1.set_ylim(-60, 15)
    ax1.set_xlabel("Frequency (Hz)")
    ax1.set_ylabel("Level re 1 kHz (dB)")
    ax1.set_xticks([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000])
    ax1.set_xticklabels(["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"])
    ax1.grid(True, which="both", alpha=0.3)
    ax1.legend(loc="lower left")

    n = int(0.030 * SAMPLE_RATE)
    t_ms = np.arange(n) * 1000.0 / SAMPLE_RATE
    ax2.plot(t_ms, h[:n], color="C0", lw=0.9)
    ax2.set_xlim(0, 30)
    ax2.set_xlabel("Time (ms)")
    ax2.set_ylabel("Amplitude")
    ax2.set_title("Impulse, first 30 ms", fontsize=10)
    ax2.grid(True, alpha=0.3)

    fig.tight_layout()
    fig.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(fig)
    print("wrote %s" % os.path.relpath(path, REPO_ROOT))


def main(argv):
    if "--check" not in argv:
        samples = make_impulse()
        os.makedirs(os.path.dirname(WAV_PATH), exist_ok=True)
        with open(WAV_PATH, "wb") as fh:
            fh.write(wav_bytes(samples))
        print("wrote %s" % os.path.relpath(WAV_PATH, REPO_ROOT))

    h = read_and_check(WAV_PATH)
    print("layout OK: %d bytes, %d frames, 24-bit mono %d Hz" % (FILE_SIZE, NUM_FRAMES, SAMPLE_RATE))
    report(h)

    if "--check" not in argv:
        plot(h, PNG_PATH)


if __name__ == "__main__":
    main(sys.argv[1:])
