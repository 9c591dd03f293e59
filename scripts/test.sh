#!/bin/sh
# Runs every check: the formatting (scripts/format.sh --check), clang-tidy over
# the native sources (scripts/lint.sh), the tests natively, natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, natively under
# ThreadSanitizer and the Windows build under Wine, then every fuzzer for 60 s
# each (scripts/fuzz.sh; BREVLIN_FUZZ_SECONDS changes that). Fails when any of
# them fails; ends with one summary line each: its result, how many test cases
# each preset skipped and why (scripts/skipped.py lists them), and how long it took.
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
mkdir -p build
status=0
summary=""
add() {
  summary="$summary
$1"
}
# step NAME LOG COMMAND...: runs the command with its output in LOG; on failure
# shows the end of LOG. Leaves the result in $result and the seconds in $took.
step() {
  name=$1
  log=$2
  shift 2
  began=$(date +%s)
  if "$@" >"$log" 2>&1; then result=passed; else result=FAILED; status=1; fi
  took=$(($(date +%s) - began))
  if [ "$result" = FAILED ]; then
    echo "---- $name failed; the end of $log:"
    tail -n 40 "$log"
  fi
}

step format build/test-format.log scripts/format.sh --check
add "$(tail -n 1 build/test-format.log) (${took}s)"

for preset in native native-asan native-tsan windows; do
  log="build/test-$preset.log"
  rm -f "build/$preset/test-results.xml"
  step "$preset" "$log" cmake --workflow --preset "$preset"
  [ "$result" = passed ] && tail -n 15 "$log"
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  skips=""
  if [ -f "build/$preset/test-results.xml" ]; then
    skips="; $(python3 scripts/skipped.py --reasons "build/$preset/test-results.xml")"
  fi
  add "[$preset] $result: ${line:-no test summary (see $log)}$skips (${took}s)"
  if [ "$preset" = native ]; then
    # clang-tidy reads the native build's compile commands.
    step lint build/test-lint.log scripts/lint.sh build/native
    add "$(tail -n 1 build/test-lint.log) (${took}s)"
  fi
done

if [ -x scripts/fuzz.sh ]; then
  seconds=${BREVLIN_FUZZ_SECONDS:-60}
  step fuzz build/test-fuzz.log scripts/fuzz.sh
  add "[fuzz] $result: every fuzzer ran ${seconds} s, all at once (${took}s)
$(grep -E '^\[fuzz\] ' build/test-fuzz.log)"
fi

printf '%s\n' "$summary"
exit $status
