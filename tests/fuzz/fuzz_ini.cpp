// The INI reader over arbitrary bytes: never a crash, and what it writes back
// reads back as exactly the same sections, keys and values.
#include "core/common/ini_file.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using velmar::IniFile;

namespace {

using velmar::fuzz::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The size travels with the view, so zero bytes in the input are parsed too and do not end it.
    const IniFile first = IniFile::Parse(text);
    for (const auto& section : first.sections())
        for (const auto& entry : section.entries) {
            (void)first.ReadInteger(section.name, entry.key, 0);
            (void)first.ReadBool(section.name, entry.key, false);
            // Only presence is checked, not which value is found, so names that occur twice are no
            // failure here.
            Check(first.Find(section.name, entry.key) != nullptr);
        }
    const std::string written = first.Serialize();
    const IniFile second = IniFile::Parse(written);
    // The comparison starts from the written text, since the raw input may be laid out differently
    // from what Serialize makes.
    Check(second.Serialize() == written);
    // The counts come first because the loops index second with the bounds of first.
    Check(second.sections().size() == first.sections().size());
    for (size_t i = 0; i < first.sections().size(); ++i) {
        const auto& a = first.sections()[i];
        const auto& b = second.sections()[i];
        Check(a.name == b.name);
        Check(a.entries.size() == b.entries.size());
        for (size_t j = 0; j < a.entries.size(); ++j) {
            // Compared by position, so a changed order fails as well.
            Check(a.entries[j].key == b.entries[j].key);
            Check(a.entries[j].value == b.entries[j].value);
        }
    }
    return 0;
}
