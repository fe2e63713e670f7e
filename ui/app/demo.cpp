/*
 * Runs a private mail server and prepares two accounts that talk to it. Start makes a temporary
 * folder, writes the server's user file, launches the process and reads its port; Populate then
 * needs that port and the same passwords to add the accounts and file a welcome message. Stop,
 * called by the destructor, ends the process and deletes the folder, also after a Start that
 * failed halfway.
 */
#include "ui/app/demo.h"
#include "ui/common/text.h"

#include "core/common/atomic_file.h"
#include "core/common/random.h"
#include "core/container/message_save.h"
#include "core/mailbox/message_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace velmar::ui {

namespace fs = std::filesystem;

// A non-empty VELMAR_TESTD wins without a check that it exists. Otherwise a QCoreApplication must
// exist already, since applicationDirPath() depends on it.
std::filesystem::path DefaultTestServerPath()
{
    if (const char* env = std::getenv("VELMAR_TESTD"); env && *env)
        return env;
    // Beside the program in a build tree; in libexec/velmar/ once installed.
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    const fs::path beside = bin / "vlmp-testd";
    // For a program in /usr/bin this gives /usr/libexec/velmar/vlmp-testd.
    const fs::path installed = bin.parent_path() / "libexec" / "velmar" / "vlmp-testd";
    std::error_code ec;
    if (!fs::exists(beside, ec) && fs::exists(installed, ec))
        return installed;
    // Also returned when neither file exists, so Start can name this path in its error.
    return beside;
}

DemoSession::DemoSession() = default;

DemoSession::~DemoSession() { Stop(); }

// Can run more than once: the process pointer and root_ are emptied after use. The server ends
// before the folder is removed, so it cannot write into a tree being deleted. A server that
// ignores both signals holds the caller for up to about 4 seconds, 2 after terminate and 2 after
// kill.
void DemoSession::Stop()
{
    if (server_) {
        server_->terminate();
        if (!server_->waitForFinished(2000)) {
            server_->kill();
            server_->waitForFinished(2000);
        }
        server_.reset();
    }
    for (std::string& p : passwords_)
        std::fill(p.begin(), p.end(), '\0');
    // Empty when Start was not called or could not make its folder; then there is nothing to
    // delete.
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        root_.clear();
    }
}

// On failure it fills *error, which must not be null, and leaves cleaning up to the destructor.
bool DemoSession::Start(const fs::path& testd, std::string* error)
{
    // mkdtemp replaces the six X in place, hence a writable string, and creates the folder for its
    // owner only (mode 0700). That matters because users.ini below holds the passwords as text.
    std::string pattern = (fs::temp_directory_path() / "velmar-demo-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        *error = "Cannot make a folder for the demo in " + fs::temp_directory_path().string();
        return false;
    }
    // Recorded right after creation, so every later failure still leaves Stop a folder to remove.
    root_ = pattern;
    dataRoot_ = root_ / "data";
    std::error_code ec;
    fs::create_directories(dataRoot_, ec);
    fs::create_directories(root_ / "spool", ec);
    for (std::string& p : passwords_)
        p = RandomId().substr(0, 16);
    // One section per user. Addresses and passwords must be the ones Populate gives the accounts,
    // or the server and the client would disagree on the login.
    const std::string users = std::string("[alice]\nAddress=") + kFirstAddress + "\nPassword=" + passwords_[0] +
                              "\nFullName=Alice Demo\nCreated=2024-01-01T10:00:00Z\n[bob]\nAddress=" + kSecondAddress +
                              "\nPassword=" + passwords_[1] + "\nFullName=Bob Demo\nCreated=2024-01-01T10:00:00Z\n";
    if (!WriteFileAtomically(root_ / "users.ini", users)) {
        *error = "Cannot write the demo server's users.";
        return false;
    }
    if (!fs::exists(testd, ec)) {
        *error = "The demo server " + testd.string() + " is missing; build the vlmp-testd target.";
        return false;
    }
    server_ = std::make_unique<QProcess>();
    // Port 0 leaves the choice of a free port to the system, so a fixed number cannot clash with
    // another program; the real one is read back below.
    server_->setProgram(Q(testd.string()));
    server_->setArguments({QStringLiteral("--users"), Q((root_ / "users.ini").string()),
                           QStringLiteral("--spool"), Q((root_ / "spool").string()),
                           QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--lifetime"),
                           QStringLiteral("43200")});
    server_->setStandardErrorFile(QProcess::nullDevice());
    // Should this program die without cleaning up, the server goes with it.
    server_->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The modifier runs in the child between fork and exec, so it has to be set before this call.
    // Linux ties the death signal to the thread that forked, so that thread must live as long as
    // the session.
    server_->start();
    if (!server_->waitForStarted(5000)) {
        *error = "The demo server could not be started.";
        return false;
    }
    // The port is the first line the server prints.
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    // Waits in steps of up to 100 ms for a complete line. Reading earlier could return half a
    // number, such as 54 from 54321. After 5 seconds without output the line is empty and toInt
    // fails below.
    while (clock.elapsed() < 5000 && !server_->canReadLine())
        server_->waitForReadyRead(100);
    line = server_->readLine().trimmed();
    bool ok = false;
    port_ = line.toInt(&ok);
    if (!ok || port_ <= 0) {
        *error = "The demo server did not tell its port.";
        return false;
    }
    // Its log is not needed; keep the pipe drained so it never blocks.
    QObject::connect(server_.get(), &QProcess::readyReadStandardOutput, server_.get(),
                     [p = server_.get()] { p->readAllStandardOutput(); });
    return true;
}

