#!/bin/sh
# Measures every speed and memory target of the engine in instructions
# (callgrind), side by side with the bare platform doing the necessary work
# in the same program (bench/counts.cpp, bench/scenes.h), and the heap
# requests inside the host's entries (bench/allocations.cpp). Prints one line
# per target, "target NAME: measured X, goal Y, met" (or "NOT met"), and exits
# 0 only when every target is met. Instruction counts do not depend on the
# machine's load, unlike the wall-clock figures of bench/ratios.py.
#
# Usage: bench/targets.sh          (builds the release preset first)
# Needs valgrind (scripts/setup.sh installs it).
cd "$(dirname "$0")/.." || exit 2
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
if ! { cmake --preset release >/dev/null &&
  cmake --build --preset release --target brevlin_counts brevlin_allocations >/dev/null; }; then
  echo "the release build failed" >&2
  exit 2
fi
bin=build/release/bench
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# count NAME SCENE [ARGUMENTS]: callgrind's instructions per unit of the
# scene (audio second or call), written to $work/NAME.
count() {
  name=$1
  shift
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$name.out" \
    "$bin/brevlin_counts" "$@" >"$work/$name.units" 2>"$work/$name.log"
  units=$(awk '/^units/ { print $2 }' "$work/$name.units")
  instructions=$(awk '/^totals:/ { print $2 }' "$work/$name.out" 2>/dev/null)
  if [ -z "$units" ] || [ -z "$instructions" ]; then
    echo "scene $* failed (see its log below)" >&2
    tail -n 5 "$work/$name.log" >&2
    echo "failed" >"$work/$name"
    return
  fi
  awk -v i="$instructions" -v u="$units" 'BEGIN { printf "%.1f\n", i / u }' >"$work/$name"
}

# The scenes, four at a time.
set -- \
  "engine8 mix-engine 8 1" "bare8 mix-bare 8 1" \
  "engine64 mix-engine 64 1" "bare64 mix-bare 64 1" \
  "engine8x8 mix-engine 8 8" "bare8x8 mix-bare 8 8" \
  "idle mix-engine 0 1" "master mix-bare 0 0" \
  "spatial spatial" "spatialbare spatial-bare" \
  "spatial64 spatial64" "listener64 listener64" \
  "activation activation" "activationbare activation-bare" \
  "levelnew level-new" "levelinuse level-in-use" \
  "engine8hp mix-engine 8 1 1" \
  "finishedhp finished 1" "finished finished 0" \
  "engine64hp mix-engine 64 1 1"
running=0
for scene in "$@"; do
  # shellcheck disable=SC2086 # the words of a scene are its arguments
  count $scene &
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then
    wait
    running=0
  fi
done
"$bin/brevlin_allocations" >"$work/allocations" 2>"$work/allocations.log" || true
"$bin/brevlin_allocations" headphones >"$work/allocationshp" 2>"$work/allocationshp.log" || true
wait

# On a 5.1 device: 8 slots at one level with the 5.1 room, and with the
# one-channel room that stereo devices have (as every device had before).
count engine8room51 mix-engine 8 1 0 6 &
count engine8room1 mix-engine 8 1 0 6 1 &
wait

value() { cat "$work/$1"; }
status=0
# line NAME MEASURED GOAL MET(1/0)
line() {
  if [ "$4" = 1 ]; then verdict=met; else verdict="NOT met"; status=1; fi
  echo "target $1: measured $2, goal $3, $verdict"
}
met() { awk "BEGIN { exit !($1) }" && echo 1 || echo 0; }
mega() { awk -v v="$1" 'BEGIN { printf "%.1f M", v / 1e6 }'; }

# speed NAME ENGINE BARE GOAL BARE-TEXT: the engine's speed relative to the bare platform.
speed() {
  e=$(value "$2")
  b=$(value "$3")
  if [ "$e" = failed ] || [ "$b" = failed ]; then
    line "$1" "nothing (a scene failed)" ">= $4 x $5" 0
    return
  fi
  r=$(awk -v e="$e" -v b="$b" 'BEGIN { printf "%.3f", b / e }')
  line "$1" "$r x $5 ($(mega "$e") against $(mega "$b") instructions per audio second)" \
    ">= $4" "$(met "$r >= $4")"
}
# below NAME ENGINE BARE FACTOR BEFORE: the engine's instructions per audio
# second at most FACTOR x BEFORE, the same scene's figure with the low-passes
# in send filters; printed beside the bare platform, which still makes
# those calls (filtered sends) with none of the engine's work.
below() {
  e=$(value "$2")
  b=$(value "$3")
  goal=$(awk -v f="$4" -v t="$5" 'BEGIN { printf "%.1f", f * t }')
  if [ "$e" = failed ] || [ "$b" = failed ]; then
    line "$1" "nothing (a scene failed)" "<= $4 x $5 M" 0
    return
  fi
  r=$(awk -v e="$e" -v t="$5" 'BEGIN { printf "%.3f", e / 1e6 / t }')
  line "$1" "$(mega "$e") instructions per audio second, $r x $5 M (the bare platform with filtered sends: $(mega "$b"))" \
    "<= $4 x $5 M = $goal M" "$(met "$e <= $goal * 1e6")"
}
below 8-slots-one-level engine8 bare8 0.85 84.1
below 64-slots-one-level engine64 bare64 0.8 418.9
# Not a target: OpenAL Soft 1.19.1 doing the same work (64 looping 22,050 Hz
# mono sources at 48 kHz stereo, one EAX reverb slot with the generic
# preset, a low-pass on the direct path and on the send, its linear
# resampler), as measured once: 249.6 M.
echo "note: 64 slots at one level cost $(awk -v e="$(value engine64)" 'BEGIN { printf "%.3f", e / 1e6 / 249.6 }') x OpenAL Soft 1.19.1 doing the same work ($(mega "$(value engine64)") against 249.6 M)"
speed 8-slots-8-levels engine8x8 bare8x8 0.93 "8 voices + 8 reverbs"

