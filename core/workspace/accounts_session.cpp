/*
 * Keeps a working copy of one account while it is added or edited, and hands finished changes to
 * the workspace. Add or Edit fills fields_, SetField and LeaveField change it, Accept writes it
 * through the workspace, and Cancel or Reload drops it. Nothing is shown from here: questions,
 * refusals and failures go back to the caller as TAccountsBox values. The account check runs
 * beside the edit, and its answers pass through Applied, which writes a result into the same
 * fields_. acceptEnabled_ doubles as the mark that the open entry has changes. The restore texts
 * at the end use no session state.
 */
#include "core/workspace/accounts_session.h"

#include "core/common/text_util.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
#include "core/pds/pds.h"
#include "core/store/store_layout.h"
#include "core/workspace/account_operations.h"
#include "core/workspace/workspace.h"

#include <system_error>

namespace velmar {

namespace {

using Icon = TAccountsBox::Icon;
using Buttons = TAccountsBox::Buttons;

// The inner braces fill the message in the order caption, text, detail. The closing false leaves
// Plain off, so all three texts count.
TAccountsBox Box(std::string caption, std::string text, std::string detail, Icon icon, Buttons buttons = Buttons::Ok)
{
    return {{std::move(caption), std::move(text), std::move(detail)}, icon, buttons, false};
}

// Caption and detail stay empty because a plain box shows its one text only.
TAccountsBox PlainInformation(std::string text) { return {{{}, std::move(text), {}}, Icon::Information, Buttons::Ok, true}; }

// Where an operation of the workspace failed: the text it gives is the reason.
TAccountsBox FailureBox(const std::string& reason)
{
    return Box("Account manager...", "Error occurred", reason, Icon::Error);
}

// Turns a ReadCardFile result into a box, or nothing when the card was read. Any result other than
// kCardRead and kCardCannotOpen gets the decompress text, so a new result code would need its own
// case here.
std::optional<TAccountsBox> CardReadFailure(int result)
{
    if (result == kCardRead)
        return std::nullopt;
    return Box("Open document...", "Error occurred",
               result == kCardCannotOpen ? "Cannot open file." : "Cannot decompress data.", Icon::Error);
}

// These four are the values CheckStart copies into the check. SetField refuses them while a check
// runs, so the panel keeps showing what is being checked.
bool IsConnectionField(AccountField field)
{
    return field == AccountField::Username || field == AccountField::Password || field == AccountField::Server ||
           field == AccountField::Port;
}

// The password, the account name, the two display names and the PDS keep their case as typed.
bool KeptLowerCase(AccountField field)
{
    return field == AccountField::Username || field == AccountField::Server || field == AccountField::ReplyEmail ||
           field == AccountField::ReturnEmail;
}

} // namespace

// The workspace is held by reference and must outlive the session.
AccountsSession::AccountsSession(Workspace& workspace, TPopups links) : ws_(workspace), links_(std::move(links)) {}

AccountsSession::~AccountsSession() = default;

// ---- browsing ---------------------------------------------------------------

size_t AccountsSession::count() const { return ws_.Accounts.size(); }

// Callers test the row against count() first, as needsPassword and SetActive do. The reference is
// to the workspace's own record, not to a copy.
const TAccInfo& AccountsSession::account(size_t row) const { return *ws_.Accounts.at(row); }

void AccountsSession::Select(std::optional<size_t> row)
{
    // The whole && test decides the choice: with three accounts, row 2 is kept, while row 3 or no
    // row at all clears the selection.
    selected_ = row && *row < count() ? row : std::nullopt;
}

bool AccountsSession::needsPassword(size_t row) const { return row < count() && account(row).Password.empty(); }

Result<void> AccountsSession::SetActive(size_t row, bool active)
{
    if (row >= count())
        return Failure{"no such account"};
    // The workspace's operations take the account by name, so the row is turned into one here.
    return ws_.SetAccountActive(account(row).AccName, active);
}

Result<void> AccountsSession::MoveUp()
{
    if (!upEnabled())
        return {};
    // Cannot wrap below zero, since upEnabled() asks for a selected row above 0.
    const size_t to = *selected_ - 1;
    auto moved = ws_.MoveAccount(account(*selected_).AccName, to);
    // The selection follows the account only once the move has succeeded; after a failure it stays
    // on the old row.
    if (moved)
        selected_ = to;
    return moved;
}

Result<void> AccountsSession::MoveDown()
{
    if (!downEnabled())
        return {};
    // Stays inside the list through downEnabled(): with three accounts, row 1 moves to 2, and row
    // 2 has already been turned away.
    const size_t to = *selected_ + 1;
    auto moved = ws_.MoveAccount(account(*selected_).AccName, to);
    if (moved)
        selected_ = to;
    return moved;
}

std::optional<TAccountsBox> AccountsSession::RemoveQuestion() const
{
    // No removal is offered while the panel is open, as the account being edited could be the one
    // to go.
    if (!selected_ || editing())
        return std::nullopt;
    TAccountsBox box{{{},
                      "Account \"" + account(*selected_).AccName +
                          "\" will be deleted and all e-mails will be destroyed, continue?",
                      {}},
                     Icon::Question,
                     Buttons::YesNo,
                     true};
    return box;
}

Result<void> AccountsSession::Remove()
{
    // The same test as in RemoveQuestion, because the answer arrives in a separate call. Having
    // nothing to remove counts as success, so no failure is reported.
    if (!selected_ || editing())
        return {};
    auto removed = ws_.RemoveAccount(account(*selected_).AccName);
    // After the removal the old row number would point at the next account or past the end. A
    // failed removal keeps the selection.
    if (removed)
        selected_.reset();
    return removed;
}

// ---- edit panel -------------------------------------------------------------

void AccountsSession::ClearFields()
{
    // Resets the panel's contents only. mode_ and selected_ are left to the callers, which differ
    // in what they want there.
    fields_ = TAccInfo{};
    cardName_.clear();
    cardPds_.clear();
    editedName_.clear();
    acceptEnabled_ = false;
}

bool AccountsSession::Add()
{
    if (editing())
        return false;
    // Has to come before the new record is taken, or it would wipe the default values. The
    // selection is left alone, so Cancel returns to the account that was selected before.
    ClearFields();
    fields_ = NewAccountRecord(links_);
    mode_ = Mode::Adding;
    return true;
}

std::vector<TAccountsBox> AccountsSession::Edit()
{
    // An empty list means either that the panel opened without complaint or that it did not open;
    // editing() tells the two apart.
    std::vector<TAccountsBox> boxes;
    if (editing() || !selected_)
        return boxes;
    ClearFields();
    const TAccInfo& record = account(*selected_);
    // The key by which Accept finds the record again, even after the name field has been changed.
    editedName_ = record.AccName;
    // The values are copied, so the workspace's record stays as it is until Accept.
    fields_.AccName = record.AccName;
    fields_.Username = record.Username;
    fields_.Password = record.Password;
    fields_.VlmpServer = record.VlmpServer;
    fields_.VlmpPort = record.VlmpPort;
    fields_.Created = record.Created;
    fields_.RealName = record.RealName;
    fields_.ReplyEmail = record.ReplyEmail;
    fields_.ReturnEmail = record.ReturnEmail;
    fields_.PDS = record.PDS;
    fields_.CardId = record.CardId;
    fields_.Active = record.Active;
    mode_ = Mode::Editing;

    // A card file that is not there gives no box: CardId is kept, and cardName_ stays empty. Only
    // a file that exists but fails to read is reported.
    if (!fields_.CardId.empty()) {
        const auto file = CardFilePath(ws_.Paths.ContactsDir, fields_.CardId);
        std::error_code ec;
        // With the error code passed in, a failing file system query counts as "no such file"
        // instead of throwing.
        if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
            TCar card;
            const int read = ReadCardFile(file, card);
            if (auto box = CardReadFailure(read))
                boxes.push_back(*box);
            else
                cardName_ = card.Personal.FullName;
        }
    }
    // An empty user name gets no box, only one that is filled in and is not an address.
    if (!fields_.Username.empty() && !AddressIsValid(fields_.Username))
        boxes.push_back(Box("Account manager...", "Invalid username ", "Please specify a valid e-mail address.",
                            Icon::SecurityError));
    else
        ApplyUserNameRule();
    // Opening the panel is not a change. Addresses filled in by the user-name rule do not enable
    // Accept, so CloseQuestion stays silent until the user or a check alters something.
    acceptEnabled_ = false;
    return boxes;
}

