#pragma once
#include "core/accounts/accounts.h"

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

} // namespace velmar
