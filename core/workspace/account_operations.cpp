#include "core/workspace/account_operations.h"

#include "core/common/text_util.h"
#include "core/store/store_layout.h"

#include <string.h>

#include <algorithm>

namespace velmar {

AccountChange AddAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                         TAccInfo account, std::string* info)
{
    account.AccName = CleanName(account.AccName);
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
    const std::string name = account.AccName;
    list.push_back(std::make_unique<TAccInfo>(std::move(account)));
    CreateAccountDirectory(accountsDir, name); // failures leave the account without folders
    std::string passwordError;
    const bool saved = SaveAccounts(list, accountsDir, store, &passwordError);
    if (!saved) {
        // The list stays as accounts.ini still has it.
        TAccInfo& added = *list.back();
        if (store && !added.Password.empty())
            store->Remove(added.AccName, added.Username);
        explicit_bzero(added.Password.data(), added.Password.size());
        list.pop_back();
        return AccountChange::Failed;
    }
    if (info)
        *info = passwordError;
    return AccountChange::Done;
}

AccountChange RemoveAccount(TAccountList& list, const std::filesystem::path& accountsDir, PasswordStore* store,
                            TAccInfo* account)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.get() == account; });
    if (it == list.end())
        return AccountChange::Failed;
    // accounts.ini first: when it cannot be written, nothing is deleted.
    const auto at = it - list.begin();
    std::unique_ptr<TAccInfo> removed = std::move(*it);
    list.erase(it);
    if (!SaveAccounts(list, accountsDir, store)) {
        list.insert(list.begin() + at, std::move(removed));
        return AccountChange::Failed;
    }
    if (IsPlainFolderName(removed->AccName))
        DeleteDirectoryTree(accountsDir / removed->AccName);
    if (store) {
        if (removed->PasswordFiled)
            store->Remove(removed->FiledAccName, removed->FiledUsername);
        store->Remove(removed->AccName, removed->Username);
    }
    explicit_bzero(removed->Password.data(), removed->Password.size());
    return AccountChange::Done;
}

} // namespace velmar
