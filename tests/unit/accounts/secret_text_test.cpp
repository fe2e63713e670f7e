#include "core/accounts/secret_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmar {
namespace {

bool AllZero(const char* bytes, size_t n)
{
    return std::all_of(bytes, bytes + n, [](char c) { return c == 0; });
}

// What a secret leaves in buffers it no longer uses, for short texts (kept
// inside the string) and long ones (on the heap).
TEST(SecretText, LeavesNoCopyInBuffersItLetsGo)
{
    for (const std::string text : {std::string("pw"), std::string(100, 'p')}) {
        SCOPED_TRACE(text.size());
        // Moved in from a string: the source's buffer is wiped.
        std::string source = text;
        SecretText secret = std::move(source);
        EXPECT_EQ(secret, text);
        EXPECT_TRUE(AllZero(source.data(), source.capacity()));

        // Moved on: the same for the secret left behind.
        SecretText next = std::move(secret);
        EXPECT_EQ(next, text);
        EXPECT_TRUE(secret.empty());

        // A shorter text in the same buffer: nothing of the old one stays beyond it.
        const char* buffer = next.data();
        next = "x";
        EXPECT_EQ(next, "x");
        if (next.data() == buffer)
            EXPECT_TRUE(AllZero(buffer + 1, text.size() - 1));

        // Cleared: empty, and its buffer is zero.
        next.clear();
        EXPECT_TRUE(next.empty());
        EXPECT_TRUE(AllZero(next.data(), next.str().capacity()));

        // A copy is a secret of its own; assigning a part of itself works.
        SecretText a = text;
        SecretText b = a;
        a = std::string_view(a).substr(1);
        EXPECT_EQ(a, text.substr(1));
        EXPECT_EQ(b, text);
    }
}

} // namespace
} // namespace velmar
