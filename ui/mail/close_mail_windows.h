#pragma once
// Quitting closes the mail windows all or none: every open one is asked in
// turn (each may ask about its unsaved e-mail, answered later), and they are
// closed only once every one agreed.
#include <functional>

namespace velmar::ui {

// `finished(true)` once every mail window closed, the ones opened while the
// others were asked included; `finished(false)` when one stayed (Cancel, a
// save that failed), with none closed. Runs `finished` once.
void CloseMailWindows(std::function<void(bool closed)> finished);

} // namespace velmar::ui
