// The attachment panel on the offscreen platform, over real files.
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/mail/attachment_panel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// What a test gives for one attachment: the name shown, the caption of the part it belongs to, and
// the content of its extracted file.
struct Source {
    std::string name, owner, bytes;
};

class AttachmentPanelTest : public ::testing::Test {
protected:
    // The panel is built from prompts and dir, so both are declared before it. It gets just the
    // path of the private directory, which is made in the body.
    AttachmentPanelTest() : panel(prompts, dir / "private")
    {
        fs::create_directories(dir / "private");
        // Replaces the permissions with 0700, so other users cannot look into the directory.
        fs::permissions(dir / "private", fs::perms::owner_all);
        fs::create_directories(dir / "extracted");
        panel.resize(500, 300);
        // Collects the copies the panel reports. The tests use it to tell copies that stay from
        // copies the panel removed itself.
        QObject::connect(&panel, &AttachmentPanel::tempFileMade, [this](const QString& p) { made << p; });
    }

    // Rows whose extracted files hold `bytes`; the display name is also the file name.
    std::vector<AttachmentRow> Rows(const std::vector<Source>& sources)
    {
        std::vector<AttachmentRow> rows;
        for (size_t i = 0; i < sources.size(); ++i) {
            AttachmentRow row;
            row.DisplayName = sources[i].name;
            row.OwnerCaption = sources[i].owner;
            // The file on disk is named by position, part0, part1 and so on, so two rows may share
            // a display name and a display name may hold slashes. A second call writes over the
            // files of the first.
            row.SourcePath = dir / "extracted" / ("part" + std::to_string(i));
            row.Bytes = sources[i].bytes.size();
            row.Loaded = true;
            WriteFile(row.SourcePath, sources[i].bytes);
            rows.push_back(row);
        }
        return rows;
    }

    // Reads through the view's model, so the texts come in the order shown. Column 0 is the name,
    // 1 the size, 2 the owner.
    QStringList Column(int column) const
    {
        QStringList out;
        const QAbstractItemModel* model = panel.view()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, column).data().toString();
        return out;
    }

    // Takes positions as shown, where panel.SelectRow takes an index into the rows given; after a
    // sort the two differ.
    void SelectViewRows(std::initializer_list<int> viewRows)
    {
        QItemSelectionModel* selection = panel.view()->selectionModel();
        selection->clear();
        for (int r : viewRows)
            selection->select(panel.view()->model()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row and leaves the selection just made as it is.
        if (viewRows.size() > 0)
            selection->setCurrentIndex(panel.view()->model()->index(*viewRows.begin(), 0),
                                       QItemSelectionModel::NoUpdate);
    }

    // Destroyed last, so the folder is removed after the panel that uses it is gone.
    ScopedDir dir;
    FakePrompts prompts;
    AttachmentPanel panel;
    QStringList made;
};

TEST_F(AttachmentPanelTest, SortsAscendingBySizeInBytesAndByTextWithoutCase)
{
    // The owners are chosen to show the case rule: without case the order is "body 1", "Body 2",
    // "E-mail", so c, b, A. By plain character codes "body 1" would come last, giving b, A, c.
    panel.SetRows(Rows({{"b.txt", "Body 2", std::string(1024, 'x')},
                        {"A.txt", "E-mail", std::string(900, 'x')},
                        {"c.txt", "body 1", std::string(90, 'x')}}));
    // Until a header is clicked the rows keep the order given.
    EXPECT_EQ(Column(0), QStringList({"b.txt", "A.txt", "c.txt"}));
    struct Case {
        int column;
        QStringList names;
    };
    for (const Case& c : {Case{1, {"c.txt", "A.txt", "b.txt"}}, Case{0, {"A.txt", "b.txt", "c.txt"}},
                          Case{2, {"c.txt", "b.txt", "A.txt"}}}) {
        // A second click keeps the ascending order.
        for (int click = 0; click < 2; ++click) {
            emit panel.view()->header()->sectionClicked(c.column);
            EXPECT_EQ(Column(0), c.names) << c.column << " click " << click;
        }
    }
    // The size text would put "1.00KB" first; the bytes put 90 first.
    emit panel.view()->header()->sectionClicked(1);
    EXPECT_EQ(Column(1), QStringList({"90Bytes", "900Bytes", "1.00KB"}));
    // Selected rows are indexes into the rows given, in list order; a sort keeps them selected.
    SelectViewRows({0, 2});
    // Sorted by size the view shows c, A, b. Its rows 0 and 2 are c and b, which were given as 2
    // and 0.
    EXPECT_EQ(panel.SelectedRows(), (std::vector<size_t>{2, 0}));
    emit panel.view()->header()->sectionClicked(0);
    // Sorted by name the view shows A, b, c. The same two files are still selected, now with b
    // first, hence 0 and then 2.
    EXPECT_EQ(panel.SelectedRows(), (std::vector<size_t>{0, 2}));
    panel.SelectRow(1);
    // Index 1 of the rows given is A.txt, which the sort by name has put in view row 0.
    EXPECT_EQ(panel.SelectedRows(), (std::vector<size_t>{1}));
    EXPECT_EQ(panel.view()->currentIndex().row(), 0);
    // No value clears the selection.
    panel.SelectRow(std::nullopt);
    EXPECT_TRUE(panel.SelectedRows().empty());
}

