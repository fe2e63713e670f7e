// The "E-mail information" window over messages built as the program saves them.
#include "core/common/iso_time.h"
#include "core/contacts/card.h"
#include "core/container/message_save.h"
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/mail/structure_window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using Document = StructureWindow::Document;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// Column 0 of the top-level items in display order, children left out, so a test can compare the
// whole outline of a tree with one list. An empty tree gives an empty list; the pointer itself
// must not be null.
QStringList TopLabels(const QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// The window belongs to `parent`, not to the fixture: Save writes a message file, Open shows it as
// a child of `parent`, and window() finds it there. Tests that open several windows must wait for
// the old one to be deleted before they open the next.
class StructureWindowTest : public ::testing::Test {
protected:
    StructureWindowTest() { parent.resize(300, 200); }
    ~StructureWindowTest() override
    {
        // Closing deletes the window; nothing of it may outlive the test.
        if (QPointer<StructureWindow> w = window()) {
            // Closing leads to a deletion that needs the event loop, and qWaitFor runs it. The
            // QPointer turns null when the window is gone; after 5 seconds the wait gives up and
            // the expectation fails.
            w->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 5000));
        }
    }

    // Two bodies and one attachment; `password` protects it, `pds` says whose.
    fs::path Save(const std::string& password = {}, const std::string& passwordKind = "External", bool card = false)
    {
        // The empty first argument is the message id, the second the subject that the header
        // checks look for.
        MessageToSave m = velmar::testing::TestMessage("", "Structure");
        // The order counts: these two become "Order: 0" and "Order: 1" in the structure tree.
        m.Bodies = {{"", "first"}, {"", "second"}};
        WriteFile(dir / "notes.txt", "attached bytes");
        m.Attachments = {{dir / "notes.txt", "notes.txt", std::nullopt}};
        m.Password = password;
        // The header names a kind of password only when there is one. "External" makes the window
        // ask the user; "PDS" makes it look for the password by itself, without a text prompt.
        if (!password.empty())
            m.Head.Password = passwordKind;
        if (card) {
            // The card goes through a file because CardFileText takes a path; it must be written
            // before it is read back into the header.
            TCar carried;
            carried.Home.City = "Bergen";
            EXPECT_TRUE(WriteCardFile(dir / "card.dat", carried));
            m.Head.Card = CardFileText(dir / "card.dat");
        }
        // One fixed name is enough, as a test saves at most one message. Failures are reported
        // with EXPECT because ASSERT cannot be used in a function that returns a value.
        const fs::path file = dir / "m.dat";
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        return file;
    }

    // The first window found below `parent`, or null. With two alive at once it could return the
    // old one, which is why the loops below wait until a closed window is gone.
    StructureWindow* window() const { return parent.findChild<StructureWindow*>(); }

    // Opens the window and waits until its report is shown.
    StructureWindow* Open(const fs::path& file)
    {
        // Empty PdsSources: there is nothing to take a PDS password from, and the PDS test depends
        // on that.
        StructureWindow::Show(&parent, file, PdsSources{}, prompts);
        StructureWindow* w = window();
        EXPECT_NE(w, nullptr);
        // Show can return before the report is there, so trees and XML views are not to be read
        // until ready() holds. A null window is returned as it is, and callers stop on it with
        // ASSERT_NE.
        if (w)
            EXPECT_TRUE(QTest::qWaitFor([w] { return w->ready(); }, 10000));
        return w;
    }

    // Members die in reverse order: prompts, parent, then the folder. A window left to `parent`
    // would thus outlive `prompts`, so the destructor closes it first.
    ScopedDir dir;
    QWidget parent;
    FakePrompts prompts;
};

