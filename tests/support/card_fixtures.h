#pragma once
// Cards the contacts tests add, and the text a message carries one as.
#include "core/common/comma_text.h"
#include "core/common/iso_time.h"
#include "core/contacts/card.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::testing {

// A fixed moment, so that written entries compare equal run after run.
inline TIsoTime CardTestNow()
{
    TIsoTime t;
    t.Time = 45000.5;
    t.Valid = 1;
    return t;
}

// A filled card of that name; its first address is the main one.
inline TCar NamedCard(const std::string& name, const std::vector<std::string>& addresses)
{
    TCar c;
    c.Filled = 1;
    c.Personal.FirstName = name;
    c.Personal.FullName = name;
    c.Personal.MainEmail = addresses.empty() ? "" : addresses.front();
    c.Personal.EmailList = CommaText(addresses);
    return c;
}

// The card as a message carries it: the text of its card file.
inline std::string CarriedCardText(const ScopedDir& dir, const TCar& card)
{
    const std::filesystem::path tmp = dir / "carried.tmp";
    EXPECT_TRUE(WriteCardFile(tmp, card));
    std::string text = CardFileText(tmp);
    std::filesystem::remove(tmp);
    return text;
}

} // namespace velmar::testing
