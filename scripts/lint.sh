#!/bin/sh
# Runs clang-tidy (the root .clang-tidy) over every source under src/ that the
# native build compiles, several at once, with that build's compile commands
# (configured here when missing). Fails on any finding.
#   scripts/lint.sh [BUILD_DIR]   default build/native
#   BREVLIN_LINT_JOBS             clang-tidy processes at once (default: the build's parallel level or 4)
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/native}
jobs=${BREVLIN_LINT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-4}}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset native >"build/lint-configure.log" 2>&1 || {
    tail -n 20 build/lint-configure.log
    echo "[lint] FAILED: could not configure the native build (see build/lint-configure.log)"
    exit 1
  }
fi
files=$(python3 -c '
import json, os, sys
root = os.path.join(sys.argv[2], "src") + os.sep
names = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))}
print("\n".join(sorted(n for n in names if n.startswith(root))))' "$build/compile_commands.json" "$root")
[ -n "$files" ] || { echo "[lint] FAILED: $build/compile_commands.json names no source under src/"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One log per source, printed whole afterwards so that parallel runs do not interleave.
echo "$files" | xargs -P "$jobs" -I{} sh -c \
  'log="$2/$(echo "$3" | tr / _).log"; clang-tidy -p "$1" --quiet "$3" >"$log" 2>&1 || mv "$log" "$log.failed"' \
  sh "$build" "$work" {}
count=$(echo "$files" | wc -l)
failed=$(find "$work" -name '*.failed' | sort)
if [ -z "$failed" ]; then
  echo "[lint] passed: clang-tidy found nothing in $count sources under src/ (and the headers they include)"
  exit 0
fi
for log in $failed; do grep -v -E '^[0-9]+ (warnings?|errors?) generated\.$' "$log"; done
echo "[lint] FAILED: clang-tidy findings in $(echo "$failed" | wc -l) of $count sources (above); fix them or, for a rule the project does not hold, change .clang-tidy"
exit 1
