/*
 * Packs the accounts folder into an archive, checks such an archive, or puts one back. RunBackup
 * takes exactly a verb and a file and calls Create, Verify or Restore. Create and Restore work
 * through a workspace opened with its lock, while Verify needs only the file. Restore keeps a
 * fixed order: confirmation, opening, unpacking into a stage, judging the damage, then the swap;
 * an early return before the swap leaves the accounts as they are.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/terminal_prompts.h"

#include "core/backup/backup_archive.h"

#include <unistd.h>

#include <iostream>

namespace velmar::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: velmar [--data-root DIR] backup create FILE.vlb\n"
    "       velmar backup verify FILE.vlb\n"
    "       velmar [--data-root DIR] backup restore FILE.vlb [--yes] [--skip-damaged]\n\n"
    "create   packs every file of the accounts folder (accounts.ini, every account's\n"
    "         folders, indexes and messages; never the passwords) into FILE; an\n"
    "         existing FILE is replaced only when the new archive is complete; a\n"
    "         link (an account folder moved to another disk) is archived as what it\n"
    "         points to, and links that cannot be followed are named and fail it\n"
    "verify   reads every record and checks every CRC, printing each file as\n"
    "         FOLDER\\NAME<TAB>SIZE; exit 1 at the first fault\n"
    "restore  replaces the accounts folder with the archive's; the archive is\n"
    "         unpacked and checked beside it first, so a damaged archive, or one\n"
    "         without Accounts\\accounts.ini, changes nothing; asks on a terminal,\n"
    "         --yes answers for scripts; passwords in the keyring stay, and the\n"
    "         accounts without one are named. Files whose CRC does not match, or\n"
    "         whose name cannot be restored, are each named and refuse the restore;\n"
    "         --skip-damaged restores the others (never without accounts.ini)\n\n"
    "Exit codes: 0 done, 1 failed (the reason on stderr), 2 usage, 3 restore found\n"
    "damaged files and changed nothing.\n";

// Asks for the lock but not the keyring, as passwords are no part of the archive.
int Create(const Context& ctx, const std::string& file)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.create = false, .lock = true, .keyring = false}))
        return *code;
    const auto made = ws->FullBackup(file, TerminalProgress("backup"));
    if (!made)
        return Fail(made.error());
    std::cout << "backed up " << made->files << " files (" << made->bytes << " bytes) to " << file << '\n';
    return kExitOk;
}

// Opens no workspace, so it works without a data root. The callback prints the listing to stdout
// and the closing count goes to stderr, so redirected output holds file lines only. Lines printed
// before a fault stay printed.
int Verify(const std::string& file)
{
    const auto verified = VerifyBackup(file, {}, [](const ZRFile& f) {
        std::cout << f.relativeDir << f.name << '\t' << f.size << '\n';
    });
    if (!verified)
        return Fail(verified.error());
    std::cerr << "velmar: " << *verified << " files, every CRC correct\n";
    return kExitOk;
}

int Restore(const Context& ctx, const std::string& file, bool yes, bool skipDamaged)
{
    // --yes skips the question altogether. When there is no consent, the terminal test tells two
    // cases apart: input that is no terminal is bad usage with exit code 2, a declined question is
    // a failure with exit code 1.
    if (!yes && !ConfirmedOnTerminal()) {
        if (!::isatty(STDIN_FILENO))
            return UsageError("backup", "restore replaces every account: confirm with --yes");
        return Fail("nothing was restored");
    }
    CommandWorkspace ws;
    // Unlike Create, this turns create on and opens the keyring; the result names the accounts
    // that have no password stored.
    if (const auto code = ws.Open(ctx, {.create = true, .lock = true, .keyring = true}))
        return *code;
    // Every damaged file is named in one pass; without --skip-damaged the
    // stage is only dropped.
    auto staged = ws->StageFullRestore(file, TerminalProgress("restore"), DamagedFiles::Skip);
    if (!staged)
        return Fail(staged.error() + " (the accounts were not changed)");
    // Must stand before FinishFullRestore: staging skips damaged files without failing, so this
    // check is what keeps an incomplete archive from replacing the accounts unasked.
    if (const auto refused = RefusedForDamage(staged->summary(), skipDamaged, "accounts"))
        return *refused;
    // The swap's own text says where the accounts are when it fails.
    const auto restored = ws->FinishFullRestore(*staged);
    if (!restored)
        return Fail(restored.error());
    std::cout << "restored " << restored->restored << " files; " << restored->accounts << " accounts\n";
    PrintSkippedFiles(*restored);
    // names refers into *restored, which has to stay alive through the loop. Two names print as
    // "work, home".
    if (const auto& names = restored->withoutPassword; !names.empty()) {
        std::cout << (names.size() == 1 ? "this account has" : "these accounts have")
                  << " no password stored and cannot connect until one is given"
                     " (accounts edit NAME --password-stdin): ";
        for (size_t i = 0; i < names.size(); ++i)
            std::cout << (i ? ", " : "") << names[i];
        std::cout << '\n';
    }
    return kExitOk;
}

int RunBackup(Context& ctx)
{
    ArgParser args("backup", ctx);
    args.Flag("--yes");
    args.Flag("--skip-damaged");
    if (!args.Parse(2, 2))
        return args.error();
    const std::string& verb = args.positional()[0];
    const std::string& file = args.positional()[1];
    // Refused with the other verbs, where it would otherwise be accepted without effect.
    if (verb != "restore" && args.Has("--skip-damaged"))
        return UsageError("backup", "--skip-damaged belongs to restore");
    if (verb == "create")
        return Create(ctx, file);
    if (verb == "verify")
        return Verify(file);
    if (verb == "restore")
        return Restore(ctx, file, args.Has("--yes"), args.Has("--skip-damaged"));
    return UsageError("backup", "expected create FILE, verify FILE or restore FILE");
}

} // namespace

Command BackupCommand() { return {"backup", "back up, check and restore all account files", kUsage, RunBackup}; }

} // namespace velmar::cli
