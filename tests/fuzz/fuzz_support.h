#pragma once
// What the fuzz targets share: a check that stops the run when a property
// fails, and a private folder for the targets that cannot avoid files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmar::fuzz {

// A failed property is a crash the fuzzer reports, also in release builds.
inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A folder made once per process under the temporary directory and removed
// when the process ends.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A "tmp" folder inside, made the process's temporary directory, so
    // the temporary files of the code under test stay in here too.
    std::filesystem::path UseAsTemporaryDirectory() const
    {
        const std::filesystem::path tmp = path_ / "tmp";
        std::filesystem::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        return tmp;
    }
    // Empties the folder between inputs, so no input sees another's files.
    void Clear() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    std::filesystem::path path_;
};

} // namespace velmar::fuzz
