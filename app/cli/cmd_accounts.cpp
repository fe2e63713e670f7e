/*
 * Implements the accounts command: it lists, adds and removes accounts itself and passes the other
 * verbs on. RunAccounts looks at the first word, and the verbs in its short list go to
 * AccountsMoreCommand unparsed, because that function declares a different set of options.
 * Otherwise it parses, and the verb with its argument count chooses List, Add, Remove or
 * AccountsCheckCommand. The three local ones open a CommandWorkspace and return at once with the
 * code Open gives when it fails; results go to stdout, remarks and errors to stderr.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "app/cli/password_input.h"

#include "core/accounts/accounts.h"
#include "core/common/text_util.h"
#include "core/pds/pds.h"

#include <iostream>
#include <optional>

namespace velmar::cli {

namespace {

// Kept by hand, apart from the parsers: a verb or option added to RunAccounts or
// AccountsMoreCommand needs its line here as well. Both parsers print this one text, which they
// take from ctx.usage.
constexpr std::string_view kUsage =
    "Usage: velmar [--data-root DIR] accounts list [--json]\n"
    "       velmar [--data-root DIR] accounts add NAME --server HOST --port PORT --user EMAIL\n"
    "                                [--password-stdin] [--pds PDS] [--inactive]\n"
    "       velmar [--data-root DIR] accounts remove NAME\n"
    "       velmar [--data-root DIR] accounts check NAME [--password-stdin]\n"
    "       velmar [--data-root DIR] accounts edit NAME [--server HOST] [--port PORT] [--user EMAIL]\n"
    "                                [--password-stdin] [--real-name TEXT] [--reply ADDRESS]\n"
    "                                [--return ADDRESS] [--pds PDS] [--card ID]\n"
    "       velmar [--data-root DIR] accounts rename OLD NEW\n"
    "       velmar [--data-root DIR] accounts move NAME up|down\n"
    "       velmar [--data-root DIR] accounts enable|disable NAME\n"
    "       velmar [--data-root DIR] accounts export NAME FILE.vla [--no-password]\n"
    "       velmar [--data-root DIR] accounts import FILE.vla\n\n"
    "list    the accounts in their order (never their passwords); --json gives camelCase\n"
    "        keys: name, server, port, user, active, created, realName, pds (true when set)\n"
    "add     a new account with its Inbox, Outbox, Sent, Draft and Trash folders; the\n"
    "        name keeps only letters, digits, space and ( ) - . [ ]; the password is\n"
    "        read from standard input and kept in the desktop keyring; without a\n"
    "        keyring (Secret Service) it is not stored, and commands that log in\n"
    "        take it with --password-stdin\n"
    "remove  the account, its folders with every message, and its keyring entry\n"
    "check   logs in to the account's server and prints its creation date and full\n"
    "        name, and keeps them as the accounts manager's check does: the account\n"
    "        is verified, the full name is the From name of its mail and the reply\n"
    "        and return names where those are empty; a refused check changes\n"
    "        nothing; --password-stdin reads the password from standard input instead\n"
    "        of the keyring (it is used for this check only, never stored)\n"
    "edit    changes the given fields only; ADDRESS is an e-mail address or \"Name <address>\";\n"
    "        an empty --pds clears the signature\n"
    "rename  gives the account a new name: its folder, its messages' account and its\n"
    "        keyring entry follow\n"
    "move    one place up or down in the order of the list and of Send / Receive\n"
    "enable  the account takes part in Send / Receive again (disable: it does not)\n"
    "export  writes the account's configuration to FILE, readable by you only; the password\n"
    "        is in it only obscured, not encrypted, unless --no-password leaves it out\n"
    "import  reads an account file: an account of that exact name is overwritten (its\n"
    "        messages kept), else a new one is made with its five folders\n";


// Opens the workspace with kReadOnly, as nothing is changed, and prints in the order of
// ws->Accounts. The text form has five tab-separated fields a line, the third of which joins
// server and port with a colon.
int List(const Context& ctx, bool json)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, kReadOnly))
        return *code;
    const TAccountList& list = ws->Accounts;
    if (json) {
        // Started as an array, so that an empty account list still prints as one.
        Json accounts = Json::array();
        for (const auto& a : list)
            accounts.push_back(AccountJson(*a));
        std::cout << JsonText(accounts);
    } else {
        for (const auto& a : list)
            std::cout << a->AccName << '\t' << a->Username << '\t' << a->VlmpServer << ':' << a->VlmpPort << '\t'
                      << (a->Active ? "active" : "inactive") << '\t'
                      << (a->Created.Valid ? IsoToText(a->Created) : std::string("unverified")) << '\n';
    }
    return kExitOk;
}

// Checks and normalizes what it can before the workspace is opened, so a bad address, PDS or
// password line ends the command with no account touched. AddAccount then takes the whole record
// and returns the name it used, which can differ from the one typed; the messages use the returned
// name.
int Add(const Context& ctx, const ArgParser& args)
{
    TAccInfo acc;
    acc.AccName = args.positional()[1];
    const auto server = args.Value("--server");
    const auto port = args.Value("--port");
    const auto user = args.Value("--user");
    // Parse cannot demand an option, so the three required ones are tested here, for presence and
    // not for content.
    if (!server || !port || !user)
        return UsageError("accounts", "add needs --server, --port and --user");
    // Server and user are kept in lower case, the port is only trimmed: " Mail.Example.ORG "
    // becomes "mail.example.org".
    acc.VlmpServer = ToLowerAscii(Trim(*server));
    acc.VlmpPort = Trim(*port);
    acc.Username = ToLowerAscii(Trim(*user));
    if (!AddressIsValid(acc.Username))
        return Fail("Invalid username: Please specify a valid e-mail address.");
    // The reply and return addresses start as the user's own address.
    acc.ReturnEmail.Email = acc.ReplyEmail.Email = acc.Username;
    // A missing --pds and a blank one both end as an empty signature, which skips the validity
    // check.
    acc.PDS = Trim(args.Value("--pds").value_or(""));
    if (!acc.PDS.empty() && !PdsIsValid(acc.PDS))
        return Fail("Your PDS signature is INVALID: Please correct the error or clear the signature field.");
    acc.Active = !args.Has("--inactive");
    if (args.Has("--password-stdin")) {
        std::string password;
        const bool read = ReadPasswordLine(password);
        acc.Password = std::move(password);
        if (!read)
            return Fail("the password on standard input is too long");
    }

    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.keyring = true}))
        return *code;
    std::string info;
    // Taken before the move below, after which the content of acc can no longer be relied on.
    const bool hasPassword = !acc.Password.empty();
    const Result<std::string> added = ws->AddAccount(std::move(acc), &info);
    if (!added)
        return Fail(added.error());
    const std::string& name = *added;
    std::cout << "added account " << name << '\n';
    // At most one remark follows. A text from AddAccount takes precedence; the keyring remark
    // appears only without one, when a password was given and the password store does not persist.
    if (!info.empty())
        std::cerr << "velmar: " << info << '\n';
    else if (hasPassword && !ws->Passwords->Persistent())
        std::cerr << "velmar: the password of account " << name
                  << " is not stored: no keyring is available; give it to send-receive and accounts check"
                     " with --password-stdin\n";
    return kExitOk;
}

// Opens the keyring as well, since the account's entry there goes with the account. No
// confirmation is asked: the verb and the name are enough.
int Remove(const Context& ctx, const std::string& name)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.keyring = true}))
        return *code;
    if (const Result<void> removed = ws->RemoveAccount(name); !removed)
        return Fail(removed.error());
    std::cout << "removed account " << name << '\n';
    return kExitOk;
}

int RunAccounts(Context& ctx)
{
    if (!ctx.args.empty()) {
        const std::string& verb = ctx.args[0];
        // Only the first word is looked at, and before parsing: the parser below would refuse
        // options such as --reply or --card as unknown.
        for (const char* more : {"edit", "rename", "move", "enable", "disable", "export", "import"})
            if (verb == more)
                return AccountsMoreCommand(ctx);
    }
    ArgParser args("accounts", ctx);
    args.Flag("--json");
    args.Flag("--password-stdin");
    args.Flag("--inactive");
    args.Option("--server");
    args.Option("--port");
    args.Option("--user");
    args.Option("--pds");
    if (!args.Parse(1, 2))
        return args.error();
    const std::string& verb = args.positional()[0];
    // The verb is a positional itself, and each verb is tied to its exact count, so "list work" or
    // a bare "add" falls through to the usage error at the end.
    if (verb == "list" && args.positional().size() == 1)
        return List(ctx, args.Has("--json"));
    if (verb == "add" && args.positional().size() == 2)
        return Add(ctx, args);
    if (verb == "remove" && args.positional().size() == 2)
        return Remove(ctx, args.positional()[1]);
    if (verb == "check" && args.positional().size() == 2)
        return AccountsCheckCommand(ctx, args.positional()[1], args.Has("--password-stdin"));
    return UsageError("accounts", "expected list, add NAME, remove NAME or check NAME");
}

} // namespace

Command AccountsCommand()
{
    return {"accounts", "list, add, edit, order, export, import and remove mail accounts", kUsage, RunAccounts};
}

} // namespace velmar::cli
