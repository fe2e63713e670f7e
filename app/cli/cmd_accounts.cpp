#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "app/cli/password_input.h"

#include "core/workspace/account_operations.h"
#include "core/accounts/accounts.h"
#include "core/common/text_util.h"
#include "core/pds/pds.h"
#include "core/settings/data_paths.h"
#include "platform/instance_lock.h"
#include "platform/keychain_store.h"

#include <string.h>

#include <iostream>
#include <optional>

namespace velmar::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: velmar [--data-root DIR] accounts list [--json]\n"
    "       velmar [--data-root DIR] accounts add NAME --server HOST --port PORT --user EMAIL\n"
    "                                [--password-stdin] [--pds PDS] [--inactive]\n"
    "       velmar [--data-root DIR] accounts remove NAME\n"
    "       velmar [--data-root DIR] accounts check NAME [--password-stdin]\n\n"
    "list    the accounts in their order (never their passwords); --json gives camelCase\n"
    "        keys: name, server, port, user, active, created, realName, pds (true when set)\n"
    "add     a new account with its Inbox, Outbox, Sent, Draft and Trash folders; the\n"
    "        name keeps only letters, digits, space and ( ) - . [ ]; the password is\n"
    "        read from standard input and kept in the desktop keyring; without a\n"
    "        keyring (Secret Service) it is not stored, and commands that log in\n"
    "        take it with --password-stdin\n"
    "remove  the account, its folders with every message, and its keyring entry\n"
    "check   logs in to the account's server and prints its creation date and full\n"
    "        name; --password-stdin reads the password from standard input instead\n"
    "        of the keyring (it is used for this check only, never stored)\n";


std::optional<TDataPaths> Paths(const Context& ctx, int& code)
{
    std::string error;
    auto paths = PrepareDataPaths(ctx.dataRoot, &error);
    if (!paths)
        code = Fail(error);
    return paths;
}

int List(const Context& ctx, const TDataPaths& paths, bool json)
{
    (void)ctx;
    TAccountList list;
    if (!LoadAccounts(list, paths.AccountsDir, nullptr))
        return Fail("cannot read " + (paths.AccountsDir / kAccountsFileName).string());
    if (json) {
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

int Add(const TDataPaths& paths, const ArgParser& args)
{
    TAccInfo acc;
    acc.AccName = args.positional()[1];
    const auto server = args.Value("--server");
    const auto port = args.Value("--port");
    const auto user = args.Value("--user");
    if (!server || !port || !user)
        return UsageError("accounts", "add needs --server, --port and --user");
    acc.VlmpServer = ToLowerAscii(Trim(*server));
    acc.VlmpPort = Trim(*port);
    acc.Username = ToLowerAscii(Trim(*user));
    if (!AddressIsValid(acc.Username))
        return Fail("Invalid username: Please specify a valid e-mail address.");
    // The reply and return addresses start as the user's own address.
    acc.ReturnEmail.Email = acc.ReplyEmail.Email = acc.Username;
    acc.PDS = Trim(args.Value("--pds").value_or(""));
    if (!acc.PDS.empty() && !PdsIsValid(acc.PDS))
        return Fail("Your PDS signature is INVALID: Please correct the error or clear the signature field.");
    acc.Active = !args.Has("--inactive");
    if (args.Has("--password-stdin") && !ReadPasswordLine(acc.Password))
        return Fail("the password on standard input is too long");

    platform::SingleInstanceLock lock(paths.DataRoot);
    if (lock.TryLock() != platform::SingleInstanceLock::State::Locked)
        return Fail(platform::kAlreadyRunningText);
    platform::QtRuntime qt;
    platform::KeychainPasswordStore store(std::string(platform::kKeyringService), platform::KeychainPasswordStore::Silent());
    TAccountList list;
    if (!LoadAccounts(list, paths.AccountsDir, &store))
        return Fail("cannot read " + (paths.AccountsDir / kAccountsFileName).string());
    std::string info;
    const bool hasPassword = !acc.Password.empty();
    const AccountChange r = AddAccount(list, paths.AccountsDir, &store, std::move(acc), &info);
    const std::string name = list.empty() ? std::string() : list.back()->AccName;
    FreeAccounts(list);
    switch (r) {
    case AccountChange::Done:
        std::cout << "added account " << name << '\n';
        if (!info.empty())
            std::cerr << "velmar: " << info << '\n';
        else if (hasPassword && !store.Persistent())
            std::cerr << "velmar: the password of account " << name
                      << " is not stored: no keyring is available; give it to send-receive and accounts check"
                         " with --password-stdin\n";
        return kExitOk;
    case AccountChange::Failed:
        return Fail("cannot write " + (paths.AccountsDir / kAccountsFileName).string());
    default:
        return Fail(info);
    }
}

int Remove(const TDataPaths& paths, const std::string& name)
{
    platform::SingleInstanceLock lock(paths.DataRoot);
    if (lock.TryLock() != platform::SingleInstanceLock::State::Locked)
        return Fail(platform::kAlreadyRunningText);
    platform::QtRuntime qt;
    platform::KeychainPasswordStore store(std::string(platform::kKeyringService), platform::KeychainPasswordStore::Silent());
    TAccountList list;
    if (!LoadAccounts(list, paths.AccountsDir, &store))
        return Fail("cannot read " + (paths.AccountsDir / kAccountsFileName).string());
    TAccInfo* acc = FindAccount(list, name);
    if (!acc) {
        FreeAccounts(list);
        return Fail("no account named \"" + name + "\"");
    }
    const AccountChange r = RemoveAccount(list, paths.AccountsDir, &store, acc);
    FreeAccounts(list);
    if (r != AccountChange::Done)
        return Fail("cannot write " + (paths.AccountsDir / kAccountsFileName).string());
    std::cout << "removed account " << name << '\n';
    return kExitOk;
}

int RunAccounts(Context& ctx)
{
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
    int code = kExitOk;
    const auto paths = Paths(ctx, code);
    if (!paths)
        return code;
    if (verb == "list" && args.positional().size() == 1)
        return List(ctx, *paths, args.Has("--json"));
    if (verb == "add" && args.positional().size() == 2)
        return Add(*paths, args);
    if (verb == "remove" && args.positional().size() == 2)
        return Remove(*paths, args.positional()[1]);
    if (verb == "check" && args.positional().size() == 2)
        return AccountsCheckCommand(ctx, args.positional()[1], args.Has("--password-stdin"));
    return UsageError("accounts", "expected list, add NAME, remove NAME or check NAME");
}

} // namespace

Command AccountsCommand() { return {"accounts", "list, add and remove mail accounts", kUsage, RunAccounts}; }

} // namespace velmar::cli
