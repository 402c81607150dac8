#!/usr/bin/env python3
# What a WAV file holds, as the end-to-end runs check it: prints
#   riff=RIFF wave=WAVE format=1 channels=1 rate=16000 bits=16 whole=yes seconds=2.310 peak_hz=440 share=0.981
# with `whole` telling whether the RIFF and data sizes match the file's,
# `peak_hz` the strongest frequency between 100 and 2000 Hz (to the hertz)
# and `share` the part of the signal's power at FREQUENCY (Goertzel over
# blocks of a tenth of a second; 1.0 is a pure tone). 16-bit PCM only.
#   wav_tone.py FILE FREQUENCY
import math
import struct
import sys


def goertzel_power(samples, rate, frequency):
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (len(samples) ** 2)


def main():
    path, frequency = sys.argv[1], float(sys.argv[2])
    data = open(path, 'rb').read()
    if len(data) < 44:
        print('riff=none')
        return
    riff, riff_size, wave = data[0:4], struct.unpack('<I', data[4:8])[0], data[8:12]
    audio_format, channels, rate = struct.unpack('<HHI', data[20:28])
    bits = struct.unpack('<H', data[34:36])[0]
    data_size = struct.unpack('<I', data[40:44])[0]
    whole = riff_size == len(data) - 8 and data_size == len(data) - 44 and data[36:40] == b'data'
    count = (len(data) - 44) // 2
    samples = struct.unpack(f'<{count}h', data[44 : 44 + count * 2]) if bits == 16 else ()
    # The strongest frequency over the file's loudest second (a shorter
    # file: all of it): 10 Hz steps, then to the hertz around the best. A
    # source with gaps leaves stretches of zeros, and a second across one
    # splices the tone out of phase, which moves its peak by a few hertz: a
    # second without a gap (no 5 ms of zeros) is taken where there is one.
    window = ()
    if rate > 0:
        step = rate // 10
        starts = range(0, max(1, count - rate + 1), step)
        gap = max(1, rate // 200)

        def whole_second(at):
            run = 0
            for x in samples[at : at + rate]:
                run = run + 1 if x == 0 else 0
                if run >= gap:
                    return False
            return True

        unbroken = [at for at in starts if whole_second(at)] or list(starts)
        loudest = max(unbroken, key=lambda at: sum(x * x for x in samples[at : at + rate : 8]))
        window = samples[loudest : loudest + rate]
    peak = 0
    if window:
        best = max(range(100, 2001, 10), key=lambda f: goertzel_power(window, rate, f))
        peak = max(range(best - 10, best + 11), key=lambda f: goertzel_power(window, rate, f))
    tone = total = 0.0
    block = rate // 10 if rate > 0 else 0
    for at in range(0, count - block + 1, block) if block > 0 else ():
        part = samples[at : at + block]
        # For a sine of amplitude A this is A^2/2, the same as its mean square.
        tone += 2 * goertzel_power(part, rate, frequency) * block
        total += sum(x * x for x in part)
    share = tone / total if total > 0 else 0.0
    print(
        f"riff={riff.decode('latin1')} wave={wave.decode('latin1')} format={audio_format} "
        f"channels={channels} rate={rate} bits={bits} whole={'yes' if whole else 'no'} "
        f"seconds={count / max(1, rate) / max(1, channels):.3f} peak_hz={peak} share={share:.3f}"
    )


main()
