#pragma once
// The state and rules of the accounts manager window: the browsing list, the
// edit panel's fields and what accepting them does, the own card, the close
// question and the account check run from the panel. Every change goes
// through the workspace's account operations, so accounts.ini, the account
// directories and the keyring follow at once. The window only shows this
// session and forwards what the user does.
#include "core/accounts/accounts.h"
#include "core/common/message_text.h"
#include "core/common/result.h"
#include "core/contacts/card.h"
#include "core/notice/notice.h"
#include "core/protocol/account_check.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class Workspace;
struct TRestoreSummary;
struct TFullRestoreSummary;

// A box the window shows: the shared message box, or a plain message of one
// text (`Plain`, Text only).
struct TAccountsBox {
    enum class Icon : uint8_t { Information, Warning, Error, Question, SecurityError, SecurityInformation, SecurityWarning };
    enum class Buttons : uint8_t { Ok, YesNo, YesNoCancel };
    TMessageText Text;
    Icon Kind = Icon::Information;
    Buttons Choice = Buttons::Ok;
    bool Plain = false;
    bool operator==(const TAccountsBox&) const = default;
};

// The edit panel's editable fields.
enum class AccountField : uint8_t {
    AccName,
    Username,
    Password,
    Server,
    Port,
    ReplyEmail,
    ReplyName,
    ReturnEmail,
    ReturnName,
    Pds,
};

enum class AccountPage : uint8_t { Server, Personal };

// One card the own-card list offers.
struct TCardChoice {
    std::string Id;
    std::string FullName;
    std::string MainEmail;
};

class AccountsSession {
public:
    enum class Mode : uint8_t { Browsing = 0, Adding = 1, Editing = 2 };

    // `links` gives the default server and port of a new account and the
    // address of the service's account page.
    AccountsSession(Workspace& workspace, TPopups links);
    ~AccountsSession();
    AccountsSession(const AccountsSession&) = delete;
    AccountsSession& operator=(const AccountsSession&) = delete;

    // ---- browsing --------------------------------------------------------
    size_t count() const;
    const TAccInfo& account(size_t row) const;
    std::optional<size_t> selected() const { return selected_; }
    // Out-of-range rows clear the selection.
    void Select(std::optional<size_t> row);
    bool editEnabled() const { return selected_.has_value(); }
    bool removeEnabled() const { return selected_.has_value(); }
    bool upEnabled() const { return selected_ && *selected_ > 0; }
    bool downEnabled() const { return selected_ && *selected_ + 1 < count(); }
    bool exportEnabled() const { return selected_.has_value(); }
    bool backupEnabled() const { return count() > 0; }
    // The account has no password to log in with (none in the keyring, as
    // after a restore on another machine): the list marks it.
    bool needsPassword(size_t row) const;
    const std::string& accountPageUrl() const { return links_.AccManUrl; }

    // The Active check box of a row; the record keeps its state when
    // accounts.ini cannot be written (the failure is the text to show).
    Result<void> SetActive(size_t row, bool active);
    // Swap the selected account with its neighbour; nothing at the ends. The
    // moved account stays selected.
    Result<void> MoveUp();
    Result<void> MoveDown();

    // "Account \"<name>\" will be deleted ..." for the selected account.
    std::optional<TAccountsBox> RemoveQuestion() const;
    // Removes the selected account with its directory and password.
    Result<void> Remove();

    // ---- edit panel ------------------------------------------------------
    Mode mode() const { return mode_; }
    bool editing() const { return mode_ != Mode::Browsing; }
    // Ignored (false) unless browsing.
    bool Add();
    // Needs a selection. Returns the boxes to show in order (a card that
    // cannot be read, a user name that is not an address); the panel is open
    // either way (see `editing()`).
    std::vector<TAccountsBox> Edit();
    // The name of the account being edited (its name before this edit).
    const std::string& editedName() const { return editedName_; }

    // The fields as they stand (AccName, Username, Password, VlmpServer,
    // VlmpPort, Created, RealName, ReplyEmail, ReturnEmail, PDS, CardId).
    const TAccInfo& fields() const { return fields_; }
    std::string FieldText(AccountField field) const;
    // Typing: user name, server and the reply and return addresses are kept
    // in lower case; the PDS is cut at 64 characters. Enables Accept.
    void SetField(AccountField field, std::string_view text);
    // Leaving a field trims it; leaving the user name applies the user-name
    // rule, whose box is returned when the name is not an address.
    std::optional<TAccountsBox> LeaveField(AccountField field);

