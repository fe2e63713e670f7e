/*
 * Works out where the user's data lives and creates the folders there. ResolveDataPaths only
 * computes the paths and the list of levels; PrepareDataRoot calls it and makes those levels from
 * the outside in, and CreateDataFolders then adds the folders below. The PrepareDataPaths
 * overloads chain both steps, and the overloads without XDG and home arguments take these from the
 * environment.
 */
#include "core/settings/data_paths.h"

#include "core/common/file_util.h"

#include "core/common/text_util.h"

#include <cstdlib>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

namespace {

TDataPaths PathsFor(const fs::path& root)
{
    TDataPaths p;
    p.DataRoot = root;
    p.SettingsFile = root / kSettingsFileName;
    p.AccountsDir = root / kAccountsFolderName;
    p.ContactsDir = root / kContactsFolderName;
    return p;
}

// A folder that already exists counts as success, and after an attempt the disk is asked again
// whether a folder is there. When no system error explains the failure, the message says "not a
// folder".
bool MakeDirectory(const fs::path& dir, std::string* error)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    CreatePrivateDirectory(dir, ec);
    if (!ec && fs::is_directory(dir, ec))
        return true;
    if (error)
        *error = "cannot create the data folder " + dir.string() + (ec ? ": " + ec.message() : std::string(": not a folder"));
    return false;
}

} // namespace

std::optional<TDataPaths> ResolveDataPaths(const std::optional<std::string>& explicitRoot, std::string_view xdgDataHome,
                                           std::string_view home, std::vector<fs::path>* levels)
{
    if (levels)
        levels->clear();
    // An empty explicit root counts as not given and falls through to the XDG and home rules.
    if (explicitRoot && !explicitRoot->empty()) {
        std::error_code ec;
        fs::path root = fs::absolute(fs::path(*explicitRoot), ec);
        if (ec)
            root = *explicitRoot;
        root = root.lexically_normal();
        // Normalising "/data/mail/" keeps the final slash, which leaves the filename empty;
        // parent_path then gives "/data/mail". The root folder "/" is excluded and stays as it is.
        if (root.has_filename() == false && root.has_parent_path() && root != root.root_path())
            root = root.parent_path(); // drop a trailing separator
        if (levels)
            levels->push_back(root);
        return PathsFor(root);
    }
    fs::path base;
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/')
        base = fs::path(xdgDataHome);
    else if (!home.empty())
        base = fs::path(home) / ".local" / "share";
    else
        return std::nullopt;
    const fs::path vendor = base / kVendorFolder;
    const fs::path product = vendor / kProductKey;
    if (levels) {
        levels->push_back(base);
        levels->push_back(vendor);
        levels->push_back(product);
    }
    return PathsFor(product);
}

std::optional<TDataPaths> PrepareDataRoot(const std::optional<std::string>& explicitRoot, std::string_view xdgDataHome,
                                          std::string_view home, std::string* error)
{
    std::vector<fs::path> levels;
    auto paths = ResolveDataPaths(explicitRoot, xdgDataHome, home, &levels);
    if (!paths) {
        if (error)
            *error = "cannot find the data folder: neither XDG_DATA_HOME nor HOME is set (use --data-root DIR)";
        return std::nullopt;
    }
    // The base (an explicit root, or ~/.local/share) may be several levels
    // deep and new; the vendor and product folders are made one at a time.
    std::error_code ec;
    // A resolved path comes with at least one level, so front() is valid here. Success is judged
    // by whether the folder exists after the call, not by the error code.
    if (!fs::is_directory(levels.front(), ec)) {
        fs::create_directories(levels.front(), ec);
        if (!fs::is_directory(levels.front(), ec)) {
            if (error)
                *error = "cannot create the data folder " + levels.front().string() + (ec ? ": " + ec.message() : std::string());
            return std::nullopt;
        }
    }
    // An explicit root fills one level, so the loop then has nothing to do. Otherwise it makes the
    // vendor folder before the product folder inside it.
    for (size_t i = 1; i < levels.size(); ++i)
        if (!MakeDirectory(levels[i], error))
            return std::nullopt;
    return paths;
}

bool CreateDataFolders(const TDataPaths& paths, std::string* error)
{
    std::error_code ec;
    CreatePrivateDirectory(paths.AccountsDir, ec); // a failure shows later as an empty folder tree
    return MakeDirectory(paths.ContactsDir, error);
}

std::optional<TDataPaths> PrepareDataPaths(const std::optional<std::string>& explicitRoot, std::string_view xdgDataHome,
                                           std::string_view home, std::string* error)
{
    auto paths = PrepareDataRoot(explicitRoot, xdgDataHome, home, error);
    if (paths && !CreateDataFolders(*paths, error))
        return std::nullopt;
    return paths;
}

std::optional<TDataPaths> PrepareDataRoot(const std::optional<std::string>& explicitRoot, std::string* error)
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // getenv returns null for an unset variable and a string_view must not be built from null, so
    // unset becomes empty, which ResolveDataPaths treats as absent.
    return PrepareDataRoot(explicitRoot, xdg ? xdg : "", home ? home : "", error);
}

std::optional<TDataPaths> PrepareDataPaths(const std::optional<std::string>& explicitRoot, std::string* error)
{
    auto paths = PrepareDataRoot(explicitRoot, error);
    if (paths && !CreateDataFolders(*paths, error))
        return std::nullopt;
    return paths;
}

bool IsAutorunStart(int argc, const char* const* argv)
{
    // argv[1] is read only once argc shows that it exists; lowering the case first lets "/AutoRun"
    // match too.
    return argc > 1 && argv[1] && ToLowerAscii(argv[1]) == "/autorun";
}

} // namespace velmar
