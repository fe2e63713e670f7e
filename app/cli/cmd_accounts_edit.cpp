/*
 * Carries out the account verbs edit, rename, move, enable, disable, export and import.
 * AccountsMoreCommand parses one option set for all of them, refuses options that belong to
 * another verb, and picks the action by verb and argument count. Edit opens its own workspace,
 * since it reads a password before that; the others pass a lambda to WithWorkspace, which opens
 * the workspace and runs it. Results go to stdout, errors and remarks to stderr.
 */
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/password_input.h"

#include "core/common/text_util.h"
#include "core/workspace/account_file.h"
#include "core/pds/pds.h"

#include <iostream>

namespace velmar::cli {

namespace {

// "Name <address>" or a bare address.
std::optional<TEma> AddressArgument(const std::string& text)
{
    TEma ema;
    const auto open = text.rfind('<');
    if (open != std::string::npos && !text.empty() && Trim(text).back() == '>') {
        ema.Name = Trim(text.substr(0, open));
        // The trimmed text ends in ">", so inner does too, and cutting one character removes just
        // that.
        const std::string inner = Trim(text.substr(open + 1));
        ema.Email = ToLowerAscii(Trim(inner.substr(0, inner.size() - 1)));
    } else {
        ema.Email = ToLowerAscii(Trim(text));
    }
    if (!ema.Email.empty() && !AddressIsValid(ema.Email))
        return std::nullopt;
    return ema;
}

// Overlays the given options on a copy of the stored account and hands the whole record to
// EditAccount, so fields not named keep their values and a refused option leaves the account as it
// was.
int Edit(const Context& ctx, const ArgParser& args, const std::string& name)
{
    // Stays unset without --password-stdin, which is not the same as an empty password: only a set
    // value replaces the stored one further down.
    std::optional<std::string> password;
    if (args.Has("--password-stdin")) {
        std::string typed;
        const bool read = ReadPasswordLine(typed);
        password = std::move(typed);
        if (!read)
            return Fail("the password on standard input is too long");
    }
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.keyring = true}))
        return *code;
    const TAccInfo* account = ws->FindAccount(name);
    if (!account)
        return Fail("no account named \"" + name + "\"");
    TAccInfo values = *account;
    if (const auto v = args.Value("--server"))
        values.VlmpServer = ToLowerAscii(Trim(*v));
    if (const auto v = args.Value("--port"))
        values.VlmpPort = Trim(*v);
    if (const auto v = args.Value("--user")) {
        values.Username = ToLowerAscii(Trim(*v));
        if (!AddressIsValid(values.Username))
            return Fail("Invalid username: Please specify a valid e-mail address.");
    }
    if (password)
        values.Password = *password;
    if (const auto v = args.Value("--real-name"))
        values.RealName = Trim(*v);
    // Spelling out the first pair fixes the element type for the second. The pointers lead into
    // the local copy, so a bad --return after a good --reply still saves nothing.
    for (const auto& [option, field] : {std::pair{"--reply", &values.ReplyEmail}, {"--return", &values.ReturnEmail}}) {
        if (const auto v = args.Value(option)) {
            const auto ema = AddressArgument(*v);
            if (!ema)
                return Fail(std::string(option) + ": \"" + *v + "\" is not a valid e-mail address");
            *field = *ema;
        }
    }
    // A blank value clears the signature and skips the check.
    if (const auto v = args.Value("--pds")) {
        values.PDS = Trim(*v);
        if (!values.PDS.empty() && !PdsIsValid(values.PDS))
            return Fail("Your PDS signature is INVALID: Please correct the error or clear the signature field.");
    }
    if (const auto v = args.Value("--card"))
        values.CardId = Trim(*v);
    std::string notice;
    const auto edited = ws->EditAccount(name, std::move(values), &notice);
    if (!edited)
        return Fail(edited.error());
    if (!notice.empty())
        std::cerr << "velmar: " << notice << '\n';
    std::cout << "saved account " << *edited << '\n';
    return kExitOk;
}

// Runs op on an opened workspace that lives until the function returns. op is called at once, so
// the lambdas may capture the caller's locals by reference.
template <class Op>
int WithWorkspace(const Context& ctx, Op op)
{
    CommandWorkspace ws;
    if (const auto code = ws.Open(ctx, {.keyring = true}))
        return *code;
    return op(*ws);
}

