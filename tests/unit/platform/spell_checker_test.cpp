/*
 * Checks word judgement, suggestions and the lookup of spell checkers by language tag. Tests that
 * need the en_US dictionary stop early when ForLocale returns null.
 */
#include "platform/spell_checker.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmar::platform {
namespace {

// Null without an installed dictionary, so callers test it first. Repeated calls give the same
// object, which the tests do not delete.
SpellChecker* English()
{
    return SpellChecker::ForLocale("en_US");
}

TEST(SpellChecker, JudgesEnglishWordsAndSuggestsTheIntendedOne)
{
    SpellChecker* checker = English();
    if (!checker)
        VELMAR_SKIP_OR_FAIL() << "no en_US dictionary installed";
    struct Case {
        const char* word;
        bool correct;
    };
    // The empty word counts as correct, and further down it gets no suggestions.
    for (const Case& c : {Case{"hello", true}, Case{"Hello", true}, Case{"don't", true}, Case{"", true},
                          Case{"helo", false}, Case{"recieve", false}, Case{"xqzvbnk", false}})
        EXPECT_EQ(checker->Check(c.word), c.correct) << c.word;

    const std::vector<std::string> suggestions = checker->Suggest("helo");
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), "hello"), suggestions.end());
    // The second argument is an upper limit; fewer suggestions are fine.
    EXPECT_LE(checker->Suggest("helo", 2).size(), 2u);
    EXPECT_TRUE(checker->Suggest("").empty());
}

TEST(SpellChecker, OneCheckerPerLanguageWhateverTheTagSpelling)
{
    SpellChecker* checker = English();
    if (!checker)
        VELMAR_SKIP_OR_FAIL() << "no en_US dictionary installed";
    // Comparing pointers proves that the spellings share one checker: the hyphen and the ".UTF-8"
    // ending both reduce to "en_US".
    EXPECT_EQ(SpellChecker::ForLocale("en-US"), checker);
    EXPECT_EQ(SpellChecker::ForLocale("en_US.UTF-8"), checker);
    EXPECT_EQ(checker->tag(), "en_US");
}

TEST(SpellChecker, NoCheckerWithoutALanguageOrDictionary)
{
    for (const char* tag : {"", "C", "POSIX", "C.UTF-8", "zz_QQ"})
        EXPECT_EQ(SpellChecker::ForLocale(tag), nullptr) << tag;
    // Asked again, the missing dictionary is still missing (the answer is kept).
    EXPECT_EQ(SpellChecker::ForLocale("zz_QQ"), nullptr);
}

} // namespace
} // namespace velmar::platform
