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
  check_program.py no-device EMULATOR PROGRAM PROVIDER
      On a machine without an output device the result line itself must
      give the provider's reason.
  check_program.py not-brevlin EMULATOR PROGRAM PROVIDER
      Files that are not a Brevlin build (a system DLL, a text file renamed
      .m3d, a folder, another provider that stands for the game's own) must
      each be named for what they are, with no message insert left unfilled
      and nothing of theirs run.
  check_program.py options EMULATOR PROGRAM PROVIDER
      --help and -h list every option, --version and -v give the version,
      and an unknown option is refused, none of them taken for a path.
  check_program.py interrupted EMULATOR PROGRAM PROVIDER
      A folder an earlier, killed check left behind goes at the start; Ctrl-C
      (SIGINT, which Wine hands to the console's handler) during a sound
      removes the run's own folder and ends with status 130. With TEMP
      naming a missing folder the program names that folder.
"""
import math
import os
import re
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def run(emulator, program, provider, env, options=(), arguments=None):
    command = [emulator, program, *(["--no-wait", *options, provider] if arguments is None
                                    else arguments)]
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=240)
    text = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print("$ " + " ".join(command[1:]))
    print(text)
    return result.returncode, text


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_path(emulator, env, path):
    """Where a Windows path of the prefix lies on this machine."""
    result = subprocess.run([emulator, "winepath.exe", "-u", path], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return result.stdout.decode("utf-8", "replace").strip()


def temp_folder(emulator, env):
    result = subprocess.run([emulator, "cmd.exe", "/c", "echo %TEMP%"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    windows = result.stdout.decode("utf-8", "replace").strip()
    return windows, unix_path(emulator, env, windows)


def expect(ok, what):
    if not ok:
        print("FAILED: " + what)
    return ok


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
    "headphones-surround": (6, True, "Headphones: not used on this device: the device has 6 "
                            "channels (headphones need 2);", "speakers"),
}


def not_brevlin(emulator, program, provider, env):
    ok = True
    scratch = tempfile.mkdtemp(prefix="brevlin-check-files-")
    try:
        text_file = os.path.join(scratch, "notes.m3d")
        with open(text_file, "w") as f:
            f.write("not a DLL\n")
        # Another DLL under a provider's name stands for the game's original
        # provider: one of Wine's own, with its own version resource.
        original = os.path.join(scratch, "Original.m3d")
        shutil.copy(unix_path(emulator, env, "C:\\windows\\system32\\dsound.dll"), original)
        cases = [
            ("C:\\windows\\system32\\kernel32.dll",
             ["Loading: FAILED, this is not Brevlin:\n  \"", "version 10.",
              "Give the path of a Brevlin.m3d"]),
            (windows_path(text_file),
             ["Loading: FAILED (", windows_path(text_file),
              "This file is not a 32-bit Windows DLL at all"]),
            (windows_path(scratch), ["  is a folder, not a provider file"]),
            (windows_path(original),
             ["Loading: FAILED, this is not Brevlin but another 3D provider, perhaps the\n"
              "  game's original one: \"", "put Brevlin.m3d in its place"]),
        ]
        for path, said in cases:
            status, text = run(emulator, program, path, env)
            ok = expect(status == 1, "%s: exit status %d, not 1" % (path, status)) and ok
            ok = expect_lines(text, said) and ok
            ok = expect(re.search(r"%[0-9]", text) is None, "%s: an unfilled insert" % path) and ok
            ok = expect("not found" not in text, "%s: called not found" % path) and ok
            # Nothing of it was run as a provider: no log of one.
            ok = expect("The provider's log" not in text and "Start-up" not in text,
                        "%s: it was run as a provider" % path) and ok
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return ok


def options(emulator, program, provider, env):
    ok = True
    for flag in ("--help", "-h"):
        status, text = run(emulator, program, provider, env, arguments=[flag])
        ok = expect(status == 0, "%s: exit status %d" % (flag, status)) and ok
        ok = expect_lines(text, ["Usage: brevlin-check", "--headphones", "--no-wait",
                                 "-h, --help", "-v, --version", "Exit status"]) and ok
        ok = expect("Provider:" not in text, "%s taken for a path" % flag) and ok
        long_lines = [line for line in text.split("\n") if len(line) > 79]
        ok = expect(not long_lines, "lines wider than a console: %r" % long_lines) and ok
    for flag in ("--version", "-v"):
        status, text = run(emulator, program, provider, env, arguments=[flag])
        ok = expect(status == 0 and re.fullmatch(r"Brevlin Check \d+\.\d+\.\d+\n", text) is not None,
                    "%s: status %d, %r" % (flag, status, text)) and ok
    status, text = run(emulator, program, provider, env, arguments=["--frobnicate", provider])
    ok = expect(status == 2 and "Unknown option --frobnicate" in text and "Provider:" not in text,
                "an unknown option: status %d" % status) and ok
    return ok


def interrupted(emulator, program, provider, env):
    ok = True
    windows_temp, temp = temp_folder(emulator, env)
    if not temp or not os.path.isdir(temp):
        print("no temporary folder found (%r, %r)" % (windows_temp, temp))
        return False
    # What a check killed before its clean-up leaves (its process is gone).
    stale = os.path.join(temp, "brevlin-check-99999-0")
    os.makedirs(os.path.join(stale, "System"), exist_ok=True)
    for name in ("Mss32.dll", "brevlin.log", os.path.join("System", "Quorrel.ini")):
        with open(os.path.join(stale, name), "wb") as f:
            f.write(b"left behind\n")
    process = subprocess.Popen([emulator, program, "--no-wait", provider], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = b""
    deadline = time.time() + 120
    while b"Playing a sound moving from left to right" not in output and time.time() < deadline:
        chunk = process.stdout.read1(4096)
        if not chunk:
            break
        output += chunk
    # wine-run.sh execs Wine: this is the program's own process.
    process.send_signal(signal.SIGINT)
    rest, _ = process.communicate(timeout=120)
    text = (output + rest).decode("utf-8", "replace").replace("\r\n", "\n")
    print(text)
    ok = expect(process.returncode == 130, "exit status %d, not 130" % process.returncode) and ok
    ok = expect_lines(text, ["Removed %s\\brevlin-check-99999-0, left behind by an interrupted "
                             "check." % windows_temp.rstrip("\\"),
                             "Interrupted: the check stopped and removed its temporary folder "]) and ok
    ok = expect(not os.path.exists(stale), "the stale folder is still there") and ok
    own = re.search(r"removed its temporary folder (.*)\.\n", text)
    if own is not None:
        ok = expect(not os.path.exists(os.path.join(temp, own.group(1).split("\\")[-1])),
                    "its own folder %s is still there" % own.group(1)) and ok
    ok = expect("Result:" not in text, "it went on after the interruption") and ok
    # A TEMP that names a missing folder: the message names it.
    missing = "C:\\no folder here"
    status, text = run(emulator, "cmd.exe", provider, env, arguments=[
        "/c", "set TMP=%s&& set TEMP=%s&& %s --no-wait %s" % (
            missing, missing, windows_path(program), windows_path(provider))])
    ok = expect(status == 1, "with a missing TEMP: exit status %d" % status) and ok
    ok = expect_lines(text, ["Could not prepare a temporary folder in %s\\: " % missing]) and ok
    return ok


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
            "brevlin: info: Brevlin ", "-host build) loaded; log started ",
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
            "XAudio2 2.7: MISSING", "DirectX End-User Runtimes (June 2010)", "Activation: FAILED (",
            "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x8",
            "Result: something did not work"])
        if status != 1:
            print("exit status %d, not 1" % status)
    elif mode == "no-device":
        env["BREVLIN_SOUND_DEVICE"] = "none"
        status, text = run(emulator, program, provider, env)
        ok = expect(status == 1, "exit status %d, not 1" % status)
        ok = expect_lines(text, ["Start-up: ok", "Activation: FAILED (no output device)\n",
                                 "brevlin: error: no output device",
                                 "Result: something did not work: no output device"]) and ok
        ok = expect("(nothing; see the log below)" not in text, "no reason given") and ok
        # The engine was never up: the shut-down has nothing to say about it.
        ok = expect("nothing to take down" not in text, "the shut-down speaks of no engine") and ok
    elif mode == "not-brevlin":
        ok = not_brevlin(emulator, program, provider, env)
    elif mode == "options":
        ok = options(emulator, program, provider, env)
    elif mode == "interrupted":
        ok = interrupted(emulator, program, provider, env)
    else:
        print("unknown mode " + mode)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
