#pragma once
// A data root for the message store's tests: accounts with their system
// folders and a user folder Projects inside Home's Inbox, the folder tree
// over them and the store, with a listener of the test's kind subscribed.
#include "core/accounts/accounts.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmar::testing {

template <class Listener>
class StoreFolderTest : public ::testing::Test {
public:
    // Each account by its name and user name; an account "Home" is expected.
    StoreFolderTest(std::vector<std::pair<std::string, std::string>> accountUsers, TSortSettings sortSettings)
        : sort(std::move(sortSettings)), accountUsers_(std::move(accountUsers))
    {
    }

    void SetUp() override
    {
        for (const auto& [name, user] : accountUsers_) {
            auto a = std::make_unique<TAccInfo>();
            a->AccName = name;
            a->Username = user;
            accounts.push_back(std::move(a));
            ASSERT_TRUE(CreateAccountDirectory(dir.path(), name));
        }
        ASSERT_TRUE(SaveAccounts(accounts, dir.path(), nullptr));
        std::filesystem::create_directory(dir / "Home/Inbox/Projects");
        ASSERT_TRUE(WriteFolderIni(dir.path(), "Home\\Inbox\\Projects\\", "Projects", kClassInbox, 6, 6));
        tree = std::make_unique<FolderTree>(dir.path(), accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, dir / "Contacts"}, LocalTimeNow);
        subscription = store->Subscribe(view);
    }

    // A fresh data root for the next case of a table.
    void Reset()
    {
        TearDown();
        subscription.Reset();
        store.reset();
        tree.reset();
        accounts.clear();
        view = Listener();
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(e.path());
        SetUp();
    }

    // The subjects of a folder's entries in list order; none when its list
    // is not loaded.
    std::vector<std::string> Subjects(const std::string& path)
    {
        std::vector<std::string> out;
        const TFolderInfo* folder = tree->FindFolder(path.substr(0, path.find('\\')), path);
        if (!folder->Entries)
            return out;
        for (const auto& e : folder->Entries->Items)
            out.push_back(e->Subject);
        return out;
    }

    // A folder's entries as its saved index lists them ("Home/Inbox"); none
    // when it has no index.
    TFolderEntries SavedIndex(const std::string& folder)
    {
        TFolderEntries saved;
        if (std::filesystem::exists(dir / folder / "index.xml"))
            EXPECT_TRUE(
                FolderIndexFromXml(ReadFile(dir / folder / "index.xml"), dir / folder, saved, LocalTimeNow()));
        return saved;
    }

    ScopedDir dir;
    TAccountList accounts;
    TSortSettings sort;
    Listener view;
    StoreSubscription subscription;
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;

private:
    std::vector<std::pair<std::string, std::string>> accountUsers_;
};

} // namespace velmar::testing
