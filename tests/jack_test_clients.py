#!/usr/bin/python3
"""JACK clients for the application's audio-server test (Debian's python3-jack-client).

  jack_test_clients.py tone NAME FREQ AMPLITUDE
      A client NAME with one output port "out" playing a sine of FREQ Hz at AMPLITUDE (peak, full
      scale 1). It lives through its server: when the server goes away it asks for it again every
      0.2 s and plays on as soon as it is back, at the server's new rate (its port connections
      are not its business). Ends on SIGTERM.
  jack_test_clients.py pedal NAME
      A client NAME with one MIDI output port "out" that sends nothing: a footswitch left plugged
      in. It lives through its server as the tone does. Ends on SIGTERM.
  jack_test_clients.py level PORT SECONDS
      Connects an input to PORT, listens for SECONDS after a settling tenth of a second and prints
      "<rms dBFS> <blocks> <frames>" (the RMS of everything it heard; -200 for silence). Exits 1
      when it could not listen (no server, no such port, no block heard).
"""
import array
import math
import os
import signal
import sys
import threading
import time

import jack


def tone(name, freq, amplitude, midi=False):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.is_set():
        try:
            client = jack.Client(name, no_start_server=True)
        except jack.JackOpenError:
            stop.wait(0.2)
            continue
        gone = threading.Event()
        client.set_shutdown_callback(lambda status, reason: gone.set())
        if midi:
            client.midi_outports.register("out")
            client.activate()
            while not stop.is_set() and not gone.is_set():
                stop.wait(0.1)
            try:
                if not gone.is_set():
                    client.deactivate()
                client.close()
            except jack.JackError:
                pass
            continue
        out = client.outports.register("out")
        rate = client.samplerate
        # One period of the sine as raw floats, repeated to cover the longest block: a block is a
        # slice of it, so the process callback does no arithmetic per sample.
        period = rate / freq
        cycles = max(1, math.ceil(8192 / period))
        length = round(period * cycles)
        table = array.array("f", (amplitude * math.sin(2 * math.pi * freq * i / rate) for i in range(length)))
        raw = table.tobytes() * 2
        state = {"at": 0}

        @client.set_process_callback
        def process(frames):
            at = state["at"]
            out.get_buffer()[:] = raw[at * 4:(at + frames) * 4]
            state["at"] = (at + frames) % length

        client.activate()
        while not stop.is_set() and not gone.is_set():
            stop.wait(0.1)
        try:
            if not gone.is_set():
                client.deactivate()
            client.close()
        except jack.JackError:
            pass


def level(port_name, seconds):
    try:
        client = jack.Client("level-%d" % os.getpid(), no_start_server=True)
    except jack.JackOpenError:
        print("no JACK server", file=sys.stderr)
        return 1
    inport = client.inports.register("in")
    totals = {"squares": 0.0, "frames": 0, "blocks": 0, "listening": False}

    @client.set_process_callback
    def process(frames):
        if not totals["listening"]:
            return
        samples = array.array("f")
        samples.frombytes(bytes(inport.get_buffer()))
        totals["squares"] += sum(x * x for x in samples)
        totals["frames"] += frames
        totals["blocks"] += 1

    client.activate()
    try:
        client.connect(port_name, inport)
    except jack.JackError as error:
        print("cannot connect %s: %s" % (port_name, error), file=sys.stderr)
        client.close()
        return 1
    time.sleep(0.1)
    totals["listening"] = True
    time.sleep(seconds)
    totals["listening"] = False
    client.deactivate()
    client.close()
    if totals["frames"] == 0:
        print("no block heard", file=sys.stderr)
        return 1
    rms = math.sqrt(totals["squares"] / totals["frames"])
    print("%.3f %d %d" % (20 * math.log10(rms) if rms > 0 else -200.0, totals["blocks"], totals["frames"]))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "tone":
        tone(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif len(sys.argv) == 3 and sys.argv[1] == "pedal":
        tone(sys.argv[2], 0.0, 0.0, midi=True)
    elif len(sys.argv) == 4 and sys.argv[1] == "level":
        sys.exit(level(sys.argv[2], float(sys.argv[3])))
    else:
        sys.exit(__doc__)
