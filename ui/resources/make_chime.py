#!/usr/bin/env python3
"""Writes notify.wav: a short two-note chime, 16-bit mono PCM at 22050 Hz.

The program's own notification sound; run again to remake it."""
import math
import struct
import sys
import wave

RATE = 22050


def note(freq, seconds, volume):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        # Quick attack, exponential decay, a soft octave overtone: a bell-like ping.
        env = min(1.0, t / 0.005) * math.exp(-t * 9.0)
        s = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
        out.append(int(max(-1.0, min(1.0, volume * env * s / 1.3)) * 32767))
    return out


def main(path):
    samples = note(880.0, 0.16, 0.6) + note(1318.5, 0.34, 0.6)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", s) for s in samples))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "notify.wav")
