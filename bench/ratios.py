#!/usr/bin/env python3
"""Runs the engine benchmarks and prints the ratios that matter.

Usage: bench/ratios.py [path to brevlin_bench] [--repetitions N]
The benchmark binary is built by the release preset (build/release/bench/).
Each figure is the median over the repetitions, which run interleaved in a
random order, so that every comparison is measured side by side in one run.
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

    print("Real-time factor of an active engine (x real time, FAudio, offline):")
    print(f"  {'sounding slots':>14}  {'policy on':>10}  {'policy off':>10}  {'on / off':>9}")
    for sounding in (0, 8, 64):
        on = rtf(f"BM_RealTimeFactor/sounding:{sounding}/policy:1")
        off = rtf(f"BM_RealTimeFactor/sounding:{sounding}/policy:0")
        print(f"  {sounding:>14}  {on:>10.1f}  {off:>10.1f}  {on / off:>9.2f}")
    bare = rtf("BM_RealTimeFactorBareVoicesAndReverbs/voices:8")
    idle = rtf("BM_RealTimeFactor/sounding:0/policy:1")
    eight = rtf("BM_RealTimeFactor/sounding:8/policy:1")
    print(f"  8 voices + 8 reverbs alone on the bare platform: {bare:.1f}")
    print()
    print(f"Idle engine, policy on: {idle:.1f} x real time"
          f" (target >= 50: {'met' if idle >= 50 else 'NOT met'})")
    print(f"8 sounding slots / 8 voices + 8 reverbs alone: {eight / bare:.2f}"
          f" (target >= 0.9: {'met' if eight / bare >= 0.9 else 'NOT met'})")
    print()
    spatial = time("BM_SpatialUpdate")
    calls = time("BM_SpatialUpdateBareCalls")
    print(f"Spatial update: {spatial:.0f} ns; its bare platform calls: {calls:.0f} ns;"
          f" ratio {spatial / calls:.2f}")
    on = time("BM_ListenerUpdate64/policy:1")
    off = time("BM_ListenerUpdate64/policy:0")
    print(f"Listener update, 64 voiced slots: policy on {on:.1f} us, off {off:.1f} us;"
          f" ratio {on / off:.2f}")
    on = time("BM_ActivationAndTeardown/policy:1")
    off = time("BM_ActivationAndTeardown/policy:0")
    print(f"Activation and teardown: policy on {on:.1f} ms, off {off:.1f} ms; ratio {on / off:.2f}")


if __name__ == "__main__":
    main()
