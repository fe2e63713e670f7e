#pragma once
// The versions of the libraries the program runs with, for the About window.
#include <string>
#include <utility>
#include <vector>

namespace velmar::platform {

// (name, version) pairs: Qt, zlib, OpenSSL, pugixml, Enchant, as loaded at
// run time where the library tells it, else as built.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

} // namespace velmar::platform