    bool acceptEnabled() const { return acceptEnabled_; }
    bool checkEnabled() const;
    // Server, port, user name and password: off while a check runs.
    bool connectionFieldsEnabled() const { return !check_.running(); }
    bool pdsCheckEnabled() const { return fields_.PDS.size() == 64; }

    // Shown texts.
    std::string CreatedText() const;  // "       < unverified >" or the local date and time
    std::string MainEmailText() const; // the user name once an address, else "        < automatic >"
    std::string MainNameText() const;  // the full name, else "        < automatic >"
    std::string CardText() const;      // the card's full name or "< no card selected >"
    bool cardSelected() const { return !fields_.CardId.empty(); }

    struct AcceptOutcome {
        bool Accepted = false;
        std::optional<TAccountsBox> Box; // a refusal, or what the keyring could not keep
        AccountPage Page = AccountPage::Server;
        std::optional<AccountField> Focus;
    };
    // Cleans the name (left in the field), checks it and the PDS, then adds
    // the account or writes the edited one; back to browsing with the
    // account selected when accepted.
    AcceptOutcome Accept();
    // Back to browsing without saving (a running check is forgotten).
    void Cancel();

    // "Check signature integrity".
    TAccountsBox CheckSignature() const;

    // ---- own card --------------------------------------------------------
    // The cards of the contacts, in their order.
    std::vector<TCardChoice> Cards() const;
    // Takes the card as the account's own; when its PDS is valid and differs
    // from the field, the question whether to take it over is returned
    // (Yes: TakeCardPds). False in `found` when the card is not in the contacts.
    struct CardOutcome {
        bool Found = false;
        std::optional<TAccountsBox> Question;
    };
    CardOutcome SelectCard(std::string_view id);
    void TakeCardPds();
    // The selected card for viewing, or the box saying why not.
    struct CardView {
        std::optional<TCar> Card;
        std::string Pds;
        std::optional<TAccountsBox> Box;
    };
    CardView ViewCard() const;
    void DeselectCard();

    // ---- closing -----------------------------------------------------------
    // "Save account..." when an edit with changes is open.
    std::optional<TAccountsBox> CloseQuestion() const;

    // ---- account check -----------------------------------------------------
    // Each applies the check's answer to the panel (fields enabled, the
    // creation date and full name filled) and returns what the window and
    // the socket must do. Refused while browsing.
    AccountCheck::Actions CheckStart(bool socketConnected);
    AccountCheck::Actions CheckStartFailed();
    AccountCheck::Actions CheckConnected(int errorCode);
    AccountCheck::Actions CheckData(std::span<const uint8_t> bytes);
    AccountCheck::Actions CheckError();
    AccountCheck::Actions CheckClosed();
    // The user stops a running check: the socket is closed and the fields
    // are enabled again; nothing the server said later reaches the panel.
    AccountCheck::Actions CheckCancel();
    bool checkRunning() const { return check_.running(); }

    // The account list was replaced behind the session (a full restore or an
    // import): back to browsing with nothing selected.
    void Reload();

    // ---- full restore ------------------------------------------------------
    // Asked between unpacking and the swap when the archive's damaged files
    // were left out: "Restore the other N files?", naming them. Nothing when
    // none is damaged.
    static std::optional<TAccountsBox> DamagedFilesQuestion(const TRestoreSummary& staged);
    // After the swap: the accounts restored, the damaged files left out and
    // the accounts that have no password stored.
    static TAccountsBox RestoredBox(const TFullRestoreSummary& restored);

private:
    AccountCheck::Actions Applied(AccountCheck::Actions actions);
    void ClearFields();
    void ApplyUserNameRule();

    Workspace& ws_;
    TPopups links_;
    Mode mode_ = Mode::Browsing;
    std::optional<size_t> selected_;
    std::string editedName_;
    TAccInfo fields_;
    std::string cardName_;
    std::string cardPds_;
    bool acceptEnabled_ = false;
    AccountCheck check_;
};

// Texts of the window.
inline constexpr std::string_view kUnverifiedText = "       < unverified >";
inline constexpr std::string_view kAutomaticText = "        < automatic >";
inline constexpr std::string_view kNoCardText = "< no card selected >";

} // namespace velmar
