#pragma once
// The state and rules of one mail window: writing a message (New, Stored)
// and reading one (Read). The window shows a session and forwards the
// user's actions to it; the slow work (building a message, reading its
// parts) is split out as plain requests that run on any thread.
#include "core/accounts/accounts.h"
#include "core/accounts/secret_text.h"
#include "core/common/iso_time.h"
#include "core/common/message_text.h"
#include "core/common/result.h"
#include "core/container/head.h"
#include "core/container/message_save.h"
#include "core/pds/pds_status.h"
#include "core/store/folder_tree.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class MessageStore;
class MessageWindow;
struct TFileInfo;

enum class MailMode { New = 0, Stored = 1, Read = 2 };
enum class FollowUp { None = 0, Reply = 1, Forward = 2 };
enum class MailPriority { Low, Normal, High };

inline constexpr size_t kMaxMailBodies = 10;
inline constexpr std::string_view kMessageOwnerCaption = "E-mail";
inline constexpr std::string_view kComposeCaption = "Compose e-mail";
inline constexpr std::string_view kMailCaption = "Mail";
inline constexpr std::string_view kUndefinedText = "< undefined >";
inline constexpr std::string_view kNoBodyText = "no e-mail body";
// Past these, building and reading show a progress bar.
inline constexpr size_t kManyParts = 20;
inline constexpr uint64_t kLargeAttachmentBytes = 10485760;
// Past this, reading shows "Please wait..." first.
inline constexpr uint64_t kWaitPanelBytes = 512000;

struct MailBody {
    std::string PartId; // 32 lowercase hex digits; a loaded body keeps its stored one
    std::string Text;
};

struct AttachmentRow {
    std::string DisplayName;  // a plain file name, never a path
    std::string OwnerCaption; // "Body N" or "E-mail"
    std::filesystem::path SourcePath;
    uint64_t Bytes = 0;
    std::string OwnerId; // the stored owner's part id of a loaded row; empty for rows added here
    bool Loaded = false; // SourcePath is an extracted copy the session deletes
};

struct MailProtection {
    bool Protected = false;
    SecretText Password;
    std::string Method = "None";          // "None" or "AES"
    std::string Assignation = "External"; // "External" or "PDS"
};

// What a session reads from outside. The pointers outlive the session.
struct MailContext {
    TAccountList* Accounts = nullptr;
    std::filesystem::path AccountsDir;
    std::filesystem::path ContactsDir;
    MessageStore* Store = nullptr; // placing, deleting and moving entries
    PdsSources Pds;
    // English names of the system locale's language and country; the
    // window layer asks the toolkit for them.
    std::string LanguageName;
    std::string CountryName;
    // The Created stamp of a message built now.
    std::function<TIsoTime()> Now;
};

// ---- texts ------------------------------------------------------------------

std::string BodyCaptionText(size_t index);             // "Body 1" for index 0
std::string AddresseeLabelText(size_t count);          // "< undefined >", "1 addressee", "N addressees"
std::string AttachmentLabelText(size_t count);         // "No attachments", "1 file", "N files"
std::string AttachmentInfoText(const std::vector<AttachmentRow>& rows); // "" or "N attached files, totalizing S"
std::string_view PriorityName(MailPriority priority);  // "Low", "Normal", "High"
std::string PriorityHintText(MailPriority priority);   // "Change e-mail priority\r\ncurrent: Normal"
// The address check: the bare address of one addressee written in any of
// the forms ParseAddress takes, or nullopt when it fails.
std::optional<std::string> CheckedAddress(std::string_view text);
// A stored message's addressees as the list keeps them: each as its bare
// address, once. One that is no address stays as written, for the user to
// edit; Send refuses it.
std::vector<std::string> StoredAddressees(const std::vector<std::string>& stored);
// "Re: " / "Fw: " unless the subject already begins so (any case).
std::string ReplySubject(const std::string& subject);
std::string ForwardSubject(const std::string& subject);

