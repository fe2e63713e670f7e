/*
 * Changes the account list and keeps the directories, the keyring and accounts.ini in step with
 * it. Each operation changes the list in memory, calls SaveAccounts, and puts the list back when
 * that fails, so memory and file agree again. Accounts are identified by their address in the
 * list, not by name. RenameAccount touches the most places, so it records each step in a
 * RenameSteps object whose destructor undoes them unless Keep was called. Removal saves first and
 * deletes afterwards, because deleted messages could not be brought back.
 */
#include "core/workspace/account_operations.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/common/text_util.h"
#include "core/settings/data_paths.h"
#include "core/store/folder_index.h"
#include "core/store/store_layout.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmar {

AccountChange AddAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                         TAccInfo account, std::string* info)
{
    // Cleaned before the check, so the name tested is the very one that is stored and used for the
    // directory.
    account.AccName = CleanName(account.AccName);
    if (std::string refusal = AccountNameRefusal(list, account.AccName); !refusal.empty()) {
        // AccountNameRefusal returns only text, so the reason is worked out again: "" and "..."
        // give EmptyName. Any other refusal, including a path too long for a backup, gives
        // NameExists, and the text in `info` tells which it was.
        const bool empty = account.AccName.find_first_not_of('.') == std::string::npos;
        if (info)
            *info = std::move(refusal);
        return empty ? AccountChange::EmptyName : AccountChange::NameExists;
    }
    // Copied before `account` is moved into the list, which would leave its name unspecified.
    const std::string name = account.AccName;
    list.push_back(std::make_unique<TAccInfo>(std::move(account)));
    CreateAccountDirectory(accountsDir, name); // failures leave the account without folders
    std::string passwordError;
    const bool saved = SaveAccounts(list, accountsDir, store, &passwordError);
    if (!saved) {
        // The list stays as accounts.ini still has it.
        TAccInfo& added = *list.back();
        // The save may have filed the password before it failed, so the entry is taken out again.
        // This has to come before pop_back, which destroys the record that `added` refers to.
        if (store && !added.Password.empty())
            store->Remove(added.AccName, added.Username);
        list.pop_back();
        return AccountChange::Failed;
    }
    // Also assigned on success: the account was saved, and this text carries what the keyring
    // reported about its password.
    if (info)
        *info = passwordError;
    return AccountChange::Done;
}

AccountChange RemoveAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                            TAccInfo* account)
{
    // Compares addresses without reading through `account`, so a pointer that is not in the list
    // ends as Failed.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.get() == account; });
    if (it == list.end())
        return AccountChange::Failed;
    // accounts.ini first: when it cannot be written, nothing is deleted.
    const auto at = it - list.begin();
    // Taking ownership keeps the record alive after the erase, for the clean-up below or to put it
    // back. Once this returns Done the record is destroyed and the caller's pointer must not be
    // used.
    std::unique_ptr<TAccInfo> removed = std::move(*it);
    list.erase(it);
    if (!SaveAccounts(list, accountsDir, store)) {
        // The position is kept as an offset because the erase invalidated the iterator.
        list.insert(list.begin() + at, std::move(removed));
        return AccountChange::Failed;
    }
    // An empty name would make this path the accounts directory itself, and ".." its parent, so
    // the tree is deleted only for a plain name.
    if (IsPlainFolderName(removed->AccName))
        DeleteDirectoryTree(accountsDir / removed->AccName);
    if (store) {
        // The password may be filed under an earlier name or user name than the record now holds,
        // so both keys are removed.
        if (removed->PasswordFiled)
            store->Remove(removed->FiledAccName, removed->FiledUsername);
        store->Remove(removed->AccName, removed->Username);
    }
    return AccountChange::Done;
}

namespace fs = std::filesystem;

std::string AccountsWriteFailureText(const fs::path& accountsDir)
{
    return "cannot write " + (accountsDir / kAccountsFileName).string() + DiskFullNote(accountsDir);
}

std::string AccountNameRefusal(const TAccountList& list, std::string_view name, const TAccInfo* except)
{
    // True for an empty name as well as for one made of dots.
    if (name.find_first_not_of('.') == std::string_view::npos)
        return "Please specify an account name...";
    // Skipping `except` lets an account change only the case of its own name, such as "home" to
    // "Home".
    for (const auto& other : list)
        if (other.get() != except && EqualsIgnoreCase(other->AccName, name))
            return "Folder \"" + std::string(name) + "\" already exists, cannot continue.";
    // The account's folder with its longest system folder and its backslash.
    size_t longest = 0;
    // The longest system folder is "Outbox" with 6 bytes, so "Home" needs 4 + 1 + 6 + 1 = 12 for
    // its folder path.
    for (const std::string_view folder : kSystemFolderNames)
        longest = std::max(longest, folder.size());
    // The bare folder name will do as the directory, since FolderPathRefusal counts only its last
    // component.
    return FolderPathRefusal(kAccountsFolderName, name, name.size() + 1 + longest + 1);
}

namespace {

using AccountIt = TAccountList::iterator;

AccountIt Locate(TAccountList& list, const TAccInfo* account)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.get() == account; });
}

