#pragma once
// The JSON documents the CLI prints. A document that mirrors a format record
// uses the record's field names (Subject, PostMasters); any other document
// uses camelCase keys. Keys keep the order they are added in.
#include "core/accounts/accounts.h"
#include "core/container/structure_report.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/store/folder_index.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velmar::cli {

using Json = nlohmann::ordered_json;

// The printed form: two-space indent, one trailing newline. Texts from files
// and servers are bytes, not always UTF-8: an invalid sequence becomes
// U+FFFD instead of ending the command, so the output always parses.
std::string JsonText(const Json& document);

// Record names.
Json EmaJson(const TEma& ema);
Json HeadJson(const THead& head);
Json PartJson(const TFilePart& part);
// `inspect`: {"Head": ..., "Parts": [...]}; Parts only when they were read.
Json StructureJson(const StructureReport& report, bool withParts);
// `list`: one index entry.
Json EntryJson(const TFileInfo& entry);
// `card show`: Filled, the named text fields in their order, Photo.
Json CardJson(const TCar& card, const std::vector<std::pair<const char*, const std::string*>>& fields);

// camelCase.
Json AccountJson(const TAccInfo& account);
Json FolderJson(const TFolderInfo& folder, int depth);
// `pdsKind` is "full", "identity", "none" or "invalid": never the PDS itself.
Json ContactJson(const TContInfo& contact, const std::string& caption, int depth, const char* pdsKind);

} // namespace velmar::cli
