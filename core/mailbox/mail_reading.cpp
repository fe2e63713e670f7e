// The reading half of a mail session: the stored message's header, its
// protection and password, loading its bodies and attachments, and the
// actions of a read window (Reply, Forward, Delete).
#include "core/mailbox/mail_session.h"

#include "core/common/file_util.h"
#include "core/common/temp_file.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/container/structure_report.h"
#include "core/mailbox/attachment_files.h"
#include "core/mailbox/message_store.h"
#include "core/pds/pds.h"
#include "core/pds/pds_status.h"
#include "core/store/folder_index.h"

#include <algorithm>
#include <system_error>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// Has the form of a folder's Path without its account name, with a backslash at both ends. Delete
// hands it to MoveEntry next to the account name, so each account's mail goes to its own Trash.
constexpr std::string_view kTrashSuffix = "\\Trash\\";
// A body larger than this is not a text anybody wrote.
constexpr uint64_t kMaxBodyBytes = 64u << 20;

// The length is compared first, so a text shorter than the prefix is a plain no. "RE: Hello"
// against "re:" is cut to "RE:" and matches.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The list is emptied too, so a second call finds nothing left to remove.
void RemoveAll(std::vector<fs::path>& files)
{
    for (const fs::path& file : files)
        RemoveQuietly(file);
    files.clear();
}

} // namespace

// ---- texts ------------------------------------------------------------------

std::string ReplySubject(const std::string& subject)
{
    // A prefix counts at the very start alone: "RE: Hello" stays as it is, while "Fw: Hello"
    // becomes "Re: Fw: Hello". Repeated replies therefore do not pile up prefixes.
    return StartsWithIgnoreCase(subject, "re:") ? subject : "Re: " + subject;
}

std::string ForwardSubject(const std::string& subject)
{
    // Works as ReplySubject does, with the colon as part of the match: "FW: Plan" stays, but "Fwd:
    // Plan" becomes "Fw: Fwd: Plan".
    return StartsWithIgnoreCase(subject, "fw:") ? subject : "Fw: " + subject;
}

TMessageText PasswordNotProvidedMessage()
{
    return {"Open e-mail...", "Password not provided...",
            "You haven't provided the required password to access to the entire content of this e-mail..."};
}

TMessageText PdsPasswordNotFoundMessage()
{
    return {"Open e-mail...", "PDS password not found...",
            "The required PDS password to access to the entire content of this e-mail cannot be found..."};
}

TMessageText DeleteQuestionMessage()
{
    return {std::string(kDeleteQuestionCaption), "This e-mail will be deleted", std::string(kDeleteQuestionDetail)};
}

// ---- loading the content off the window's thread ----------------------------

LoadedContent LoadContent(const ContentRequest& request, const std::function<void(size_t, size_t)>& progress)
{
    LoadedContent content;
    // The error exits of the loading go through here. What earlier parts gave is dropped and their
    // extracted files are removed, so the caller gets a whole message or none of it, with the
    // reason in Result and Failure.
    auto fail = [&content](int result) {
        RemoveAll(content.TempFiles);
        content.Bodies.clear();
        content.Attachments.clear();
        content.Result = result;
        content.Failure = OpenFailureText(result);
        return std::move(content);
    };

    // Each part is opened and taken out before the next, so at most one
    // opened record waits on disk besides the extracted contents, and the
    // progress moves once per part through the slow work.
    auto listed = ListParts(request.File);
    if (!listed)
        return fail(kOpenCannotOpen);
    const size_t total = listed->size();
    size_t done = 0;
    size_t bodiesSeen = 0;
    for (TFilePart& part : *listed) {
        TempFile record;
        int rc = OpenPartRange(request.File, part.PayloadOffset, part.StoredSize, record.path(),
                               request.Password.str(), part.Signature);
        // Runs only on a record that opened, so a failure of the opening keeps its own code and is
        // not overwritten by this one.
        if (rc == kOpenOk && !ReadPartRecord(record.path(), part))
            rc = kOpenCannotDecompress; // a record shorter than it claims
        if (rc != kOpenOk)
            return fail(rc);

        const bool body = part.Signature == kBodySignature;
        // Bodies past the tenth are read (a damaged one still fails the
        // message) but not shown.
        const bool wanted = !body || bodiesSeen++ < kMaxMailBodies;
        // The counter moves for bodies alone: for an attachment the left side is already true and
        // the increment is not evaluated. Attachments are thus wanted whatever their number.
        if (wanted) {
            TempFile extracted;
            if (!ExtractPartContent(part.Signature, record.path(), extracted.path()))
                return fail(kOpenCannotOpen);
            if (body) {
                auto text = ReadFileText(extracted.path(), kMaxBodyBytes);
                // An unreadable body fails the whole message. Leaving it out would let a stored
                // message be saved again without that text.
                if (!text)
                    return fail(kOpenCannotOpen);
                content.Bodies.push_back({part.Id, std::move(*text)});
            } else {
                AttachmentRow row;
                row.DisplayName = AttachmentFileName(part.FileName);
                row.Bytes = part.OriginalSize;
                row.OwnerId = part.OwnerId;
                row.Loaded = true;
                // An attachment's extracted file must outlive this loop, so it is taken from its
                // TempFile here. From then on TempFiles is the record of what has to be removed,
                // by fail, by ApplyContent or later by the session.
                row.SourcePath = extracted.release();
                content.TempFiles.push_back(row.SourcePath);
                content.Attachments.push_back(std::move(row));
            }
        }
        // Reported for the unshown bodies as well, so `done` reaches `total` on a complete load:
        // three parts give 1, 2 and 3 of 3.
        if (progress)
            progress(++done, total);
    }
    return content;
}

