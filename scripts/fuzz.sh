#!/bin/sh
# Builds the libFuzzer targets (fuzz preset, clang) and runs each one for a
# bounded time, all at once, from its checked-in seed corpus. Fails when any
# fuzzer reports a finding; the input that shows it is kept under
# build/fuzz-findings/<fuzzer>/ (turn it into a regression test in
# tests/fuzz_regressions/).
#   BREVLIN_FUZZ_SECONDS  seconds per fuzzer (default 60)
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${BREVLIN_FUZZ_SECONDS:-60}
log=build/fuzz-build.log
mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "[fuzz] FAILED: the fuzz build failed (see $log)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build/fuzz-findings
rm -rf "$findings"

# fuzzer:seed corpus
targets="settings_fuzzer:settings strings_fuzzer:strings entries_classic_fuzzer:entries
entries_newer_fuzzer:entries entries_faudio_fuzzer:entries"
for entry in $targets; do
  name=${entry%%:*}
  seeds=${entry##*:}
  mkdir -p "$work/$name/corpus" "$work/$name/tmp" "$work/$name/findings"
  cp fuzz/corpus/"$seeds"/* "$work/$name/corpus/"
  # The fuzzers change into private directories of their own, so every path
  # they are given is absolute; those directories go under the work folder.
  ( cd "$work/$name" && TMPDIR="$work/$name/tmp" \
      LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
      UBSAN_OPTIONS="print_stacktrace=1" \
      "$root/build/fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 -len_control=0 \
        -print_final_stats=1 -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" \
        >"$work/$name/log" 2>&1
    echo $? >"$work/$name/status" ) &
done
wait

status=0
summary=""
for entry in $targets; do
  name=${entry%%:*}
  result=$(cat "$work/$name/status")
  stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$name/log" | tail -n 1)
  runs=$(grep -E '^stat::number_of_executed_units' "$work/$name/log" | awk '{print $2}')
  if [ "$result" = 0 ]; then
    summary="$summary
[fuzz] $name passed: ${runs:-?} runs in ${seconds}s; ${stats#*DONE }"
  else
    status=1
    mkdir -p "$findings/$name"
    cp "$work/$name"/findings/* "$findings/$name/" 2>/dev/null
    cp "$work/$name/log" "$findings/$name/log.txt"
    grep -E 'finding:|ERROR:|SUMMARY:' "$work/$name/log" | head -n 5
    summary="$summary
[fuzz] $name FAILED (exit $result): input and log in $findings/$name/"
  fi
done
printf '%s\n' "$summary"
exit $status
