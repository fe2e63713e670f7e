/*
 * Checks the country and language tables and the lookups over them: a name gives a code, and a
 * country code gives back its name. The tests go from single lookups with chosen spellings, to the
 * size, ends and form of the tables, to a round trip of each row. Adding or removing a row means
 * changing the counts expected here.
 */
#include "core/common/locale_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmar {
namespace {

// Letter case is the one difference a lookup forgives. A leading space, dropped quotes or a
// spelling other than the row's gives an empty string.
TEST(LocaleTables, LookupsByNameIgnoreCaseAndGiveEmptyForUnknownNames)
{
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    } cases[] = {
        {"language", LanguageCodeOf("English"), "en"},
        {"language, any case", LanguageCodeOf("gERMAN"), "de"},
        {"language, older code", LanguageCodeOf("Hebrew"), "iw"},
        {"language, table spelling", LanguageCodeOf("Tegulu"), "te"},
        {"language, modern spelling is not a row", LanguageCodeOf("Telugu"), ""},
        {"language, no trimming", LanguageCodeOf(" English"), ""},
        {"language, empty", LanguageCodeOf(""), ""},
        {"country", CountryCodeOf("Germany"), "de"},
        {"country, any case", CountryCodeOf("UNITED KINGDOM"), "uk"},
        {"country, separate row", CountryCodeOf("Great Britain (UK)"), "gb"},
        {"country, quotes are part of the name", CountryCodeOf("\"France, Metropolitan\""), "fx"},
        {"country, without its quotes", CountryCodeOf("France, Metropolitan"), ""},
        {"country, withdrawn", CountryCodeOf("Yugoslavia (former)"), "yu"},
        {"country, a language name", CountryCodeOf("English"), ""},
        {"name of code", CountryNameOf("fx"), "\"France, Metropolitan\""},
        {"name of code, capitals", CountryNameOf("TP"), "East Timor"},
        {"name of code, separate row", CountryNameOf("tl"), "Timor-Leste"},
        {"name of an unknown code", CountryNameOf("xx"), ""},
        {"name of an empty code", CountryNameOf(""), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(LocaleTables, RowsAreCompleteAndOrderedAsTheCardEditorShowsThem)
{
    const auto& countries = CountryTable();
    const auto& languages = LanguageTable();
    // These two stop the test on failure, so front() and back() below do not run on an empty
    // table.
    ASSERT_EQ(countries.size(), 246u);
    ASSERT_EQ(languages.size(), 136u);
    EXPECT_EQ(countries.front().first, "Afghanistan");
    EXPECT_EQ(countries.back().second, "zw");
    EXPECT_EQ(languages.front().second, "ab");
    EXPECT_EQ(languages.back().first, "Zulu");
    // "France, Metropolitan" follows France; every code is two lowercase letters.
    for (size_t i = 0; i + 1 < countries.size(); ++i) {
        if (countries[i].second == "fr")
            EXPECT_EQ(countries[i + 1].second, "fx");
    }
    for (const auto* table : {&countries, &languages}) {
        // Holds views, not copies, so the tables' text has to outlive the set.
        std::set<std::string_view> codes;
        for (const auto& [name, code] : *table) {
            EXPECT_FALSE(name.empty());
            // Stops the test on a wrong length, because the next check reads code[0] and code[1].
            ASSERT_EQ(code.size(), 2u) << name;
            EXPECT_TRUE(code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' && code[1] <= 'z') << name;
            codes.insert(code);
        }
        // A set drops repeats, so a shared code leaves it smaller than the table.
        EXPECT_EQ(codes.size(), table->size()) << "a code appears twice";
    }
}

// The rule is "the last matching row": with every code unique, a lookup of
// each row's name must give back that row's code, and of each code its name.
TEST(LocaleTables, EveryRowRoundTrips)
{
    for (const auto& [name, code] : CountryTable()) {
        EXPECT_EQ(CountryCodeOf(name), code);
        EXPECT_EQ(CountryNameOf(code), name);
    }
    // Names must be unique too: if two rows shared one, the earlier row would get the later row's
    // code and fail.
    for (const auto& [name, code] : LanguageTable())
        EXPECT_EQ(LanguageCodeOf(name), code);
}

} // namespace
} // namespace velmar
