/*
 * Opens one data folder and carries out changes to the accounts in it. Open comes first: it
 * settles the paths, takes the lock, then reads the settings and the accounts that the other
 * methods work on. The folder tree, the message store and the contacts are built when first asked
 * for. An account operation looks the record up by name, has the change written, and where folders
 * or their order change it rebuilds a tree that was already built, so that tree and list agree.
 */
#include "core/workspace/workspace.h"

#include "core/contacts/contacts_store.h"
#include "core/mailbox/message_store.h"
#include "core/protocol/account_check.h"
#include "core/store/folder_tree.h"
#include "core/store/store_layout.h"
#include "core/workspace/account_operations.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>
#include <utility>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// A given value wins even when it is empty, so a caller can hide the environment. An unset
// variable comes back as an empty string: the callers cannot tell the two apart.
std::string FromEnvironment(const std::optional<std::string>& given, const char* name)
{
    if (given)
        return *given;
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// Defined here because the header only declares FolderTree, MessageStore and ContactsStore, and
// unique_ptr needs the complete types to destroy them.
Workspace::Workspace() = default;

Workspace::~Workspace()
{
    // The store refers to the tree, the tree to the accounts.
    store_.reset();
    // The lock is a member and goes after this body has run, so the data folder stays locked while
    // store and tree are torn down.
    tree_.reset();
}

Result<void> Workspace::Open(WorkspaceOptions options)
{
    if (opened_)
        return Failure{"the data folder is already open"};
    // Set before the first step, so a failed Open uses up the one call too: another attempt needs
    // a new Workspace. A failure after the lock was taken keeps the lock until this object goes.
    opened_ = true;
    const std::string xdg = FromEnvironment(options.xdgDataHome, "XDG_DATA_HOME");
    const std::string home = FromEnvironment(options.home, "HOME");
    // Every failing step below returns through this, so that openFailure() names the step that
    // belongs to the text.
    auto fail = [this](OpenFailure step, std::string text) {
        failure_ = step;
        return Failure{std::move(text)};
    };

    std::string error;
    std::optional<TDataPaths> paths;
    if (options.create) {
        paths = PrepareDataRoot(options.dataRoot, xdg, home, &error);
        if (!paths)
            return fail(OpenFailure::NoDataRoot, error);
    } else {
        // Only works out where the folder would be and makes nothing. That is why its existence is
        // tested separately below, with an error code so that an unreadable path counts as missing
        // instead of throwing.
        paths = ResolveDataPaths(options.dataRoot, xdg, home);
        if (!paths)
            return fail(OpenFailure::NoDataRoot,
                        "cannot find the data folder: neither XDG_DATA_HOME nor HOME is set (use --data-root DIR)");
        std::error_code ec;
        if (!fs::is_directory(paths->DataRoot, ec))
            return fail(OpenFailure::NoDataRoot,
                        "there is no data folder at " + paths->DataRoot.string() + ": nothing has been stored yet");
    }
    Paths = *paths;

    if (options.lock) {
        lock_ = options.lock(Paths.DataRoot);
        switch (lock_->TryLock()) {
        case DataRootLock::State::Locked: break;
        case DataRootLock::State::HeldByOther: {
            // Asked before the reset, which destroys the object that knows the answer.
            const std::string holder = lock_->Holder();
            lock_.reset();
            return fail(OpenFailure::AlreadyRunning,
                        std::string(kAlreadyRunningText) +
                            (holder.empty() ? std::string() : "\nThe data folder is in use by " + holder + "."));
        }
        case DataRootLock::State::Error:
            lock_.reset();
            return fail(OpenFailure::LockError, std::string(kLockErrorText));
        }
    }
    // Only the lock's holder may touch what a cut-short restore or backup
    // left: without it, that may be another program's work in progress.
    // Before the folders are made, so a folder moved aside goes back in place.
    if (lock_) {
        for (auto [dir, what] : {std::pair{Paths.AccountsDir, "accounts"}, std::pair{Paths.ContactsDir, "contacts"}})
            for (std::string& note : RecoverInterruptedWork(dir, what))
                startupNotes_.push_back(std::move(note));
    }
    if (options.create && !CreateDataFolders(Paths, &error))
        return fail(OpenFailure::DataFolders, error);

    // The password store has to be in place before the settings and accounts below, which read
    // from it unless that is deferred.
    Passwords = std::move(options.passwords);
    clock_ = std::move(options.clock);
    Settings = LoadSettingsFile(Paths.SettingsFile, options.screenWidth, options.screenHeight, options.systemFont);
    // Both pending flags are set only when there is a password store, which lets LoadPasswords use
    // Passwords without testing it. Without a store neither branch runs.
    if (options.deferPasswords && Passwords) {
        passwordsPending_ = true;
        proxyPasswordPending_ = options.proxyPassword;
    } else if (options.proxyPassword && Passwords) {
        LoadProxyPassword(Settings, *Passwords);
    }
    // A null store keeps the accounts from waiting for passwords now; LoadPasswords fills them in
    // later. A failed read empties the list, so that a partly read one is not taken for the real
    // accounts.
    if (!LoadAccounts(Accounts, Paths.AccountsDir, passwordsPending_ ? nullptr : Passwords.get())) {
        Accounts.clear();
        return fail(OpenFailure::Accounts, "cannot read " + (Paths.AccountsDir / kAccountsFileName).string());
    }
    if (passwordsPending_) {
        // The reads LoadPasswords will make start now and run meanwhile.
        if (proxyPasswordPending_ && !Settings.ProxyPasswordFromFile)
            Passwords->Prefetch(kProxyPasswordAccount, Settings.Config.Proxy.Username);
        for (const auto& acc : Accounts)
            if (acc->LegacyPassword.empty())
                Passwords->Prefetch(acc->AccName, acc->Username);
    }
    return {};
}

// Each flag is cleared before its read, so a second call, or a call after an Open that deferred
// nothing, returns without touching the password store.
void Workspace::LoadPasswords()
{
    if (!std::exchange(passwordsPending_, false))
        return;
    if (std::exchange(proxyPasswordPending_, false))
        LoadProxyPassword(Settings, *Passwords);
    LoadAccountPasswords(Accounts, *Passwords);
}

// Call after Open: the tree is built from the accounts directory and the list as they are at the
// first call.
FolderTree& Workspace::tree()
{
    if (!tree_) {
        tree_ = std::make_unique<FolderTree>(Paths.AccountsDir, Accounts);
        tree_->RebuildFolderTree({}, true);
    }
    return *tree_;
}

// Asking for the store builds the tree as well, so from then on account changes have a tree to
// rebuild. Without a clock in the options, the system's local time is used.
MessageStore& Workspace::store()
{
    if (!store_)
        store_ = std::make_unique<MessageStore>(tree(), Settings.Sort, PdsSources{&Accounts, Paths.ContactsDir},
                                                clock_ ? clock_ : LocalClock(LocalTimeNow));
    return *store_;
}

ContactsStore& Workspace::contacts()
{
    if (!contacts_)
        contacts_ = std::make_unique<ContactsStore>(Paths.ContactsDir);
    return *contacts_;
}

// Empties the tree but keeps the FolderTree object. Whoever calls this must rebuild afterwards,
// also when the operation in between failed, or the tree stays empty.
void Workspace::ReleaseTree()
{
    // Nothing may point into the records that go.
    if (store_)
        store_->ShowFolder(nullptr);
    if (tree_)
        tree_->ClearFolderTree(true);
}

// A tree not yet built needs nothing: its first use reads the changed accounts. An empty path
// means there is no folder to select, which the second argument of the rebuild passes on.
void Workspace::AccountsChanged(std::string_view selectPath)
{
    if (!tree_)
        return;
    ReleaseTree();
    tree_->RebuildFolderTree(selectPath, selectPath.empty());
}

Result<std::string> Workspace::AddAccount(TAccInfo account, std::string* notice)
{
    std::string info;
    // The velmar:: prefix is needed here and in the methods below: without it the name would find
    // the member function itself.
    switch (velmar::AddAccount(Accounts, Paths.AccountsDir, Passwords.get(), std::move(account), &info)) {
    case AccountChange::Done: break;
    case AccountChange::Failed: return Failure{AccountsWriteFailureText(Paths.AccountsDir)};
    default: return Failure{info};
    }
    if (notice)
        *notice = info;
    // Relies on a new account being appended to the list. The name is read back from the record
    // because cleaning may have changed the one passed in.
    const std::string name = Accounts.back()->AccName;
    // An account's root path is its name and a backslash: "Work" is selected as "Work\".
    AccountsChanged(name + "\\");
    return name;
}

Result<void> Workspace::RemoveAccount(std::string_view name)
{
    if (transferRunning_)
        return Failure{std::string(kTransferRunningText)};
    TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    const TFolderNode* root = tree_ ? tree_->FindAccountNode(account->AccName) : nullptr;
    // Copied while the node and the record exist; after the removal below neither pointer may be
    // used.
    const std::string rootPath = root ? root->Info.Path : std::string();
    if (velmar::RemoveAccount(Accounts, Paths.AccountsDir, Passwords.get(), account) != AccountChange::Done)
        return Failure{AccountsWriteFailureText(Paths.AccountsDir)};
    if (tree_)
        tree_->FolderRemoved(rootPath);
    AccountsChanged({});
    return {};
}

Result<std::string> Workspace::RenameAccount(std::string_view name, std::string_view newName)
{
    if (transferRunning_)
        return Failure{std::string(kTransferRunningText)};
    TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    const TFolderNode* root = tree_ ? tree_->FindAccountNode(account->AccName) : nullptr;
    // A copy, because ReleaseTree frees the node this path is read from.
    const std::string oldPath = root ? root->Info.Path : std::string();
    // The tree's records name the old directory: let them go first.
    ReleaseTree();
    auto renamed = velmar::RenameAccount(Accounts, Paths.AccountsDir, Passwords.get(), account, newName);
    // The rebuild runs after a refused rename too, since the tree was emptied above. AccName then
    // still holds the old name, so the path fits either outcome.
    if (tree_) {
        // Open windows and queued work follow the account to its new name.
        if (renamed)
            tree_->FolderMoved(oldPath, account->AccName + "\\");
        tree_->RebuildFolderTree(account->AccName + "\\");
    }
    return renamed;
}

Result<void> Workspace::MoveAccount(std::string_view name, size_t position)
{
    TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    // The record is used again after the move, which relies on the list holding pointers:
    // reordering them leaves the records where they are.
    auto moved = velmar::MoveAccount(Accounts, Paths.AccountsDir, Passwords.get(), account, position);
    if (moved)
        AccountsChanged(account->AccName + "\\");
    return moved;
}

Result<void> Workspace::SetAccountActive(std::string_view name, bool active)
{
    TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    return velmar::SetAccountActive(Accounts, Paths.AccountsDir, Passwords.get(), account, active);
}

} // namespace velmar

