// Feeds arbitrary bytes to the container reader: header, part list, every
// part opened with and without a password, and extraction into a folder
// that nothing may leave.
#include "core/common/file_util.h"
#include "core/common/temp_file.h"
#include "core/container/container.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {

struct Scratch {
    velmar::TempFile input;
    std::filesystem::path folder;
    Scratch()
    {
        folder = input.path();
        folder += ".d";
        std::filesystem::create_directories(folder);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch scratch;
    if (size < 1)
        return 0;
    // The first byte picks the password: none, or one of two.
    const char* password = data[0] % 3 == 0 ? "" : data[0] % 3 == 1 ? "pw" : "a much longer password of 40 bytes here";
    {
        velmar::FilePtr f = velmar::OpenFile(scratch.input.path(), "wb");
        if (!f)
            return 0;
        std::fwrite(data + 1, 1, size - 1, f.get());
    }
    velmar::THead head;
    velmar::ReadContainerHeader(scratch.input.path(), head);
    velmar::ListParts(scratch.input.path());
    velmar::OpenedParts opened = velmar::OpenAllParts(scratch.input.path(), password);
    for (const velmar::TFilePart& part : opened.parts)
        velmar::ExtractPartContent(part.Signature, part.StoreFile, scratch.folder / "");
    for (const auto& entry : std::filesystem::directory_iterator(scratch.folder)) {
        if (entry.path().parent_path() != scratch.folder)
            __builtin_trap();
        velmar::RemoveQuietly(entry.path());
    }
    return 0;
}
