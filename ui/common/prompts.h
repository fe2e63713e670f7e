#pragma once
// Message boxes and the one-line input behind one interface, so a window
// never waits inside a modal loop and tests can answer in its place.
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmar::ui {

class Prompts {
public:
    // The button pressed; Cancel (or Escape's button) when the box was closed.
    using Answer = std::function<void(QMessageBox::StandardButton)>;
    // The text entered; nothing when cancelled.
    using TextAnswer = std::function<void(std::optional<QString>)>;

    virtual ~Prompts() = default;

    // Shows `text` with `detail` below it; `defaultButton` NoButton leaves
    // the choice to the box. `answered` runs once, after the box is gone;
    // never when `parent` went first.
    virtual void Ask(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                     QMessageBox::Icon icon, Answer answered) = 0;
    // One line of text, starting from `text`.
    virtual void AskText(QWidget* parent, const QString& caption, const QString& label, const QString& text,
                         TextAnswer answered) = 0;

    void Inform(QWidget* parent, const QString& caption, const QString& text, const QString& detail = {},
                std::function<void()> done = {});
    void Warn(QWidget* parent, const QString& caption, const QString& text, const QString& detail = {},
              std::function<void()> done = {}, QMessageBox::Icon icon = QMessageBox::Warning);
};

// The real one: window-modal boxes opened with open(); the answer comes
// through the event loop the program already runs.
class WindowPrompts final : public Prompts {
public:
    void Ask(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon,
             Answer answered) override;
    void AskText(QWidget* parent, const QString& caption, const QString& label, const QString& text,
                 TextAnswer answered) override;
};

// The program's prompts unless a test put its own.
Prompts& DefaultPrompts();

} // namespace velmar::ui