std::string AccountsSession::FieldText(AccountField field) const
{
    switch (field) {
    case AccountField::AccName: return fields_.AccName;
    case AccountField::Username: return fields_.Username;
    case AccountField::Password: return fields_.Password.str();
    case AccountField::Server: return fields_.VlmpServer;
    case AccountField::Port: return fields_.VlmpPort;
    case AccountField::ReplyEmail: return fields_.ReplyEmail.Email;
    case AccountField::ReplyName: return fields_.ReplyEmail.Name;
    case AccountField::ReturnEmail: return fields_.ReturnEmail.Email;
    case AccountField::ReturnName: return fields_.ReturnEmail.Name;
    case AccountField::Pds: return fields_.PDS;
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new field is not handled above.
    return {};
}

void AccountsSession::SetField(AccountField field, std::string_view typed)
{
    // Dropped without a word: the caller gets no sign that the text was not taken.
    if (!editing() || (IsConnectionField(field) && !connectionFieldsEnabled()))
        return;
    std::string text = KeptLowerCase(field) ? ToLowerAscii(typed) : std::string(typed);
    switch (field) {
    case AccountField::AccName: fields_.AccName = std::move(text); break;
    case AccountField::Username: fields_.Username = std::move(text); break;
    case AccountField::Password: fields_.Password = std::move(text); break;
    case AccountField::Server: fields_.VlmpServer = std::move(text); break;
    case AccountField::Port: fields_.VlmpPort = std::move(text); break;
    case AccountField::ReplyEmail: fields_.ReplyEmail.Email = std::move(text); break;
    case AccountField::ReplyName: fields_.ReplyEmail.Name = std::move(text); break;
    case AccountField::ReturnEmail: fields_.ReturnEmail.Email = std::move(text); break;
    case AccountField::ReturnName: fields_.ReturnEmail.Name = std::move(text); break;
    case AccountField::Pds:
        // Cut only when too long, since resize() on a shorter text would pad it with null
        // characters.
        if (text.size() > kPdsLength)
            text.resize(kPdsLength);
        fields_.PDS = std::move(text);
        break;
    }
    // Set by each call that gets this far, even when the text equals the old one.
    acceptEnabled_ = true;
}

std::optional<TAccountsBox> AccountsSession::LeaveField(AccountField field)
{
    if (!editing())
        return std::nullopt;
    const std::string text = FieldText(field);
    // SetField is called only when trimming changed something; otherwise merely leaving a field
    // would enable Accept. For example, " ann" is stored again as "ann", while "ann" is left
    // alone.
    if (const std::string trimmed = Trim(text); trimmed != text)
        SetField(field, trimmed);
    if (field != AccountField::Username || fields_.Username.empty())
        return std::nullopt;
    if (!AddressIsValid(fields_.Username))
        return Box("Account manager...", "Invalid username ", "Please specify a valid e-mail address.",
                   Icon::SecurityError);
    ApplyUserNameRule();
    return std::nullopt;
}

void AccountsSession::ApplyUserNameRule()
{
    if (!AddressIsValid(fields_.Username))
        return;
    // Only empty addresses are filled, so one the user typed is never overwritten, and a later
    // change of the user name leaves both as they are.
    if (fields_.ReplyEmail.Email.empty())
        fields_.ReplyEmail.Email = fields_.Username;
    if (fields_.ReturnEmail.Email.empty())
        fields_.ReturnEmail.Email = fields_.Username;
}

bool AccountsSession::checkEnabled() const
{
    return editing() && !check_.running() && !fields_.VlmpServer.empty() && !fields_.VlmpPort.empty() &&
           !fields_.Username.empty() && !fields_.Password.empty();
}

std::string AccountsSession::CreatedText() const
{
    return fields_.Created.Valid ? IsoDisplayText(fields_.Created, false) : std::string(kUnverifiedText);
}

std::string AccountsSession::MainEmailText() const
{
    return AddressIsValid(fields_.Username) ? fields_.Username : std::string(kAutomaticText);
}

std::string AccountsSession::MainNameText() const
{
    return fields_.RealName.empty() ? std::string(kAutomaticText) : fields_.RealName;
}

std::string AccountsSession::CardText() const
{
    // Both are needed: a selected card whose file could not be read has an id but no name, and
    // shows the "no card" text.
    return fields_.CardId.empty() || cardName_.empty() ? std::string(kNoCardText) : cardName_;
}

AccountsSession::AcceptOutcome AccountsSession::Accept()
{
    // The checks come before the write, and each return ahead of the reset below leaves mode_ and
    // fields_ in place, so the panel stays open with the entry.
    AcceptOutcome out;
    if (!editing())
        return out;
    fields_.AccName = CleanName(fields_.AccName);
    // The edited record is passed as the exception because its own name is already in the list;
    // keeping the name must not count as a clash.
    const TAccInfo* except = mode_ == Mode::Editing ? ws_.FindAccount(editedName_) : nullptr;
    if (std::string refusal = AccountNameRefusal(ws_.Accounts, fields_.AccName, except); !refusal.empty()) {
        out.Box = PlainInformation(std::move(refusal));
        out.Page = AccountPage::Server;
        out.Focus = AccountField::AccName;
        return out;
    }
    // An empty signature is allowed; only one that is filled in has to be valid.
    if (!fields_.PDS.empty() && !PdsIsValid(fields_.PDS)) {
        out.Box = Box("PDS Signature...", "Your PDS signature is INVALID",
                      "Please correct the error or clear the signature field.", Icon::SecurityError);
        out.Page = AccountPage::Personal;
        out.Focus = AccountField::Pds;
        return out;
    }

    std::string notice;
    Result<std::string> done = Failure{};
    if (mode_ == Mode::Adding) {
        TAccInfo record = fields_;
        // A new account starts active, whatever fields_ holds.
        record.Active = true;
        done = ws_.AddAccount(std::move(record), &notice);
    } else {
        // Looked up by its old name, as the account may have gone while the panel was open.
        const TAccInfo* edited = ws_.FindAccount(editedName_);
        if (!edited) {
            out.Box = FailureBox("The account \"" + editedName_ + "\" is no longer there.");
            return out;
        }
        TAccInfo values = fields_;
        // Taken from the live record, not from the copy made by Edit, because SetActive works
        // during an edit and its change would be undone here.
        values.Active = edited->Active;
        done = ws_.EditAccount(editedName_, std::move(values), &notice);
    }
    if (!done) {
        // The entry stays in the panel so nothing typed is lost.
        out.Box = FailureBox(done.error());
        return out;
    }
    // The account has been saved by now, so this box comes together with Accepted set to true.
    if (!notice.empty())
        out.Box = Box("Account manager...", "The password was not stored", notice, Icon::Warning);

    const std::string name = *done;
    if (check_.running())
        check_.Closed();
    mode_ = Mode::Browsing;
    ClearFields();
    // The row is searched by the name the workspace returned, since the row of an added account is
    // not known here.
    selected_.reset();
    for (size_t i = 0; i < count(); ++i)
        if (account(i).AccName == name)
            selected_ = i;
    out.Accepted = true;
    return out;
}

void AccountsSession::Cancel()
{
    if (check_.running())
        check_.Closed();
    mode_ = Mode::Browsing;
    ClearFields();
}

TAccountsBox AccountsSession::CheckSignature() const
{
    if (PdsIsValid(fields_.PDS))
        return Box("PDS Signature...", "This PDS signature is VALID",
                   "You can identify and automatically encrypt your e-mails.", Icon::SecurityInformation);
    return Box("PDS Signature...", "This PDS signature is INVALID", {}, Icon::SecurityError);
}

// ---- own card ---------------------------------------------------------------

std::vector<TCardChoice> AccountsSession::Cards() const
{
    std::vector<TCardChoice> cards;
    ContactsStore& contacts = ws_.contacts();
    // A failed load looks the same to the caller as contacts without cards.
    if (!contacts.Load())
        return cards;
    const ContactsTree& tree = contacts.tree();
    for (const ContactsTree::NodeId id : tree.DepthFirst()) {
        const auto* node = tree.Find(id);
        // Cards without an id are left out, as SelectCard ignores an empty id.
        if (node && node->Info.Kind == kContactCard && !node->Info.Id.empty())
            cards.push_back({node->Info.Id, node->Info.FullName, node->Info.MainEmail});
    }
    return cards;
}

AccountsSession::CardOutcome AccountsSession::SelectCard(std::string_view id)
{
    CardOutcome out;
    if (!editing() || id.empty())
        return out;
    const TContInfo* entry = ws_.contacts().CardEntry(id);
    if (!entry)
        return out;
    out.Found = true;
    fields_.CardId = entry->Id;
    cardName_ = entry->FullName;
    acceptEnabled_ = true;
    // Cleared before the test below, so that TakeCardPds cannot take over the signature of a card
    // selected earlier.
    cardPds_.clear();
    if (!PdsIsValid(entry->Pds) || entry->Pds == fields_.PDS)
        return out;
    // Only held ready here; fields_.PDS changes when TakeCardPds is called after a Yes.
    cardPds_ = entry->Pds;
    if (!fields_.PDS.empty())
        out.Question = Box("Persistent Digital Signature...",
                           "Your selected card and your account configuration  has different PDS Signature "
                           "information...",
                           "You would like to replace the PDS Signature in your account from the PDS found in your "
                           "card?",
                           Icon::Question, Buttons::YesNo);
    else
        out.Question = Box("Persistent Digital Signature...",
                           "Your selected card has PDS Signature and your account does not have it...",
                           "You would like to copy the PDS Signature found in your card into your account PDS field?",
                           Icon::Question, Buttons::YesNo);
    return out;
}

void AccountsSession::TakeCardPds()
{
    // An empty cardPds_ means the selected card had nothing to offer.
    if (!editing() || cardPds_.empty())
        return;
    fields_.PDS = cardPds_;
    acceptEnabled_ = true;
}

AccountsSession::CardView AccountsSession::ViewCard() const
{
    CardView view;
    // Without a card the path stays empty and ends in the "not found" box below.
    const auto file = fields_.CardId.empty() ? std::filesystem::path{}
                                             : CardFilePath(ws_.Paths.ContactsDir, fields_.CardId);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
        view.Box = Box("Personal card...", "Card file not found", {}, Icon::Error);
        return view;
    }
    TCar card;
    if (auto box = CardReadFailure(ReadCardFile(file, card))) {
        view.Box = box;
        return view;
    }
    // The signature comes from the contacts entry, not from the card file, and stays empty when
    // the contacts have no such entry.
    if (const TContInfo* entry = ws_.contacts().CardEntry(fields_.CardId))
        view.Pds = entry->Pds;
    view.Card = std::move(card);
    return view;
}

