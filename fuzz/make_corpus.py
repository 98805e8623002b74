#!/usr/bin/env python3
"""Writes the fuzz targets' hand-made seed inputs and the render target's tiny recording.

The documents the processor itself writes (a saved state block and saved presets) come from
torvexel_fuzz_seeds; everything here is built byte by byte, so each seed is small and shows one
form the parsers must handle. Run from anywhere; it rewrites the files it owns and nothing else.
"""
import math
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus"
root = here.parent


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    path.write_bytes(data)


# ------------------------------------------------------------------------------------- audio
def chunk(cid, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return cid + struct.pack("<I", len(payload)) + payload + pad


def frames(n, channels, decay=0.8):
    return [[0.6 * decay ** i * (1 if c == 0 else -0.5) for c in range(channels)] for i in range(n)]


def pcm(samples, bits):
    out = bytearray()
    for frame in samples:
        for s in frame:
            if bits == 8:
                out += struct.pack("<B", int(128 + s * 127))
            elif bits == 16:
                out += struct.pack("<h", int(s * 32767))
            elif bits == 24:
                out += struct.pack("<i", int(s * 8388607))[:3]
            elif bits == 32:
                out += struct.pack("<i", int(s * 2147483647))
    return bytes(out)


def wav(samples, rate, bits=16, fmt_tag=1, extra_chunks=b"", extensible=False, data_size=None):
    channels = len(samples[0])
    if fmt_tag == 3:
        body = b"".join(struct.pack("<" + ("f" if bits == 32 else "d") * channels, *f) for f in samples)
    else:
        body = pcm(samples, bits)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else fmt_tag, channels, rate, rate * block, block, bits)
    if extensible:
        guid = struct.pack("<H", fmt_tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt += struct.pack("<HHI", 22, bits, (1 << channels) - 1) + guid
    data = b"data" + struct.pack("<I", len(body) if data_size is None else data_size) + body
    if len(body) % 2:
        data += b"\0"
    riff = b"WAVE" + chunk(b"fmt ", fmt) + extra_chunks + data
    return b"RIFF" + struct.pack("<I", len(riff)) + riff


def rf64(samples, rate):
    body = pcm(samples, 16)
    channels = len(samples[0])
    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16))
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 0, len(body), len(samples), 0))
    data = b"data" + struct.pack("<I", 0xFFFFFFFF) + body
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + fmt + data


def extended80(value):
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / 2 ** exponent * (1 << 63))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff(samples, rate, bits=16, compression=None):
    channels = len(samples[0])
    if compression == b"fl32":
        body = b"".join(struct.pack(">" + "f" * channels, *f) for f in samples)
    else:
        body = b"".join(struct.pack(">" + "h" * channels, *(int(s * 32767) for s in f)) for f in samples)
    comm = struct.pack(">hIh", channels, len(samples), bits) + extended80(rate)
    kind = b"AIFF"
    chunks = b""
    if compression is not None:
        kind = b"AIFC"
        comm += compression + b"\x00"
        chunks += b"FVER" + struct.pack(">II", 4, 0xA2805140)
    chunks += b"COMM" + struct.pack(">I", len(comm)) + comm
    if len(comm) % 2:
        chunks += b"\0"
    ssnd = struct.pack(">II", 0, 0) + body
    chunks += b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + kind + chunks


# The render target's recording: 400 frames of a plucked tone, 8 kHz mono 16-bit.
tone = [[0.4 * math.exp(-i / 150.0) * math.sin(2 * math.pi * 110 * i / 8000)] for i in range(400)]
write(here / "data" / "tiny.wav", wav(tone, 8000))

# ------------------------------------------------------------------------------ impulse_response
ir = corpus / "impulse_response"
EXT_WAV, EXT_AIF, EXT_AIFF = b"\x00", b"\x01", b"\x02"
write(ir / "builtin-cabinet.wav", EXT_WAV + (root / "resources" / "2 x 12 CABINET.WAV").read_bytes())
write(ir / "mono16-48k.wav", EXT_WAV + wav(frames(64, 1), 48000))
write(ir / "stereo24-44k.wav", EXT_WAV + wav(frames(48, 2), 44100, bits=24))
write(ir / "mono8-22k.wav", EXT_WAV + wav(frames(32, 1), 22050, bits=8))
write(ir / "float32-96k.wav", EXT_WAV + wav(frames(40, 1), 96000, bits=32, fmt_tag=3))
write(ir / "float64-48k.wav", EXT_WAV + wav(frames(24, 2), 48000, bits=64, fmt_tag=3))
write(ir / "extensible-int32.wav", EXT_WAV + wav(frames(32, 2), 48000, bits=32, extensible=True))
write(ir / "four-channels.wav", EXT_WAV + wav(frames(16, 4), 48000))
write(ir / "with-list-and-smpl.wav", EXT_WAV + wav(frames(32, 1), 48000,
      extra_chunks=chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 4) + b"cab\0")
      + chunk(b"smpl", struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 0, 0))))
write(ir / "rf64.wav", EXT_WAV + rf64(frames(32, 1), 48000))
write(ir / "short-data-size.wav", EXT_WAV + wav(frames(32, 1), 48000, data_size=20))
write(ir / "silent.wav", EXT_WAV + wav([[0.0]] * 16, 48000))
write(ir / "aiff16-48k.aif", EXT_AIF + aiff(frames(48, 1), 48000))
write(ir / "aiff16-stereo.aiff", EXT_AIFF + aiff(frames(32, 2), 44100))
write(ir / "aifc-fl32.aif", EXT_AIF + aiff(frames(32, 1), 48000, bits=32, compression=b"fl32"))

