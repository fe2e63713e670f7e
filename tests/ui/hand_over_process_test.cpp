// Two real desktop programs on one data root: the later start hands its
// request to the running one and ends.
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;

// Starts one program in an environment confined to a scratch directory and waits until its socket
// appears there. It then starts a second program twice, first with no request and then with a
// mailto: address. Each later process must end normally with code 0, and the proof that its
// request arrived is a line in the first program's error output. That output is gathered across
// both rounds, so the texts searched for have to differ.
TEST(HandOverProcess, ASecondProgramEndsAndTheFirstComesForwardOrOpensACompose)
{
    velmar::testing::ScopedDir dir;
    const fs::path run = dir / "run";
    fs::create_directories(run);
    // A runtime directory has to belong to its user alone; replace drops what the umask left for
    // group and others.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(run.string()));
    env.insert(QStringLiteral("HOME"), QString::fromStdString((dir / "home").string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "share").string()));
    // The expected lines are read from standard error, so info messages of this category must be
    // switched on.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velmar.handover.info=true"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QStringList dataRoot{QStringLiteral("--data-root"), QString::fromStdString((dir / "data").string())};

    QProcess first;
    first.setProcessEnvironment(env);
    // The daily notice stays on this machine.
    first.start(QString::fromLocal8Bit(::velmar::testing::MailPath()),
                dataRoot + QStringList{QStringLiteral("--notice-url"), QStringLiteral("http://127.0.0.1:9/")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstLog;
    // Reading drains the process's buffer, so the text is appended: a line split over two reads is
    // still found. A dead process ends the wait early, and the last check then decides.
    auto logged = [&](const char* line) {
        return QTest::qWaitFor(
            [&] {
                firstLog += first.readAllStandardError();
                return firstLog.contains(line) || first.state() == QProcess::NotRunning;
            },
            30000) &&
               firstLog.contains(line);
    };
    // The socket serves as the sign of readiness. QDir lists sockets only under the System filter.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !QDir(QString::fromStdString(run.string())).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty() ||
                   first.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    const struct {
        QStringList arguments;
        const char* firstSays;
    } starts[] = {
        {{}, "main window raised, shown"},
        {{QStringLiteral("mailto:bob@example.org?subject=Hello")}, "compose window opened for bob@example.org"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.firstSays);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QString::fromLocal8Bit(::velmar::testing::MailPath()), dataRoot + start.arguments);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(logged(start.firstSays)) << firstLog.toStdString();
    }

    // The compose window would ask about its text: no clean end to wait for.
    first.kill();
    first.waitForFinished();
}

} // namespace
} // namespace velmar::ui
