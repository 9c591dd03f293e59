#!/bin/sh
# Runs one Windows program under Wine, the way the Windows tests need it:
# a private prefix, no debug chatter, and an ALSA default device that accepts
# sound without a sound card (Wine's XAudio2 sees no device otherwise).
# BREVLIN_CAPTURE=file.wav makes ALSA's file plugin keep what was played, as
# 32-bit float samples; with BREVLIN_CAPTURE_CHANNELS=6 or 8 the device is a
# 5.1 or 7.1 one (the file then holds ALSA's channel order: FL FR RL RR FC
# LFE SL SR). BREVLIN_SOUND_DEVICE=none gives a machine without an output
# device instead (on one without a sound card).
# --start-server / --stop-server start and end a persistent wineserver for the
# prefix (the Windows test suite runs inside one). Everything lives in
# BREVLIN_WINE_STATE; without it, in BREVLIN_WINE_TREE_STATE (the tests set it
# to a folder of their build tree), else in one folder per user.
set -e
state=${BREVLIN_WINE_STATE:-${BREVLIN_WINE_TREE_STATE:-${TMPDIR:-/tmp}/brevlin-wine-$(id -u)}}
capture=${BREVLIN_CAPTURE:-/dev/null}
home="$state/home"
[ "$capture" = /dev/null ] || home="$state/home-$$"
mkdir -p "$home"
if [ "${BREVLIN_SOUND_DEVICE:-}" = none ]; then
  # Its own home: the other programs of the prefix keep their device.
  home="$state/home-none-$$"
  mkdir -p "$home"
  trap 'rm -rf "$home"' EXIT
  trap 'exit 130' INT TERM
  printf 'pcm.!default { type hw; card 99 }\nctl.!default { type hw; card 99 }\n' >"$home/.asoundrc"
  # No capture, and no exec below, so that the trap removes the home.
  capture=
elif [ "$capture" = /dev/null ]; then
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
else
  # The capture's own home (its .asoundrc names the file) goes when the
  # program ends, however it ends.
  trap 'rm -rf "$home"' EXIT
  trap 'exit 130' INT TERM
  channels=${BREVLIN_CAPTURE_CHANNELS:-}
  if [ -z "$channels" ]; then
    # A plug in front of the file converts whatever Wine plays to float, the
    # one format whose header ALSA gets wrong and that is mended below.
    printf '%s\n' \
      'pcm.!default { type plug; slave { pcm "capture"; format FLOAT_LE } }' \
      "pcm.capture { type file; slave.pcm \"null\"; file \"$capture\"; format \"wav\" }" \
      'ctl.!default { type hw card 0 }' >"$home/.asoundrc"
  else
    # A multi PCM fixes the channel count that Wine finds on the device; a
    # plug would hide it (Wine would see stereo). Wine plays float to it.
    {
      printf 'pcm.wide { type multi; slaves.a.pcm "null"; slaves.a.channels %s\n' "$channels"
      i=0
      while [ "$i" -lt "$channels" ]; do
        printf '  bindings.%s { slave a; channel %s }\n' "$i" "$i"
        i=$((i + 1))
      done
      printf '}\n'
      printf 'pcm.!default { type file; slave.pcm "wide"; file "%s"; format "wav" }\n' "$capture"
      printf 'ctl.!default { type hw card 0 }\n'
    } >"$home/.asoundrc"
  fi
fi
export HOME="$home"
export WINEPREFIX="${BREVLIN_WINEPREFIX:-$state/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# A test run that starts the server holds a lease on it, named by the process
# that runs the tests (CTest, the parent of both the start and the stop) and
# its start time, so that a lease of a run that has ended is known as such.
started() {
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}
if [ "$1" = --stop-server ]; then
  # Ends the server and every program of the prefix, unless another test run
  # that shares the prefix still runs (its programs would end with status 0
  # and no word, as if done); none running is fine.
  mkdir -p "$state"
  (
    flock 9
    rm -f "$state/run-$PPID"
    for lease in "$state"/run-*; do
      [ -f "$lease" ] || continue
      pid=${lease##*/run-}
      [ -n "$(started "$pid")" ] && [ "$(started "$pid")" = "$(cat "$lease")" ] && exit 0
      rm -f "$lease"
    done
    wineserver -k </dev/null >/dev/null 2>&1 || true
  ) 9>"$state/server.lock"
  exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One prefix per state folder; created once, serialised between parallel tests.
  # Wine's ALSA driver names each device by a GUID that the first program to
  # use the device makes up and keeps in the registry. Programs that meet a new
  # prefix together each make up their own and the last one written wins; the
  # others' default device then fails to open (Wine's XAudio2 crashes on that).
  # So the prefix gets the GUIDs of the default devices before any program.
  mkdir -p "$WINEPREFIX"
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || {
      wineboot -i >/dev/null 2>&1
      for flow in 0 1; do
        wine reg add "HKCU\\Software\\Wine\\Drivers\\winealsa.drv\\devices\\$flow,default" /v guid \
          /t REG_BINARY /d "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" /f >/dev/null 2>&1
      done
      wineserver -w; } ) 9>"$state/prefix.lock"
fi
if [ "$1" = --start-server ]; then
  # A persistent server for the prefix, started apart from any test, and
  # Wine's own services with it (the first program starts those). Started by
  # a test instead, they would keep that test's output pipe open until the
  # server ended, and CTest would time the test until then. A server that is
  # running already is kept.
  (
    flock 9
    started "$PPID" >"$state/run-$PPID"
    # The server must not keep the lock (it would inherit it).
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
  ) 9>"$state/server.lock"
  exec wine cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
[ "$capture" = /dev/null ] && exec wine "$@"
status=0
wine "$@" || status=$?
# ALSA's file plugin writes format tag 1 (integer PCM) in the header of float
# samples; a reader then takes them for 32-bit integers. The tag is at byte
# 20 and the sample width at byte 34 of its 44-byte header.
if [ -s "$capture" ] && [ "$(od -An -tu2 -j20 -N2 "$capture" | tr -d ' ')" = 1 ] &&
   [ "$(od -An -tu2 -j34 -N2 "$capture" | tr -d ' ')" = 32 ]; then
  printf '\003\000' | dd of="$capture" bs=1 seek=20 conv=notrunc 2>/dev/null
fi
exit $status
