/*
 * Runs a trial login against a server as a state machine that does no socket work itself: each
 * event method returns an Actions value telling the caller what to send, show, connect or close.
 * The usual path is Start, Connected, then DataReceived, where a good login leads to a request for
 * the personal information and its reply to the quit command. Connection failures and closing end
 * the run by clearing `running_` and `connected_` and enabling the input fields again.
 */
#include "core/protocol/account_check.h"

#include "core/accounts/accounts.h"

namespace velmar {

namespace {

constexpr std::string_view kCaption = "Account checking...";
constexpr std::string_view kConnectionDetail = "Please verify your server configuration and Internet connection...";
constexpr std::string_view kNotVerified = "Your server and account configuration cannot be verified";

TCheckMessage Box(CheckBoxIcon icon, std::string_view text, std::string_view detail = {})
{
    return {{std::string(kCaption), std::string(text), std::string(detail)}, icon};
}

} // namespace

AccountCheck::~AccountCheck() { Wipe(); }

void AccountCheck::Wipe()
{
    // Leaves the other fields of `input_` as they are; each path that ends a run comes through
    // here.
    input_.Password.clear();
}

AccountCheck::Actions AccountCheck::Start(const Input& input, bool socketConnected)
{
    Actions a;
    // Empty actions mean the request was ignored: a check is running, the socket is in use, or the
    // server or port is missing.
    if (connected_ || socketConnected || running_ || input.Server.empty() || input.Port.empty())
        return a;
    Wipe();
    input_ = input;
    // Bytes left from an earlier connection would otherwise be read as the start of this one's
    // first packet.
    reader_.Reset();
    running_ = true;
    state_ = State::Idle;
    a.FieldsEnabled = false;
    a.Status = std::string(kCheckConnecting);
    a.Connect = true;
    return a;
}

AccountCheck::Actions AccountCheck::ConnectionErrorBox(Actions a)
{
    a.FieldsEnabled = true;
    a.Status = std::string(kCheckConnectionError);
    a.Box = Box(CheckBoxIcon::Error, kCheckConnectionError, kConnectionDetail);
    return a;
}

AccountCheck::Actions AccountCheck::StartFailed()
{
    // There is no `running_` test here, so the error box comes back whatever the state was.
    running_ = false;
    connected_ = false;
    state_ = State::Idle;
    Wipe();
    return ConnectionErrorBox({});
}

AccountCheck::Actions AccountCheck::Connected(int errorCode)
{
    Actions a;
    if (!running_)
        return a;
    if (errorCode != 0) {
        connected_ = false;
        running_ = false;
        state_ = State::Idle;
        Wipe();
        a.FieldsEnabled = true;
        a.Status = std::string(kCheckConnectionError);
        a.Box = Box(CheckBoxIcon::Error, "Cannot connect to server (code " + std::to_string(errorCode) + ")",
                    kConnectionDetail);
        return a;
    }
    // `running_` stays set along with it, so Start refuses a second check while this connection is
    // open.
    connected_ = true;
    a.Status = std::string(kCheckRequestingLogin);
    state_ = State::LoginSent;
    // Built while `input_` still holds the password; the wipe below must stay after it.
    a.Send = vlmp::LoginPacket(input_.UserName, input_.Password);
    // The packet holds only digests; the typed password is no longer needed.
    Wipe();
    return a;
}

AccountCheck::Actions AccountCheck::DataReceived(std::span<const uint8_t> bytes)
{
    Actions a;
    if (bytes.empty())
        return a;
    a.Status = std::string();
    reader_.Feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // One chunk may complete several packets or none, so the loop runs until the reader has no
    // item left.
    while (auto item = reader_.Next())
        Act(a, *item);
    return a;
}

void AccountCheck::Act(Actions& a, const vlmp::PacketReader::Item& item)
{
    using Kind = vlmp::PacketReader::Item::Kind;
    if (item.kind != Kind::Packet)
        return; // long packets and stray bytes mean nothing to the check
    switch (item.code) {
    case vlmp::kReplyLoginOk:
        a.Status = std::string(kCheckLoginSuccessful);
        // Appended rather than assigned, so that commands answering several replies in one chunk
        // go out in order. A box is assigned, and the last one stands.
        a.Send += vlmp::CommandPacket(vlmp::kCmdPersonalInfo);
        break;
    case vlmp::kReplyLoginBadPassword:
        a.Box = Box(CheckBoxIcon::SecurityError, "Incorrect username or password",
                    "Please verify your server configuration...");
        break;
    case vlmp::kReplyLoginUnavailable:
        a.Box = Box(CheckBoxIcon::SecurityWarning, "Account temporarily unavailable", "Please try it later...");
        break;
    case vlmp::kReplyLoginInaccessible:
        a.Box = Box(CheckBoxIcon::SecurityWarning, "Account temporarily inaccesible", "Please try it later...");
        break;
    case vlmp::kReplyLoginClosed:
        a.Box = Box(CheckBoxIcon::SecurityError, "Account closed");
        break;
    case vlmp::kReplyLoginNotLocal:
        a.Box = Box(CheckBoxIcon::Information, "User not local");
        break;
    case vlmp::kReplyLoginNoHost:
        a.Box = Box(CheckBoxIcon::Information, "Hostname not found in this server",
                    "Please verify your server configuration...");
        break;
    case vlmp::kReplyPersonalInfo:
        PersonalInformation(a, item.bytes);
        // Quit follows even when the information was rejected as a data error.
        a.Send += vlmp::CommandPacket(vlmp::kCmdQuit);
        break;
    case vlmp::kReplyNoPersonalInfo:
        a.Box = Box(CheckBoxIcon::Error, "Account found but no personal information...", kNotVerified);
        break;
    case vlmp::kReplyInfoUnavailable:
        a.Box = Box(CheckBoxIcon::Information, "Service not available", "Please verify try it later...");
        break;
    case vlmp::kReplyInfoUndefined:
        a.Box = Box(CheckBoxIcon::Information, "Undefined error", "Please verify try it later...");
        break;
    default:
        return; // other codes change nothing
    }
    state_ = State::Idle;
}

void AccountCheck::PersonalInformation(Actions& a, std::string_view packet)
{
    const TCheckMessage dataError = Box(CheckBoxIcon::Error, "Data error", kNotVerified);
    // Refused before substr, which throws when its start lies beyond the end.
    if (packet.size() < 9) {
        a.Box = dataError;
        return;
    }
    const vlmp::PersonalInfo info = vlmp::ParsePersonalInfo(packet.substr(vlmp::kHeaderSize));
    if (info.creationDate.empty() || info.fullName.empty()) {
        a.Box = dataError;
        return;
    }
    TAccountCheckResult result;
    // A date text that does not parse becomes a default TIsoTime and the account still counts as
    // verified; an empty text was already refused above.
    result.Created = IsoFromText(info.creationDate).value_or(TIsoTime{});
    result.CreatedText = IsoDisplayText(result.Created, false);
    result.FullName = info.fullName;
    a.Status = std::string(kCheckVerified);
    a.Box = Box(CheckBoxIcon::SecurityInformation, "Account successfully verified...",
                "Welcome " + result.FullName +
                    ", your server and account configuration was verified and seems to be correct.");
    a.Result = std::move(result);
}

AccountCheck::Actions AccountCheck::SocketError()
{
    Actions a;
    if (!running_)
        return a;
    // With both flags cleared, a Closed event that follows returns no actions.
    connected_ = false;
    running_ = false;
    state_ = State::Idle;
    Wipe();
    a = ConnectionErrorBox(std::move(a));
    a.CloseSocket = true;
    return a;
}

AccountCheck::Actions AccountCheck::Closed()
{
    Actions a;
    if (!running_ && !connected_)
        return a;
    connected_ = false;
    running_ = false;
    state_ = State::Idle;
    Wipe();
    a.FieldsEnabled = true;
    return a;
}

void ApplyAccountCheckResult(TAccInfo& account, const TAccountCheckResult& result)
{
    account.Created = result.Created;
    account.RealName = result.FullName;
    // The real name is replaced outright, but a mail name already entered is kept: with "Ann" in
    // ReturnEmail and none in ReplyEmail, just the latter is filled.
    if (account.ReturnEmail.Name.empty())
        account.ReturnEmail.Name = result.FullName;
    if (account.ReplyEmail.Name.empty())
        account.ReplyEmail.Name = result.FullName;
}

} // namespace velmar
