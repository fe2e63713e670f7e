// The structure report over any file the user points it at, with no
// password, a typed one, or the sender's PDS password: never a crash, empty
// trees for a file that cannot be read, and no work file left behind.
#include "core/common/file_util.h"
#include "core/container/structure_report.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using velmar::fuzz::Check;

struct Setup {
    velmar::fuzz::ScratchDir scratch;
    fs::path tmp;
    fs::path input;
    Setup()
    {
        tmp = scratch.UseAsTemporaryDirectory();
        input = scratch.path() / "message.dat";
    }
};

size_t Nodes(const velmar::ReportNode& node)
{
    size_t n = 1;
    for (const auto& child : node.Children)
        n += Nodes(child);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1)
        return 0;
    {
        velmar::FilePtr f = velmar::OpenFile(setup.input, "wb");
        Check(f != nullptr);
        std::fwrite(data + 1, 1, size - 1, f.get());
    }
    velmar::ReportOptions options;
    switch (data[0] % 4) {
    case 0: break;
    case 1: options.Password = "pw"; break;
    case 2: options.Password = ""; break;
    default: options.Password = "a much longer password of 40 bytes here"; break;
    }
    if (data[0] & 4)
        options.SenderPdsPassword = [](const std::string&) { return std::string("Pw16charsSecret!"); };
    else
        options.SenderPdsPassword = [](const std::string&) { return std::string(); };

    velmar::StructureReport report = velmar::BuildStructureReport(setup.input, options);
    if (!report.HeaderRead)
        Check(report.HeaderTree.Children.empty() && report.StructureTree.Children.empty() && report.Parts.empty());
    else
        Check(Nodes(report.StructureTree) > 1);
    for (const velmar::TFilePart& part : report.Parts)
        if (!part.StoreFile.empty())
            velmar::RemoveQuietly(part.StoreFile);
    std::error_code ec;
    Check(fs::is_empty(setup.tmp, ec) && !ec);
    return 0;
}
