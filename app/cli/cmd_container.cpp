#include "app/cli/commands.h"

namespace velmar::cli {

namespace {
int NotYet(Context&) { return Fail("not available yet"); }
} // namespace

Command InspectCommand() { return {"inspect", "show how a message file is built", "Usage: velmar inspect FILE\n", NotYet}; }
Command ExtractCommand() { return {"extract", "write a message's bodies and attachments to a folder", "Usage: velmar extract FILE DIR\n", NotYet}; }
Command PackCommand() { return {"pack", "build a message file", "Usage: velmar pack OUT\n", NotYet}; }

} // namespace velmar::cli