idle=$(value idle)
if [ "$idle" = failed ]; then
  line idle-engine "nothing (a scene failed)" "<= 5 M instructions per audio second" 0
else
  line idle-engine "$(mega "$idle") instructions per audio second (a mastering voice alone: $(mega "$(value master)"))" \
    "<= 5.0 M" "$(met "$idle <= 5e6")"
fi

# The entry's instructions, and those of the platform calls it makes (the
# backend's methods, inclusive), per update.
s=$(callgrind_annotate --inclusive=yes --threshold=100 "$work/spatial.out" 2>/dev/null |
  awk -v calls="$(awk '/^units/ { print $2 }' "$work/spatial.units" 2>/dev/null)" '
    { gsub(/,/, "", $1) }
    /:M3D_set_3D_position / { entry = $1 }
    /FAudioPlatform::/ { platform += $1 }
    END { if (calls > 0 && platform > 0)
            printf "%.0f %.0f %.1f\n", entry / calls, platform / calls, (entry - platform) / platform * 100 }')
# The whole update beside a program that makes the same platform calls
# directly, through the same interface.
e=$(value spatial)
b=$(value spatialbare)
if [ "$e" = failed ] || [ "$b" = failed ]; then
  line spatial-update "nothing (a scene failed)" "<= 1.2" 0
else
  r=$(awk -v e="$e" -v b="$b" 'BEGIN { printf "%.3f", e / b }')
  line spatial-update "$r x the same platform calls made directly ($e against $b instructions)" \
    "<= 1.2" "$(met "$r <= 1.2")"
fi
# Not a target: the engine's own instructions inside the entry, beside
# those of the platform calls it makes.
if [ -n "$s" ]; then
  # shellcheck disable=SC2086 # three numbers, split on purpose
  set -- $s
  echo "note: the engine's own work is $3 % of its platform calls' ($1 instructions an update, $2 of them in platform calls)"
fi

l=$(value listener64)
u=$(value spatial64)
r=$(awk -v l="$l" -v u="$u" 'BEGIN { printf "%.3f", l / u }')
line listener-update "$r x 64 spatial updates ($l against $u instructions)" "<= 1.05" \
  "$(met "$r <= 1.05")"

# heap NAME FILE: the engine's heap requests in the entries, and the platform's.
heap() {
  engineHeap=$(awk '/^engine total/ { print $3 }' "$work/$2")
  platformHeap=$(awk '/^platform total/ { print $3 }' "$work/$2")
  if [ -z "$engineHeap" ]; then
    line "$1" "nothing (brevlin_allocations failed)" "0 by the engine" 0
  else
    line "$1" "$engineHeap by the engine in the entries (the platform's own: $platformHeap)" \
      "0 by the engine" "$(met "$engineHeap == 0")"
    awk '/^entry/ && !/platform 0$/ { sub(/^entry /, ""); print "  platform heap requests in " $0 }' \
      "$work/$2"
  fi
}
heap heap-allocations allocations

a=$(value activation)
b=$(value activationbare)
r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')
line activation-teardown "$r x the bare platform creations ($(mega "$a") against $(mega "$b") instructions)" \
  "<= 1.05" "$(met "$r <= 1.05")"
# Headphones: what one more sounding source costs with them beyond what it
# costs without, from 8 and 64 sources at one level (so the reverb they
# share, and anything else fixed, is left out), against +2.73 M, what it
# cost with the low-passes in send filters; a source that has ended costs
# no more than without them once its effect has drained; 64 sources with
# headphones, in instructions per audio second.
x=$(awk -v h8="$(value engine8hp)" -v h64="$(value engine64hp)" -v e8="$(value engine8)" -v e64="$(value engine64)" \
  'BEGIN { plain = (e64 - e8) / 56; with = (h64 - h8) / 56; printf "%.0f %.0f %.0f", with - plain, with, plain }')
# shellcheck disable=SC2086 # three numbers, split on purpose
set -- $x
line headphones-source "+$(mega "$1") a source ($(mega "$2") with headphones, $(mega "$3") without; the shared reverb's share apart)" \
  "<= +2.73 M" "$(met "$1 <= 2.73e6")"
f=$(value finishedhp)
r=$(awk -v f="$f" -v w="$(value finished)" 'BEGIN { printf "%.4f", f / w }')
line headphones-finished "$r x the same ended source without headphones ($(mega "$f") against $(mega "$(value finished)"))" \
  "<= 1.01" "$(met "$r <= 1.01")"
heap headphones-heap-allocations allocationshp
echo "note: 64 sounding sources with headphones: $(mega "$(value engine64hp)") instructions per audio second (without: $(mega "$(value engine64)")); bench/ratios.py gives the real-time factor"
# Not a target: what putting a group's reverb back costs, off the start path.
n=$(value levelnew)
u=$(value levelinuse)
echo "note: an effects level that needs a new group costs $n instructions (the group is attached then); one that joins a group in use $u"
# The 5.1 room's cost against the one-channel room's on the same 5.1 device.
e=$(value engine8room51)
b=$(value engine8room1)
if [ "$e" = failed ] || [ "$b" = failed ]; then
  line 8-slots-one-level-5.1 "nothing (a scene failed)" "<= 1.3" 0
else
  r=$(awk -v e="$e" -v b="$b" 'BEGIN { printf "%.3f", e / b }')
  line 8-slots-one-level-5.1 "$r x the one-channel room ($(mega "$e") against $(mega "$b") instructions per audio second)" \
    "<= 1.3" "$(met "$r <= 1.3")"
fi
exit $status
