/*
 * Keeps one short date text in a per-user file: the path is worked out from the environment, the
 * text is obscured on writing, and reading undoes that. A file that cannot be opened, is too long
 * or holds control characters yields an empty string, so it counts as no date at all.
 */
#include "core/notice/last_check_store.h"

#include "core/common/atomic_file.h"
#include "core/common/codecs.h"
#include "core/common/text_util.h"
#include "core/settings/data_paths.h"

#include <cstdlib>
#include <fstream>

namespace velmar {

namespace fs = std::filesystem;

namespace {
// A date text is a few characters; a larger file is not one of ours.
constexpr std::size_t kMaxStoredBytes = 256;
} // namespace

std::optional<fs::path> LastCheckFile(std::string_view xdgConfigHome, std::string_view home, std::string_view name)
{
    fs::path base;
    // A relative XDG_CONFIG_HOME would make the path depend on the working directory, so it is
    // treated as unset.
    if (!xdgConfigHome.empty() && fs::path(xdgConfigHome).is_absolute())
        base = xdgConfigHome;
    else if (!home.empty())
        base = fs::path(home) / ".config";
    else
        return std::nullopt;
    return base / kVendorFolder / kProductKey / name;
}

std::optional<fs::path> LastCheckFile(std::string_view name)
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return LastCheckFile(xdg ? xdg : "", home ? home : "", name);
}

std::string ReadLastCheck(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // One byte above the limit, so that a file of 257 bytes or more is told from one of exactly
    // 256.
    std::string text(kMaxStoredBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxStoredBytes)
        return {};
    std::string date = RevealText(Trim(text));
    // Only printable characters can be a date we wrote.
    for (const char c : date)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return {};
    return date;
}

bool StoreLastCheck(const fs::path& file, std::string_view date)
{
    std::error_code ec;
    // The error code keeps this call from throwing; success is judged by the write that follows.
    fs::create_directories(file.parent_path(), ec);
    return WriteFileAtomically(file, ObscureText(date) + "\n");
}

} // namespace velmar
