#pragma once
// The data a Send / Receive run shows and keeps: the task view, the task
// records per account, the counts across runs and the texts built from them.
// No I/O here; the runner drives it and a window or the CLI displays it.
#include "core/protocol/session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

enum class TaskMark : uint8_t { None = 0, Busy = 1, Done = 2, Failed = 3 };
// Image numbers of the task view; groups are found again by theirs.
enum class TaskIcon : uint8_t { Account = 0, Send = 1, Receive = 2, Remove = 3, Message = 4 };
enum class TaskColour : uint8_t { Red, Navy, Black };

inline constexpr std::string_view kSendGroupCaption = "Send e-mails";
inline constexpr std::string_view kReceiveGroupCaption = "Receive e-mails";
inline constexpr std::string_view kRemoveGroupCaption = "Remove received e-mails from server";

// One line of the task view. Entries are only appended while a run lives and
// cleared as a whole, so an index into the view is a stable reference.
struct TTaskEntry {
    int Parent = -1; // -1 for an account entry
    int Level = 0;   // 0 account, 1 group, 2 message
    std::string Caption;
    TaskIcon Icon = TaskIcon::Account;
    TaskMark Mark = TaskMark::None;
    TaskColour Colour() const { return Level == 0 ? TaskColour::Red : Level == 1 ? TaskColour::Navy : TaskColour::Black; }
};

class TaskView {
public:
    int AddAccount(std::string caption);
    // The account's group with this icon, made (with its caption) when missing;
    // `created` tells which.
    int FindOrAddGroup(int account, TaskIcon icon, bool* created = nullptr);
    std::optional<int> FindGroup(int account, TaskIcon icon) const;
    int AddMessage(int group, std::string caption);
    void SetMark(int entry, TaskMark mark);
    void Clear() { entries_.clear(); }

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const TTaskEntry& operator[](size_t i) const { return entries_[i]; }
    const std::vector<TTaskEntry>& entries() const { return entries_; }
    std::vector<int> Children(int parent) const;

private:
    std::vector<TTaskEntry> entries_;
};

enum class TaskKind : uint8_t { Connect = 0, Send = 2, List = 3, Deliver = 4, Remove = 5 };

struct TTskInfo {
    int Entry = -1;          // the view entry that shows the task
    std::string OutboxFile;  // send: the Outbox entry's file (found again by path)
    std::string Identifier;  // deliver and remove: the 32-character message id
    std::string Subject;     // deliver: caption of the filed message's remove entry
    TaskKind Kind = TaskKind::Connect;
    bool Done = false;
};

struct TSrvInfo {
    int Entry = -1;
    std::string AccountName;
    std::string Server, Port, UserName;
    SecretText Password;
    std::vector<TTskInfo> Tasks;

    TSrvInfo() = default;
    TSrvInfo(TSrvInfo&&) = default;
    TSrvInfo& operator=(TSrvInfo&&) = default;
};

// What to send and receive: the `what` argument of StartTransfer.
enum TransferWhat : int { kTransferSend = 2, kTransferReceive = 4, kTransferBoth = 6 };

// The summary at the end of a run. `sentCount` and `receivedCount` are -1
// when the run made no such group.
std::vector<vlmp::Report> RunSummaryLines(std::string_view lastError, int sentCount, int receivedCount,
                                         size_t subjectCount);

// The text a run adds to the new-mail notice: each subject in double quotes,
// cut to its first 47 characters and "..." when longer than 50 characters,
// CR LF between two subjects. Characters are counted as UTF-8 code points so
// a cut never splits one.
std::string NewMailNoticeText(const std::vector<std::string>& subjects);

} // namespace velmar
