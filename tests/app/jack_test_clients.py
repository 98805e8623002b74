#!/usr/bin/python3
"""JACK clients for the application's audio-server test (Debian's python3-jack-client).

  jack_test_clients.py tone NAME FREQ AMPLITUDE
      A client NAME with one output port "out" playing a sine of FREQ Hz at AMPLITUDE (peak, full
      scale 1). It lives through its server: when the server goes away it asks for it again every
      0.2 s and plays on as soon as it is back, at the server's new rate (its port connections
      are not its business). Ends on SIGTERM.
  jack_test_clients.py pedal NAME
      A client NAME with one MIDI output port "out" that sends nothing (it empties the port every
      cycle): a footswitch left plugged in. It lives through its server as the tone does. Ends on
      SIGTERM.
  jack_test_clients.py level PORT SECONDS
      Connects an input to PORT and listens to SECONDS of audio (the server's frames, however
      long a busy machine takes to deliver them), then prints "<rms dBFS> <blocks> <frames>
      <blocks the server skipped> <blocks before the connection was live>" (the RMS of
      everything it heard; -200 for silence). Only blocks that came through the connection
      count: the server takes a new connection into its graph at the start of a later cycle (a
      few cycles later on a busy machine), and until then the port reads as silence. Exits 1
      when it could not listen (no server, no such port, nothing heard within a minute).
"""
import array
import math
import os
import signal
import sys
import threading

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
        state = {"at": 0, "closing": False}
        # Held by the process callback while it writes into the port's buffer: closing the client
        # unmaps the server's shared memory, and a callback still writing then would crash (it
        # did, on a busy machine, when the server went away mid-block).
        writing = threading.Lock()
        if midi:
            # Like any JACK MIDI client it empties its port every cycle: one with no process
            # callback, connected to the application, held the application silent.
            pedal = client.midi_outports.register("out")

            def fill(frames):
                pedal.clear_buffer()
        else:
            out = client.outports.register("out")
            rate = client.samplerate
            # One period of the sine as raw floats, repeated to cover the longest block: a block
            # is a slice of it, so the process callback does no arithmetic per sample.
            period = rate / freq
            cycles = max(1, math.ceil(8192 / period))
            length = round(period * cycles)
            table = array.array("f", (amplitude * math.sin(2 * math.pi * freq * i / rate) for i in range(length)))
            raw = table.tobytes() * 2

            def fill(frames):
                at = state["at"]
                out.get_buffer()[:] = raw[at * 4:(at + frames) * 4]
                state["at"] = (at + frames) % length

        @client.set_process_callback
        def process(frames):
            with writing:
                if not state["closing"]:
                    fill(frames)

        client.activate()
        while not stop.is_set() and not gone.is_set():
            stop.wait(0.1)
        with writing:
            state["closing"] = True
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
    wanted = max(1, int(seconds * client.samplerate))
    totals = {"squares": 0.0, "frames": 0, "blocks": 0, "first": None, "last": None, "unconnected": 0}
    heard = threading.Event()

    @client.set_process_callback
    def process(frames):
        if heard.is_set():
            return
        if inport.number_of_connections == 0:
            totals["unconnected"] += 1
            return
        samples = array.array("f")
        samples.frombytes(bytes(inport.get_buffer()))
        totals["squares"] += sum(x * x for x in samples)
        totals["frames"] += frames
        totals["blocks"] += 1
        # The server's frame clock: the blocks it ran without us in between were skipped.
        at = client.last_frame_time
        totals["first"] = at if totals["first"] is None else totals["first"]
        totals["last"] = at
        if totals["frames"] >= wanted:
            heard.set()

    client.activate()
    try:
        client.connect(port_name, inport)
    except jack.JackError as error:
        print("cannot connect %s: %s" % (port_name, error), file=sys.stderr)
        client.close()
        return 1
    heard.wait(60)
    client.deactivate()
    client.close()
    if not heard.is_set():
        print("heard %d of %d frames within a minute" % (totals["frames"], wanted), file=sys.stderr)
        return 1
    rms = math.sqrt(totals["squares"] / totals["frames"])
    span = (totals["last"] - totals["first"]) // max(1, totals["frames"] // totals["blocks"]) + 1
    print("%.3f %d %d %d %d" % (20 * math.log10(rms) if rms > 0 else -200.0, totals["blocks"], totals["frames"],
                                max(0, span - totals["blocks"]), totals["unconnected"]))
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
