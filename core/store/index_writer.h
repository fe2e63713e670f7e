#pragma once
// Where the store's index files go to disk. A writer keeps the order in
// which writes were asked for, so a folder's newer index never lands before
// an older one, and a folder written after another in one job is written
// only once the first is.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

// One index file to replace; without text the folder is empty and its file goes.
struct IndexFile {
    std::filesystem::path Target;
    std::optional<std::string> Text;
};

// Writes the files in order, each replaced atomically, and stops at the
// first that fails: how many were written.
size_t WriteIndexFiles(const std::vector<IndexFile>& files);

// Told 0..100 as a job goes on.
using JobProgress = std::function<void(int position)>;
// Work of a batch (its file moves or deletes and the index writes around
// them) that must keep its place among the writes.
using IndexJob = std::function<void(const JobProgress& progress)>;

class IndexWriter {
public:
    virtual ~IndexWriter() = default;
    // Writes `files` (WriteIndexFiles) after every job asked for before, and
    // then calls `done` with how many were written, on the asking thread and
    // after the `done` of every earlier job.
    virtual void Write(std::vector<IndexFile> files, std::function<void(size_t written)> done) = 0;
    // Returns once every job asked for so far is on disk or failed; their
    // `done` may still be to come.
    virtual void Drain() = 0;
    // Runs `job` in the same order as the writes, then `done` as Write's;
    // `progress` hears the job's progress on the asking thread. A writer
    // with no thread of its own runs it at once, after the jobs before it.
    virtual void Run(IndexJob job, std::function<void()> done, JobProgress progress = {});
    // Calls `step` on the asking thread once its event loop has turned, and
    // says true; a writer without such a loop says false and the caller goes
    // on at once.
    virtual bool Later(std::function<void()> step)
    {
        (void)step;
        return false;
    }
};

// Writes at once, on the asking thread (the command-line tool, tests).
class SyncIndexWriter final : public IndexWriter {
public:
    void Write(std::vector<IndexFile> files, std::function<void(size_t written)> done) override
    {
        done(WriteIndexFiles(files));
    }
    void Drain() override {}
};

} // namespace velmar
