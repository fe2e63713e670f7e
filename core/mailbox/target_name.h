#pragma once
// How a message moved to another folder chooses its file name there; shared
// by the store's moves, one by one, in a batch, and in the background.
#include "core/common/random.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmar {

// How many names a moved message tries: its own, then fresh ones.
inline constexpr int kMaxFreshNames = 8;

struct TargetName {
    std::string Path, Id; // Path empty: no name was free
    int Error = 0;        // what ended the search, other than a name in use
};

// The message's own Id first, then fresh Ids: the file name of a message in a
// folder stays its entry's Id plus ".dat", and a name in use in the target,
// by a file or by an entry, is never reused. `pathOf(id)` is the file's path
// in the target (empty: none can be made, which ends the search).
// `claim(id, path)` gives 0 when the name is now the message's, EEXIST when it
// is in use, and any other error ends the search with that error.
template <class PathOf, class Claim>
TargetName ChooseTargetName(const std::string& stem, PathOf&& pathOf, Claim&& claim)
{
    for (int n = 0; n < kMaxFreshNames; ++n) {
        std::string id = n == 0 ? stem : RandomId();
        std::string path = pathOf(id);
        if (path.empty())
            break;
        const int error = claim(id, path);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return {{}, {}, error};
        return {std::move(path), std::move(id), 0};
    }
    return {};
}

// Whether anything, a dangling link too, lies at `path`.
inline bool NameOnDisk(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace velmar