// Message boxes of the window.
TMessageText NoCardMessage();          // "Personal card..." / "No card selected"
TMessageText InvalidPdsMessage();      // "Encrypt message and attachments..." / "Invalid PDS information "
TMessageText PasswordMismatchMessage();
TMessageText CloseQuestionMessage();   // "Save e-mail..." / "This e-mail was not saved..."
TMessageText PasswordNotProvidedMessage();
TMessageText PdsPasswordNotFoundMessage();
TMessageText DeleteQuestionMessage();  // "Delete e-mail..." / "This e-mail will be deleted"
// A message that left its folder while its window was open.
std::string MessageGoneText();

// ---- building and reading off the window's thread ---------------------------

// Everything a build needs, copied out of the session so that it runs on
// another thread while the window stays usable.
struct BuildRequest {
    MessageToSave Message;        // header fields, bodies, attachments, password, checksum
    std::filesystem::path Output; // a fresh temporary file
};

struct BuiltMessage {
    bool Ok = false;
    std::filesystem::path File;           // the built container (deleted by the caller on failure)
    uint64_t Size = 0;
    std::vector<TMessageText> Messages;   // shown in order, also on success
    bool TooLarge = false;                // 20 MiB or more: not to be placed
};

// Builds the message; `progress(done, total)` is called per part when the
// message is large. Thread-safe: touches no session and no store.
BuiltMessage BuildMessage(BuildRequest request, const std::function<void(size_t, size_t)>& progress = {});
// Moves a built message to `target` in one step: a rename, or a complete
// copy renamed over it. The built file is gone afterwards unless it failed.
Result<void> PutBuiltFile(const std::filesystem::path& built, const std::filesystem::path& target);

struct ContentRequest {
    std::filesystem::path File;
    SecretText Password; // empty: not protected
};

struct LoadedContent {
    int Result = 0;                      // kOpenOk or the first failure of OpenAllParts
    TMessageText Failure;                // the box for a failure
    std::vector<MailBody> Bodies;        // at most kMaxMailBodies
    std::vector<AttachmentRow> Attachments; // names made plain; OwnerCaption not yet set
    std::vector<std::filesystem::path> TempFiles; // every file made; owned by whoever applies it
};

// Reads the bodies and attachments of a stored message into fresh temporary
// files. Thread-safe. Attachment names are reduced to a plain file name that
// cannot reach outside a folder.
LoadedContent LoadContent(const ContentRequest& request, const std::function<void(size_t, size_t)>& progress = {});

// ---- the session ------------------------------------------------------------

class MailSession {
public:
    // `sourceFolder`: for New the folder selected in the main window (may
    // be null); for Stored and Read the folder the message was opened from.
    // Stored and Read also take the message file. New starts with one empty
    // body; the other modes start empty until the header is read.
    MailSession(MailContext context, MailMode mode, TFolderInfo* sourceFolder,
                std::filesystem::path storedFile = {}, FollowUp followUp = FollowUp::None);
    ~MailSession(); // deletes every temporary file the session made
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    MailMode mode() const { return mode_; }
    FollowUp followUp() const { return followUp_; }
    // The stored message's file where it is now (its folder may have been
    // renamed since the window opened).
    std::filesystem::path storedFile() const { return CurrentFile(); }
    // The folder the message came from as it is now; null once it went.
    // Never kept past the call: the tree may be read anew at any time.
    TFolderInfo* sourceFolder() const;
    const FolderHandle& sourceHandle() const { return source_; }
    const std::string& messageId() const { return messageId_; }
    std::string Caption() const; // "Compose e-mail", the subject, or "Mail"

    // Save and Send buttons.
    bool saveEnabled() const { return saveEnabled_; }
    bool sendEnabled() const;
    // Any change the window made that the session does not see (none today).
    void Changed() { saveEnabled_ = true; }

    // -- account chooser
    std::vector<std::string> ChooserAccounts() const; // active accounts, in list order
    // Empty: none, or the chosen account was removed. Follows a rename.
    std::string account() const;
    std::string AccountLabel() const;                        // the name or "< undefined >"
    bool AccountButtonEnabled() const;                       // more than one account in the list
    void SelectAccount(std::string_view name);
    bool CardViewable() const; // "View card content"
    std::filesystem::path CardFile() const; // of the selected account; empty without CardId

