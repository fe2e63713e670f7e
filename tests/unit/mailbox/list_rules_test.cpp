#include "core/mailbox/list_rules.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// An account root with one folder of each class below it.
struct Folders {
    TFolderNode root;
    std::vector<std::unique_ptr<TFolderNode>> byClass;
    Folders()
    {
        root.Info.Owner = kClassAccount;
        for (uint8_t cls = 0; cls <= kClassTrash; ++cls) {
            auto node = std::make_unique<TFolderNode>();
            node->Parent = &root;
            node->Info.Owner = cls;
            byClass.push_back(std::move(node));
        }
    }
};

TEST(ListRules, ActionsForASelection)
{
    Folders f;
    TFileInfo read, unread;
    read.Readed = true;
    struct Case {
        const char* what;
        const TFolderNode* current;
        uint8_t listClass;
        std::vector<TFileInfo*> selected;
        bool reply, rows, markUnread;
    };
    const auto in = [&](uint8_t cls) { return f.byClass[cls].get(); };
    const std::vector<Case> cases = {
        {"Inbox, one read row", in(kClassInbox), kClassInbox, {&read}, true, true, true},
        {"Inbox, unread rows only", in(kClassInbox), kClassInbox, {&unread, &unread}, true, true, false},
        {"Inbox, read among unread", in(kClassInbox), kClassInbox, {&unread, &read}, true, true, true},
        {"Sent", in(kClassSent), kClassSent, {&unread}, true, true, false},
        {"Trash", in(kClassTrash), kClassTrash, {&unread}, true, true, false},
        {"Outbox: nothing to answer", in(kClassOutbox), kClassOutbox, {&read}, false, true, true},
        {"Draft: nothing to answer", in(kClassDraft), kClassDraft, {&read}, false, true, true},
        {"nothing selected", in(kClassInbox), kClassInbox, {}, false, false, false},
        {"no folder shown", nullptr, kClassInbox, {&read}, false, false, false},
        {"the account root", &f.root, kClassAccount, {&read}, false, false, false},
        {"a list of no class", in(kClassInbox), kClassNone, {&read}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSelectionActions a = ActionsForSelection(c.current, c.listClass, !c.selected.empty(), AnyRead(c.selected));
        EXPECT_EQ(a.Reply, c.reply);
        EXPECT_EQ(a.Rows, c.rows);
        EXPECT_EQ(a.MarkUnread, c.markUnread);
    }
}

} // namespace
} // namespace velmar
