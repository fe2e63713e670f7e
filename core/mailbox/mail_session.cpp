// The compose half of a mail session: the state a writer edits, the checks
// before Save and Send, building a message off the window's thread and
// placing it in the store.
#include "core/mailbox/mail_session.h"

#include "core/common/address.h"
#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/locale_tables.h"
#include "core/common/random.h"
#include "core/common/temp_file.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"
#include "core/mailbox/message_store.h"
#include "core/pds/pds.h"
#include "core/store/folder_index.h"

#include <algorithm>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

// ---- texts ------------------------------------------------------------------

std::string BodyCaptionText(size_t index) { return "Body " + std::to_string(index + 1); }

std::string AddresseeLabelText(size_t count)
{
    // Zero gets the same text as an account not yet chosen, and one gets its own singular form.
    if (count == 0)
        return std::string(kUndefinedText);
    return count == 1 ? "1 addressee" : std::to_string(count) + " addressees";
}

std::string AttachmentLabelText(size_t count)
{
    if (count == 0)
        return "No attachments";
    return count == 1 ? "1 file" : std::to_string(count) + " files";
}

std::string AttachmentInfoText(const std::vector<AttachmentRow>& rows)
{
    if (rows.empty())
        return {};
    // Summed in 64 bits, so several large files do not overflow. Two rows of 1000 and 24 bytes
    // give "2 attached files, totalizing " and the text for 1024.
    uint64_t total = 0;
    for (const AttachmentRow& r : rows)
        total += r.Bytes;
    const std::string count = rows.size() == 1 ? "1 attached file" : std::to_string(rows.size()) + " attached files";
    return count + ", totalizing " + SizeText(total);
}

std::string_view PriorityName(MailPriority priority)
{
    // These words are also written to the header by MakeBuildRequest, and ReadHeader compares them
    // in lower case. A changed word would be read back as Normal.
    switch (priority) {
    case MailPriority::Low:
        return "Low";
    case MailPriority::High:
        return "High";
    case MailPriority::Normal:
        break;
    }
    return "Normal";
}

std::string PriorityHintText(MailPriority priority)
{
    return "Change e-mail priority\r\ncurrent: " + std::string(PriorityName(priority));
}

std::optional<std::string> CheckedAddress(std::string_view text)
{
    // Keeps the bare address and drops the display name. The parser's reason is lost here, so
    // callers that must show it use ParseAddress themselves.
    Result<TEma> parsed = ParseAddress(text);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed->Email);
}

std::vector<std::string> StoredAddressees(const std::vector<std::string>& stored)
{
    std::vector<std::string> addressees;
    for (const std::string& text : stored) {
        const std::optional<std::string> address = CheckedAddress(text);
        // A stored text that does not parse is kept as it stands, so the user can see and correct
        // it; CheckBefore refuses to send while it is there.
        const std::string& kept = address ? *address : text;
        if (std::find(addressees.begin(), addressees.end(), kept) == addressees.end())
            addressees.push_back(kept);
    }
    return addressees;
}

TMessageText NoCardMessage()
{
    return {"Personal card...", "No card selected",
            "To select your personal card, open <Accounts>, select your desired account and select your card. To "
            "create your personal card, open <Contacts> and create your card."};
}

TMessageText InvalidPdsMessage()
{
    return {"Encrypt message and attachments...", "Invalid PDS information ", "Your PDS code cannot be used."};
}

TMessageText PasswordMismatchMessage()
{
    return {"Encrypt message and attachments...", "Password mismatch", "The protection has not been assigned."};
}

TMessageText CloseQuestionMessage()
{
    return {"Save e-mail...", "This e-mail was not saved...", "Would you like to save your changes?"};
}

// ---- building ---------------------------------------------------------------

