#pragma once
// The account file (".vla"): one account's configuration as a zlib stream
// (level 9) of an INI text with one section "Account", keys as in
// accounts.ini, the password obscured.
#include "core/accounts/accounts.h"
#include "core/common/result.h"

#include <filesystem>
#include <string_view>
#include <string>

namespace velmar {

// Longest inflated account file read back; a real one is well under 1 KiB.
inline constexpr size_t kMaxAccountFileText = 256 * 1024;

// The INI text of the account file, before compression.
std::string AccountFileText(const TAccInfo& account);
// Reads the record of an account file's text; the name as written (not
// cleaned), missing keys empty, "Active" true when missing.
TAccInfo AccountFromFileText(std::string_view text);

// Writes the account file, replacing `path` atomically, readable by the
// user only. Without `withPassword` the password is left out: in the file it
// would only be obscured, not encrypted.
Result<void> ExportAccount(const TAccInfo& account, const std::filesystem::path& path, bool withPassword = true);
inline constexpr std::string_view kObscuredPasswordNote =
    "The password is stored in the file only obscured, not encrypted: anyone who has the file can read it.";

// Reads an account file: a file that does not inflate (or inflates past
// kMaxAccountFileText) is refused and nothing is read.
Result<TAccInfo> ReadAccountFile(const std::filesystem::path& path);

struct TImportedAccount {
    std::string name;
    bool created = false; // false: an account of that exact name was overwritten
};

// Imports an account file into the list: the name is cleaned as a typed one;
// an empty or dots-only name imports nothing; an account of exactly that name
// is overwritten (its folders and messages kept), a name equal to another
// only when case is ignored is refused; a new one is appended with its
// directory and five system folders. accounts.ini is saved; when it cannot
// be, the list and the keyring stay as they were.
Result<TImportedAccount> ImportAccount(TAccountList& list, const std::filesystem::path& accountsDir,
                                       PasswordStore* store, const std::filesystem::path& path);

} // namespace velmar
