#!/usr/bin/env python3
"""Plays scenes of several sources at once through brevlin-scene and checks
that each sound's filters act on that sound alone: natively the program
renders on FAudio, under Wine it plays through the real DLL and Wine's
XAudio2 (which is FAudio) and ALSA keeps what was played.

  check_path_filters.py native PROGRAM
  check_path_filters.py wine WINE_RUN PROGRAM

Checks, each against the same sound played alone:
- an unoccluded 6 kHz tone keeps its level within 0.5 dB beside a 200 Hz
  tone at occlusion 1.0, at occlusion 0.5 and at obstruction 0.7, whichever
  of the two is made and started first;
- a noise source's reverb keeps its 300 Hz-1 kHz and 6-14 kHz levels within
  0.5 dB when seven silent sources share its effects level, and when those
  are occluded;
- occlusion still muffles the occluded sound itself: at 0.5 a 7 kHz tone is
  at least 6 dB down.
"""
import cmath
import math
import os
import struct
import subprocess
import sys
import tempfile

TOLERANCE_DB = 0.5


def read_wav(path):
    """The channels of a PCM or float WAV file, and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    at = 12
    fmt = None
    samples = None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("%s has no format or no data" % path)
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:
        tag = 3 if bits == 32 and struct.unpack_from("<H", data, data.find(b"fmt ") + 8 + 24)[0] == 3 else 1
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(samples) // 2), samples[:len(samples) // 2 * 2])]
    else:
        raise ValueError("%s: format %d with %d bits" % (path, tag, bits))
    return [list(values[c::channels]) for c in range(channels)], rate


def fft(values):
    """In-place iterative radix-2 transform of a list of complex numbers."""
    n = len(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            values[i], values[j] = values[j], values[i]
    length = 2
    while length <= n:
        step = cmath.exp(-2j * math.pi / length)
        half = length // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, length):
            for k in range(half):
                a = values[start + k]
                b = values[start + k + half] * twiddles[k]
                values[start + k] = a + b
                values[start + k + half] = a - b
        length *= 2
    return values


SIZE = 1024
WINDOW = [0.5 - 0.5 * math.cos(2 * math.pi * i / SIZE) for i in range(SIZE)]


def band_energies(channels, rate, bands):
    """The energy of each band (low, high in Hz) over the whole sound, summed
    over the channels: Hann-windowed blocks overlapping by half, which add
    up to the same at any offset of the sound in the file."""
    totals = [0.0] * len(bands)
    ranges = [(int(math.ceil(lo * SIZE / rate)), int(hi * SIZE / rate)) for lo, hi in bands]
    for signal in channels:
        for start in range(0, max(1, len(signal) - SIZE + 1), SIZE // 2):
            block = signal[start:start + SIZE]
            if len(block) < SIZE or not any(block):
                continue
            spectrum = fft([complex(v * w) for v, w in zip(block, WINDOW)])
            for b, (first, last) in enumerate(ranges):
                totals[b] += sum(abs(spectrum[k]) ** 2 for k in range(first, last + 1))
    return totals


def decibels(ratio):
    return 10.0 * math.log10(ratio) if ratio > 0 else -math.inf


class Player:
    def __init__(self, mode, arguments, folder):
        self.mode = mode
        self.arguments = arguments
        self.folder = folder
        self.count = 0

    def play(self, scene, reverb_volume):
        """Plays the scene text with that reverb volume; returns its channels and rate."""
        self.count += 1
        name = os.path.join(self.folder, "scene%d" % self.count)
        os.makedirs(os.path.join(name, "System"))
        with open(os.path.join(name, "System", "Quorrel.ini"), "w") as f:
            f.write("[PARAMETERS]\nReverbVolume=%s\n" % reverb_volume)
        with open(os.path.join(name, "test.scene"), "w") as f:
            f.write(scene)
        out = os.path.join(name, "out.wav")
        if self.mode == "native":
            command = [self.arguments[0], "--float", "--no-picture", "-q", "-o", out, "test.scene"]
            environment = dict(os.environ)
        else:
            command = ["sh", self.arguments[0], self.arguments[1], "-q", "test.scene"]
            environment = dict(os.environ, BREVLIN_CAPTURE=out)
        result = subprocess.run(command, cwd=name, env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        if result.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("the scene failed (status %d): %s" % (
                result.returncode, result.stdout.decode("utf-8", "replace")[-400:]))
        return read_wav(out)


HEADER = "listener orientation 0 0 1  0 0 1\n"


def tones_scene(neighbour, occluded_first):
    """A 6 kHz tone on the right; with a neighbour, a 200 Hz tone on the left
    with that property ("occlusion 1.0" etc.), made and started before or
    after the 6 kHz one."""
    high = ("source high sound high\nsource high position 5 0 5\n", "at 0 start high\n")
    if neighbour is None:
        parts = [high]
    else:
        low = ("source low sound low\nsource low position -5 0 5\nsource low %s\n" % neighbour,
               "at 0 start low\n")
        parts = [low, high] if occluded_first else [high, low]
    return ("duration 1.3\n" + HEADER +
            "sound high tone 6000 rate 44100 length 1 amplitude 0.4\n"
            "sound low tone 200 rate 44100 length 1 amplitude 0.4\n" +
            "".join(p[0] for p in parts) + "".join(p[1] for p in parts))


def reverb_scene(silent, occluded):
    """Noise far in front (its direct sound 32 dB down, its reverb at full
    level), and that many silent sources at its effects level, three made
    before it and the rest after."""
    def quiet(i):
        return ("source quiet%d sound nothing\nsource quiet%d position %d 0 3\n"
                "source quiet%d effects 1\n%s" % (
                    i, i, i - 4, i, "source quiet%d occlusion 1\n" % i if occluded else ""))
    names = ["quiet%d" % i for i in range(silent)]
    text = ("duration 2.8\n" + HEADER +
            "sound hiss noise rate 44100 length 1 amplitude 0.5\n"
            "sound nothing tone 440 rate 44100 length 1 amplitude 0\n")
    text += "".join(quiet(i) for i in range(min(3, silent)))
    text += "source hiss sound hiss\nsource hiss position 0 0 40\nsource hiss effects 1\n"
    text += "".join(quiet(i) for i in range(3, silent))
    text += "at 0 start hiss\n" + "".join("at 0 start %s\n" % n for n in names)
    return text


def muffle_scene(occlusion):
    return ("duration 1.3\n" + HEADER +
            "sound high tone 7000 rate 44100 length 1 amplitude 0.4\n"
            "source high sound high\nsource high position 0 0 5\n"
            "source high occlusion %s\nat 0 start high\n" % occlusion)


def main():
    mode = sys.argv[1]
    arguments = sys.argv[2:]
    faults = []

    def expect(condition, text):
        print(("ok:    " if condition else "FAULT: ") + text)
        if not condition:
            faults.append(text)

    with tempfile.TemporaryDirectory() as folder:
        player = Player(mode, arguments, folder)
        tone_band = [(5800.0, 6200.0)]

        channels, rate = player.play(tones_scene(None, False), 0)
        alone = band_energies(channels, rate, tone_band)[0]
        expect(alone > 0, "the 6 kHz tone alone is heard")
        for neighbour in ("occlusion 1.0", "occlusion 0.5", "obstruction 0.7"):
            for occluded_first in (True, False):
                channels, rate = player.play(tones_scene(neighbour, occluded_first), 0)
                beside = band_energies(channels, rate, tone_band)[0]
                change = decibels(beside / alone)
                expect(abs(change) <= TOLERANCE_DB,
                       "6 kHz tone beside a 200 Hz one at %s, made %s: %+.2f dB" % (
                           neighbour, "second" if occluded_first else "first", change))

        bands = [(300.0, 1000.0), (6000.0, 14000.0)]
        channels, rate = player.play(reverb_scene(0, False), 3.0)
        reverb_alone = band_energies(channels, rate, bands)
        for occluded in (False, True):
            channels, rate = player.play(reverb_scene(7, occluded), 3.0)
            shared = band_energies(channels, rate, bands)
            for (lo, hi), a, s in zip(bands, reverb_alone, shared):
                change = decibels(s / a)
                expect(abs(change) <= TOLERANCE_DB,
                       "noise reverb %d-%d Hz beside seven silent sources%s: %+.2f dB" % (
                           lo, hi, ", occluded" if occluded else "", change))

        muffle_band = [(6800.0, 7200.0)]
        channels, rate = player.play(muffle_scene(0), 0)
        open_level = band_energies(channels, rate, muffle_band)[0]
        channels, rate = player.play(muffle_scene(0.5), 0)
        occluded_level = band_energies(channels, rate, muffle_band)[0]
        change = decibels(occluded_level / open_level)
        expect(change <= -6.0, "a 7 kHz tone at occlusion 0.5: %+.2f dB" % change)

    if faults:
        print("%d fault(s)" % len(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
