// mailto: links as the desktop hands them over.
#include "ui/app/mailto.h"

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

// Runs a table of links through ParseMailto, which yields a request for an accepted link and an
// empty optional for a refused one, then tries one link that is too long.
TEST(MailtoTest, AddresseesAndSubjectComeFromTheLinkAndUnfitLinksAreRefused)
{
    struct Case {
        const char* link;
        bool accepted;
        std::vector<std::string> to;
        std::string subject;
    };
    const Case cases[] = {
        {"mailto:bob@example.org", true, {"bob@example.org"}, ""},
        {"MAILTO:bob@example.org?subject=Hi%20there", true, {"bob@example.org"}, "Hi there"},
        {"mailto:a@x.org,b@x.org?to=c@x.org&subject=one&subject=two", true, {"a@x.org", "b@x.org", "c@x.org"}, "one"},
        // '+' stays a plus; other fields are left out.
        {"mailto:?to=a%40x.org&body=hello&cc=z@x.org&subject=1+1", true, {"a@x.org"}, "1+1"},
        {"mailto:a@x.org?subject=%C3%A9t%C3%A9", true, {"a@x.org"}, "\xC3\xA9t\xC3\xA9"},
        // A header cannot be smuggled in through a line break.
        {"mailto:a@x.org?subject=hi%0D%0ABcc:%20evil@x.org", false, {}, ""},
        {"mailto:a@x.org%0Abcc@x.org", false, {}, ""},
        {"mailto:a%20b@x.org", false, {}, ""},
        {"http://example.org", false, {}, ""},
        {"bob@example.org", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::optional<MailtoRequest> r = ParseMailto(QString::fromUtf8(c.link));
        // ASSERT ends the test at the first wrong verdict, so the comparisons below only run on a
        // request that exists; a refused link has nothing further to compare.
        ASSERT_EQ(r.has_value(), c.accepted);
        if (!r)
            continue;
        EXPECT_EQ(r->To, c.to);
        EXPECT_EQ(r->Subject, c.subject);
    }
    // The prefix takes 23 characters and the subject alone kMaxMailtoLength, so the whole link is
    // 23 longer than kMaxMailtoLength.
    EXPECT_FALSE(ParseMailto(QStringLiteral("mailto:a@x.org?subject=") + QString(kMaxMailtoLength, QLatin1Char('x'))));
}

} // namespace
} // namespace velmar::ui
