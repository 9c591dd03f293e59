#!/usr/bin/env python3
"""Runs brevlin-check.exe under Wine as a player would and checks what it
says and, with the sound device's capture, what was heard.

  check_program.py capture EMULATOR PROGRAM PROVIDER CAPTURE.wav
      Everything must work (exit status 0, every step reported), and the
      first sound of the capture must move from the left to the right,
      panned (both channels in time).
  check_program.py headphones EMULATOR PROGRAM PROVIDER CAPTURE.wav
      The same with --headphones: the program must say they are on, and the
      first sound must reach the left ear first, then the right.
  check_program.py headphones-surround EMULATOR PROGRAM PROVIDER CAPTURE.wav
      With --headphones on a 5.1 device: the program must say they are not
      used, and the first sound must start in the front left speaker alone
      and end in the front right one alone.
  check_program.py without-xaudio2 EMULATOR PROGRAM PROVIDER
      Run with Wine's XAudio2 2.7 switched off: the program must say so,
      name the runtime to install, show the provider's failing call in the
      log and exit with status 1.
"""
import math
import os
import struct
import subprocess
import sys


def run(emulator, program, provider, env, options=()):
    result = subprocess.run([emulator, program, "--no-wait", *options, provider], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=240)
    text = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print(text)
    return result.returncode, text


def expect_lines(text, lines):
    missing = [line for line in lines if line not in text]
    for line in missing:
        print("missing from the output: %r" % line)
    return not missing


def read_capture(path):
    """The channels of the capture (cmake/wine-run.sh writes 32-bit float
    WAV, its sizes filled in once the device has closed) and its rate."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif tag == b"data" and fmt is not None:
            code, channels, rate, _, _, bits = fmt
            if (code, bits) != (3, 32):
                raise ValueError("format %d with %d-bit samples, not 32-bit float" % (code, bits))
            body = data[at + 8:at + 8 + size]
            values = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
            frames = len(values) // channels
            return [values[c:frames * channels:channels] for c in range(channels)], rate
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def first_sound(path):
    """The left and right channel of the capture, its rate, and where its
    first sound starts (None: silent)."""
    channels, rate = read_capture(path)
    if len(channels) < 2:
        print("the capture has %d channel(s)" % len(channels))
        return None
    left, right = channels[0], channels[1]
    onset = next((i for i in range(len(left)) if abs(left[i]) + abs(right[i]) > 0.01), None)
    if onset is None:
        print("the capture is silent")
        return None
    return left, right, rate, onset


def right_ear_delay(left, right, rate, start):
    """How much later (ms) the right channel carries the sound than the left
    in the 50 ms from 20 ms after start (past the fade-in), from the
    cross-correlation peak within 1.5 ms either way (the demo's tone repeats
    every 3 ms)."""
    start, length = start + rate // 50, rate // 20
    reach = int(0.0015 * rate)
    a = left[start:start + length]

    def correlation(lag):
        b = right[start + lag:start + lag + length]
        return sum(x * y for x, y in zip(a, b))

    return max(range(-reach, reach + 1), key=correlation) * 1000.0 / rate


def check_first_sound(path, sound):
    """The first sound lasts two seconds and moves from the left to the
    right: its eight quarters of a second must say so, as `sound` says it is
    rendered ("panned" or "binaural" for two channels, "speakers" for the
    front pair of a surround device)."""
    found = first_sound(path)
    if found is None:
        return False
    left, right, rate, onset = found
    quarters = [onset + k * (rate // 4) for k in range(8)]
    balances = []
    for at in quarters:
        l, r = rms(left[at:at + rate // 4]), rms(right[at:at + rate // 4])
        balances.append(20.0 * math.log10(max(r, 1e-9) / max(l, 1e-9)))
    print("right-minus-left level of each quarter second (dB): " +
          " ".join("%+.1f" % b for b in balances))
    if sound == "speakers":
        # Between the front speakers it passes through the centre one; at
        # either end the other front speaker is silent, which a source
        # rendered for two ears never leaves either ear.
        ok = balances[0] < -40.0 and balances[-1] > 40.0
        if not ok:
            print("the first sound is not in one front speaker at each end")
        return ok
    delays = [right_ear_delay(left, right, rate, at) for at in quarters]
    print("the right channel's delay in each quarter second (ms): " +
          " ".join("%+.3f" % d for d in delays))
    sample = 1000.0 / rate
    if sound == "binaural":
        # A head delays the far ear, by about 0.6 ms for a source about 75
        # degrees to the left as at the start; the delay shrinks as the
        # source nears the front and turns to the left ear once it is past.
        ok = 0.3 <= delays[0] <= 1.0 and delays[-1] < -0.2 and all(
            later <= earlier + sample for earlier, later in zip(delays, delays[1:]))
    else:
        # Panning changes the levels only.
        ok = all(abs(d) <= sample for d in delays)
    if not ok:
        print("the first sound is not %s" % sound)
    # Below a few hundred hertz a head shadows the far ear by a few dB only.
    margin = 1.0 if sound == "binaural" else 3.0
    moved = balances[0] < -margin and balances[-1] > margin
    # From one quarter to the next the sound only moves to the right.
    moved = moved and all(later > earlier - 1.0 for earlier, later in zip(balances, balances[1:]))
    if not moved:
        print("the first sound does not move from the left to the right")
    return ok and moved


# The runs with the sound kept: the device's channel count, whether the
# program is asked for headphones, what it must say about them (None:
# nothing), and how the first sound is rendered.
CAPTURES = {
    "capture": (2, False, None, "panned"),
    "headphones": (2, True, "Headphones: on (every sound is rendered for two ears)", "binaural"),
    "headphones-surround": (6, True, "Headphones: not used on this device (6 channels, ",
                            "speakers"),
}


def main():
    mode, emulator, program, provider = sys.argv[1:5]
    env = dict(os.environ)
    if mode in CAPTURES:
        channels, headphones, said, sound = CAPTURES[mode]
        capture = sys.argv[5]
        if os.path.exists(capture):
            os.remove(capture)
        env["BREVLIN_CAPTURE"] = capture
        if channels != 2:
            env["BREVLIN_CAPTURE_CHANNELS"] = str(channels)
        status, text = run(emulator, program, provider, env,
                           ["--headphones"] if headphones else [])
        ok = status == 0 and expect_lines(text, [
            "XAudio2 2.7: present", "X3DAudio 1.7: present", "Loaded: Brevlin ",
            "Start-up: ok", "Activation: ok", "Output device: %d channels, " % channels,
            "Playing a sound moving from left to right ... done, the end was reported",
            "Playing a sound going once around you ... done, the end was reported",
            "Playing a sound in a cave ... done, the end was reported",
            "brevlin: info: output device 0: ", "Result: everything worked."] +
                                       ([said] if said else []))
        if said is None and "Headphones:" in text:
            print("headphones were not asked for, yet the program speaks of them")
            ok = False
        if "could not be removed" in text:
            print("the temporary folder with the host imitation was left behind")
            ok = False
        if status != 0:
            print("exit status %d" % status)
        ok = check_first_sound(capture, sound) and ok
    elif mode == "without-xaudio2":
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml,xaudio2_7="
        status, text = run(emulator, program, provider, env)
        ok = status == 1 and expect_lines(text, [
            "XAudio2 2.7: MISSING", "DirectX End-User Runtimes (June 2010)", "Activation: FAILED",
            "The provider says: ", "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x8",
            "Result: something did not work"])
        if status != 1:
            print("exit status %d, not 1" % status)
    else:
        print("unknown mode " + mode)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
