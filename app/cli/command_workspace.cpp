/*
 * Turns a command's access flags into workspace options and opens the workspace with them; a
 * failure comes back as an exit code.
 */
#include "app/cli/command_workspace.h"

#include "platform/data_root_lock.h"

#include <iostream>

namespace velmar::cli {

std::optional<int> CommandWorkspace::Open(const Context& ctx, Access access)
{
    WorkspaceOptions options;
    options.dataRoot = ctx.dataRoot;
    options.create = access.create;
    options.clock = LocalTimeNow;
    if (access.lock)
        options.lock = platform::InstanceLockFactory();
    if (access.keyring) {
        // The runtime is set up before the store that needs it, and being declared ahead of ws_ it
        // is destroyed later.
        qt_.emplace();
        // Each command says itself what a missing keyring means for it.
        options.passwords = std::make_unique<platform::KeychainPasswordStore>(std::string(platform::kKeyringService),
                                                                             platform::KeychainPasswordStore::Silent());
    }
    if (const Result<void> opened = ws_.Open(std::move(options)); !opened)
        return Fail(opened.error());
    for (const std::string& note : ws_.startupNotes())
        std::cerr << "velmar: " << note << '\n';
    // Empty means success, so the command goes on.
    return std::nullopt;
}

} // namespace velmar::cli
