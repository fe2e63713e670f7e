// The contacts commands (list, find, add-sender, backup, restore, export,
// import) and `card show`: thin shells over the contacts manager's session.
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_prompts.h"

#include "core/backup/backup_archive.h"
#include "core/common/atomic_file.h"
#include "core/common/comma_text.h"
#include "core/common/file_util.h"
#include "core/common/iso_time.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_manager_session.h"
#include "core/contacts/contacts_store.h"
#include "core/contacts/vcard.h"
#include "core/mailbox/add_sender.h"
#include "core/pds/pds.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar::cli {

namespace {

using NodeId = ContactsTree::NodeId;

// Exit code of add-sender when the sender is a contact already.
constexpr int kExitAlreadyKnown = 3;
// The text of that result, as the windows show it.
constexpr std::string_view kAlreadyKnownText = "This user seems to be already in your contacts";

// Printed by --help after a known verb as well as by a bare "contacts --help", since the copy of
// ctx made in RunContacts keeps this text. Verbs, options and exit codes are listed by hand and
// have to follow the code when it changes.
constexpr std::string_view kContactsUsage =
    "Usage: velmar [--data-root DIR] contacts list [--json]\n"
    "       velmar [--data-root DIR] contacts find TEXT [--json]\n"
    "       velmar [--data-root DIR] contacts add-sender MESSAGE.dat\n"
    "       velmar [--data-root DIR] contacts backup FILE.vlc\n"
    "       velmar [--data-root DIR] contacts restore FILE.vlc [--yes] [--skip-damaged]\n"
    "       velmar [--data-root DIR] contacts export FILE.vcf [FOLDER]\n"
    "       velmar [--data-root DIR] contacts import FILE.vcf [--folder FOLDER]\n\n"
    "FOLDER is a path of folder captions joined by \"/\" (\"Friends/School\"), letter case\n"
    "ignored; an unknown folder fails the command before anything changes.\n\n"
    "list        prints the folders and cards in tree order; a card's PDS only by its\n"
    "            kind. --json prints an array with camelCase keys: kind, depth, caption,\n"
    "            id, mainEmail, fullName, emailList, pds (full, identity, none or invalid)\n"
    "find        the contacts manager's search: the cards whose names or addresses hold\n"
    "            TEXT, letter case ignored, one a line as FOLDER/CAPTION, the main\n"
    "            address and every address (comma text), tab-separated. --json prints\n"
    "            an array with camelCase keys: folder, caption, id, fullName, mainEmail,\n"
    "            addresses\n"
    "add-sender  adds the sender of a message file as a new card at the top level,\n"
    "            with the card the message carries when it has one; a sender one of\n"
    "            whose addresses belongs to a contact is not added again. The sender\n"
    "            stands in the readable header, so a protected message needs no password\n"
    "backup      packs the contacts folder (contacts.xml and every card file) into\n"
    "            FILE; an existing FILE is replaced only when the new archive is complete\n"
    "restore     replaces the contacts folder with the archive's; the archive is\n"
    "            unpacked and checked beside it first, so a damaged archive, or one\n"
    "            without Contacts\\contacts.xml, changes nothing; asks on a terminal,\n"
    "            --yes answers for scripts. Files whose CRC does not match, or whose\n"
    "            name cannot be restored, are each named and refuse the restore (exit\n"
    "            3); --skip-damaged restores the others (never without contacts.xml)\n"
    "export      writes the cards of FOLDER (every card below it), of one card\n"
    "            (FOLDER/CAPTION) or of all contacts as vCard 4.0; an existing FILE is\n"
    "            replaced only when the new one is complete\n"
    "import      adds the cards of a vCard file (4.0, 3.0 or 2.1) into FOLDER or the\n"
    "            top level; a card whose caption already stands among the cards there\n"
    "            is skipped. A file that is not vCard is refused with its line number,\n"
    "            and nothing is added\n\n"
    "The commands that change the contacts (add-sender, restore, import) and backup\n"
    "refuse while the desktop program has the data root open.\n\n"
    "Exit codes: 0 done, 1 failed (the reason on stderr), 2 usage, 3 add-sender found\n"
    "the sender among the contacts already (nothing was added).\n";

// ---------------------------------------------------------------- paths of captions

std::vector<std::string> PathLevels(std::string_view path)
{
    // Splits at "/" and drops empty levels, so "Friends//School/" gives "Friends" and "School",
    // and both "" and "/" give no level at all. When no slash is left, end becomes the size and
    // start the size plus one, which ends the loop.
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            levels.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

// The child of `parent` with `caption` and of `kind`: an exact match first,
// else one ignoring letter case.
std::optional<NodeId> ChildNamed(const ContactsTree& tree, NodeId parent, const std::string& caption, uint8_t kind)
{
    // loose keeps the first child that differs only in letter case and counts only when no exact
    // match turns up. With children "school" and "School" in that order, "School" finds the second
    // and "SCHOOL" the first. The kind is tested before the caption, so a card never stands in for
    // a folder of the same name.
    std::optional<NodeId> loose;
    for (const NodeId id : tree.Children(parent)) {
        const ContactsTree::Node* n = tree.Find(id);
        if (n->Info.Kind != kind)
            continue;
        if (n->Caption == caption)
            return id;
        if (!loose && CompareCaptionsAscii(n->Caption, caption) == 0)
            loose = id;
    }
    return loose;
}

// The entry a FOLDER argument names: kRoot for an empty path, nullopt when
// some level is missing. With `cardAtEnd`, the last level may name a card
// where no folder of that caption stands.
std::optional<NodeId> FindByCaptions(const ContactsTree& tree, std::string_view path, bool cardAtEnd)
{
    // Walks down from the root one level at a time, so every level but the last must be a folder.
    // For "Friends/Ann" with cardAtEnd, "Friends" is looked up among the folders only, while "Ann"
    // is tried as a folder first and then as a card. An empty path takes no step and returns
    // kRoot, which the callers have to tell from a real entry.
    const std::vector<std::string> levels = PathLevels(path);
    NodeId at = ContactsTree::kRoot;
    for (size_t i = 0; i < levels.size(); ++i) {
        auto next = ChildNamed(tree, at, levels[i], kContactFolder);
        if (!next && cardAtEnd && i + 1 == levels.size())
            next = ChildNamed(tree, at, levels[i], kContactCard);
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at;
}

// The captions of the folders above an entry, joined by "/".
std::string FolderPathOf(const ContactsTree& tree, NodeId node)
{
    // Climbs from the parent to the root and puts each caption in front: for a card in
    // Friends/School the path is first "School", then "Friends/School". An entry on the top level
    // gives an empty string. Callers pass real entries, not kRoot.
    std::string path;
    for (NodeId p = tree.ParentOf(node); p != ContactsTree::kRoot; p = tree.ParentOf(p))
        path = tree.Find(p)->Caption + (path.empty() ? "" : "/" + path);
    return path;
}

// The captions from the top level down to an entry, joined by "/".
std::string CaptionPath(const ContactsTree& tree, NodeId node)
{
    const std::string folder = FolderPathOf(tree, node);
    return (folder.empty() ? "" : folder + "/") + tree.Find(node)->Caption;
}

// The closing words hold because both callers look the folder up before they write or import
// anything; keep that order.
std::string UnknownFolderText(std::string_view path)
{
    return "no contacts folder \"" + std::string(path) + "\"; nothing was changed";
}

// The manager's session over the data root's contacts, read; a failure
// printed and its exit code otherwise.
std::optional<int> LoadSession(std::optional<ContactsManagerSession>& session, CommandWorkspace& ws)
{
    // The session is built here and not at its declaration because ws->contacts() needs a
    // workspace that has been opened. Callers declare it after ws, so it is destroyed first. A set
    // result is the exit code to return; nullopt means that the session is loaded.
    session.emplace(ws->contacts());
    if (auto loaded = session->Load(); !loaded)
        return Fail(loaded.error());
    return std::nullopt;
}

// ---------------------------------------------------------------- the verbs

int List(const Context& ctx, bool json)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, kReadOnly))
        return *code;
    ContactsStore& contacts = ws->contacts();
    if (!contacts.Load())
        return Fail("cannot read " + ContactsFilePath(ws->Paths.ContactsDir).string());
    const ContactsTree& tree = contacts.tree();
    Json entries = Json::array();
    for (const NodeId id : tree.DepthFirst()) {
        const ContactsTree::Node* n = tree.Find(id);
        // Counts the folders above the entry: a card in Friends/School has depth 2 and is indented
        // by four spaces, a top-level entry has depth 0.
        int depth = 0;
        for (auto p = n->Parent; p != ContactsTree::kRoot; p = tree.ParentOf(p))
            ++depth;
        const TContInfo& c = n->Info;
        const bool card = c.Kind == kContactCard;
        // The PDS is shown by kind only: a full PDS holds a password.
        const char* pds = PdsIsValid(c.Pds) ? "full" : PdsIdentityIsValid(c.Pds) ? "identity" : c.Pds.empty() ? "none" : "invalid";
        // By now pds holds one of four words, tried in the order full, identity, none, invalid, so
        // "invalid" marks a text that is not empty and that neither check accepts.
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

// Leaves the matching to CardsWithText and prints what it returns. Finding nothing is still a
// success, with no output in the text form and an empty array with --json.
int Find(const Context& ctx, const std::string& text, bool json)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, kReadOnly))
        return *code;
    ContactsStore& contacts = ws->contacts();
    if (!contacts.Load())
        return Fail("cannot read " + ContactsFilePath(ws->Paths.ContactsDir).string());
    const ContactsTree& tree = contacts.tree();
    Json found = Json::array();
    for (const NodeId node : contacts.CardsWithText(text)) {
        const ContactsTree::Node* n = tree.Find(node);
        const std::string folder = FolderPathOf(tree, node);
        std::vector<std::string> addresses;
        // Empty items are dropped, so the JSON array and the text form, joined again by CommaText,
        // list the same addresses.
        for (std::string& a : CommaTextItems(n->Info.EmailList))
            if (!a.empty())
                addresses.push_back(std::move(a));
        if (json) {
            Json card = Json::object();
            card["folder"] = folder;
            card["caption"] = n->Caption;
            card["id"] = n->Info.Id;
            card["fullName"] = n->Info.FullName;
            card["mainEmail"] = n->Info.MainEmail;
            card["addresses"] = addresses;
            found.push_back(std::move(card));
        } else {
            std::cout << CaptionPath(tree, node) << '\t' << n->Info.MainEmail << '\t'
                      << CommaText(addresses) << '\n';
        }
    }
    if (json)
        std::cout << JsonText(found);
    return kExitOk;
}

