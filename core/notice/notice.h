#pragma once
// The service's links and the daily notice file: the values the program
// starts with, what a downloaded notice changes in them, and what the
// notice asks the program to show. No clock and no I/O: the caller passes
// the notice text and today's date.
#include "core/accounts/accounts.h"
#include "core/settings/settings.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

// This client's build, compared as text with the newest one a notice names.
inline constexpr std::string_view kClientBuild = "009000";
inline constexpr std::string_view kNoticeUserAgent = "VelmarMail/0.9 (build 009000; Linux)";
inline constexpr std::string_view kNoticeSender = "velmar-mail@velmar.example";
// A notice is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxNoticeBytes = 64 * 1024;

struct TPopups {
    std::string HomeUrl;
    std::string ServiceEmail;
    std::string StandardEmail;
    std::string PopupMsg;
    std::string PopupUrl;
    std::string Donate;
    std::string UpdateOffer;
    std::string UpdateUrl;
    std::string AccManUrl;
    std::string ProtUrl;
    std::string LastCheck;
    std::string VlmpServer;
    std::string VlmpPort;
};

// The built-in values; PopupMsg, PopupUrl, UpdateOffer, UpdateUrl and
// LastCheck empty (the caller reads LastCheck from its store).
TPopups DefaultPopups();

// Whether a check should start now: always when forced, otherwise only on
// the first check of a new day.
bool NoticeCheckDue(const TPopups& popups, std::string_view today, bool forced);

// What an evaluated notice asks for, in the order it is to be done: store
// LastCheck, show the message, open the page, ask the update question.
struct NoticeActions {
    bool storeLastCheck = false; // LastCheck became today
    std::string message;         // shown once as plain text
    std::string openUrl;         // an http(s) page opened once
    std::string updateQuestion;  // Yes opens updateUrl, then the program closes
    std::string updateUrl;
};

// Applies a notice file (INI text, untrusted) to `popups` and returns what
// to show. A file without our signature changes no value; LastCheck becomes
// `today` either way. Values that do not have the form of their field (a
// page that is not http or https, a mail address with more than an address,
// a port that is not a port) count as empty.
NoticeActions EvaluateNotice(TPopups& popups, std::string_view noticeText, std::string_view today);

// "http://" or "https://" (any letter case) followed by a host, with no
// spaces or control characters: the only addresses the program opens.
bool IsWebAddress(std::string_view url);
// A plain mail address: the address check, and nothing a mail handler
// would read as more than the address (no "?", "&", spaces, ...).
bool IsPlainMailAddress(std::string_view address);

// A new account's record as the accounts manager starts it: the service's
// default server and port, everything else empty.
TAccInfo NewAccountRecord(const TPopups& popups);

} // namespace velmar
