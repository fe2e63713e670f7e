/*
 * Adds accounts to the in-memory list and removes them, keeping the account folders and the
 * password store in step. Both calls finish with SaveAccounts, so Failed can be returned after the
 * list has already changed; nothing is rolled back.
 */
#include "core/accounts/account_manager.h"

#include "core/common/text_util.h"
#include "core/store/store_layout.h"

#include <algorithm>

namespace velmar {

AccountChange AddAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                         TAccInfo account, std::string* info)
{
    account.AccName = CleanName(account.AccName);
    // An empty name and names of dots alone are refused, since "." and ".." as folder names would
    // lead to the accounts folder or its parent.
    if (account.AccName.find_first_not_of('.') == std::string::npos) {
        if (info)
            *info = "Please specify an account name...";
        return AccountChange::EmptyName;
    }
    for (const auto& other : list) {
        if (EqualsIgnoreCase(other->AccName, account.AccName)) {
            if (info)
                *info = "Folder \"" + account.AccName + "\" already exists, cannot continue.";
            return AccountChange::NameExists;
        }
    }
    // Copied because the next line moves the account away.
    const std::string name = account.AccName;
    list.push_back(std::make_unique<TAccInfo>(std::move(account)));
    CreateAccountDirectory(accountsDir, name); // failures leave the account without folders
    return SaveAccounts(list, accountsDir, store) ? AccountChange::Done : AccountChange::Failed;
}

AccountChange RemoveAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                            TAccInfo* account)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.get() == account; });
    if (it == list.end())
        return AccountChange::Failed;
    if (IsPlainFolderName(account->AccName))
        DeleteDirectoryTree(accountsDir / account->AccName);
    if (store) {
        // After an unsaved rename the entry may still sit under the older key, so both keys are
        // removed.
        if (account->PasswordFiled)
            store->Remove(account->FiledAccName, account->FiledUsername);
        store->Remove(account->AccName, account->Username);
    }
    list.erase(it);
    return SaveAccounts(list, accountsDir, store) ? AccountChange::Done : AccountChange::Failed;
}

} // namespace velmar
