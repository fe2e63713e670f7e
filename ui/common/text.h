#pragma once
// Text between the windows (QString) and core (UTF-8 in std::string).
#include <QString>

#include <string>
#include <string_view>

namespace velmar::ui {

inline QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
inline std::string U8(const QString& text) { return text.toStdString(); }

} // namespace velmar::ui
