#!/usr/bin/env python3
"""Helpers for the Ardour render and MIDI tests: Ardour's settings, the DI and MIDI files, the
session edits Ardour's Lua cannot make, the plug-in's saved LV2 state, and the comparison of
rendered files.

  di OUT.wav                          writes the DI guitar take (48 kHz mono float), prints frames
  ardour-home HOME OUT_DIR            Ardour's settings and the export preset into OUT_DIR
                                      (prints the preset's id)
  add-region SESSION.ardour FILE TRACK FRAMES
                                      puts FILE on TRACK's playlist at the session start
  add-midi-region SESSION.ardour FILE.mid TRACK FRAMES [CC...]
                                      the same with a MIDI file on a MIDI track, the lanes of
                                      the controllers CC (channel 1) in discrete steps
  midi-file OUT.mid SAMPLE:CH:CC:VALUE...
                                      a MIDI file of control changes, a tick a sample at 48 kHz
  lv2-state SESSION_DIR ID...         the values the plug-in's newest saved LV2 state holds
  add-cable SESSION_DIR SRC:DST:LOW:MID:HIGH:MIX:PHASE
                                      draws an equalised cable into the plug-in's saved states
  add-midi-map SESSION_DIR CH:CC:TARGET[:MODE]...
                                      writes MIDI bindings into the plug-in's saved states
  lv2-ports LV2INFO.txt               "<audio inputs> <audio outputs> <output groups>"
  join OUT.wav IN.wav...              puts the channels of the IN files side by side in OUT
  info FILE.wav                       "<channels> <frames>"
  compare HOST.wav REF.wav LATENCY    HOST against REF delayed by LATENCY samples: prints
                                      "<peak of the difference in dBFS> <frames compared> <peak of
                                      HOST in dBFS>"
  lag A.wav B.wav N                   the delay of B against A (within +-N samples, fractional)
  same A.wav B.wav                    prints "identical" or where the sample data first differ
  first-difference A.wav B.wav        "<first frame that differs by more than -100 dBFS> <peak of
                                      the difference from there in dBFS>", or "none"
"""
import base64
import glob
import math
import os
import random
import re
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000


