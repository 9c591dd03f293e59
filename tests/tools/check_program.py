#!/usr/bin/env python3
"""Runs brevlin-check.exe under Wine as a player would and checks what it
says and, with the sound device's capture, what was heard.

  check_program.py capture EMULATOR PROGRAM PROVIDER CAPTURE.wav
      Everything must work (exit status 0, every step reported), and the
      first sound of the capture must move from the left to the right.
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


def run(emulator, program, provider, env):
    result = subprocess.run([emulator, program, "--no-wait", provider], env=env,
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


def check_left_to_right(path):
    channels, rate = read_capture(path)
    if len(channels) < 2:
        print("the capture has %d channel(s)" % len(channels))
        return False
    left, right = channels[0], channels[1]
    onset = next((i for i in range(len(left)) if abs(left[i]) + abs(right[i]) > 0.01), None)
    if onset is None:
        print("the capture is silent")
        return False
    # The first sound lasts two seconds; its eight quarters of a second.
    window = rate // 4
    balances = []
    for k in range(8):
        a, b = onset + k * window, onset + (k + 1) * window
        l, r = rms(left[a:b]), rms(right[a:b])
        balances.append(20.0 * math.log10(max(r, 1e-9) / max(l, 1e-9)))
    print("right-minus-left level of each quarter second (dB): " +
          " ".join("%+.1f" % b for b in balances))
    ok = balances[0] < -3.0 and balances[-1] > 3.0
    # From one quarter to the next the sound only moves to the right.
    ok = ok and all(later > earlier - 1.0 for earlier, later in zip(balances, balances[1:]))
    if not ok:
        print("the first sound does not move from the left to the right")
    return ok


def main():
    mode, emulator, program, provider = sys.argv[1:5]
    env = dict(os.environ)
    if mode == "capture":
        capture = sys.argv[5]
        if os.path.exists(capture):
            os.remove(capture)
        env["BREVLIN_CAPTURE"] = capture
        status, text = run(emulator, program, provider, env)
        ok = status == 0 and expect_lines(text, [
            "XAudio2 2.7: present", "X3DAudio 1.7: present", "Loaded: Brevlin ",
            "Start-up: ok", "Activation: ok", "Output device: 2 channels, ",
            "Playing a sound moving from left to right ... done, the end was reported",
            "Playing a sound going once around you ... done, the end was reported",
            "Playing a sound in a cave ... done, the end was reported",
            "brevlin: info: output device 0: ", "Result: everything worked."])
        if "could not be removed" in text:
            print("the temporary folder with the host imitation was left behind")
            ok = False
        if status != 0:
            print("exit status %d" % status)
        ok = check_left_to_right(capture) and ok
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
