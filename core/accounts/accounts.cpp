/*
 * Reads account records from an ini file and writes them back, while passwords travel separately
 * through a PasswordStore. Loading appends records, then fetches their passwords or hands over the
 * old obscured ones found in the file. Saving runs in an order that matters: passwords are set
 * under the current keys, the file is replaced, and only then do entries under older keys go. A
 * failed write therefore leaves those older entries in place for the old file. The Filed fields of
 * a record link the two sides by remembering the key last used.
 */
#include "core/accounts/accounts.h"

#include "core/common/codecs.h"
#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/common/text_util.h"

#include <string.h>

#include <algorithm>

namespace velmar {

namespace {

// Overwriting comes before clear(), which need not erase the bytes; explicit_bzero is a call the
// compiler may not drop as a dead store.
void Wipe(std::string& secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Remembers the key the store entry has now, so that a later change of AccName or Username shows
// up as a difference in DropOlderEntry.
void FileKey(TAccInfo& acc)
{
    acc.PasswordFiled = true;
    acc.FiledAccName = acc.AccName;
    acc.FiledUsername = acc.Username;
}

enum class Filing { Filed, Untouched, Failed };

// Files the current password under the account's current key, leaving any
// entry under an older key alone until accounts.ini names the new one. A
// password that was never read (the keyring did not answer at loading) is
// not touched: clearing it would destroy what the keyring still holds.
Filing FilePassword(TAccInfo& acc, PasswordStore& store)
{
    using R = PasswordStore::Result;
    if (!acc.Password.empty()) {
        if (store.Set(acc.AccName, acc.Username, acc.Password) != R::Ok)
            return Filing::Failed;
        // A session-only store forgets on exit, so the obscured value stays and AccountsIniText
        // can go on writing it.
        if (store.Persistent())
            acc.LegacyPassword.clear();
        return Filing::Filed;
    }
    if (!acc.PasswordFiled)
        return Filing::Untouched;
    // The account had an entry and its password is now empty, so the entry goes; finding none is
    // the same outcome and counts as success.
    const R r = store.Remove(acc.AccName, acc.Username);
    return r == R::Ok || r == R::NotFound ? Filing::Filed : Filing::Failed;
}

// Once accounts.ini names the current key, the entry under an older one
// goes, unless another account now uses that key (two names swapped).
void DropOlderEntry(TAccInfo& acc, PasswordStore& store, const TAccountList& list)
{
    // Renaming "Home" to "Work" leaves FiledAccName at "Home"; the difference marks the "Home"
    // entry for removal.
    if (acc.PasswordFiled && (acc.FiledAccName != acc.AccName || acc.FiledUsername != acc.Username)) {
        const bool inUse = std::any_of(list.begin(), list.end(), [&](const auto& other) {
            return other->AccName == acc.FiledAccName && other->Username == acc.FiledUsername;
        });
        if (!inUse)
            store.Remove(acc.FiledAccName, acc.FiledUsername);
    }
    // Must come after the comparison above, which still needs the old key.
    FileKey(acc);
}

} // namespace

bool LoadAccounts(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store)
{
    const auto ini = IniFile::Load(accountsDir / kAccountsFileName);
    if (!ini)
        return false;
    // Records already in the list are left alone: passwords are looked up only from this index on.
    const size_t first = list.size();
    const int64_t count = ini->ReadInteger("Accounts", "Count", 0);
    // The sections "Account1".."Account<Count>" that exist, in number order;
    // found by scanning the file so a huge Count costs nothing.
    std::vector<std::pair<int64_t, std::string>> present;
    for (const auto& sec : ini->sections()) {
        const std::string_view name = sec.name;
        // A name with nothing after the prefix is skipped, and a leading zero is refused so that
        // "Account01" cannot stand beside "Account1" as the same number.
        if (name.size() <= 7 || !EqualsIgnoreCase(name.substr(0, 7), "account") || name[7] == '0')
            continue;
        const std::string_view digits = name.substr(7);
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        // At most 18 digits get this far, and the largest such number fits in int64_t, so stoll
        // cannot go out of range.
        const int64_t n = std::stoll(std::string(digits));
        if (n >= 1 && n <= count)
            present.emplace_back(n, sec.name);
    }
    // Sorting by number puts Account2 before Account10, whatever their order in the file.
    std::sort(present.begin(), present.end());
    for (const auto& [n, section] : present) {
        auto acc = std::make_unique<TAccInfo>();
        acc->AccName = ini->ReadString(section, "AccName");
        acc->VlmpServer = ini->ReadString(section, "VlmpServer");
        acc->VlmpPort = ini->ReadString(section, "VlmpPort");
        acc->Username = ini->ReadString(section, "Username");
        const std::string created = ini->ReadString(section, "Created");
        if (const auto stamp = IsoFromText(created))
            acc->Created = *stamp;
        acc->RealName = ini->ReadString(section, "RealName");
        acc->ReturnEmail.Name = ini->ReadString(section, "ReturnEmail.Name");
        acc->ReturnEmail.Email = ini->ReadString(section, "ReturnEmail.Email");
        acc->ReplyEmail.Name = ini->ReadString(section, "ReplyEmail.Name");
        acc->ReplyEmail.Email = ini->ReadString(section, "ReplyEmail.Email");
        acc->PDS = ini->ReadString(section, "PDS");
        acc->CardId = ini->ReadString(section, "CardId");
        acc->Active = ini->ReadBool(section, "Active", true);

        const std::string legacy = ini->ReadString(section, "Password");
        if (!legacy.empty()) {
            // Both forms are kept: the revealed one for use, the obscured one so that it can be
            // written back until a lasting store has the password.
            acc->Password = RevealText(legacy);
            acc->LegacyPassword = legacy;
        }
        list.push_back(std::move(acc));
    }
    if (store)
        LoadAccountPasswords(list, *store, first);
    return true;
}

void LoadAccountPasswords(TAccountList& list, PasswordStore& store, size_t from)
{
    for (size_t i = from; i < list.size(); ++i) {
        TAccInfo& acc = *list[i];
        if (!acc.LegacyPassword.empty()) {
            // If the store refuses, the revealed password stays usable in memory and a later
            // SaveAccounts offers it again.
            if (store.Set(acc.AccName, acc.Username, acc.Password) == PasswordStore::Result::Ok) {
                FileKey(acc);
                if (store.Persistent())
                    acc.LegacyPassword.clear();
            }
            continue;
        }
        std::string password;
        // On another result Password stays empty and PasswordFiled false, which FilePassword takes
        // as a password that was never read.
        if (store.Get(acc.AccName, acc.Username, password) == PasswordStore::Result::Ok) {
            acc.Password = std::move(password);
            FileKey(acc);
        }
    }
}

std::string AccountsIniText(const TAccountList& list)
{
    IniFile ini;
    ini.WriteInteger("Accounts", "Count", static_cast<int64_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const TAccInfo& a = *list[i];
        // Numbers follow the list order from 1, so a removed account leaves no gap and Count
        // equals the number of the last section.
        const std::string section = "Account" + std::to_string(i + 1);
        ini.WriteString(section, "AccName", a.AccName);
        ini.WriteString(section, "VlmpServer", a.VlmpServer);
        ini.WriteString(section, "VlmpPort", a.VlmpPort);
        ini.WriteString(section, "Username", a.Username);
        // Only an old obscured value that no lasting store has taken yet, and
        // only while it is still the account's password.
        if (!a.LegacyPassword.empty() && SecretText(RevealText(a.LegacyPassword)) == a.Password)
            ini.WriteString(section, "Password", a.LegacyPassword);
        ini.WriteString(section, "Created", a.Created.Valid ? IsoToText(a.Created) : std::string());
        ini.WriteString(section, "RealName", a.RealName);
        ini.WriteString(section, "ReturnEmail.Name", a.ReturnEmail.Name);
        ini.WriteString(section, "ReturnEmail.Email", a.ReturnEmail.Email);
        ini.WriteString(section, "ReplyEmail.Name", a.ReplyEmail.Name);
        ini.WriteString(section, "ReplyEmail.Email", a.ReplyEmail.Email);
        ini.WriteString(section, "PDS", a.PDS);
        ini.WriteString(section, "CardId", a.CardId);
        ini.WriteBool(section, "Active", a.Active);
    }
    return ini.Serialize();
}

bool SaveAccounts(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                  std::string* passwordError)
{
    // Accounts whose store entry is settled. One whose password was refused is left out, so its
    // entry under an older key survives.
    std::vector<TAccInfo*> filed;
    if (store) {
        for (auto& acc : list) {
            switch (FilePassword(*acc, *store)) {
            case Filing::Filed: filed.push_back(acc.get()); break;
            case Filing::Untouched: break;
            case Filing::Failed:
                if (passwordError) {
                    if (!passwordError->empty())
                        *passwordError += "\n";
                    *passwordError += "the password of account " + acc->AccName +
                                      " could not be stored in the keyring; the keyring keeps the one it had";
                }
                break;
            }
        }
    }
    const auto file = accountsDir / kAccountsFileName;
    if (list.empty()) {
        std::error_code ec;
        // remove() reports no error for a file that is already absent, so saving an empty list
        // twice succeeds.
        std::filesystem::remove(file, ec);
        if (ec)
            return false;
    } else if (!WriteFileAtomically(file, AccountsIniText(list))) {
        return false;
    }
    for (TAccInfo* acc : filed)
        DropOlderEntry(*acc, *store, list);
    return true;
}

std::string MissingPasswordText(const TAccInfo& account, PasswordStore* store)
{
    if (!account.Password.empty())
        return {};
    std::string text = "no password is stored for account " + account.AccName;
    if (!store || !store->Persistent())
        return text + ": no keyring is available";
    std::string password;
    // The store is asked again only to explain the empty password; NotFound and Ok add nothing to
    // the text.
    switch (store->Get(account.AccName, account.Username, password)) {
    case PasswordStore::Result::Unavailable: text += ": no keyring is available"; break;
    case PasswordStore::Result::Failed: text += ": the keyring could not be read"; break;
    default: break;
    }
    Wipe(password);
    return text;
}

TAccInfo* FindAccount(const TAccountList& list, std::string_view name)
{
    for (const auto& acc : list)
        if (acc->AccName == name)
            return acc.get();
    return nullptr;
}

TAccInfo* FindAccountByUser(const TAccountList& list, std::string_view address)
{
    for (const auto& acc : list)
        if (acc->Username == address)
            return acc.get();
    return nullptr;
}

} // namespace velmar