// Returns nullopt when the file cannot be opened or read. An empty file gives an empty string:
// copying nothing sets a failure flag on `text`, but only `in` is tested.
std::optional<std::string> ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(text).str();
}

// The steps of a rename that have been taken, undone in reverse order.
class RenameSteps {
public:
    // Keeps a reference to the account, so the account must outlive this object.
    RenameSteps(TAccInfo& account, PasswordStore* store) : account_(account), store_(store) {}
    // Runs on each early return of RenameAccount, which is why the failure paths there hold no
    // clean-up of their own.
    ~RenameSteps()
    {
        if (!done_)
            Undo();
    }

    void MovedDirectory(fs::path from, fs::path to) { moved_ = {std::move(from), std::move(to)}; }
    // Holds the complete former text in memory until the rename ends, one entry for each file
    // rewritten.
    void Rewrote(fs::path file, std::string before) { rewritten_.emplace_back(std::move(file), std::move(before)); }
    void MovedPassword(std::string oldName) { passwordFrom_ = std::move(oldName); }
    void Renamed(std::string oldName) { oldName_ = std::move(oldName); }
    void Keep() { done_ = true; }

private:
    // The order matters: the rewritten files are recorded by their paths in the renamed directory,
    // so they must be restored before it is moved back.
    void Undo()
    {
        if (oldName_)
            account_.AccName = *oldName_;
        // FiledAccName holds the new name at this point. It is set back only when the keyring
        // agrees, so the record goes on naming the key the password is really under.
        if (passwordFrom_ && store_ &&
            store_->Rename(account_.FiledAccName, account_.FiledUsername, *passwordFrom_, account_.FiledUsername) ==
                PasswordStore::Result::Ok)
            account_.FiledAccName = *passwordFrom_;
        for (auto it = rewritten_.rbegin(); it != rewritten_.rend(); ++it)
            WriteFileAtomically(it->first, it->second);
        if (moved_)
            RenameNoReplace(moved_->second, moved_->first);
    }

    TAccInfo& account_;
    PasswordStore* store_;
    bool done_ = false;
    std::optional<std::pair<fs::path, fs::path>> moved_;
    std::vector<std::pair<fs::path, std::string>> rewritten_;
    std::optional<std::string> passwordFrom_;
    std::optional<std::string> oldName_;
};

// The index entries below `dir` that name the account by its old name are
// given the new one. An index that does not read as one is left alone (the
// store rebuilds it when it opens the folder).
Result<void> RenameInIndexes(const fs::path& dir, const std::string& oldName, const std::string& newName,
                             RenameSteps& steps)
{
    std::error_code ec;
    std::vector<fs::path> indexes;
    // Paths are gathered first and rewritten afterwards, because replacing files while the walk
    // runs could disturb it. Stepping with increment(ec) reports errors through `ec` instead of
    // throwing, and linked directories are not entered.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename() == kIndexFileName)
            indexes.push_back(it->path());
    }
    if (ec)
        return Failure{"cannot read the folders of account " + oldName + ": " + ec.message()};
    for (const fs::path& index : indexes) {
        // An index too large to read, or one whose size cannot be found, is passed over without
        // failing the rename.
        if (fs::file_size(index, ec) > kMaxIndexFileBytes || ec)
            continue;
        const auto before = ReadWhole(index);
        if (!before)
            return Failure{"cannot read " + index.string()};
        TFolderEntries entries;
        // Only Account changes; the dates are written back as they were read.
        if (!FolderIndexFromXml(*before, index.parent_path(), entries, TLocalTime{}))
            continue;
        bool changed = false;
        // The comparison is exact, so entries that name another account keep it.
        for (auto& e : entries.Items)
            if (e->Account == oldName) {
                e->Account = newName;
                changed = true;
            }
        // Nothing is written or recorded for an index without a match, which leaves its file
        // untouched.
        if (!changed)
            continue;
        if (!WriteFileAtomically(index, FolderIndexXml(entries)))
            return Failure{"cannot write " + index.string()};
        // Recorded only after the write succeeded. If a later index fails, the caller's
        // RenameSteps restores the ones already done.
        steps.Rewrote(index, *before);
    }
    return {};
}

// The bytes of the longest folder path below `dir`, each level with its
// backslash; links are not followed.
size_t DeepestFolderBytes(const fs::path& dir)
{
    size_t deepest = 0;
    std::error_code ec;
    // For "/d/Home" the base is 8, so "/d/Home/Inbox/Work" with 18 characters gives 18 - 8 + 1 =
    // 11, the length of "Inbox\Work\". A missing directory gives 0.
    const size_t base = dir.string().size() + 1;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            deepest = std::max(deepest, it->path().string().size() - base + 1);
    return deepest;
}

} // namespace