void AccountsSession::DeselectCard()
{
    if (!editing())
        return;
    // A signature already taken over from the card stays in the PDS field.
    fields_.CardId.clear();
    cardName_.clear();
    cardPds_.clear();
    acceptEnabled_ = true;
}

// ---- closing ----------------------------------------------------------------

std::optional<TAccountsBox> AccountsSession::CloseQuestion() const
{
    if (!editing() || !acceptEnabled_)
        return std::nullopt;
    return Box("Save account...", "This account was not saved...", "Would you like to save your changes?",
               Icon::Question, Buttons::YesNoCancel);
}

// ---- account check ----------------------------------------------------------

AccountCheck::Actions AccountsSession::Applied(AccountCheck::Actions actions)
{
    // A result that arrives once the panel is closed is still returned, but no longer written to
    // the fields. One that is written counts as a change to save.
    if (actions.Result && editing()) {
        ApplyAccountCheckResult(fields_, *actions.Result);
        acceptEnabled_ = true;
    }
    return actions;
}

AccountCheck::Actions AccountsSession::CheckStart(bool socketConnected)
{
    if (!checkEnabled())
        return {};
    AccountCheck::Input input;
    input.Server = fields_.VlmpServer;
    input.Port = fields_.VlmpPort;
    input.UserName = fields_.Username;
    input.Password = fields_.Password;
    return Applied(check_.Start(input, socketConnected));
}

