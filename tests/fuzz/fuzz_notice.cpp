// A notice file from the network over arbitrary bytes: never a crash, and
// whatever it holds, every link the program may later open is a web page,
// every address a plain address and the port a port.
#include "core/notice/notice.h"
#include "fuzz_support.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using velmar::fuzz::Check;

bool WebOrEmpty(const std::string& url) { return url.empty() || velmar::IsWebAddress(url); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velmar::TPopups popups = velmar::DefaultPopups();
    const velmar::NoticeActions actions = velmar::EvaluateNotice(popups, text, "2026-12-16");
    Check(actions.storeLastCheck && popups.LastCheck == "2026-12-16");
    for (const std::string* url : std::initializer_list<const std::string*>{&popups.HomeUrl, &popups.PopupUrl, &popups.Donate, &popups.UpdateUrl,
                                   &popups.AccManUrl, &popups.ProtUrl, &actions.openUrl, &actions.updateUrl})
        Check(WebOrEmpty(*url));
    Check(velmar::IsPlainMailAddress(popups.ServiceEmail) && velmar::IsPlainMailAddress(popups.StandardEmail));
    Check(!popups.VlmpPort.empty() && popups.VlmpPort.size() <= 5);
    Check(actions.updateQuestion.empty() || velmar::IsWebAddress(actions.updateUrl));
    // The same day again: the values may change, nothing is shown.
    const velmar::NoticeActions again = velmar::EvaluateNotice(popups, text, "2026-12-16");
    Check(!again.storeLastCheck && again.message.empty() && again.openUrl.empty() && again.updateQuestion.empty());
    return 0;
}
