#include "ui/mail/close_mail_windows.h"

#include "core/common/close_round.h"
#include "ui/mail/mail_window.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace velmar::ui {

namespace {

std::vector<QPointer<MailWindow>> OpenMailWindows()
{
    std::vector<QPointer<MailWindow>> open;
    // A closed window waits hidden for its deletion.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mail = qobject_cast<MailWindow*>(w); mail && mail->isVisible())
            open.emplace_back(mail);
    return open;
}

} // namespace

void CloseMailWindows(std::function<void(bool closed)> finished)
{
    std::vector<CloseRound::Party> parties;
    for (const QPointer<MailWindow>& mail : OpenMailWindows()) {
        auto ask = [mail](CloseRound::Answer answer) {
            if (!mail) {
                answer(true);
                return;
            }
            // Deleted without closing (the program tearing down): nothing is
            // left to keep. Told once the deletion is over.
            QObject::connect(mail, &QObject::destroyed, [answer] {
                QTimer::singleShot(0, qApp, [answer] { answer(true); });
            });
            mail->AskToClose(answer);
        };
        parties.push_back({std::move(ask), [mail] { return !mail || mail->CloseAgreed(); }});
    }
    CloseRound::Run(std::move(parties), [finished = std::move(finished)](bool closed) mutable {
        // A window opened while the others were asked is asked in its turn.
        if (closed && !OpenMailWindows().empty())
            CloseMailWindows(std::move(finished));
        else
            finished(closed);
    });
}

} // namespace velmar::ui
