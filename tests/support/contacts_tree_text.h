#pragma once
// A contacts tree as text, for comparing two readings of the same file:
// every node in order with its depth and every field, dates to the bit.
// Header-only and core-only, so the fuzz targets can use it too.
#include "core/contacts/contacts.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmar::testing {

inline std::string ContactsTreeText(const ContactsTree& tree)
{
    std::string out;
    std::unordered_map<ContactsTree::NodeId, size_t> depths; // parents come first
    for (const ContactsTree::NodeId id : tree.DepthFirst()) {
        const ContactsTree::Node& node = *tree.Find(id);
        const size_t depth = node.Parent == ContactsTree::kRoot ? 0 : depths.at(node.Parent) + 1;
        depths.emplace(id, depth);
        const TContInfo& info = node.Info;
        uint64_t time = 0;
        std::memcpy(&time, &info.Date.Time, sizeof time);
        out += std::to_string(depth) + (info.Kind == kContactCard ? " card" : " folder") + " color=" +
               std::to_string(info.Color) + " date=" + std::to_string(time) + "/" + std::to_string(info.Date.Offset) +
               "/" + std::to_string(info.Date.Valid);
        // Lengths first, so that no text can pass for another field.
        for (const std::string* text :
             {&node.Caption, &info.Id, &info.MainEmail, &info.FullName, &info.Pds, &info.EmailList, &info.NameList}) {
            out += ' ' + std::to_string(text->size()) + ':';
            out += *text;
        }
        out += '\n';
    }
    return out;
}

} // namespace velmar::testing
