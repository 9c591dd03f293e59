#!/bin/sh
# Runs every test: natively, natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine.
# Fails when any of them fails; ends with each test runner's summary line.
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
status=0
summary=""
for preset in native native-asan windows; do
  log="build/test-$preset.log"
  mkdir -p build
  if cmake --workflow --preset "$preset" >"$log" 2>&1; then result=passed; else result=FAILED; status=1; fi
  tail -n 40 "$log"
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  summary="$summary
[$preset] $result: ${line:-no test summary (see $log)}"
done
[ -x scripts/fuzz.sh ] && { scripts/fuzz.sh || status=1; }
printf '%s\n' "$summary"
exit $status
