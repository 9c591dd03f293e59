/*
 * Answers through isatty whether standard error is attached to a terminal.
 */
#include <unistd.h>

#include "terminal.h"

namespace scene {
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
}  // namespace scene