    // -- addressees
    enum class AddOutcome { Added, AlreadyListed, Refused };
    const std::vector<std::string>& addressees() const { return addressees_; }
    AddOutcome AddAddressee(std::string_view text);
    // Edit: the address leaves the list and goes back to the field.
    std::string TakeAddressee(size_t index);
    // The row to select afterwards; none when the list is empty.
    std::optional<size_t> RemoveAddressee(size_t index);
    // From the contacts selector or a mailto: request: stops at the first
    // address that fails and says why; the ones before it stay added.
    Result<void> AddAddressees(const std::vector<std::string>& addresses);
    std::string AddresseeLabel() const { return AddresseeLabelText(addressees_.size()); }

    // -- subject
    const std::string& subject() const { return subject_; }
    void SetSubject(std::string subject);

    // -- bodies
    const std::vector<MailBody>& bodies() const { return bodies_; }
    bool CanAddBody() const { return bodies_.size() < kMaxMailBodies; }
    // The new page's index; none at ten pages.
    std::optional<size_t> AddBody();
    // The page to activate afterwards; none when no page is left.
    std::optional<size_t> DeleteBody(size_t index);
    void SetBodyText(size_t index, std::string text);
    void SetActiveBody(std::optional<size_t> index) { activeBody_ = index; }
    std::optional<size_t> activeBody() const { return activeBody_; }

    // -- attachments
    const std::vector<AttachmentRow>& attachments() const { return attachments_; }
    // False when the file is missing or already listed (same path).
    bool AddAttachment(const std::filesystem::path& file);
    // The row to select afterwards; none when the list is empty.
    std::optional<size_t> DeleteAttachments(std::vector<size_t> rows);
    std::string AttachmentLabel() const { return AttachmentLabelText(attachments_.size()); }
    std::string AttachmentInfo() const { return AttachmentInfoText(attachments_); }

    // -- priority
    MailPriority priority() const { return priority_; }
    void CyclePriority(); // Normal -> High -> Low -> Normal
    std::string PriorityHint() const { return PriorityHintText(priority_); }

    // -- own card
    bool sendCard() const { return sendCard_; }
    // Pressing fails (and the button goes up) when the account has no card
    // file: the window shows NoCardMessage().
    bool SetSendCard(bool on);
    std::string CardLabel() const; // "Card attached" / "No card attached"

    // -- protection
    const MailProtection& protection() const { return protection_; }
    bool PdsChoiceEnabled() const; // the account's PDS is not empty
    // The password of the "PDS " choice; empty when it cannot be used
    // (the window shows InvalidPdsMessage()).
    SecretText PdsChoicePassword() const;
    enum class ProtectOutcome { Nothing, Protected, Mismatch };
    // Trims both fields in place; Mismatch resets the protection.
    ProtectOutcome ConfirmProtection(std::string& first, std::string& second, bool pds);
    void ResetProtection(); // Cancel
    std::string ProtectionLabel() const; // "Encrypted" / "Non encrypted"

    // -- save and send
    enum class Check { Ok, NoAccounts, NoAccountSelected, NoAddressee, InvalidAddressee, NoSubject, ContentNotLoaded };
    // The checks in their order.
    Check CheckBefore(bool send) const;
    TMessageText CheckMessage(Check check, bool send) const;
    // Draws the message id when there is none and copies everything a
    // build needs. Only after CheckBefore gave Ok.
    BuildRequest MakeBuildRequest();
    // Places a built message into Draft (Save) or Outbox (Send) and
    // registers it; a Stored message's old file and entry go only once the
    // new ones are in place, keeping its mark. On success Save is disabled
    // and the result is the final path. A failure leaves the old message
    // as it was and the built file is the caller's to delete.
    Result<std::filesystem::path> Place(const BuiltMessage& built, bool send);