namespace velmar {

namespace {

// The accounts directory without a trailing separator.
fs::path PlainDirectory(fs::path dir)
{
    // A path ending in a separator has an empty file name, and its parent is the same path without
    // the separator: "/data/accounts/" becomes "/data/accounts". The first test ends the loop at
    // "/", whose parent is "/" again.
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    return dir;
}

} // namespace

Result<std::string> Workspace::EditAccount(std::string_view name, TAccInfo values, std::string* notice)
{
    TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    // Cleaned first, so that the refusal and the comparison below see the name in the form it
    // would be stored.
    const std::string newName = CleanName(values.AccName);
    if (std::string refusal = AccountNameRefusal(Accounts, newName, account); !refusal.empty())
        return Failure{std::move(refusal)};
    // The rename goes first because it can still be refused, for instance during a transfer, and
    // then no field has changed. An edit that keeps the name is not held up by a transfer.
    if (newName != account->AccName) {
        auto renamed = RenameAccount(account->AccName, newName);
        if (!renamed)
            return renamed;
    }
    // Taken after the rename, so putting it back undoes the fields but not the new name.
    const TAccInfo before = *account;
    // Copied one by one, so whatever is not listed, LegacyPassword for one, keeps its value. A
    // field added to TAccInfo reaches the record only if it gets a line here.
    account->VlmpServer = values.VlmpServer;
    account->VlmpPort = values.VlmpPort;
    account->Username = values.Username;
    account->Password = values.Password;
    account->Created = values.Created;
    account->RealName = values.RealName;
    account->ReturnEmail = values.ReturnEmail;
    account->ReplyEmail = values.ReplyEmail;
    account->PDS = values.PDS;
    account->CardId = values.CardId;
    account->Active = values.Active;
    std::string passwordError;
    if (!SaveAccounts(Accounts, Paths.AccountsDir, Passwords.get(), &passwordError)) {
        *account = before;
        return Failure{AccountsWriteFailureText(Paths.AccountsDir)};
    }
    if (notice)
        *notice = passwordError;
    return account->AccName;
}

Result<void> Workspace::RecordAccountCheck(std::string_view name, const TAccountCheckResult& result)
{
    const TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    // The result is applied to a copy, so the record itself changes only in EditAccount, which
    // saves it and puts it back when saving fails.
    TAccInfo values = *account;
    ApplyAccountCheckResult(values, result);
    if (auto edited = EditAccount(name, std::move(values)); !edited)
        return Failure{edited.error()};
    return {};
}

Result<void> Workspace::ExportAccount(std::string_view name, const fs::path& file, bool withPassword)
{
    const TAccInfo* account = FindAccount(name);
    if (!account)
        return Failure{"no account named \"" + std::string(name) + "\""};
    // Writes the record as it is in memory: after an Open with deferred passwords, one kept in the
    // password store is there only once LoadPasswords has run.
    return velmar::ExportAccount(*account, file, withPassword);
}

Result<TImportedAccount> Workspace::ImportAccount(const fs::path& file)
{
    if (transferRunning_)
        return Failure{std::string(kTransferRunningText)};
    // An overwritten record may be one the tree points to.
    ReleaseTree();
    auto imported = velmar::ImportAccount(Accounts, Paths.AccountsDir, Passwords.get(), file);
    // Runs after a failed import as well, because the tree was emptied above. An imported "Work"
    // gives "Work\" and false, a failure an empty path and true.
    if (tree_)
        tree_->RebuildFolderTree(imported ? imported->name + "\\" : std::string(), !imported);
    return imported;
}

Result<TBackupSummary> Workspace::FullBackup(const fs::path& file, const BackupCallbacks& callbacks)
{
    return MakeBackup(PlainDirectory(Paths.AccountsDir), file, callbacks);
}

Result<TFullRestoreSummary> Workspace::FullRestore(const fs::path& file, const BackupCallbacks& callbacks,
                                                   DamagedFiles damaged)
{
    // Tested before unpacking, so that a refusal does not come only after a long read of the
    // archive.
    if (transferRunning_)
        return Failure{std::string(kTransferRunningText)};
    Result<TStagedRestore> staged = StageFullRestore(file, callbacks, damaged);
    if (!staged)
        return Failure{staged.error()};
    // The staged folder lives until this call returns, so the replaced accounts it then holds are
    // deleted on the calling thread.
    return FinishFullRestore(*staged);
}

} // namespace velmar
