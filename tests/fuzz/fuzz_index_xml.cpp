// index.xml is read whenever a folder is shown; a damaged or hostile file
// must never crash, never derive a message path outside its folder, and an
// index that loads must save to a document that loads and saves the same.
#include "core/store/folder_index.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path dir = "/velmar-fuzz/Accounts/Home/Inbox";
    // A fixed moment, so that a run repeats.
    static const velmar::TLocalTime time{60, 40000.5};
    velmar::TFolderEntries entries;
    if (!velmar::FolderIndexFromXml(xml, dir, entries, time))
        return 0;
    for (const auto& e : entries.Items) {
        if (!e->FilePath.empty() && std::filesystem::path(e->FilePath).lexically_normal().parent_path() != dir)
            std::abort();
        velmar::RowCells(*e, 5, time);
    }
    const std::string saved = velmar::FolderIndexXml(entries);
    velmar::TFolderEntries again;
    if (!velmar::FolderIndexFromXml(saved, dir, again, time) || again.Items.size() != entries.Items.size())
        std::abort();
    if (velmar::FolderIndexXml(again) != saved)
        std::abort();
    return 0;
}