// Opens the workspace with the default options and not kReadOnly, since a card may be added.
// AddSenderOfFile answers with a message box, whose icon becomes the exit code: Information is
// success on stdout, Question gives 3 or 1, and any other icon gives 1, with the text on stderr.
int AddSenderCommand(const Context& ctx, const std::string& message)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {}))
        return *code;
    const auto box = AddSenderOfFile(ws->contacts(), message, IsoStampNow());
    if (!box)
        return Fail("cannot read the header of " + message + "; nothing was added");
    // The detail may be appended here, so the comparison below uses box->Text alone. It must equal
    // kAlreadyKnownText to the letter: if either wording changes, a known sender ends with exit
    // code 1 instead of 3.
    const std::string text = box->Detail.empty() ? box->Text : box->Text + ". " + box->Detail;
    switch (box->Kind) {
    case TCardBox::Icon::Information: std::cout << text << '\n'; return kExitOk;
    case TCardBox::Icon::Question:
        // Also the box of a sender without an address, which adds nothing either.
        return Fail(text, box->Text == kAlreadyKnownText ? kExitAlreadyKnown : kExitFailure);
    default: return Fail(text);
    }
}

// Loads the contacts before packing them, so contacts that cannot be read fail the command before
// an archive is begun. Takes the lock but leaves the keyring closed.
int Backup(const Context& ctx, const std::string& file)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.create = false, .lock = true, .keyring = false}))
        return *code;
    std::optional<ContactsManagerSession> session;
    if (const auto code = LoadSession(session, ws))
        return *code;
    const auto made = session->Backup(file, TerminalProgress("backup"));
    if (!made)
        return Fail(made.error());
    std::cout << "backed up " << made->files << " files (" << made->bytes << " bytes) to " << file << '\n';
    return kExitOk;
}

