// The desktop program's informational options, run as a plain process.
#include "core/container/message_save.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::ui {
namespace {

// Runs the mail program as a child process with the display variables removed, and judges it by
// exit code, stdout and stderr. Accepted options must give 0, the expected text and an empty
// stderr; a refused notice address must give 2, an empty stdout and a message on stderr.
TEST(ProgramOptionsTest, HelpAndVersionAnswerWithoutADisplay)
{
    struct Case {
        const char* args;
        const char* expected; // in stdout
    };
    // Must outlive the loop, since the cases hold bare c_str() pointers into it.
    const std::string version = MailerText();
    const Case cases[] = {
        {"--help", "Usage: velmar-mail"},
        {"-h", "Usage: velmar-mail"},
        {"--version", version.c_str()},
        // Later arguments are still read after the ones the window would take.
        {"--demo --help", "Usage: velmar-mail"},
        {"--data-root /nonexistent --version", version.c_str()},
        {"--notice-url http://127.0.0.1:9/notice.ini --version", version.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        // Quotes keep the path one word; the arguments stay unquoted so that "--demo --help"
        // splits in two.
        const int rc = testing::RunCommand(
            std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") + ::velmar::testing::MailPath() + "' " + c.args,
            &out, &err);
        EXPECT_EQ(rc, 0) << err;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(err, "");
    }
}

TEST(ProgramOptionsTest, NoticeAddressMustBeAWebPage)
{
    // "--help" must be taken as the address here, not as a request for help.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/tmp/notice.ini", "--help"}) {
        SCOPED_TRACE(url);
        std::string out, err;
        const int rc = testing::RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                                               ::velmar::testing::MailPath() + "' --notice-url '" + url + "' --version",
                                           &out, &err);
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("--notice-url needs an http or https address"), std::string::npos) << err;
    }
}

} // namespace
} // namespace velmar::ui
