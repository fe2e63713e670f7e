#pragma once
// The mail store a Send / Receive run works on, over the folder tree and
// the store operations the main window uses, so the shown list follows.
#include "core/protocol/transfer_store.h"
#include "core/store/list_operations.h"

namespace velmar::ui {

class TreeMailStore final : public MailStore {
public:
    explicit TreeMailStore(MessageStore& store) : store_(store) {}

    std::vector<std::string> AccountsWithFolders() override;
    std::vector<TStoredMessage> OutboxMessages(std::string_view account) override;
    std::optional<std::filesystem::path> InboxDirectory(std::string_view account) override;
    std::optional<TStoredMessage> FindInboxEntry(std::string_view account, const std::filesystem::path& file) override;
    std::optional<TStoredMessage> AddInboxMessage(std::string_view account, const std::filesystem::path& file) override;
    void MoveSentMessage(std::string_view account, const std::string& outboxFile) override;

private:
    std::vector<TFolderNode*> OutboxFolders(std::string_view account) const;
    static TStoredMessage Stored(const TFileInfo& entry);
    MessageStore& store_;
};

} // namespace velmar::ui
