/*
 * Writes one account to a compressed file and reads such a file back into the account list. Export
 * runs from record to INI text to zlib stream to an atomic write; reading runs the same path
 * backwards, with a size limit on both the compressed and the inflated side. ImportAccount then
 * cleans the name and either overwrites the matching account or hands the record to AddAccount.
 * AccountFileText, AccountFromFileText and CopyFileFields must agree on the fields, so a new field
 * has to be added to all three.
 */
#include "core/workspace/account_file.h"

#include "core/common/atomic_file.h"
#include "core/common/codecs.h"
#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/store/store_layout.h"
#include "core/workspace/account_operations.h"

#include <zlib.h>

namespace velmar {

namespace {

// Shared by the writer and the reader, so the two cannot drift apart on the section name.
constexpr std::string_view kSection = "Account";
// A compressed account file larger than this is not one.
constexpr uint64_t kMaxAccountFileBytes = 64 * 1024;

std::optional<std::string> Deflate9(std::string_view text)
{
    // compressBound gives the worst-case size, so one compress2 call is enough. `size` goes in as
    // the room available and comes back as the bytes written, which the resize below trims to.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 9) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Inflates one whole zlib stream, refusing output past `limit`.
std::optional<std::string> InflateBounded(std::string_view in, size_t limit)
{
    // Zeroing selects zlib's default allocator and tells inflateInit that no input is present yet.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char block[16384];
    int rc = Z_OK;
    // Inflates up to 16 KiB a round and checks the limit after each, so the output passes it by at
    // most one block: with 262144 bytes allowed, 278528 are held at worst.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
        if (out.size() > limit) {
            // Replaces a possible Z_STREAM_END, so a stream that ends in the very block that
            // passes the limit is refused too.
            rc = Z_MEM_ERROR;
            break;
        }
        // A truncated stream ends here: the input is used up and the block has room left, so
        // another round could add nothing. `rc` is then not Z_STREAM_END and the result is refused
        // below.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The fields an account file carries, over those of `to`; the keyring
// bookkeeping of `to` stays.
void CopyFileFields(const TAccInfo& from, TAccInfo& to)
{
    // AccName is left out because the caller has already matched the two records by it.
    to.VlmpServer = from.VlmpServer;
    to.VlmpPort = from.VlmpPort;
    to.Username = from.Username;
    to.Password = from.Password;
    to.Created = from.Created;
    to.RealName = from.RealName;
    to.ReturnEmail = from.ReturnEmail;
    to.ReplyEmail = from.ReplyEmail;
    to.PDS = from.PDS;
    to.CardId = from.CardId;
    to.Active = from.Active;
}

} // namespace

std::string AccountFileText(const TAccInfo& a)
{
    IniFile ini;
    ini.WriteString(kSection, "AccName", a.AccName);
    ini.WriteString(kSection, "VlmpServer", a.VlmpServer);
    ini.WriteString(kSection, "VlmpPort", a.VlmpPort);
    ini.WriteString(kSection, "Username", a.Username);
    // The reader must apply RevealText to this value; the other strings are stored as they are.
    ini.WriteString(kSection, "Password", ObscureText(a.Password));
    ini.WriteString(kSection, "Created", a.Created.Valid ? IsoToText(a.Created) : std::string());
    ini.WriteString(kSection, "RealName", a.RealName);
    ini.WriteString(kSection, "ReturnEmail.Name", a.ReturnEmail.Name);
    ini.WriteString(kSection, "ReturnEmail.Email", a.ReturnEmail.Email);
    ini.WriteString(kSection, "ReplyEmail.Name", a.ReplyEmail.Name);
    ini.WriteString(kSection, "ReplyEmail.Email", a.ReplyEmail.Email);
    ini.WriteString(kSection, "PDS", a.PDS);
    ini.WriteString(kSection, "CardId", a.CardId);
    ini.WriteBool(kSection, "Active", a.Active);
    return ini.Serialize();
}

TAccInfo AccountFromFileText(std::string_view text)
{
    const IniFile ini = IniFile::Parse(text);
    TAccInfo a;
    a.AccName = ini.ReadString(kSection, "AccName");
    a.VlmpServer = ini.ReadString(kSection, "VlmpServer");
    a.VlmpPort = ini.ReadString(kSection, "VlmpPort");
    a.Username = ini.ReadString(kSection, "Username");
    // An empty or missing value leaves the password empty without passing through RevealText.
    if (const std::string obscured = ini.ReadString(kSection, "Password"); !obscured.empty())
        a.Password = RevealText(obscured);
    // A date that cannot be read is no error: Created keeps its default and the other fields are
    // still taken.
    if (const auto stamp = IsoFromText(ini.ReadString(kSection, "Created")))
        a.Created = *stamp;
    a.RealName = ini.ReadString(kSection, "RealName");
    a.ReturnEmail.Name = ini.ReadString(kSection, "ReturnEmail.Name");
    a.ReturnEmail.Email = ini.ReadString(kSection, "ReturnEmail.Email");
    a.ReplyEmail.Name = ini.ReadString(kSection, "ReplyEmail.Name");
    a.ReplyEmail.Email = ini.ReadString(kSection, "ReplyEmail.Email");
    a.PDS = ini.ReadString(kSection, "PDS");
    a.CardId = ini.ReadString(kSection, "CardId");
    a.Active = ini.ReadBool(kSection, "Active", true);
    return a;
}

Result<void> ExportAccount(const TAccInfo& account, const std::filesystem::path& path, bool withPassword)
{
    TAccInfo copy;
    // Points at the caller's record, or at a copy when the password has to go, so the caller's own
    // password is not touched.
    const TAccInfo* written = &account;
    if (!withPassword) {
        copy = account;
        copy.Password.clear();
        written = &copy;
    }
    std::string text = AccountFileText(*written);
    const auto compressed = Deflate9(text);
    SecretText::Wipe(text); // it holds the obscured password
    // The user's only (0600): the password in it is obscured, not encrypted.
    if (!compressed || !WriteFileAtomically(path, *compressed, FileAccess::Private))
        return Failure{"cannot write " + path.string() + DiskFullNote(path.parent_path())};
    return {};
}

// Both limits are needed: zlib can expand about a thousandfold, so 64 KiB of input alone could
// still grow to some 64 MiB.
Result<TAccInfo> ReadAccountFile(const std::filesystem::path& path)
{
    const auto compressed = ReadFileText(path, kMaxAccountFileBytes);
    if (!compressed)
        return Failure{"cannot read " + path.string()};
    auto text = InflateBounded(*compressed, kMaxAccountFileText);
    if (!text)
        return Failure{path.filename().string() + " is not an account file"};
    TAccInfo account = AccountFromFileText(*text);
    // The record has its own copies of the fields by now, so the text with the obscured password
    // can be wiped.
    SecretText::Wipe(*text);
    return account;
}

Result<TImportedAccount> ImportAccount(TAccountList& list, const std::filesystem::path& accountsDir,
                                       PasswordStore* store, const std::filesystem::path& path)
{
    Result<TAccInfo> read = ReadAccountFile(path);
    if (!read)
        return Failure{read.error()};
    TAccInfo imported = std::move(*read);
    imported.AccName = CleanName(imported.AccName);
    // Catches an empty name as well as "..", since neither holds a character other than a dot;
    // ".Home" passes.
    if (imported.AccName.find_first_not_of('.') == std::string::npos)
        return Failure{"the account file names no usable account: nothing was imported"};

    // The exact match must come before AccountNameRefusal, which would refuse this very name as
    // already existing.
    if (TAccInfo* existing = FindAccount(list, imported.AccName)) {
        // A full copy, so a failed save restores the fields the import changed along with the rest
        // of the record.
        const TAccInfo before = *existing;
        CopyFileFields(imported, *existing);
        // The new values must be in the list first, because SaveAccounts writes the list as it
        // stands.
        if (!SaveAccounts(list, accountsDir, store)) {
            *existing = before;
            return Failure{AccountsWriteFailureText(accountsDir)};
        }
        return TImportedAccount{imported.AccName, false};
    }
    // Another account whose name differs only in case keeps its place.
    if (std::string refusal = AccountNameRefusal(list, imported.AccName); !refusal.empty())
        return Failure{std::move(refusal)};
    std::string info;
    // Copied here because `imported` is moved away in the call below and the result still needs
    // the name.
    const std::string name = imported.AccName;
    switch (AddAccount(list, accountsDir, store, std::move(imported), &info)) {
    case AccountChange::Done: return TImportedAccount{name, true};
    case AccountChange::Failed: return Failure{AccountsWriteFailureText(accountsDir)};
    // The name was refused; AddAccount has put the text for the user in `info`.
    default: return Failure{info};
    }
}

} // namespace velmar
