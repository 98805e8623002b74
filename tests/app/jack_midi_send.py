#!/usr/bin/env python3
"""A footswitch stand-in: a JACK MIDI client whose output port is connected to the given input
port; it sends the messages named on its standard input, one a line, and says "sent N" on its
standard output once the N-th has left in a process cycle.
    cc CHANNEL CONTROLLER VALUE
    pc CHANNEL PROGRAM
    jack_midi_send.py TARGET_PORT"""
import queue
import sys
import threading

import jack

client = jack.Client("footswitch", no_start_server=True)
port = client.midi_outports.register("out")
waiting = queue.Queue()
sent = 0
sent_lock = threading.Condition()


@client.set_process_callback
def process(frames):
    global sent
    port.clear_buffer()
    while True:
        try:
            data = waiting.get_nowait()
        except queue.Empty:
            break
        port.write_midi_event(0, data)
        with sent_lock:
            sent += 1
            sent_lock.notify_all()


with client:
    client.connect(port, sys.argv[1])
    print("connected", flush=True)
    count = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "cc" and len(words) == 4:
            channel, controller, value = map(int, words[1:])
            data = bytes([0xB0 | (channel - 1), controller, value])
        elif words[0] == "pc" and len(words) == 3:
            channel, program = map(int, words[1:])
            data = bytes([0xC0 | (channel - 1), program])
        else:
            print("bad line: " + line.strip(), flush=True)
            continue
        waiting.put(data)
        count += 1
        with sent_lock:
            sent_lock.wait_for(lambda: sent >= count, timeout=5)
        print("sent %d" % count, flush=True)
