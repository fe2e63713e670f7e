#pragma once
// The body pages of a mail window: one tab per body ("Body N"), an editable
// text or a read-only one whose web addresses can be clicked, each with its
// own text menu; "no e-mail body" stands in place of the tabs when there is
// no page.
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPoint;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QUrl;

namespace velmar::ui {

// Only web and mail addresses leave the program from a body.
bool IsOpenableAddress(const QUrl& url);
// A read-only body as HTML: the text escaped, its web and mail addresses as links.
QString LinkedBodyHtml(const QString& text);

class BodyPages final : public QWidget {
public:
    explicit BodyPages(QWidget* parent);

    void SetBodyFont(const QFont& font) { font_ = font; }
    // Drops every page and shows these texts; read-only pages link their addresses.
    void Reset(const QStringList& texts, bool readOnly);
    // Appends an empty editable page, makes it current and focuses it.
    void AddPage();
    // Removes a page; the captions are numbered again from 1.
    void RemovePage(int index);
    void SetCurrent(int index);

    int count() const;
    std::optional<int> current() const; // none without pages
    QTextEdit* editor(int index) const;
    QTabWidget* tabs() const { return tabs_; }
    QLabel* noBodyLabel() const { return noBody_; }
    bool readOnly() const { return readOnly_; }

    // The text of a page changed; the current page changed.
    std::function<void(int index, const QString& text)> onTextChanged;
    std::function<void(std::optional<int> index)> onCurrentChanged;
    // Local files dropped on a page: attachments, not text.
    std::function<void(const QStringList& paths)> onFilesDropped;

    // The text menu of an editor, as it would open at `pos` (for tests too).
    QMenu* MakeTextMenu(QTextEdit* editor, const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit* MakeEditor(const QString& text, bool readOnly);
    void Renumber();
    void ShowEmpty();

    QStackedWidget* stack_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* noBody_ = nullptr;
    QFont font_;
    bool readOnly_ = false;
    bool filling_ = false;
};

} // namespace velmar::ui