    // -- reading a stored message (Stored and Read)
    // Reads the header and fills the fields; false when the file is missing
    // or unreadable (the window stays empty).
    bool ReadHeader();
    bool headerRead() const { return headerRead_; }
    const THead& head() const { return head_; }
    std::vector<std::string> ToItems() const;          // the To drop-down
    std::optional<TIsoTime> Created() const;           // when valid
    std::string OriginalDateText() const;              // IsoDisplayText with zone
    int PriorityIcon() const;                          // 0 low, 1 normal, 2 high, -1 none
    std::string PriorityIconHint() const;
    int StatusIcon() const;                            // 0 correct, 1 warning, 2 error, -1 none
    std::string StatusIconHint() const;
    int PdsStatus() const;                             // computed afresh; 255: none
    std::string PdsStatusHint() const;                 // line breaks in place of "|"
    std::string ProtectionHint() const;                // empty when not protected
    bool CarriesCard() const { return !head_.Card.empty(); }

    // What the header asks for before the content can be read.
    enum class PasswordNeed { None, Ask, Known, PdsNotFound, Unknown };
    // Step after ReadHeader: sets the protection from the header. Known and
    // None may load at once; Ask shows the password panel; PdsNotFound shows
    // PdsPasswordNotFoundMessage(); Unknown loads nothing.
    PasswordNeed Protection();
    // The password panel's Confirm: false (nothing to load) when the
    // trimmed text is empty.
    bool GivePassword(std::string_view typed);
    void CancelPassword();
    ContentRequest MakeContentRequest() const;
    // Shows loaded content (bodies, rows with owner captions); takes over
    // its temporary files. A failed load keeps only the header. In Read mode
    // the window then runs Reply() or Forward() when followUp() asks for one;
    // a session that turned New meanwhile drops the content and its files.
    void ApplyContent(LoadedContent content);
    bool contentLoaded() const { return contentLoaded_; }
    bool forwardEnabled() const { return contentLoaded_; }

    // Reply and Forward turn the session into a New one. The entry the
    // window came from is released by the window beforehand.
    void Reply();
    void Forward();
    // Delete of a Read window: true when the user is asked first (Trash).
    bool DeleteAsks() const;
    // Deletes (Trash) or moves to Trash. A message no longer where it was
    // opened from fails with MessageGoneText().
    Result<void> Delete();
    // The entry of the stored message in its folder, if still there (the
    // folder's list is read when a re-read of the tree released it); never
    // kept past the call.
    TFileInfo* SourceEntry() const;
    // False once the message left the folder it was opened from.
    bool SourcePresent() const { return SourceEntry() != nullptr; }

    // Files the window made (opened or dragged copies), deleted with the session.
    void AddTempFile(std::filesystem::path path) { tempFiles_.push_back(std::move(path)); }

private:
    // Why the first listed addressee that is no address cannot be sent to.
    std::optional<std::string> FirstInvalidAddressee() const;
    void StartNew(bool withBody);
    void SelectDefaultAccount();
    void DeleteTempFiles();
    std::filesystem::path CurrentFile() const;

    MailContext ctx_;
    MailMode mode_;
    FollowUp followUp_;
    FolderHandle source_;
    std::filesystem::path storedFile_; // as opened or last placed
    std::string storedId_;             // the entry's Id: its file name without ".dat"
    std::string messageId_;
    bool saveEnabled_ = false;

    void SetAccount(std::string name);
    std::string account_;     // as chosen; the name when there is no store
    FolderHandle accountRoot_; // the account's root folder: its name as it is now
    std::vector<std::string> addressees_;
    std::string subject_;
    std::vector<MailBody> bodies_;
    std::optional<size_t> activeBody_;
    std::vector<AttachmentRow> attachments_;
    MailPriority priority_ = MailPriority::Normal;
    bool sendCard_ = false;
    MailProtection protection_;

    THead head_;
    bool headerRead_ = false;
    bool contentLoaded_ = false;
    std::vector<std::filesystem::path> tempFiles_;
};

} // namespace velmar
