#pragma once
// What a Send / Receive run needs from the mail store, as a small interface
// so the runner is tested against an in-memory fake and the program plugs in
// the folder tree with its indexes.
#include "core/store/index_writer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct TStoredMessage {
    std::string FilePath; // as the index entry holds it
    std::string Subject;
    std::string Id;
    uint64_t FileSize = 0;
};

class MailStore {
public:
    virtual ~MailStore() = default;
    // Accounts in the order of their root entries in the folder tree, only
    // those whose tree holds at least one folder.
    virtual std::vector<std::string> AccountsWithFolders() = 0;
    // Entries of every Outbox folder of the account in index order; loads
    // each index first when it is not loaded yet.
    virtual std::vector<TStoredMessage> OutboxMessages(std::string_view account) = 0;
    // Where the run receives files before filing them: best on the file
    // system of the Inbox folders, so that filing is a rename. Empty: fresh
    // files in the temporary directory.
    virtual std::filesystem::path ReceptionDirectory() { return {}; }
    // The real directory of the account's Inbox; nullopt without one.
    virtual std::optional<std::filesystem::path> InboxDirectory(std::string_view account) = 0;
    // The Inbox index entry of this file, if any.
    virtual std::optional<TStoredMessage> FindInboxEntry(std::string_view account, const std::filesystem::path& file) = 0;
    // Registers a file already lying in the Inbox directory; the entry (its
    // Id names the file: "<Id>" or "<Id>_<n>" for a copy filed beside
    // another), or nullopt when its header cannot be read. Neither the file nor the entry
    // need be on disk for good before CommitInbox.
    virtual std::optional<TStoredMessage> AddInboxMessage(std::string_view account, const std::filesystem::path& file) = 0;
    // Committing makes every message registered since the last commit, and
    // the Inbox index holding them, survive a crash or a power cut; on
    // failure the messages must stay on the server. In two steps: the
    // blocking flush of the files, which may run on any thread (it holds no
    // reference to the store), then saving the index on the store's thread.
    virtual std::function<bool()> PrepareInboxCommit(std::string_view account) = 0;
    virtual bool CompleteInboxCommit(std::string_view account) = 0;
    bool CommitInbox(std::string_view account) { return PrepareInboxCommit(account)() && CompleteInboxCommit(account); }
    // After the server accepted a sent file: its Outbox entry is marked read
    // and moved to the account's Sent folder. Nothing when not found. The
    // text of what failed, empty when done.
    virtual std::string MoveSentMessage(std::string_view account, const std::string& outboxFile) = 0;

    // The run's saves of indexes: as above, with the index written through
    // the store's index writer, so `done` may come later, on the store's
    // thread. By default at once.
    virtual void CompleteInboxCommitAsync(std::string_view account, std::function<void(bool)> done)
    {
        done(CompleteInboxCommit(account));
    }
    virtual void MoveSentMessageAsync(std::string_view account, const std::string& outboxFile,
                                      std::function<void(const std::string&)> done)
    {
        done(MoveSentMessage(account, outboxFile));
    }
    // Where those saves go from now on; null: written at once. A store
    // without indexes of its own ignores it.
    virtual void SetIndexWriter(IndexWriter* writer) { (void)writer; }
};

} // namespace velmar
