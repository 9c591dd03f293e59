#!/bin/sh
# Runs one Windows program under Wine, the way the Windows tests need it:
# a private prefix, no debug chatter, and an ALSA default device that accepts
# sound without a sound card (Wine's XAudio2 sees no device otherwise).
# BREVLIN_CAPTURE=file.wav makes ALSA's file plugin keep what was played.
# --start-server / --stop-server start and end a persistent wineserver for the
# prefix (the Windows test suite runs inside one).
set -e
state=${BREVLIN_WINE_STATE:-${TMPDIR:-/tmp}/brevlin-wine-$(id -u)}
capture=${BREVLIN_CAPTURE:-/dev/null}
home="$state/home"
[ "$capture" = /dev/null ] || home="$state/home-$$"
mkdir -p "$home"
if [ "$capture" = /dev/null ]; then
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
else
  printf 'pcm.!default { type file; slave.pcm "null"; file "%s"; format "wav" }\nctl.!default { type hw card 0 }\n' \
    "$capture" >"$home/.asoundrc"
fi
export HOME="$home"
export WINEPREFIX="${BREVLIN_WINEPREFIX:-$state/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ "$1" = --stop-server ]; then
  # Ends the server and every program of the prefix; none running is fine.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One prefix per user and machine; created once, serialised between parallel tests.
  mkdir -p "$WINEPREFIX"
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; } ) 9>"$state/prefix.lock"
fi
if [ "$1" = --start-server ]; then
  # A persistent server for the prefix, started apart from any test, and
  # Wine's own services with it (the first program starts those). Started by
  # a test instead, they would keep that test's output pipe open until the
  # server ended, and CTest would time the test until then. A server that is
  # running already is kept.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  exec wine cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
exec wine "$@"
