/*
 * Keeps an INI document in memory as ordered sections of ordered key and value entries. Load reads
 * a file and hands its text to Parse; the Write and Erase methods change the entries, and
 * SaveAtomically stores the text that Serialize makes of them. Names are compared with
 * EqualsIgnoreCase in linear scans, and the typed readers and writers all go through the string
 * form. Parse drops comments, blank lines and keys ahead of the first section, so a load followed
 * by a save does not bring them back.
 */
#include "core/common/ini_file.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"

#include <algorithm>

namespace velmar {

IniFile IniFile::Parse(std::string_view text)
{
    IniFile ini;
    // Points into the section vector, which may move its elements when it grows; it stays valid
    // because only a header line adds a section, and that line sets it anew.
    Section* current = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        line = TrimView(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name: "[Mail" and "[Mail]"
            // both give "Mail". A header seen twice returns to its first section, so the later
            // keys join the earlier ones.
            const std::string_view name = TrimView(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            current = &ini.SectionFor(name);
            continue;
        }
        if (!current)
            continue; // keys before the first section belong to no section
        // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c"; a line without
        // one is a key with an empty value.
        const size_t eq = line.find('=');
        const std::string_view key = TrimView(line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
        // A value wrapped in one pair of matching quotes loses them.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key.empty())
            continue;
        // The first occurrence of a key wins, as system INI readers do.
        const bool known = std::any_of(current->entries.begin(), current->entries.end(),
                                       [&](const Entry& e) { return EqualsIgnoreCase(e.key, key); });
        if (!known)
            current->entries.push_back({std::string(key), std::string(value)});
    }
    return ini;
}

std::optional<IniFile> IniFile::Load(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return IniFile();
    // Uses the default limit, so a file above 64 MiB gives nullopt too.
    const auto text = ReadFileText(path);
    if (!text)
        return std::nullopt;
    return Parse(*text);
}

std::string IniFile::Serialize() const
{
    std::string out;
    bool first = true;
    for (const Section& section : sections_) {
        if (!first)
            out += "\r\n";
        first = false;
        out += "[" + section.name + "]\r\n";
        for (const Entry& e : section.entries) {
            // A line break would end the value early and start a line of its
            // own (a key or section from outside); it becomes a space.
            std::string value = e.value;
            // Done before the quoting test, because a line break at either end has by now become a
            // blank that needs quotes.
            std::replace(value.begin(), value.end(), '\n', ' ');
            // A value the reader would change (blanks at an end, or one pair
            // of enclosing quotes) is written inside quotes, so it reads back
            // exactly as it was set.
            const std::string_view v = value;
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
            // A value that already stands in quotes gets a second pair: "x" with its quotes is
            // written as ""x"", and Parse takes off only the outer pair.
            const bool quote = !v.empty() && (blank(v.front()) || blank(v.back()) ||
                                              (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
            out += e.key + "=" + (quote ? "\"" + value + "\"" : value) + "\r\n";
        }
    }
    return out;
}

bool IniFile::SaveAtomically(const std::filesystem::path& path) const
{
    return WriteFileAtomically(path, Serialize());
}

IniFile::Section* IniFile::FindSection(std::string_view name)
{
    for (Section& s : sections_)
        if (EqualsIgnoreCase(s.name, name))
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    // The cast is sound because the other overload changes nothing, and the result is const again
    // here.
    return const_cast<IniFile*>(this)->FindSection(name);
}

// Finds the section or appends an empty one. The reference holds only until a section is added or
// erased.
IniFile::Section& IniFile::SectionFor(std::string_view name)
{
    if (Section* s = FindSection(name))
        return *s;
    sections_.push_back({std::string(name), {}});
    return sections_.back();
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniFile::HasKey(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

// The pointer leads into the stored entry, so a later write or erase may change it or leave it
// dangling; the Read methods copy the value instead.
const std::string* IniFile::Find(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const Entry& e : s->entries)
        if (EqualsIgnoreCase(e.key, key))
            return &e.value;
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    const std::string* v = Find(section, key);
    return v ? *v : std::string(fallback);
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const
{
    const std::string* v = Find(section, key);
    if (!v)
        return fallback;
    // The fallback serves a missing key and also a value from which no integer can be read.
    return ParseLeadingInteger(*v).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const
{
    const std::string* v = Find(section, key);
    if (!v)
        return fallback;
    const auto n = ParseLeadingInteger(*v);
    return n ? *n != 0 : fallback;
}

// Replaces the value in place, so the entry keeps its position and the spelling of its key; a new
// key goes to the end. The value is stored as given, and quoting waits until Serialize.
void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Section& s = SectionFor(section);
    for (Entry& e : s.entries) {
        if (EqualsIgnoreCase(e.key, key)) {
            e.value = std::string(value);
            return;
        }
    }
    s.entries.push_back({std::string(key), std::string(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

// Leaves the section in place even when its last key goes, so HasSection still finds it.
void IniFile::EraseKey(std::string_view section, std::string_view key)
{
    if (Section* s = FindSection(section))
        std::erase_if(s->entries, [&](const Entry& e) { return EqualsIgnoreCase(e.key, key); });
}

void IniFile::EraseSection(std::string_view section)
{
    std::erase_if(sections_, [&](const Section& s) { return EqualsIgnoreCase(s.name, section); });
}

} // namespace velmar
