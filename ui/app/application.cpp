#include "ui/app/application.h"
#include "ui/common/text.h"

#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/common/iso_time.h"
#include "core/notice/last_check_store.h"
#include "platform/data_root_lock.h"
#include "platform/instance_channel.h"
#include "platform/keychain_store.h"
#include "ui/app/about_window.h"
#include "ui/app/app_state.h"
#include "ui/app/demo.h"
#include "ui/app/notice_check.h"
#include "ui/app/notice_responder.h"
#include "ui/mail/mail_window.h"
#include "ui/main/folder_tree_model.h"
#include "ui/main/index_loader.h"
#include "ui/common/icons.h"
#include "ui/common/prompts.h"
#include "ui/main/main_window.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::ui {

namespace {

// Runs `then` at the first turn of the event loop after `window`'s first
// frame (once it is exposed; at once, in a turn, when it cannot be watched).
class FirstFrameWatch final : public QObject {
public:
    static void Start(QWidget& window, std::function<void()> then)
    {
        auto* watch = new FirstFrameWatch(window, std::move(then));
        QWindow* handle = window.windowHandle();
        if (!handle || handle->isExposed())
            watch->Done();
        else
            handle->installEventFilter(watch);
    }

private:
    FirstFrameWatch(QWidget& window, std::function<void()> then) : QObject(&window), then_(std::move(then)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            Done();
        }
        return false;
    }
    // The expose is painted before the queued call runs.
    void Done()
    {
        QTimer::singleShot(0, this, [this] {
            then_();
            deleteLater();
        });
    }

    std::function<void()> then_;
};

void AfterFirstFrame(QWidget& window, std::function<void()> then) { FirstFrameWatch::Start(window, std::move(then)); }

// With VELMAR_STARTUP_PROBE set, one line on standard output at the first
// turn of the event loop after the window is on the screen: the start-up
// benchmark's finish line. Nothing else changes.
void WatchStartUpProbe(QWidget& window)
{
    if (!qEnvironmentVariableIsSet("VELMAR_STARTUP_PROBE") || !window.windowHandle())
        return;
    AfterFirstFrame(window, [] {
        std::fputs("velmar-startup-ready\n", stdout);
        std::fflush(stdout);
    });
}

const char kUsage[] =
    "Usage: velmar-mail [/autorun] [--data-root DIR] [--demo] [--notice-url URL] [mailto:ADDRESS[?subject=TEXT]]\n\n"
    "  /autorun          started with the session (first argument only)\n"
    "  --data-root DIR   keep the data in DIR (default $VELMAR_DATA_ROOT, then the XDG data folder)\n"
    "  --demo            a throw-away demo with two accounts on a local test server\n"
    "  --notice-url URL  read the daily notice from URL (http or https) for this run\n"
    "  --screenshot FILE save a picture of the main window (PNG) two seconds after start\n"
    "  mailto:ADDRESS    open a new message to ADDRESS (in the program already running on\n"
    "                    the same data, which also comes forward on a second start)\n"
    "  --help            show this text\n"
    "  --version         show the program's name and version\n";

// Before the main window: the program's own loop runs until the box is
// closed, then the program ends with `rc`.
int FailWith(QMessageBox::Icon icon, const QString& text, int rc)
{
    DefaultPrompts().Warn(nullptr, Q(kProductTitle), text, {}, [] { QCoreApplication::quit(); }, icon);
    QApplication::exec();
    return rc;
}

TBodyFont SystemBodyFont()
{
    const QFont f = QApplication::font();
    TBodyFont font;
    font.Name = U8(f.family());
    if (f.pointSize() > 0)
        font.Size = f.pointSize();
    font.Style = (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0);
    return font;
}

// SIGINT and SIGTERM end the program as closing its window does, so the
// demo's server and files go too: the handler only writes to a socket the
// message loop watches.
int g_signalSockets[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalSockets[0], &c, 1);
}