// Keeps a fixed order: confirm, open with the lock, unpack into a stage, judge the damage, swap.
// Until FinishRestore is called, an early return leaves the contacts in place. Without --yes,
// input that is no terminal is a usage error, and a declined question is an ordinary failure.
int Restore(const Context& ctx, const std::string& file, bool yes, bool skipDamaged)
{
    if (!yes && !ConfirmedOnTerminal()) {
        if (!::isatty(STDIN_FILENO))
            return UsageError("contacts", "restore replaces every contact: confirm with --yes");
        return Fail("nothing was restored");
    }
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.create = true, .lock = true, .keyring = false}))
        return *code;
    const auto& dir = ws->Paths.ContactsDir;
    // Damaged files are skipped at this point whatever skipDamaged says, so that the summary can
    // name them all in one pass. The decision falls in RefusedForDamage, which therefore has to
    // come before FinishRestore.
    auto staged = StageContactsRestore(dir, file, TerminalProgress("restore"), DamagedFiles::Skip);
    if (!staged)
        return Fail(staged.error() + " (the contacts were not changed)");
    if (const auto refused = RefusedForDamage(staged->summary(), skipDamaged, "contacts"))
        return *refused;
    ContactsStore& contacts = ws->contacts();
    const auto swapped = contacts.FinishRestore(*staged);
    if (!swapped)
        return Fail(swapped.error());
    // These do not turn the restore into a failure: each is reported, and the command still ends
    // with success.
    for (const std::string& problem : swapped->problems)
        std::cerr << "velmar: " << problem << '\n';
    const ContactsTree& restored = contacts.tree();
    size_t cards = 0;
    // The comparison adds 1 for a card and 0 for a folder. No Load stands before it, so the count
    // relies on the tree as FinishRestore leaves it.
    for (const NodeId id : restored.DepthFirst())
        cards += restored.Find(id)->Info.Kind == kContactCard;
    std::cout << "restored " << swapped->restored << " files; " << cards << (cards == 1 ? " card\n" : " cards\n");
    PrintSkippedFiles(*swapped);
    return kExitOk;
}

