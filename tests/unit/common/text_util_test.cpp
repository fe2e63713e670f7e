/*
 * Tests small independent helpers: an address check, sizes as text, random ids and names,
 * temporary files, and file names taken from outside.
 */
#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/temp_file.h"
#include "core/common/text_util.h"

#include <gtest/gtest.h>

#include <set>

namespace velmar {
namespace {

// A light check of shape: text before the @ and a dot in the part after it. A second @ is let
// through.
TEST(AddressCheck, Table)
{
    struct Case { const char* address; bool valid; };
    const Case cases[] = {
        {"bob@x.com", true}, {"a@b.c", true}, {"@x.com", false}, {"bob@", false},
        {"bob@localhost", false}, {"bob", false}, {"", false}, {"a@b@c.d", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressIsValid(c.address), c.valid) << c.address;
}

// The unit changes at powers of 1000 but the value is divided by powers of 1024, so 1000 bytes is
// already KB: 1000 / 1024 = 0.98. In the same way 1000000 / 1048576 gives 0.95MB.
TEST(SizeText, ThresholdsAreDecimalDivisorsBinary)
{
    struct Case { uint64_t n; const char* text; const char* longText; };
    const Case cases[] = {
        {0, "0Bytes", "0Bytes"},
        {999, "999Bytes", "999Bytes"},
        {1000, "0,98KB", "0,98KB (1000Bytes)"},
        {1536, "1,50KB", "1,50KB (1536Bytes)"},
        {999999, "976,56KB", "976,56KB (999999Bytes)"},
        {1000000, "0,95MB", "0,95MB (1000000Bytes)"},
        {1000000000, "0,93GB", "0,93GB (1000000000Bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeText(c.n, false, ","), c.text);
        // The long form adds the exact count from KB upwards; below that both forms are the same.
        EXPECT_EQ(SizeText(c.n, true, ","), c.longText);
    }
    EXPECT_EQ(SizeText(1536, false, "."), "1.50KB");
}

TEST(RandomValues, IdsAndNamesHaveTheirShapeAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
    }
    // A repeated id would leave fewer than 200 entries in the set.
    EXPECT_EQ(seen.size(), 200u);
    const std::string name = RandomNameText(32);
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of(kNameCharacters), std::string::npos);
}

TEST(TempFile, IsFreshAndDeletedWithItsOwner)
{
    std::filesystem::path kept;
    {
        TempFile a, b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(std::filesystem::exists(a.path()));
        // Eight characters and the four of ".dat".
        EXPECT_EQ(a.path().filename().string().size(), 12u);
        EXPECT_EQ(a.path().extension(), ".dat");
        // Copied out because the owner is gone after the brace, when the path is looked up again.
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// Both slash and backslash end a folder part and the last part is kept, without its line breaks.
// If that part is empty, "." or "..", the name becomes "attachment".
TEST(PlainFileName, NamesFromOutsideCannotLeaveTheirFolder)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/passwd", "passwd"}, {"..\\..\\boot.ini", "boot.ini"},
        {"..", "attachment"}, {".", "attachment"}, {"", "attachment"}, {"dir/", "attachment"},
        {"a\nb", "ab"}, {"/abs/x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainFileName(c.in), c.out) << c.in;
}

} // namespace
} // namespace velmar