namespace {

// Past these a build reports its progress.
bool BuildIsLarge(const MessageToSave& m)
{
    // The count is asked first because it costs nothing; the sizes below need a disk query for
    // each attachment.
    if (m.Attachments.size() > kManyParts || m.Bodies.size() + m.Attachments.size() > kManyParts)
        return true;
    uint64_t bytes = 0;
    for (const ComposedAttachment& a : m.Attachments) {
        std::error_code ec;
        const uint64_t size = fs::file_size(a.SourcePath, ec);
        // A file whose size cannot be read adds nothing. This sum only decides about progress, and
        // the save itself deals with the file.
        if (!ec)
            bytes += size;
    }
    return bytes > kLargeAttachmentBytes;
}

TMessageText CannotSaveFileMessage() { return {"Save e-mail...", "Error occurred", "Cannot save file."}; }

} // namespace

BuiltMessage BuildMessage(BuildRequest request, const std::function<void(size_t, size_t)>& progress)
{
    BuiltMessage built;
    built.File = request.Output;
    // An empty path is how MakeBuildRequest passes on that it got no temporary file.
    if (request.Output.empty()) {
        built.Messages.push_back(CannotSaveFileMessage());
        return built;
    }
    MessageToSave& m = request.Message;
    // A small message gets no progress function, so its build reports no steps.
    if (progress && BuildIsLarge(m))
        m.Progress = progress;
    const TIsoTime created = m.Head.Created;
    const SaveResult saved = SaveComposedMessage(m, request.Output, created);
    built.Messages = saved.Messages;
    built.Size = saved.ContainerSize;
    built.Ok = saved.Ok;
    // The size is known only once the container is written, so the limit is checked afterwards. A
    // message over it counts as failed, with TooLarge set so the caller can tell this case from
    // the others.
    if (built.Ok && ContainerIsTooLarge(built.Size)) {
        built.Ok = false;
        built.TooLarge = true;
        built.Messages.push_back(ContainerTooLargeMessage());
    }
    // The file outlives this function only for a successful build; Place then moves it into the
    // store.
    if (!built.Ok)
        RemoveQuietly(request.Output);
    return built;
}

// ---- the session ------------------------------------------------------------

MailSession::MailSession(MailContext context, MailMode mode, TFolderInfo* sourceFolder, fs::path storedFile,
                         FollowUp followUp)
    : ctx_(std::move(context)), mode_(mode), followUp_(followUp),
      source_(sourceFolder && ctx_.Store ? ctx_.Store->tree().Handle(*sourceFolder) : FolderHandle()),
      storedFile_(std::move(storedFile)), storedId_(storedFile_.stem().string())
{
    // The initialisers above read ctx_ and storedFile_ as members, because the parameters have
    // been moved from by then. The stored id is the file name without its extension: "ab12.dat"
    // gives "ab12". A Read session gets no account, as it sends nothing until Reply or Forward
    // turns it into a new message.
    if (mode_ == MailMode::New)
        StartNew(true);
    else if (mode_ == MailMode::Stored)
        SelectDefaultAccount();
}

MailSession::~MailSession() { DeleteTempFiles(); }

void MailSession::DeleteTempFiles()
{
    // Holds the files LoadContent extracted. Files the user attached are not listed here, so they
    // are left alone.
    for (const fs::path& p : tempFiles_)
        RemoveQuietly(p);
    tempFiles_.clear();
}

// A message built from here on is a new one: its own id, no stored file to
// replace, fresh protection, the chooser on the source folder's account.
void MailSession::StartNew(bool withBody)
{
    mode_ = MailMode::New;
    messageId_.clear();
    protection_ = MailProtection{};
    // Relies on source_, which Reply and Forward leave in place, to start on the account the
    // message came from.
    SelectDefaultAccount();
    // Reply and a new message start with one empty body that has its own id. Forward passes false
    // and sets bodies and active page itself.
    if (withBody) {
        bodies_.clear();
        bodies_.push_back({RandomId(), {}});
        activeBody_ = 0;
    }
}

std::string MailSession::Caption() const
{
    // Read and compose windows fall back to different captions when there is no subject. A new
    // message keeps the compose caption even after a subject was typed.
    if (mode_ == MailMode::Read)
        return subject_.empty() ? std::string(kMailCaption) : subject_;
    if (mode_ == MailMode::Stored && !subject_.empty())
        return subject_;
    return std::string(kComposeCaption);
}

