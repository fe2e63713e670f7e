#pragma once
#include "core/common/message_text.h"
#include "core/container/container.h"
#include "core/container/head.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

// One line of the structure report's trees, with its font colour.
struct ReportNode {
    static constexpr int32_t kDefaultColour = -1;
    std::string Label;
    int32_t Colour = kDefaultColour; // 0xRRGGBB
    std::vector<ReportNode> Children;
};

inline constexpr int32_t kReportBlue = 0x0000FF;
inline constexpr int32_t kReportRed = 0xFF0000;
inline constexpr int32_t kReportNavy = 0x000080;
inline constexpr int32_t kReportGreen = 0x008000;
inline constexpr int32_t kReportGrey = 0x808080;
inline constexpr int32_t kReportLightBlue = 0x3199FF;
inline constexpr int32_t kReportReplyBlue = 0x0080C0;

enum class ReportPassword {
    NotNeeded,
    Given,
    Missing,    // "Password not provided..."
    PdsMissing, // "PDS password not found..."
};

struct StructureReport {
    bool HeaderRead = false;
    THead Head;
    uint64_t FileSize = 0;
    std::string HeaderXml; // the decompressed header document
    std::string CardXml;   // the sender's card document, when carried
    ReportPassword Password = ReportPassword::NotNeeded;
    int PartsResult = kOpenOk; // of OpenAllParts when the parts were analysed
    std::vector<TFilePart> Parts;
    ReportNode HeaderTree;    // "Header information"
    ReportNode StructureTree; // root without label; its children are the groups
};

struct ReportOptions {
    std::optional<std::string> Password; // what the user typed (trimmed), if asked
    // The PDS password of a sender address; empty when none is known.
    std::function<std::string(const std::string&)> SenderPdsPassword;
};

// Reads a container and builds both trees of its structure report. A file
// that cannot be read gives HeaderRead false and empty trees.
StructureReport BuildStructureReport(const std::filesystem::path& path, const ReportOptions& options);

// The texts of the message box for a failed OpenAllParts result.
TMessageText OpenFailureText(int result);

} // namespace velmar
