/*
 * Reads the same files once as text and once as raw bytes, and expects both readers to agree on
 * the contents and on which files they refuse.
 */
#include "core/common/file_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// Both whole-file readers give the same bytes and refuse the same files.
TEST(ReadWholeFile, BytesAndTextAgreeOnContentsLimitAndMissingFiles)
{
    ScopedDir dir;
    // The explicit length keeps the zero byte and what follows it.
    const std::string binary("a\0b\r\n\xff", 6);
    struct Case {
        const char* name;
        const char* contents; // null: no file
        size_t size;
        uint64_t limit;
        bool readable;
    };
    // The limit is inclusive: 10 bytes pass a limit of 10, while 11 bytes are refused outright and
    // not cut short. An empty file is readable and differs from a missing one.
    const Case cases[] = {
        {"empty", "", 0, 10, true},
        {"small", "hello", 5, 10, true},
        {"at-limit", "0123456789", 10, 10, true},
        {"over-limit", "0123456789A", 11, 10, false},
        {"binary", binary.data(), binary.size(), 64, true},
        {"missing", nullptr, 0, 10, false},
    };
    for (const Case& c : cases) {
        const auto path = dir.path() / c.name;
        const std::string want = c.contents ? std::string(c.contents, c.size) : std::string();
        if (c.contents)
            WriteFile(path, want);
        const auto text = ReadFileText(path, c.limit);
        const auto bytes = ReadFileBytes(path, c.limit);
        // Asserted, since the results are dereferenced below.
        ASSERT_EQ(text.has_value(), c.readable) << c.name;
        ASSERT_EQ(bytes.has_value(), c.readable) << c.name;
        if (!c.readable)
            continue;
        EXPECT_EQ(*text, want) << c.name;
        ASSERT_EQ(bytes->Size, want.size()) << c.name;
        EXPECT_EQ(std::string(bytes->Data.get(), bytes->Size), want) << c.name;
    }
}

} // namespace
} // namespace velmar
