#include "core/backup/staged_restore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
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

void RemoveTree(const fs::path& dir)
{
    std::error_code ec;
    fs::remove_all(dir, ec); // links inside are removed, never followed
}

std::atomic<StagedSwapHook> g_hook{nullptr};

// rename(2), unless a test asked for this step to fail.
bool Rename(const char* step, const fs::path& from, const fs::path& to)
{
    if (const auto hook = g_hook.load(); hook && !hook(step, from, to))
        return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

void SetStagedSwapHook(StagedSwapHook hook) { g_hook.store(hook); }

TStagedFolder::TStagedFolder(TStagedFolder&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), unpacked_(std::exchange(other.unpacked_, {})),
      summary_(std::move(other.summary_))
{
}

TStagedFolder& TStagedFolder::operator=(TStagedFolder&& other) noexcept
{
    if (this != &other) {
        Drop();
        staging_ = std::exchange(other.staging_, {});
        unpacked_ = std::exchange(other.unpacked_, {});
        summary_ = std::move(other.summary_);
    }
    return *this;
}

TStagedFolder::~TStagedFolder() { Drop(); }

void TStagedFolder::Drop()
{
    if (!staging_.empty())
        RemoveTree(staging_);
    staging_.clear();
    unpacked_.clear();
}

Result<TStagedFolder> StageFolderRestore(const fs::path& dir, const fs::path& archive, const BackupCallbacks& callbacks,
                                         std::string_view anchorFile)
{
    const fs::path target = WithoutTrailingSeparator(dir);
    const std::string dirName = target.filename().string();
    const auto staging = FreshSibling(target, "." + dirName + ".restore-");
    if (!staging)
        return Failure{"cannot create a folder beside " + target.string() + " to unpack into"};
    // Removed on every early return.
    struct Guard {
        fs::path dir;
        ~Guard()
        {
            if (!dir.empty())
                RemoveTree(dir);
        }
    } guard{*staging};

    // Only a whole, checked archive may replace the folder: the first fault
    // of any record ends the unpacking.
    TRestoreOptions options;
    options.stopOnFileProblem = true;
    options.onlyBelow = dirName;
    auto restored = RestoreBackup(archive, *staging, callbacks, options);
    if (!restored)
        return Failure{restored.error()};
    const fs::path unpacked = *staging / dirName;
    std::error_code ec;
    if (!fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    if (!anchorFile.empty() && !fs::is_regular_file(unpacked / anchorFile, ec))
        return Failure{"the archive holds no " + dirName + "\\" + std::string(anchorFile) +
                       ", so it is not a backup of this folder"};
    guard.dir.clear();
    return TStagedFolder(*staging, unpacked, std::move(*restored));
}

Result<void> SwapInStagedFolder(const fs::path& dir, TStagedFolder& staged, std::string_view what)
{
    const fs::path target = WithoutTrailingSeparator(dir);
    const std::string dirName = target.filename().string();
    const fs::path& unpacked = staged.unpacked();
    std::error_code ec;
    if (unpacked.empty() || !fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    const std::string unchanged = ": the " + std::string(what) + " were not changed";
    std::optional<fs::path> aside;
    if (fs::exists(target, ec)) {
        aside = FreshSibling(target, "." + dirName + ".old-");
        if (!aside || !Rename("aside", target, *aside)) {
            if (aside)
                fs::remove(*aside, ec);
            return Failure{"cannot move " + target.string() + " aside" + unchanged};
        }
        if (const auto hook = g_hook.load())
            hook("moved aside", target, *aside);
    }
    if (!Rename("in", unpacked, target)) {
        if (!aside || Rename("back", *aside, target))
            return Failure{"cannot move the restored files to " + target.string() + unchanged};
        // Not "unchanged": the folder is only where it was moved aside, and
        // nothing else would point the user there.
        return Failure{"cannot move the restored files to " + target.string() + ", nor the " + std::string(what) +
                       " back from " + aside->string() + ": they are kept there"};
    }
    // The replaced folder goes with the stage; where that cannot take it, it goes now.
    if (aside && !Rename("discard", *aside, staged.staging() / dirName))
        RemoveTree(*aside);
    return {};
}

} // namespace velmar
