#!/usr/bin/env python3
"""Lists the test cases that skipped themselves in one CTest run, one per line
with the reason each gave, from the run's JUnit file (test-results.xml in the
build directory; the test presets write it). With --reasons, one line instead:
each reason with the number of cases that gave it.

GoogleTest reports each skip in the output of its program. Natively CTest runs
one case per entry, under Wine one program per entry, so the cases are read
from the output rather than from CTest's own count.
"""
import re
import sys
import xml.etree.ElementTree as ET

# "file:line: Skipped", the reason's lines, then "[  SKIPPED ] Suite.Case (N ms)".
SKIP = re.compile(r"^[^\n]*: Skipped\n(.*?)\n*^\[  SKIPPED \] (\S+) \(\d+ ms\)$", re.M | re.S)


def main():
    args = sys.argv[1:]
    reasons_only = args[:1] == ["--reasons"]
    if reasons_only:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: skipped.py [--reasons] BUILD_DIR/test-results.xml")
    try:
        root = ET.parse(args[0]).getroot()
    except (OSError, ET.ParseError) as error:
        sys.exit(f"skipped.py: {error}")
    skips = []
    for case in root.iter("testcase"):
        out = case.find("system-out")
        entry = case.get("name", "")
        for reason, name in SKIP.findall(out.text if out is not None and out.text else ""):
            where = name if name == entry else f"{entry}: {name}"
            skips.append((where, " ".join(reason.split()) or "no reason given"))
    if reasons_only:
        counts = {}
        for _, reason in skips:
            counts[reason] = counts.get(reason, 0) + 1
        detail = "; ".join(f"{reason}: {n}" for reason, n in counts.items())
        print(f"{len(skips)} skipped" + (f" ({detail})" if detail else ""))
    else:
        for where, reason in skips:
            print(f"{where}: {reason}")


if __name__ == "__main__":
    main()
