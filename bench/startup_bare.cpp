// The yardstick of startup_bench: a bare Qt Widgets window with a tree view,
// started as the desktop program is, printing the same line at the same
// moment (the first event-loop turn after the window is on the screen).
#include <QApplication>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cstdio>

namespace {

class Probe final : public QObject {
public:
    explicit Probe(QObject* parent) : QObject(parent) {}
    void Exposed()
    {
        QTimer::singleShot(0, this, [] {
            std::fputs("velmar-startup-ready\n", stdout);
            std::fflush(stdout);
        });
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            Exposed();
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("Inbox")));
    QTreeView view;
    view.setModel(&model);
    view.resize(1000, 700);
    view.show();
    auto* probe = new Probe(&view);
    if (view.windowHandle()->isExposed())
        probe->Exposed();
    else
        view.windowHandle()->installEventFilter(probe);
    return app.exec();
}