bool MailSession::sendEnabled() const
{
    // A quick test for the button. CheckBefore is stricter: a subject of blanks alone passes here
    // and is refused there.
    return mode_ != MailMode::Read && !subject_.empty() && !addressees_.empty();
}

// -- account chooser

std::vector<std::string> MailSession::ChooserAccounts() const
{
    std::vector<std::string> names;
    if (!ctx_.Accounts)
        return names;
    // The order of the account list is kept, since SelectDefaultAccount and ReadHeader fall back
    // to the first name.
    for (const auto& a : *ctx_.Accounts)
        if (a && a->Active)
            names.push_back(a->AccName);
    return names;
}

void MailSession::SelectDefaultAccount()
{
    // Prefers the source folder's account, then the first active one, then none. Goes through
    // SetAccount and not SelectAccount, because a default is no change by the user and must not
    // turn Save on.
    const std::vector<std::string> names = ChooserAccounts();
    std::string chosen = names.empty() ? std::string() : names.front();
    if (const TFolderInfo* source = sourceFolder()) {
        const std::string own = MessageStore::AccountOf(*source);
        if (std::find(names.begin(), names.end(), own) != names.end())
            chosen = own;
    }
    SetAccount(std::move(chosen));
}

void MailSession::SetAccount(std::string name)
{
    account_ = std::move(name);
    // A handle to the account's root is kept next to the name, so that account() can follow a
    // rename. Without a store or a matching root the handle is empty and the plain name is used.
    const TFolderNode* root = ctx_.Store && !account_.empty() ? ctx_.Store->tree().FindAccountNode(account_) : nullptr;
    accountRoot_ = root ? ctx_.Store->tree().Handle(*root) : FolderHandle();
}

std::string MailSession::account() const
{
    // An empty handle means the account was not found in the tree, and the stored name is the best
    // there is. A handle that no longer resolves means the account is gone; the empty name then
    // makes CheckBefore report that no account is selected. The store needs no test, as a handle
    // is made only when there is one.
    if (!accountRoot_)
        return account_;
    const TFolderNode* root = ctx_.Store->tree().Resolve(accountRoot_);
    return root ? root->Caption() : std::string();
}

std::string MailSession::AccountLabel() const
{
    const std::string name = account();
    return name.empty() ? std::string(kUndefinedText) : name;
}

bool MailSession::AccountButtonEnabled() const { return ctx_.Accounts && ctx_.Accounts->size() > 1; }

void MailSession::SelectAccount(std::string_view name)
{
    // An inactive or unknown name is ignored, and the current choice and the Save state stay as
    // they were.
    const std::vector<std::string> names = ChooserAccounts();
    if (std::find(names.begin(), names.end(), name) == names.end())
        return;
    SetAccount(std::string(name));
    saveEnabled_ = true;
}

fs::path MailSession::CardFile() const
{
    const std::string name = account();
    const TAccInfo* a = ctx_.Accounts && !name.empty() ? FindAccount(*ctx_.Accounts, name) : nullptr;
    // The path is empty when no account or no card is chosen. A path returned here says nothing
    // about the file being there; CardViewable asks that.
    if (!a || a->CardId.empty())
        return {};
    return CardFilePath(ctx_.ContactsDir, a->CardId);
}

bool MailSession::CardViewable() const
{
    const fs::path card = CardFile();
    std::error_code ec;
    return !card.empty() && fs::is_regular_file(card, ec);
}

// -- addressees

MailSession::AddOutcome MailSession::AddAddressee(std::string_view text)
{
    // "Bob <bob@x.org>" from a completion or the contacts is listed as the
    // address alone: the server routes by the exact text of each addressee.
    const std::optional<std::string> address = CheckedAddress(text);
    if (!address)
        return AddOutcome::Refused;
    // Compared as the bare address, so the same person under another display name is not listed
    // twice. A refused or repeated address leaves the Save state alone.
    if (std::find(addressees_.begin(), addressees_.end(), *address) != addressees_.end())
        return AddOutcome::AlreadyListed;
    addressees_.push_back(*address);
    saveEnabled_ = true;
    return AddOutcome::Added;
}