Result<std::string> RenameAccount(TAccountList& list, const fs::path& accountsDir, PasswordStore* store,
                                  TAccInfo* account, std::string_view newName)
{
    if (!account || Locate(list, account) == list.end())
        return Failure{"no such account"};
    const std::string name = CleanName(newName);
    // Passes the account itself as the exception, or a change of case would clash with its own old
    // name.
    if (std::string refusal = AccountNameRefusal(list, name, account); !refusal.empty())
        return Failure{std::move(refusal)};
    // A copy, because AccName is overwritten further down while the old name is still needed for
    // the undo.
    const std::string oldName = account->AccName;
    if (name == oldName)
        return name;
    // Every folder of the account moves with it: the deepest must still fit a backup.
    if (std::string refusal = FolderPathRefusal(accountsDir, name, name.size() + 1 + DeepestFolderBytes(accountsDir / oldName));
        !refusal.empty())
        return Failure{std::move(refusal)};

    // Created after the last check and before the first change, so from here on a return without
    // Keep rolls back.
    RenameSteps steps(*account, store);
    // The directory: an account whose directory was never made has none to move.
    const fs::path from = accountsDir / oldName;
    const fs::path to = accountsDir / name;
    std::error_code ec;
    // An old name that is not plain would point outside the account's own directory, so nothing is
    // moved for it.
    const bool hasDirectory = IsPlainFolderName(oldName) && fs::is_directory(from, ec);
    if (hasDirectory) {
        // Refuses an existing target as part of the rename itself, leaving no gap between a test
        // and the move. The result is an errno value, 0 for success.
        if (const int err = RenameNoReplace(from, to); err != 0)
            return Failure{err == EEXIST ? "Folder \"" + name + "\" already exists, cannot continue."
                                         : "cannot rename the folder " + from.string() + ": " +
                                               std::error_code(err, std::generic_category()).message()};
        steps.MovedDirectory(from, to);

        // From here on the files are reached through the new directory, as the old path no longer
        // exists.
        const fs::path ini = to / kFolderIniName;
        const auto before = ReadWhole(ini);
        // Parsing the old text first keeps the other keys; a missing file starts as an empty one
        // that gets just the name.
        IniFile folder = before ? IniFile::Parse(*before) : IniFile();
        folder.WriteString("Folder", "Name", name);
        if (!folder.SaveAtomically(ini))
            return Failure{"cannot write " + ini.string()};
        if (before)
            steps.Rewrote(ini, *before);
        if (auto r = RenameInIndexes(to, oldName, name, steps); !r)
            return Failure{r.error()};
    }

    // The keyring entry moves before accounts.ini names the new key, so a
    // refused move leaves the account as it was, with its password.
    if (store && account->PasswordFiled && account->FiledAccName == oldName) {
        // NotFound does not stop the rename, as there is then no entry to move; any other failure
        // does.
        const auto moved = store->Rename(oldName, account->FiledUsername, name, account->FiledUsername);
        if (moved == PasswordStore::Result::Ok) {
            account->FiledAccName = name;
            steps.MovedPassword(oldName);
        } else if (moved != PasswordStore::Result::NotFound) {
            return Failure{"the password of account " + oldName + " could not be moved in the keyring"};
        }
    }
    // Must precede the save, which writes the name from the record.
    account->AccName = name;
    steps.Renamed(oldName);
    if (!SaveAccounts(list, accountsDir, store))
        return Failure{AccountsWriteFailureText(accountsDir)};
    // Reached only once accounts.ini is written; from here the destructor leaves everything in its
    // new place.
    steps.Keep();
    return name;
}

Result<void> MoveAccount(TAccountList& list, const fs::path& accountsDir, PasswordStore* store, TAccInfo* account,
                         size_t position)
{
    const auto it = Locate(list, account);
    if (it == list.end())
        return Failure{"no such account"};
    const size_t from = size_t(it - list.begin());
    // The account was found, so the list is not empty and size() - 1 cannot wrap around.
    const size_t to = std::min(position, list.size() - 1);
    if (from == to)
        return {};
    // Moves one element from index a to b and shifts those between by one. With A B C D, rotate(0,
    // 2) gives B C A D, and rotate(2, 0) brings back A B C D, so swapping the arguments undoes a
    // move.
    auto rotate = [&](size_t a, size_t b) {
        if (a < b)
            std::rotate(list.begin() + a, list.begin() + a + 1, list.begin() + b + 1);
        else
            std::rotate(list.begin() + b, list.begin() + a, list.begin() + a + 1);
    };
    rotate(from, to);
    if (!SaveAccounts(list, accountsDir, store)) {
        rotate(to, from);
        return Failure{AccountsWriteFailureText(accountsDir)};
    }
    return {};
}

Result<void> SetAccountActive(TAccountList& list, const fs::path& accountsDir, PasswordStore* store,
                              TAccInfo* account, bool active)
{
    if (Locate(list, account) == list.end())
        return Failure{"no such account"};
    // Besides saving a write, this guarantees that the old state was !active, which the undo below
    // relies on.
    if (account->Active == active)
        return {};
    account->Active = active;
    if (!SaveAccounts(list, accountsDir, store)) {
        account->Active = !active;
        return Failure{AccountsWriteFailureText(accountsDir)};
    }
    return {};
}

} // namespace velmar
