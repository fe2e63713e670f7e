/*
 * Answers a transfer run's questions about accounts, outboxes and inboxes from the folder tree,
 * handing out TStoredMessage values instead of tree entries. Outboxes are found by folder kind
 * anywhere below the account's node, the inbox by its path. Entries are walked only after their
 * folder has been loaded, and a message is recognised by its file path. Nothing is cached here, so
 * each call looks at the tree again.
 */
#include "ui/tree_mail_store.h"

#include <system_error>

namespace velmar::ui {

namespace {

std::string InboxPath(std::string_view account) { return std::string(account) + "\\Inbox\\"; }

void Collect(TFolderNode* node, uint8_t kind, std::vector<TFolderNode*>& out)
{
    // The starting node itself is not tested. A match is still descended into, so an outbox nested
    // in another follows its parent in the result.
    for (auto& child : node->Children) {
        if (child->Info.Kind == kind)
            out.push_back(child.get());
        Collect(child.get(), kind, out);
    }
}

} // namespace

std::vector<std::string> TreeMailStore::AccountsWithFolders()
{
    std::vector<std::string> names;
    for (const auto& root : store_.tree().roots())
        if (!root->Children.empty() && root->Info.Account)
            names.push_back(root->Info.Account->AccName);
    return names;
}

std::vector<TFolderNode*> TreeMailStore::OutboxFolders(std::string_view account) const
{
    std::vector<TFolderNode*> out;
    if (TFolderNode* root = store_.tree().FindAccountNode(account))
        Collect(root, kKindOutbox, out);
    return out;
}

TStoredMessage TreeMailStore::Stored(const TFileInfo& entry)
{
    TStoredMessage m;
    m.FilePath = entry.FilePath;
    m.Subject = entry.Subject;
    m.Id = entry.Id;
    std::error_code ec;
    const auto size = std::filesystem::file_size(entry.FilePath, ec);
    // On failure file_size returns the largest uintmax_t value, so an unreadable or missing file
    // is given size 0 instead.
    m.FileSize = ec ? 0 : size;
    return m;
}

std::vector<TStoredMessage> TreeMailStore::OutboxMessages(std::string_view account)
{
    std::vector<TStoredMessage> out;
    for (TFolderNode* node : OutboxFolders(account)) {
        store_.EnsureFolderLoaded(node->Info);
        for (const auto& e : node->Info.Entries->Items)
            out.push_back(Stored(*e));
    }
    return out;
}

std::optional<std::filesystem::path> TreeMailStore::InboxDirectory(std::string_view account)
{
    const TFolderInfo* inbox = store_.tree().FindFolder(account, InboxPath(account));
    if (!inbox)
        return std::nullopt;
    // An empty directory path is answered like a missing inbox, so callers have one failure case.
    std::filesystem::path dir = FolderDirectory(store_.accountsDir(), *inbox);
    if (dir.empty())
        return std::nullopt;
    return dir;
}

std::optional<TStoredMessage> TreeMailStore::FindInboxEntry(std::string_view account, const std::filesystem::path& file)
{
    if (TFolderInfo* inbox = store_.tree().FindFolder(account, InboxPath(account)))
        store_.EnsureFolderLoaded(*inbox);
    const TFileInfo* e = store_.FindEntryByPath(account, InboxPath(account), file);
    if (!e)
        return std::nullopt;
    return Stored(*e);
}

std::optional<TStoredMessage> TreeMailStore::AddInboxMessage(std::string_view account, const std::filesystem::path& file)
{
    const TFileInfo* e = store_.AddMessageFile(account, InboxPath(account), file);
    if (!e)
        return std::nullopt;
    return Stored(*e);
}

void TreeMailStore::MoveSentMessage(std::string_view account, const std::string& outboxFile)
{
    for (TFolderNode* node : OutboxFolders(account)) {
        store_.EnsureFolderLoaded(node->Info);
        for (const auto& e : node->Info.Entries->Items) {
            if (e->FilePath != outboxFile)
                continue;
            // A plain pointer to the entry, since e refers to a slot in the list that the move may
            // change.
            TFileInfo* entry = e.get();
            store_.MarkRead(node->Info, {entry});
            store_.MoveEntry(node->Info, entry, account, "\\Sent\\");
            // Leaves at once, because going on would use loop iterators the move may have
            // invalidated. A path found in no outbox changes no message.
            return;
        }
    }
}

} // namespace velmar::ui