std::string MailSession::TakeAddressee(size_t index)
{
    if (index >= addressees_.size())
        return {};
    // Moved out before the erase, which would destroy it. An index past the end gives an empty
    // text and changes nothing.
    std::string address = std::move(addressees_[index]);
    addressees_.erase(addressees_.begin() + static_cast<ptrdiff_t>(index));
    saveEnabled_ = true;
    return address;
}

std::optional<size_t> MailSession::RemoveAddressee(size_t index)
{
    if (index < addressees_.size()) {
        addressees_.erase(addressees_.begin() + static_cast<ptrdiff_t>(index));
        saveEnabled_ = true;
    }
    if (addressees_.empty())
        return std::nullopt;
    // The row to focus next: after removing index 2 of three, two are left and min(2, 1) gives 1.
    // Removing index 0 keeps 0, which is now the following addressee.
    return std::min(index, addressees_.size() - 1);
}

Result<void> MailSession::AddAddressees(const std::vector<std::string>& addresses)
{
    saveEnabled_ = true;
    for (const std::string& text : addresses) {
        // Parsed here to have the reason for the caller. The first bad address ends the loop, and
        // those before it stay in the list.
        const Result<TEma> parsed = ParseAddress(text);
        if (!parsed)
            return Failure{parsed.error()};
        (void)AddAddressee(parsed->Email);
    }
    return {};
}

// -- subject

void MailSession::SetSubject(std::string subject)
{
    subject_ = std::move(subject);
    saveEnabled_ = true;
}

// -- bodies

std::optional<size_t> MailSession::AddBody()
{
    // At the limit nothing changes, neither the active page nor the Save state.
    if (!CanAddBody())
        return std::nullopt;
    bodies_.push_back({RandomId(), {}});
    activeBody_ = bodies_.size() - 1;
    saveEnabled_ = true;
    return activeBody_;
}

// The rows keep their owner captions: at build time a row belongs to the
// body that carries its caption then, else to the message.
std::optional<size_t> MailSession::DeleteBody(size_t index)
{
    if (index < bodies_.size()) {
        bodies_.erase(bodies_.begin() + static_cast<ptrdiff_t>(index));
        saveEnabled_ = true;
    }
    // The body that moved up becomes active, or the last one when the end was deleted: index 2 of
    // three gives min(2, 1), so 1. With no body left, new attachments belong to the message.
    activeBody_ = bodies_.empty() ? std::nullopt : std::optional<size_t>(std::min(index, bodies_.size() - 1));
    return activeBody_;
}

void MailSession::SetBodyText(size_t index, std::string text)
{
    if (index >= bodies_.size())
        return;
    bodies_[index].Text = std::move(text);
    saveEnabled_ = true;
}

// -- attachments

bool MailSession::AddAttachment(const fs::path& file)
{
    std::error_code ec;
    // Folders and missing files are refused. The error_code form keeps a failing query from
    // throwing.
    if (file.empty() || !fs::is_regular_file(file, ec))
        return false;
    // Made absolute so that the later build finds the file even if the working directory has
    // changed, and so that the comparison below works on full paths.
    fs::path full = fs::absolute(file, ec);
    if (ec)
        full = file;
    // A file is taken once per message, even if another body is active this time.
    for (const AttachmentRow& r : attachments_)
        if (r.SourcePath == full)
            return false;
    AttachmentRow row;
    row.DisplayName = full.filename().string();
    // Without an active page the row belongs to the message.
    if (activeBody_ && *activeBody_ < bodies_.size())
        row.OwnerCaption = BodyCaptionText(*activeBody_);
    else
        row.OwnerCaption = std::string(kMessageOwnerCaption);
    row.SourcePath = full;
    const uint64_t size = fs::file_size(full, ec);
    // An unreadable size is shown as zero and does not keep the file from being attached.
    row.Bytes = ec ? 0 : size;
    attachments_.push_back(std::move(row));
    saveEnabled_ = true;
    return true;
}