// ---- the session: reading a stored message ----------------------------------

bool MailSession::ReadHeader()
{
    if (mode_ == MailMode::New || storedFile_.empty())
        return false;
    const fs::path file = CurrentFile();
    std::error_code ec;
    if (!fs::exists(file, ec))
        return false;
    // Cleared before the container is read, so that a header that cannot be read leaves no id of
    // an earlier read behind.
    messageId_.clear();
    THead head;
    // Read into a local first: on failure head_ keeps what it had instead of a half-filled header.
    if (!ReadContainerHeader(file, head))
        return false;
    head_ = std::move(head);
    headerRead_ = true;
    messageId_ = head_.Id;
    subject_ = head_.Subject;

    // Only a message opened for editing takes over sender account, addressees, card and priority
    // as editable state. In Read mode the window's texts come straight from head_.
    if (mode_ == MailMode::Stored) {
        if (ctx_.Accounts) {
            // The sender's address picks the account. If that account is not active, the first
            // active one stands in; if no account matches, the choice made by the constructor
            // stays.
            if (const TAccInfo* found = FindAccountByUser(*ctx_.Accounts, head_.From.Email)) {
                const auto chooser = ChooserAccounts();
                if (std::find(chooser.begin(), chooser.end(), found->AccName) != chooser.end())
                    SelectAccount(found->AccName);
                else if (!chooser.empty())
                    SelectAccount(chooser.front());
            }
        }
        addressees_ = StoredAddressees(head_.Addressees);
        // Pressed exactly when the message carries a card, also when the
        // account has none now: saving keeps what the message had.
        sendCard_ = CarriesCard();
        // Compared in lower case, as the header is text from outside. An unknown or missing word
        // counts as Normal here, whereas PriorityIcon answers -1 for it.
        const std::string priority = ToLowerAscii(head_.Priority);
        if (priority == "low")
            priority_ = MailPriority::Low;
        else if (priority == "high")
            priority_ = MailPriority::High;
        else
            priority_ = MailPriority::Normal;
    }
    return true;
}

std::vector<std::string> MailSession::ToItems() const
{
    if (head_.Addressees.empty())
        return {"< not specified >"};
    std::vector<std::string> items = head_.Addressees;
    // The header may list fewer addressees than the message had. With one listed and an
    // OriginalCount of 12, a second row "< Number of addressees: 12 >" tells the reader so.
    if (head_.Addressees.size() != head_.OriginalCount)
        items.push_back("< Number of addressees: " + std::to_string(head_.OriginalCount) + " >");
    return items;
}

std::optional<TIsoTime> MailSession::Created() const
{
    // A header can be read and still hold no usable date, so both are asked; callers see one empty
    // value for either case.
    if (!headerRead_ || !head_.Created.Valid)
        return std::nullopt;
    return head_.Created;
}

std::string MailSession::OriginalDateText() const
{
    return Created() ? IsoDisplayText(head_.Created, true) : std::string();
}

int MailSession::PriorityIcon() const
{
    // The numbers are shared with PriorityIconHint, which switches on them, so the two must change
    // together. An empty or unknown word gives -1.
    const std::string priority = ToLowerAscii(head_.Priority);
    if (priority == "low")
        return 0;
    if (priority == "normal")
        return 1;
    if (priority == "high")
        return 2;
    return -1;
}

std::string MailSession::PriorityIconHint() const
{
    switch (PriorityIcon()) {
    case 0:
        return "Priority Low";
    case 2:
        return "Priority High";
    default:
        return {};
    }
}

int MailSession::StatusIcon() const
{
    // StatusIconHint relies on these numbers. "correct" has an icon but no hint, and an unknown
    // word has neither.
    const std::string status = ToLowerAscii(head_.Status);
    if (status == "correct")
        return 0;
    if (status == "warning")
        return 1;
    if (status == "error")
        return 2;
    return -1;
}

