#pragma once
// A data root opened once for a whole run: the GUI and every command of the
// command-line tool work through one Workspace.
#include "core/accounts/accounts.h"
#include "core/backup/backup_archive.h"
#include "core/backup/staged_restore.h"
#include "core/common/iso_time.h"
#include "core/common/result.h"
#include "core/settings/data_paths.h"
#include "core/settings/settings.h"
#include "core/workspace/account_file.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class ContactsStore;
class FolderTree;
class MessageStore;
struct TAccountCheckResult;

inline constexpr std::string_view kAlreadyRunningText = "Velmar Mail Client is already running, cannot continue...";
inline constexpr std::string_view kLockErrorText = "Error, cannot create MUTEX";

// The single-instance lock of a data root, provided by the caller (the
// desktop's lock lives outside core). Held until it is destroyed.
class DataRootLock {
public:
    enum class State { Locked, HeldByOther, Error };
    virtual ~DataRootLock() = default;
    virtual State TryLock() = 0;
    // After HeldByOther: who holds it ("velmar (process 1234)"), if it says.
    virtual std::string Holder() const { return {}; }
};
using DataRootLockFactory = std::function<std::unique_ptr<DataRootLock>(const std::filesystem::path& dataRoot)>;

struct WorkspaceOptions {
    // --data-root or VELMAR_DATA_ROOT; else the XDG data folder.
    std::optional<std::string> dataRoot;
    // The environment's XDG_DATA_HOME and HOME when not given.
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    // Writers create a missing data root; readers never do and fail instead.
    bool create = true;
    // Taken right after the data root is there and before anything else is
    // created or read; none when empty.
    DataRootLockFactory lock;
    // Where passwords live; none leaves the accounts without passwords.
    std::unique_ptr<PasswordStore> passwords;
    // The proxy password is read from the password store.
    bool proxyPassword = false;
    // The password store is read by LoadPasswords instead of by Open (a
    // desktop program builds its window while the keyring answers).
    bool deferPasswords = false;
    // The time the message store stamps what it files; the system's local
    // time when not given.
    LocalClock clock;
    // Defaults of a missing settings file.
    int screenWidth = 1024;
    int screenHeight = 768;
    TBodyFont systemFont;
};

// An archive unpacked beside the accounts directory, not yet swapped in.
using TStagedRestore = TStagedFolder;

// A full restore's files, and what the restored accounts lack.
struct TFullRestoreSummary : TRestoreSummary {
    size_t accounts = 0;
    // The accounts whose password the password store does not hold, in list
    // order: they cannot connect until it is entered.
    std::vector<std::string> withoutPassword;
};

inline constexpr std::string_view kTransferRunningText =
    "Send / Receive is running. Try again when it has finished.";

class Workspace {
public:
    // Which step Open failed at.
    enum class OpenFailure { None, NoDataRoot, AlreadyRunning, LockError, DataFolders, Accounts };

    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // In this order: the data root (made when `create`), the lock, the
    // folders below the root (when `create`), the settings, the accounts.
    // A refused lock creates nothing more. Once only.
    Result<void> Open(WorkspaceOptions options);
    OpenFailure openFailure() const { return failure_; }
    // What Open did about a restore or backup cut short by a crash (see
    // RecoverInterruptedWork), for the user to be told once; empty when
    // there was nothing, or when Open did not take the lock.
    const std::vector<std::string>& startupNotes() const { return startupNotes_; }
    // The passwords an Open with `deferPasswords` left out; nothing after
    // the first call. Before anything can save the accounts or the proxy.
    void LoadPasswords();

    TDataPaths Paths;
    TSettings Settings;
    std::unique_ptr<PasswordStore> Passwords;
    TAccountList Accounts;

    // Read from disk at first use, then kept; account changes rebuild it.
    FolderTree& tree();
    MessageStore& store();
    bool treeBuilt() const { return tree_ != nullptr; }
    // The one owner of contacts.xml, made at first use.
    ContactsStore& contacts();

    TAccInfo* FindAccount(std::string_view name) const { return velmar::FindAccount(Accounts, name); }