AccountCheck::Actions AccountsSession::CheckStartFailed() { return Applied(check_.StartFailed()); }
AccountCheck::Actions AccountsSession::CheckConnected(int errorCode) { return Applied(check_.Connected(errorCode)); }
AccountCheck::Actions AccountsSession::CheckData(std::span<const uint8_t> bytes)
{
    return Applied(check_.DataReceived(bytes));
}
AccountCheck::Actions AccountsSession::CheckError() { return Applied(check_.SocketError()); }
AccountCheck::Actions AccountsSession::CheckClosed() { return Applied(check_.Closed()); }

AccountCheck::Actions AccountsSession::CheckCancel()
{
    if (!check_.running())
        return {};
    // Closed() ends the check, but its answer skips Applied, and its result and box are removed:
    // the user stopped the check, so there is nothing to fill in or report.
    AccountCheck::Actions a = check_.Closed();
    a.Result.reset();
    a.Box.reset();
    a.CloseSocket = true;
    a.Status = std::string();
    a.FieldsEnabled = true;
    return a;
}

void AccountsSession::Reload()
{
    if (check_.running())
        check_.Closed();
    mode_ = Mode::Browsing;
    // Unlike Cancel, this drops the selection too, because row numbers of the old list mean
    // nothing in the new one.
    selected_.reset();
    ClearFields();
}