std::string MailSession::StatusIconHint() const
{
    switch (StatusIcon()) {
    case 1:
        return "Status Warning";
    case 2:
        return "Status Error";
    default:
        return {};
    }
}

int MailSession::PdsStatus() const
{
    // Without a header there is no checksum or sender to look at, so the 255 set here is returned
    // as it is.
    uint8_t status = 255;
    if (headerRead_)
        PdsStatusOf(ctx_.Pds, head_.PDSchecksum, head_.From.Email, CurrentFile(), status);
    return status;
}

std::string MailSession::PdsStatusHint() const
{
    std::string hint = PdsStatusText(PdsStatus());
    // The status text separates its lines with '|'; the hint needs real line breaks.
    std::replace(hint.begin(), hint.end(), '|', '\n');
    return hint;
}

std::string MailSession::ProtectionHint() const
{
    if (!headerRead_ || !HeadIsProtected(head_))
        return {};
    return "This e-mail was protected using \"" + head_.Encryption + "\" encryption method";
}

MailSession::PasswordNeed MailSession::Protection()
{
    // Needs ReadHeader first. The answer tells the caller what to do before MakeContentRequest:
    // nothing for None and Known, GivePassword for Ask. On the way protection_ is filled from the
    // header, so a later save keeps the same kind of protection.
    if (!headerRead_)
        return PasswordNeed::Unknown;
    if (!HeadIsProtected(head_)) {
        protection_ = MailProtection{};
        return PasswordNeed::None;
    }
    protection_.Protected = true;
    protection_.Method = head_.Encryption;
    // Emptied before the source is decided, so a password from an earlier call cannot stay in
    // place when this one has to be asked for or is not found.
    protection_.Password.clear();
    if (EqualsIgnoreCase(head_.Password, "external")) {
        protection_.Assignation = "External";
        return PasswordNeed::Ask;
    }
    if (EqualsIgnoreCase(head_.Password, "pds")) {
        protection_.Assignation = "PDS";
        // Looked up by the sender's address. When nothing is found, protection_ still says the
        // message is protected, but without a password.
        std::string password = SenderPdsPassword(ctx_.Pds, head_.From.Email);
        if (password.empty())
            return PasswordNeed::PdsNotFound;
        protection_.Password = std::move(password);
        return PasswordNeed::Known;
    }
    protection_.Assignation = head_.Password;
    return PasswordNeed::Unknown;
}

bool MailSession::GivePassword(std::string_view typed)
{
    // ConfirmProtection trims the same way when the password is set, so blanks around it make no
    // difference on either side. A blank entry is refused and leaves protection_ as it was.
    const std::string_view trimmed = TrimView(typed);
    if (trimmed.empty())
        return false;
    protection_.Password = trimmed;
    return true;
}

void MailSession::CancelPassword()
{
    // This also drops the Protected flag, so a request made afterwards carries no password.
    protection_ = MailProtection{};
}

ContentRequest MailSession::MakeContentRequest() const
{
    // LoadContent works from this request alone and does not touch the session, which is what lets
    // it run on another thread.
    ContentRequest request;
    request.File = CurrentFile();
    if (protection_.Protected)
        request.Password = protection_.Password;
    return request;
}

// A content applied to a session that has meanwhile turned into a new
// message (Reply while loading) is dropped with its files. In Read mode the
// window runs Reply() or Forward() right after applying, when followUp()
// asks for one and contentLoaded() is true.
void MailSession::ApplyContent(LoadedContent content)
{
    // A failed load ends here as well, with contentLoaded_ unchanged; for a stored message not
    // loaded before, CheckBefore then refuses to save over it.
    if (mode_ == MailMode::New || storedFile_.empty() || content.Result != kOpenOk) {
        RemoveAll(content.TempFiles);
        return;
    }
    bodies_ = std::move(content.Bodies);
    if (bodies_.size() > kMaxMailBodies)
        bodies_.resize(kMaxMailBodies);
    for (AttachmentRow& row : content.Attachments) {
        row.OwnerCaption = std::string(kMessageOwnerCaption);
        // Rows are tied to bodies by part id. An owner at index 1 gives the caption "Body 2"; a
        // row whose owner is empty or not among the shown bodies keeps the message's caption.
        for (size_t i = 0; i < bodies_.size(); ++i) {
            if (!row.OwnerId.empty() && bodies_[i].PartId == row.OwnerId) {
                row.OwnerCaption = BodyCaptionText(i);
                break;
            }
        }
    }
    attachments_ = std::move(content.Attachments);
    // From here the session owns the extracted files, and DeleteTempFiles removes them.
    tempFiles_.insert(tempFiles_.end(), content.TempFiles.begin(), content.TempFiles.end());
    activeBody_ = bodies_.empty() ? std::nullopt : std::optional<size_t>(0);
    contentLoaded_ = true;
    // ReadHeader may have turned Save on through SelectAccount; a message just loaded has no
    // change of the user's yet.
    saveEnabled_ = false;
}

