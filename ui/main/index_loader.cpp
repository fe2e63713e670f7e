#include "ui/main/index_loader.h"

#include <QMetaObject>
#include <QRunnable>

#include <utility>

namespace velmar::ui {

IndexLoader::IndexLoader(MessageStore& store, QObject* parent, uintmax_t minBytes) : QObject(parent), store_(store)
{
    // One read at a time: two large indexes read together only make both late.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(5000);
    store_.SetIndexLoader(this, minBytes);
}

IndexLoader::~IndexLoader()
{
    store_.SetIndexLoader(nullptr);
    // Jobs still queued stay with the store, which reads one itself if an
    // operation needs it; only a read under way is waited for.
    pool_.clear();
    pool_.waitForDone();
}

void IndexLoader::Start(std::shared_ptr<IndexLoadJob> job)
{
    if (held_) {
        // The store still reads a queued one itself if an operation needs it.
        waiting_.push_back(std::move(job));
        return;
    }
    Run(std::move(job));
}

void IndexLoader::Hold() { held_ = true; }

void IndexLoader::Release()
{
    held_ = false;
    for (auto& job : std::exchange(waiting_, {}))
        Run(std::move(job));
}

void IndexLoader::Run(std::shared_ptr<IndexLoadJob> job)
{
    // Called on the pool's thread; the loader outlives every read (its
    // destructor waits), and a queued call to a loader gone is dropped.
    job->progress = [this, weak = std::weak_ptr<IndexLoadJob>(job)](int position) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, position] {
                if (const auto job = weak.lock())
                    store_.LoadProgress(*job, position);
            },
            Qt::QueuedConnection);
    };
    pool_.start(QRunnable::create([this, job] {
        job->Run();
        QMetaObject::invokeMethod(this, [this, job] { store_.FinishLoad(job); }, Qt::QueuedConnection);
    }));
}

} // namespace velmar::ui
