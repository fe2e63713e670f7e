#pragma once
#include <cstdio>
#include <filesystem>

namespace velmar {

// A new, empty file in the temporary directory named from 8 random name
// characters and ".dat"; created exclusively so two callers never share one.
// Throws std::filesystem::filesystem_error when none can be created.
std::filesystem::path FreshTempFile();
// The same, left open for writing ("wb"): `path` receives its name.
std::FILE* OpenFreshTempFile(std::filesystem::path& path);

// Owns a fresh temporary file and deletes it when it goes out of scope,
// unless released.
class TempFile {
public:
    TempFile() : path_(FreshTempFile()) {}
    explicit TempFile(std::filesystem::path adopt) : path_(std::move(adopt)) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path release();

private:
    std::filesystem::path path_;
};

} // namespace velmar
