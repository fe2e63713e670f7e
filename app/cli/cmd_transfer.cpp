// send-receive and accounts check: the same runner and account check the
// windows use, driven by a Qt event loop and printed as they go.
#include "app/cli/command_workspace.h"
#include "app/cli/commands.h"
#include "app/cli/password_input.h"

#include "core/accounts/accounts.h"
#include "core/common/iso_time.h"
#include "core/protocol/account_check.h"
#include "core/mailbox/folder_mail_store.h"
#include "core/protocol/runner.h"
#include "core/settings/settings.h"
#include "core/mailbox/message_store.h"
#include "platform/vlmp_socket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <iostream>
#include <optional>

namespace velmar::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: velmar [--data-root DIR] send-receive [--account NAME [--password-stdin]]\n"
    "                                              [--send-only|--receive-only]\n\n"
    "Runs one Send / Receive run: sends what waits in the Outbox folders and files new\n"
    "messages in the Inbox folders, account after account, printing the communication\n"
    "log as it goes (failure lines begin with \">>>  \"). Exit status 0 when the run\n"
    "ended without an error, 1 otherwise.\n\n"
    "The passwords come from the desktop keyring (Secret Service). With --account\n"
    "NAME, --password-stdin reads that account's password from standard input\n"
    "instead, for this run only: it is never shown or stored. An account without\n"
    "a password is named on standard error; asked for alone, it ends the command\n"
    "with status 1 before anything is sent.\n";

// Opens the data root for a run: locked, with the keyring's passwords.
std::optional<int> Load(const Context& ctx, CommandWorkspace& ws)
{
    // A returned status means the workspace is not usable; nullopt means it is open and the proxy
    // password is loaded.
    if (const auto code = ws.Open(ctx, {.keyring = true}))
        return code;
    // A proxy password still in the settings file of an older version is
    // taken over into the keyring and dropped from the file, as at start-up.
    TSettings& settings = ws->Settings;
    // Read before LoadProxyPassword runs, so that the decision to save rests on where the password
    // was when the settings were opened.
    const bool passwordInFile = settings.ProxyPasswordFromFile;
    LoadProxyPassword(settings, *ws->Passwords);
    // Only a store that outlives the process may take the password over; otherwise dropping it
    // from the file would lose it.
    if (passwordInFile && ws->Passwords->Persistent())
        SaveSettingsFile(settings, ws->Paths.SettingsFile);
    return std::nullopt;
}

// The account's password for this run: from standard input when asked
// (held in memory only), else the stored one; a failure status when there is none.
std::optional<int> TakePassword(const TAccInfo& acc, bool fromStdin, PasswordStore* store, SecretText& password)
{
    if (fromStdin) {
        std::string line;
        const bool read = ReadPasswordLine(line);
        password = std::move(line);
        // A false read means the line was too long. An empty line is read without error and caught
        // by the next test.
        if (!read)
            return Fail("the password on standard input is too long");
        if (password.empty())
            return Fail("no password on standard input");
        return std::nullopt;
    }
    // Reached only without --password-stdin, so a stored password is never a silent substitute for
    // one missing from standard input.
    if (acc.Password.empty())
        return Fail(MissingPasswordText(acc, store));
    password = acc.Password;
    return std::nullopt;
}

// Prints the log as it grows and ties the runner to a socket.
class CliTransferHost final : public TransferHost {
public:
    // The lambdas look up `runner` when an event arrives, not now. That lets the host be built
    // first, although the runner needs the host and the host needs the runner.
    CliTransferHost()
        : socket_({[this](int code) { runner->OnConnected(code); },
                   [this](std::string_view bytes) { runner->OnBytesReceived(bytes); },
                   [this] { runner->OnAllSent(); }, [this] { runner->OnClosed(); }, [this] { runner->OnError(); },
                   [this] { runner->Tick(); }})
    {
    }

