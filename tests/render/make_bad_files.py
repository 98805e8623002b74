#!/usr/bin/env python3
"""Writes the damaged, hostile and unusual files the bad-input tests feed to TorVexel.

Usage: make_bad_files.py FOLDER

Every file is small (a few kilobytes at most) however much it claims to hold; the point of each
is a lie or an extreme in its structure, not its size. The 50 MB preset is the one exception.
"""
import math
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
RATE = 48000


def path(name):
    return os.path.join(out, name)


def chunk(cid, body, claimed=None):
    size = len(body) if claimed is None else claimed
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", size & 0xFFFFFFFF) + body + pad


def fmt_chunk(channels, rate, bits, tag):
    block = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits))


def tone(frames, channels=1, amplitude=0.3, frequency=220.0, rate=RATE):
    for i in range(frames):
        v = amplitude * math.sin(2 * math.pi * frequency * i / rate)
        yield [v] * channels


def pcm16(frames, channels=1, **kw):
    return b"".join(struct.pack("<" + "h" * channels, *[int(s * 32767) for s in f])
                    for f in tone(frames, channels, **kw))


def float_data(frames, channels=1, width=4, endian="<", values=None, **kw):
    code = "f" if width == 4 else "d"
    if values is not None:
        return b"".join(struct.pack(endian + code, v) for v in values)
    return b"".join(struct.pack(endian + code * channels, *f) for f in tone(frames, channels, **kw))


def riff(chunks, form=b"RIFF", claimed=None):
    body = b"WAVE" + b"".join(chunks)
    size = len(body) if claimed is None else claimed
    return form + struct.pack("<I", size & 0xFFFFFFFF) + body


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def ext80(value):
    """An IEEE 754 80-bit extended number, big-endian, as AIFF stores its sample rate."""
    if value == 0:
        return b"\0" * 10
    exponent = math.frexp(value)[1] - 1
    mantissa = int(value * (1 << (63 - exponent)))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff(channels, frames, bits, rate, sound, extra=b"", compression=None):
    comm = struct.pack(">hIh", channels, frames, bits) + ext80(rate)
    form = b"AIFF"
    if compression is not None:
        comm += compression + b"\0\0"
        form = b"AIFC"
    chunks = b"COMM" + struct.pack(">I", len(comm)) + comm
    chunks += extra
    ssnd = struct.pack(">II", 0, 0) + sound
    chunks += b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    body = form + chunks
    return b"FORM" + struct.pack(">I", len(body)) + body


frames = RATE // 2   # half a second
good16 = pcm16(frames)

# Plain recordings: the reference the others are compared with.
write("tone16.wav", riff([fmt_chunk(1, RATE, 16, 1), chunk(b"data", good16)]))
write("tone32f.wav", riff([fmt_chunk(1, RATE, 32, 3), chunk(b"data", float_data(frames))]))
write("tone64f.wav", riff([fmt_chunk(1, RATE, 64, 3), chunk(b"data", float_data(frames, width=8))]))
write("tone64f.aiff", aiff(1, frames, 64, RATE, float_data(frames, width=8, endian=">"), compression=b"fl64"))

# Metadata chunks claiming absurd sizes, after the audio (where they are harmless to a reader
# that stops at what it needs) and before it (where they hide the audio).
for cid in (b"bext", b"smpl", b"inst", b"cue "):
    name = cid.decode().strip()
    for claimed in (0x7FFFFFFF, 0xFFFFFFFF):
        lie = chunk(cid, b"\0" * 16, claimed=claimed)
        write(f"{name}-{claimed:x}-after.wav", riff([fmt_chunk(1, RATE, 16, 1), chunk(b"data", good16), lie]))
        write(f"{name}-{claimed:x}-before.wav", riff([fmt_chunk(1, RATE, 16, 1), lie, chunk(b"data", good16)]))

