#pragma once
// The run's view of the real store: the folder tree with its indexes, reached
// only through the store operations.
#include "core/protocol/transfer_store.h"
#include "core/mailbox/message_store.h"

namespace velmar {

class FolderMailStore final : public MailStore {
public:
    // `receptionDir` empty: ".reception" in the data root, beside the
    // accounts directory.
    explicit FolderMailStore(MessageStore& store, std::filesystem::path receptionDir = {})
        : store_(store), receptionDir_(std::move(receptionDir)) {}

    std::vector<std::string> AccountsWithFolders() override;
    std::vector<TStoredMessage> OutboxMessages(std::string_view account) override;
    std::filesystem::path ReceptionDirectory() override;
    std::optional<std::filesystem::path> InboxDirectory(std::string_view account) override;
    std::optional<TStoredMessage> FindInboxEntry(std::string_view account, const std::filesystem::path& file) override;
    std::optional<TStoredMessage> AddInboxMessage(std::string_view account, const std::filesystem::path& file) override;
    std::function<bool()> PrepareInboxCommit(std::string_view account) override;
    bool CompleteInboxCommit(std::string_view account) override;
    std::string MoveSentMessage(std::string_view account, const std::string& outboxFile) override;
    void CompleteInboxCommitAsync(std::string_view account, std::function<void(bool)> done) override;
    void MoveSentMessageAsync(std::string_view account, const std::string& outboxFile,
                              std::function<void(const std::string&)> done) override;
    void SetIndexWriter(IndexWriter* writer) override { store_.SetIndexWriter(writer); }

private:
    MessageStore& store_;
    std::filesystem::path receptionDir_;
};

} // namespace velmar