// ---- actions of a read window -----------------------------------------------

void MailSession::Reply()
{
    // Sender and subject are copied out first, since the reset below wipes head_.
    const std::string from = Trim(ToLowerAscii(head_.From.Email));
    const std::string subject = subject_;

    // A reply carries no attachments over, so their extracted files can go at once. Forward must
    // keep them.
    DeleteTempFiles();
    head_ = THead{};
    headerRead_ = false;
    contentLoaded_ = false;
    bodies_.clear();
    attachments_.clear();
    // With file and id empty, SourceEntry and CurrentFile find nothing, and the reply cannot
    // replace the message it answers. source_ stays, because StartNew picks the account from it.
    storedFile_.clear();
    storedId_.clear();
    messageId_.clear();

    mode_ = MailMode::New;
    followUp_ = FollowUp::None;
    StartNew(true);
    addressees_.clear();
    // A sender address that does not parse leaves the list empty, and sendEnabled stays false
    // until the user adds one.
    if (const std::optional<std::string> address = CheckedAddress(from))
        addressees_.push_back(*address);
    subject_ = ReplySubject(subject);
    saveEnabled_ = true;
}

void MailSession::Forward()
{
    // The loaded bodies and rows stay; their extracted files are still the
    // session's to delete.
    std::vector<MailBody> bodies = std::move(bodies_);
    std::vector<AttachmentRow> attachments = std::move(attachments_);
    const std::string subject = subject_;

    storedFile_.clear();
    storedId_.clear();
    messageId_.clear();
    mode_ = MailMode::New;
    followUp_ = FollowUp::None;
    // Called without a body, as the loaded ones are put back below. It also resets the protection,
    // so a forwarded message is not encrypted until the user asks for it.
    StartNew(false);
    bodies_ = std::move(bodies);
    attachments_ = std::move(attachments);
    activeBody_ = bodies_.empty() ? std::nullopt : std::optional<size_t>(0);
    addressees_.clear();
    subject_ = ForwardSubject(subject);
    saveEnabled_ = true;
}

bool MailSession::DeleteAsks() const
{
    // Compares the folder's class, not its name. A source that no longer resolves gives false, and
    // Delete then reports the message as gone.
    const TFolderInfo* source = sourceFolder();
    return source && source->Kind == kKindTrash;
}

Result<void> MailSession::Delete()
{
    // The entry is looked up again at the moment of deletion, by id, since the message may have
    // been moved or deleted while its window was open.
    TFileInfo* entry = SourceEntry();
    TFolderInfo* source = sourceFolder();
    if (!entry || !source)
        return Failure{MessageGoneText()};
    if (!ctx_.Store)
        return Failure{"The message store is not available."};
    StoreResult result;
    // No question is asked here: a caller checks DeleteAsks first, because this branch removes the
    // message for good.
    if (DeleteAsks()) {
        result = ctx_.Store->DeleteEntry(*source, entry);
    } else {
        // Done before the move, while the entry is known to be in the source's list; the pointer
        // is not used after MoveEntry.
        entry->OpenWindow.Clear();
        result = ctx_.Store->MoveEntry(*source, entry, MessageStore::AccountOf(*source), kTrashSuffix);
    }
    if (!result)
        return Failure{result.Error};
    return {};
}

TFolderInfo* MailSession::sourceFolder() const
{
    // Resolved anew on each call instead of keeping a pointer, because a re-read of the tree can
    // replace the folder objects. Null means no store or a folder that is gone.
    return ctx_.Store ? ctx_.Store->tree().ResolveInfo(source_) : nullptr;
}

TFileInfo* MailSession::SourceEntry() const
{
    if (mode_ == MailMode::New || storedId_.empty())
        return nullptr;
    TFolderInfo* source = sourceFolder();
    if (!source)
        return nullptr;
    // A re-read of the tree released the list the entry was in.
    if (!source->Entries)
        ctx_.Store->EnsureFolderLoaded(*source);
    return MessageStore::FindEntryById(*source, storedId_);
}

fs::path MailSession::CurrentFile() const
{
    // The entry's path goes first, as it follows a renamed folder; the path the session was opened
    // with serves when no entry is found.
    if (const TFileInfo* entry = SourceEntry(); entry && !entry->FilePath.empty())
        return entry->FilePath;
    return storedFile_;
}

std::string MessageGoneText()
{
    return "This e-mail is no longer in the folder it was opened from: it was moved or deleted meanwhile.";
}

} // namespace velmar
