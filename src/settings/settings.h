// The settings file: the reverb volume under ReverbVolume and the Doppler
// scale under DopplerScale in the section [PARAMETERS] of Quorrel.ini, found
// from the process's current directory. Lines are bytes: a NUL or a Ctrl-Z
// is kept like any other byte, and a UTF-8 byte-order mark before the first
// line is kept but not matched.
#pragma once

#include <cstddef>

#include "common/strings.h"

namespace settings {

// Room for 255 characters of a value and its terminator.
inline constexpr std::size_t kValueBufferSize = 256;
using ValueBuffer = char[kValueBufferSize];

// "Quorrel.ini" when the current directory is named System (any case),
// otherwise "System\Quorrel.ini"; relative to the current directory.
bool ResolveSettingsPath(COMMON::AString& path);

// True when a non-empty value was found; value then holds it (its first 255
// characters when longer), otherwise "3.0".
bool ReadReverbVolume(const char* path, ValueBuffer& value);

// Takes no lock: LoadReverbVolume calls it holding the file's.
// Rewrites the file (or creates it) so that it holds ReverbVolume=3.0 in its
// first [PARAMETERS] section, keeping every other line. Refuses a read-only
// file and a file with something under the backup name beside it. On any
// failure the file keeps its old content under its own name, or (when even
// moving it back failed) under the backup name with no file beside it.
bool WriteDefaultReverbVolume(const char* path);

// The reverb volume: the file's value, else 3.0 (and the file then gets the
// default). Never throws. Every load holds the file's lock (Quorrel.ini.lock
// beside it) from the first read to the end of the rewrite, so loads in two
// processes never interleave; one that waits more than two seconds for it
// uses the defaults and writes nothing. A file that is missing while its
// backup is there is read from the backup.
float LoadReverbVolume() noexcept;

// A DopplerScale text as the emitter's Doppler scaler: atof, then clamped to
// 0..10, with a NaN or a negative value counting as 0.
float DopplerScaleFromText(const char* text) noexcept;

// The Doppler scale: the file's DopplerScale value, else
// 0 (no Doppler shift). Reads with ReverbVolume's rules; never writes.
float LoadDopplerScale() noexcept;

// A Headphones text: on for "1" (blanks around it allowed), off for
// anything else.
bool HeadphonesFromText(const char* text) noexcept;

// Whether the player wants binaural sound for headphones: the file's
// Headphones value, else off. Read with ReverbVolume's rules; never writes.
bool LoadHeadphones() noexcept;

// What an activation takes from the file.
struct Settings {
  float reverbVolume;
  float dopplerScale;
  bool headphones;
};

// An activation's settings, read in one pass under one hold of the lock:
// each value as its own load above gives it, the reverb volume's rewrite and
// log lines included.
Settings Load() noexcept;

}  // namespace settings
