/*
 * Turns the program's records into JSON objects and a finished document into text. HeadJson and
 * EntryJson nest addresses through EmaJson, and StructureJson joins HeadJson with one PartJson per
 * part. The builders only read their arguments and keep no state. Moving a line inside one of them
 * changes the printed order.
 */
#include "app/cli/json_output.h"

#include "core/common/iso_time.h"

namespace velmar::cli {

std::string JsonText(const Json& document)
{
    // The false leaves non-ASCII characters as they are instead of escaping them; the replace
    // handler is needed because the default one throws on invalid UTF-8.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json EmaJson(const TEma& ema)
{
    return Json{{"Name", ema.Name}, {"Email", ema.Email}};
}

Json HeadJson(const THead& h)
{
    // Made an array up front, so a head with no entries gives [] and not null.
    Json postMasters = Json::array();
    for (const THpm& p : h.PostMasters)
        postMasters.push_back(Json{{"Name", p.Name},
                                   {"Address", p.Address},
                                   {"Host", p.Host},
                                   {"ArrivalTime", IsoToText(p.ArrivalTime)},
                                   {"Verified", p.Verified}});
    return Json{{"HeaderStoredSize", h.HeaderStoredSize},
                {"HeaderPlainSize", h.HeaderPlainSize},
                {"Version", h.Version},
                {"PostMasters", std::move(postMasters)},
                {"SenderAddress", h.SenderAddress},
                {"Mailer", h.Mailer},
                {"LanguageCode", h.LanguageCode},
                {"CountryCode", h.CountryCode},
                {"From", EmaJson(h.From)},
                {"Return", EmaJson(h.Return)},
                {"Reply", EmaJson(h.Reply)},
                {"Card", h.Card},
                {"Addressees", h.Addressees},
                {"OriginalCount", h.OriginalCount},
                {"Id", h.Id},
                {"Subject", h.Subject},
                {"Created", IsoToText(h.Created)},
                {"BodiesSize", h.BodiesSize},
                {"AttachmentsSize", h.AttachmentsSize},
                {"PDSchecksum", h.PDSchecksum},
                {"Compression", h.Compression},
                {"Encryption", h.Encryption},
                {"Password", h.Password},
                {"Priority", h.Priority},
                {"Status", h.Status}};
}

Json PartJson(const TFilePart& p)
{
    // Whatever doesn't carry the body signature is reported as an attachment.
    const bool body = p.Signature == kBodySignature;
    Json part{{"Kind", body ? "body" : "attachment"},
              {"Signature", SignatureText(p.Signature)},
              {"Id", p.Id},
              {"OwnerId", p.OwnerId},
              {"ContentType", p.ContentType},
              {"OriginalSize", p.OriginalSize},
              {"StoredSize", p.StoredSize}};
    // One field holds either the order of a body or a name length, so it is printed for bodies
    // alone; attachments show the name itself.
    if (body)
        part["Order"] = p.OrderOrNameLength;
    else
        part["FileName"] = p.FileName;
    return part;
}

Json StructureJson(const StructureReport& report, bool withParts)
{
    Json document{{"Head", HeadJson(report.Head)}};
    if (withParts) {
        // A requested but empty list prints as "Parts": [], while without withParts the key is
        // absent.
        Json parts = Json::array();
        for (const TFilePart& p : report.Parts)
            parts.push_back(PartJson(p));
        document["Parts"] = std::move(parts);
    }
    return document;
}

Json EntryJson(const TFileInfo& e)
{
    return Json{{"Id", e.Id},
                {"Account", e.Account},
                {"From", EmaJson(e.From)},
                {"To", EmaJson(e.To)},
                {"Subject", e.Subject},
                {"Date", IsoToText(e.Date)},
                {"Readed", e.Readed},
                {"Encrypted", e.Encrypted},
                {"Priority", e.Priority},
                {"Status", e.Status},
                {"PDSchecksum", e.PDSchecksum},
                {"PDSstatus", e.PDSstatus},
                {"Mark", e.Mark}};
}

// The pointers in fields must not be null, as each is dereferenced. A name given twice keeps its
// first place and takes the last value.
Json CardJson(const TCar& card, const std::vector<std::pair<const char*, const std::string*>>& fields)
{
    Json document{{"Filled", card.Filled}};
    for (const auto& [name, value] : fields)
        document[name] = *value;
    document["Photo"] = !card.Personal.Photo.empty();
    return document;
}

// The PDS shows up as true or false only. A creation date that isn't Valid becomes an empty string
// instead of going through IsoToText.
Json AccountJson(const TAccInfo& a)
{
    return Json{{"name", a.AccName},
                {"server", a.VlmpServer},
                {"port", a.VlmpPort},
                {"user", a.Username},
                {"active", a.Active},
                {"created", a.Created.Valid ? IsoToText(a.Created) : std::string()},
                {"realName", a.RealName},
                {"pds", !a.PDS.empty()}};
}

// A folder without an account gets an empty account name, so the null pointer is never followed.
// The depth is printed as the caller gives it.
Json FolderJson(const TFolderInfo& f, int depth)
{
    return Json{{"path", f.Path},
                {"name", f.Name},
                {"account", f.Account ? f.Account->AccName : std::string()},
                {"depth", depth},
                {"kind", f.Kind},
                {"class", f.Owner},
                {"order", f.Order}};
}

Json ContactJson(const TContInfo& c, const std::string& caption, int depth, const char* pdsKind)
{
    return Json{{"kind", c.Kind == kContactCard ? "card" : "folder"},
                {"depth", depth},
                {"caption", caption},
                {"id", c.Id},
                {"mainEmail", c.MainEmail},
                {"fullName", c.FullName},
                {"emailList", c.EmailList},
                {"pds", pdsKind}};
}

} // namespace velmar::cli
