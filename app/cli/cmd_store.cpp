#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"

#include "core/accounts/accounts.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/pds/pds.h"
#include "core/mailbox/message_store.h"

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

// The commands that act on one entry: FOLDERPATH ID [ARG].
int RunEntryCommand(Context& ctx, std::string_view name, size_t extra,
                    int (*act)(StoreSession&, TFileInfo*, const std::vector<std::string>&))
{
    ArgParser args(name, ctx);
    if (!args.Parse(2 + extra, 2 + extra))
        return args.error();
    StoreSession s;
    if (const auto code = OpenSession(ctx, args.positional()[0], s))
        return *code;
    TFileInfo* entry = MessageStore::FindEntryById(s.node->Info, args.positional()[1]);
    if (!entry)
        return Fail("no message " + args.positional()[1] + " in " + s.node->Info.Path);
    const int code = act(s, entry, args.positional());
    PrintRepairNotices(*s.store); // a move loads its target
    return code;
}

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
    return RunEntryCommand(ctx, "move", 1, [](StoreSession& s, TFileInfo* e, const std::vector<std::string>& pos) {
        std::string suffix = FolderPathArgument(pos[2]);
        if (suffix.front() != '\\')
            suffix.insert(suffix.begin(), '\\');
        TFolderInfo* target = s.tree->FindFolder(s.account, s.account + suffix);
        if (!target)
            return Fail("no folder " + s.account + suffix);
        if (target == &s.node->Info)
            return Fail("the message is already in " + target->Path);
        const auto r = s.store->MoveSelectedEntries(s.node->Info, {e}, s.account, suffix);
        if (!r.Ok)
            return Fail(r.Error);
        std::cout << "moved to " << target->Path << '\n';
        return kExitOk;
    });
}

int RunDelete(Context& ctx)
{
    return RunEntryCommand(ctx, "delete", 0, [](StoreSession& s, TFileInfo* e, const std::vector<std::string>&) {
        if (const StoreResult r = s.store->DeleteEntry(s.node->Info, e); !r)
            return Fail(r.Error);
        std::cout << "deleted\n";
        return kExitOk;
    });
}

