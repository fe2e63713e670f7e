/*
 * Checks the JSON documents of the command line: the style of their key names, the optional keys
 * of a structure report, and texts holding bytes that are not valid UTF-8. SampleReport feeds the
 * first two tests, and ExpectKeyStyle walks each document of the first one down to its innermost
 * keys. Every test also prints a document with JsonText and parses it back, so the printed text is
 * checked and not just the value built in memory.
 */
#include "app/cli/json_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

namespace velmar::cli {
namespace {

// Every key of the document, nested ones included, matches `style`.
void ExpectKeyStyle(const Json& j, const std::regex& style, const std::string& where)
{
    // Plain values have no keys and end the recursion. regex_match needs the whole key to fit, so
    // "PostMasters" passes the record style while "Post_Masters" or an empty key would fail.
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            EXPECT_TRUE(std::regex_match(key, style)) << where << ": key " << key;
            ExpectKeyStyle(value, style, where + "." + key);
        }
    } else if (j.is_array()) {
        // Items are reported under the path of their array, without an index: a bad key in either
        // part shows as "inspect.Parts".
        for (const Json& item : j)
            ExpectKeyStyle(item, style, where);
    }
}

StructureReport SampleReport()
{
    StructureReport r;
    r.Head.Subject = "Hi";
    r.Head.From = {"Ann", "ann@example.com"};
    r.Head.Addressees = {"bob@example.com"};
    r.Head.PostMasters.push_back(THpm{});
    TFilePart body;
    body.Signature = kBodySignature;
    TFilePart attachment;
    attachment.FileName = "a.txt";
    // The order matters: InspectNamesHeadAndPartsAndOmitsUnreadParts reads the body at index 0 and
    // the attachment at index 1.
    r.Parts = {body, attachment};
    return r;
}

TEST(JsonOutput, EachDocumentKeepsOneKeyStyle)
{
    const std::regex record("[A-Z][A-Za-z]*");
    const std::regex camel("[a-z][A-Za-z]*");
    TAccInfo account;
    TFolderInfo folder;
    folder.Account = &account;
    TCar card;
    const std::string notes = "n";
    struct Case {
        const char* name;
        Json document;
        const std::regex* style;
    };
    const Case cases[] = {
        {"inspect", StructureJson(SampleReport(), true), &record},
        {"list", EntryJson(TFileInfo{}), &record},
        {"card", CardJson(card, {{"Notes", &notes}}), &record},
        {"accounts", AccountJson(account), &camel},
        {"folders", FolderJson(folder, 1), &camel},
        {"contacts", ContactJson(TContInfo{}, "c", 0, "none"), &camel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectKeyStyle(c.document, *c.style, c.name);
        // And the text parses back to the same document.
        EXPECT_EQ(Json::parse(JsonText(c.document)), c.document);
    }
}

TEST(JsonOutput, InspectNamesHeadAndPartsAndOmitsUnreadParts)
{
    const StructureReport r = SampleReport();
    const Json full = Json::parse(JsonText(StructureJson(r, true)));
    EXPECT_EQ(full["Head"]["Subject"], "Hi");
    // The parentheses around the expected object keep the preprocessor from splitting it into
    // several macro arguments at its commas.
    EXPECT_EQ(full["Head"]["From"], (Json{{"Name", "Ann"}, {"Email", "ann@example.com"}}));
    EXPECT_EQ(full["Head"]["PostMasters"].size(), 1u);
    // An ASSERT, since the lines below index both parts and must not run on a shorter array.
    ASSERT_EQ(full["Parts"].size(), 2u);
    EXPECT_EQ(full["Parts"][0]["Kind"], "body");
    EXPECT_TRUE(full["Parts"][0].contains("Order"));
    EXPECT_FALSE(full["Parts"][0].contains("FileName"));
    EXPECT_EQ(full["Parts"][1]["Kind"], "attachment");
    EXPECT_EQ(full["Parts"][1]["FileName"], "a.txt");
    EXPECT_FALSE(StructureJson(r, false).contains("Parts"));
}

// Subjects, names and file names come from untrusted files: whatever their
// bytes, the output must stay one valid JSON document.
TEST(JsonOutput, HostileTextsStayValidJson)
{
    struct Case {
        std::string text;
        std::string parsed; // what a JSON reader gets back
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9b" "b"
    // written as one would read as \x9bb. The NUL is added as a std::string, as a plain literal
    // would end there. A sequence cut short becomes one U+FFFD, but \xff\xfe becomes two.
    const Case cases[] = {
        {"plain", "plain"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},                // UTF-8 kept as is
        {"a\x9b" "b", "a\xef\xbf\xbd" "b"},                                  // lone continuation byte
        {"cut \xe2\x82", "cut \xef\xbf\xbd"},                                 // sequence cut short
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},                             // never valid
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                             // overlong "/"
        {"esc\x1b[2J bell\x07 nul" + std::string(1, '\0') + "!", "esc\x1b[2J bell\x07 nul" + std::string(1, '\0') + "!"},
        {"quote\" back\\ crlf\r\n tab\t", "quote\" back\\ crlf\r\n tab\t"},
    };
    for (const Case& c : cases) {
        THead head;
        head.Subject = c.text;
        head.From = {c.text, "x@example.com"};
        head.Addressees = {c.text};
        StructureReport r;
        r.Head = head;
        TFilePart part;
        part.FileName = c.text;
        r.Parts = {part};
        const std::string text = JsonText(StructureJson(r, true));
        SCOPED_TRACE(text);
        // Raw control characters never reach the terminal.
        for (const char ch : text)
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == ' ') << int(ch);
        // Declared outside the macro so that the checks after it can read the parsed document.
        Json parsed;
        ASSERT_NO_THROW(parsed = Json::parse(text));
        EXPECT_EQ(parsed["Head"]["Subject"], c.parsed);
        EXPECT_EQ(parsed["Head"]["From"]["Name"], c.parsed);
        EXPECT_EQ(parsed["Head"]["Addressees"][0], c.parsed);
        EXPECT_EQ(parsed["Parts"][0]["FileName"], c.parsed);
    }
}

} // namespace
} // namespace velmar::cli
