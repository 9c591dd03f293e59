#!/bin/sh
# The main job: installs what is missing, builds both Brevlin.m3d DLLs and the
# release ZIP, and plays the example flyby scene through the provider to a
# WAV file and a level picture. The release build also gets the benchmarks,
# for bench/ratios.py.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
(cd build/windows && cpack >/dev/null)
cmake --preset release >/dev/null
cmake --build --preset release --target brevlin-scene brevlin_bench
mkdir -p out
build/release/tools/brevlin-scene examples/flyby.scene -o out/flyby.wav --picture out/flyby.png
echo
echo "Classic-host DLL: build/windows/classic-host/Brevlin.m3d"
echo "Newer-host DLL:   build/windows/newer-host/Brevlin.m3d"
echo "Release package:  $(ls build/windows/package/Brevlin-*.zip | grep -v -- -symbols)"
echo "Its symbols:      $(ls build/windows/package/Brevlin-*-symbols.zip)"
echo "Flyby scene:      out/flyby.wav, out/flyby.png"
