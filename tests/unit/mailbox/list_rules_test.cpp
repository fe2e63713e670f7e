/*
 * Pins down the rules that decide what a mail list offers: which actions a selection allows, which
 * folder class may pass messages to which, and which folders may be emptied. The tests build
 * folder nodes in memory, with just a class, a parent and sometimes a path, and compare the
 * answers with tables written out in full. A changed rule therefore has to be changed in its table
 * too.
 */
#include "core/mailbox/list_rules.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// An account root with one folder of each class below it.
struct Folders {
    // The nodes keep the address of root as their parent, so a Folders object must stay where it
    // was built.
    TFolderNode root;
    std::vector<std::unique_ptr<TFolderNode>> byClass;
    Folders()
    {
        root.Info.Owner = kClassAccount;
        // Starting at 0 and adding in order makes the class value the index into byClass. The loop
        // stops at kClassTrash, so kClassNone has no node here.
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
    // The last three columns are the expected reply, rows and markUnread. One read row is enough
    // for markUnread: {unread, read} gives true, two unread rows give false.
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
        // The rule sees only two facts about the selection, whether it is empty and whether it
        // holds a read row, not the rows themselves.
        const TSelectionActions a = ActionsForSelection(c.current, c.listClass, !c.selected.empty(), AnyRead(c.selected));
        EXPECT_EQ(a.Reply, c.reply);
        EXPECT_EQ(a.Rows, c.rows);
        EXPECT_EQ(a.MarkUnread, c.markUnread);
    }
}

// The drop table, for every pair of classes: the window's drops and the
// command line's moves answer alike, a refusal always with its reason.
TEST(ListRules, WhatMayMoveWhere)
{
    Folders f;
    // Rows: the current folder's class 1 to 6; columns: the target's 0 to 6.
    const bool table[6][7] = {
        /* Inbox  */ {false, true, false, false, false, true, false},
        /* Outbox */ {false, false, true, false, true, true, false},
        /* Sent   */ {false, false, false, true, false, true, false},
        /* Draft  */ {false, false, true, false, true, true, false},
        /* Trash  */ {false, true, true, false, true, true, false},
        /* none   */ {false, false, false, false, false, true, false},
    };
    // Makes a new node on every call, so a pair of equal classes stands for two different folders,
    // such as two Inbox folders, and the move between them can be allowed.
    auto node = [&](uint8_t cls) {
        auto n = std::make_unique<TFolderNode>();
        n->Parent = &f.root;
        n->Info.Owner = cls;
        n->Info.Path = "Home\\F" + std::to_string(cls) + "\\";
        return n;
    };
    for (uint8_t from = kClassInbox; from <= kClassNone; ++from)
        for (uint8_t to = kClassAccount; to <= kClassNone; ++to) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            const auto current = node(from), target = node(to);
            EXPECT_EQ(DropAccepted(current.get(), target.get()), table[from - 1][to]);
            const Result<void> allowed = MoveAllowed(*current, *target);
            EXPECT_EQ(allowed.ok(), table[from - 1][to]);
            // The reason has to name the source folder by its path; the text searched for stops
            // before the closing backslash.
            if (!allowed)
                EXPECT_NE(allowed.error().find("does not take messages from Home\\F" + std::to_string(from)),
                          std::string::npos)
                    << allowed.error();
        }
    // Never from or onto an account root, nor onto the folder itself.
    const auto trash = node(kClassTrash);
    EXPECT_FALSE(DropAccepted(&f.root, trash.get()));
    EXPECT_FALSE(DropAccepted(trash.get(), &f.root));
    // Source and target are one node here, and the drop is refused, although two separate Trash
    // nodes with equal paths are accepted in the table. It is the node that counts, not the class
    // or path.
    EXPECT_FALSE(DropAccepted(trash.get(), trash.get()));
    EXPECT_FALSE(MoveAllowed(f.root, *trash));
    EXPECT_FALSE(DropAccepted(trash.get(), nullptr));
    // "Empty folder" only on Sent and Trash, never on a root.
    for (uint8_t cls = kClassAccount; cls <= kClassNone; ++cls)
        EXPECT_EQ(EmptyAllowed(*node(cls)).ok(), cls == kClassSent || cls == kClassTrash) << int(cls);
    EXPECT_FALSE(EmptyAllowed(f.root));
}

} // namespace
} // namespace velmar
