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
Command PdsCommand();
Command ContactsCommand();
Command CardCommand();

} // namespace velmar::cli
