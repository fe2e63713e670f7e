#pragma once
// The account check of the accounts manager: a short session of its own that
// logs in, asks for the account's personal information and ends. Sans-I/O:
// the socket adapter feeds it events and carries out what it asks for.
#include "core/accounts/secret_text.h"
#include "core/common/iso_time.h"
#include "core/common/message_text.h"
#include "core/protocol/packets.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct TAccInfo;

enum class CheckBoxIcon : uint8_t { Information, Error, SecurityError, SecurityWarning, SecurityInformation };

struct TCheckMessage {
    TMessageText Text;
    CheckBoxIcon Icon = CheckBoxIcon::Information;
};

// What the server told about the account.
struct TAccountCheckResult {
    TIsoTime Created;
    std::string CreatedText; // shown: local clock time, short formats, no offset
    std::string FullName;
};

class AccountCheck {
public:
    enum class State : uint8_t { Idle = 0, LoginSent = 2 };

    struct Input {
        std::string Server, Port, UserName;
        SecretText Password;
    };

    // Everything the last call asks of the window and the socket.
    struct Actions {
        bool Connect = false;       // open the socket to Server:Port (proxy as in the settings)
        bool CloseSocket = false;
        std::string Send;           // bytes to write
        std::optional<std::string> Status; // new status line ("" clears it)
        std::optional<TCheckMessage> Box;
        std::optional<bool> FieldsEnabled;
        std::optional<TAccountCheckResult> Result;
    };

    AccountCheck() = default;
    ~AccountCheck();

    // The "Check account" button; refused (no actions) while a check is
    // connected or the socket is, or when server or port is empty.
    Actions Start(const Input& input, bool socketConnected = false);
    // The connect could not even be started.
    Actions StartFailed();
    // Connected, with the socket's error code (0 for none).
    Actions Connected(int errorCode = 0);
    Actions DataReceived(std::span<const uint8_t> bytes);
    Actions SocketError();
    Actions Closed();

    bool connected() const { return connected_; }
    State state() const { return state_; }
    bool running() const { return running_; }

private:
    Actions ConnectionErrorBox(Actions a);
    void Act(Actions& a, const vlmp::PacketReader::Item& item);
    void PersonalInformation(Actions& a, std::string_view packet);
    void Wipe();

    Input input_;
    bool running_ = false;
    bool connected_ = false;
    State state_ = State::Idle;
    vlmp::PacketReader reader_{vlmp::Direction::Replies};
};

// Status texts.
inline constexpr std::string_view kCheckConnecting = "Connecting...";
inline constexpr std::string_view kCheckConnectionError = "Connection error";
inline constexpr std::string_view kCheckRequestingLogin = "Requesting log-in...";
inline constexpr std::string_view kCheckLoginSuccessful = "Log-in successful";
inline constexpr std::string_view kCheckVerified = "Account successfully verified";

// Writes a successful check into the edited account: creation date, full
// name, and the return and reply names where those are empty.
void ApplyAccountCheckResult(TAccInfo& account, const TAccountCheckResult& result);

} // namespace velmar
