#!/bin/sh
# Runs one Windows program under Wine, the way the Windows tests need it:
# a private prefix, no debug chatter, and an ALSA default device that accepts
# sound without a sound card (Wine's XAudio2 sees no device otherwise).
# BREVLIN_CAPTURE=file.wav makes ALSA's file plugin keep what was played;
# with BREVLIN_CAPTURE_CHANNELS=6 or 8 the device is a 5.1 or 7.1 one (the
# file then holds ALSA's channel order: FL FR RL RR FC LFE SL SR).
set -e
state=${BREVLIN_WINE_STATE:-${TMPDIR:-/tmp}/brevlin-wine-$(id -u)}
capture=${BREVLIN_CAPTURE:-/dev/null}
home="$state/home"
[ "$capture" = /dev/null ] || home="$state/home-$$"
mkdir -p "$home"
if [ "$capture" = /dev/null ]; then
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
elif [ -n "$BREVLIN_CAPTURE_CHANNELS" ]; then
  # A multi PCM fixes the channel count that Wine finds on the device.
  channels=$BREVLIN_CAPTURE_CHANNELS
  {
    printf 'pcm.wide { type multi; slaves.a.pcm "null"; slaves.a.channels %s\n' "$channels"
    i=0
    while [ "$i" -lt "$channels" ]; do
      printf '  bindings.%s { slave a; channel %s }\n' "$i" "$i"
      i=$((i + 1))
    done
    printf '}\npcm.!default { type file; slave.pcm "wide"; file "%s"; format "wav" }\n' "$capture"
    printf 'ctl.!default { type hw card 0 }\n'
  } >"$home/.asoundrc"
else
  printf 'pcm.!default { type file; slave.pcm "null"; file "%s"; format "wav" }\nctl.!default { type hw card 0 }\n' \
    "$capture" >"$home/.asoundrc"
fi
export HOME="$home"
export WINEPREFIX="${BREVLIN_WINEPREFIX:-$state/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One prefix per user and machine; created once, serialised between parallel tests.
  mkdir -p "$WINEPREFIX"
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; } ) 9>"$state/prefix.lock"
fi
exec wine "$@"