TEST_F(AttachmentPanelTest, ViewsButtonsKeysAndTheContextMenu)
{
    std::vector<std::vector<size_t>> deletes;
    int adds = 0;
    QObject::connect(&panel, &AttachmentPanel::deleteRequested, [&](std::vector<size_t> rows) { deletes.push_back(rows); });
    QObject::connect(&panel, &AttachmentPanel::addRequested, [&] { ++adds; });
    panel.SetRows(Rows({{"a.txt", "E-mail", "a"}, {"b.txt", "Body 1", "bb"}}));
    EXPECT_EQ(panel.title(), " Attachments ");

    // The list view first; the button names the other view.
    EXPECT_EQ(panel.viewButton()->text(), "Detailed");
    EXPECT_TRUE(panel.view()->isHeaderHidden());
    EXPECT_TRUE(panel.view()->isColumnHidden(1));
    panel.viewButton()->click();
    EXPECT_EQ(panel.viewButton()->text(), "List");
    EXPECT_FALSE(panel.view()->isHeaderHidden());
    EXPECT_FALSE(panel.view()->isColumnHidden(2));
    EXPECT_EQ(panel.view()->header()->sectionSize(0), 220);
    // Sizes are aligned to the right.
    EXPECT_EQ(panel.view()->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    // New rows do not put the panel back into the list view.
    panel.SetRows(Rows({{"a.txt", "E-mail", "a"}, {"b.txt", "Body 1", "bb"}}));
    EXPECT_TRUE(panel.detailed());

    struct Mode {
        bool read;
        QString first, second;
        // Whether the first button works with nothing selected: adding a file needs no selection,
        // saving one does. The second button needs a selection in both modes.
        bool firstWithoutSelection;
    };
    for (const Mode& m : {Mode{false, "Add...", "Delete", true}, Mode{true, "Save as...", "Open...", false}}) {
        SCOPED_TRACE(m.read);
        panel.SetReadMode(m.read);
        panel.SelectRow(std::nullopt);
        EXPECT_EQ(panel.firstButton()->text(), m.first);
        EXPECT_EQ(panel.secondButton()->text(), m.second);
        EXPECT_EQ(panel.firstButton()->isEnabled(), m.firstWithoutSelection);
        EXPECT_FALSE(panel.secondButton()->isEnabled());
        panel.SelectRow(1);
        EXPECT_TRUE(panel.firstButton()->isEnabled());
        EXPECT_TRUE(panel.secondButton()->isEnabled());
    }

    // Compose: the buttons and the Delete key ask the window.
    panel.SetReadMode(false);
    panel.firstButton()->click();
    EXPECT_EQ(adds, 1);
    SelectViewRows({0, 1});
    QTest::keyClick(panel.view(), Qt::Key_Delete);
    panel.SelectRow(0);
    panel.secondButton()->click();
    // The panel just reports the rows; it removes none itself. After the first request both rows
    // are still there, so row 0 can be asked for again.
    EXPECT_EQ(deletes, (std::vector<std::vector<size_t>>{{0, 1}, {0}}));
    // Read: Delete does nothing.
    panel.SetReadMode(true);
    // Sent while a row is still selected, so it is the read mode that stops it and not an empty
    // selection.
    QTest::keyClick(panel.view(), Qt::Key_Delete);
    EXPECT_EQ(deletes.size(), 2u);

    // The context menu selects every row, and is not offered for an empty list.
    panel.SelectRow(std::nullopt);
    // The signal is sent by hand in place of a right click.
    emit panel.view()->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = panel.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Select all attachments");
    menu->actions()[0]->trigger();
    EXPECT_EQ(panel.SelectedRows(), (std::vector<size_t>{0, 1}));
    menu->close();
    // The closed menu must be destroyed before the next check, or findChild would find it and not
    // a newly opened one.
    QTest::qWaitFor([&] { return panel.findChild<QMenu*>() == nullptr; }, 2000);
    panel.SetRows({});
    emit panel.view()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(panel.findChild<QMenu*>(), nullptr);

    panel.SetInfo("2 attached files, totalizing 3Bytes");
    EXPECT_EQ(panel.infoLabel()->text(), "2 attached files, totalizing 3Bytes");
}

TEST_F(AttachmentPanelTest, SavingIntoAFolderAsksAboutAnExistingFile)
{
    struct Case {
        QMessageBox::StandardButton answer;
        std::vector<std::string> expected; // the three files afterwards; "" = absent
    };
    // The folder already holds 2.txt, so the question comes between the first and the third file.
    // No skips that one file, Cancel ends the run but keeps 1.txt already written, and Yes
    // replaces 2.txt and goes on.
    for (const Case& c : {Case{QMessageBox::No, {"one", "older", "three"}},
                          Case{QMessageBox::Cancel, {"one", "older", ""}},
                          Case{QMessageBox::Yes, {"one", "two", "three"}}}) {
        SCOPED_TRACE(int(c.answer));
        // Named by the answer, so each case has a folder of its own.
        const fs::path folder = dir / ("into" + std::to_string(int(c.answer)));
        fs::create_directories(folder);
        WriteFile(folder / "2.txt", "older");
        // The panel was built with this object, so it is reset in place to clear the questions and
        // answers of the case before.
        prompts = FakePrompts();
        prompts.script.push_back(c.answer);
        panel.SetReadMode(true);
        panel.SetRows(Rows({{"1.txt", "E-mail", "one"}, {"2.txt", "E-mail", "two"}, {"3.txt", "E-mail", "three"}}));
        panel.SaveRowsIntoFolder({0, 1, 2}, folder);

        ASSERT_EQ(prompts.questions.size(), 1u);
        EXPECT_EQ(prompts.questions[0].caption, "Save attachment...");
        EXPECT_EQ(prompts.asked[0], "The file \"2.txt\" already exists | Would you like to override it?");
        EXPECT_EQ(prompts.questions[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(prompts.questions[0].icon, QMessageBox::Question);
        for (size_t i = 0; i < 3; ++i) {
            const fs::path file = folder / (std::to_string(i + 1) + ".txt");
            // An absent file and an empty one look alike here, which is enough because none of the
            // sources is empty.
            EXPECT_EQ(fs::exists(file) ? ReadFile(file) : std::string(), c.expected[i]) << file;
        }
    }
}

TEST_F(AttachmentPanelTest, QuestionAnsweredAfterThePanelWentWritesNothingMore)
{
    const fs::path folder = dir / "into";
    fs::create_directories(folder);
    WriteFile(folder / "1.txt", "older");
    // Makes the prompts keep the question open until AnswerHeld, so the panel can be destroyed in
    // between.
    prompts.hold = true;
    {
        // A panel of its own, since the one in the fixture lives until the end of the test.
        AttachmentPanel gone(prompts, dir / "private");
        gone.SetReadMode(true);
        gone.SetRows(Rows({{"1.txt", "E-mail", "one"}, {"2.txt", "E-mail", "two"}}));
        gone.SaveRowsIntoFolder({0, 1}, folder);
        EXPECT_EQ(prompts.questions.size(), 1u);
    }
    // The answer comes for a panel that no longer exists. It must neither replace 1.txt nor go on
    // to 2.txt, which did not need a question.
    prompts.AnswerHeld();
    EXPECT_EQ(ReadFile(folder / "1.txt"), "older");
    EXPECT_FALSE(fs::exists(folder / "2.txt"));
}

TEST_F(AttachmentPanelTest, SavingOneChosenFileReportsAFailure)
{
    panel.SetReadMode(true);
    // The length is given because the content starts with a zero byte, where a plain literal would
    // end. It is two control bytes and the seven letters of "payload".
    panel.SetRows(Rows({{"report.bin", "E-mail", std::string("\0\x01payload", 9)}}));
    WriteFile(dir / "chosen.bin", "older");
    panel.SaveRowTo(0, dir / "chosen.bin");
    EXPECT_EQ(ReadFile(dir / "chosen.bin"), std::string("\0\x01payload", 9));
    // Saving to one chosen path replaces the older file without a question, unlike saving into a
    // folder.
    EXPECT_TRUE(prompts.asked.empty());

    // The missing folder is not created; the failure is told in a single message.
    panel.SaveRowTo(0, dir / "no such folder" / "chosen.bin");
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].caption, "Save attachment...");
    EXPECT_EQ(prompts.questions[0].icon, QMessageBox::Critical);
}

TEST_F(AttachmentPanelTest, OpenCopiesIntoThePrivateDirectoryAndHandsTheCopyToTheDesktop)
{
    // Stands in for the desktop's handler of local files.
    QTextBrowser opened;
    // QTextBrowser keeps the address it is given, so source() tells what was handed to the
    // desktop. The handler holds for the whole process and points at a local object, so it is
    // unset at the end.
    QDesktopServices::setUrlHandler("file", &opened, "setSource");
    panel.SetReadMode(true);
    panel.SetRows(Rows({{"notes.sh", "E-mail", "#!/bin/sh\necho first\n"},
                        {"notes.sh", "Body 1", "#!/bin/sh\necho second\n"},
                        {"../../escape.txt", "E-mail", "outside?"}}));
    // Gives the first source the execute permission. The copy must still come out as 0600, so the
    // mode is not carried over from the extracted file.
    fs::permissions(dir / "extracted" / "part0", fs::perms::owner_all);

    struct Case {
        size_t row;
        std::string bytes;
    };
    for (const Case& c : {Case{0, "#!/bin/sh\necho first\n"}, Case{1, "#!/bin/sh\necho second\n"},
                          Case{2, "outside?"}}) {
        SCOPED_TRACE(c.row);
        made.clear();
        panel.SelectRow(c.row);
        QTest::keyClick(panel.view(), Qt::Key_Return);
        ASSERT_EQ(made.size(), 1);
        const fs::path copy = made[0].toStdString();
        // Holds for "../../escape.txt" too: had the name been joined as it is, the parent would
        // end in "../.." and differ.
        EXPECT_EQ(copy.parent_path(), dir / "private");
        EXPECT_EQ(ReadFile(copy), c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(opened.source(), QUrl::fromLocalFile(made[0]));
    }
    // Two attachments of one name share one copy, the later one's.
    EXPECT_EQ(ReadFile(dir / "private" / "notes.sh"), "#!/bin/sh\necho second\n");
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    QDesktopServices::unsetUrlHandler("file");
}

TEST_F(AttachmentPanelTest, DragOutOffersCopiesAndACancelledDragLeavesNone)
{
    panel.SetReadMode(true);
    panel.SetDetailed(true);
    panel.SetRows(Rows({{"a.txt", "E-mail", "aaa"}, {"b.txt", "Body 1", "bbb"}}));
    panel.show();
    // The gestures need a window that is laid out, since they start from the place of a row on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    QList<QUrl> offered;
    std::vector<std::string> bytesDuringDrag;
    Qt::DropAction result = Qt::IgnoreAction;
    int drags = 0;
    // Takes the place of running a real drag, which would wait for the user. The files are read
    // here, while the drag is under way, because a cancelled one removes them afterwards.
    panel.execDrag = [&](QDrag* drag) {
        ++drags;
        offered = drag->mimeData()->urls();
        bytesDuringDrag.clear();
        for (const QUrl& url : offered)
            bytesDuringDrag.push_back(ReadFile(url.toLocalFile().toStdString()));
        drag->deleteLater();
        // Captured by reference, so setting result further down changes how the next drag ends.
        return result;
    };
    QWidget* viewport = panel.view()->viewport();
    const QPoint start = panel.view()->visualRect(panel.view()->model()->index(0, 0)).center();
    // Press on the first row, one move by the given offset, release. The events are delivered
    // directly, so a drag they start has ended when the call returns. The buttons held and the
    // modifiers go with the move alone.
    auto gesture = [&](QPoint by, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
        QMouseEvent press(QEvent::MouseButtonPress, start, viewport->mapToGlobal(start), Qt::LeftButton,
                          Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &press);
        const QPoint to = start + by;
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, held, modifiers);
        QApplication::sendEvent(viewport, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            {});
        QApplication::sendEvent(viewport, &release);
    };
    SelectViewRows({0, 1});

    // Moves that do not start a drag: too short, with Ctrl, with two buttons.
    gesture({9, 0}, Qt::LeftButton, {});
    // A gesture that ends without a drag may act as a click and change the selection, so both rows
    // are selected again before each one.
    SelectViewRows({0, 1});
    // Twelve pixels are enough to start a drag, as the cancelled one below shows, so here it is
    // Ctrl that prevents it; nine pixels above were too few.
    gesture({0, 12}, Qt::LeftButton, Qt::ControlModifier);
    SelectViewRows({0, 1});
    gesture({0, 12}, Qt::LeftButton | Qt::RightButton, {});
    EXPECT_EQ(drags, 0);

    // Cancelled: the copies were there while the drag ran, and are gone after it.
    SelectViewRows({0, 1});
    gesture({12, 0}, Qt::LeftButton, {});
    ASSERT_EQ(drags, 1);
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(bytesDuringDrag, (std::vector<std::string>{"aaa", "bbb"}));
    for (const QUrl& url : offered) {
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_FALSE(fs::exists(url.toLocalFile().toStdString())) << url.toString().toStdString();
    }
    // Copies that the panel removed itself are not reported.
    EXPECT_TRUE(made.isEmpty());

    // Taken by a drop target: the copies stay, for the window to remove at its end.
    result = Qt::CopyAction;
    SelectViewRows({0, 1});
    // Upwards, so the distance counts in any direction.
    gesture({0, -12}, Qt::LeftButton, {});
    ASSERT_EQ(drags, 2);
    ASSERT_EQ(offered.size(), 2);
    ASSERT_EQ(made.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The files are reported in the order they were offered.
        EXPECT_EQ(QUrl::fromLocalFile(made[i]), offered[i]);
        EXPECT_TRUE(fs::exists(made[i].toStdString()));
        // The path begins with the private directory; rfind from position 0 looks nowhere else.
        EXPECT_EQ(fs::path(made[i].toStdString()).string().rfind((dir / "private").string(), 0), 0u);
    }
}

TEST_F(AttachmentPanelTest, DroppedLocalFilesAreForwarded)
{
    QList<QStringList> dropped;
    QObject::connect(&panel, &AttachmentPanel::filesDropped, [&](const QStringList& files) { dropped << files; });
    struct Case {
        QList<QUrl> urls;
        QStringList expected; // empty: refused
    };
    // The space in "b c.txt" shows that plain paths are passed on, not the encoded form of the
    // address. A web address is no local file and is refused.
    const Case cases[] = {
        {{QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.txt")}, {"/tmp/a.txt", "/tmp/b c.txt"}},
        {{QUrl("https://example.com/x.txt")}, {}},
    };
    for (const Case& c : cases) {
        dropped.clear();
        QMimeData mime;
        mime.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&panel, &enter);
        EXPECT_EQ(enter.isAccepted(), !c.expected.isEmpty());
        // Sent even when the entry was refused, so the drop itself must turn the address away as
        // well.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&panel, &drop);
        // All files of one drop come in a single signal.
        EXPECT_EQ(dropped, c.expected.isEmpty() ? QList<QStringList>() : QList<QStringList>{c.expected});
    }
}

} // namespace
} // namespace velmar::ui