// Writes the file last, after the folder is found and the cards are collected, so an earlier
// failure leaves an existing file alone. The argument may name a folder or a single card; without
// one, all contacts are exported.
int Export(const Context& ctx, const std::string& file, const std::optional<std::string>& folder)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, kReadOnly))
        return *code;
    std::optional<ContactsManagerSession> session;
    if (const auto code = LoadSession(session, ws))
        return *code;
    const ContactsTree& tree = session->tree();
    std::optional<NodeId> scope;
    if (folder) {
        const auto node = FindByCaptions(tree, *folder, true);
        if (!node)
            return Fail(UnknownFolderText(*folder));
        // scope stays unset for the root, so an argument such as "/" exports everything, just as a
        // missing one does.
        if (*node != ContactsTree::kRoot)
            scope = *node;
    }
    const std::vector<TCar> cards = session->CardsOf(scope);
    // The card entries in scope, to tell how many were left out unread.
    std::vector<NodeId> inScope = scope ? std::vector<NodeId>{*scope} : tree.DepthFirst();
    // Collects all that lies below scope, level by level. The list grows while it is walked:
    // [Friends] becomes [Friends, School, Ann], and the children of School are added when its turn
    // comes. An index is used because push_back may move the storage and invalidate iterators.
    // Without a scope the list already comes from the whole tree and the loop does not run.
    for (size_t i = 0; scope && i < inScope.size(); ++i)
        for (const NodeId child : tree.Children(inScope[i]))
            inScope.push_back(child);
    size_t entries = 0;
    for (const NodeId id : inScope)
        entries += tree.Find(id)->Info.Kind == kContactCard;
    // The test also keeps the unsigned subtraction from wrapping. With 5 entries and 3 cards read
    // the line says "2 of 5", and the export goes on with the 3.
    if (entries > cards.size())
        std::cerr << "velmar: " << entries - cards.size() << " of " << entries
                  << " cards could not be read and are left out\n";
    // Stops ahead of the write, so a folder without cards does not replace an existing file with
    // an empty export.
    if (cards.empty())
        return Fail("no cards to export; nothing was written");
    if (!WriteFileAtomically(file, CardsToVCard(cards, VCardVersion::V4), FileAccess::KeepOrUser))
        return Fail("cannot write " + file);
    std::cout << "exported " << cards.size() << (cards.size() == 1 ? " card to " : " cards to ") << file << '\n';
    return kExitOk;
}

