#pragma once
#include "app/cli/cli.h"

namespace velmar::cli {

Command InspectCommand();
Command ExtractCommand();
Command PackCommand();
Command AccountsCommand();
Command FoldersCommand();
Command ListCommand();
Command MoveCommand();
Command DeleteCommand();
Command MarkUnreadCommand();
Command MarkReadCommand();
Command HighlightCommand();
Command EmptyCommand();
Command RepairCommand();
Command PdsCommand();
Command ContactsCommand();
Command CardCommand();
Command SendReceiveCommand();
Command BackupCommand();
// "accounts edit|rename|move|enable|disable|export|import" (cmd_accounts_edit.cpp).
int AccountsMoreCommand(Context& ctx);
// "accounts check NAME" (cmd_transfer.cpp); the password comes from standard
// input instead of the keyring when asked.
int AccountsCheckCommand(Context& ctx, const std::string& name, bool passwordFromStdin = false);

} // namespace velmar::cli
