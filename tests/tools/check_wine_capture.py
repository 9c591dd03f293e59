#!/usr/bin/env python3
"""Runs a Windows program through cmake/wine-run.sh with BREVLIN_CAPTURE and
checks what it leaves: a WAV file whose header says what its samples are
(IEEE float, with sizes that match the file) holding the sound that was
played, and no per-run folder in the Wine state folder, whether the program
succeeds or fails.

  check_wine_capture.py WINE_RUN PROGRAM SCENE
"""
import math
import os
import struct
import subprocess
import sys
import tempfile


def state_folder():
    """Where cmake/wine-run.sh keeps its prefix and homes, as it chooses it."""
    default = os.path.join(os.environ.get("TMPDIR", "/tmp"), "brevlin-wine-%d" % os.getuid())
    return (os.environ.get("BREVLIN_WINE_STATE") or os.environ.get("BREVLIN_WINE_TREE_STATE")
            or default)


def run(wine_run, arguments, capture):
    """Runs the program; returns its exit status and the faults of the run's
    own folder being left behind."""
    environment = dict(os.environ, BREVLIN_CAPTURE=capture)
    process = subprocess.Popen(["sh", wine_run] + arguments, env=environment,
                               stdout=subprocess.DEVNULL)
    status = process.wait()
    # The script's process id names its home for the run.
    left = os.path.join(state_folder(), "home-%d" % process.pid)
    return status, (["%s was left behind" % left] if os.path.exists(left) else [])


def wav_faults(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:16] != b"WAVEfmt ":
        return ["%s is not a WAV file with its format first" % path]
    riff_size = struct.unpack_from("<I", data, 4)[0]
    fmt_size, tag, channels, rate, byte_rate, block, bits = struct.unpack_from("<IHHIIHH", data, 16)
    faults = []
    if riff_size != len(data) - 8:
        faults.append("RIFF size %d for a file of %d bytes" % (riff_size, len(data)))
    if tag != 3 or bits != 32:
        faults.append("format tag %d with %d-bit samples, expected 3 (IEEE float), 32" % (tag, bits))
    if block != channels * 4 or byte_rate != rate * block:
        faults.append("block align %d, byte rate %d for %d channels at %d Hz" % (block, byte_rate, channels, rate))
    data_at = 20 + fmt_size
    if data[data_at:data_at + 4] != b"data":
        return faults + ["no data chunk after the format"]
    size = struct.unpack_from("<I", data, data_at + 4)[0]
    samples = data[data_at + 8:]
    if size != len(samples):
        faults.append("data size %d, %d bytes follow" % (size, len(samples)))
    values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    if not all(math.isfinite(v) and abs(v) <= 1.0 for v in values):
        faults.append("samples that are not floats from -1 to 1")
    rms = math.sqrt(sum(v * v for v in values) / max(1, len(values)))
    if rms < 0.01:
        faults.append("the sound is silent (rms %g)" % rms)
    print("capture: %d channels, %d Hz, %d frames, tag %d, rms %.3f" % (
        channels, rate, len(values) // max(1, channels), tag, rms))
    return faults


def main():
    wine_run, program, scene = sys.argv[1:4]
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        capture = os.path.join(scratch, "capture.wav")
        status, left = run(wine_run, [program, scene], capture)
        faults += left
        if status != 0:
            faults.append("the program failed (status %d)" % status)
        elif not os.path.exists(capture):
            faults.append("no capture was written")
        else:
            faults += wav_faults(capture)
        # A program that fails still leaves nothing behind, and its status
        # comes through.
        status, left = run(wine_run, [program, os.path.join(scratch, "missing.scene")], capture)
        faults += left
        if status == 0:
            faults.append("a failing program's status was lost")
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
