/*
 * Shows how a message file is built, unpacks its parts into a folder, or builds a new message, as
 * three subcommands. The functions at the end pair a name and help text with a Run function, which
 * declares its options, parses them, checks the input and returns an exit code. Reading takes the
 * header first, without a password, and then the parts, which may need one. Building has two
 * routes, a sender typed on the command line or an account's mail session; both meet in
 * BuildAndPrint, and BuiltMessage carries the result on to OUT or to the Outbox.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"

#include "core/common/address.h"
#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/temp_file.h"
#include "core/common/text_util.h"
#include "core/container/message_save.h"
#include "core/container/structure_report.h"
#include "core/pds/pds.h"
#include "core/pds/pds_status.h"
#include "core/mailbox/mail_session.h"
#include "core/mailbox/message_store.h"

#include <algorithm>
#include <iostream>

namespace velmar::cli {

namespace {

// The help text of inspect spells out 3 and 4, so a change here has to be made there too. Extract
// returns the same two codes.
constexpr int kExitPasswordMissing = 3;
constexpr int kExitWrongPassword = 4;

// Labels carry names, addresses and subjects from the file: a name holding
// ESC must not reach the terminal as a control sequence.
void PrintTree(std::ostream& out, const ReportNode& node, int depth)
{
    // Two spaces per level: a node at depth 2 is indented by four. Only the label is filtered, as
    // the indent and line end are ours.
    out << std::string(size_t(depth) * 2, ' ') << TerminalSafeText(node.Label) << '\n';
    for (const ReportNode& child : node.Children)
        PrintTree(out, child, depth + 1);
}

// Maps a report whose header was read to an exit code. RunInspect deals with an unreadable header
// before it calls this.
int ExitForParts(const StructureReport& r)
{
    // Tested before PartsResult, so a missing password gives 3 whatever result the parts carry.
    if (r.Password == ReportPassword::Missing || r.Password == ReportPassword::PdsMissing)
        return kExitPasswordMissing;
    if (r.PartsResult == kOpenWrongPassword)
        return kExitWrongPassword;
    return r.PartsResult == kOpenOk ? kExitOk : kExitFailure;
}

// Goes to stderr so that stdout holds just the results, which a script can read as paths or JSON.
void PrintMessage(const TMessageText& m)
{
    std::cerr << "velmar: " << m.Text << " " << m.Detail << '\n';
}

// --password-stdin reads one line; the plain option shows in the process list.
std::optional<std::string> PasswordOption(const ArgParser& args)
{
    // The flag wins when both options are given; --password is then not looked at.
    if (args.Has("--password-stdin")) {
        std::string line;
        std::getline(std::cin, line);
        // getline drops the '\n' but keeps the '\r' of a CRLF line end, so "secret\r" has to
        // become "secret" or the password would not match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line or closed input gives a present but empty password, not nullopt. Pack and
        // extract treat the two alike through value_or("").
        return line;
    }
    return args.Value("--password");
}

// Prints what could be read even when the parts stay locked: the header still appears, and the
// exit code tells how the parts fared.
int RunInspect(Context& ctx)
{
    ArgParser args("inspect", ctx);
    args.Option("--password");
    args.Flag("--password-stdin");
    args.Flag("--json");
    if (!args.Parse(1, 1))
        return args.error();
    const std::string path = args.positional()[0];
    ReportOptions options;
    options.Password = PasswordOption(args);
    const StructureReport r = BuildStructureReport(path, options);
    // Without a header there is nothing to show, so this is the one read failure that ends the
    // command before printing.
    if (!r.HeaderRead)
        return Fail("cannot read " + path + ": not a readable message file");
    const int code = ExitForParts(r);
    if (args.Has("--json")) {
        // True in the same cases in which ExitForParts returns kExitOk. It tells StructureJson
        // whether the parts can be listed, so that unread parts are not taken for a message with
        // none; keep the two conditions in step.
        const bool partsRead = r.Password != ReportPassword::Missing && r.Password != ReportPassword::PdsMissing &&
                               r.PartsResult == kOpenOk;
        std::cout << JsonText(StructureJson(r, partsRead));
    } else {
        // The root of StructureTree is skipped and its children start at the left edge, while
        // HeaderTree is printed with its root.
        for (const ReportNode& group : r.StructureTree.Children)
            PrintTree(std::cout, group, 0);
        PrintTree(std::cout, r.HeaderTree, 0);
    }
    // One explanation at most: the password states come first, so the result of opening the parts
    // is not reported on top of them.
    if (r.Password == ReportPassword::Missing)
        std::cerr << "velmar: Password not provided... the parts of this message are protected (use --password)\n";
    else if (r.Password == ReportPassword::PdsMissing)
        std::cerr << "velmar: PDS password not found... the parts of this message are protected\n";
    else if (r.PartsResult != kOpenOk)
        PrintMessage(OpenFailureText(r.PartsResult));
    return code;
}

// Checks the header, the password and the parts before it creates the folder, so a file that
// cannot be opened leaves no empty folder behind.
int RunExtract(Context& ctx)
{
    ArgParser args("extract", ctx);
    args.Option("--password");
    args.Flag("--password-stdin");
    if (!args.Parse(2, 2))
        return args.error();
    const std::string path = args.positional()[0];
    const std::filesystem::path dir = args.positional()[1];
    THead head;
    if (!ReadContainerHeader(path, head))
        return Fail("cannot read " + path + ": not a readable message file");
    // Trimmed before the test below, so a password of blanks counts as none given.
    std::string password = Trim(PasswordOption(args).value_or(""));
    if (HeadIsProtected(head) && password.empty())
        return Fail("the parts of this message are protected; give --password", kExitPasswordMissing);
    // A password given for an unprotected message is dropped, so the parts open as if it had not
    // been passed.
    if (!HeadIsProtected(head))
        password.clear();
    OpenedParts opened = OpenAllParts(path, password);
    if (opened.result != kOpenOk) {
        const TMessageText m = OpenFailureText(opened.result);
        return Fail(m.Text + " " + m.Detail, opened.result == kOpenWrongPassword ? kExitWrongPassword : kExitFailure);
    }
    // The error code is not examined: the is_directory test decides, which covers a folder that
    // was already there as well as one that could not be made. The ec overloads also keep these
    // calls from throwing.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec))
        return Fail("cannot create folder " + dir.string());
    int bodies = 0;
    // One creator serves the whole loop, since two attachments of the same message may carry the
    // same name.
    FreeNameCreator names(dir);
    for (const TFilePart& p : opened.parts) {
        // Other kinds of part are skipped without a message.
        if (p.Signature != kBodySignature && p.Signature != kAttachmentSignature)
            continue;
        // The counter moves for bodies only: body, attachment, body gives body-1.txt, the
        // attachment's name, body-2.txt. Attachment names come from the message, so they are
        // reduced to a plain file name before being joined to the folder.
        const std::string name = p.Signature == kBodySignature ? "body-" + std::to_string(++bodies) + ".txt"
                                                                 : PlainFileName(p.FileName);
        const auto target = names.Create(name);
        // The first failure ends the command; files written for earlier parts stay in the folder.
        if (!target || !ExtractPartContent(p.Signature, p.StoreFile, *target))
            return Fail("cannot write " + (dir / name).string());
        // Prints the path in fact used, which can differ from the wanted name after a clash.
        std::cout << target->string() << '\n';
    }
    return kExitOk;
}

// Builds through the compose session's request and build, as the mail
// window does; `out` receives the file unless the message goes to the store.
int BuildAndPrint(BuildRequest request, std::optional<std::filesystem::path> out, BuiltMessage& built)
{
    built = BuildMessage(std::move(request));
    // Printed before Ok is tested, because a successful build can carry warnings too.
    for (const TMessageText& msg : built.Messages)
        PrintMessage(msg);
    if (!built.Ok)
        return kExitFailure;
    // With no `out`, the built file is left in place and the caller must place or remove it
    // through `built`.
    if (out) {
        if (const Result<void> put = PutBuiltFile(built.File, *out); !put) {
            // The built file is a temporary one, so it is removed when it cannot be put at its
            // destination.
            RemoveQuietly(built.File);
            return Fail(put.error());
        }
        std::cout << out->string() << '\n';
    }
    return kExitOk; // written: what was printed above are warnings
}

// Every missing attachment is named before the command fails, as a build does.
bool AttachmentsExist(const std::vector<std::string>& paths)
{
    bool all = true;
    for (const std::string& a : paths) {
        // With the error code, a path that cannot be examined counts as missing instead of
        // throwing. A folder fails the test as well.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(a, ec)) {
            PrintMessage({"Attachments...", "Error occurred",
                          "The file \"" + PlainFileName(a) + "\" does not exist or cannot be accessed."});
            all = false;
        }
    }
    return all;
}

// Validates the arguments shared by both routes first, then either fills a MessageToSave directly
// or drives a MailSession as the window would.
int RunPack(Context& ctx)
{
    ArgParser args("pack", ctx);
    for (const char* o : {"--from", "--from-name", "--subject", "--password", "--priority", "--account"})
        args.Option(o);
    args.Option("--to", true);
    args.Option("--body", true);
    args.Option("--attach", true);
    args.Flag("--password-stdin");
    args.Flag("--outbox");
    // Looked up in the raw arguments because Parse needs the number of positionals beforehand:
    // none with --outbox, otherwise exactly one, OUT.
    const bool outbox = std::find(ctx.args.begin(), ctx.args.end(), "--outbox") != ctx.args.end();
    if (!args.Parse(outbox ? 0 : 1, outbox ? 0 : 1))
        return args.error();
    const auto from = args.Value("--from");
    const auto to = args.Values("--to");
    const auto subject = args.Value("--subject");
    const auto accountName = args.Value("--account");
    // Past this check, a missing --account means that --from is present, which the route without
    // an account relies on when it dereferences `from`.
    if ((!from && !accountName) || to.empty() || !subject)
        return UsageError("pack", "--from or --account, --to and --subject are required");
    if (outbox && !accountName)
        return UsageError("pack", "--outbox needs --account");
    // "Name <address>" is taken as the address alone; the message lists bare addresses.
    std::vector<std::string> addressees;
    for (const std::string& a : to) {
        const Result<TEma> parsed = ParseAddress(a);
        if (!parsed)
            return UsageError("pack", "--to " + parsed.error());
        addressees.push_back(parsed->Email);
    }
    const std::string priorityText = args.Value("--priority").value_or("Normal");
    std::optional<MailPriority> priority;
    // Case does not matter, so "high" selects High. A word that matches none leaves `priority`
    // empty and is refused below.
    for (MailPriority p : {MailPriority::Low, MailPriority::Normal, MailPriority::High})
        if (EqualsIgnoreCase(priorityText, PriorityName(p)))
            priority = p;
    if (!priority)
        return UsageError("pack", "--priority is Low, Normal or High");
    const auto bodyArgs = args.Values("--body");
    // The message spells the limit out, so it has to change together with kMaxBodies.
    if (bodyArgs.size() > kMaxBodies)
        return UsageError("pack", "at most 10 bodies");
    std::vector<std::string> bodies;
    for (const std::string& b : bodyArgs) {
        // "@notes.txt" reads the body from notes.txt; anything else, an empty string included, is
        // the text itself.
        if (!b.empty() && b[0] == '@') {
            const auto text = ReadFileText(b.substr(1), kContainerSizeLimit);
            if (!text)
                return Fail("cannot read body file " + b.substr(1));
            bodies.push_back(*text);
        } else {
            bodies.push_back(b);
        }
    }
    const auto attachments = args.Values("--attach");
    // Readers trim the password they are given, so the writer does too.
    std::string password = Trim(PasswordOption(args).value_or(""));
    // Counts bytes after trimming, not characters: 128 pass, 129 are refused, and letters outside
    // ASCII use up more than one in UTF-8.
    if (password.size() > 128)
        return Fail("the password is longer than 128 bytes");
    // Empty means the store is the destination, and BuildAndPrint reads it that way. With --outbox
    // there is no positional to index.
    const std::optional<std::filesystem::path> out =
        outbox ? std::nullopt : std::optional<std::filesystem::path>(args.positional()[0]);

    BuiltMessage built;
    if (!accountName) {
        // No account: the sender as given, no PDS checksum.
        const Result<TEma> sender = ParseAddress(*from);
        if (!sender)
            return UsageError("pack", "--from " + sender.error());
        MessageToSave m;
        // --from-name takes precedence; without it the name in 'Name <address>' is kept for the
        // sender, unlike for addressees.
        m.Head.From = {args.Value("--from-name").value_or(sender->Name), sender->Email};
        m.Head.Return = m.Head.From;
        m.Head.Reply = m.Head.From;
        m.Head.Addressees = addressees;
        m.Head.Subject = *subject;
        m.Head.Mailer = MailerText();
        m.Head.Priority = std::string(PriorityName(*priority));
        m.Head.Created = IsoStampNow();
        for (const std::string& b : bodies)
            m.Bodies.push_back({{}, b});
        for (const std::string& a : attachments)
            m.Attachments.push_back({a, PlainFileName(a), std::nullopt});
        m.Password = password;
        if (!m.Password.empty())
            m.Head.Password = "External";
        // `m` is moved from here and must not be used afterwards.
        BuildRequest request{std::move(m), {}};
        try {
            request.Output = FreshTempFile();
        } catch (const std::filesystem::filesystem_error&) {
            return Fail("cannot create a temporary file");
        }
        // This route never has --outbox, which requires an account, so `out` is set and the
        // command ends here.
        return BuildAndPrint(std::move(request), out, built);
    }

    // The sending account: its identity, its PDS checksum and, with --outbox, its Outbox.
    CommandWorkspace ws;
    // Locked only when the message goes into the store.
    if (const auto code = ws.Open(ctx, {.lock = outbox}))
        return *code;
    if (!ws->FindAccount(*accountName))
        return Fail("no account " + *accountName);
    MailContext context;
    context.Accounts = &ws->Accounts;
    context.AccountsDir = ws->Paths.AccountsDir;
    context.ContactsDir = ws->Paths.ContactsDir;
    // Null without --outbox, matching the workspace, which is locked only when the message goes
    // into the store.
    context.Store = outbox ? &ws->store() : nullptr;
    context.Pds = {&ws->Accounts, ws->Paths.ContactsDir};
    context.Now = [] { return IsoStampNow(); };
    MailSession session(std::move(context), MailMode::New, nullptr);
    session.SelectAccount(*accountName);
    // Reading the account back shows whether the selection was accepted; the name is already known
    // to exist at this point.
    if (session.account() != *accountName)
        return Fail("the account " + *accountName + " is not active");
    for (const std::string& a : addressees)
        session.AddAddressee(a);
    session.SetSubject(*subject);
    // The session offers only a step to the next priority, so this steps until the wanted one
    // comes up. It relies on the cycle reaching all three values; a skipped one would loop
    // forever.
    while (session.priority() != *priority)
        session.CyclePriority();
    // Removes the session's first body before the --body texts go in, so that it is not saved
    // alongside them.
    session.DeleteBody(0);
    for (const std::string& b : bodies)
        if (const auto at = session.AddBody())
            session.SetBodyText(*at, b);
    // Attachments of the command line belong to the message, not to a body.
    session.SetActiveBody(std::nullopt);
    if (!AttachmentsExist(attachments))
        return kExitFailure;
    for (const std::string& a : attachments)
        session.AddAttachment(a);
    if (!password.empty()) {
        // The session expects the password and its repetition. The command line has no second
        // entry to compare, so both are the same.
        std::string again = password;
        session.ConfirmProtection(password, again, false);
    }
    if (const MailSession::Check check = session.CheckBefore(outbox); check != MailSession::Check::Ok) {
        const TMessageText m = session.CheckMessage(check, outbox);
        return Fail(m.Text + (m.Detail.empty() ? "" : " " + m.Detail));
    }
    // Stops here on a failed build, or when OUT has already been written and printed. Only a
    // successful --outbox build goes on to Place.
    if (const int code = BuildAndPrint(session.MakeBuildRequest(), out, built); code != kExitOk || !outbox)
        return code;
    const Result<std::filesystem::path> placed = session.Place(built, true);
    if (!placed) {
        // The message did not reach the Outbox, so its built file would otherwise be left behind.
        RemoveQuietly(built.File);
        return Fail("cannot add the message to " + *accountName + "\\Outbox\\: " + placed.error());
    }
    std::cout << placed->string() << '\n';
    return kExitOk;
}

} // namespace

// The help text repeats the options that RunInspect registers and the exit codes it returns, so
// the two have to be changed together.
Command InspectCommand()
{
    return {"inspect", "show how a message file is built",
            "Usage: velmar inspect FILE [--password PW | --password-stdin] [--json]\n\n"
            "Prints the structure report of a message file: its parts and every header field.\n"
            "--json prints {\"Head\": {...}, \"Parts\": [...]} keyed by the header and part record\n"
            "names (Subject, PostMasters, FileName, ...); Parts is left out when the parts were not read.\n"
            "Exit codes: 0 ok, 1 unreadable, 3 the parts need a password, 4 wrong password.\n",
            RunInspect};
}

Command ExtractCommand()
{
    return {"extract", "write a message's bodies and attachments to a folder",
            "Usage: velmar extract FILE DIR [--password PW | --password-stdin]\n\n"
            "Writes the bodies as body-1.txt, body-2.txt, ... and the attachments under their\n"
            "names (made plain; a clash gets a numbered suffix). Nothing is written outside DIR.\n",
            RunExtract};
}

Command PackCommand()
{
    // The name matches the one RunPack gives to ArgParser and UsageError; a rename has to cover
    // all of them.
    return {"pack", "build a message file",
            "Usage: velmar pack OUT --from EMAIL [--from-name NAME] --to ADDR [--to ADDR ...]\n"
            "                   --subject TEXT [--body TEXT|@FILE ...] [--attach PATH ...]\n"
            "                   [--password PW | --password-stdin] [--priority Low|Normal|High]\n"
            "       velmar [--data-root DIR] pack (OUT | --outbox) --account NAME --to ADDR ... --subject TEXT ...\n\n"
            "Builds a message file as the compose window saves it. --password-stdin keeps the\n"
            "password out of the process list. With --account the sender, Return and Reply come\n"
            "from that account, whose valid PDS adds the PDS checksum; --outbox places the\n"
            "message in the account's Outbox as <Id>.dat with its index entry. --to and --from\n"
            "take one address each, bare or as 'Name <address>'; the message lists the address alone.\n",
            RunPack};
}

} // namespace velmar::cli