# Lying sizes: a data chunk claiming 2^31 frames and more, an RF64 file claiming 2^40 bytes.
write("data-claims-2g-frames.wav", riff([fmt_chunk(1, RATE, 16, 1), chunk(b"data", good16, claimed=0xFFFFFFF0)]))
ds64 = chunk(b"ds64", struct.pack("<QQQI", 1 << 40, 1 << 40, 1 << 39, 0))
write("rf64-claims-2p40.wav", riff([ds64, fmt_chunk(1, RATE, 16, 1), chunk(b"data", good16, claimed=0xFFFFFFFF)],
                                   form=b"RF64", claimed=0xFFFFFFFF))
# A response at 1 Hz (the resampler would make 48,000 samples of each one), and one claiming a
# huge data chunk.
ir = pcm16(480, amplitude=0.5, frequency=3000.0)
write("ir.wav", riff([fmt_chunk(1, RATE, 16, 1), chunk(b"data", ir)]))
write("ir-1hz.wav", riff([fmt_chunk(1, 1, 16, 1), chunk(b"data", ir)]))
write("ir-huge-chunk.wav", riff([fmt_chunk(1, RATE, 16, 1), chunk(b"data", ir, claimed=0xFFFFFFF0)]))
write("ir-12s.wav", riff([fmt_chunk(1, 8000, 16, 1), chunk(b"data", pcm16(8000 * 12, rate=8000))]))

# Frames wider than the framework reader's buffer: 1,441 and 1,440 channels of 32-bit float.
for channels in (1441, 1440):
    data = struct.pack("<f", 0.1) * channels * 8
    write(f"wide-{channels}.wav", riff([fmt_chunk(channels, RATE, 32, 3), chunk(b"data", data)]))

# An AIFF of 1 KB whose MARK chunk claims 65,535 cues.
mark = struct.pack(">H", 0xFFFF) + b"\0" * 200
be16 = b"".join(struct.pack(">h", int(s[0] * 32767)) for s in tone(240))
write("aiff-65535-marks.aiff", aiff(1, 240, 16, RATE, be16, extra=b"MARK" + struct.pack(">I", len(mark)) + mark))

# Responses that cannot shape any sound: silent, NaN, infinite.
write("ir-silent.wav", riff([fmt_chunk(1, RATE, 32, 3), chunk(b"data", float_data(0, values=[0.0] * 480))]))
write("ir-nan.wav", riff([fmt_chunk(1, RATE, 32, 3), chunk(b"data", float_data(0, values=[0.5, float("nan")] + [0.1] * 478))]))
write("ir-inf.wav", riff([fmt_chunk(1, RATE, 32, 3), chunk(b"data", float_data(0, values=[0.5, float("inf")] + [0.1] * 478))]))

# Presets: nested 16,000 and 100,000 levels deep, a DOCTYPE naming a device, entity expansion,
# 50 MB, and a good preset whose values are not numbers.
def nested(depth):
    return "<Parameters>" + "<a>" * depth + "</a>" * depth + "</Parameters>\n"


open(path("deep-16000.TVpreset"), "w").write(nested(16000))
open(path("deep-100000.TVpreset"), "w").write(nested(100000))
open(path("doctype-zero.TVpreset"), "w").write(
    '<?xml version="1.0"?>\n<!DOCTYPE Parameters SYSTEM "/dev/zero">\n<Parameters/>\n')
laughs = '<!ENTITY l0 "lol">' + "".join(f'<!ENTITY l{i} "{("&l" + str(i - 1) + ";") * 10}">' for i in range(1, 10))
open(path("entities.TVpreset"), "w").write(
    f'<?xml version="1.0"?>\n<!DOCTYPE Parameters [{laughs}]>\n<Parameters><PARAM id="bass" value="&l9;"/></Parameters>\n')
