#pragma once
// Files a run receives before they are filed: a directory of the program's
// own (beside the store, so that filing is a rename), the clearing of what a
// killed run left there, and putting a received file in place without ever
// replacing a file that is there already.
#include <cstdio>
#include <filesystem>

namespace velmar {

// Creates a new reception file in `dir` (made, private, when missing) and
// opens it for writing; `path` receives its name. The name carries the
// process that writes it, so that a second program on the same data never
// takes a live reception for a stale one. nullptr when none can be made.
std::FILE* OpenReceptionFile(const std::filesystem::path& dir, std::filesystem::path& path);

// Deletes the reception files in `dir` whose writing process is gone (also
// when its number has since been taken by another process). Returns how many
// went. Files of live processes and files of other names stay.
size_t ClearStaleReceptions(const std::filesystem::path& dir);

// True when both files can be read and hold the same bytes.
bool SameFileBytes(const std::filesystem::path& a, const std::filesystem::path& b);

enum class PlaceResult {
    Placed,    // `target` holds the bytes; `source` is gone
    NameTaken, // something lies at `target` already; both stay as they were
    Failed,    // nothing changed at `target`; `source` stays
};

// Moves a received file to `target`, which is never replaced: a rename when
// both lie on one file system, otherwise a copy to a hidden sibling of the
// target that is renamed into place once whole, so a copy cut short leaves
// nothing at `target`. Durability is the caller's (one flush for a run).
PlaceResult PlaceReceivedFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace velmar
