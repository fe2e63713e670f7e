/*
 * Runs ParseAddress over one table of typed addressees, both accepted and refused. A row with an
 * expected address must parse to that address and name; a row without one must give an error that
 * holds the expected words and begins by quoting the input. The rows do not depend on each other,
 * but a wrong outcome stops the test at that row, because the result is checked with ASSERT before
 * its value or error is read.
 */
#include "core/common/address.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

// What people type or paste as one addressee: the bare address comes out,
// or a refusal whose text names what is wrong.
TEST(ParseAddress, FormsOfOneAddressAndWhatIsRefused)
{
    struct Case {
        std::string text;
        std::string name;    // when taken
        std::string address; // empty: refused
        std::string said;    // in the refusal
    };
    const Case cases[] = {
        {"bob@demo.velmar", "", "bob@demo.velmar", ""},
        {"  Bob@Demo.VELMAR \t", "", "bob@demo.velmar", ""},
        {"Bob Demo <bob@demo.velmar>", "Bob Demo", "bob@demo.velmar", ""},
        {"Bob Demo <Bob@Demo.Velmar>", "Bob Demo", "bob@demo.velmar", ""},
        {"<bob@demo.velmar>", "", "bob@demo.velmar", ""},
        {"  Bob   <  bob@demo.velmar  >  ", "Bob", "bob@demo.velmar", ""},
        {"\"Demo, Bob\" <bob@demo.velmar>", "Demo, Bob", "bob@demo.velmar", ""},
        {R"("Bob \"The Builder\" Demo" <bob@demo.velmar>)", "Bob \"The Builder\" Demo", "bob@demo.velmar", ""},
        {R"("a<b>@c, d" <bob@demo.velmar>)", "a<b>@c, d", "bob@demo.velmar", ""},
        // The address rules as they were: a second "@" after a dotted first part passes.
        {"a@b@c.d", "", "a@b@c.d", ""},

        {"", "", "", "no e-mail address was given"},
        {"   ", "", "", "no e-mail address was given"},
        {"bob@demo.velmar, carol@demo.velmar", "", "", "more than one address"},
        {"bob@demo.velmar carol@demo.velmar", "", "", "more than one address"},
        {"bob@demo.velmar;carol@demo.velmar", "", "", "more than one address"},
        {"Bob <bob@demo.velmar>, Carol <carol@demo.velmar>", "", "", "more than one address"},
        {"Bob <bob@demo.velmar> carol@demo.velmar", "", "", "more than one address"},
        {"Demo, Bob <bob@demo.velmar>", "", "", "more than one address"},
        {"carol@demo.velmar <bob@demo.velmar>", "", "", "more than one address"},
        {"Bob Demo <bob@demo.velmar", "", "", "a \"<\" is not closed"},
        {"bob@demo.velmar>", "", "", "a \">\" has no \"<\" before it"},
        {"\"Demo, Bob <bob@demo.velmar>", "", "", "a quote (\") is not closed"},
        {R"("Bob \" <bob@demo.velmar>)", "", "", "a quote (\") is not closed"},
        {"Bob <bob@demo.velmar> (work)", "", "", "there is text after the \">\""},
        {"Bob <<bob@demo.velmar>>", "", "", "a second \"<\""},
        {"Bob <>", "", "", "no address between"},
        {"\"Bob\" bob@demo.velmar", "", "", "between \"<\" and \">\""},
        {"bob @demo.velmar", "", "", "no spaces"},
        {"Bob <bob@demo.velmar\x01>", "", "", "control character"},
        {"bob(x)@demo.velmar", "", "", "cannot hold \"(\""},
        {"mailto:bob@demo.velmar", "", "", "cannot hold \":\""},
        {"!!! garbage !!!", "", "", "no spaces"},
        {"garbage", "", "", "has no \"@\""},
        {"@demo.velmar", "", "", "nothing stands before the \"@\""},
        {"Bob <bob@localhost>", "", "", "has no \".\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<TEma> parsed = ParseAddress(c.text);
        // The expected address alone decides which kind of row this is, so a new accepted row has
        // to fill it in.
        if (!c.address.empty()) {
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(parsed->Email, c.address);
            EXPECT_EQ(parsed->Name, c.name);
            continue;
        }
        ASSERT_FALSE(parsed.ok()) << parsed->Email;
        // The expected words may stand anywhere in the error, but the quoted input must open it,
        // at position 0. Leading spaces are skipped before that comparison, and the closing quote
        // is not compared. For "" and "   " nothing remains to quote, so just the wording is
        // checked.
        EXPECT_NE(parsed.error().find(c.said), std::string::npos) << parsed.error();
        // The refusal quotes what was given, so a list of them reads clearly.
        if (!c.text.empty() && c.text.find_first_not_of(' ') != std::string::npos)
            EXPECT_EQ(parsed.error().find("\"" + c.text.substr(c.text.find_first_not_of(' '))), 0u) << parsed.error();
    }
}

} // namespace
} // namespace velmar