std::optional<size_t> MailSession::DeleteAttachments(std::vector<size_t> rows)
{
    // Sorted and freed of repeats and of indexes past the end, so that each row is erased once and
    // the smallest index stands in front.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::erase_if(rows, [&](size_t r) { return r >= attachments_.size(); });
    if (rows.empty())
        return attachments_.empty() ? std::nullopt : std::optional<size_t>(0);
    const size_t first = rows.front();
    // Erased from the back, so the smaller indexes still to come stay right: for rows 1 and 3, row
    // 3 goes first. An extracted file behind a row stays in tempFiles_ and is removed with the
    // session.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        attachments_.erase(attachments_.begin() + static_cast<ptrdiff_t>(*it));
    saveEnabled_ = true;
    if (attachments_.empty())
        return std::nullopt;
    // The row that took the place of the first one erased, or the last one: erasing 3 and 4 of
    // five leaves three rows, and min(3, 2) gives 2.
    return std::min(first, attachments_.size() - 1);
}

// -- priority

void MailSession::CyclePriority()
{
    // The round is Normal, High, Low and back to Normal, so each value is at most two steps away.
    priority_ = priority_ == MailPriority::Normal ? MailPriority::High
                : priority_ == MailPriority::High ? MailPriority::Low
                                                  : MailPriority::Normal;
    saveEnabled_ = true;
}

// -- own card

bool MailSession::SetSendCard(bool on)
{
    saveEnabled_ = true;
    // Switching on needs a card file that exists now; false tells the caller that the card stays
    // off. Switching off succeeds in every case.
    if (on && !CardViewable()) {
        sendCard_ = false;
        return false;
    }
    sendCard_ = on;
    return true;
}

std::string MailSession::CardLabel() const { return sendCard_ ? "Card attached" : "No card attached"; }

// -- protection

bool MailSession::PdsChoiceEnabled() const
{
    const std::string name = account();
    const TAccInfo* a = ctx_.Accounts && !name.empty() ? FindAccount(*ctx_.Accounts, name) : nullptr;
    return a && !a->PDS.empty();
}

SecretText MailSession::PdsChoicePassword() const
{
    const std::string name = account();
    if (!ctx_.Accounts || name.empty())
        return {};
    return SecretText(AccountPdsPassword(*ctx_.Accounts, name));
}

MailSession::ProtectOutcome MailSession::ConfirmProtection(std::string& first, std::string& second, bool pds)
{
    // The caller's own strings are trimmed in place, before they are compared, so a stray blank in
    // one field is no mismatch.
    first = Trim(first);
    second = Trim(second);
    // An empty field leaves an earlier protection and the Save state untouched.
    if (first.empty() || second.empty())
        return ProtectOutcome::Nothing;
    saveEnabled_ = true;
    if (first != second) {
        // A mismatch also removes a protection set before, so the message is then not encrypted.
        protection_ = MailProtection{};
        return ProtectOutcome::Mismatch;
    }
    protection_.Protected = true;
    protection_.Password = first;
    protection_.Method = "AES";
    // This word ends up in the header's Password field, and Protection() decides by it when the
    // message is opened: "External" asks the reader, "PDS" looks the password up by sender.
    protection_.Assignation = pds ? "PDS" : "External";
    return ProtectOutcome::Protected;
}

void MailSession::ResetProtection()
{
    protection_ = MailProtection{};
    saveEnabled_ = true;
}

std::string MailSession::ProtectionLabel() const { return protection_.Protected ? "Encrypted" : "Non encrypted"; }

// -- save and send

MailSession::Check MailSession::CheckBefore(bool send) const
{
    // Before everything: a stored message whose parts were never read would
    // be replaced by one without its bodies and attachments.
    if (mode_ == MailMode::Stored && !contentLoaded_)
        return Check::ContentNotLoaded;
    // The checks run from the general to the particular and the first failure is returned, so the
    // user sees one message at a time. A draft may lack addressees and subject; those are asked
    // for sending only.
    if (!ctx_.Accounts || ctx_.Accounts->empty())
        return Check::NoAccounts;
    if (account().empty())
        return Check::NoAccountSelected;
    if (send) {
        if (addressees_.empty())
            return Check::NoAddressee;
        // Needed although AddAddressee refuses bad input, because StoredAddressees keeps texts
        // that do not parse.
        if (FirstInvalidAddressee())
            return Check::InvalidAddressee;
        if (TrimView(subject_).empty())
            return Check::NoSubject;
    }
    return Check::Ok;
}

