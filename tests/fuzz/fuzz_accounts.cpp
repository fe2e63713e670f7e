// accounts.ini as anyone may have edited it: loading never crashes, and the
// list saved and loaded again is the list that was loaded, passwords (also
// those taken over from the old obscured key) included.
#include "core/accounts/accounts.h"
#include "core/accounts/password_store.h"
#include "core/common/file_util.h"
#include "core/common/iso_time.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

using namespace velmar;

namespace {

using velmar::fuzz::Check;

std::string CreatedText(const TAccInfo& a)
{
    return a.Created.Valid ? IsoToText(a.Created) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchDir scratch;
    scratch.Clear();
    {
        FilePtr f = OpenFile(scratch.path() / kAccountsFileName, "wb");
        Check(f != nullptr);
        if (size > 0) // an empty input has no buffer at all
            std::fwrite(data, 1, size, f.get());
    }
    MemoryPasswordStore store;
    TAccountList first;
    if (!LoadAccounts(first, scratch.path(), &store))
        return 0;
    // Two records with one name and user share one keyring entry.
    std::set<std::pair<std::string, std::string>> keys;
    bool sharedKeys = false;
    for (const auto& a : first)
        sharedKeys = !keys.emplace(a->AccName, a->Username).second || sharedKeys;

    Check(SaveAccounts(first, scratch.path(), &store));
    TAccountList second;
    Check(LoadAccounts(second, scratch.path(), &store));
    Check(first.size() == second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        const TAccInfo& a = *first[i];
        const TAccInfo& b = *second[i];
        Check(a.AccName == b.AccName && a.VlmpServer == b.VlmpServer && a.VlmpPort == b.VlmpPort &&
              a.Username == b.Username && CreatedText(a) == CreatedText(b) && a.RealName == b.RealName &&
              a.ReturnEmail.Name == b.ReturnEmail.Name && a.ReturnEmail.Email == b.ReturnEmail.Email &&
              a.ReplyEmail.Name == b.ReplyEmail.Name && a.ReplyEmail.Email == b.ReplyEmail.Email &&
              a.PDS == b.PDS && a.CardId == b.CardId && a.Active == b.Active);
        Check(sharedKeys || a.Password == b.Password);
    }
    Check(AccountsIniText(first) == AccountsIniText(second));
    return 0;
}
