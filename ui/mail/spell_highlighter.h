#pragma once
// Underlines misspelled words of a text document (red wavy line) and offers
// corrections for the word under a cursor. The language is the system's,
// else American English; without a dictionary it marks nothing.
#include <QHash>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCursor>

namespace velmar::platform {
class SpellChecker;
}

namespace velmar::ui {

class SpellHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Owned by `document`. `language` empty: the system locale's.
    explicit SpellHighlighter(QTextDocument* document, const QString& language = {});

    // A dictionary was found.
    bool active() const { return checker_ != nullptr; }
    // Whether `word` would be underlined.
    bool IsMisspelled(const QString& word);
    // Corrections for the word `cursor` selects (or the word it stands in
    // when it selects nothing); empty for a word spelled right.
    QStringList SuggestionsAt(const QTextCursor& cursor);

protected:
    void highlightBlock(const QString& text) override;

private:
    platform::SpellChecker* checker_ = nullptr;
    // Words already judged: the same words come back on every keystroke.
    QHash<QString, bool> known_;
};

} // namespace velmar::ui
