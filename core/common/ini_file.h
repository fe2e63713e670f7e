#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// An INI document with the usual system semantics: section and key names are
// matched without regard to case, values are trimmed, integers parse from
// their leading digits, booleans are non-zero = true. Sections and keys keep
// the order in which they were read or first set, so a writer that sets its
// keys in a fixed order gets exactly that layout back.
class IniFile {
public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    static IniFile Parse(std::string_view text);
    // A missing file reads as empty; nullopt only when it exists but cannot be read.
    static std::optional<IniFile> Load(const std::filesystem::path& path);

    // "[Name]" lines, "key=value" lines, CR LF line ends, one blank line
    // between sections.
    std::string Serialize() const;
    bool SaveAtomically(const std::filesystem::path& path) const;

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    const std::string* Find(std::string_view section, std::string_view key) const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    void EraseKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    const std::vector<Section>& sections() const { return sections_; }

private:
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;
    Section& SectionFor(std::string_view name);

    std::vector<Section> sections_;
};

} // namespace velmar
