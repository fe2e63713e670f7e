#pragma once
// Reads large folder indexes on a thread of its own and hands each list back
// to the store on the GUI thread, so a first look at a big folder never
// holds the window.
#include "core/mailbox/message_store.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace velmar::ui {

class IndexLoader final : public QObject, public IndexLoadRunner {
    Q_OBJECT
public:
    // Serves `store` from now on; `parent` is the window that shows it.
    IndexLoader(MessageStore& store, QObject* parent, uintmax_t minBytes = kBackgroundLoadBytes);
    // Waits for a read under way; a hand-back not delivered yet is dropped.
    ~IndexLoader() override;

    void Start(std::shared_ptr<IndexLoadJob> job) override;

    // Keeps the reads asked for from now on queued until Release (the
    // program's start holds them while its first frame is drawn).
    void Hold();
    void Release();

private:
    void Run(std::shared_ptr<IndexLoadJob> job);

    MessageStore& store_;
    QThreadPool pool_;
    bool held_ = false;
    std::vector<std::shared_ptr<IndexLoadJob>> waiting_;
};

} // namespace velmar::ui
