/*
 * Moves bytes through a FILE or memory: the sources count down what is left to read, the sinks
 * append, and the FILE stays the caller's to close.
 */
#include "core/common/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace velmar {

size_t FileSource::Read(uint8_t* data, size_t count)
{
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, left_));
    if (want == 0)
        return 0;
    const size_t got = std::fread(data, 1, want, file_);
    // A short read at the end of the file is normal; ferror tells a real failure apart, and
    // failed_ then stays set.
    if (got < want && std::ferror(file_))
        failed_ = true;
    left_ -= got;
    return got;
}

bool FileSink::Write(const uint8_t* data, size_t count)
{
    if (count && std::fwrite(data, 1, count, file_) != count)
        return false;
    written_ += count;
    return true;
}

size_t MemorySource::Read(uint8_t* data, size_t count)
{
    const size_t n = std::min(count, bytes_.size());
    if (n)
        std::memcpy(data, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

bool MemorySink::Write(const uint8_t* data, size_t count)
{
    bytes_.append(reinterpret_cast<const char*>(data), count);
    return true;
}

} // namespace velmar
