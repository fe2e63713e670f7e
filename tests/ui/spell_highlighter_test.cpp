// Misspelled words of a body marked in place, with corrections to offer.
#include "platform/spell_checker.h"
#include "support/test_support.h"
#include "ui/mail/spell_highlighter.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

// The words the highlighter underlined, in order.
QStringList Underlined(const QTextDocument& doc)
{
    QStringList out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                out << block.text().mid(r.start, r.length);
    return out;
}

QTextCursor CursorIn(QTextDocument& doc, const QString& word)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(int(doc.toPlainText().indexOf(word)) + 1);
    return cursor;
}

TEST(SpellHighlighter, UnderlinesMisspelledWordsOnlyAndSuggestsCorrections)
{
    if (!platform::SpellChecker::ForLocale("en_US"))
        VELMAR_SKIP_OR_FAIL() << "no en_US dictionary installed";
    QTextEdit editor;
    editor.setPlainText("Hello helo, don't recieve\n"
                        "see https://www.exmple.com/wrold or mail tom@exmple.com\n"
                        "code abc123 snake_case wrold");
    QTextDocument& doc = *editor.document();
    auto* spell = new SpellHighlighter(&doc, "en_US");
    ASSERT_TRUE(spell->active());
    // The text already there is marked once the event loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Underlined(doc).isEmpty(); }, 5000));
    EXPECT_EQ(Underlined(doc), QStringList({"helo", "recieve", "wrold"}));
    // The red wavy line of a spelling mistake.
    const auto formats = doc.begin().layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats[0].format.underlineColor(), QColor(Qt::red));

    EXPECT_TRUE(spell->SuggestionsAt(CursorIn(doc, "helo")).contains("hello"));
    EXPECT_TRUE(spell->SuggestionsAt(CursorIn(doc, "Hello")).isEmpty());
    // A selection is taken as the word.
    QTextCursor selected(&doc);
    selected.setPosition(int(doc.toPlainText().indexOf("recieve")));
    selected.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    EXPECT_TRUE(spell->SuggestionsAt(selected).contains("receive"));

    // Typing a correction removes the mark.
    QTextCursor edit = CursorIn(doc, "helo");
    edit.select(QTextCursor::WordUnderCursor);
    edit.insertText("hello");
    EXPECT_EQ(Underlined(doc), QStringList({"recieve", "wrold"}));
}

TEST(SpellHighlighter, WithoutADictionaryMarksNothing)
{
    QTextDocument doc;
    doc.setPlainText("helo wrold");
    auto* spell = new SpellHighlighter(&doc, "zz_QQ");
    EXPECT_FALSE(spell->active());
    spell->rehighlight();
    EXPECT_TRUE(Underlined(doc).isEmpty());
    EXPECT_TRUE(spell->SuggestionsAt(CursorIn(doc, "helo")).isEmpty());
}

} // namespace
} // namespace velmar::ui