void WatchSignals(QObject* context, std::function<void()> quit)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [quit = std::move(quit)] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalSockets[1], &c, 1);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int RunGui(int argc, char** argv)
{
    // Answered before QApplication exists: it needs a display, and these must
    // work without one.
    bool demoStart = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--notice-url" && i + 1 < argc && !IsWebAddress(argv[i + 1])) {
            std::cerr << "velmar-mail: --notice-url needs an http or https address\n";
            return 2;
        }
        if ((a == "--data-root" || a == "--screenshot" || a == "--notice-url") && i + 1 < argc) {
            ++i; // the next argument is a value, even if it reads --help
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << MailerText() << '\n';
            return 0;
        } else if (a == "--demo") {
            demoStart = true;
        }
    }

    QApplication qapp(argc, argv);
    // The keyring sets itself up on its own thread (its event loop needs the
    // application) while the window's resources and the data root are
    // opened, ready for the first password read; the demo keeps its
    // passwords in memory.
    if (!demoStart)
        platform::PrepareKeyring();
    QApplication::setApplicationName(QStringLiteral("velmar-mail"));
    // The main window decides when the program ends (it may live in the tray
    // while the last visible window closes).
    QApplication::setQuitOnLastWindowClosed(false);
    InitUiResources();
    QApplication::setWindowIcon(LogoIcon());

    std::optional<std::string> dataRoot;
    if (const char* env = std::getenv("VELMAR_DATA_ROOT"); env && *env)
        dataRoot = env;
    bool demo = false;
    QString screenshot;
    std::optional<std::string> noticeUrl;
    QString mailto;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() > 7 && QByteArray::fromStdString(a.substr(0, 7)).toLower() == "mailto:") {
            mailto = QString::fromLocal8Bit(argv[i]);
            continue;
        }
        if (a == "--data-root" && i + 1 < argc) {
            dataRoot = argv[++i];
        } else if (a == "--notice-url" && i + 1 < argc) {
            noticeUrl = argv[++i];
        } else if (a == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--demo") {
            demo = true;
        }
    }

    DemoSession demoSession;
    if (demo) {
        std::string error;
        if (!demoSession.Start(DefaultTestServerPath(), &error)) {
            return FailWith(QMessageBox::Critical, Q(error), 1);
        }
        dataRoot = demoSession.dataRoot().string();
    }

    // In this order: the data root, the lock (a file in it), the folders
    // below it; a refused start creates nothing more.
    WorkspaceOptions options;
    options.dataRoot = dataRoot;
    options.lock = platform::InstanceLockFactory();
    options.clock = LocalTimeNow;
    if (demo) {
        options.passwords = std::make_unique<MemoryPasswordStore>(false);
    } else {
        options.passwords = std::make_unique<platform::KeychainPasswordStore>(
            std::string(kProductTitle), [](std::string_view notice) {
                const QString text = QString::fromUtf8(notice.data(), static_cast<int>(notice.size()));
                QTimer::singleShot(0, [text] { DefaultPrompts().Warn(nullptr, Q(kProductTitle), text); });
            });
        options.proxyPassword = true;
        // Read once the window is built: the keyring answers meanwhile.
        options.deferPasswords = true;
    }
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    options.screenWidth = screen.width();
    options.screenHeight = screen.height();
    options.systemFont = SystemBodyFont();

    AppState app;
    if (const Result<void> opened = app.Open(std::move(options)); !opened) {
        switch (app.openFailure()) {
        case Workspace::OpenFailure::AlreadyRunning:
            // The running program takes the request; the box only when it cannot be reached.
            if (platform::SendToRunningInstance(app.Paths.DataRoot,
                                                mailto.isEmpty() ? QString::fromLatin1(platform::kRaiseRequest)
                                                                 : mailto))
                return 0;
            return FailWith(QMessageBox::Information, Q(opened.error()), 0);
        case Workspace::OpenFailure::Accounts:
            break; // started as ever with no accounts; the rest is open
        default:
            return FailWith(QMessageBox::Critical, Q(opened.error()), 1);
        }
    }
    app.Demo = demo;
    {
        std::error_code ec;
        app.FirstStart = !std::filesystem::exists(app.Paths.SettingsFile, ec);
    }
    app.Places = platform::DefaultDesktopPlaces();
    app.Executable = QCoreApplication::applicationFilePath().toStdString();
    app.Settings.Config.LaunchWithWindows = platform::AutostartEntryExists(app.Places);
    app.Settings.Config.Autorun = IsAutorunStart(argc, argv);
    app.DateTimeFormat = LocaleDateTimeFormat();
    std::string error;
    if (demo && !demoSession.Populate(app, &error)) {
        return FailWith(QMessageBox::Critical, Q(error), 1);
    }

    int rc = 0;
    {
        MainWindow window(app);
        // Before anything can save an account or the proxy settings: the
        // event loop has not turned yet.
        app.LoadPasswords();
        WatchSignals(&window, [&window] {
            window.ForceExit();
        });
        // What the start did about a restore or backup a crash cut short.
        if (!app.startupNotes().empty()) {
            QStringList notes;
            for (const std::string& note : app.startupNotes())
                notes << Q(note);
            QTimer::singleShot(0, [text = notes.join(QLatin1Char('\n'))] {
                DefaultPrompts().Inform(nullptr, Q(kProductTitle), text);
            });
        }

        // The daily notice. The demo serves its own from 127.0.0.1 and keeps
        // its date apart, so it shows once a day without hiding the real one.
        std::optional<NoticeResponder> responder;
        if (demo) {
            responder.emplace(NoticeResponder::WelcomeNotice());
            if (responder->Listen())
                noticeUrl = responder->url().toString().toStdString();
        }
        NoticeCheck notice(QUrl(Q(noticeUrl.value_or(app.Settings.Config.NoticeUrl))),
                           LastCheckFile(demo ? "demo-notice-check" : kLastCheckName));
        notice.setWindow(&window);
        notice.closeProgram = [&window] { window.ForceExit(); };
        QObject::connect(&window.transfers(), &TransferController::noticeCheckRequested, &notice,
                         [&notice] { notice.RequestCheck(false); });
        window.startUpNoticeCheck = [&notice] { notice.RequestCheck(true); };
        window.setLinks(&notice.popups());
        QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &notice, &NoticeCheck::StopNoticeCheck);
        window.showAbout = [&window, &notice, &app] {
            if (AboutWindow* about = AboutWindow::ShowFor(notice.popups(), &window))
                about->composeTo = [&app](const std::string& address) { MailWindow::OpenNew(app, nullptr, {address}); };
        };
        platform::InstanceServer handOver(app.Paths.DataRoot);
        if (handOver.Listen())
            QObject::connect(&handOver, &platform::InstanceServer::request, &window, &MainWindow::HandOver);
        else
            std::cerr << "velmar-mail: later starts cannot reach this one (" << U8(handOver.path()) << ")\n";
        // Large indexes asked for at start (the first account's) are read
        // right after the window's first frame, which keeps the machine to itself.
        auto* loader = new IndexLoader(window.store(), &window);
        loader->Hold();
        const bool show = window.StartUp();
        ApplySettingsVersionRule(app.Settings, app.Paths.SettingsFile);
        if (show) {
            window.show();
            AfterFirstFrame(window, [loader] { loader->Release(); });
            WatchStartUpProbe(window);
            if (demo && !window.tree().roots().empty()) {
                // Open on the welcome message.
                const std::string inbox = std::string(DemoSession::kFirstAccount) + "\\Inbox\\";
                if (TFolderNode* node = window.tree().FindFolderNode(DemoSession::kFirstAccount, inbox))
                    window.SelectFolder(node);
            }
        } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            // Nowhere to stay hidden: start minimised instead.
            window.showMinimized();
        }
        if (!show)
            loader->Release();
        if (!mailto.isEmpty())
            QTimer::singleShot(0, &window, [&window, mailto] { window.HandOver(mailto); });
        if (!screenshot.isEmpty())
            QTimer::singleShot(2000, &window, [&window, screenshot] {
                if (!window.grab().save(screenshot, "PNG"))
                    std::cerr << "velmar-mail: cannot write " << U8(screenshot) << '\n';
            });
        rc = qapp.exec();
    }
    return rc;
}

} // namespace velmar::ui
