/*
 * Keeps the task view as one flat list in which a parent index and a level form the tree, and
 * builds the summary and notice texts of a run. An account is added first, its groups are found or
 * made under the index that returns, and messages go under the group's index. The text functions
 * work from their arguments alone and touch no view.
 */
#include "core/protocol/transfer_model.h"

#include "core/common/text_util.h"


namespace velmar {

int TaskView::AddAccount(std::string caption)
{
    entries_.push_back({-1, 0, std::move(caption), TaskIcon::Account, TaskMark::None});
    return static_cast<int>(entries_.size() - 1);
}

// Matches parent, level and icon together, so a group of the same kind under another account is
// not taken for this one.
std::optional<int> TaskView::FindGroup(int account, TaskIcon icon) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Parent == account && entries_[i].Level == 1 && entries_[i].Icon == icon)
            return static_cast<int>(i);
    return std::nullopt;
}

int TaskView::FindOrAddGroup(int account, TaskIcon icon, bool* created)
{
    if (auto found = FindGroup(account, icon)) {
        if (created)
            *created = false;
        return *found;
    }
    std::string caption(icon == TaskIcon::Send      ? kSendGroupCaption
                        : icon == TaskIcon::Receive ? kReceiveGroupCaption
                                                    : kRemoveGroupCaption);
    entries_.push_back({account, 1, std::move(caption), icon, TaskMark::None});
    if (created)
        *created = true;
    return static_cast<int>(entries_.size() - 1);
}

int TaskView::AddMessage(int group, std::string caption)
{
    entries_.push_back({group, 2, std::move(caption), TaskIcon::Message, TaskMark::None});
    return static_cast<int>(entries_.size() - 1);
}

// An index outside the list is ignored, so a task whose Entry is still -1 can be passed unchecked.
void TaskView::SetMark(int entry, TaskMark mark)
{
    if (entry >= 0 && static_cast<size_t>(entry) < entries_.size())
        entries_[static_cast<size_t>(entry)].Mark = mark;
}

// Gives direct children only, in the order they were added; a parent of -1 gives the accounts.
std::vector<int> TaskView::Children(int parent) const
{
    std::vector<int> out;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Parent == parent)
            out.push_back(static_cast<int>(i));
    return out;
}

std::vector<vlmp::Report> RunSummaryLines(std::string_view lastError, int sentCount, int receivedCount,
                                         size_t subjectCount)
{
    std::vector<vlmp::Report> lines;
    using vlmp::ReportKind;
    if (!lastError.empty()) {
        lines.push_back({ReportKind::LogAndStatus, ">>>  Last error: \"" + std::string(lastError) + "\""});
        return lines;
    }
    lines.push_back({ReportKind::LogOnly, "The requested tasks were completed successfully"});
    // -1 leaves the line out, while 0 gives "No new message received". The number shown is
    // subjectCount: 3 received with 2 subjects reads "2 new e-mails received".
    if (receivedCount != -1) {
        std::string text;
        if (receivedCount == 0 || subjectCount == 0)
            text = "No new message received";
        else if (subjectCount == 1)
            text = "1 new e-mail received";
        else
            text = std::to_string(subjectCount) + " new e-mails received";
        lines.push_back({ReportKind::LogAndStatus, std::move(text)});
    }
    if (sentCount != -1)
        lines.push_back({ReportKind::LogAndStatus,
                         sentCount < 2 ? std::string("1 e-mail sent") : std::to_string(sentCount) + " e-mails sent"});
    return lines;
}

namespace {

// Byte offsets of the UTF-8 code points of `text` (a lone continuation byte
// counts as a character of its own).
std::vector<size_t> CharacterStarts(std::string_view text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes have the form 10xxxxxx and stay with the start before them, so C3 A9
        // gives one start. The distance test caps a character at four bytes: six continuation
        // bytes in a row give starts 0 and 4.
        if ((c & 0xC0) != 0x80 || starts.empty() || i - starts.back() >= 4)
            starts.push_back(i);
    }
    return starts;
}

} // namespace

std::string NewMailNoticeText(const std::vector<std::string>& subjects)
{
    std::string out;
    for (size_t i = 0; i < subjects.size(); ++i) {
        if (i)
            out += "\r\n";
        const std::string& subject = subjects[i];
        const auto starts = CharacterStarts(subject);
        out += '"';
        // starts[47] is the byte offset of the 48th character, so the cut keeps 47. With the dots
        // a 51-character subject becomes 50 long; one of exactly 50 stays whole.
        if (starts.size() > 50)
            out.append(subject, 0, starts[47]).append("...");
        else
            out += subject;
        out += '"';
    }
    return out;
}

} // namespace velmar
