#!/usr/bin/env python3
"""Prints the plugin state XML that the standalone application keeps in its settings file.

The settings file stores the state block as "filterState": the framework's base-64 text
("<byte count>.<digits>", six bits per digit, least significant bits first) of its binary XML
block (a 4-byte magic number, a 4-byte length, then the UTF-8 XML text).
"""
import re
import sys

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode(text):
    count, digits = text.split(".", 1)
    value = 0
    for i, ch in enumerate(digits):
        value |= ALPHABET.index(ch) << (6 * i)
    return value.to_bytes((6 * len(digits) + 7) // 8, "little")[: int(count)]


def main(path):
    settings = open(path, encoding="utf-8").read()
    match = re.search(r'name="filterState" val="([^"]*)"', settings)
    if not match:
        sys.exit("no filterState in " + path)
    block = decode(match.group(1))
    length = int.from_bytes(block[4:8], "little")
    sys.stdout.write(block[8 : 8 + length].decode("utf-8", "replace") + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
