/*
 * Checks that a list of strings survives being written as comma-separated text and read back, and
 * that the reader also takes looser text.
 */
#include "core/common/comma_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

TEST(CommaText, ItemsRoundTripAndReadLikeTheListsOthersWrite)
{
    const std::vector<std::vector<std::string>> lists = {
        {}, {""}, {"a"}, {"a", "b"}, {"", "a"}, {"a", ""}, {"with space", "x"}, {"say \"hi\"", "a,b"}, {"\t", "\n"},
    };
    for (const auto& items : lists)
        EXPECT_EQ(CommaTextItems(CommaText(items)), items) << CommaText(items);
    EXPECT_EQ(CommaText({"a b", "c\"d", "e,f", "g"}), "\"a b\",\"c\"\"d\",\"e,f\",g");
    // A lone empty item is written as quotes, which keeps it apart from an empty list.
    EXPECT_EQ(CommaText({""}), "\"\"");

    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"a b,c", {"a", "b", "c"}},
        {"  a ,  b  ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"\"open ended", {"open ended"}},
        {"\"x\"y", {"x", "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommaTextItems(c.text), c.items) << c.text;
    // A zero byte leaves an empty item between its neighbours, where a space leaves none.
    EXPECT_EQ(CommaTextItems(std::string("a\0b", 3)), (std::vector<std::string>{"a", "", "b"}));
}

} // namespace
} // namespace velmar
