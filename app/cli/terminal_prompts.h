#pragma once
// What the commands that replace or delete for good share: progress on a
// terminal and the question before the work.
#include "core/backup/backup_archive.h"

#include <optional>
#include <string_view>

namespace velmar::cli {

// Progress on stderr, only where someone watches it; `verb` names the work.
BackupCallbacks TerminalProgress(const char* verb);

// The exit status of a restore refused because the archive holds damaged
// files (--skip-damaged restores the others).
inline constexpr int kExitDamaged = 3;

// After a restore was staged with its damaged files left out: unless
// `skipDamaged`, names each of them on stderr with the refusal and gives
// kExitDamaged; nothing when none is damaged. `what` names the folder's
// content ("accounts").
std::optional<int> RefusedForDamage(const TRestoreSummary& staged, bool skipDamaged, std::string_view what);
// "skipped N damaged files:" and one a line on standard output; nothing when none.
void PrintSkippedFiles(const TRestoreSummary& restored);

// Asks on a terminal whether existing files may be overridden; false
// without a terminal on standard input.
bool ConfirmedOnTerminal();
// The same with a question of the command's own ("... continue?").
bool ConfirmedOnTerminal(std::string_view question);

} // namespace velmar::cli
