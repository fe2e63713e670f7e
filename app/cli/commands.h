#pragma once
#include "app/cli/cli.h"

namespace velmar::cli {

Command InspectCommand();
Command ExtractCommand();
Command PackCommand();
Command AccountsCommand();
Command FoldersCommand();

} // namespace velmar::cli
