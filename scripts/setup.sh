#!/bin/sh
# Installs what building and testing Brevlin needs on Debian 12. Does
# nothing when everything is there already.
set -e
packages="cmake ninja-build g++ clang libclang-rt-14-dev g++-mingw-w64-i686 wine wine32:i386
  libfaudio-dev libsdl2-dev libsndfile1-dev libcairo2-dev googletest libgtest-dev libgmock-dev
  libbenchmark-dev zip file binutils-mingw-w64-i686 util-linux python3 clang-format clang-tidy
  valgrind libmysofa1 libmysofa-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo dpkg --add-architecture i386
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
