/*
 * Replaces or removes index files in list order, and runs a job at once for a writer that has no
 * thread of its own.
 */
#include "core/store/index_writer.h"

#include "core/common/atomic_file.h"

#include <system_error>

namespace velmar {

size_t WriteIndexFiles(const std::vector<IndexFile>& files)
{
    size_t written = 0;
    for (const IndexFile& file : files) {
        if (file.Text) {
            if (!WriteFileAtomically(file.Target, *file.Text))
                break;
        } else {
            std::error_code ec;
            std::filesystem::remove(file.Target, ec);
            // A file that is already gone sets no error, so it counts as written.
            if (ec)
                break;
        }
        ++written;
    }
    return written;
}

void IndexWriter::Run(IndexJob job, std::function<void()> done, JobProgress progress)
{
    Drain();
    job(progress ? progress : JobProgress([](int) {}));
    done();
}

} // namespace velmar
