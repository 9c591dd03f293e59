/*
 * Asks the C runtime whether standard error is a character device.
 */
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace scene {
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
}  // namespace scene