TEST_F(StructureWindowTest, PlainMessageShowsEveryPartTheHeaderAndTheCard)
{
    const fs::path file = Save({}, {}, true);
    // Built from the same file without the window; its XML is the yardstick for the exported bytes
    // further down.
    const StructureReport expected = BuildStructureReport(file, {});
    StructureWindow* w = Open(file);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "E-mail information");
    EXPECT_EQ(w->minimumSize(), QSize(680, 450));
    EXPECT_TRUE(w->isModal());
    // The text after << is evaluated only when the check fails, that is when `asked` has an
    // element, so front() is not called on an empty list.
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front().toStdString();
    EXPECT_TRUE(prompts.textCaptions.empty());

    QTreeWidget* structure = w->structureTree();
    EXPECT_EQ(TopLabels(structure), QStringList({"E-mail file", "Header", "Body", "Body", "Attachment"}));
    // Items 2 and 3 are the bodies and item 4 the attachment; the child at index 4 holds the order
    // of a body and the file name of an attachment.
    EXPECT_EQ(structure->topLevelItem(2)->child(4)->text(0), "Order: 0");
    EXPECT_EQ(structure->topLevelItem(3)->child(4)->text(0), "Order: 1");
    EXPECT_EQ(structure->topLevelItem(4)->child(4)->text(0), "File name: notes.txt");
    EXPECT_EQ(structure->topLevelItem(2)->foreground(0).color(), QColor(0, 0, 255));
    EXPECT_TRUE(structure->topLevelItem(2)->isExpanded());
    EXPECT_EQ(structure->currentItem(), structure->topLevelItem(0));

    QTreeWidget* header = w->headerTree();
    // Fatal on a wrong count, because the next lines dereference item 0.
    ASSERT_EQ(header->topLevelItemCount(), 1);
    EXPECT_EQ(header->topLevelItem(0)->text(0), "Header information");
    EXPECT_EQ(header->topLevelItem(0)->foreground(0).color(), QColor(0x31, 0x99, 0xFF));
    EXPECT_EQ(header->currentItem(), header->topLevelItem(0));
    EXPECT_EQ(w->tabs()->tabText(1), "Header (XML data)");
    EXPECT_EQ(w->tabs()->tabText(2), "User Card (XML data)");

    // Both documents are shown, and exported byte for byte.
    const QString headerXml = w->xmlView(Document::Header)->toPlainText();
    const QString cardXml = w->xmlView(Document::Card)->toPlainText();
    EXPECT_TRUE(headerXml.contains("<Subject>Structure</Subject>")) << headerXml.toStdString();
    EXPECT_TRUE(cardXml.contains("Bergen")) << cardXml.toStdString();
    // The first entry spells out std::pair so that the element type of the list can be deduced;
    // the second entry then takes that type.
    for (const auto& [d, bytes] : {std::pair{Document::Header, expected.HeaderXml}, {Document::Card, expected.CardXml}}) {
        EXPECT_FALSE(w->exportButton(d)->isHidden());
        const fs::path target = dir / "exported.xml";
        // A file is already there, so the export has to replace its content and not add to it or
        // refuse.
        WriteFile(target, "older file");
        ASSERT_TRUE(w->Export(d, target));
        EXPECT_EQ(ReadFile(target), bytes);
    }
    // A folder that is not there is a failure, and said so.
    EXPECT_FALSE(w->Export(Document::Header, dir / "missing" / "header.xml"));
    // Still one box in the whole test: the two exports that worked said nothing, the failed one
    // spoke once.
    EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(StructureWindowTest, ProtectedMessageAsksForItsPassword)
{
    struct Case {
        // No value stands for a cancelled prompt, which differs from a prompt confirmed with
        // blanks.
        std::optional<QString> typed;
        QStringList tops;
        QString asked; // the box shown, or empty
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // The third label is an empty spacer row, so the notice sits at index 3, where its red colour
    // is checked below.
    const QStringList missing{"E-mail file", "Header", "", "Cannot continue analyzing bodies and attachments..."};
    // Typed text is trimmed: three blanks count as no password, and " secret " opens a message
    // saved with "secret". A wrong password ends the tree after "Header", without the notice row,
    // and its box is critical and not a warning.
    const Case cases[] = {
        {std::nullopt, missing,
         "Password not provided... | You haven't provided the required password to access to the entire content of "
         "this e-mail...",
         QMessageBox::Warning},
        {QString("   "), missing, "Password not provided...", QMessageBox::Warning},
        {QString("wrong"), {"E-mail file", "Header"},
         "Invalid password... | Cannot read e-mail bodies and attachments.", QMessageBox::Critical},
        {QString(" secret "), {"E-mail file", "Header", "Body", "Body", "Attachment"}, {}},
    };
    const fs::path file = Save("secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.value_or("(cancelled)").toStdString());
        // Fresh prompts drop the boxes and captions of the round before. The old window is gone by
        // now, so nothing is using them.
        prompts = FakePrompts();
        prompts.texts.push_back(c.typed);
        StructureWindow* w = Open(file);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(prompts.textCaptions, std::vector<QString>{"Open e-mail structure..."});
        EXPECT_EQ(TopLabels(w->structureTree()), c.tops);
        if (c.asked.isEmpty()) {
            EXPECT_TRUE(prompts.asked.empty());
        } else {
            ASSERT_EQ(prompts.asked.size(), 1u);
            // A prefix is compared: the blanks case gives just the title, the part before " | ".
            EXPECT_TRUE(prompts.asked[0].startsWith(c.asked)) << prompts.asked[0].toStdString();
            EXPECT_EQ(prompts.questions[0].caption, "Open e-mail...");
            EXPECT_EQ(prompts.questions[0].icon, c.icon);
        }
        if (c.tops == missing)
            EXPECT_EQ(w->structureTree()->topLevelItem(3)->foreground(0).color(), QColor(255, 0, 0));
        // The header is shown whatever became of the parts; this message has no card.
        EXPECT_TRUE(w->xmlView(Document::Header)->toPlainText().contains("<Subject>Structure</Subject>"));
        EXPECT_FALSE(w->exportButton(Document::Header)->isHidden());
        EXPECT_TRUE(w->exportButton(Document::Card)->isHidden());
        EXPECT_TRUE(w->xmlView(Document::Card)->toPlainText().isEmpty());
        // The next round must find its own window below `parent`, so this one has to be deleted
        // and not merely hidden.
        QPointer<StructureWindow> gone(w);
        w->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    }
}

TEST_F(StructureWindowTest, PdsProtectedMessageWithoutTheSendersPds)
{
    // With kind "PDS" no text prompt appears even though the password is unknown; the user gets
    // one box and the tree ends with the notice row.
    StructureWindow* w = Open(Save("0123456789abcdef", "PDS"));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(prompts.textCaptions.empty());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "PDS password not found... | The required PDS password to access to the entire "
                                "content of this e-mail cannot be found...");
    EXPECT_EQ(TopLabels(w->structureTree()).last(), "Cannot continue analyzing bodies and attachments...");
}

