// The account check reading whatever a server answers, in reads of any
// size: never a crash, a result only from a personal-information reply with
// both texts, and the password never shown back.
#include "core/accounts/accounts.h"
#include "core/protocol/account_check.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using namespace velmar;

namespace {

constexpr std::string_view kPassword = "Pw-fuzz-secret-7";

using velmar::fuzz::Check;

void Inspect(const AccountCheck::Actions& a, std::string_view input, bool& gotResult)
{
    const bool inputHasPassword = input.find(kPassword) != std::string_view::npos;
    if (a.Box && !inputHasPassword)
        Check(a.Box->Text.Text.find(kPassword) == std::string::npos &&
              a.Box->Text.Detail.find(kPassword) == std::string::npos);
    if (a.Status && !inputHasPassword)
        Check(a.Status->find(kPassword) == std::string::npos);
    if (a.Result) {
        Check(!a.Result->FullName.empty());
        Check(input.find(a.Result->FullName) != std::string_view::npos);
        gotResult = true;
        TAccInfo account;
        account.Username = "ann@example.org";
        ApplyAccountCheckResult(account, *a.Result);
        Check(account.RealName == a.Result->FullName);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 23;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    AccountCheck check;
    AccountCheck::Input in{"127.0.0.1", "7000", "ann@example.org", std::string(kPassword)};
    Check(check.Start(in).Connect);
    const AccountCheck::Actions connected = check.Connected(0);
    Check(connected.Send.size() == velmar::vlmp::kLoginPacketSize);
    bool gotResult = false;
    for (size_t at = 0; at < input.size(); at += piece) {
        const std::string_view chunk = input.substr(at, piece);
        Inspect(check.DataReceived(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())), input,
                gotResult);
    }
    // Only a reply with the personal-information code can carry a result.
    if (gotResult)
        Check(input.find(std::string_view("Vel\0\xB1", 5)) != std::string_view::npos);
    Inspect(data[0] & 0x80 ? check.SocketError() : check.Closed(), input, gotResult);
    Check(!check.connected());
    return 0;
}
