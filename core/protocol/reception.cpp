/*
 * Gives incoming files names that identify their writer, deletes those whose writer is gone, and
 * moves finished files to their target without replacing anything. The file name is the only
 * record shared between processes: OpenReceptionFile puts the process number and start time into
 * it, and ClearStaleReceptions parses them back and asks the system whether that process still
 * runs. PlaceReceivedFile tries a rename first and copies only when the target is on another file
 * system.
 */
#include "core/protocol/reception.h"

#include "core/common/file_util.h"
#include "core/common/random.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmar {

namespace {

// Both the writer and ParseName use these. After a change, files already on disk under the old
// form would no longer be recognized and would stay.
constexpr size_t kRandomLength = 8;
constexpr std::string_view kSuffix = ".dat";

// When the process started, in clock ticks since boot: with the number it
// tells a process from a later one that was given the same number.
std::optional<uint64_t> ProcessStart(long pid)
{
    const std::optional<std::string> stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // Fields from the state (the third) on; the start time is the 22nd.
    for (int field = 3; field < 22; ++field) {
        // rest begins with the space before the current field, so the search starts one further
        // on. Each of the 19 rounds drops one field, which leaves the space before the 22nd at the
        // front.
        const size_t space = rest.find(' ', 1);
        if (space == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(space);
    }
    rest.remove_prefix(1);
    uint64_t start = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
    if (ec != std::errc() || end == rest.data())
        return std::nullopt;
    return start;
}

// With a start time, number and time must both match, and a process whose start cannot be read
// counts as gone. Without one, signal 0 merely tests for existence; EPERM means the process exists
// but belongs to someone else.
bool Alive(long pid, uint64_t start)
{
    // kill takes zero and negative numbers as process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    if (start != 0) {
        const std::optional<uint64_t> now = ProcessStart(pid);
        return now && *now == start;
    }
    // Written where the start time could not be read: the number alone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

struct ReceptionName {
    long pid = 0;
    uint64_t start = 0;
};

// "<pid>-<start>-<8 random>.dat"; nullopt for any other name.
std::optional<ReceptionName> ParseName(std::string_view name)
{
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    name.remove_suffix(kSuffix.size());
    ReceptionName parsed;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    // Each number must be non-empty and followed by a dash; the test against end comes before the
    // character is read.
    auto [afterPid, e1] = std::from_chars(p, end, parsed.pid);
    if (e1 != std::errc() || afterPid == p || afterPid == end || *afterPid != '-')
        return std::nullopt;
    auto [afterStart, e2] = std::from_chars(afterPid + 1, end, parsed.start);
    if (e2 != std::errc() || afterStart == afterPid + 1 || afterStart == end || *afterStart != '-')
        return std::nullopt;
    const std::string_view random(afterStart + 1, static_cast<size_t>(end - afterStart - 1));
    // Strict, because a name that passes may lead to deletion. "4242-98765-", eight permitted
    // characters and ".dat" give pid 4242 and start 98765; with seven characters the file is left
    // alone.
    if (random.size() != kRandomLength || random.find_first_not_of(kNameCharacters) != std::string_view::npos)
        return std::nullopt;
    return parsed;
}

PlaceResult CopyIntoPlace(const std::filesystem::path& source, const std::filesystem::path& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return PlaceResult::Failed;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return PlaceResult::Failed;
    }
    std::filesystem::path part;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        // Made in the target's own directory, so the final rename stays within one file system.
        // O_EXCL refuses a name in use, and only that error leads to another try.
        part = target.parent_path() / ("." + RandomNameText(kRandomLength) + ".part");
        out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return PlaceResult::Failed;
    }
    const bool copied = CopyFileRegion(in, 0, out, static_cast<uint64_t>(st.st_size));
    // Closed whether or not the copy worked, and the result counts: some file systems report a
    // failed write only here.
    const bool closed = ::close(out) == 0;
    ::close(in);
    if (!copied || !closed) {
        RemoveQuietly(part);
        return PlaceResult::Failed;
    }
    // The name may have been taken while the copy ran, so the rename can still find it occupied.
    const int error = RenameNoReplace(part, target);
    if (error != 0) {
        RemoveQuietly(part);
        return error == EEXIST ? PlaceResult::NameTaken : PlaceResult::Failed;
    }
    // The source goes last, so a failure in an earlier step leaves it as it was.
    RemoveQuietly(source);
    return PlaceResult::Placed;
}

} // namespace

std::FILE* OpenReceptionFile(const std::filesystem::path& dir, std::filesystem::path& path)
{
    std::error_code ec;
    // True only when the directory was created now; the permissions of one that existed are left
    // as they are.
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    const long pid = static_cast<long>(::getpid());
    // A start of 0 marks an unreadable start time, and Alive then goes by the number alone.
    const std::string prefix = std::to_string(pid) + "-" + std::to_string(ProcessStart(pid).value_or(0)) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = dir / (prefix + RandomNameText(kRandomLength) + std::string(kSuffix));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // From here the stream owns the descriptor, and closing the stream closes it. If fdopen
        // fails, descriptor and file are still ours to clean up.
        if (std::FILE* file = ::fdopen(fd, "wb"))
            return file;
        ::close(fd);
        RemoveQuietly(path);
        break;
    }
    path.clear();
    return nullptr;
}

size_t ClearStaleReceptions(const std::filesystem::path& dir)
{
    size_t removed = 0;
    std::error_code ec;
    // Collected first and deleted after the walk, so the directory does not change under the
    // iterator. A directory that cannot be opened gives 0.
    std::vector<std::filesystem::path> stale;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        // Kept apart from ec, so one entry that cannot be examined is skipped without ending the
        // walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::optional<ReceptionName> name = ParseName(it->path().filename().string());
        if (name && !Alive(name->pid, name->start))
            stale.push_back(it->path());
    }
    for (const auto& file : stale) {
        std::error_code removeError;
        // False also when the file has vanished meanwhile, for example through another program's
        // clearing, so it is not counted.
        if (std::filesystem::remove(file, removeError))
            ++removed;
    }
    return removed;
}

bool SameFileBytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    FilePtr fa = OpenFile(a, "rb");
    FilePtr fb = OpenFile(b, "rb");
    if (!fa || !fb)
        return false;
    const std::optional<uint64_t> sa = FileSize(fa.get());
    const std::optional<uint64_t> sb = FileSize(fb.get());
    if (!sa || !sb || *sa != *sb)
        return false;
    std::vector<char> ba(64u << 10), bb(64u << 10);
    // Compares in pieces of 64 KiB: 150000 bytes are read as 65536, 65536 and 18928. Two empty
    // files skip the loop and count as equal.
    for (uint64_t left = *sa; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, ba.size()));
        // A short read counts as a difference, so a file that shrinks or fails midway is not
        // reported as the same.
        if (std::fread(ba.data(), 1, want, fa.get()) != want || std::fread(bb.data(), 1, want, fb.get()) != want ||
            std::memcmp(ba.data(), bb.data(), want) != 0)
            return false;
        left -= want;
    }
    return true;
}

PlaceResult PlaceReceivedFile(const std::filesystem::path& source, const std::filesystem::path& target)
{
    const int error = RenameNoReplace(source, target);
    if (error == 0)
        return PlaceResult::Placed;
    if (error == EEXIST)
        return PlaceResult::NameTaken;
    // The one failure a copy can get round: the two paths lie on different file systems.
    if (error == EXDEV)
        return CopyIntoPlace(source, target);
    return PlaceResult::Failed;
}

} // namespace velmar