# ------------------------------------------------------------------------------------- WAV files
def read_wav(path):
    """Returns (channels, rate, frames as a list of per-channel lists of floats, raw data bytes)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        chunk = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = chunk
        elif tag == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate = struct.unpack_from("<HHI", fmt, 0)
    bits = struct.unpack_from("<H", fmt, 14)[0]
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    width = bits // 8
    count = len(body) // (width * channels)
    if tag == 3 and bits == 32:
        values = struct.unpack_from(f"<{count * channels}f", body)
    elif tag == 3 and bits == 64:
        values = struct.unpack_from(f"<{count * channels}d", body)
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack_from(f"<{count * channels}h", body)]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, count * channels * 3, 3)]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack_from(f"<{count * channels}i", body)]
    else:
        raise SystemExit(f"{path}: unsupported sample format (tag {tag}, {bits} bits)")
    return channels, rate, [list(values[c::channels]) for c in range(channels)], body


def write_float_wav(path, channels):
    frames = len(channels[0])
    interleaved = [channel[i] for i in range(frames) for channel in channels]
    body = struct.pack(f"<{len(interleaved)}f", *interleaved)
    count = len(channels)
    fmt = struct.pack("<HHIIHH", 3, count, RATE, RATE * 4 * count, 4 * count, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def db(value):
    return 20 * math.log10(value) if value > 0 else -math.inf


# ------------------------------------------------------------------------------------ the DI take
def plucked_take():
    """Four seconds of plucked strings (Karplus-Strong), the first pluck at the very first sample,
    single notes then a two-note chord, then half a second of silence; peaks at -12 dBFS."""
    rng = random.Random(1234)
    length = 4 * RATE
    out = [0.0] * length

    def pluck(start, frequency, seconds, level):
        period = RATE / frequency
        n = int(period)
        frac = period - n
        line = [rng.uniform(-1, 1) for _ in range(n + 1)]
        previous = 0.0
        for i in range(int(seconds * RATE)):
            if start + i >= length:
                break
            k = i % (n + 1)
            value = line[k]
            # Each pass round the loop averages neighbouring samples: the string's loss.
            following = line[(k + 1) % (n + 1)]
            line[k] = 0.996 * ((1 - frac) * value + frac * following + previous) / 2
            previous = value
            out[start + i] += level * value

    pluck(0, 82.41, 1.0, 1.0)                      # low E
    pluck(int(1.0 * RATE), 110.0, 1.0, 0.8)        # A
    pluck(int(2.0 * RATE), 146.83, 1.5, 0.7)       # D with G above it
    pluck(int(2.0 * RATE) + 480, 196.0, 1.5, 0.6)
    for i in range(int(3.5 * RATE), length):
        out[i] = 0.0
    peak = max(abs(v) for v in out)
    scale = 10 ** (-12 / 20) / peak
    return [v * scale for v in out]


# ------------------------------------------------------------------------------ Ardour's home
EXPORT_PRESET = "5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f12"
# The export: 32-bit float WAV at the session rate, no dither, no normalising, no silence added
# or trimmed; the file is named by the export's name alone.
EXPORT_FORMAT = """<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Render test float" id="5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f11" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
"""
EXPORT_PRESET_XML = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{preset}" name="Render test float">
  <ExportFormat id="5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f11"/>
  <ExportFilename>
    <Folder relative="0" path="{out_dir}"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""


def ardour_home(home, out_dir):
    """Ardour's settings in HOME: its dummy backend listed (it is only when told to), and the
    export preset (printed: its id) that writes into OUT_DIR."""
    config = os.path.join(home, ".config", "ardour7")
    os.makedirs(os.path.join(config, "export"), exist_ok=True)
    with open(os.path.join(config, "config"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="hide-dummy-backend" value="0"/>\n  </Config>\n</Ardour>\n')
    with open(os.path.join(config, "export", "render-test.format"), "w", encoding="utf-8") as f:
        f.write(EXPORT_FORMAT)
    with open(os.path.join(config, "export", "render-test.preset"), "w", encoding="utf-8") as f:
        f.write(EXPORT_PRESET_XML.format(preset=EXPORT_PRESET, out_dir=out_dir))
    print(EXPORT_PRESET)


# ------------------------------------------------------------------------------- a MIDI file
def midi_file(path, events):
    """A standard MIDI file (format 0) of control changes, each SAMPLE:CH:CC:VALUE: 24,000 ticks
    a quarter note at 120 beats a minute, so that a tick is a sample at 48 kHz. Ardour keeps a
    region's events on its own grid of 1,920 ticks a beat (12.5 samples at this tempo): a time
    that is a multiple of 25 samples is on both."""
    parsed = sorted(tuple(int(x) for x in e.split(":")) for e in events)

    def number(value):
        out = [value & 0x7F]
        while value > 0x7F:
            value >>= 7
            out.insert(0, (value & 0x7F) | 0x80)
        return bytes(out)

    track = number(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
    now = 0
    for sample, channel, cc, value in parsed:
        track += number(sample - now) + bytes([0xB0 | (channel - 1), cc, value])
        now = sample
    track += number(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 24000))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


# ------------------------------------------------------------------------------- the session file
def add_region(session_path, audio_path, track_name, frames, kind="audio", discrete=()):
    """Puts a file (a WAV for an audio track, a standard MIDI file for a MIDI track) on the
    track's playlist at the session start, FRAMES long. Ardour plays a controller's values as a
    line it draws between them (a stream of values in between) unless its lane is set to
    discrete steps: the controllers in discrete (numbers, channel 1) are."""
    text = open(session_path, encoding="utf-8").read()
    root = ET.fromstring(text)
    tempo = root.find("TempoMap")
    clocks = int(tempo.get("superclocks-per-second")) if tempo is not None else 282240000
    # Lengths are counts at a position ("a<superclocks>@a<position>"), positions plain.
    length = f"a{frames * clocks // RATE}@a0"

    next_id = int(root.get("id-counter"))
    source_id, whole_id, region_id = next_id, next_id + 1, next_id + 2
    root.set("id-counter", str(next_id + 3))

    route = next(r for r in root.iter("Route") if r.get("name") == track_name)
    playlist = next(p for p in root.find("Playlists") if p.get("id") == route.get(f"{kind}-playlist"))

    ET.SubElement(root.find("Sources"), "Source", {
        "name": audio_path, "type": kind, "flags": "", "id": str(source_id),
        "captured-for": "", "take-id": "", "channel": "0", "origin": audio_path, "gain": "1"})
    for cc in discrete:
        ET.SubElement(root.find("Sources")[-1], "InterpolationStyle", {"parameter": f"midicc-0-{cc}", "style": "Discrete"})

    def region(parent, name, rid, whole):
        # No fades and no envelope: the region plays the file's samples as they are.
        return ET.SubElement(parent, "Region", {
            "name": name, "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
            "automation-bypass": "0", "whole-file": "1" if whole else "0", "import": "0",
            "external": "1", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0",
            "hidden": "0", "position-locked": "0", "valid-transients": "0", "start": "a0",
            "length": length, "position": "a0", "beat": "0", "sync-position": "a0",
            "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1", "shift": "1",
            "layering-index": "0", "envelope-active": "0", "default-fade-in": "0",
            "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
            "scale-amplitude": "1", "id": str(rid), "type": kind, "first-edit": "nothing",
            "source-0": str(source_id), "master-source-0": str(source_id), "channels": "1"})

    region(root.find("Regions"), "di", whole_id, True)
    region(playlist, "di.1", region_id, False)
    ET.ElementTree(root).write(session_path, encoding="UTF-8", xml_declaration=True)


# ------------------------------------------------------------------------- the plug-in's LV2 state
# The framework's base-64 text ("<byte count>.<digits>") of its XML block (a magic number, the
# text's length, the text), decoded as for the application's settings file.
XML_BLOCK_MAGIC = 0x21324356
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from decode_state import decode as decode_block  # noqa: E402


def lv2_state(session_dir, ids):
    """The values the newest saved state of the session's plug-in holds for ids."""
    states = glob.glob(os.path.join(session_dir, "plugins", "*", "state*", "state.ttl"))
    if not states:
        raise SystemExit(f"{session_dir}: no saved LV2 state")
    newest = max(states, key=lambda p: int(re.search(r"state(\d+)", p).group(1)))
    match = re.search(r'<urn:quarnaudio:torvexel:StateString>\s+"([^"]*)"', open(newest, encoding="utf-8").read())
    if not match:
        raise SystemExit(f"{newest}: no TorVexel state")
    block = decode_block(match.group(1))
    magic, size = struct.unpack_from("<Ii", block, 0)
    if magic != XML_BLOCK_MAGIC:
        raise SystemExit(f"{newest}: the state is not an XML block")
    document = ET.fromstring(block[8:8 + size].rstrip(b"\0").decode("utf-8"))
    values = {p.get("id"): p.get("value") for p in document.iter("PARAM")}
    print(" ".join(f"{i}={values.get(i, '?')}" for i in ids))