// Call after a successful Start. It stops at the first error and does not take back accounts
// already added.
bool DemoSession::Populate(AppState& app, std::string* error)
{
    const char* names[2] = {kFirstAccount, kSecondAccount};
    const char* addresses[2] = {kFirstAddress, kSecondAddress};
    const char* realNames[2] = {"Alice Demo", "Bob Demo"};
    for (int i = 0; i < 2; ++i) {
        TAccInfo a;
        a.AccName = names[i];
        a.VlmpServer = "127.0.0.1";
        a.VlmpPort = std::to_string(port_);
        a.Username = addresses[i];
        a.Password = passwords_[i];
        a.RealName = realNames[i];
        a.ReturnEmail = {realNames[i], addresses[i]};
        a.ReplyEmail = a.ReturnEmail;
        a.Active = true;
        if (const auto added = app.AddAccount(std::move(a)); !added) {
            *error = "Cannot configure the demo account " + std::string(names[i]) + ": " + added.error();
            return false;
        }
    }
    // The welcome message in Alice's Inbox.
    FolderTree& tree = app.tree();
    const std::string inboxPath = std::string(kFirstAccount) + "\\Inbox\\";
    TFolderInfo* inbox = tree.FindFolder(kFirstAccount, inboxPath);
    // A missing Inbox and a folder without a directory both end as an empty path, so one check
    // covers them.
    const fs::path dir = inbox ? FolderDirectory(app.Paths.AccountsDir, *inbox) : fs::path();
    if (dir.empty()) {
        *error = "The demo account has no Inbox.";
        return false;
    }
    MessageToSave m;
    m.Head.From = {"Velmar Mail Client", "welcome@demo.velmar"};
    m.Head.Return = m.Head.From;
    m.Head.Reply = m.Head.From;
    m.Head.Addressees.push_back(kFirstAddress);
    m.Head.Subject = kWelcomeSubject;
    m.Head.Mailer = MailerText();
    m.Head.Priority = "Normal";
    // Made here because the file name below is built from it.
    m.Head.Id = RandomId();
    ComposedBody body;
    body.Text = "Hello Alice,\r\n\r\n"
                "Press New, write to bob@demo.velmar and Send; Send / Receive then delivers it to Bob's Inbox.\r\n"
                "Open it there with a double-click and press Reply to write back to Alice.\r\n\r\n"
                "Both accounts live on a small mail server that runs on this computer only while the program is "
                "open; everything here is removed when it closes.\r\n";
    m.Bodies.push_back(std::move(body));
    const fs::path file = dir / (m.Head.Id + ".dat");
    if (!SaveComposedMessage(m, file, IsoStampNow()).Ok) {
        *error = "Cannot write the welcome message.";
        return false;
    }
    // The store is given a file that already exists, so saving has to come first.
    if (!app.store().AddMessageFile(kFirstAccount, inboxPath, file)) {
        *error = "Cannot file the welcome message.";
        return false;
    }
    return true;
}

} // namespace velmar::ui
