// The full restore in two steps: unpacking (any thread) and the swap (the
// workspace's thread, where the account list and the folder tree live).
#include "core/store/store_layout.h"
#include "core/workspace/workspace.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// A fresh, empty directory beside `near`, named from `stem`.
std::optional<fs::path> FreshSibling(const fs::path& near, const std::string& stem)
{
    std::string pattern = (near.parent_path() / (stem + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return fs::path(pattern);
}

fs::path WithoutTrailingSeparator(fs::path dir)
{
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    return dir;
}

} // namespace

TStagedRestore::TStagedRestore(TStagedRestore&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), unpacked_(std::exchange(other.unpacked_, {})),
      summary_(std::move(other.summary_))
{
}

TStagedRestore& TStagedRestore::operator=(TStagedRestore&& other) noexcept
{
    if (this != &other) {
        Drop();
        staging_ = std::exchange(other.staging_, {});
        unpacked_ = std::exchange(other.unpacked_, {});
        summary_ = std::move(other.summary_);
    }
    return *this;
}

TStagedRestore::~TStagedRestore() { Drop(); }

void TStagedRestore::Drop()
{
    if (!staging_.empty())
        DeleteDirectoryTree(staging_);
    staging_.clear();
    unpacked_.clear();
}

Result<TStagedRestore> Workspace::StageFullRestore(const fs::path& file, const BackupCallbacks& callbacks) const
{
    const fs::path accounts = WithoutTrailingSeparator(Paths.AccountsDir);
    const std::string dirName = accounts.filename().string();
    const auto staging = FreshSibling(accounts, "." + dirName + ".restore-");
    if (!staging)
        return Failure{"cannot create a folder beside " + accounts.string() + " to unpack into"};
    // Removed on every early return.
    struct Guard {
        fs::path dir;
        ~Guard()
        {
            if (!dir.empty())
                DeleteDirectoryTree(dir);
        }
    } guard{*staging};

    // Every record is checked while it is unpacked; the first fault ends it.
    TRestoreOptions options;
    options.stopOnFileProblem = true;
    options.onlyBelow = dirName;
    auto restored = RestoreBackup(file, *staging, callbacks, options);
    if (!restored)
        return Failure{restored.error()};
    const fs::path unpacked = *staging / dirName;
    std::error_code ec;
    if (!fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    guard.dir.clear();
    return TStagedRestore(*staging, unpacked, std::move(*restored));
}

Result<TRestoreSummary> Workspace::FinishFullRestore(TStagedRestore& staged)
{
    const fs::path accounts = WithoutTrailingSeparator(Paths.AccountsDir);
    const std::string dirName = accounts.filename().string();
    const fs::path& unpacked = staged.unpacked();
    std::error_code ec;
    if (unpacked.empty() || !fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    TAccountList loaded;
    if (!LoadAccounts(loaded, unpacked, Passwords.get()))
        return Failure{"the archive's " + std::string(kAccountsFileName) + " cannot be read"};

    // Nothing may point into the records that go.
    ReleaseTree();
    std::optional<fs::path> aside;
    if (fs::exists(accounts, ec)) {
        aside = FreshSibling(accounts, "." + dirName + ".old-");
        if (!aside || std::rename(accounts.c_str(), aside->c_str()) != 0) {
            if (aside)
                fs::remove(*aside, ec);
            AccountsChanged({});
            return Failure{"cannot move " + accounts.string() + " aside: the accounts were not changed"};
        }
    }
    if (std::rename(unpacked.c_str(), accounts.c_str()) != 0) {
        if (aside)
            std::rename(aside->c_str(), accounts.c_str());
        AccountsChanged({});
        return Failure{"cannot move the restored files to " + accounts.string() + ": the accounts were not changed"};
    }
    Accounts = std::move(loaded);
    // The old accounts go with the stage; where that cannot take them they go now.
    if (aside && std::rename(aside->c_str(), (staged.staging() / dirName).c_str()) != 0)
        DeleteDirectoryTree(*aside);
    AccountsChanged({});
    return staged.summary();
}

} // namespace velmar