# ------------------------------------------- a cable or MIDI bindings written into the saved state
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def encode_block(block):
    """The framework's base-64 text of bytes, as decode_block reads it."""
    value = int.from_bytes(block, "little")
    digits = "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range((8 * len(block) + 5) // 6))
    return f"{len(block)}.{digits}"


def edited(block, edit):
    """The XML block (magic, length, text) with its document changed by edit(document)."""
    magic, size = struct.unpack_from("<Ii", block, 0)
    if magic != XML_BLOCK_MAGIC:
        raise SystemExit("the state is not an XML block")
    document = ET.fromstring(block[8:8 + size].rstrip(b"\0").decode("utf-8"))
    edit(document)
    text = b'<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(document, encoding="utf-8") + b"\0"
    return struct.pack("<Ii", XML_BLOCK_MAGIC, len(text)) + text


def draw_cable(document, cable):
    """One more drawn cable, its equaliser set."""
    routing = document.find("Routing")
    if routing is None:
        routing = ET.SubElement(document, "Routing")
    src, dst, low, mid, high, mix, phase = cable
    connection = ET.Element("Connection", {"src": src, "dst": dst, "enabled": "1", "low": low, "mid": mid,
                                           "high": high, "mix": mix, "phase": phase})
    routing.insert(0, connection)


