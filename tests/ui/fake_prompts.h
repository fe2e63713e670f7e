#pragma once
// Answers message boxes and the input line from a script and keeps what was
// asked, in place of the real boxes.
#include "ui/common/prompts.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace velmar::ui {

class FakePrompts final : public Prompts {
public:
    struct Question {
        QWidget* parent;
        QString caption, text, detail;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
    };

    std::vector<Question> questions;
    std::vector<QString> asked; // "text | detail" of each box, in order
    std::deque<QMessageBox::StandardButton> script; // the next answers; then `answer`
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    std::vector<QString> textCaptions;
    std::deque<std::optional<QString>> texts; // the next input lines; then cancelled

    // Held answers wait for AnswerHeld(), as a real box waits for the user.
    bool hold = false;

    void Ask(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon,
             Answer answered) override
    {
        questions.push_back({parent, caption, text, detail, buttons, defaultButton, icon});
        asked.push_back(text + " | " + detail);
        QMessageBox::StandardButton pressed = answer;
        if (!script.empty()) {
            pressed = script.front();
            script.pop_front();
        }
        Reply([answered, pressed] {
            if (answered)
                answered(pressed);
        });
    }

    void AskText(QWidget*, const QString& caption, const QString&, const QString&, TextAnswer answered) override
    {
        textCaptions.push_back(caption);
        std::optional<QString> line;
        if (!texts.empty()) {
            line = texts.front();
            texts.pop_front();
        }
        Reply([answered, line] {
            if (answered)
                answered(line);
        });
    }

    // Gives the held answers, in the order they were asked.
    void AnswerHeld()
    {
        auto held = std::exchange(held_, {});
        for (auto& reply : held)
            reply();
    }

private:
    void Reply(std::function<void()> reply)
    {
        if (hold)
            held_.push_back(std::move(reply));
        else
            reply();
    }
    std::vector<std::function<void()>> held_;
};

} // namespace velmar::ui
