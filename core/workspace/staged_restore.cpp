// The full restore in two steps: unpacking (any thread) and the swap (the
// workspace's thread, where the account list and the folder tree live).
#include "core/workspace/workspace.h"

#include <system_error>
#include <utility>

namespace velmar {

namespace fs = std::filesystem;

Result<TStagedRestore> Workspace::StageFullRestore(const fs::path& file, const BackupCallbacks& callbacks,
                                                   DamagedFiles damaged) const
{
    return StageFolderRestore(Paths.AccountsDir, file, callbacks, kAccountsFileName, damaged);
}

Result<TFullRestoreSummary> Workspace::FinishFullRestore(TStagedRestore& staged)
{
    if (transferRunning_)
        return Failure{std::string(kTransferRunningText)};
    const fs::path& unpacked = staged.unpacked();
    std::error_code ec;
    if (unpacked.empty() || !fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    TAccountList loaded;
    if (!LoadAccounts(loaded, unpacked, Passwords.get()))
        return Failure{"the archive's " + std::string(kAccountsFileName) + " cannot be read: the accounts were not changed"};

    // Nothing may point into the records that go.
    ReleaseTree();
    if (Result<void> swapped = SwapInStagedFolder(Paths.AccountsDir, staged, "accounts"); !swapped) {
        AccountsChanged({});
        return Failure{swapped.error()};
    }
    Accounts = std::move(loaded);
    AccountsChanged({});
    TFullRestoreSummary summary;
    static_cast<TRestoreSummary&>(summary) = staged.summary();
    summary.accounts = Accounts.size();
    for (const auto& account : Accounts)
        if (account->Password.empty())
            summary.withoutPassword.push_back(account->AccName);
    return summary;
}

} // namespace velmar
