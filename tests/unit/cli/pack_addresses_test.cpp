// velmar pack with addressees written as people write them: the message
// lists the bare addresses (the server routes by them), and what is not
// exactly one address stops the command before anything is built.
#include "core/container/container.h"
#include "core/container/head.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// The exit status of one run, with its stdout and stderr kept apart so that a refusal can be
// looked for in stderr alone.
struct CliRun {
    int code;
    std::string out, err;
};

// Each test gets its own fixture object, so its data root and output path are not shared with the
// other tests.
class PackAddresses : public ::testing::Test {
protected:
    // Quoting each argument lets spaces, "<" and quotes reach the program as typed instead of
    // being read by the shell. With stdin at /dev/null the command cannot wait for an answer.
    CliRun Velmar(const std::vector<std::string>& args)
    {
        std::string command = ShellQuote(testing::CliPath()) + " --data-root " + ShellQuote(dir.path().string());
        for (const std::string& a : args)
            command += " " + ShellQuote(a);
        CliRun r;
        r.code = testing::RunCommand(command + " </dev/null", &r.out, &r.err);
        return r;
    }
    // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. When
    // the header cannot be read, the failure is recorded and the caller still gets a THead to
    // compare.
    THead HeadOf(const fs::path& file)
    {
        THead head;
        EXPECT_TRUE(ReadContainerHeader(file, head)) << file;
        return head;
    }

    testing::ScopedDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is built from dir.
    fs::path out = dir / "out.dat";
};

TEST_F(PackAddresses, NamedAddressesAreFiledBare)
{
    const CliRun r = Velmar({"pack", out.string(), "--from", "Ann Sender <Ann@Example.com>", "--to",
                             "Bob Demo <bob@demo.velmar>", "--to", "\"Demo, Carol\" <Carol@Demo.Velmar>",
                             "--subject", "Hello", "--body", "Hi"});
    ASSERT_EQ(r.code, 0) << r.err;
    const THead head = HeadOf(out);
    // Repeated --to options keep their order, the addresses come out in lower case, and the comma
    // inside the quoted "Demo, Carol" does not split that addressee in two.
    EXPECT_EQ(head.Addressees, (std::vector<std::string>{"bob@demo.velmar", "carol@demo.velmar"}));
    EXPECT_EQ(head.From.Email, "ann@example.com");
    EXPECT_EQ(head.From.Name, "Ann Sender") << "the name of --from when --from-name is not given";
}

// Through the account as the compose window does, into its Outbox.
TEST_F(PackAddresses, TheAccountsOutboxGetsTheBareAddress)
{
    ASSERT_EQ(testing::MakeAccountsFolder(dir / "Accounts", "Home", "home@example.com").size(), 1u);
    const CliRun r = Velmar({"pack", "--outbox", "--account", "Home", "--to", "Bob Demo <bob@demo.velmar>",
                             "--subject", "Hello"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The first line of stdout is the path of the new file. Without a line break, find gives npos
    // and substr takes the whole output.
    const fs::path placed = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(placed.parent_path().filename(), "Outbox");
    EXPECT_EQ(HeadOf(placed).Addressees, std::vector<std::string>{"bob@demo.velmar"});
}

TEST_F(PackAddresses, WhatIsNotOneAddressIsRefusedWithItsReason)
{
    struct Case {
        std::string option, value, said;
    };
    const Case cases[] = {
        {"--to", "Bob Demo <bob@demo.velmar", "--to \"Bob Demo <bob@demo.velmar\" is not an e-mail address: a \"<\" is not closed"},
        {"--to", "bob@demo.velmar, carol@demo.velmar", "it holds more than one address"},
        {"--to", "Bob <bob@demo.velmar> x", "there is text after the \">\""},
        {"--to", "", "no e-mail address was given"},
        {"--from", "Ann <ann@example", "--from \"Ann <ann@example\" is not an e-mail address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        std::vector<std::string> args = {"pack", out.string(), "--subject", "Hello"};
        // The option under test is left out here and added last, while the other one gets a valid
        // address. For the --from case the arguments are thus a good --to followed by the broken
        // --from, so the refusal concerns the value being tested.
        if (c.option != "--to")
            args.insert(args.end(), {"--to", "bob@demo.velmar"});
        if (c.option != "--from")
            args.insert(args.end(), {"--from", "ann@example.com"});
        args.insert(args.end(), {c.option, c.value});
        const CliRun r = Velmar(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // All cases share this path, so a file left by one of them would fail the later ones too.
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
} // namespace velmar
