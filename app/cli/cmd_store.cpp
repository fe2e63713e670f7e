/*
 * Lists, moves, deletes, marks and empties messages of one folder, rebuilds a folder's index, and
 * checks a PDS text. Commands that touch the store go through OpenSession, which opens the
 * workspace, finds the folder and loads it into a StoreSession. The commands that take message ids
 * share RunEntryCommand: it parses, opens the session, checks that the folder allows the action,
 * turns ids into entries, and only then calls the command's own lambda. Helpers that return an
 * optional status use nullopt for "go on"; any value is the exit status the command must return at
 * once.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_prompts.h"

#include "core/accounts/accounts.h"
#include "core/common/text_util.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/message_store.h"
#include "core/pds/pds.h"

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <unordered_set>

namespace velmar::cli {

namespace {

// Everything a store command works on, with the data root locked while it changes.
struct StoreSession {
    // Has to live as long as the session is used: tree, store and node below are plain pointers
    // into what this workspace holds.
    CommandWorkspace ws;
    FolderTree* tree = nullptr;
    MessageStore* store = nullptr;
    TFolderNode* node = nullptr;
    // First level of the folder path, so "Home" for "Home\Inbox\Work". MoveTarget and the store's
    // move take it as the account to stay within.
    std::string account;
};

// Fills the session in the order its parts depend on: workspace, tree and store, node, then the
// folder's entries. On a returned status the session may be half filled, and callers leave without
// using it.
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
    // Must come before anything reads Info.Entries. Loading can leave repair notices, which are
    // printed right away so that they appear even if the command stops later.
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
    // Done before the loop, so that the lines and the JSON below show the computed statuses and
    // not the pending ones.
    s.store->ComputePendingPdsStatuses(folder);
    const bool json = args.Has("--json");
    // A range test: it relies on the outgoing classes being numbered without a gap from
    // kClassOutbox to kClassDraft. A class numbered between them would also show its To address.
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
                      << StatusText(e.Status) << "\tpds " << int(e.PDSstatus) << "\tmark " << ColourMarkName(e.Mark)
                      << '\n';
        }
    }
    // The JSON is collected and printed in one piece, so an empty folder still gives an array.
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
    // Entries is followed without a test here; RunEntryCommand makes sure that it is set before it
    // calls.
    const TFolderEntries& entries = *s.node->Info.Entries;
    if (all) {
        if (!ids.empty())
            return UsageError(command, "give message ids or --all, not both");
        // In an empty folder this leaves `out` empty and still succeeds, so an action has to
        // accept an empty selection.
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
    // Also reached when "-" was given but the input held no id, which is reported and not taken as
    // a finished job.
    if (wanted.empty())
        return UsageError(command, "no message ids given");
    const TEntryLookup& lookup = entries.Lookup(); // one pass, then each Id at once
    std::vector<std::string> missing;
    std::unordered_set<const TFileInfo*> named; // an Id given twice is one message
    // Goes through all ids before judging, so the message can count the missing ones. Selected
    // entries keep the order in which they were first named.
    for (const std::string& id : wanted) {
        if (const auto at = lookup.PositionOfId(id)) {
            // insert gives true only for an entry not seen before: ids 7, 7, 8 select two entries.
            if (named.insert(entries.Items[*at].get()).second)
                out.push_back(entries.Items[*at].get());
        } else {
            missing.push_back(id);
        }
    }
    // Names the first missing id and counts the rest: with a, b and c asked for and b and c
    // absent, it says b "(and 1 more)". What `out` already holds is then not used by the caller.
    if (!missing.empty())
        return Fail("no message " + missing.front() + " in " + s.node->Info.Path +
                    (missing.size() > 1 ? " (and " + std::to_string(missing.size() - 1) + " more)" : "") +
                    "; nothing was changed");
    return std::nullopt;
}

using EntryAction = int (*)(StoreSession&, const std::vector<TFileInfo*>&, const std::string& arg,
                           const ArgParser& args);

// The commands that act on messages: FOLDERPATH ID... [ARG] or --all, where
// ARG may come as the last positional (the one-message form) or as `option`.
// They act as the window's list does, never on an account root.
int RunEntryCommand(Context& ctx, std::string_view name, std::string_view option, EntryAction act,
                    std::initializer_list<const char*> flags = {})
{
    // The flow shared by the batch commands. The lambdas passed as `act` capture nothing, as they
    // must to convert to the plain function pointer; what they need comes in through the session,
    // the selection, `arg` and `args`.
    ArgParser args(name, ctx);
    args.Flag("--all");
    for (const char* flag : flags)
        args.Flag(flag);
    if (!option.empty())
        args.Option(std::string(option));
    // The folder path is the one positional required here, and there is no upper limit. Whether
    // ids are needed is settled in SelectEntries, which knows about --all.
    if (!args.Parse(1, SIZE_MAX))
        return args.error();
    std::vector<std::string> ids(args.positional().begin() + 1, args.positional().end());
    std::string arg;
    if (!option.empty()) {
        // The option wins over the positional form: with --to given, each positional after the
        // folder is an id.
        if (const auto value = args.Value(option)) {
            arg = *value;
        } else if (!ids.empty()) {
            // Taken off the ids, or the target would be looked up as a message. "move Home\Inbox 7
            // \Trash" leaves the id 7; "highlight Home\Inbox --all Red" leaves no ids, so --all is
            // accepted.
            arg = ids.back();
            ids.pop_back();
        } else {
            return UsageError(name, "missing " + std::string(option));
        }
    }
    // Opened only after the arguments are sorted out, so a missing option is reported without
    // locking the data root.
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    // Asked before the ids are resolved, so a folder that does not allow the action is refused
    // whatever ids were given.
    if (const Result<void> allowed = RowActionsAllowed(*s.node); !allowed)
        return Fail(allowed.error());
    // Protects SelectEntries, which follows the Entries pointer.
    if (!s.node->Info.Entries)
        return Fail(s.node->Info.Path + " holds no messages");
    std::vector<TFileInfo*> selected;
    if (const auto code = SelectEntries(s, ids, args.Has("--all"), name, selected))
        return *code;
    // The status is kept and not returned directly, so that notices from folders loaded during the
    // action are printed after a failure too.
    const int code = act(s, selected, arg, args);
    PrintRepairNotices(*s.store); // a move loads its target
    return code;
}

// Only exactly one is singular, so zero reads "0 messages".
std::string Count(size_t n) { return n == 1 ? "1 message" : std::to_string(n) + " messages"; }

// Deleting for good asks first, as the window does: on a terminal, or with
// --yes from a script. Nothing is asked when nothing would go.
std::optional<int> ConfirmDeletion(std::string_view command, bool yes, size_t count, const std::string& folder)
{
    // A nullopt means the deletion may go ahead. With nothing to delete it passes even in a script
    // without --yes.
    if (yes || count == 0)
        return std::nullopt;
    // Tests standard input alone. When ids are piped in through "-" it is no terminal, so such a
    // command needs --yes even if its output is shown on one.
    if (!::isatty(STDIN_FILENO))
        return UsageError(command, command == "empty" ? "emptying " + folder + " deletes " + Count(count) +
                                                            " for good: confirm with --yes"
                                                      : "this deletes " + Count(count) + " in " + folder +
                                                            " for good: confirm with --yes");
    // A "no" ends in a failure status, so a calling script does not take it for a finished
    // deletion.
    if (!ConfirmedOnTerminal(DeleteQuestionText(count) + " for good from " + folder + ". " +
                             std::string(kDeleteQuestionDetail)))
        return Fail("nothing was deleted");
    return std::nullopt;
}

// What a delete printed: where the messages went.
void PrintDeleted(size_t count, bool forGood)
{
    if (forGood)
        std::cout << "deleted " << Count(count) << " for good\n";
    else
        std::cout << "moved " << Count(count) << " to Trash\n";
}

// The folder a move names: the target after the account name ("\Trash\",
// "Inbox/Work"), or with it ("Home\Trash\"). A text that could be read
// either way is refused rather than guessed.
Result<TFolderNode*> MoveTarget(const StoreSession& s, const std::string& typed)
{
    // The text is tried in two readings, below the current account and as a whole path, and the
    // tree decides which of them exists. A leading backslash leaves only the first reading.
    const std::string path = FolderPathArgument(typed);
    const std::string hint = "; give the target after the account name, as \\Trash\\ or Inbox/Work, or with it, as " +
                             s.account + "\\Trash\\";
    if (path.empty() || path == "\\")
        return Failure{"no target folder given" + hint};
    const bool afterAccount = path.front() == '\\';
    // In account Home, "\Trash" becomes "Home\Trash" and "Inbox\Work" becomes "Home\Inbox\Work".
    // The separator is added only where the text does not bring its own.
    const std::string inAccountPath = s.account + (afterAccount ? "" : "\\") + path;
    TFolderNode* inAccount = s.tree->FindFolderNode(s.account, inAccountPath);
    const std::string named = afterAccount ? std::string() : path.substr(0, path.find('\\'));
    // "Home\Trash" typed in account Home is looked up here as it stands and above as
    // "Home\Home\Trash". Only if both exist, as different folders, is there a choice to refuse.
    TFolderNode* whole = afterAccount ? nullptr : s.tree->FindFolderNode(named, path);
    // Another account's folder would be refused; only one of its own is a real choice.
    if (inAccount && whole && inAccount != whole && named == s.account)
        return Failure{typed + " names both " + inAccount->Info.Path + " and " + whole->Info.Path +
                       "; write the target after the account name with a leading backslash: " +
                       TargetSuffix(inAccount->Info) + " or " + TargetSuffix(whole->Info)};
    // The folder in the current account comes first: with a folder Work in Home and an account
    // Work, "Work\Trash" means the one in Home if it exists.
    if (TFolderNode* target = inAccount ? inAccount : whole)
        return target;
    // Typed with an account's name, it is read as a whole path.
    const bool withAccount = !afterAccount && s.tree->FindAccountNode(named);
    // From account Home, a missing "Work\Old" is reported as "Work\Old" if Work is an account,
    // else as "Home\Work\Old".
    return Failure{"no folder " + (withAccount ? path : inAccountPath) + hint};
}

int RunRepair(Context& ctx)
{
    ArgParser args("repair", ctx);
    if (!args.Parse(1, 1))
        return args.error();
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    // An account root has no message index of its own to rebuild, so it is turned away before the
    // store is asked.
    if (s.node->IsRoot())
        return Fail(s.node->Info.Path + " is an account; give one of its folders");
    const TFolderRepair repair = s.store->RepairFolder(s.node->Info);
    // One text describes both outcomes. Whether the rebuilt index was saved decides if it goes out
    // as a failure or as the command's result.
    if (!repair.Saved)
        return Fail(RepairNoticeText(repair));
    std::cout << RepairNoticeText(repair) << '\n';
    return kExitOk;
}

int RunMove(Context& ctx)
{
    return RunEntryCommand(ctx, "move", "--to", [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                   const std::string& to, const ArgParser&) {
        // Resolved only once the ids are known to be good, so an unknown id is reported before an
        // unknown target.
        const Result<TFolderNode*> target = MoveTarget(s, to);
        if (!target)
            return Fail(target.error());
        // The rules need both folders, so they are asked after the target is resolved and before
        // the store is told to move anything.
        if (const Result<void> allowed = MoveAllowed(*s.node, **target); !allowed)
            return Fail(allowed.error());
        // The store takes the target as account and suffix, not as a node. Deriving the suffix
        // from the node found makes "\Trash" and "Home\Trash" end in the same call.
        const auto r =
            s.store->MoveSelectedEntries(s.node->Info, selected, s.account, TargetSuffix((*target)->Info));
        if (!r.Ok)
            return Fail(r.Error);
        // Only the number of selected entries is used after the move; their pointers came from the
        // source folder's list, which the move has changed.
        std::cout << "moved " << Count(selected.size()) << " to " << (*target)->Info.Path << '\n';
        return kExitOk;
    });
}

int RunDelete(Context& ctx)
{
    return RunEntryCommand(
        ctx, "delete", {},
        [](StoreSession& s, const std::vector<TFileInfo*>& selected, const std::string&, const ArgParser& args) {
            TFolderNode& folder = *s.node;
            // Either the flag or the folder's class makes the deletion final, so --for-good
            // changes nothing in a folder where deleting asks first anyway.
            const bool forGood = args.Has("--for-good") || DeleteAsksFirst(folder.Info.Owner);
            if (forGood)
                if (const auto code = ConfirmDeletion("delete", args.Has("--yes"), selected.size(), folder.Info.Path))
                    return *code;
            // The confirmation above must stay ahead of this call. The first branch removes the
            // messages for good, the second moves them to Trash, and PrintDeleted words its line
            // by the same flag.
            const auto r = forGood ? s.store->DeleteSelectedEntries(folder.Info, selected)
                                   : s.store->DeleteSelection(folder, selected);
            if (!r.Ok)
                return Fail(r.Error);
            PrintDeleted(selected.size(), forGood);
            return kExitOk;
        },
        {"--for-good", "--yes"});
}

int RunMarkUnread(Context& ctx)
{
    // The empty option name tells RunEntryCommand that there is no ARG, so all positionals after
    // the folder are ids.
    return RunEntryCommand(ctx, "mark-unread", {}, [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                      const std::string&, const ArgParser&) {
        if (const StoreResult r = s.store->MarkUnread(s.node->Info, selected); !r)
            return Fail(r.Error);
        // Success prints nothing; a script goes by the exit status.
        return kExitOk;
    });
}

int RunMarkRead(Context& ctx)
{
    return RunEntryCommand(ctx, "mark-read", {}, [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                    const std::string&, const ArgParser&) {
        // The whole selection goes to the store in one call, not message by message, which is what
        // lets the index be written once.
        if (const StoreResult r = s.store->MarkRead(s.node->Info, selected); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunHighlight(Context& ctx)
{
    return RunEntryCommand(ctx, "highlight", "--colour", [](StoreSession& s, const std::vector<TFileInfo*>& selected,
                                                            const std::string& colour, const ArgParser&) {
        const auto mark = ColourMarkValue(colour);
        // Tests whether a value came back, not what it is: None is a valid colour although its
        // stored number is 0.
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
    args.Flag("--yes");
    if (!args.Parse(1, 1))
        return args.error();
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    // Comes before the confirmation, so nobody is asked about a folder that would then be refused.
    if (const Result<void> allowed = EmptyAllowed(*s.node); !allowed)
        return Fail(allowed.error());
    // Counted before emptying, as the entries are gone afterwards. A folder without entries counts
    // as 0, which also skips the question.
    const size_t count = s.node->Info.Entries ? s.node->Info.Entries->Items.size() : 0;
    // Decides the question and the printed wording, while EmptyFolder picks between moving and
    // deleting from the node itself. The two have to agree on the folder's class, or the user is
    // told the wrong thing.
    const bool forGood = DeleteAsksFirst(s.node->Info.Owner);
    if (forGood)
        if (const auto code = ConfirmDeletion("empty", args.Has("--yes"), count, s.node->Info.Path))
            return *code;
    const auto r = s.store->EmptyFolder(*s.node);
    // Printed before the result is tested, so that a failed run shows its notices too.
    PrintRepairNotices(*s.store);
    if (!r.Ok)
        return Fail(r.Error);
    PrintDeleted(count, forGood);
    return kExitOk;
}

// Works on the text alone and opens no workspace, so it needs no data root and takes no lock.
int RunPds(Context& ctx)
{
    ArgParser args("pds", ctx);
    if (!args.Parse(2, 2))
        return args.error();
    if (args.positional()[0] != "check")
        return UsageError("pds", "expected check TEXT");
    const std::string& text = args.positional()[1];
    // The stricter answer is tried first, so "identity" means that the full check has failed. All
    // three words exit with success; a script has to read the word.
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
    // The parts are the name, the one-line summary, the help text and the function that runs the
    // command.
    return {"list", "show a folder's messages",
            "Usage: velmar [--data-root DIR] list FOLDERPATH [--json]\n\n"
            "Prints one line per message in list order: Id, From (To for Outbox, Sent, Draft),\n"
            "Subject, date, read, encrypted, priority, status, PDS status and mark. The mark is\n"
            "the colour the window shows the message in: None, Red, Orange, Green, Blue,\n"
            "Fuchsia, or #rrggbb for another colour. Pending PDS statuses are computed and\n"
            "saved first.\n"
            "--json prints an array of index entries keyed by their record names (Id, Account,\n"
            "From, To, Subject, Date, Readed, Encrypted, Priority, Status, PDSchecksum, PDSstatus,\n"
            "Mark); Mark is the stored number (red in its lowest byte, 0 for none).\n",
            RunList};
}
Command MoveCommand()
{
    // IDS_HELP is a macro because neighbouring string literals are joined at compile time, which a
    // named constant could not do.
    return {"move", "move messages to another folder of their account",
            "Usage: velmar [--data-root DIR] move FOLDERPATH ID... --to TARGETSUFFIX\n"
            "       velmar [--data-root DIR] move FOLDERPATH --all --to TARGETSUFFIX\n"
            "       velmar [--data-root DIR] move FOLDERPATH ID TARGETSUFFIX\n\n"
            "TARGETSUFFIX is the target's path without the account name, e.g. \\Trash\\ or\n"
            "Inbox/Work; the whole path with the account name (Work\\Trash\\) is understood too.\n"
            "A target that could be read both ways is refused: write it with a leading\n"
            "backslash to mean the path after the account name.\n\n"
            "The window's rules apply: messages move only between folders of their account;\n"
            "an Inbox folder's to Inbox or Trash folders, Outbox and Draft folders' to Outbox,\n"
            "Draft or Trash folders, a Sent folder's to Sent or Trash folders, a Trash folder's\n"
            "to Inbox, Outbox, Draft or Trash folders; any other folder's only to Trash (a\n"
            "folder made directly in the account takes none). A refused move changes nothing\n"
            "and says why.\n" IDS_HELP,
            RunMove};
}
Command DeleteCommand()
{
    // The promise of exit status 2 rests on ConfirmDeletion answering with UsageError, not Fail,
    // when standard input is no terminal.
    return {"delete", "move messages to Trash; in Trash, or with --for-good, delete them for good",
            "Usage: velmar [--data-root DIR] delete FOLDERPATH ID... | --all [--yes]\n"
            "       velmar [--data-root DIR] delete --for-good FOLDERPATH ID... | --all [--yes]\n\n"
            "As the window's Delete: the messages are moved to the account's Trash folder\n"
            "(\"moved N messages to Trash\"); in Trash, or a folder inside it, they are deleted\n"
            "for good (\"deleted N messages for good\"). --for-good deletes them for good from\n"
            "any folder. Deleting for good asks first on a terminal; from a script, --yes\n"
            "answers, and without it nothing is deleted (exit status 2).\n" IDS_HELP,
            RunDelete};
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
    // The three forms are those RunEntryCommand accepts; the last passes the colour as the final
    // positional.
    return {"highlight", "give messages a colour mark",
            "Usage: velmar [--data-root DIR] highlight FOLDERPATH ID... --colour COLOUR\n"
            "       velmar [--data-root DIR] highlight FOLDERPATH --all --colour COLOUR\n"
            "       velmar [--data-root DIR] highlight FOLDERPATH ID COLOUR\n\n"
            "COLOUR is None, Red, Orange, Green, Blue or Fuchsia.\n" IDS_HELP,
            RunHighlight};
}
Command EmptyCommand()
{
    // IDS_HELP is left out because RunEmpty takes exactly one positional, the folder.
    return {"empty", "empty a Sent or Trash folder",
            "Usage: velmar [--data-root DIR] empty FOLDERPATH [--yes]\n\n"
            "As the window's \"Empty folder\": a Sent folder's messages are moved to the\n"
            "account's Trash; a Trash folder's are deleted for good, after asking on a\n"
            "terminal; from a script, --yes answers, and without it nothing is deleted (exit\n"
            "status 2). Other folders are refused.\n",
            RunEmpty};
}
Command RepairCommand()
{
    // The failures listed under status 1 are the Fail calls in OpenSession and RunRepair.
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
    // --data-root is not offered, since RunPds never opens one.
    return {"pds", "check a PDS text",
            "Usage: velmar pds check TEXT\n\nPrints full, identity or invalid.\n", RunPds};
}

} // namespace velmar::cli
