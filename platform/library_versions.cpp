/*
 * Gathers name and version pairs; pugixml's version is the only one worked out here, from the
 * digits of a compile-time number.
 */
#include "platform/library_versions.h"

#include <QtGlobal>

#include <enchant.h>
#include <openssl/crypto.h>
#include <pugixml.hpp>
#include <zlib.h>

namespace velmar::platform {

std::vector<std::pair<std::string, std::string>> LibraryVersions()
{
    // 190 for 1.9; from 1.10 on 1130 for 1.13, 1141 for 1.14.1.
    const int pugi = PUGIXML_VERSION;
    std::string pugiText = pugi < 1000 ? std::to_string(pugi / 100) + "." + std::to_string(pugi % 100 / 10)
                                       : std::to_string(pugi / 1000) + "." + std::to_string(pugi % 1000 / 10);
    // A zero last digit adds nothing: 1130 stays "1.13", while 1141 gives 1, then 141 / 10 = 14,
    // then 1, so "1.14.1".
    if (pugi >= 1000 && pugi % 10)
        pugiText += "." + std::to_string(pugi % 10);
    return {
        {"Qt", qVersion()},
        {"zlib", zlibVersion()},
        {"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING)},
        {"pugixml", pugiText},
        {"Enchant", enchant_get_version()},
    };
}

} // namespace velmar::platform
