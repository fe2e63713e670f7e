/*
 * Turns a downloaded notice into changes of the link values in TPopups and a list of things to
 * show. TPopups is the state that lasts between notices: it starts with the built-in values, and a
 * notice with the right signature is laid over what is there. EvaluateNotice first updates those
 * values and then, once per date, copies the message, page and update offer into its result.
 */
#include "core/notice/notice.h"

#include "core/common/ini_file.h"
#include "core/common/text_util.h"
#include "core/settings/data_paths.h"

#include <algorithm>

namespace velmar {

namespace {

bool HasBlankOrControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and so count
        // as control characters.
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7f;
    });
}

// A host name or an address literal; nothing a later URL or command line
// could read as more.
bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
}

bool IsPort(std::string_view port)
{
    // At most five digits keeps std::stoi within int; 99999 gets past this test and is refused by
    // the range below.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

// A notice value replaces the current one only when it is non-empty and
// has the form of its field.
void Replace(std::string& field, const std::string& value, bool (*valid)(std::string_view))
{
    if (!value.empty() && (!valid || valid(value)))
        field = value;
}

} // namespace

TPopups DefaultPopups()
{
    TPopups p;
    p.HomeUrl = "https://www.velmar.example/";
    p.ServiceEmail = "service@velmar.example";
    p.StandardEmail = "support@velmar.example";
    p.Donate = "https://www.velmar.example/donate";
    p.AccManUrl = "https://www.velmar.example/account";
    p.ProtUrl = "https://www.velmar.example/vlmp";
    p.VlmpServer = "vlmp.example.net";
    p.VlmpPort = "7010";
    return p;
}

bool NoticeCheckDue(const TPopups& popups, std::string_view today, bool forced)
{
    // The dates are compared as text for inequality, so a stored date later than today also makes
    // a check due.
    return forced || popups.LastCheck != today;
}

bool IsWebAddress(std::string_view url)
{
    // Eight characters are enough for the longer scheme, and substr simply returns less for a
    // shorter address.
    const std::string lower = ToLowerAscii(url.substr(0, 8));
    std::size_t rest;
    if (lower.rfind("http://", 0) == 0)
        rest = 7;
    else if (lower.rfind("https://", 0) == 0)
        rest = 8;
    else
        return false;
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#' || url[rest] == '@')
        return false;
    return url.size() <= 2048 && !HasBlankOrControl(url);
}

bool IsPlainMailAddress(std::string_view address)
{
    if (address.size() > 254 || !AddressIsValid(address))
        return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@.-_+").find(c) != std::string_view::npos;
    });
}

NoticeActions EvaluateNotice(TPopups& popups, std::string_view noticeText, std::string_view today)
{
    const IniFile ini = IniFile::Parse(noticeText.substr(0, kMaxNoticeBytes));
    if (ini.HasSection("Signature") && ini.ReadString("Signature", "Name") == kProductKey) {
        const std::string build = ini.ReadString("Updates", "Build");
        const std::string updateUrl = ini.ReadString("Updates", "Url");
        if (build == kClientBuild) {
            // A withdrawn offer from an earlier notice of this run is not asked again.
            popups.UpdateOffer.clear();
            popups.UpdateUrl.clear();
        } else if (!build.empty() && IsWebAddress(updateUrl)) {
            // Without a build or a page to go to there is nothing to offer.
            popups.UpdateUrl = updateUrl;
            popups.UpdateOffer = std::string(kProductTitle) + " version " + ini.ReadString("Updates", "Version") +
                                 " (build version " + build + ") is available, download it now?";
        }
        // These two are overwritten even by empty values, unlike the fields passed to Replace, so
        // a message from an earlier notice does not linger.
        popups.PopupMsg = ini.ReadString("Home", "PopupMsg");
        popups.PopupUrl = ini.ReadString("Home", "PopupUrl");
        if (!IsWebAddress(popups.PopupUrl))
            popups.PopupUrl.clear();
        Replace(popups.HomeUrl, ini.ReadString("Home", "Url"), IsWebAddress);
        Replace(popups.ServiceEmail, ini.ReadString("Home", "VelmarEmail"), IsPlainMailAddress);
        Replace(popups.StandardEmail, ini.ReadString("Home", "StandardEmail"), IsPlainMailAddress);
        Replace(popups.Donate, ini.ReadString("Home", "Donate"), IsWebAddress);
        Replace(popups.AccManUrl, ini.ReadString("Home", "AccManUrl"), IsWebAddress);
        Replace(popups.ProtUrl, ini.ReadString("Home", "ProtUrl"), IsWebAddress);
        // Lower-cased before the test, so a server name from a notice is stored in one letter
        // case.
        Replace(popups.VlmpServer, ToLowerAscii(ini.ReadString("Home", "VlmpServer")), IsHostName);
        Replace(popups.VlmpPort, ini.ReadString("Home", "VlmpPort"), IsPort);
    }

    NoticeActions actions;
    // A further notice on the same date has already changed the values above but gives nothing to
    // show or store.
    if (popups.LastCheck == today)
        return actions;
    popups.LastCheck = std::string(today);
    actions.storeLastCheck = true;
    actions.message = popups.PopupMsg;
    actions.openUrl = popups.PopupUrl;
    // Question and address travel together; without an offer both stay empty.
    if (!popups.UpdateOffer.empty()) {
        actions.updateQuestion = popups.UpdateOffer;
        actions.updateUrl = popups.UpdateUrl;
    }
    return actions;
}

TAccInfo NewAccountRecord(const TPopups& popups)
{
    // Takes the server and port as they stand now, including replacements made by a notice.
    TAccInfo account;
    account.VlmpServer = popups.VlmpServer;
    account.VlmpPort = popups.VlmpPort;
    return account;
}

} // namespace velmar
