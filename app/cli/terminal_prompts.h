#pragma once
// What the commands that replace or delete for good share: progress on a
// terminal and the question before the work.
#include "core/backup/backup_archive.h"

#include <string_view>

namespace velmar::cli {

// Progress on stderr, only where someone watches it; `verb` names the work.
BackupCallbacks TerminalProgress(const char* verb);

// Asks on a terminal whether existing files may be overridden; false
// without a terminal on standard input.
bool ConfirmedOnTerminal();
// The same with a question of the command's own ("... continue?").
bool ConfirmedOnTerminal(std::string_view question);

} // namespace velmar::cli