// Reads and parses the file before the workspace is opened, so a file that is not vCard is refused
// before the contacts are touched. This parse supplies the warnings and the number of cards in the
// file; session->Import gets the text itself, not the parsed cards.
int Import(const Context& ctx, const std::string& file, const std::optional<std::string>& folder)
{
    const auto text = ReadFileText(file, kMaxVCardBytes);
    if (!text)
        return Fail("cannot read " + file + " (missing, unreadable or larger than a contacts file can be)");
    std::vector<std::string> warnings;
    const auto parsed = CardsFromVCard(*text, &warnings);
    if (!parsed)
        return Fail(file + ": " + parsed.error() + "; nothing was imported");
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {}))
        return *code;
    std::optional<ContactsManagerSession> session;
    if (const auto code = LoadSession(session, ws))
        return *code;
    std::optional<NodeId> target;
    if (folder) {
        // cardAtEnd is false here: cards go into a folder, so a path that ends in a card counts as
        // unknown.
        const auto node = FindByCaptions(session->tree(), *folder, false);
        if (!node)
            return Fail(UnknownFolderText(*folder));
        // The root becomes an unset target, which the summary below words as "the top level".
        if (*node != ContactsTree::kRoot)
            target = *node;
    }
    const auto added = session->Import(*text, target);
    if (!added)
        return Fail(added.error());
    const std::string where = target ? CaptionPath(session->tree(), *target) : "the top level";
    std::cout << "imported " << *added << " of " << parsed->size() << (parsed->size() == 1 ? " card" : " cards")
              << " into " << where;
    // Import returns how many cards it added, and the difference is reported as skipped. With 5
    // cards in the file and 3 added, the line starts "imported 3 of 5 cards" and ends with "2
    // skipped".
    if (*added < parsed->size())
        std::cout << " (" << parsed->size() - *added << " skipped: a card of that caption is there already)";
    std::cout << '\n';
    // What was skipped goes to standard error, so the summary above stays
    // one line for scripts.
    constexpr size_t kShownWarnings = 20;
    // Prints 20 at most and the remainder as a number: 25 warnings give 20 lines and then "and 5
    // more". They appear only after a successful import; the failures above print just their own
    // reason.
    for (size_t i = 0; i < warnings.size() && i < kShownWarnings; ++i)
        std::cerr << "velmar: " << file << ": " << TerminalSafeText(warnings[i]) << '\n';
    if (warnings.size() > kShownWarnings)
        std::cerr << "velmar: " << file << ": and " << warnings.size() - kShownWarnings << " more lines not read whole\n";
    return kExitOk;
}

// Takes the verb off before parsing, so each verb declares only its own options and counts only
// its own arguments: "contacts list --yes" is refused as an unknown option. The verbs receive the
// full ctx, but use it only to open the workspace.
int RunContacts(Context& ctx)
{
    // The verb picks the options; anything else (--help too) goes to the
    // plain parser, which prints the usage.
    const std::string verb = ctx.args.empty() || ctx.args.front().rfind("-", 0) == 0 ? "" : ctx.args.front();
    Context rest = ctx;
    if (!verb.empty())
        rest.args.erase(rest.args.begin());
    ArgParser args("contacts", rest);
    if (verb == "list" || verb == "find") {
        args.Flag("--json");
        // find takes exactly one word, so a search text with spaces has to be quoted in the shell.
        const size_t n = verb == "find" ? 1 : 0;
        if (!args.Parse(n, n))
            return args.error();
        return verb == "list" ? List(ctx, args.Has("--json")) : Find(ctx, args.positional()[0], args.Has("--json"));
    }
    if (verb == "add-sender" || verb == "backup") {
        if (!args.Parse(1, 1))
            return args.error();
        return verb == "backup" ? Backup(ctx, args.positional()[0]) : AddSenderCommand(ctx, args.positional()[0]);
    }
    if (verb == "restore") {
        args.Flag("--yes");
        args.Flag("--skip-damaged");
        if (!args.Parse(1, 1))
            return args.error();
        return Restore(ctx, args.positional()[0], args.Has("--yes"), args.Has("--skip-damaged"));
    }
    if (verb == "export") {
        if (!args.Parse(1, 2))
            return args.error();
        const auto& p = args.positional();
        return Export(ctx, p[0], p.size() > 1 ? std::optional<std::string>(p[1]) : std::nullopt);
    }
    if (verb == "import") {
        args.Option("--folder");
        if (!args.Parse(1, 1))
            return args.error();
        return Import(ctx, args.positional()[0], args.Value("--folder"));
    }
    if (verb.empty()) {
        ArgParser plain("contacts", ctx); // prints the usage for --help
        // With no arguments at all Parse succeeds and control falls to the usage error below.
        // --help ends here with exit code 0, anything else that starts with a dash with 2.
        if (!plain.Parse(0, 0))
            return plain.error();
    }
    return UsageError("contacts", "expected list, find, add-sender, backup, restore, export or import");
}

