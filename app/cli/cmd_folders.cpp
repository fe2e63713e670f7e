/*
 * Prints the folder tree of every account, or creates, renames or deletes one user folder.
 * RunFolders checks the verb and its argument count before it opens the workspace, and asks for
 * read-only access when it only lists. For a change it finds the node by path and makes it the
 * tree's current one, because the core functions take the tree and no folder. Report then turns
 * their result into a printed line and an exit status.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"

#include "core/store/folder_tree.h"

#include <iostream>

namespace velmar::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: velmar [--data-root DIR] folders [--json]\n"
    "       velmar [--data-root DIR] folders create PARENT NAME\n"
    "       velmar [--data-root DIR] folders rename FOLDER NEWNAME\n"
    "       velmar [--data-root DIR] folders delete FOLDER\n\n"
    "Without a verb, prints the folder tree of every account: path, kind, class, order.\n"
    "--json gives camelCase keys: path, name, account, depth, kind, class, order.\n"
    "Folders are given by their path, levels separated by \\ or /: \"Home\\Inbox\\Work\".\n"
    "create  a user folder below PARENT (the name keeps letters, digits, space and ( ) - . [ ])\n"
    "rename  a user folder\n"
    "delete  a user folder with its sub-folders and every message in them\n";

int List(const FolderTree& tree, bool json)
{
    Json folders = Json::array();
    tree.ForEach([&](TFolderNode& node, int depth) {
        const TFolderInfo& f = node.Info;
        if (json) {
            folders.push_back(FolderJson(f, depth));
        } else {
            std::cout << f.Path << "\tkind " << int(f.Kind) << "\tclass " << int(f.Owner) << "\torder " << int(f.Order) << '\n';
        }
    });
    if (json)
        std::cout << JsonText(folders);
    return kExitOk;
}

// Callers build `done` before the outcome is known, so it is printed for Done alone; `info` is the
// reason the core call left behind.
int Report(FolderActionResult r, const std::string& info, const std::string& done)
{
    switch (r) {
    case FolderActionResult::Done:
        std::cout << done << '\n';
        return kExitOk;
    case FolderActionResult::Ignored:
        return Fail("nothing to do: only user folders can be renamed or deleted, and the name may not be empty");
    case FolderActionResult::Exists:
    case FolderActionResult::InvalidName:
        return Fail(info);
    case FolderActionResult::Failed:
        break;
    }
    // DeleteUserFolder is given no `info` to fill, so its failures arrive here with an empty text.
    return Fail(info.empty() ? std::string("the file system refused the change") : info);
}

int RunFolders(Context& ctx)
{
    ArgParser args("folders", ctx);
    args.Flag("--json");
    if (!args.Parse(0, 3))
        return args.error();
    const auto& pos = args.positional();
    const std::string verb = pos.empty() ? std::string() : pos[0];
    const bool changes = verb == "create" || verb == "rename" || verb == "delete";
    // The verb counts as a positional: "delete Home\Work" has 2, "create Home\Inbox Work" has 3.
    // An unknown verb fails whatever its count.
    if (!(pos.empty() || (changes && pos.size() == (verb == "delete" ? 2u : 3u))))
        return UsageError("folders", "expected no verb, create PARENT NAME, rename FOLDER NEWNAME or delete FOLDER");

    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, changes ? Access{} : kReadOnly))
        return *code;
    FolderTree& tree = ws->tree();
    if (!changes)
        return List(tree, args.Has("--json"));

    const std::string path = FolderPathArgument(pos[1]);
    // The account is the text before the first backslash: "Home\Inbox" gives "Home". Without a
    // backslash find returns npos and the whole text is the account.
    TFolderNode* node = tree.FindFolderNode(path.substr(0, path.find('\\')), path);
    if (!node)
        return Fail("no folder " + path);
    tree.SetCurrent(node);
    std::string info;
    if (verb == "create") {
        const auto r = CreateUserFolder(tree, pos[2], &info);
        // Built after the call has finished, since the path comes from the node that is current by
        // then.
        return Report(r, info, "created " + (tree.current() ? tree.current()->Info.Path : std::string()));
    }
    if (verb == "rename") {
        const auto r = RenameUserFolder(tree, pos[2], &info);
        return Report(r, info, "renamed to " + (tree.current() ? tree.current()->Info.Path : std::string()));
    }
    // Uses the local path, not the node, so the text does not depend on what the deletion did to
    // it.
    return Report(DeleteUserFolder(tree), info, "deleted " + path);
}

} // namespace

Command FoldersCommand() { return {"folders", "show the folder tree; create, rename and delete user folders", kUsage, RunFolders}; }

} // namespace velmar::cli
