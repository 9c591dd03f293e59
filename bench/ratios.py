#!/usr/bin/env python3
"""Runs the wall-clock engine benchmarks and prints one line per target,
"target NAME: measured X, goal Y, met" (or "NOT met"), as bench/targets.sh
does in instructions; exits 0 only when every target is met.

Usage: bench/ratios.py [path to brevlin_bench] [--repetitions N]
The benchmark binary is built by the release preset (build/release/bench/).
Each figure is the median over the repetitions, which run interleaved in a
random order, so that every comparison is measured side by side in one run.
Wall-clock figures move with the machine's load; bench/targets.sh counts
instructions, which do not.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def run(binary, repetitions):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true"],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    results = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"].split("/iterations:")[0].replace("/manual_time", "")
        results.setdefault(name, []).append(entry)
    return results


def median(results, name, field):
    runs = results.get(name)
    if not runs:
        sys.exit(f"no results for {name}")
    return statistics.median(r[field] for r in runs)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?",
                        default=os.path.join(here, "..", "build", "release", "bench", "brevlin_bench"))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        sys.exit(f"{args.binary} is missing: scripts/main.sh builds it, or by hand:\n"
                 "  cmake --preset release && cmake --build --preset release --target brevlin_bench")
    results = run(args.binary, args.repetitions)

    def rtf(name):
        return median(results, name, "x_realtime")

    def time(name):
        return median(results, name, "real_time")

    all_met = True

    def target(name, measured, goal, met):
        nonlocal all_met
        all_met = all_met and met
        print(f"target {name}: measured {measured}, goal {goal}, {'met' if met else 'NOT met'}")

    # Speed relative to the bare platform: the ratio of real-time factors.
    for name, engine, bare, goal, what in (
            ("8-slots-one-level", "sounding:8/levels:1", "voices:8/reverbs:1", 0.9,
             "8 voices + 1 reverb"),
            ("64-slots-one-level", "sounding:64/levels:1", "voices:64/reverbs:1", 0.9,
             "64 voices + 1 reverb"),
            ("8-slots-8-levels", "sounding:8/levels:8", "voices:8/reverbs:8", 0.93,
             "8 voices + 8 reverbs")):
        e = rtf(f"BM_RealTimeFactor/{engine}")
        b = rtf(f"BM_RealTimeFactorBare/{bare}")
        target(name, f"{e / b:.2f} x {what} ({e:.1f} against {b:.1f} x real time)",
               f">= {goal}", e / b >= goal)
    # With headphones every source voice carries the binaural effect; what
    # matters is that a full slot table still mixes well ahead of the device.
    headphones = rtf("BM_RealTimeFactorHeadphones/sounding:64")
    without = rtf("BM_RealTimeFactor/sounding:64/levels:1")
    target("64-slots-headphones", f"{headphones:.1f} x real time"
           f" (without headphones {without:.1f} x)", ">= 4 x real time", headphones >= 4)
    # Wall clock has no instruction count: the idle engine is compared with a
    # mastering voice alone, which costs next to nothing.
    idle = rtf("BM_RealTimeFactor/sounding:0/levels:1")
    master = rtf("BM_RealTimeFactorBare/voices:0/reverbs:0")
    target("idle-engine", f"{idle / master:.2f} x a mastering voice alone"
           f" ({idle:.0f} against {master:.0f} x real time)", ">= 0.8", idle / master >= 0.8)
    spatial = time("BM_SpatialUpdate")
    calls = time("BM_SpatialUpdateBareCalls")
    own = (spatial - calls) / calls * 100
    target("spatial-update", f"engine's own {own:.0f} % of its platform calls'"
           f" ({spatial:.0f} against {calls:.0f} ns)", "<= 10 %", own <= 10)
    listener = time("BM_ListenerUpdate64")
    updates = time("BM_SpatialUpdate64")
    target("listener-update", f"{listener / updates:.2f} x 64 spatial updates"
           f" ({listener:.1f} against {updates:.1f} us)", "<= 1.05", listener / updates <= 1.05)
    activation = time("BM_ActivationAndTeardown")
    bare = time("BM_ActivationAndTeardownBare")
    target("activation-teardown", f"{activation / bare:.3f} x the bare platform creations"
           f" ({activation:.1f} against {bare:.1f} ms)", "<= 1.05", activation / bare <= 1.05)
    print("(heap allocations are counted by bench/targets.sh only)")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
