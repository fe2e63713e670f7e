#pragma once
#include "core/common/ema.h"
#include "core/accounts/password_store.h"
#include "core/accounts/secret_text.h"
#include "core/common/iso_time.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct TAccInfo {
    std::string AccName;
    std::string VlmpServer;
    std::string VlmpPort;
    std::string Username;
    SecretText Password; // in memory only; filed in the password store
    TIsoTime Created;
    std::string RealName;
    TEma ReturnEmail;
    TEma ReplyEmail;
    std::string PDS;
    std::string CardId;
    bool Active = true;

    // Not part of the file: the key its password entry is filed under now,
    // so a save can move the entry after a rename.
    bool PasswordFiled = false;
    std::string FiledAccName;
    std::string FiledUsername;
    // The obscured "Password" value of an older file, kept only until the
    // password has been taken over by a lasting store.
    SecretText LegacyPassword;
};

// The account list owns its records; pointers to them stay valid until the
// record is removed or the list freed. The passwords wipe themselves.
using TAccountList = std::vector<std::unique_ptr<TAccInfo>>;

inline constexpr std::string_view kAccountsFileName = "accounts.ini";

// Fills the (empty) list from accounts.ini in `accountsDir`; a missing file
// gives an empty list. Passwords come from `store` when given; an obscured
// "Password" key of an older file is revealed and taken over into it.
// False only when the file exists but cannot be read.
bool LoadAccounts(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store);
// The password half of LoadAccounts for list[from..], loaded without a
// store: each password comes from `store`, and an older file's revealed
// one is taken over into it. Once per account.
void LoadAccountPasswords(TAccountList& list, PasswordStore& store, size_t from = 0);
// Brings the password entries up to date (moved after a rename, removed when
// emptied) and replaces accounts.ini atomically; an empty list leaves no file.
// False when accounts.ini could not be written: the file and the entries it
// names stay as they were. A password the keyring refuses leaves the entry
// it had; `passwordError` then says which accounts.
bool SaveAccounts(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                  std::string* passwordError = nullptr);

// Exact (case-sensitive) lookups.
TAccInfo* FindAccount(const TAccountList& list, std::string_view name);
TAccInfo* FindAccountByUser(const TAccountList& list, std::string_view address);

// Why the account has no password to log in with, in the user's words
// ("no password is stored for account NAME", with ": no keyring is
// available" when the keyring did not answer); empty when it has one.
std::string MissingPasswordText(const TAccInfo& account, PasswordStore* store);

// The text SaveAccounts writes for a list (Password only for a legacy value
// that could not yet be taken over).
std::string AccountsIniText(const TAccountList& list);

} // namespace velmar