def bind_midi(document, bindings):
    """The MIDI bindings (CH:CC:TARGET[:MODE] each) as the MIDI panel keeps them, in place of
    any the state had: program changes on, every channel received."""
    for old in document.findall("MidiMap"):
        document.remove(old)
    midi_map = ET.SubElement(document, "MidiMap", {"programChanges": "1", "channel": "0"})
    for binding in bindings:
        channel, cc, *target = binding.split(":")
        mode = target.pop() if len(target) > 1 and target[-1] in ("continuous", "choice", "latch", "toggle") else ""
        attributes = {"channel": channel, "cc": cc, "target": ":".join(target)}
        if mode:
            attributes["mode"] = mode
        ET.SubElement(midi_map, "Binding", attributes)


def edit_states(session_dir, edit, what):
    """Changes every saved state of the session's plug-in with edit(document), as though the
    player had made the change before saving: the LV2 states (state.ttl) and the VST3 state in
    the session file (the component's chunk: the plug-in's XML block, then the framework's own
    data, and the list of chunks with their offsets). Prints how many states it changed."""
    changed = 0
    for path in glob.glob(os.path.join(session_dir, "plugins", "*", "state*", "state.ttl")):
        text = open(path, encoding="utf-8").read()
        pattern = r'(<urn:quarnaudio:torvexel:StateString>\s+")([^"]*)(")'
        match = re.search(pattern, text)
        if match:
            block = edited(decode_block(match.group(2)), edit)
            text = text[:match.start(2)] + encode_block(block) + text[match.end(2):]
            open(path, "w", encoding="utf-8").write(text)
            changed += 1

    for path in glob.glob(os.path.join(session_dir, "*.ardour")):
        text = open(path, encoding="utf-8").read()

        def rewrite(match):
            nonlocal changed
            chunk = base64.b64decode(match.group(1))
            if chunk[:4] != b"VST3":
                return match.group(0)
            list_at = struct.unpack_from("<q", chunk, 40)[0]
            if chunk[list_at:list_at + 4] != b"List":
                raise SystemExit(f"{path}: the VST3 chunk has no list of chunks")
            entries = []
            for k in range(struct.unpack_from("<i", chunk, list_at + 4)[0]):
                at = list_at + 8 + 20 * k
                entries.append((chunk[at:at + 4], *struct.unpack_from("<qq", chunk, at + 4)))
            component = [e for e in entries if e[0] == b"Comp"]
            if len(component) != 1:
                raise SystemExit(f"{path}: no single component state in the VST3 chunk")
            _, offset, size = component[0]
            state = chunk[offset:offset + size]
            old_length = 8 + struct.unpack_from("<i", state, 4)[0]
            new_state = edited(state[:old_length], edit) + state[old_length:]
            grow = len(new_state) - len(state)
            body = chunk[:offset] + new_state + chunk[offset + size:list_at]
            listing = chunk[list_at:list_at + 8]
            for name, o, n in entries:
                listing += name + struct.pack("<qq", o + (grow if o > offset else 0), n + (grow if name == b"Comp" else 0))
            body = body[:40] + struct.pack("<q", list_at + grow) + body[48:]
            changed += 1
            return "<chunk>" + base64.b64encode(body + listing + chunk[list_at + 8 + 20 * len(entries):]).decode() + "</chunk>"

        text = re.sub(r"<chunk>([^<]*)</chunk>", rewrite, text)
        open(path, "w", encoding="utf-8").write(text)

    if changed == 0:
        raise SystemExit(f"{session_dir}: no saved state of the plug-in to write {what} into")
    print(changed)


# --------------------------------------------------------------------------------- the LV2 ports
def lv2_ports(lv2info_path):
    """Counts the audio ports in lv2info's listing: "<inputs> <outputs> <output groups>"."""
    inputs = outputs = 0
    groups = set()
    for block in re.split(r"\n\s*Port \d+:", open(lv2info_path, encoding="utf-8").read())[1:]:
        if "lv2core#AudioPort" not in block:
            continue
        if "lv2core#InputPort" in block:
            inputs += 1
        else:
            outputs += 1
            group = re.search(r"Group:\s+(\S+)", block)
            groups.add(group.group(1) if group else "")
    print(inputs, outputs, len(groups))


