#pragma once
// What the commands that replace a whole folder share: progress on a
// terminal and the question before the replacement.
#include "core/backup/backup_archive.h"

namespace velmar::cli {

// Progress on stderr, only where someone watches it; `verb` names the work.
BackupCallbacks TerminalProgress(const char* verb);

// Asks on a terminal whether existing files may be overridden; false
// without a terminal on standard input.
bool ConfirmedOnTerminal();

} // namespace velmar::cli