std::optional<std::string> MailSession::FirstInvalidAddressee() const
{
    // Returns the parser's reason for the first bad entry, which serves CheckBefore as the answer
    // and CheckMessage as the text.
    for (const std::string& a : addressees_)
        if (const Result<TEma> parsed = ParseAddress(a); !parsed)
            return parsed.error();
    return std::nullopt;
}

TMessageText MailSession::CheckMessage(Check check, bool send) const
{
    // Plain information messages carry no caption and no detail.
    switch (check) {
    case Check::Ok:
        return {};
    case Check::NoAccounts:
        return {"",
                send ? "You must create an account before try to send an e-mail, cannot continue."
                     : "You must create an account before try to create an e-mail, cannot continue.",
                ""};
    case Check::NoAccountSelected:
        return {"", "Please select an account...", ""};
    case Check::NoAddressee:
        return {"", "Please specify at least one Addressee...", ""};
    case Check::InvalidAddressee:
        // The reason is searched again, as Check carries no text. If the list has been corrected
        // since, the message is empty.
        if (const std::optional<std::string> why = FirstInvalidAddressee())
            return {"Send e-mail...", "An addressee cannot be used", *why + "; edit or delete it in the list."};
        return {};
    case Check::NoSubject:
        return {"", "Please specify a Subject...", ""};
    case Check::ContentNotLoaded:
        return {send ? "Send e-mail..." : "Save e-mail...", "This e-mail's content could not be opened",
                std::string(send ? "Sending" : "Saving") +
                    " it now would lose its bodies and attachments. Open it again with its password to change it."};
    }
    return {};
}

BuildRequest MailSession::MakeBuildRequest()
{
    // The id decides the file name in Place. One already held is kept, so repeated builds stay the
    // same message; otherwise a stored message lends its header's id if that has the right form,
    // and failing that a random one is drawn.
    if (messageId_.empty() && mode_ == MailMode::Stored && IsHexMessageId(head_.Id))
        messageId_ = head_.Id;
    if (messageId_.empty())
        messageId_ = RandomId();

    BuildRequest request;
    // A missing temporary file must not end the session, so the exception becomes an empty path
    // for BuildMessage to report.
    try {
        request.Output = FreshTempFile();
    } catch (const fs::filesystem_error&) {
        request.Output.clear(); // the build reports it cannot save
    }
    MessageToSave& m = request.Message;
    THead& h = m.Head;
    h.Mailer = MailerText();
    h.LanguageCode = LanguageCodeOf(ctx_.LanguageName);
    h.CountryCode = CountryCodeOf(ctx_.CountryName);
    const std::string accountName = account();
    const TAccInfo* account = ctx_.Accounts ? FindAccount(*ctx_.Accounts, accountName) : nullptr;
    // Without a matching account the sender fields stay empty; CheckBefore is the place that stops
    // a message with no account.
    if (account) {
        h.From = {account->RealName, account->Username};
        h.Return = account->ReturnEmail;
        h.Reply = account->ReplyEmail;
    }
    // The card is read from its file now, so the message gets the card's present content.
    if (sendCard_ && CardViewable())
        h.Card = CardFileText(CardFile());
    h.Addressees = addressees_;
    h.Id = messageId_;
    h.Subject = subject_;
    // Taken at each build, so a draft saved again carries the time of its last save. A clock
    // supplied in the context goes before the system's.
    h.Created = ctx_.Now ? ctx_.Now() : IsoStampNow();
    h.Priority = std::string(PriorityName(priority_));
    // The password itself goes to the builder, and the header gets just the word saying where it
    // comes from.
    if (protection_.Protected) {
        m.Password = protection_.Password.str();
        h.Password = protection_.Assignation;
    }
    for (const MailBody& b : bodies_)
        m.Bodies.push_back({b.PartId, b.Text});
    for (const AttachmentRow& r : attachments_) {
        ComposedAttachment a{r.SourcePath, r.DisplayName, std::nullopt};
        // The owner is found by caption: "Body 2" matches index 1. With two bodies left, a row
        // captioned "Body 3" matches none, and OwnerBody stays empty, which makes the row the
        // message's own.
        for (size_t i = 0; i < bodies_.size(); ++i)
            if (BodyCaptionText(i) == r.OwnerCaption)
                a.OwnerBody = i;
        m.Attachments.push_back(std::move(a));
    }
    // Looked up afresh each time: the account may have changed since an
    // earlier build.
    const std::string identity = ctx_.Accounts ? AccountPdsPublicPart(*ctx_.Accounts, accountName) : std::string();
    // The function is called during the build, after this method has returned, so it holds its own
    // copy of the identity. Without an identity none is set.
    if (!identity.empty())
        m.PdsChecksum = [identity](const ChecksumInput& in) {
            return ComputePdsChecksum(identity, in.FromAddress, in.Subject, in.MessageId, in.StoredLengths);
        };
    return request;
}