# ---------------------------------------------------------------------------------- the comparison
def compare(host_path, ref_path, latency):
    host_channels, host_rate, host, _ = read_wav(host_path)
    ref_channels, ref_rate, ref, _ = read_wav(ref_path)
    if host_channels != ref_channels or host_rate != ref_rate:
        raise SystemExit(f"layouts differ: {host_channels} ch at {host_rate} Hz against "
                         f"{ref_channels} ch at {ref_rate} Hz")
    frames = min(len(host[0]), len(ref[0]) - latency)
    peak_diff = peak = 0.0
    for h, r in zip(host, ref):
        for i in range(frames):
            peak_diff = max(peak_diff, abs(h[i] - r[i + latency]))
            peak = max(peak, abs(h[i]))
    print(f"{db(peak_diff):.1f} {frames} {db(peak):.1f}")


def lag(a_path, b_path, longest):
    """The delay of B against A in samples, to a fraction of a sample, from the correlation of
    their left channels over the first half second (searched within +-longest samples, the
    peak refined by a parabola through it and its neighbours)."""
    _, _, a, _ = read_wav(a_path)
    _, _, b, _ = read_wav(b_path)
    x, y = a[0], b[0]
    span = range(longest + 1, min(RATE // 2, len(x) - longest - 1, len(y) - longest - 1))
    correlation = {k: sum(x[i] * y[i + k] for i in span) for k in range(-longest - 1, longest + 2)}
    best = max(range(-longest, longest + 1), key=correlation.get)
    before, at, after = correlation[best - 1], correlation[best], correlation[best + 1]
    curve = before - 2 * at + after
    print(f"{best + (0.5 * (before - after) / curve if curve else 0.0):.2f}")


def first_difference(a_path, b_path):
    """The first frame where A and B differ by more than -100 dBFS in any channel, "none" when
    they do not, and how loud the difference gets from there."""
    _, _, a, _ = read_wav(a_path)
    _, _, b, _ = read_wav(b_path)
    limit = 10 ** (-100 / 20)
    frames = min(len(a[0]), len(b[0]))
    first = min((i for ca, cb in zip(a, b) for i in range(frames) if abs(ca[i] - cb[i]) > limit), default=None)
    if first is None:
        print("none")
        return
    peak = max(abs(ca[i] - cb[i]) for ca, cb in zip(a, b) for i in range(first, frames))
    print(f"{first} {db(peak):.1f}")


def same(a_path, b_path):
    a_channels, _, a, a_body = read_wav(a_path)
    b_channels, _, b, b_body = read_wav(b_path)
    if a_body == b_body:
        print("identical")
        return
    if a_channels != b_channels or len(a[0]) != len(b[0]):
        print(f"different layouts: {a_channels}x{len(a[0])} against {b_channels}x{len(b[0])}")
        return
    first = min(i for ca, cb in zip(a, b) for i in range(len(ca)) if ca[i] != cb[i])
    diff = max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca, cb))
    print(f"differ from frame {first}, peak difference {db(diff):.1f} dBFS")


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "di":
        samples = plucked_take()
        write_float_wav(argv[2], [samples])
        print(len(samples))
    elif command == "add-region":
        add_region(argv[2], argv[3], argv[4], int(argv[5]))
    elif command == "add-midi-region":
        add_region(argv[2], argv[3], argv[4], int(argv[5]), "midi", argv[6:])
    elif command == "ardour-home":
        ardour_home(argv[2], argv[3])
    elif command == "midi-file":
        midi_file(argv[2], argv[3:])
    elif command == "lv2-state":
        lv2_state(argv[2], argv[3:])
    elif command == "add-cable":
        edit_states(argv[2], lambda document: draw_cable(document, argv[3].split(":")), "a cable")
    elif command == "add-midi-map":
        edit_states(argv[2], lambda document: bind_midi(document, argv[3:]), "MIDI bindings")
    elif command == "lv2-ports":
        lv2_ports(argv[2])
    elif command == "lag":
        lag(argv[2], argv[3], int(argv[4]))
    elif command == "join":
        write_float_wav(argv[2], [c for path in argv[3:] for c in read_wav(path)[2]])
    elif command == "info":
        channels, _, samples, _ = read_wav(argv[2])
        print(channels, len(samples[0]))
    elif command == "compare":
        compare(argv[2], argv[3], int(argv[4]))
    elif command == "first-difference":
        first_difference(argv[2], argv[3])
    elif command == "same":
        same(argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
