// The quick index reader against the XML parser: whatever text it accepts,
// read whole or in two parts, must give exactly the entries the parser
// gives; and every document the writer makes must be one it accepts.
#include "core/store/folder_index.h"
#include "core/store/index_scan.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string Described(const std::vector<std::unique_ptr<velmar::TFileInfo>>& items)
{
    velmar::TFolderEntries copy;
    std::string paths;
    for (const auto& e : items) {
        copy.Items.push_back(std::make_unique<velmar::TFileInfo>(*e));
        paths += e->FilePath + "\n";
    }
    return velmar::FolderIndexXml(copy) + paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    const std::string dir = "/velmar-fuzz/Accounts/Home/Inbox/";
    // A fixed moment, so that a run repeats.
    static const velmar::TLocalTime time{60, 40000.5};
    velmar::TFolderEntries parsed;
    const bool parses = velmar::FolderIndexFromXml(xml, dir, parsed, time);
    for (const size_t split : {velmar::index_read::kSplitScanBytes, size_t(0)}) {
        std::vector<std::unique_ptr<velmar::TFileInfo>> quick;
        if (!velmar::index_read::ScanIndex(xml, dir, time, quick, nullptr, split)) {
            if (!quick.empty())
                std::abort();
            continue;
        }
        if (!parses || Described(quick) != Described(parsed.Items))
            std::abort();
    }
    if (parses) {
        const std::string written = velmar::FolderIndexXml(parsed);
        velmar::TFolderEntries again;
        if (!velmar::index_read::ScanIndex(written, dir, time, again.Items, nullptr, 0) ||
            velmar::FolderIndexXml(again) != written)
            std::abort();
    }
    return 0;
}