// Finds the account's index and asks MoveAccount for the neighbouring one. With three accounts,
// "down" on index 1 asks for 2, while on index 2 the test 2 + 1 == 3 holds and nothing moves,
// which counts as success. The same test keeps at - 1 from wrapping at index 0. Any direction
// other than "up" is treated as "down", so the caller must check the word.
int Position(Workspace& ws, const std::string& name, const std::string& direction)
{
    size_t at = 0;
    while (at < ws.Accounts.size() && ws.Accounts[at]->AccName != name)
        ++at;
    if (at == ws.Accounts.size())
        return Fail("no account named \"" + name + "\"");
    if (direction == "up" ? at == 0 : at + 1 == ws.Accounts.size()) {
        std::cout << "account " << name << " stays where it is\n";
        return kExitOk;
    }
    const auto moved = ws.MoveAccount(name, direction == "up" ? at - 1 : at + 1);
    if (!moved)
        return Fail(moved.error());
    std::cout << "moved account " << name << ' ' << direction << '\n';
    return kExitOk;
}

} // namespace

int AccountsMoreCommand(Context& ctx)
{
    ArgParser args("accounts", ctx);
    args.Flag("--password-stdin");
    args.Flag("--no-password");
    for (const char* option : {"--server", "--port", "--user", "--real-name", "--reply", "--return", "--pds", "--card"})
        args.Option(option);
    if (!args.Parse(2, 3))
        return args.error();
    const auto& p = args.positional();
    const std::string& verb = p[0];
    const bool editing = verb == "edit";
    // Value is set even for an empty text, so an empty --pds with another verb is refused too.
    // Without this check such options would be accepted and ignored.
    if (!editing && (args.Has("--password-stdin") || args.Value("--server") || args.Value("--port") ||
                     args.Value("--user") || args.Value("--real-name") || args.Value("--reply") ||
                     args.Value("--return") || args.Value("--pds") || args.Value("--card")))
        return UsageError("accounts", "the field options belong to accounts edit");
    if (args.Has("--no-password") && verb != "export")
        return UsageError("accounts", "--no-password belongs to accounts export");
    // p counts the verb as well. A known verb with the wrong count matches no branch and ends in
    // the usage error at the bottom.
    if (editing && p.size() == 2)
        return Edit(ctx, args, p[1]);
    if (verb == "rename" && p.size() == 3)
        return WithWorkspace(ctx, [&](Workspace& ws) {
            const auto renamed = ws.RenameAccount(p[1], p[2]);
            if (!renamed)
                return Fail(renamed.error());
            std::cout << "renamed account " << p[1] << " to " << *renamed << '\n';
            return kExitOk;
        });
    if (verb == "move" && p.size() == 3 && (p[2] == "up" || p[2] == "down"))
        return WithWorkspace(ctx, [&](Workspace& ws) { return Position(ws, p[1], p[2]); });
    if ((verb == "enable" || verb == "disable") && p.size() == 2)
        return WithWorkspace(ctx, [&](Workspace& ws) {
            // Both verbs share this branch: the comparison yields true for enable and false for
            // disable.
            const auto set = ws.SetAccountActive(p[1], verb == "enable");
            if (!set)
                return Fail(set.error());
            std::cout << "account " << p[1] << (verb == "enable" ? " is active\n" : " is inactive\n");
            return kExitOk;
        });
    if (verb == "export" && p.size() == 3)
        return WithWorkspace(ctx, [&](Workspace& ws) {
            const bool withPassword = !args.Has("--no-password");
            const auto exported = ws.ExportAccount(p[1], p[2], withPassword);
            if (!exported)
                return Fail(exported.error());
            std::cout << "exported account " << p[1] << " to " << p[2] << (withPassword ? "" : " without its password")
                      << '\n';
            // Sent to stderr so that stdout keeps its single result line.
            if (withPassword)
                std::cerr << "velmar: note: " << kObscuredPasswordNote
                          << " Keep the file private, or export with --no-password.\n";
            return kExitOk;
        });
    if (verb == "import" && p.size() == 2)
        return WithWorkspace(ctx, [&](Workspace& ws) {
            const auto imported = ws.ImportAccount(p[1]);
            if (!imported)
                return Fail(imported.error());
            std::cout << (imported->created ? "imported account " : "overwrote account ") << imported->name << '\n';
            return kExitOk;
        });
    return UsageError("accounts", "expected edit NAME, rename OLD NEW, move NAME up|down, enable NAME, disable NAME,"
                                  " export NAME FILE or import FILE");
}

} // namespace velmar::cli