namespace {

std::string FolderPathOf(std::string_view account, std::string_view folderName)
{
    // For "Home" and "Draft" this gives "Home\Draft\"; the closing backslash is part of the form
    // in which FindFolder is asked.
    return std::string(account) + "\\" + std::string(folderName) + "\\";
}

} // namespace

Result<void> PutBuiltFile(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // A rename is tried first, as it moves the file in one step. It fails for instance when the
    // temporary directory is on another volume, and then the content is copied below.
    fs::rename(from, to, ec);
    if (!ec)
        return {};
    FilePtr in = OpenFile(from, "rb");
    if (!in)
        return Failure{"cannot read the built message"};
    AtomicFileWriter out(to);
    std::vector<char> buffer(1 << 20);
    bool ok = out.ok();
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n > 0)
            ok = out.Write(std::string_view(buffer.data(), n));
        // A short read means the end or an error, and ferror tells which. When the size is an
        // exact multiple of the buffer, one more read returns 0 and ends the loop.
        if (n < buffer.size()) {
            ok = ok && !std::ferror(in.get());
            break;
        }
    }
    // Commit is reached only if reading and writing went well to the end, so a partial copy is not
    // put in place as the message.
    if (!ok || !out.Commit())
        return Failure{"cannot write " + to.string()};
    // Closed before the removal, since Windows may refuse to delete a file that is still open.
    in.reset();
    RemoveQuietly(from);
    return {};
}

namespace {

bool SamePath(const fs::path& a, const fs::path& b)
{
    // Compares the text of the paths without asking the disk, so it also works for a file not yet
    // there. An empty path equals nothing, which covers a new message with no stored file.
    return !a.empty() && a.lexically_normal() == b.lexically_normal();
}

} // namespace

