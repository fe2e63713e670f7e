#include "core/mailbox/folder_mail_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace velmar {

namespace {

std::string InboxPath(std::string_view account) { return std::string(account) + "\\Inbox\\"; }
std::string OutboxPath(std::string_view account) { return std::string(account) + "\\Outbox\\"; }

TStoredMessage StoredOf(const TFileInfo& entry)
{
    TStoredMessage m{entry.FilePath, entry.Subject, entry.Id, 0};
    std::error_code ec;
    const auto size = std::filesystem::file_size(entry.FilePath, ec);
    if (!ec)
        m.FileSize = size;
    return m;
}

} // namespace

std::vector<std::string> FolderMailStore::AccountsWithFolders()
{
    std::vector<std::string> names;
    for (const auto& root : store_.tree().roots())
        if (!root->Children.empty())
            names.push_back(root->Info.Name);
    return names;
}

std::vector<TStoredMessage> FolderMailStore::OutboxMessages(std::string_view account)
{
    std::vector<TStoredMessage> out;
    TFolderNode* root = store_.tree().FindAccountNode(account);
    if (!root)
        return out;
    // Every folder of kind Outbox below the account, in tree order.
    std::vector<TFolderNode*> pending{root};
    while (!pending.empty()) {
        TFolderNode* node = pending.back();
        pending.pop_back();
        if (node->Info.Kind == kKindOutbox) {
            store_.EnsureFolderLoaded(node->Info);
            if (node->Info.Entries)
                for (const auto& entry : node->Info.Entries->Items)
                    if (!entry->FilePath.empty())
                        out.push_back(StoredOf(*entry));
        }
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
            pending.push_back(it->get());
    }
    return out;
}

std::filesystem::path FolderMailStore::ReceptionDirectory()
{
    if (!receptionDir_.empty())
        return receptionDir_;
    std::filesystem::path accounts = store_.accountsDir().lexically_normal();
    if (!accounts.has_filename()) // a trailing separator
        accounts = accounts.parent_path();
    if (accounts.empty() || !accounts.has_parent_path())
        return {};
    return accounts.parent_path() / ".reception";
}

std::optional<std::filesystem::path> FolderMailStore::InboxDirectory(std::string_view account)
{
    TFolderInfo* inbox = store_.tree().FindFolder(account, InboxPath(account));
    if (!inbox)
        return std::nullopt;
    std::filesystem::path dir = FolderDirectory(store_.accountsDir(), *inbox);
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec))
        return std::nullopt;
    return dir;
}

std::optional<TStoredMessage> FolderMailStore::FindInboxEntry(std::string_view account,
                                                              const std::filesystem::path& file)
{
    TFolderInfo* inbox = store_.tree().FindFolder(account, InboxPath(account));
    if (!inbox)
        return std::nullopt;
    store_.EnsureFolderLoaded(*inbox);
    if (const TFileInfo* entry = store_.FindEntryByPath(account, InboxPath(account), file))
        return StoredOf(*entry);
    return std::nullopt;
}

std::optional<TStoredMessage> FolderMailStore::AddInboxMessage(std::string_view account,
                                                               const std::filesystem::path& file)
{
    TFileInfo* entry = store_.AddMessageFile(account, InboxPath(account), file, true);
    if (!entry)
        return std::nullopt;
    // The index keeps the Id alone and derives the file name from it, so a
    // copy filed beside another under a fresh Id is known by its file's name.
    // The save is deferred: the commit writes the name.
    if (const std::string stem = file.stem().string(); entry->Id != stem && IsHexMessageId(stem))
        entry->Id = stem;
    return StoredOf(*entry);
}

std::function<bool()> FolderMailStore::PrepareInboxCommit(std::string_view account)
{
    // One flush of the file system holding the Inbox makes all the run's
    // files durable at once, instead of one fsync (and journal commit) each.
    std::optional<std::filesystem::path> dir = InboxDirectory(account);
    if (!dir)
        return [] { return false; };
    return [dir = std::move(*dir)] {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::syncfs(fd) == 0;
        ::close(fd);
        return synced;
    };
}

bool FolderMailStore::CompleteInboxCommit(std::string_view account)
{
    return store_.SaveDeferredIndex(account, InboxPath(account));
}

void FolderMailStore::CompleteInboxCommitAsync(std::string_view account, std::function<void(bool)> done)
{
    store_.SaveDeferredIndexAsync(account, InboxPath(account), std::move(done));
}

void FolderMailStore::MoveSentMessageAsync(std::string_view account, const std::string& outboxFile,
                                           std::function<void(const std::string&)> done)
{
    TFolderInfo* outbox = store_.tree().FindFolder(account, OutboxPath(account));
    if (!outbox) {
        done({});
        return;
    }
    store_.EnsureFolderLoaded(*outbox);
    TFileInfo* entry = store_.FindEntryByPath(account, OutboxPath(account), outboxFile);
    if (!entry) {
        done({});
        return;
    }
    // Marked read on the way, as MoveSentMessage does.
    store_.MoveEntryAsync(*outbox, entry, account, "\\Sent\\", true,
                          [done = std::move(done)](const StoreResult& moved) { done(moved.Error); });
}

std::string FolderMailStore::MoveSentMessage(std::string_view account, const std::string& outboxFile)
{
    TFolderInfo* outbox = store_.tree().FindFolder(account, OutboxPath(account));
    if (!outbox)
        return {};
    store_.EnsureFolderLoaded(*outbox);
    TFileInfo* entry = store_.FindEntryByPath(account, OutboxPath(account), outboxFile);
    if (!entry)
        return {};
    // Marked read on the way: the move saves both indexes once (each save
    // waits for the disk); a move that fails leaves the mark as it was.
    const bool wasRead = entry->Readed;
    entry->Readed = true;
    StoreResult moved = store_.MoveEntry(*outbox, entry, account, "\\Sent\\");
    if (!moved)
        entry->Readed = wasRead;
    return moved.Error;
}

} // namespace velmar
