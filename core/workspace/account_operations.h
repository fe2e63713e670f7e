#pragma once
#include "core/accounts/accounts.h"
#include "core/common/result.h"

#include <filesystem>
#include <string>

namespace velmar {

enum class AccountChange {
    Done,
    EmptyName,  // "Please specify an account name..."
    NameExists, // "Folder \"<name>\" already exists, cannot continue."
    Failed,     // accounts.ini could not be written
};

// Adds an account as the accounts manager accepts one: the name is cleaned
// (the cleaned name is left in `account.AccName`), refused when empty, dots
// only or equal, ignoring case, to another account's name; then the record
// is appended, its directory with the five system folders made, the
// password filed and accounts.ini saved. When the keyring refuses the
// password the account is still added and `info` says so.
AccountChange AddAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                         TAccInfo account, std::string* info = nullptr);

// Removes the record and saves the list, then deletes the account's
// directory tree and its password entry. When accounts.ini cannot be
// written the record is put back and nothing is deleted.
AccountChange RemoveAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                            TAccInfo* account);

// The text of a refused name, as AddAccount gives it in `info`; empty when
// `name` (already cleaned) may be given to an account other than `except`.
std::string AccountNameRefusal(const TAccountList& list, std::string_view name, const TAccInfo* except = nullptr);

// Gives the account a new name (cleaned as for adding; the cleaned name is
// returned): its directory is moved, the Name of its root folder.ini and the
// account name of every index entry below it are rewritten, its keyring
// entry is moved and accounts.ini saved. When a step fails, the steps done
// are undone in reverse order and the failure says which step it was.
Result<std::string> RenameAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                                  TAccInfo* account, std::string_view newName);

// Moves the account to `position` in the list (clamped to the end) and saves
// accounts.ini; the old order is kept when it cannot be written.
Result<void> MoveAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                         TAccInfo* account, size_t position);

// Makes the account take part in Send / Receive or not; the old state is
// kept when accounts.ini cannot be written.
Result<void> SetAccountActive(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                              TAccInfo* account, bool active);

// "cannot write <accountsDir>/accounts.ini"
std::string AccountsWriteFailureText(const std::filesystem::path& accountsDir);

} // namespace velmar