Result<fs::path> MailSession::Place(const BuiltMessage& built, bool send)
{
    if (!built.Ok || built.TooLarge)
        return Failure{"the message was not built"};
    if (!ctx_.Store)
        return Failure{"there is no mail store to place the message in"};
    const std::string account = this->account();
    if (account.empty() || messageId_.empty())
        return Failure{"the message has no account or id"};
    MessageStore& store = *ctx_.Store;

    // The stored message to replace; one no longer listed is placed as new.
    TFileInfo* old = nullptr;
    std::string sourceAccount;
    TFolderInfo* source = mode_ == MailMode::Stored ? sourceFolder() : nullptr;
    if (source) {
        sourceAccount = MessageStore::AccountOf(*source);
        // The entries must be loaded before SourceEntry's pointer is taken, as `old` is used down
        // to the end of this method.
        store.EnsureFolderLoaded(*source);
        old = SourceEntry();
        if (old) // the folder may have been renamed since
            storedFile_ = old->FilePath;
    }

    std::string targetAccount = account;
    std::string targetPath = FolderPathOf(account, send ? "Outbox" : "Draft");
    // A draft saved under its own account stays in the folder it was opened from. One saved under
    // another account goes to that account's Draft, and sending goes to Outbox in either case.
    if (old && !send && account == sourceAccount)
        targetPath = source->Path;
    TFolderInfo* target = store.tree().FindFolder(targetAccount, targetPath);
    const fs::path dir = target ? FolderDirectory(store.accountsDir(), *target) : fs::path();
    // Checked before a file is moved or an entry changed, so a missing folder leaves the store as
    // it was.
    if (dir.empty())
        return Failure{"the account " + targetAccount + " has no folder " + targetPath};
    const fs::path finalPath = dir / (messageId_ + ".dat");

    if (old && SamePath(finalPath, storedFile_)) {
        // A draft saved again: the complete new file replaces the old one
        // in one rename, after its entry was saved with the new columns.
        THead head;
        if (!ReadContainerHeader(built.File, head))
            return Failure{"the built message cannot be read"};
        THead oldHead;
        // The old header is read while its file is still there; it is what the entry is set back
        // to if the replacement fails.
        const bool oldReadable = ReadContainerHeader(storedFile_, oldHead);
        // Staged in the target directory, so the last step is a rename within one directory and
        // does not turn into a copy.
        const fs::path staged = dir / (messageId_ + ".new");
        if (Result<void> put = PutBuiltFile(built.File, staged); !put)
            return Failure{put.error()};
        // If the entry cannot be saved, the old file is still untouched and only the staged one
        // has to go.
        if (StoreResult r = store.RefreshEntry(*source, old, head); !r) {
            RemoveQuietly(staged);
            return Failure{r.Error};
        }
        std::error_code ec;
        fs::rename(staged, finalPath, ec);
        if (ec) {
            RemoveQuietly(staged);
            // The entry already shows the new columns while the old file is still the message, so
            // the columns are set back.
            if (oldReadable)
                (void)store.RefreshEntry(*source, old, oldHead);
            return Failure{"cannot replace " + finalPath.string() + ": " + ec.message()};
        }
        storedFile_ = finalPath;
        saveEnabled_ = false;
        return finalPath;
    }

    // A name taken by another file is never overwritten; the stored file
    // itself, no longer listed, is this message and may be.
    std::error_code ec;
    // The status of the name itself is asked, without following a link, so a link that leads
    // nowhere also counts as taken.
    if (!SamePath(finalPath, storedFile_) && fs::exists(fs::symlink_status(finalPath, ec)))
        return Failure{"a message file " + finalPath.filename().string() + " is already in " + targetPath};
    const int32_t mark = old ? old->Mark : 0;
    if (Result<void> put = PutBuiltFile(built.File, finalPath); !put)
        return Failure{put.error()};
    Result<TFileInfo*> placed = store.AddPlacedMessage(targetAccount, targetPath, finalPath, mark);
    // A file without an entry would not be listed, so it is removed when the entry cannot be made.
    if (!placed) {
        RemoveQuietly(finalPath);
        return Failure{placed.error()};
    }
    if (old) {
        // The old message goes last. If a step before this fails, it is still in its folder and
        // nothing is lost.
        const StoreResult removed = store.DeleteEntry(*source, old);
        // The old entry still listed (its index could not be saved): the
        // new one goes again, so the message is not there twice.
        if (!removed && MessageStore::IndexOf(*source, old)) {
            // Looked up again by path, as the store has changed its folders since `target` was
            // found.
            if (TFolderInfo* t = store.tree().FindFolder(targetAccount, targetPath))
                (void)store.DeleteEntry(*t, *placed);
            return Failure{removed.Error};
        }
    }
    // From here on the session is that stored message: a further Save
    // replaces it instead of filing a second copy.
    mode_ = MailMode::Stored;
    // The session moves on to the folder the message is in now, so the next SourceEntry finds it
    // by the new id.
    TFolderInfo* placedIn = store.tree().FindFolder(targetAccount, targetPath);
    source_ = placedIn ? store.tree().Handle(*placedIn) : FolderHandle();
    storedFile_ = finalPath;
    storedId_ = finalPath.stem().string();
    // What was just written is what the session holds, so CheckBefore lets a further save replace
    // it.
    contentLoaded_ = true;
    saveEnabled_ = false;
    return finalPath;
}

} // namespace velmar
