// How the command-line tool reads its arguments: help, version, and option
// values that look like requests.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

int Velmar(const std::string& args, std::string* out, std::string* err)
{
    return testing::RunCommand(ShellQuote(::velmar::testing::CliPath()) + " " + args, out, err);
}

TEST(CliArguments, HelpVersionAndUsageErrors)
{
    struct Case {
        const char* args;
        int status;
        const char* outHas; // "" for nothing on stdout
        const char* errHas;
    };
    const Case cases[] = {
        {"--version", 0, "version 0.9 Beta (build 009000)", ""},
        {"pack --help", 0, "Usage: velmar", ""},
        {"list --json --help", 0, "Usage: velmar", ""},
        {"accounts frobnicate", 2, "", "expected list, add NAME, remove NAME or check NAME"},
        {"pack --subject", 2, "", "--subject needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        EXPECT_EQ(Velmar(c.args, &out, &err), c.status) << err;
        if (*c.outHas)
            EXPECT_NE(out.find(c.outHas), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_NE(err.find(c.errHas), std::string::npos) << err;
    }
}

// "--help" given as the value of an option is that value: the message is
// written with it, not the usage printed instead.
TEST(CliArguments, AnOptionValueReadingHelpIsAValue)
{
    testing::ScopedDir dir;
    const fs::path file = dir / "m.dat";
    std::string out, err;
    ASSERT_EQ(Velmar("pack " + ShellQuote(file.string()) +
                         " --from me@example.com --to you@example.com --subject --help --body -h",
                     &out, &err),
              0)
        << err;
    EXPECT_EQ(out, file.string() + "\n");
    ASSERT_EQ(Velmar("inspect --json " + ShellQuote(file.string()), &out, &err), 0) << err;
    EXPECT_NE(out.find("\"Subject\": \"--help\""), std::string::npos) << out;
}

} // namespace
} // namespace velmar
