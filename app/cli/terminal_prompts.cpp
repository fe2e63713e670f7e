/*
 * Shows progress, reports damaged files and asks for confirmation. Progress, refusals and
 * questions go to standard error, which leaves standard output to results such as the list of
 * skipped files. Progress needs a terminal on standard error, a confirmation one on standard
 * input.
 */
#include "app/cli/terminal_prompts.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace velmar::cli {

BackupCallbacks TerminalProgress(const char* verb)
{
    BackupCallbacks cb;
    if (!::isatty(STDERR_FILENO))
        return cb;
    // The start value of last matches no percentage, so the first call draws even at 0%.
    cb.progress = [verb, last = size_t(-1)](size_t done, size_t total) mutable {
        // Rounds down: of 20,000 files, 199 give 0 and 200 give 1. So 100 is first reached when
        // done equals total, and the line break is printed once. A total of zero counts as 100
        // instead of dividing by zero.
        const size_t percent = total ? done * 100 / total : 100;
        if (percent == last)
            return;
        last = percent;
        std::fprintf(stderr, "\r%s: %zu%% (%zu of %zu files)%s", verb, percent, done, total,
                     done == total ? "\n" : "");
        std::fflush(stderr);
    };
    return cb;
}

std::optional<int> RefusedForDamage(const TRestoreSummary& staged, bool skipDamaged, std::string_view what)
{
    const auto& damaged = staged.damaged;
    if (damaged.empty() || skipDamaged)
        return std::nullopt;
    std::cerr << "velmar: the archive holds " << damaged.size()
              << (damaged.size() == 1 ? " damaged file:\n" : " damaged files:\n");
    for (const TDamagedFile& file : damaged)
        std::cerr << "  " << DamagedFileText(file) << '\n';
    std::cerr << "velmar: nothing was restored (the " << what
              << " were not changed); --skip-damaged restores the other " << staged.restored << (staged.restored == 1 ? " file\n" : " files\n");
    return kExitDamaged;
}

void PrintSkippedFiles(const TRestoreSummary& restored)
{
    const auto& damaged = restored.damaged;
    if (damaged.empty())
        return;
    std::cout << "skipped " << damaged.size() << (damaged.size() == 1 ? " damaged file:\n" : " damaged files:\n");
    for (const TDamagedFile& file : damaged)
        std::cout << "  " << DamagedFileText(file) << '\n';
}

bool ConfirmedOnTerminal()
{
    return ConfirmedOnTerminal("All existing files will be overridden... Are you sure you want to continue?");
}

bool ConfirmedOnTerminal(std::string_view question)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    std::cerr << question << " [y/N] ";
    // Ids read from the terminal up to an end of file ("-") leave it at
    // its end; the answer is the next line typed.
    std::cin.clear();
    std::string answer;
    std::getline(std::cin, answer);
    // Just these three answers mean yes; an empty line, "Yes" or the end of input means no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace velmar::cli