int RunMarkUnread(Context& ctx)
{
    return RunEntryCommand(ctx, "mark-unread", 0, [](StoreSession& s, TFileInfo* e, const std::vector<std::string>&) {
        if (const StoreResult r = s.store->MarkUnread(s.node->Info, {e}); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunMarkRead(Context& ctx)
{
    return RunEntryCommand(ctx, "mark-read", 0, [](StoreSession& s, TFileInfo* e, const std::vector<std::string>&) {
        if (const StoreResult r = s.store->MarkRead(s.node->Info, {e}); !r)
            return Fail(r.Error);
        return kExitOk;
    });
}

int RunHighlight(Context& ctx)
{
    return RunEntryCommand(ctx, "highlight", 1, [](StoreSession& s, TFileInfo* e, const std::vector<std::string>& pos) {
        auto mark = ColourMarkValue(pos[2]);
        if (!mark && EqualsIgnoreCase(pos[2], "none"))
            mark = 0;
        if (!mark)
            return UsageError("highlight", "COLOUR is None, Red, Orange, Green, Blue or Fuchsia");
        if (const StoreResult r = s.store->SetMark(s.node->Info, {e}, *mark); !r)
            return Fail(r.Error);
        return kExitOk;
    });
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

int RunContacts(Context& ctx)
{
    ArgParser args("contacts", ctx);
    args.Flag("--json");
    if (!args.Parse(1, 1))
        return args.error();
    if (args.positional()[0] != "list")
        return UsageError("contacts", "expected list");
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, kReadOnly))
        return *code;
    const TDataPaths& paths = ws->Paths;
    ContactsTree tree;
    if (!LoadContactsTree(paths.ContactsDir, tree))
        return Fail("cannot read " + ContactsFilePath(paths.ContactsDir).string());
    const bool json = args.Has("--json");
    Json entries = Json::array();
    for (const ContactsTree::NodeId id : tree.DepthFirst()) {
        const ContactsTree::Node* n = tree.Find(id);
        int depth = 0;
        for (auto p = n->Parent; p != ContactsTree::kRoot; p = tree.ParentOf(p))
            ++depth;
        const TContInfo& c = n->Info;
        const bool card = c.Kind == kContactCard;
        // The PDS is shown by kind only: a full PDS holds a password.
        const char* pds = PdsIsValid(c.Pds) ? "full" : PdsIdentityIsValid(c.Pds) ? "identity" : c.Pds.empty() ? "none" : "invalid";
        if (json) {
            entries.push_back(ContactJson(c, n->Caption, depth, pds));
        } else {
            std::cout << std::string(size_t(depth) * 2, ' ') << (card ? "card " : "folder ") << n->Caption;
            if (card)
                std::cout << '\t' << c.Id << '\t' << c.MainEmail << "\tpds " << pds;
            std::cout << '\n';
        }
    }
    if (json)
        std::cout << JsonText(entries);
    return kExitOk;
}

int RunCard(Context& ctx)
{
    ArgParser args("card", ctx);
    args.Flag("--json");
    if (!args.Parse(2, 2))
        return args.error();
    if (args.positional()[0] != "show")
        return UsageError("card", "expected show FILE");
    TCar card;
    const int r = ReadCardFile(args.positional()[1], card);
    if (r != kCardRead)
        return Fail("cannot read card " + args.positional()[1]);
    const std::vector<std::pair<const char*, const std::string*>> fields = {
        {"FirstName", &card.Personal.FirstName}, {"MiddleName", &card.Personal.MiddleName},
        {"LastName", &card.Personal.LastName},   {"FullName", &card.Personal.FullName},
        {"Gender", &card.Personal.Gender},       {"PersonalTitle", &card.Personal.PersonalTitle},
        {"MainEmail", &card.Personal.MainEmail}, {"EmailList", &card.Personal.EmailList},
        {"Birthday", &card.Personal.Birthday},   {"HomeStreet", &card.Home.Street},
        {"HomeCity", &card.Home.City},           {"HomeState", &card.Home.State},
        {"HomePostalCode", &card.Home.PostalCode}, {"HomeCountry", &card.Home.Country},
        {"HomePhone", &card.Home.Phone},         {"HomeCell", &card.Home.Cell},
        {"HomeWebsite", &card.Home.Website},     {"Company", &card.Work.Company},
        {"JobTitle", &card.Work.JobTitle},       {"WorkPhone", &card.Work.Phone},
        {"WorkWebsite", &card.Work.Website},     {"Notes", &card.Notes}};
    if (args.Has("--json")) {
        std::cout << JsonText(CardJson(card, fields));
    } else {
        for (const auto& [name, value] : fields)
            if (!value->empty())
                std::cout << name << ": " << *value << '\n';
        if (!card.Personal.Photo.empty())
            std::cout << "Photo: yes\n";
    }
    return kExitOk;
}

} // namespace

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
    return {"move", "move a message to another folder of its account",
            "Usage: velmar [--data-root DIR] move FOLDERPATH ID TARGETSUFFIX\n\n"
            "TARGETSUFFIX is the target's path without the account name, e.g. \\Trash\\ or Inbox/Work.\n",
            RunMove};
}
Command DeleteCommand()
{
    return {"delete", "delete a message for good",
            "Usage: velmar [--data-root DIR] delete FOLDERPATH ID\n", RunDelete};
}
Command MarkUnreadCommand()
{
    return {"mark-unread", "mark a message unread", "Usage: velmar [--data-root DIR] mark-unread FOLDERPATH ID\n",
            RunMarkUnread};
}
Command MarkReadCommand()
{
    return {"mark-read", "mark a message read", "Usage: velmar [--data-root DIR] mark-read FOLDERPATH ID\n",
            RunMarkRead};
}
Command HighlightCommand()
{
    return {"highlight", "give a message a colour mark",
            "Usage: velmar [--data-root DIR] highlight FOLDERPATH ID COLOUR\n\n"
            "COLOUR is None, Red, Orange, Green, Blue or Fuchsia.\n",
            RunHighlight};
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
Command ContactsCommand()
{
    return {"contacts", "show the contacts index",
            "Usage: velmar [--data-root DIR] contacts list [--json]\n\n"
            "Prints the folders and cards in tree order; a card's PDS only by its kind.\n"
            "--json prints an array with camelCase keys: kind, depth, caption, id, mainEmail,\n"
            "fullName, emailList, pds (full, identity, none or invalid).\n",
            RunContacts};
}
Command CardCommand()
{
    return {"card", "show a card file",
            "Usage: velmar card show FILE [--json]\n\n"
            "Prints the filled fields of a card. --json prints every field keyed by its record\n"
            "name (Filled, FirstName, ..., Notes) and Photo (true when the card holds one).\n",
            RunCard};
}

} // namespace velmar::cli