TEST_F(StructureWindowTest, UnreadableFileLeavesTheWindowEmpty)
{
    WriteFile(dir / "junk.dat", "not a container at all");
    // A path that does not exist and a file of the wrong format end alike: both trees empty, no
    // export button and no message box.
    for (const fs::path& file : {dir / "absent.dat", dir / "junk.dat"}) {
        SCOPED_TRACE(file.string());
        StructureWindow* w = Open(file);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->structureTree()->topLevelItemCount(), 0);
        EXPECT_EQ(w->headerTree()->topLevelItemCount(), 0);
        EXPECT_TRUE(w->exportButton(Document::Header)->isHidden());
        EXPECT_TRUE(prompts.asked.empty());
        QPointer<StructureWindow> gone(w);
        w->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    }
}

TEST_F(StructureWindowTest, ClickOnEmptySpaceClearsTheSelectionAndEscapeCloses)
{
    StructureWindow* w = Open(Save());
    ASSERT_NE(w, nullptr);
    QTreeWidget* tree = w->structureTree();
    // Tall enough to leave free space under the five top-level rows once they are collapsed; the
    // click below needs it.
    w->resize(900, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    tree->collapseAll();
    // Something must be current and selected beforehand, or the checks after the click would pass
    // without proving anything.
    ASSERT_NE(tree->currentItem(), nullptr);
    ASSERT_FALSE(tree->selectedItems().isEmpty());
    // Below the last of five collapsed groups there is only empty space.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(10, tree->viewport()->height() - 5));
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_EQ(tree->currentItem(), nullptr);
    // A click on a node still selects it.
    const QRect first = tree->visualItemRect(tree->topLevelItem(1));
    // Item 1 is clicked because item 0 was current at the start; finding item 1 current shows that
    // this click did it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));

    QPointer<StructureWindow> gone(w);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
}

} // namespace
} // namespace velmar::ui