    void Connect(const vlmp::ConnectAction& action) override
    {
        // The failure is delivered from the event loop, not from inside this call, so the runner
        // is not entered again while it is still asking for the connection.
        if (!socket_.Connect(action.host, action.port, action.proxy))
            QTimer::singleShot(0, [this] { runner->OnConnectStartFailed(); });
    }
    void Send(std::string bytes) override { socket_.Send(bytes); }
    void CloseSocket() override { socket_.Close(); }
    void Report(const vlmp::Report& report) override
    {
        // Status-only reports are left out of the log. std::endl flushes each line, so the log
        // also grows live through a pipe.
        if (report.kind != vlmp::ReportKind::StatusOnly)
            std::cout << report.text << std::endl;
    }
    // Quitting a loop that is not running has no effect, which is why RunSendReceive checks the
    // runner before it enters the loop.
    void RunEnded() override { loop.quit(); }

    // Not owned; has to be set before the transfer starts, because the socket callbacks follow it
    // without a test.
    TransferRunner* runner = nullptr;
    QEventLoop loop;

private:
    platform::VlmpSocket socket_;
};

int RunSendReceive(Context& ctx)
{
    ArgParser args("send-receive", ctx);
    args.Option("--account");
    args.Flag("--send-only");
    args.Flag("--receive-only");
    args.Flag("--password-stdin");
    if (!args.Parse(0, 0))
        return args.error();
    if (args.Has("--password-stdin") && !args.Value("--account"))
        return UsageError("send-receive", "--password-stdin needs --account NAME");
    if (args.Has("--send-only") && args.Has("--receive-only"))
        return UsageError("send-receive", "--send-only and --receive-only exclude each other");
    // With neither flag the run does both; the test above has ruled out having both flags.
    const TransferWhat what = args.Has("--send-only") ? kTransferSend : args.Has("--receive-only") ? kTransferReceive
                                                                                           : kTransferBoth;
    CommandWorkspace ws;
    if (auto code = Load(ctx, ws))
        return *code;
    const std::string account = args.Value("--account").value_or("");
    // A null `chosen` stands for a run over all accounts, and the empty name passed to
    // StartTransfer says the same.
    TAccInfo* chosen = account.empty() ? nullptr : ws->FindAccount(account);
    if (!account.empty() && !chosen)
        return Fail("no account named \"" + account + "\"");
    if (chosen) {
        SecretText password;
        if (const auto code = TakePassword(*chosen, args.Has("--password-stdin"), ws->Passwords.get(), password))
            return *code;
        // Load has finished its saving by now. Code added below that saves the accounts would have
        // to keep this password out.
        chosen->Password = password; // the runner logs in with the record's
    } else {
        // The run goes on for the others; this one will not connect.
        for (const auto& acc : ws->Accounts)
            if (acc->Active && acc->Password.empty())
                std::cerr << "velmar: " << MissingPasswordText(*acc, ws->Passwords.get()) << '\n';
    }

    MessageStore& messages = ws->store();
    FolderMailStore store(messages);

    // Declared before the runner, which holds on to the host and the store and so must be
    // destroyed ahead of them.
    CliTransferHost host;
    vlmp::Session::Options sessionOptions;
    sessionOptions.localDateTimeText = [] { return IsoDisplayText(IsoStampNow(), false); };
    TransferRunner runner(host, ws->Accounts, store, ws->Settings.Config.Proxy, std::move(sessionOptions));
    // Must precede StartTransfer, which may already call the host and open the socket.
    host.runner = &runner;
    runner.StartTransfer(false, account, what);
    // A run with nothing to do can end inside StartTransfer. Its quit is then already spent, and
    // exec would wait forever.
    if (runner.active())
        host.loop.exec();
    PrintRepairNotices(messages);
    // An error text takes precedence over the abort message, since it says more about why the run
    // stopped.
    if (!runner.lastError().empty())
        return Fail("send-receive: " + runner.lastError());
    if (runner.abortRequested())
        return Fail("send-receive: the run was aborted");
    return kExitOk;
}

std::string_view IconWord(CheckBoxIcon icon)
{
    switch (icon) {
    case CheckBoxIcon::Error:
    case CheckBoxIcon::SecurityError:
        return "error";
    case CheckBoxIcon::SecurityWarning:
        return "warning";
    // Icons not named above, including ones added later, read as plain information.
    default:
        return "information";
    }
}

} // namespace

