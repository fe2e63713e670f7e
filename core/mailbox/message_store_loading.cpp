// Large folder indexes read off the store's thread: the job reads into a
// list of its own, the store swaps it in when the job comes back or when an
// operation needs the folder before that.
#include "core/mailbox/message_store.h"

#include <algorithm>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

bool IndexLoadJob::Claim()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Queued)
        return false;
    state_ = State::Running;
    return true;
}

void IndexLoadJob::Run()
{
    if (Claim())
        RunClaimed();
}

void IndexLoadJob::RunClaimed()
{
    IndexProgressFn report;
    if (progress)
        report = [this](int position) {
            if (position >= 0) // the end is told by whoever takes the entries
                progress(position);
        };
    result_ = ReadFolderIndexFile(accountsDir_, copy_, time_, report);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Done;
    }
    done_.notify_all();
}

void IndexLoadJob::WaitDone()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return state_ == State::Done; });
}

void MessageStore::SetIndexLoader(IndexLoadRunner* runner, uintmax_t minBytes)
{
    loader_ = runner;
    loadBytes_ = minBytes;
}

void MessageStore::DropStaleLoads()
{
    if (loadsGeneration_ == tree_.generation())
        return;
    loads_.clear();
    loadsGeneration_ = tree_.generation();
}

bool MessageStore::LoadPending(const TFolderInfo& folder) const
{
    return loadsGeneration_ == tree_.generation() && loads_.count(&folder) > 0;
}

bool MessageStore::StartLoad(TFolderInfo& folder)
{
    if (!loader_ || folder.Entries)
        return false;
    DropStaleLoads();
    if (loads_.count(&folder))
        return true;
    const fs::path dir = FolderDirectory(accountsDir(), folder);
    if (dir.empty())
        return false;
    // A small index reads faster than a round trip to a thread; a missing
    // or odd one goes the way of a plain load, which rebuilds it.
    std::error_code ec;
    const fs::path file = dir / kIndexFileName;
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        return false;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size < loadBytes_)
        return false;

    auto job = std::make_shared<IndexLoadJob>();
    job->target_ = &folder;
    job->generation_ = tree_.generation();
    job->copy_.Name = folder.Name;
    job->copy_.Kind = folder.Kind;
    job->copy_.Order = folder.Order;
    job->copy_.Owner = folder.Owner;
    job->copy_.Path = folder.Path; // all the read needs; the account record stays here
    job->copy_.Entries = std::make_shared<TFolderEntries>();
    job->time_ = clock_();
    job->accountsDir_ = accountsDir();
    loads_[&folder] = job;
    Tell([](StoreListener& l) { l.IndexProgress(0); });
    loader_->Start(job);
    return true;
}

bool MessageStore::TakePendingLoad(TFolderInfo& folder)
{
    DropStaleLoads();
    const auto it = loads_.find(&folder);
    if (it == loads_.end())
        return false;
    const std::shared_ptr<IndexLoadJob> job = it->second;
    loads_.erase(it); // its hand-back finds nothing to do
    if (job->Claim()) {
        // No thread took it yet: read it here rather than wait for one.
        job->progress = ProgressToListeners();
        job->RunClaimed();
    } else {
        job->WaitDone();
    }
    Tell([](StoreListener& l) { l.IndexProgress(-1); });
    if (job->result_ != IndexLoad::Loaded || !folder.Entries)
        return false; // the caller's own load rebuilds what could not be read
    folder.Entries->Items = std::move(job->copy_.Entries->Items);
    folder.Entries->Dropped();
    return true;
}

void MessageStore::RequestFolderLoad(TFolderInfo& folder)
{
    if (!folder.Entries && StartLoad(folder))
        return; // the caption follows when the entries arrive
    EnsureFolderLoaded(folder);
}

void MessageStore::LoadProgress(const IndexLoadJob& job, int position)
{
    DropStaleLoads();
    const auto it = loads_.find(job.target_);
    if (position >= 0 && it != loads_.end() && it->second.get() == &job)
        Tell([position](StoreListener& l) { l.IndexProgress(position); });
}

void MessageStore::FinishLoad(const std::shared_ptr<IndexLoadJob>& job)
{
    DropStaleLoads();
    const auto it = job ? loads_.find(job->target_) : loads_.end();
    const bool current = it != loads_.end() && it->second == job;
    if (current)
        loads_.erase(it);
    if (loads_.empty())
        Tell([](StoreListener& l) { l.IndexProgress(-1); });
    if (!current)
        return; // taken by an operation already, or its folder is gone
    TFolderInfo& folder = *job->target_;
    if (folder.Entries)
        return;
    job->WaitDone(); // done already: the runner hands back after Run
    if (job->result_ == IndexLoad::Loaded) {
        folder.Entries = job->copy_.Entries;
    } else {
        // Gone, unreadable or changed since it was looked at: the plain
        // load decides, rebuilding from the message files if it must.
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(folder);
    }
    if (Shows(folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        Tell([&](StoreListener& l) { l.CountsChanged(ShowCountsText(&folder)); });
        const auto& items = folder.Entries->Items;
        if (std::any_of(items.begin(), items.end(), [](const auto& e) { return e->PDSstatus == 255; }))
            Tell([](StoreListener& l) { l.StartPdsTimer(); });
    }
    RefreshFolderCaption(folder);
}

} // namespace velmar
