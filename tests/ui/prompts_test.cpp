// The real prompts: they open and return at once, and answer once when closed.
#include "ui/common/prompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmar::ui {
namespace {

// Boxes closed with WA_DeleteOnClose go at the next turn of the loop.
void DropClosedBoxes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Opens message boxes and input lines through WindowPrompts, finds each as a child of its parent
// widget, closes it from code and checks what the callback received. No event loop runs between
// these steps, so the tests flush deferred deletions by hand before they look for leftovers. The
// last test destroys the parent while both kinds of prompt are open and expects no answer at all.
TEST(WindowPromptsTest, ABoxOpensWindowModalAndAnswersOnceWhenClosed)
{
    WindowPrompts prompts;
    QWidget parent;
    parent.show();
    struct Case {
        const char* name;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        std::function<void(QMessageBox*)> close;
        QMessageBox::StandardButton expected;
    } cases[] = {
        {"click", QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, QMessageBox::Yes},
        {"enter takes the default", QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, QMessageBox::No},
        {"closed without a button", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton,
         [](QMessageBox* b) { b->done(0); }, QMessageBox::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QMessageBox::StandardButton> answers;
        prompts.Ask(&parent, QStringLiteral("Caption"), QStringLiteral("Text"), QStringLiteral("one\r\ntwo"), c.buttons,
                    c.defaultButton, QMessageBox::Question,
                    [&](QMessageBox::StandardButton pressed) { answers.push_back(pressed); });
        // Back at once: the box waits for the loop the program runs anyway.
        EXPECT_TRUE(answers.empty());
        // The box is reachable only as a child of the parent, so one left over from an earlier
        // case could be found in its place; the last check of each round rules that out.
        auto* box = parent.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->windowTitle(), "Caption");
        // The line break in "one\r\ntwo" must come out as a single space.
        EXPECT_EQ(box->informativeText(), "one two");
        if (c.defaultButton != QMessageBox::NoButton)
            EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
        // In the third case done(0) ends the box with no button pressed, and the answer must still
        // be Cancel.
        c.close(box);
        DropClosedBoxes();
        // Comparing the whole list catches a missing answer as well as a second one, even one sent
        // while the box is deleted.
        EXPECT_EQ(answers, std::vector<QMessageBox::StandardButton>{c.expected});
        EXPECT_EQ(parent.findChild<QMessageBox*>(), nullptr);
    }
}

TEST(WindowPromptsTest, TheInputLineGivesTheTextOrNothing)
{
    WindowPrompts prompts;
    QWidget parent;
    parent.show();
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        std::vector<std::optional<QString>> answers;
        prompts.AskText(&parent, QStringLiteral("Rename"), QStringLiteral("New name"), QStringLiteral("Old"),
                        [&](std::optional<QString> text) { answers.push_back(text); });
        EXPECT_TRUE(answers.empty());
        auto* dialog = parent.findChild<QInputDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->textValue(), "Old");
        // Edited before either ending, so the rejected round shows that typed text is dropped.
        dialog->setTextValue(QStringLiteral("New"));
        if (accept)
            dialog->accept();
        else
            dialog->reject();
        DropClosedBoxes();
        // Stops here on a wrong count, because the next line reads answers[0].
        ASSERT_EQ(answers.size(), 1u);
        // Cancelling gives nullopt, which stays distinct from an accepted empty text.
        EXPECT_EQ(answers[0], accept ? std::optional<QString>(QStringLiteral("New")) : std::nullopt);
        EXPECT_EQ(parent.findChild<QInputDialog*>(), nullptr);
    }
}

TEST(WindowPromptsTest, NoAnswerReachesAWindowThatIsGone)
{
    WindowPrompts prompts;
    int answers = 0;
    auto parent = std::make_unique<QWidget>();
    parent->show();
    prompts.Ask(parent.get(), QStringLiteral("Caption"), QStringLiteral("Text"), {}, QMessageBox::Ok,
                QMessageBox::NoButton, QMessageBox::Information, [&](QMessageBox::StandardButton) { ++answers; });
    prompts.AskText(parent.get(), QStringLiteral("Caption"), QStringLiteral("Label"), {},
                    [&](std::optional<QString>) { ++answers; });
    // Destroys the parent with both prompts still open; the counter is shared, so an answer from
    // either one would show.
    parent.reset();
    DropClosedBoxes();
    EXPECT_EQ(answers, 0);
    // The parent is gone, so leftovers are sought among the top-level widgets, where dialogs are
    // listed even when they have a parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QDialog*>(w), nullptr) << w->metaObject()->className();
}

} // namespace
} // namespace velmar::ui