with open(path("huge.TVpreset"), "w") as f:
    f.write("<Parameters>")
    line = '<PARAM id="bass" value="5.0"/>\n'
    f.write(line * (50 * 1024 * 1024 // len(line)))
    f.write("</Parameters>\n")

params = {"autogain": "1.0", "bass": "5.0", "bias_adjust": "50.0", "bypass": "0.0", "input_dest": "0.0",
          "input_trim": "0.0", "master_volume": "3.0", "middle": "5.0", "mod_beef": "0.0", "mod_gain_boost": "0.0",
          "mod_input_warmth": "0.0", "mod_plexi_mid": "0.0", "mod_tight_bass": "0.0", "output_trim": "0.0",
          "oversampling": "0.0", "preamp_gain": "5.0", "presence": "5.0", "spectrum_viz": "1.0", "treble": "5.0",
          "variac_voltage": "4.0"}


def preset(overrides):
    values = dict(params, **overrides)
    body = "".join(f'  <PARAM id="{k}" value="{v}"/>\n' for k, v in sorted(values.items()))
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<Parameters presetVersion="1.0" pluginVersion="4.3.0">\n{body}</Parameters>\n'


# Every value at its default except the bass; the same with five values that are not numbers,
# which must fall back to their defaults while the bass still applies.
open(path("plain.TVpreset"), "w").write(preset({"bass": "2.0"}))
open(path("nan.TVpreset"), "w").write(preset({"bass": "2.0", "master_volume": "nan", "preamp_gain": "NaN",
                                               "input_trim": "inf", "output_trim": "-inf", "presence": "1e999"}))


# MIDI files: a good one (a control change and a program change, format 1 with a tempo track),
# and damaged or hostile ones, each of which must be refused with one line.
def mthd(fmt, tracks, division, length=6):
    return b"MThd" + struct.pack(">IHHH", length, fmt, tracks, division)


def mtrk(body, claimed=None):
    return b"MTrk" + struct.pack(">I", len(body) if claimed is None else claimed) + body


END = b"\x00\xff\x2f\x00"
TEMPO = b"\x00\xff\x51\x03\x07\xa1\x20"   # 500000 us a quarter
good_track = b"\x00\xb0\x14\x7f" + b"\x83\x60\xc0\x02" + END
open(path("good.mid"), "wb").write(mthd(1, 2, 480) + mtrk(TEMPO + END) + mtrk(good_track))
midi_files = {
    "empty.mid": b"",
    "not-midi.mid": b"RIFF\x00\x00\x00\x00WAVE",
    "header-cut.mid": mthd(0, 1, 480)[:10],
    "header-long.mid": mthd(0, 1, 480, length=0xFFFFFFFF) + mtrk(good_track),
    "format-2.mid": mthd(2, 1, 480) + mtrk(good_track),
    "zero-tracks.mid": mthd(1, 0, 480),
    "zero-division.mid": mthd(0, 1, 0) + mtrk(good_track),
    "smpte-bad.mid": mthd(0, 1, 0xE300) + mtrk(good_track),
    "track-huge.mid": mthd(0, 1, 480) + mtrk(good_track, claimed=0xFFFFFFF0),
    "track-missing.mid": mthd(1, 3, 480) + mtrk(good_track),
    "track-cut.mid": mthd(0, 1, 480) + mtrk(b"\x00\xb0\x14"),
    "meta-huge.mid": mthd(0, 1, 480) + mtrk(b"\x00\xff\x01\x8f\xff\xff\x7f" + END),
    "sysex-huge.mid": mthd(0, 1, 480) + mtrk(b"\x00\xf0\x8f\xff\xff\x7fabc"),
    "no-status.mid": mthd(0, 1, 480) + mtrk(b"\x00\x14\x7f" + END),
    "long-delta.mid": mthd(0, 1, 480) + mtrk(b"\xff\xff\xff\xff\x7f\xb0\x14\x7f" + END),
    "not-a-track.mid": mthd(0, 1, 480) + b"JUNK" + struct.pack(">I", 4) + b"abcd",
}
for name, data in midi_files.items():
    open(path(name), "wb").write(data)
# Two million events: more than are taken from one file.
with open(path("many-events.mid"), "wb") as f:
    body = b"\x00\xb0\x14\x7f" * 2_000_000
    f.write(mthd(0, 1, 480) + mtrk(body))
