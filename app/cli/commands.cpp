/*
 * Gathers the descriptors of the CLI's commands into one table that callers share by reference.
 */
#include "app/cli/cli.h"
#include "app/cli/commands.h"

namespace velmar::cli {

const std::vector<Command>& Commands()
{
    // Built on the first call and kept until the program ends, so references to it stay valid.
    static const std::vector<Command> commands = {
        InspectCommand(),
        ExtractCommand(),
        PackCommand(),
        AccountsCommand(),
        FoldersCommand(),
        ListCommand(),
        MoveCommand(),
        DeleteCommand(),
        MarkUnreadCommand(),
        MarkReadCommand(),
        HighlightCommand(),
        EmptyCommand(),
        RepairCommand(),
        PdsCommand(),
        ContactsCommand(),
        CardCommand(),
        SendReceiveCommand(),
        BackupCommand(),
    };
    return commands;
}

} // namespace velmar::cli