# ----------------------------------------------------------------------------------- window_size
ws = corpus / "window_size"
for name, text, requests in [
    ("default", "483x578", b""),
    ("design", "604x722", b"\x00" + struct.pack("<ii", 604, 722)),
    ("wide-crlf", "678x578\r\n", b"\x00" + struct.pack("<ii", 811, 722) + b"\x01" + struct.pack("<ii", 75, 0)),
    ("smallest", "242x289", b"\x02" + struct.pack("<ii", 400, 250)),
    ("largest", "1205x867", b"\x01" + struct.pack("<ii", 400, 0)),
    ("too-large", "1284x962", b""),
    ("negative", "-604x722", b"\x00" + struct.pack("<ii", -1, 2**31 - 1)),
    ("three-pieces", "600x700x1", b""),
    ("empty", "", b"\x02" + struct.pack("<ii", -2**31, -2**31)),
]:
    data = text.encode()
    write(ws / name, bytes([len(data)]) + data + requests)

# ----------------------------------------------------------------------------------- render_args
ra = corpus / "render_args"
for name, args in [
    ("defaults", ["in.wav", "out.wav"]),
    ("factory-by-name", ["--quiet", "--json", "--preset", "Crunch Classic", "di.wav", "crunch.wav"]),
    ("factory-by-index", ["--preset", "10", "in.wav", "out.aiff"]),
    ("oversampled-cables", ["--preset", "Insane", "--set", "oversampling=3", "--set", "master_volume=6",
                            "--cable", "10:0", "di.wav", "insane.aiff"]),
    ("no-cabinet", ["--ir", "none", "--set", "preamp_gain=7.5", "--set", "variac_voltage=2", "--set", "mod_beef=1",
                    "di.wav", "brown.wav"]),
    ("out-of-range", ["--set", "preamp_gain=12", "di.wav", "out.wav"]),
    ("block-one", ["--block", "1", "--ir", "builtin", "in.wav", "out.aif"]),
    ("feedback", ["--cable", "3:1", "--cable", "5:2", "--set", "input_dest=4", "--block", "8192", "a.wav", "b.wav"]),
    ("preset-file", ["--preset", "../sentinel/keep.TVpreset", "in.wav", "out.wav"]),
    ("ir-file", ["--ir", "/dev/null", "in.wav", "out.wav"]),
    ("unknown-extension", ["in.wav", "out.flac"]),
    ("help", ["--help"]),
]:
    write(ra / name, "\n".join(args))

# ------------------------------------------------------------------------------ native_functions
names = ["requestWindowResize", "setZoom", "getWindowSize", "setWindowSize", "finalizeResize",
         "setRouting", "setInputDest", "loadPreset", "showSavePresetDialog", "setPanelState",
         "showLoadPresetDialog", "getRoutingState", "showLoadIRDialog", "clearIR", "getIRStatus",
         "getPluginInfo", "listUserPresets", "loadUserPresetByName", "logTiming", "hideLoadingOverlay",
         "releaseFocus", "getInputDest"]


def v_int(n):
    return b"\x03" + struct.pack("<i", n)


def v_double(d):
    return b"\x05" + struct.pack("<d", d)


def v_edge(i):
    return b"\x06" + bytes([i])


def v_text(s):
    data = s.encode()
    return b"\x07" + bytes([len(data)]) + data


def v_bool(b):
    return b"\x02" + (b"\x01" if b else b"\x00")


def v_small(n):
    return b"\x09" + bytes([n + 2])


def call(name, *args, answer=None):
    out = bytes([names.index(name) if name in names else len(names)])
    if name not in names:
        data = name.encode()
        out += bytes([len(data)]) + data
    out += bytes([len(args)]) + b"".join(args)
    if answer is not None:
        out += answer
    return out


nf = corpus / "native_functions"
for name, calls in [
    ("cable-and-state", [call("setRouting", v_small(3), v_small(6), v_bool(True)), call("getRoutingState")]),
    ("cable-numbers", [call("setRouting", v_double(2.9), v_int(10), v_int(1)), call("setRouting", v_int(11), v_int(-1), v_text("true"))]),
    ("input-dest", [call("setInputDest", v_int(4)), call("getInputDest"), call("setInputDest", v_edge(0))]),
    ("factory-presets", [call("loadPreset", v_small(5)), call("loadPreset", v_int(99)), call("loadPreset", v_edge(1))]),
    ("user-presets", [call("listUserPresets"), call("loadUserPresetByName", v_text("known")),
                      call("loadUserPresetByName", v_text("../outside")), call("loadUserPresetByName", v_text("Damaged"))]),
    ("save-dialog", [call("showSavePresetDialog", answer=b"\x03" + bytes([9]) + b"My \"Tone\""), call("listUserPresets")]),
    ("load-dialog", [call("showLoadPresetDialog", answer=b"\x01"), call("showLoadPresetDialog", answer=b"\x00")]),
    ("ir-dialog", [call("showLoadIRDialog", answer=b"\x02"), call("getIRStatus"), call("clearIR"), call("getIRStatus")]),
    ("window", [call("requestWindowResize", v_int(811), v_int(722)), call("setZoom", v_int(150)),
                call("setWindowSize", v_edge(0), v_edge(1)), call("getWindowSize"), call("finalizeResize")]),
    ("panels-and-info", [call("setPanelState", v_bool(False), v_small(0), v_text("1")), call("getPluginInfo"),
                         call("logTiming", v_text("TIMING: page ready in 12ms")), call("hideLoadingOverlay"), call("releaseFocus")]),
    ("unknown", [call("evalScript", v_text("alert(1)")), call("setRouting")]),
]:
    write(nf / name, b"".join(calls))
