#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"

#include "core/accounts/accounts.h"
#include "core/common/text_util.h"
#include "core/pds/pds.h"
#include "core/mailbox/message_store.h"

#include <cstdint>
#include <iostream>

namespace velmar::cli {

namespace {

// Everything a store command works on, with the data root locked while it changes.
struct StoreSession {
    CommandWorkspace ws;
    FolderTree* tree = nullptr;
    MessageStore* store = nullptr;
    TFolderNode* node = nullptr;
    std::string account;
};

std::optional<int> OpenSession(const Context& ctx, const std::string& folderArg, StoreSession& s,
                               Access access = {})
{
    if (const auto code = s.ws.Open(ctx, access))
        return code;
    s.tree = &s.ws->tree();
    s.store = &s.ws->store();
    const std::string path = FolderPathArgument(folderArg);
    s.account = path.substr(0, path.find('\\'));
    s.node = s.tree->FindFolderNode(s.account, path);
    if (!s.node)
        return Fail("no folder " + path);
    s.store->EnsureFolderLoaded(s.node->Info);
    PrintRepairNotices(*s.store);
    return std::nullopt;
}

int RunList(Context& ctx)
{
    ArgParser args("list", ctx);
    args.Flag("--json");
    if (!args.Parse(1, 1))
        return args.error();
    StoreSession s;
    // Never makes a data root; the PDS statuses it computes are saved under the lock.
    if (const auto code = OpenSession(ctx, args.positional()[0], s, {.create = false}))
        return *code;
    TFolderInfo& folder = s.node->Info;
    s.store->ShowFolder(s.node);
    s.store->ComputePendingPdsStatuses(folder);
    const bool json = args.Has("--json");
    const bool outgoing = folder.Owner >= kClassOutbox && folder.Owner <= kClassDraft;
    Json entries = Json::array();
    for (const auto& p : folder.Entries->Items) {
        const TFileInfo& e = *p;
        if (json) {
            entries.push_back(EntryJson(e));
        } else {
            std::cout << e.Id << '\t' << (outgoing ? e.To.Email : e.From.Email) << '\t' << e.Subject << '\t'
                      << IsoToText(e.Date) << '\t' << (e.Readed ? "read" : "unread") << '\t'
                      << (e.Encrypted ? "encrypted" : "plain") << '\t' << PriorityText(e.Priority) << '\t'
                      << StatusText(e.Status) << "\tpds " << int(e.PDSstatus) << "\tmark " << e.Mark << '\n';
        }
    }
    if (json)
        std::cout << JsonText(entries);
    return kExitOk;
}

// The messages a batch command names: the Ids given (a "-" reads more from
// standard input, one a line), or every message with --all. An Id not in
// the folder stops the command before anything changes.
std::optional<int> SelectEntries(const StoreSession& s, const std::vector<std::string>& ids, bool all,
                                 std::string_view command, std::vector<TFileInfo*>& out)
{
    const TFolderEntries& entries = *s.node->Info.Entries;
    if (all) {
        if (!ids.empty())
            return UsageError(command, "give message ids or --all, not both");
        for (const auto& e : entries.Items)
            out.push_back(e.get());
        return std::nullopt;
    }
    std::vector<std::string> wanted;
    for (const std::string& id : ids) {
        if (id != "-") {
            wanted.push_back(id);
            continue;
        }
        for (std::string line; std::getline(std::cin, line);)
            if (std::string t = Trim(line); !t.empty())
                wanted.push_back(std::move(t));
    }
    if (wanted.empty())
        return UsageError(command, "no message ids given");
    const TEntryLookup& lookup = entries.Lookup(); // one pass, then each Id at once
    std::vector<std::string> missing;
    for (const std::string& id : wanted) {
        if (const auto at = lookup.PositionOfId(id))
            out.push_back(entries.Items[*at].get());
        else
            missing.push_back(id);
    }
    if (!missing.empty())
        return Fail("no message " + missing.front() + " in " + s.node->Info.Path +
                    (missing.size() > 1 ? " (and " + std::to_string(missing.size() - 1) + " more)" : "") +
                    "; nothing was changed");
    return std::nullopt;
}

// The commands that act on messages: FOLDERPATH ID... [ARG] or --all, where
// ARG may come as the last positional (the one-message form) or as `option`.
int RunEntryCommand(Context& ctx, std::string_view name, std::string_view option,
                    int (*act)(StoreSession&, const std::vector<TFileInfo*>&, const std::string& arg))
{
    ArgParser args(name, ctx);
    args.Flag("--all");
    if (!option.empty())
        args.Option(std::string(option));
    if (!args.Parse(1, SIZE_MAX))
        return args.error();
    std::vector<std::string> ids(args.positional().begin() + 1, args.positional().end());
    std::string arg;
    if (!option.empty()) {
        if (const auto value = args.Value(option)) {
            arg = *value;
        } else if (!ids.empty()) {
            arg = ids.back();
            ids.pop_back();
        } else {
            return UsageError(name, "missing " + std::string(option));
        }
    }
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    if (!s.node->Info.Entries)
        return Fail(s.node->Info.Path + " holds no messages");
    std::vector<TFileInfo*> selected;
    if (const auto code = SelectEntries(s, ids, args.Has("--all"), name, selected))
        return *code;
    const int code = act(s, selected, arg);
    PrintRepairNotices(*s.store); // a move loads its target
    return code;
}

std::string Count(size_t n) { return n == 1 ? "1 message" : std::to_string(n) + " messages"; }

int RunRepair(Context& ctx)
{
    ArgParser args("repair", ctx);
    if (!args.Parse(1, 1))
        return args.error();
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    if (s.node->IsRoot())
        return Fail(s.node->Info.Path + " is an account; give one of its folders");
    const TFolderRepair repair = s.store->RepairFolder(s.node->Info);
    if (!repair.Saved)
        return Fail(RepairNoticeText(repair));
    std::cout << RepairNoticeText(repair) << '\n';
    return kExitOk;
}

int RunMove(Context& ctx)
{
    return RunEntryCommand(ctx, "move", "--to", [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                   const std::string& to) {
        std::string suffix = FolderPathArgument(to);
        if (suffix.front() != '\\')
            suffix.insert(suffix.begin(), '\\');
        TFolderInfo* target = s.tree->FindFolder(s.account, s.account + suffix);
        if (!target)
            return Fail("no folder " + s.account + suffix);
        if (target == &s.node->Info)
            return Fail("the messages are already in " + target->Path);
        const auto r = s.store->MoveSelectedEntries(s.node->Info, selected, s.account, suffix);
        if (!r.Ok)
            return Fail(r.Error);
        std::cout << "moved to " << target->Path << '\n';
        return kExitOk;
    });
}

int RunDelete(Context& ctx)
{
    return RunEntryCommand(ctx, "delete", {}, [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                 const std::string&) {
        const auto r = s.store->DeleteSelectedEntries(s.node->Info, selected);
        if (!r.Ok)
            return Fail(r.Error);
        std::cout << "deleted\n";
        return kExitOk;
    });
}

int RunMarkUnread(Context& ctx)
{
    return RunEntryCommand(ctx, "mark-unread", {}, [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                      const std::string&) {
        if (const StoreResult r = s.store->MarkUnread(s.node->Info, selected); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunMarkRead(Context& ctx)
{
    return RunEntryCommand(ctx, "mark-read", {}, [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                    const std::string&) {
        if (const StoreResult r = s.store->MarkRead(s.node->Info, selected); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunHighlight(Context& ctx)
{
    return RunEntryCommand(ctx, "highlight", "--colour", [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                            const std::string& colour) {
        auto mark = ColourMarkValue(colour);
        if (!mark && EqualsIgnoreCase(colour, "none"))
            mark = 0;
        if (!mark)
            return UsageError("highlight", "COLOUR is None, Red, Orange, Green, Blue or Fuchsia");
        if (const StoreResult r = s.store->SetMark(s.node->Info, selected, *mark); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunEmpty(Context& ctx)
{
    ArgParser args("empty", ctx);
    if (!args.Parse(1, 1))
        return args.error();
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    if (!EmptyFolderOffered(s.node->Info.Owner))
        return Fail(s.node->Info.Path + " is not a Sent or Trash folder; only those can be emptied");
    const size_t count = s.node->Info.Entries ? s.node->Info.Entries->Items.size() : 0;
    const bool toTrash = !DeleteAsksFirst(s.node->Info.Owner);
    const auto r = s.store->EmptyFolder(*s.node);
    PrintRepairNotices(*s.store);
    if (!r.Ok)
        return Fail(r.Error);
    std::cout << Count(count) << (toTrash ? " moved to Trash\n" : " deleted\n");
    return kExitOk;
}

int RunPds(Context& ctx)
{
    ArgParser args("pds", ctx);
    if (!args.Parse(2, 2))
        return args.error();
    if (args.positional()[0] != "check")
        return UsageError("pds", "expected check TEXT");
    const std::string& text = args.positional()[1];
    std::cout << (PdsIsValid(text) ? "full" : PdsIdentityIsValid(text) ? "identity" : "invalid") << '\n';
    return kExitOk;
}

} // namespace

// The part of the batch commands' help about naming the messages.
#define IDS_HELP                                                                                  \
    "Any number of message ids may be given; \"-\" reads more from standard input, one a\n"      \
    "line. --all names every message of the folder. The folder's index is read and\n"            \
    "written once. An id not in the folder fails the command before anything changes.\n"

Command ListCommand()
{
    return {"list", "show a folder's messages",
            "Usage: velmar [--data-root DIR] list FOLDERPATH [--json]\n\n"
            "Prints one line per message in list order: Id, From (To for Outbox, Sent, Draft),\n"
            "Subject, date, read, encrypted, priority, status, PDS status and mark. Pending PDS\n"
            "statuses are computed and saved first.\n"
            "--json prints an array of index entries keyed by their record names (Id, Account,\n"
            "From, To, Subject, Date, Readed, Encrypted, Priority, Status, PDSchecksum, PDSstatus, Mark).\n",
            RunList};
}
Command MoveCommand()
{
    return {"move", "move messages to another folder of their account",
            "Usage: velmar [--data-root DIR] move FOLDERPATH ID... --to TARGETSUFFIX\n"
            "       velmar [--data-root DIR] move FOLDERPATH --all --to TARGETSUFFIX\n"
            "       velmar [--data-root DIR] move FOLDERPATH ID TARGETSUFFIX\n\n"
            "TARGETSUFFIX is the target's path without the account name, e.g. \\Trash\\ or Inbox/Work.\n"
            IDS_HELP,
            RunMove};
}
Command DeleteCommand()
{
    return {"delete", "delete messages for good",
            "Usage: velmar [--data-root DIR] delete FOLDERPATH ID... | --all\n\n" IDS_HELP, RunDelete};
}
Command MarkUnreadCommand()
{
    return {"mark-unread", "mark messages unread",
            "Usage: velmar [--data-root DIR] mark-unread FOLDERPATH ID... | --all\n\n" IDS_HELP,
            RunMarkUnread};
}
Command MarkReadCommand()
{
    return {"mark-read", "mark messages read",
            "Usage: velmar [--data-root DIR] mark-read FOLDERPATH ID... | --all\n\n" IDS_HELP,
            RunMarkRead};
}
Command HighlightCommand()
{
    return {"highlight", "give messages a colour mark",
            "Usage: velmar [--data-root DIR] highlight FOLDERPATH ID... --colour COLOUR\n"
            "       velmar [--data-root DIR] highlight FOLDERPATH --all --colour COLOUR\n"
            "       velmar [--data-root DIR] highlight FOLDERPATH ID COLOUR\n\n"
            "COLOUR is None, Red, Orange, Green, Blue or Fuchsia.\n" IDS_HELP,
            RunHighlight};
}
Command EmptyCommand()
{
    return {"empty", "empty a Sent or Trash folder",
            "Usage: velmar [--data-root DIR] empty FOLDERPATH\n\n"
            "As the window's \"Empty folder\": a Trash folder's messages are deleted for good,\n"
            "a Sent folder's are moved to the account's Trash. Other folders are refused.\n",
            RunEmpty};
}
Command RepairCommand()
{
    return {"repair", "rebuild a folder's index from its message files",
            "Usage: velmar [--data-root DIR] repair FOLDERPATH\n\n"
            "Rebuilds the folder's message index from the message files lying in the folder.\n"
            "Entries whose file is still there keep what they know (read, mark, PDS status);\n"
            "message files that no entry names are added; entries whose file is gone are\n"
            "dropped. No message file is ever deleted or changed. An index that cannot be\n"
            "read at all is first kept as index.xml.damaged (or index.xml.damaged.N).\n\n"
            "Prints one line: the e-mails listed, added and dropped, and the message files\n"
            "that could not be read and were left alone.\n\n"
            "Exit status: 0 repaired, 1 failed (no such folder, the index could not be\n"
            "saved), 2 wrong usage.\n",
            RunRepair};
}
Command PdsCommand()
{
    return {"pds", "check a PDS text",
            "Usage: velmar pds check TEXT\n\nPrints full, identity or invalid.\n", RunPds};
}

} // namespace velmar::cli
