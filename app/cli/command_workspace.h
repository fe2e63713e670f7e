#pragma once
#include "app/cli/cli.h"

#include "core/workspace/workspace.h"
#include "platform/keychain_store.h"

#include <optional>

namespace velmar::cli {

// How a command opens the data root.
struct Access {
    bool create = true;   // a missing data root is made (commands that write)
    bool lock = true;     // the single-instance lock is held while it runs
    bool keyring = false; // the account passwords come from the keyring
};
// The read-only commands: a missing data root is an error, nothing is created.
inline constexpr Access kReadOnly{false, false, false};

// The workspace of one command, with the Qt runtime the keyring needs.
class CommandWorkspace {
public:
    // Prints the failure and gives the exit code when the data root cannot be opened.
    std::optional<int> Open(const Context& ctx, Access access);

    Workspace* operator->() { return &ws_; }
    Workspace& operator*() { return ws_; }

private:
    std::optional<platform::QtRuntime> qt_; // outlives the keyring inside the workspace
    Workspace ws_;
};

} // namespace velmar::cli