// ---- full restore -------------------------------------------------------------

namespace {

// Damaged files a box names, one a line; the rest are counted.
constexpr size_t kDamagedShown = 20;

// With 23 damaged files this gives 20 lines and then "... and 3 more"; with exactly 20 there is no
// closing line.
std::string DamagedLines(const std::vector<TDamagedFile>& damaged)
{
    std::string lines;
    for (size_t i = 0; i < damaged.size() && i < kDamagedShown; ++i)
        lines += (i ? "\n" : "") + DamagedFileText(damaged[i]);
    if (damaged.size() > kDamagedShown)
        lines += "\n... and " + std::to_string(damaged.size() - kDamagedShown) + " more";
    return lines;
}

std::string Files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

} // namespace

std::optional<TAccountsBox> AccountsSession::DamagedFilesQuestion(const TRestoreSummary& staged)
{
    if (staged.damaged.empty())
        return std::nullopt;
    const size_t n = staged.damaged.size();
    // The single case is written out because the verb changes along with the noun. One damaged and
    // 40 restorable files read "1 file of the backup copy is damaged and cannot be restored.
    // Restore the other 40 files?".
    const std::string damaged = n == 1 ? "1 file of the backup copy is damaged"
                                       : Files(n) + " of the backup copy are damaged";
    return Box("Restore Backup...",
               damaged + " and cannot be restored. Restore the other " + Files(staged.restored) + "?",
               DamagedLines(staged.damaged), Icon::Warning, Buttons::YesNo);
}

TAccountsBox AccountsSession::RestoredBox(const TFullRestoreSummary& restored)
{
    const size_t n = restored.accounts;
    std::string text = "Restored " + std::to_string(n) + (n == 1 ? " account." : " accounts.");
    std::string detail;
    if (!restored.damaged.empty())
        detail = Files(restored.damaged.size()) + " of the backup copy " +
                 (restored.damaged.size() == 1 ? "was" : "were") + " damaged and left out:\n" +
                 DamagedLines(restored.damaged);
    if (const auto& names = restored.withoutPassword; !names.empty()) {
        // The blank line is needed only when the damaged files come first.
        if (!detail.empty())
            detail += "\n\n";
        detail += names.size() == 1 ? "This account has" : "These accounts have";
        detail += " no password stored and will not connect until it is entered with Edit: ";
        for (size_t i = 0; i < names.size(); ++i)
            detail += (i ? ", " : "") + names[i];
    }
    // Any detail at all turns the box into a warning; a restore with no damaged files and no
    // missing passwords stays plain information.
    const Icon icon = detail.empty() ? Icon::Information : Icon::Warning;
    return Box("Restore Backup...", std::move(text), std::move(detail), icon);
}

} // namespace velmar