// ---------------------------------------------------------------- card show

int RunCard(Context& ctx)
{
    // Opens no workspace, so it works without a data root. Unlike in RunContacts, the verb is
    // still among the positionals, hence two.
    ArgParser args("card", ctx);
    args.Flag("--json");
    if (!args.Parse(2, 2))
        return args.error();
    if (args.positional()[0] != "show")
        return UsageError("card", "expected show FILE");
    TCar card;
    const int r = ReadCardFile(args.positional()[1], card);
    if (r != kCardRead)
        return Fail("cannot read card " + args.positional()[1] +
                    (r == kCardCannotDecompress ? ": Cannot decompress data." : ": Cannot open file."));
    // Pairs each printed name with a pointer into card, so card has to outlive the table. The text
    // form prints in this order and leaves out empty fields. Home and work fields that share a
    // name carry a prefix, as in HomeCity and WorkCity.
    const std::vector<std::pair<const char*, const std::string*>> fields = {
        {"FirstName", &card.Personal.FirstName},   {"MiddleName", &card.Personal.MiddleName},
        {"LastName", &card.Personal.LastName},     {"FullName", &card.Personal.FullName},
        {"Gender", &card.Personal.Gender},         {"PersonalTitle", &card.Personal.PersonalTitle},
        {"MainEmail", &card.Personal.MainEmail},   {"EmailList", &card.Personal.EmailList},
        {"Birthday", &card.Personal.Birthday},     {"HomeStreet", &card.Home.Street},
        {"HomeCity", &card.Home.City},             {"HomeState", &card.Home.State},
        {"HomePostalCode", &card.Home.PostalCode}, {"HomeCountry", &card.Home.Country},
        {"HomeCountryCode", &card.Home.CountryCode}, {"HomePhone", &card.Home.Phone},
        {"HomeFax", &card.Home.Fax},               {"HomeCell", &card.Home.Cell},
        {"HomeWebsite", &card.Home.Website},       {"WorkStreet", &card.Work.Street},
        {"WorkCity", &card.Work.City},             {"WorkState", &card.Work.State},
        {"WorkPostalCode", &card.Work.PostalCode}, {"WorkCountry", &card.Work.Country},
        {"WorkCountryCode", &card.Work.CountryCode}, {"Company", &card.Work.Company},
        {"JobTitle", &card.Work.JobTitle},         {"Department", &card.Work.Department},
        {"Office", &card.Work.Office},             {"WorkPhone", &card.Work.Phone},
        {"WorkFax", &card.Work.Fax},               {"WorkCell", &card.Work.Cell},
        {"WorkWebsite", &card.Work.Website},       {"Notes", &card.Notes}};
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

Command ContactsCommand()
{
    return {"contacts", "list, find, add, back up, restore, export and import contacts", kContactsUsage, RunContacts};
}

Command CardCommand()
{
    return {"card", "show a card file",
            "Usage: velmar card show FILE [--json]\n\n"
            "Prints the filled fields of a card, one a line as NAME: VALUE, and \"Photo: yes\"\n"
            "when it holds a photo. --json prints every field keyed by its record name\n"
            "(Filled, FirstName, ..., Notes; the home and work fields with Home and Work in\n"
            "front where the names would meet) and Photo (true when the card holds one).\n",
            RunCard};
}

} // namespace velmar::cli
