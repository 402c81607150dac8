#!/usr/bin/env python3
# How much of a recording's sound is one tone: reads signed 16-bit mono
# samples at RATE Hz from standard input (ffmpeg -f s16le -ac 1 -ar RATE -),
# and prints, over whole blocks of one second, the share of the signal's
# power at FREQUENCY (Goertzel; 1.0 is a pure tone) and its RMS level
# relative to full scale.
#   tone.py RATE FREQUENCY
import math
import struct
import sys


def main():
    rate, frequency = int(sys.argv[1]), float(sys.argv[2])
    data = sys.stdin.buffer.read()
    samples = struct.unpack(f'<{len(data) // 2}h', data[: len(data) // 2 * 2])
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    tone = total = 0.0
    blocks = len(samples) // rate
    for b in range(blocks):
        block = samples[b * rate : (b + 1) * rate]
        s1 = s2 = 0.0
        for x in block:
            s1, s2 = x + coefficient * s1 - s2, s1
        magnitude2 = s1 * s1 + s2 * s2 - coefficient * s1 * s2
        # For a sine of amplitude A this is A^2/2, the same as its mean square.
        tone += 2 * magnitude2 / (rate * rate)
        total += sum(x * x for x in block) / rate
    if blocks == 0 or total == 0:
        print('0.000 0.000000')
        return
    print(f'{tone / total:.3f} {math.sqrt(total / blocks) / 32768:.6f}')


main()