    // The account operations; each saves accounts.ini at once and rebuilds a
    // tree that was read. Failures are the text to show the user.
    // Add: the cleaned name is returned; `notice` receives what the keyring refused.
    Result<std::string> AddAccount(TAccInfo account, std::string* notice = nullptr);
    Result<void> RemoveAccount(std::string_view name);
    Result<std::string> RenameAccount(std::string_view name, std::string_view newName);
    Result<void> MoveAccount(std::string_view name, size_t position);
    Result<void> SetAccountActive(std::string_view name, bool active);
    // Replaces the account's fields with those of `values` (Active and the
    // password included); a different AccName renames the account first as
    // RenameAccount does. The final name is returned. Nothing is changed when
    // the new name is refused; the fields are put back when accounts.ini
    // cannot be written. `notice` receives what the keyring refused.
    Result<std::string> EditAccount(std::string_view name, TAccInfo values, std::string* notice = nullptr);
    // Keeps what a successful account check learnt, as accepting the
    // checked account in the accounts manager does (ApplyAccountCheckResult):
    // the creation date, the full name, and the return and reply names where
    // those are empty. Nothing else changes, the password included; the
    // record keeps its old values when accounts.ini cannot be written.
    Result<void> RecordAccountCheck(std::string_view name, const TAccountCheckResult& result);

    // The account file of one account (".vla"), and reading one back.
    Result<void> ExportAccount(std::string_view name, const std::filesystem::path& file, bool withPassword = true);
    Result<TImportedAccount> ImportAccount(const std::filesystem::path& file);

    // The archive of the whole accounts directory (".vlb"), made in place of
    // `file` only when complete.
    Result<TBackupSummary> FullBackup(const std::filesystem::path& file, const BackupCallbacks& callbacks = {});
    // Unpacks the archive into a staging directory beside the accounts
    // directory, checking every record; only a complete unpack that holds
    // accounts.ini (a missing list would read as no accounts) replaces the
    // accounts directory (SwapInStagedFolder; the old one deleted), then the
    // accounts are read again and the tree rebuilt. Damaged files refuse it
    // unless `damaged` is Skip, which leaves them out and names them. On any
    // failure the accounts stay as they were and the failure says why.
    // Keyring entries are kept, so restored accounts whose passwords are
    // there keep them; the others are named in the summary.
    Result<TFullRestoreSummary> FullRestore(const std::filesystem::path& file, const BackupCallbacks& callbacks = {},
                                            DamagedFiles damaged = DamagedFiles::Refuse);
    // The same restore in two steps, for a window that unpacks off its own
    // thread: StageFullRestore reads the archive into a staging directory
    // and touches nothing else the workspace holds (safe on a worker);
    // FinishFullRestore, on the workspace's thread, reads the staged
    // accounts and swaps the directories. The staging directory goes with
    // the TStagedRestore; after a finish it holds the replaced accounts, so
    // dropping it off the GUI thread keeps a large delete from blocking it.
    // With DamagedFiles::Skip the stage leaves damaged files out and lists
    // them; the caller asks before it finishes.
    Result<TStagedRestore> StageFullRestore(const std::filesystem::path& file, const BackupCallbacks& callbacks = {},
                                            DamagedFiles damaged = DamagedFiles::Refuse) const;
    Result<TFullRestoreSummary> FinishFullRestore(TStagedRestore& staged);

    // While a Send / Receive run files into the accounts' folders, the
    // changes that take an account's folders away or replace them (remove,
    // rename, import, full restore) are refused with kTransferRunningText.
    void SetTransferRunning(bool running) { transferRunning_ = running; }
    bool transferRunning() const { return transferRunning_; }

private:
    void ReleaseTree();
    void AccountsChanged(std::string_view selectPath);

    OpenFailure failure_ = OpenFailure::None;
    std::vector<std::string> startupNotes_;
    bool opened_ = false;
    bool passwordsPending_ = false;
    bool transferRunning_ = false;
    bool proxyPasswordPending_ = false;
    std::unique_ptr<DataRootLock> lock_;
    std::unique_ptr<FolderTree> tree_;
    std::unique_ptr<MessageStore> store_;
    std::unique_ptr<ContactsStore> contacts_;
    LocalClock clock_;
};

} // namespace velmar
