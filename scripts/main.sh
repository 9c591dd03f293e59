#!/bin/sh
# The main job: installs what is missing and builds both Brevlin.m3d DLLs.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset windows
cmake --preset native >/dev/null && cmake --build --preset native
echo "Classic-host DLL: build/windows/classic-host/Brevlin.m3d"
echo "Newer-host DLL:   build/windows/newer-host/Brevlin.m3d"
