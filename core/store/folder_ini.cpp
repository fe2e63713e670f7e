/*
 * Keeps a folder's name and its three numbers in folder.ini and picks its tree picture. Reading
 * fills in defaults and cannot fail, while writing reports success. Account, Path and Entries are
 * not stored, so a folder just read has them unset.
 */
#include "core/store/folder_ini.h"

#include "core/common/ini_file.h"
#include "core/store/store_layout.h"

namespace velmar {

namespace fs = std::filesystem;

int FolderPicture(uint8_t kind, bool isRoot)
{
    if (isRoot)
        return kind == kKindAccount ? 0 : 6;
    // Kinds 0 to 6 are their own picture; a stored 9 shows as 6.
    return kind <= kKindUser ? kind : 6;
}

TFolderInfo ReadFolderIni(const fs::path& directory, std::string_view defaultName)
{
    TFolderInfo info;
    const auto ini = IniFile::Load(directory / kFolderIniName).value_or(IniFile());
    info.Name = ini.ReadString("Folder", "Name", defaultName);
    // Held in one byte each, as the record is.
    info.Kind = static_cast<uint8_t>(ini.ReadInteger("Folder", "Kind", 6));
    info.Order = static_cast<uint8_t>(ini.ReadInteger("Folder", "Order", 6));
    info.Owner = static_cast<uint8_t>(ini.ReadInteger("Folder", "Owner", 6));
    return info;
}

bool WriteFolderIni(const fs::path& accountsDir, std::string_view folderPath, std::string_view name, uint8_t owner,
                    uint8_t order, uint8_t kind)
{
    const auto dir = FolderFsPath(accountsDir, folderPath);
    std::error_code ec;
    // With `ec` passed, a path that cannot be examined counts as no directory instead of throwing.
    if (!dir || !fs::is_directory(*dir, ec))
        return false;
    IniFile ini;
    ini.WriteString("Folder", "Name", name);
    ini.WriteInteger("Folder", "Kind", kind);
    ini.WriteInteger("Folder", "Order", order);
    ini.WriteInteger("Folder", "Owner", owner);
    return ini.SaveAtomically(*dir / kFolderIniName);
}

} // namespace velmar
