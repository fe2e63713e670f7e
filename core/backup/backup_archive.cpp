/*
 * Packs a folder tree into one archive file, unpacks such an archive under a target folder, and
 * checks one without writing. An archive is a six-byte magic, a four-byte count and one record per
 * file: name, size, date, folder, checksum, then the data. Making lists the source first, then
 * copies file by file through ArchiveWriter, which renames a temporary file over the target at the
 * end. Restoring and verifying walk the records in sequence through ArchiveReader, so a record's
 * data must be consumed, even when unwanted, before the next header can be read.
 */
#include "core/backup/backup_archive.h"

#include "core/common/digests.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <set>
#include <utility>

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[6] = {'M', 'P', 'b', 'a', 'k', '\0'};
// One copy buffer for the whole run, in both directions.
constexpr size_t kBufferSize = 1u << 20;
constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days; subtracting 399 first makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a year that starts in March: 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The shift makes 1970-01-01 day 0: era 4 and day 135080 within it give 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month 10 counted from March is January, which also brings the year up by one again: 369 +
    // 1600 + 1 = 1970.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Day zero of archive dates, which comes to -25569 in days from 1970-01-01.
const int64_t kEpochDays1899 = DaysFromCivil(1899, 12, 30);

// Owns one file descriptor and closes it on destruction. It can be moved but not copied, since two
// owners would close the same number twice and the second close could hit a descriptor opened in
// between.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool WriteAll(int fd, const char* data, size_t count)
{
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. A result
    // of 0 counts as failure, as repeating it might never end.
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool Cancelled(const BackupCallbacks& cb) { return cb.cancelled && cb.cancelled(); }

// Writes the lowest byte first whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01
// 00 00.
void PutLe(char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLe(const char* in, int bytes)
{
    uint64_t v = 0;
    // The step through unsigned char keeps a byte such as 0xFF from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

// ---- making -------------------------------------------------------------

struct ListedFile {
    fs::path path;
    std::string name;
    // Begins with the source folder's own name and ends in a backslash, as in "Mail\Inbox\".
    std::string relativeDir;
    bool throughLink = false; // the path's last component is a link to the file
};

std::string TooLongText(const fs::path& path)
{
    return "Cannot store \"" + path.string() + "\": its name or folder is longer than " +
           std::to_string(kMaxArchiveName) + " bytes";
}

bool Within(const std::string& path, const std::string& folder)
{
    // The separator test keeps "/a/mail2" from counting as inside "/a/mail"; a folder that already
    // ends in a slash, such as "/", needs no further one.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

// Why the link at `full`, which points to the folder `target`, is not
// followed; empty when it is. A folder moved elsewhere and linked back is
// archived as if it stood there; a link into the source, to a folder
// holding it, or to a folder listed already would archive files twice or
// without end.
std::string FolderLinkRefusal(const fs::path& full, const struct stat& target, const std::string& sourceReal,
                              const std::set<std::pair<dev_t, ino_t>>& listed)
{
    char* resolved = ::realpath(full.c_str(), nullptr);
    if (!resolved)
        return "it cannot be followed";
    const std::string real = resolved;
    ::free(resolved);
    if (Within(real, sourceReal))
        return "it points into the folder being backed up";
    if (Within(sourceReal, real))
        return "it points to a folder that holds the folder being backed up";
    // Device and inode identify a folder whatever path led to it, so a second link to the same
    // folder is caught here.
    if (listed.count({target.st_dev, target.st_ino}))
        return "it points to a folder backed up already";
    return {};
}

// The source directory first, then its subdirectories level by level.
// Links are followed as if the file or folder they point to stood there;
// each link that is not followed is named in the failure.
Result<std::vector<ListedFile>> ListSourceFiles(const fs::path& source, const std::string& archivedName)
{
    std::vector<ListedFile> files;
    std::vector<std::string> refused;
    std::set<std::pair<dev_t, ino_t>> listed;
    std::string sourceReal = source.string();
    // Link targets are compared as resolved paths, so the source is resolved too; if that fails,
    // the path as given is used.
    if (char* resolved = ::realpath(source.c_str(), nullptr)) {
        sourceReal = resolved;
        ::free(resolved);
    }
    struct stat top {};
    if (::stat(source.c_str(), &top) == 0)
        listed.insert({top.st_dev, top.st_ino});
    // A queue gives the level-by-level order: subfolders are appended at the back while the folder
    // at the front is read.
    std::deque<std::pair<fs::path, std::string>> pending{{source, archivedName + "\\"}};
    while (!pending.empty()) {
        auto [dir, relative] = std::move(pending.front());
        pending.pop_front();
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const fs::path full = dir / name;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0)
                continue;
            const bool link = S_ISLNK(st.st_mode);
            if (link && ::stat(full.c_str(), &st) != 0) {
                refused.push_back("\"" + full.string() + "\" (it points to nothing)");
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (link) {
                    if (std::string why = FolderLinkRefusal(full, st, sourceReal, listed); !why.empty()) {
                        refused.push_back("\"" + full.string() + "\" (" + why + ")");
                        continue;
                    }
                }
                listed.insert({st.st_dev, st.st_ino});
                pending.emplace_back(full, relative + name + "\\");
            } else if (S_ISREG(st.st_mode)) {
                // Each length is stored in a single byte and the text is copied into a fixed
                // header buffer by ArchiveFile, so longer ones stop the backup here.
                if (name.size() > kMaxArchiveName || relative.size() > kMaxArchiveName) {
                    ::closedir(d);
                    return Failure{TooLongText(full)};
                }
                files.push_back({full, name, relative, link});
            } else if (link) {
                // Other kinds of entries, such as sockets, are passed over without a word unless a
                // link leads to them.
                refused.push_back("\"" + full.string() + "\" (it points to neither a file nor a folder)");
            }
        }
        ::closedir(d);
    }
    // Refusals are collected over the whole walk so that one message names them together; a single
    // one is enough to fail the listing.
    if (!refused.empty()) {
        std::string text = "Cannot back up through ";
        text += refused.size() == 1 ? "this link: " : "these links: ";
        for (size_t i = 0; i < refused.size(); ++i)
            text += (i ? "; " : "") + refused[i];
        return Failure{std::move(text)};
    }
    return files;
}

// The archive being written: a temporary file beside the target, written
// through one buffer, renamed over the target when complete.
class ArchiveWriter {
public:
    // `source`: the folder being archived, beside which a note names the
    // temporary file while it exists (none where it cannot be written).
    ArchiveWriter(const fs::path& target, const fs::path& source) : target_(target), buffer_(kBufferSize)
    {
        // The temporary file goes into the target's own folder because rename() cannot move a file
        // across file systems.
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return;
        fd_ = Fd(fd);
        temp_ = pattern;
        std::error_code ec;
        const std::string named = fs::absolute(temp_, ec).string();
        const fs::path noteDir = source.has_parent_path() ? source.parent_path() : fs::path(".");
        std::string note = (noteDir / (BackupNotePrefix(source.filename().string()) + "XXXXXX")).string();
        const Fd noteFd(::mkstemp(note.data()));
        // A missing note does not stop the backup: ok() looks at the archive's descriptor alone.
        if (!noteFd.ok())
            return;
        if (!ec && WriteAll(noteFd.get(), named.data(), named.size()))
            note_ = note;
        else
            ::unlink(note.c_str());
    }
    // Removes an unfinished temporary file. After Finish has succeeded temp_ is empty, so the
    // archive stays and only the note goes.
    ~ArchiveWriter()
    {
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        if (!note_.empty())
            ::unlink(note_.c_str());
    }
    bool ok() const { return fd_.ok(); }

    bool Put(const void* data, size_t count)
    {
        const char* p = static_cast<const char*>(data);
        while (count > 0) {
            // The buffer is flushed when more room is needed, not as soon as it fills, so a full
            // buffer may be left behind on return.
            if (used_ == buffer_.size() && !Flush())
                return false;
            const size_t n = std::min(count, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, p, n);
            used_ += n;
            p += n;
            count -= n;
        }
        return true;
    }
    // Offset of the next byte in the archive, counting bytes still in the buffer; ArchiveFile
    // keeps such offsets to patch or rewind to.
    uint64_t position() const { return flushed_ + used_; }

    // Room for reading straight into the buffer.
    char* Space(size_t& room)
    {
        if (used_ == buffer_.size() && !Flush()) {
            room = 0;
            return nullptr;
        }
        room = buffer_.size() - used_;
        return buffer_.data() + used_;
    }
    // Counts bytes the caller has placed at Space(); the count must not exceed the room reported
    // there.
    void Commit(size_t count) { used_ += count; }

    bool Patch(uint64_t at, uint32_t value)
    {
        char bytes[4];
        PutLe(bytes, value, 4);
        if (at >= flushed_) {
            std::memcpy(buffer_.data() + (at - flushed_), bytes, 4);
            return true;
        }
        return ::pwrite(fd_.get(), bytes, 4, static_cast<off_t>(at)) == 4;
    }

    // Drops everything written from `at` on.
    bool Rewind(uint64_t at)
    {
        if (at >= flushed_) {
            used_ = static_cast<size_t>(at - flushed_);
            return true;
        }
        // Besides cutting the file, the write position is moved back, since later write() calls
        // continue from it and would otherwise leave a gap.
        if (::ftruncate(fd_.get(), static_cast<off_t>(at)) != 0 || ::lseek(fd_.get(), static_cast<off_t>(at), SEEK_SET) < 0)
            return false;
        flushed_ = at;
        used_ = 0;
        return true;
    }

    bool Flush()
    {
        if (!WriteAll(fd_.get(), buffer_.data(), used_))
            return false;
        flushed_ += used_;
        used_ = 0;
        return true;
    }

    bool Finish()
    {
        // The data is forced to disk before the rename, so the target name is not given to a file
        // whose contents are still pending.
        if (!Flush() || ::fsync(fd_.get()) != 0)
            return false;
        fd_.reset();
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            return false;
        temp_.clear();
        return true;
    }

private:
    fs::path target_;
    std::string temp_;
    std::string note_;
    Fd fd_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    uint64_t flushed_ = 0;
};

// A file read more often than this while it keeps changing fails the backup.
constexpr int kMaxReads = 5;
// Listings of the source per backup (the first one included).
constexpr int kMaxListings = 4;
// ArchiveFile's failure for a file that is no longer there.
constexpr std::string_view kGoneText = "gone";

bool SameState(const struct stat& a, const struct stat& b)
{
    // The change time is compared besides the modification time because a program can set the
    // latter to a chosen value, for instance with futimens().
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Appends the record of one listed file, read whole: its size and time are
// those of the file as opened, and a file that changes while it is read
// (written to, grown, cut) is read again from its path, which may by then
// name a file put in its place. The bytes archived, or kGoneText, or the
// text of the failure.
Result<uint64_t> ArchiveFile(ArchiveWriter& out, const ListedFile& f, const BackupCallbacks& callbacks)
{
    const Failure readFailure{std::string(kCannotReadSourcesText)};
    const Failure writeFailure{std::string(kCannotCreateDestinationText)};
    const uint64_t start = out.position();
    for (int attempt = 0; attempt < kMaxReads; ++attempt) {
        // A new attempt begins by dropping the partial record of the last one. This comes before
        // the open, so a file found to be gone leaves no bytes behind.
        if (attempt > 0 && !out.Rewind(start))
            return writeFailure;
        // A file listed as a plain one is opened without following links, so a link put in its
        // place since then fails to open.
        Fd in(::open(f.path.c_str(), O_RDONLY | (f.throughLink ? 0 : O_NOFOLLOW) | O_CLOEXEC));
        struct stat before {};
        // ENOTDIR arises when a parent folder has been replaced by a file; either way the listed
        // path no longer exists.
        if (!in.ok())
            return errno == ENOENT || errno == ENOTDIR ? Failure{std::string(kGoneText)} : readFailure;
        if (::fstat(in.get(), &before) != 0)
            return readFailure;
        if (!S_ISREG(before.st_mode))
            return Failure{std::string(kGoneText)}; // a folder now stands there
        const double date = ArchiveDateOfUnixTime(before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
        char header[1 + kMaxArchiveName + 16 + 1 + kMaxArchiveName];
        size_t h = 0;
        header[h++] = static_cast<char>(f.name.size());
        std::memcpy(header + h, f.name.data(), f.name.size());
        h += f.name.size();
        PutLe(header + h, static_cast<uint64_t>(before.st_size), 8);
        uint64_t dateBits;
        // The date is stored as the bit pattern of the double, copied with memcpy so that no
        // numeric conversion takes place.
        std::memcpy(&dateBits, &date, 8);
        PutLe(header + h + 8, dateBits, 8);
        h += 16;
        header[h++] = static_cast<char>(f.relativeDir.size());
        std::memcpy(header + h, f.relativeDir.data(), f.relativeDir.size());
        h += f.relativeDir.size();
        const char noCrc[4] = {};
        if (!out.Put(header, h))
            return writeFailure;
        // The checksum is known only after the data has passed, so four zero bytes hold its place
        // and their offset is kept.
        const uint64_t crcAt = out.position();
        if (!out.Put(noCrc, 4))
            return writeFailure;

        uint32_t crc = 0;
        uint64_t left = static_cast<uint64_t>(before.st_size);
        bool whole = true;
        while (left > 0) {
            size_t room = 0;
            char* space = out.Space(room);
            if (!space)
                return writeFailure;
            // Reading stops at the size already written in the header, so a growing file cannot
            // make the record longer than it claims.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(room, left));
            const ssize_t n = ::read(in.get(), space, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return readFailure;
            if (n == 0) {
                whole = false; // cut while it was read
                break;
            }
            crc = Crc32Update(crc, space, static_cast<size_t>(n));
            out.Commit(static_cast<size_t>(n));
            left -= static_cast<uint64_t>(n);
            if (left > 0 && Cancelled(callbacks))
                return Failure{std::string(kBackupCancelledText)};
        }
        // Whole means: nothing past the size it had when opened, and the
        // same size and times once read.
        char more;
        ssize_t extra;
        do
            extra = ::read(in.get(), &more, 1);
        while (extra < 0 && errno == EINTR);
        struct stat after {};
        if (!whole || extra != 0 || ::fstat(in.get(), &after) != 0 || !SameState(before, after))
            continue;
        if (!out.Patch(crcAt, crc))
            return writeFailure;
        return static_cast<uint64_t>(before.st_size);
    }
    if (!out.Rewind(start))
        return writeFailure;
    return Failure{"Cannot back up \"" + f.path.string() + "\": it kept changing while it was read"};
}

// ---- reading ------------------------------------------------------------

class ArchiveReader {
public:
    ArchiveReader() : buffer_(kBufferSize) {}
    bool Open(const fs::path& path)
    {
        fd_ = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd_.ok() || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t size() const { return size_; }
    uint64_t position() const { return consumed_; }
    // Gives 0 and not a wrapped value if more was consumed than the size at opening, as can happen
    // when the file grows.
    uint64_t left() const { return size_ > consumed_ ? size_ - consumed_ : 0; }

    bool Read(void* out, size_t count)
    {
        char* p = static_cast<char*>(out);
        while (count > 0) {
            if (begin_ == end_ && !Fill())
                return false;
            const size_t n = std::min(count, end_ - begin_);
            std::memcpy(p, buffer_.data() + begin_, n);
            begin_ += n;
            consumed_ += n;
            p += n;
            count -= n;
        }
        return true;
    }

    // Hands `count` bytes to `sink` block by block; false when the archive
    // ends first or the sink refuses (`sinkFailed` then says which).
    template <class Sink>
    bool Stream(uint64_t count, Sink&& sink, bool& sinkFailed)
    {
        sinkFailed = false;
        while (count > 0) {
            if (begin_ == end_ && !Fill())
                return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end_ - begin_));
            // A refused block is not counted: position() then points to its first byte, which
            // RestoreBackup relies on to skip the rest.
            if (!sink(buffer_.data() + begin_, n)) {
                sinkFailed = true;
                return false;
            }
            begin_ += n;
            consumed_ += n;
            count -= n;
        }
        return true;
    }

private:
    // False at the end of the file and on a read error alike; callers cannot tell the two apart.
    bool Fill()
    {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
    }

    Fd fd_;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Opens the archive and reads its magic and count.
Result<int32_t> OpenArchive(ArchiveReader& reader, const fs::path& path)
{
    char magic[6];
    if (!reader.Open(path) || !reader.Read(magic, 6) || std::memcmp(magic, kMagic, 6) != 0)
        return Failure{std::string(kCannotOpenSourceText)};
    char count[4];
    if (!reader.Read(count, 4))
        return Failure{std::string(kCannotReadSourceText)};
    // The count is read as signed, so the bytes FF FF FF FF give -1 and are refused below together
    // with 0.
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(GetLe(count, 4)));
    if (n <= 0)
        return Failure{std::string(kNoFilesToRestoreText)};
    return n;
}

// One record's header; nullopt when the archive ends inside it or its data
// would run past the end.
std::optional<ZRFile> ReadRecordHeader(ArchiveReader& reader)
{
    ZRFile f;
    unsigned char length = 0;
    if (!reader.Read(&length, 1))
        return std::nullopt;
    f.name.resize(length);
    char fixed[16];
    if (!reader.Read(f.name.data(), length) || !reader.Read(fixed, 16) || !reader.Read(&length, 1))
        return std::nullopt;
    f.size = static_cast<int64_t>(GetLe(fixed, 8));
    const uint64_t dateBits = GetLe(fixed + 8, 8);
    std::memcpy(&f.date, &dateBits, 8);
    f.relativeDir.resize(length);
    char crc[4];
    if (!reader.Read(f.relativeDir.data(), length) || !reader.Read(crc, 4))
        return std::nullopt;
    f.crc = static_cast<uint32_t>(GetLe(crc, 4));
    f.offset = reader.position();
    // The sign is tested first, as a negative size would turn into a huge unsigned one. A size of
    // 100 with 60 bytes left is refused here, before a file is created for it.
    if (f.size < 0 || static_cast<uint64_t>(f.size) > reader.left())
        return std::nullopt;
    return f;
}

bool IsDriveMark(std::string_view component)
{
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// The directory components below the target root, or nullopt when the
// record would land outside it (or outside `onlyBelow`).
std::optional<std::vector<std::string>> SafePlace(const ZRFile& f, std::string_view onlyBelow)
{
    const std::string& n = f.name;
    // The length 4 is given so that the zero byte is searched for as well; without it the text
    // would end before that byte.
    if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        return std::nullopt;
    const std::string& r = f.relativeDir;
    if (!r.empty() && (r[0] == '\\' || r[0] == '/'))
        return std::nullopt;
    if (r.find('\0') != std::string::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    // For "Mail\Inbox\" the rounds yield "Mail", "Inbox" and an empty last part, which is dropped.
    // The <= lets that last round run, and start then steps past the end.
    while (start <= r.size()) {
        size_t end = r.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = r.size();
        const std::string part = r.substr(start, end - start);
        // Refused wherever it stands, even where the path would lead back inside, as in "a\..\b".
        if (part == "..")
            return std::nullopt;
        if (parts.empty() && IsDriveMark(part))
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    // With onlyBelow set, the first component must equal it exactly, and a record placed directly
    // in the root is refused too.
    if (!onlyBelow.empty() && (parts.empty() || parts.front() != onlyBelow))
        return std::nullopt;
    return parts;
}

// A name from the archive as it may be shown: no control bytes reach a terminal.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

std::string QuotedProblem(std::string_view text, const std::string& name)
{
    return std::string(text) + "\"" + name + "\"";
}

// Opens (creating where missing) the directory `parts` below `root` without
// following a link on the way.
Fd OpenDirectoryChain(const Fd& root, const std::vector<std::string>& parts)
{
    // Starts from a duplicate, so root stays open for later calls and an empty parts list still
    // gives a descriptor of its own.
    Fd current(::dup(root.get()));
    for (const std::string& part : parts) {
        if (!current.ok())
            return {};
        if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        // Each step is opened relative to the folder before it, so the refusal of links holds for
        // every component below root, not just the last. The parent is closed when current is
        // replaced.
        current = Fd(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

} // namespace

// Gives local time as days since 1899-12-30 with the time of day as the fraction: 06:00 local time
// on 1970-01-01 is 25569.25.
double ArchiveDateOfUnixTime(int64_t seconds, int64_t nanoseconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // -1 lies outside the range UnixTimeOfArchiveDate accepts, so a file with such a date is
    // restored without its time being set.
    if (!::localtime_r(&t, &local))
        return -1;
    const int64_t days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) -
                         kEpochDays1899;
    const double secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + nanoseconds / 1e9;
    return static_cast<double>(days) + secondOfDay / kSecondsPerDay;
}

// Reverses ArchiveDateOfUnixTime and writes the outputs only on success. The range test is a
// negation so that NaN, for which both comparisons are false, is refused as well.
bool UnixTimeOfArchiveDate(double date, int64_t& seconds, int64_t& nanoseconds)
{
    // Up to the last day of year 9999.
    if (!(date >= 0 && date < 2958466.0))
        return false;
    int64_t day = static_cast<int64_t>(std::floor(date));
    // A double near 45000 resolves a little under a microsecond, so the time is rounded to whole
    // microseconds: 0.25 gives 21600000000.
    int64_t micros = std::llround((date - static_cast<double>(day)) * kSecondsPerDay * 1e6);
    // Rounding can reach a full day when the fraction is just below 1; it is carried into the
    // date, or the hour would come out as 24.
    if (micros >= static_cast<int64_t>(kSecondsPerDay * 1e6)) {
        ++day;
        micros -= static_cast<int64_t>(kSecondsPerDay * 1e6);
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(day + kEpochDays1899, y, m, d);
    struct tm local {};
    local.tm_year = static_cast<int>(y - 1900);
    local.tm_mon = static_cast<int>(m) - 1;
    local.tm_mday = static_cast<int>(d);
    const int64_t secondOfDay = micros / 1000000;
    local.tm_hour = static_cast<int>(secondOfDay / 3600);
    local.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    local.tm_sec = static_cast<int>(secondOfDay % 60);
    local.tm_isdst = -1;
    const time_t t = ::mktime(&local);
    if (t == static_cast<time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11 && local.tm_mday == 31))
        return false;
    seconds = t;
    nanoseconds = micros % 1000000 * 1000;
    return true;
}

std::string DamagedFileText(const TDamagedFile& file)
{
    const bool crc = file.damage == TDamagedFile::Damage::Crc;
    return file.path + (crc ? " (CRC error)" : " (a name that cannot be restored)");
}

std::string DamagedFilesText(const std::vector<TDamagedFile>& files)
{
    std::string text = "the archive holds " + std::to_string(files.size()) +
                       (files.size() == 1 ? " damaged file: " : " damaged files: ");
    for (size_t i = 0; i < files.size(); ++i)
        text += (i ? ", " : "") + DamagedFileText(files[i]);
    return text;
}

// ArchiveWriter adds six random characters, so the note for the folder "Mail" begins with
// ".Mail.backup-".
std::string BackupNotePrefix(std::string_view folderName) { return "." + std::string(folderName) + ".backup-"; }

std::string ProposedBackupName(int year, int month, int day)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d.vlb", year, month, day);
    return text;
}

Result<TBackupSummary> MakeBackup(const fs::path& sourceDirectory, const fs::path& archivePath,
                                  const BackupCallbacks& callbacks)
{
    fs::path source = sourceDirectory;
    // A trailing slash leaves the last component empty, so "/home/Mail/" is cut to "/home/Mail" to
    // get the folder's name.
    while (source.has_relative_path() && source.filename().empty())
        source = source.parent_path();
    const std::string archivedName = source.filename().string();
    if (archivedName.size() > kMaxArchiveName)
        return Failure{TooLongText(source)};
    Result<std::vector<ListedFile>> listed = ListSourceFiles(source, archivedName);
    if (!listed)
        return Failure{listed.error()};
    std::vector<ListedFile> files = std::move(*listed);
    if (files.empty())
        return Failure{std::string(kNoFilesToBackupText)};

    // Created only after the listing has succeeded, so a refused link or an empty source leaves no
    // temporary file.
    ArchiveWriter out(archivePath, source);
    if (!out.ok())
        return Failure{std::string(kCannotCreateDestinationText)};
    const Failure writeFailure{std::string(kCannotCreateDestinationText)};
    // The count is unknown until the end because files may vanish along the way; its four bytes at
    // offset 6 are patched last.
    const char noCount[4] = {};
    if (!out.Put(kMagic, 6) || !out.Put(noCount, 4))
        return writeFailure;

    // Every path listed so far, and whether a file went missing since the
    // last listing without a file of its name standing elsewhere in it.
    std::set<std::string> known;
    for (const ListedFile& f : files)
        known.insert(f.relativeDir + f.name);
    // True when a file that vanished from one folder is also listed in another and still exists
    // there, so that its other entry covers it. Only names ending in ".dat" qualify; another
    // vanished name leads to a new listing.
    const auto standsElsewhere = [&](const ListedFile& gone) {
        if (gone.name.size() < 4 || gone.name.compare(gone.name.size() - 4, 4, ".dat") != 0)
            return false;
        for (const ListedFile& f : files) {
            struct stat st {};
            if (f.name == gone.name && f.relativeDir != gone.relativeDir && ::lstat(f.path.c_str(), &st) == 0)
                return true;
        }
        return false;
    };
    bool relist = false;
    int listings = 1;

    TBackupSummary summary;
    for (size_t i = 0;; ++i) {
        // The end is tested inside the loop because a new listing may extend the list; the cap on
        // listings stops this even if files keep moving.
        if (i == files.size()) {
            // A message moved to a folder listed before it arrived there is
            // found by listing again; only paths not seen yet are added.
            if (!relist || listings == kMaxListings)
                break;
            relist = false;
            ++listings;
            Result<std::vector<ListedFile>> again = ListSourceFiles(source, archivedName);
            if (!again)
                return Failure{again.error()};
            for (ListedFile& f : *again)
                if (known.insert(f.relativeDir + f.name).second)
                    files.push_back(std::move(f));
            if (i == files.size())
                break;
        }
        if (Cancelled(callbacks))
            return Failure{std::string(kBackupCancelledText)};
        if (callbacks.progress)
            callbacks.progress(i, files.size());
        const ListedFile f = files[i];
        Result<uint64_t> archived = ArchiveFile(out, f, callbacks);
        if (!archived) {
            // A vanished file is no error. Other failures end the backup, and the destructor of
            // out then removes the temporary file.
            if (archived.error() != kGoneText)
                return Failure{archived.error()};
            // Gone since it was listed: moved, or removed for good.
            if (!standsElsewhere(f))
                relist = true;
            continue;
        }
        ++summary.files;
        summary.bytes += *archived;
    }
    if (summary.files == 0)
        return Failure{std::string(kNoFilesToBackupText)};
    if (summary.files > static_cast<size_t>(INT32_MAX))
        return Failure{"Too many files to backup"};
    if (callbacks.progress)
        callbacks.progress(files.size(), files.size());
    // The count must be patched before Finish, which closes the descriptor; offset 6 is right
    // behind the magic.
    if (!out.Patch(6, static_cast<uint32_t>(summary.files)) || !out.Finish())
        return writeFailure;
    return summary;
}

Result<TRestoreSummary> RestoreBackup(const fs::path& archivePath, const fs::path& targetRoot,
                                      const BackupCallbacks& callbacks, const TRestoreOptions& options)
{
    ArchiveReader reader;
    const Result<int32_t> opened = OpenArchive(reader, archivePath);
    if (!opened)
        return Failure{opened.error()};
    const auto count = static_cast<size_t>(*opened);

    std::error_code ec;
    // An error here is not reported at once: if root cannot be opened, each record ends as a file
    // that cannot be created.
    fs::create_directories(targetRoot, ec);
    const Fd root(::open(targetRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    TRestoreSummary summary;
    std::string cachedDir;
    Fd cachedFd;
    // Needed beside cachedDir because an empty relativeDir is valid and equals its starting value.
    bool dirCached = false;
    // Records and reports a problem; the result says whether to go on with the next record.
    const auto problem = [&](std::string text) -> bool {
        if (callbacks.fileProblem)
            callbacks.fileProblem(text);
        summary.problems.push_back(std::move(text));
        return !options.stopOnFileProblem;
    };
    const Failure truncated{std::string(kCannotReadSourceText)};

    for (size_t i = 0; i < count; ++i) {
        if (Cancelled(callbacks))
            return Failure{std::string(kBackupCancelledText)};
        if (callbacks.progress)
            callbacks.progress(i, count);
        const std::optional<ZRFile> f = ReadRecordHeader(reader);
        if (!f)
            return truncated;
        const auto size = static_cast<uint64_t>(f->size);
        bool sinkFailed = false;
        // Reads past this record's data with a sink that ignores it, which leaves the reader at
        // the next header.
        const auto skip = [&] { return reader.Stream(size, [](const char*, size_t) { return true; }, sinkFailed); };

        const auto parts = SafePlace(*f, options.onlyBelow);
        // Without skipDamaged a refused place falls through: dir stays empty and the record is
        // reported as a file that cannot be created.
        if (!parts && options.skipDamaged) {
            summary.damaged.push_back({Printable(f->relativeDir + f->name), TDamagedFile::Damage::Name, {}});
            if (!skip())
                return truncated;
            continue;
        }
        Fd dir;
        if (parts && root.ok()) {
            // Neighbouring records often share a folder, so the last one opened is kept; a failed
            // opening is remembered too and not retried for that folder.
            if (!dirCached || cachedDir != f->relativeDir) {
                cachedFd = OpenDirectoryChain(root, *parts);
                cachedDir = f->relativeDir;
                dirCached = true;
            }
            if (cachedFd.ok())
                dir = Fd(::dup(cachedFd.get()));
        }
        Fd file;
        if (dir.ok()) {
            if (::unlinkat(dir.get(), f->name.c_str(), 0) != 0 && errno != ENOENT) {
                // left for the create below to refuse
            }
            // With the unlink before it, O_EXCL makes this a new file, so an existing link at that
            // name is not written through.
            file = Fd(::openat(dir.get(), f->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
        }
        if (!file.ok()) {
            if (!problem(QuotedProblem("Error, cannot create file ", f->name)))
                return Failure{summary.problems.back()};
            if (!skip())
                return truncated;
            continue;
        }

        uint32_t crc = 0;
        const bool copied = reader.Stream(
            size,
            [&](const char* data, size_t n) {
                crc = Crc32Update(crc, data, n);
                return WriteAll(file.get(), data, n);
            },
            sinkFailed);
        if (!copied && !sinkFailed) {
            // The header said the data was there; it is not.
            file.reset();
            ::unlinkat(dir.get(), f->name.c_str(), 0);
            return truncated;
        }
        if (!copied) {
            file.reset();
            ::unlinkat(dir.get(), f->name.c_str(), 0);
            if (!problem(QuotedProblem("Error, cannot write destination file ", f->name)))
                return Failure{summary.problems.back()};
            // The rest of this record's data is still ahead of the next header.
            const uint64_t rest = f->offset + size - reader.position();
            // With data at offset 100, a size of 3000 and 1000 bytes taken by the sink, the reader
            // stands at 1100 and 2000 are skipped.
            if (!reader.Stream(rest, [](const char*, size_t) { return true; }, sinkFailed))
                return truncated;
            continue;
        }
        // The checksum can be judged only once the data is written, so a bad file is removed
        // afterwards. The reader already stands at the next header, so nothing needs skipping.
        if (crc != f->crc) {
            file.reset();
            ::unlinkat(dir.get(), f->name.c_str(), 0);
            if (options.skipDamaged) {
                fs::path place;
                for (const std::string& part : *parts)
                    place /= part;
                summary.damaged.push_back(
                    {Printable(f->relativeDir + f->name), TDamagedFile::Damage::Crc, place / f->name});
                continue;
            }
            if (!problem(QuotedProblem("Error, file CRC error ", f->name)))
                return Failure{summary.problems.back()};
            continue;
        }
        int64_t sec = 0, nsec = 0;
        // Set after the last write, which would change the time again; a date out of range leaves
        // the time of writing.
        if (UnixTimeOfArchiveDate(f->date, sec, nsec)) {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(sec);
            times[1].tv_nsec = static_cast<long>(nsec);
            ::futimens(file.get(), times);
        }
        ++summary.restored;
    }
    if (callbacks.progress)
        callbacks.progress(count, count);
    return summary;
}

// Walks the records as RestoreBackup does but writes nothing, and stops at the first problem, even
// one that a restore could pass over.
Result<size_t> VerifyBackup(const fs::path& archivePath, const BackupCallbacks& callbacks,
                            const std::function<void(const ZRFile&)>& onFile)
{
    ArchiveReader reader;
    const Result<int32_t> opened = OpenArchive(reader, archivePath);
    if (!opened)
        return Failure{opened.error()};
    const auto count = static_cast<size_t>(*opened);
    for (size_t i = 0; i < count; ++i) {
        if (Cancelled(callbacks))
            return Failure{std::string(kBackupCancelledText)};
        if (callbacks.progress)
            callbacks.progress(i, count);
        const std::optional<ZRFile> f = ReadRecordHeader(reader);
        if (!f)
            return Failure{std::string(kCannotReadSourceText)};
        if (!SafePlace(*f, {}))
            return Failure{QuotedProblem("Error, cannot create file ", f->name)};
        // Starts at 0 as in ArchiveFile, so an empty file matches a stored checksum of 0.
        uint32_t crc = 0;
        bool sinkFailed = false;
        if (!reader.Stream(
                static_cast<uint64_t>(f->size),
                [&](const char* data, size_t n) {
                    crc = Crc32Update(crc, data, n);
                    return true;
                },
                sinkFailed))
            return Failure{std::string(kCannotReadSourceText)};
        if (crc != f->crc)
            return Failure{QuotedProblem("Error, file CRC error ", f->name)};
        // Called only once the data has matched its checksum, so the callback is not given a
        // record that failed.
        if (onFile)
            onFile(*f);
    }
    if (callbacks.progress)
        callbacks.progress(count, count);
    return count;
}

} // namespace velmar
