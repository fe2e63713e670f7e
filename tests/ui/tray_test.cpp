// The tray where the desktop has one (tray_test.sh runs this under Xvfb with
// trayer); elsewhere these tests skip.
#include "gui_scenarios.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

using velmar::testing::ScopedDir;

// A tray application may still be starting: give it a few seconds.
bool TrayAppears()
{
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        return false;
    return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);
}

TEST(TrayTest, HideToTrayShowsTheIconAndRestoreShowsTheWindow)
{
    if (!TrayAppears())
        VELMAR_SKIP_OR_FAIL() << "no system tray on platform \"" << QGuiApplication::platformName().toStdString()
                     << "\" (tests/ui/tray_test.sh runs this under Xvfb with trayer)";
    ScopedDir dir;
    AppState app;
    scenarios::PrepareTestApp(app, dir.path());
    app.Settings.Config.AlwaysToTrayicon = true;
    MainWindow w(app);
    w.StartUp();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* tray = w.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->isVisible());
    ASSERT_NE(tray->contextMenu(), nullptr);
    QStringList items;
    for (QAction* a : tray->contextMenu()->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join('|').toStdString(), "Restore|Compose new message...|Send and receive now...|-|Close and exit");
    EXPECT_EQ(tray->contextMenu()->defaultAction()->text(), "Restore");

    w.HideToTray();
    EXPECT_TRUE(w.inTray());
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(w.isVisible());
    EXPECT_NE(w.popup(), nullptr); // prepared for a notice while in the tray
    EXPECT_TRUE(tray->toolTip().endsWith("\nclick to restore...")) << tray->toolTip().toStdString();

    // A click on the icon restores.
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(w.inTray());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(tray->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.popup() == nullptr; }, 2000)); // the popup goes with the tray

    // And again through the menu's default item.
    w.HideToTray();
    EXPECT_TRUE(tray->isVisible());
    tray->contextMenu()->defaultAction()->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(tray->isVisible());
}

TEST(TrayTest, WithoutAlwaysToTrayTheWindowOnlyMinimises)
{
    if (!TrayAppears())
        VELMAR_SKIP_OR_FAIL() << "no system tray on platform \"" << QGuiApplication::platformName().toStdString() << "\"";
    ScopedDir dir;
    AppState app;
    scenarios::PrepareTestApp(app, dir.path());
    app.Settings.Config.AlwaysToTrayicon = false;
    MainWindow w(app);
    w.StartUp();
    w.show();
    auto* tray = w.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    w.HideToTray();
    EXPECT_TRUE(w.minimisedByUs());
    EXPECT_FALSE(w.inTray());
    EXPECT_FALSE(tray->isVisible());
    w.RestoreFromTray();
    EXPECT_FALSE(w.minimisedByUs());
    EXPECT_TRUE(w.isVisible());
}

} // namespace
} // namespace velmar::ui