// Logs in to one account with the shared AccountCheck and records the outcome. AccountCheck does
// no input or output itself: each socket event is passed to it, and `apply` carries out the
// actions it hands back until it says the check is over.
int AccountsCheckCommand(Context& ctx, const std::string& name, bool passwordFromStdin)
{
    CommandWorkspace ws;
    if (auto code = Load(ctx, ws))
        return *code;
    const TAccInfo* acc = ws->FindAccount(name);
    if (!acc)
        return Fail("no account named \"" + name + "\"");
    // Kept apart from the record, which is saved after the check: a password
    // from standard input is for this check only.
    SecretText password;
    if (const auto code = TakePassword(*acc, passwordFromStdin, ws->Passwords.get(), password))
        return *code;
    // Needs no password test of its own, because TakePassword has just refused an empty one.
    if (acc->VlmpServer.empty() || acc->VlmpPort.empty() || acc->Username.empty())
        return Fail("the account " + name + " needs a server, a port, a user name and a password");

    AccountCheck check;
    // Stays empty unless the check delivers an account's data. Its presence, not the end of the
    // loop, decides success.
    std::optional<TAccountCheckResult> result;
    QEventLoop loop;
    // Optional because of a circle: `apply` uses the socket and the socket's handlers call
    // `apply`. It is declared here and built once `apply` exists.
    std::optional<platform::VlmpSocket> socket;
    std::string lastStatus;
    // Prints first, then keeps the result, sends, closes and at last ends the loop, so that
    // closing does not overtake bytes from the same step.
    auto apply = [&](AccountCheck::Actions a) {
        // A status is printed only when it changes. An empty one prints nothing but resets the
        // memory: A, A, empty, A prints A twice.
        if (a.Status && !a.Status->empty() && *a.Status != lastStatus)
            std::cout << *a.Status << std::endl;
        if (a.Status)
            lastStatus = *a.Status;
        if (a.Box) {
            std::cout << a.Box->Text.Caption << " [" << IconWord(a.Box->Icon) << "] " << a.Box->Text.Text;
            if (!a.Box->Text.Detail.empty())
                std::cout << "\n" << a.Box->Text.Detail;
            std::cout << std::endl;
        }
        if (a.Result)
            result = a.Result;
        if (!a.Send.empty())
            socket->Send(a.Send);
        if (a.CloseSocket)
            socket->Close();
        // FieldsEnabled may be unset, and unset or false both mean that the check goes on. The
        // quit is queued, so it also works when this runs before exec has started.
        if (a.FieldsEnabled == true) // the check is over
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    // The handlers stand in the same order as in CliTransferHost; the two empty ones are all-sent
    // and tick, which the check does not use.
    socket.emplace(platform::VlmpSocket::Handlers{
        [&](int code) { apply(check.Connected(code)); },
        [&](std::string_view bytes) {
            apply(check.DataReceived({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
        },
        {}, [&] { apply(check.Closed()); }, [&] { apply(check.SocketError()); }, {}});

    auto start = check.Start({acc->VlmpServer, acc->VlmpPort, acc->Username, password});
    // Copied first, because the next line moves `start` away.
    const bool connect = start.Connect;
    apply(std::move(start));
    // The check declined to start; `apply` has already printed whatever reason it gave.
    if (!connect)
        return kExitFailure;
    // The loop is entered only if connecting has begun. After a failed start no socket event would
    // come to end it.
    if (!socket->Connect(acc->VlmpServer, acc->VlmpPort, ws->Settings.Config.Proxy))
        apply(check.StartFailed());
    else
        loop.exec();
    // The handlers refer to locals, and `apply` and `lastStatus` were declared after the socket
    // and would be destroyed before it. Removing the socket here means no event can reach them
    // later.
    socket.reset();
    if (!result)
        return kExitFailure;
    std::cout << "Created: " << result->CreatedText << "\nFull name: " << result->FullName << std::endl;
    // As accepting the checked account in the accounts manager: the account
    // is verified from now on, and its messages carry the full name.
    if (const Result<void> recorded = ws->RecordAccountCheck(name, *result); !recorded)
        return Fail(recorded.error());
    return kExitOk;
}

Command SendReceiveCommand()
{
    // The account check has no entry here; it is called as a function, with the name and the
    // password source already parsed.
    return {"send-receive", "send and receive mail over VLMP, printing the communication log", kUsage,
            RunSendReceive};
}

} // namespace velmar::cli
