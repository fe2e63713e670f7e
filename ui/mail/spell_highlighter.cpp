/*
 * Splits each text block into word-like tokens, passes over those inside links and addresses, and
 * underlines those the dictionary rejects. Highlighting and suggestions both judge a word through
 * IsMisspelled, which keeps its verdicts for the life of the highlighter. SuggestionsAt does not
 * look for links, so it can offer corrections for a word there that is not underlined.
 */
#include "ui/mail/spell_highlighter.h"

#include "platform/spell_checker.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextCharFormat>

namespace velmar::ui {

namespace {

// Letters with inner apostrophes ("don't"); digits and underscores make a
// token that is no word.
const QRegularExpression& WordPattern()
{
    // Digits and underscores are matched so that "abc1" stays one token for IsWord to reject;
    // without them "abc" would be checked alone.
    static const QRegularExpression pattern(QStringLiteral("[\\p{L}\\p{M}\\d_]+(?:['\\x{2019}][\\p{L}\\p{M}]+)*"));
    return pattern;
}

// Addresses and web links are checked by nobody's dictionary.
const QRegularExpression& SkippedRun()
{
    static const QRegularExpression pattern(QStringLiteral("\\S*(?:://|@|www\\.)\\S*"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool IsWord(const QString& token)
{
    for (const QChar c : token)
        if (c.isDigit() || c == u'_')
            return false;
    return true;
}

// Bounds the dictionary's work on a pasted wall of text.
constexpr qsizetype kMaxWordLength = 64;

} // namespace

SpellHighlighter::SpellHighlighter(QTextDocument* document, const QString& language) : QSyntaxHighlighter(document)
{
    const QString tag = language.isEmpty() ? QLocale::system().name() : language;
    checker_ = platform::SpellChecker::ForLocale(tag.toStdString());
    // The fallback applies only to the system language; a language asked for by name but not found
    // leaves the highlighter inactive.
    if (!checker_ && language.isEmpty())
        checker_ = platform::SpellChecker::ForLocale("en_US");
    // QSyntaxHighlighter marks the existing text once the event loop runs.
}

bool SpellHighlighter::IsMisspelled(const QString& word)
{
    // Length is in UTF-16 units: 64 is still checked, 65 counts as spelled right.
    if (!checker_ || word.isEmpty() || word.size() > kMaxWordLength || !IsWord(word))
        return false;
    // The stored value is true for a misspelled word, the reverse of what Check returns.
    auto it = known_.constFind(word);
    if (it == known_.constEnd())
        it = known_.insert(word, !checker_->Check(word.toStdString()));
    return *it;
}

QStringList SpellHighlighter::SuggestionsAt(const QTextCursor& cursor)
{
    QTextCursor word = cursor;
    if (!word.hasSelection())
        word.select(QTextCursor::WordUnderCursor);
    const QString text = word.selectedText().trimmed();
    QStringList out;
    if (!IsMisspelled(text))
        return out;
    // checker_ cannot be null here, since IsMisspelled returns false without one.
    for (const std::string& s : checker_->Suggest(text.toStdString()))
        out << QString::fromStdString(s);
    return out;
}

void SpellHighlighter::highlightBlock(const QString& text)
{
    if (!checker_)
        return;
    QTextCharFormat wrong;
    wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    wrong.setUnderlineColor(Qt::red);

    QList<std::pair<qsizetype, qsizetype>> skipped;
    for (auto it = SkippedRun().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        skipped.append({m.capturedStart(), m.capturedEnd()});
    }
    auto isSkipped = [&](qsizetype at) {
        for (const auto& [from, to] : skipped)
            if (at >= from && at < to)
                return true;
        return false;
    };
    for (auto it = WordPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Testing the start is enough: a skipped run reaches from white space to white space and a
        // token contains none, so a token starting inside it also ends inside it.
        if (!isSkipped(m.capturedStart()) && IsMisspelled(m.captured()))
            setFormat(int(m.capturedStart()), int(m.capturedLength()), wrong);
    }
}

} // namespace velmar::ui
