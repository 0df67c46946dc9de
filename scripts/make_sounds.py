#!/usr/bin/env python3
"""Writes the workbench's three built-in notification sounds as small WAV files.

The sounds are this project's own: plain sine tones with a soft attack and decay, 16-bit mono at
22050 Hz. The output is deterministic, so running the script again reproduces the committed files.

    scripts/make_sounds.py [output-directory]   (default: src/ui/common/sounds)
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
VOLUME = 0.45


def tone(freq, seconds, volume=VOLUME):
    """One note with a 10 ms attack and an exponential decay, as 16-bit samples."""
    count = int(RATE * seconds)
    attack = int(RATE * 0.010)
    samples = []
    for i in range(count):
        envelope = min(1.0, i / attack) if attack else 1.0
        envelope *= math.exp(-4.0 * i / count)
        value = volume * envelope * (math.sin(2 * math.pi * freq * i / RATE)
                                     + 0.25 * math.sin(4 * math.pi * freq * i / RATE))
        samples.append(int(max(-1.0, min(1.0, value / 1.25)) * 32767))
    return samples


def silence(seconds):
    return [0] * int(RATE * seconds)


SOUNDS = {
    # A visitor arrives: two rising notes.
    "visit.wav": tone(660, 0.12) + tone(880, 0.22),
    # A chat request: a ringing pair, twice.
    "call.wav": tone(988, 0.12) + tone(784, 0.12) + silence(0.08) + tone(988, 0.12) + tone(784, 0.18),
    # A message: one short high note.
    "msg.wav": tone(1175, 0.16),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui", "common", "sounds")
    os.makedirs(out, exist_ok=True)
    for name, samples in SOUNDS.items():
        with wave.open(os.path.join(out, name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main()
