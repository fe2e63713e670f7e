// The account check session, fed socket events and reply bytes.
#include "core/accounts/accounts.h"
#include "core/protocol/account_check.h"
#include "core/protocol/packets.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// A view without a copy, so the text must outlive the call that uses it. A temporary passed inside
// the same expression does, as it lives until the full expression ends.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The mixed-case address is deliberate: the log-in packet is later compared with the same
// spelling.
AccountCheck::Input Typed() { return {"127.0.0.1", "7000", "Me@Example.org", "Secret"}; }

// Start and connect; returns the log-in packet sent.
std::string Begin(AccountCheck& check)
{
    // Uses EXPECT throughout because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    auto a = check.Start(Typed());
    EXPECT_TRUE(a.Connect);
    EXPECT_EQ(a.Status, std::string(kCheckConnecting));
    EXPECT_EQ(a.FieldsEnabled, false);
    // Code 0 means connected. The log-in packet comes out of this step and not out of Start, as
    // there is no connection to send on before.
    a = check.Connected(0);
    EXPECT_EQ(a.Status, std::string(kCheckRequestingLogin));
    return a.Send;
}

TEST(AccountCheck, SuccessFetchesPersonalInformationInPieces)
{
    AccountCheck check;
    EXPECT_EQ(Begin(check), vlmp::LoginPacket("Me@Example.org", "Secret"));
    EXPECT_EQ(check.state(), AccountCheck::State::LoginSent);

    // One action both reports the log-in and carries the next request. The state is already Idle
    // here, although the personal information is still to come.
    auto a = check.DataReceived(Bytes(vlmp::CommandPacket(vlmp::kReplyLoginOk)));
    EXPECT_EQ(a.Status, std::string(kCheckLoginSuccessful));
    EXPECT_EQ(a.Send, vlmp::CommandPacket(vlmp::kCmdPersonalInfo));
    EXPECT_EQ(check.state(), AccountCheck::State::Idle);

    // The reply arrives one byte at a time: each read clears the status, and
    // only the whole reply is acted on.
    const std::string reply = vlmp::PersonalInfoPacket("2011-05-07T14:03:22+02:00", "Ann Smith");
    // Stops one byte short of the end. The bound is written as `i + 1 <` because `size() - 1`
    // would wrap around for an empty reply.
    for (size_t i = 0; i + 1 < reply.size(); ++i) {
        a = check.DataReceived(Bytes(reply.substr(i, 1)));
        EXPECT_EQ(a.Status, std::string());
        EXPECT_FALSE(a.Box);
        EXPECT_TRUE(a.Send.empty());
    }
    a = check.DataReceived(Bytes(reply.substr(reply.size() - 1)));
    ASSERT_TRUE(a.Result);
    EXPECT_EQ(a.Result->FullName, "Ann Smith");
    // The offset is kept in minutes: "+02:00" gives 2 * 60 = 120.
    EXPECT_EQ(a.Result->Created.Offset, 120);
    EXPECT_EQ(a.Result->CreatedText, IsoDisplayText(a.Result->Created, false));
    EXPECT_NE(a.Result->CreatedText.find("14:03"), std::string::npos); // local clock time, no offset
    EXPECT_EQ(a.Status, std::string(kCheckVerified));
    ASSERT_TRUE(a.Box);
    EXPECT_EQ(a.Box->Icon, CheckBoxIcon::SecurityInformation);
    EXPECT_EQ(a.Box->Text, (TMessageText{"Account checking...", "Account successfully verified...",
                                         "Welcome Ann Smith, your server and account configuration was verified "
                                         "and seems to be correct."}));
    // The action that shows the result also asks the server to end the session; the input fields
    // stay disabled until Closed().
    EXPECT_EQ(a.Send, vlmp::CommandPacket(vlmp::kCmdQuit));

    a = check.Closed();
    EXPECT_EQ(a.FieldsEnabled, true);
    EXPECT_FALSE(check.running());

    TAccInfo acc;
    // The reply name is filled in beforehand to show that an existing name is kept, while the
    // empty return name takes over the real name.
    acc.ReplyEmail.Name = "Kept";
    ApplyAccountCheckResult(acc, TAccountCheckResult{a.Result ? a.Result->Created : TIsoTime{}, "", "Ann Smith"});
    EXPECT_EQ(acc.RealName, "Ann Smith");
    EXPECT_EQ(acc.ReturnEmail.Name, "Ann Smith");
    EXPECT_EQ(acc.ReplyEmail.Name, "Kept");
}

TEST(AccountCheck, RepliesAndTheirBoxes)
{
    struct Case {
        std::string reply;
        CheckBoxIcon icon;
        TMessageText text;
        bool quit; // the end-of-session command follows
    };
    const std::string caption = "Account checking...";
    const Case cases[] = {
        {vlmp::CommandPacket(0x02), CheckBoxIcon::SecurityError,
         {caption, "Incorrect username or password", "Please verify your server configuration..."}, false},
        {vlmp::CommandPacket(0x04), CheckBoxIcon::SecurityWarning,
         {caption, "Account temporarily inaccesible", "Please try it later..."}, false},
        {vlmp::CommandPacket(0x05), CheckBoxIcon::SecurityError, {caption, "Account closed", ""}, false},
        {vlmp::CommandPacket(0x06), CheckBoxIcon::Information, {caption, "User not local", ""}, false},
        {vlmp::CommandPacket(0xB2), CheckBoxIcon::Error,
         {caption, "Account found but no personal information...",
          "Your server and account configuration cannot be verified"}, false},
        {vlmp::CommandPacket(0xBE), CheckBoxIcon::Information,
         {caption, "Service not available", "Please verify try it later..."}, false},
        // Both lengths zero: a data error, and the session still ends.
        {vlmp::PersonalInfoPacket("", ""), CheckBoxIcon::Error,
         {caption, "Data error", "Your server and account configuration cannot be verified"}, true},
        {vlmp::PersonalInfoPacket("2011-05-07T14:03:22Z", ""), CheckBoxIcon::Error,
         {caption, "Data error", "Your server and account configuration cannot be verified"}, true},
    };
    for (const auto& c : cases) {
        // A new session for each case, logged in but not yet answered. The reply is thus the first
        // one it gets, even for codes that concern personal information.
        AccountCheck check;
        Begin(check);
        auto a = check.DataReceived(Bytes(c.reply));
        ASSERT_TRUE(a.Box) << c.text.Text;
        EXPECT_EQ(a.Box->Icon, c.icon) << c.text.Text;
        EXPECT_EQ(a.Box->Text, c.text);
        // The end-of-session command is expected just for the two personal information replies.
        // After the other codes the client sends nothing and waits for the server to close.
        EXPECT_EQ(a.Send, c.quit ? vlmp::CommandPacket(vlmp::kCmdQuit) : std::string()) << c.text.Text;
        EXPECT_EQ(a.Status, std::string()); // only the box tells what happened
        EXPECT_FALSE(a.Result);
        EXPECT_EQ(check.state(), AccountCheck::State::Idle);
        EXPECT_FALSE(a.FieldsEnabled); // enabled again when the server closes
        EXPECT_EQ(check.Closed().FieldsEnabled, true);
    }
}

TEST(AccountCheck, ConnectionFailures)
{
    const TMessageText failed{"Account checking...", "Connection error",
                              "Please verify your server configuration and Internet connection..."};
    {
        AccountCheck check;
        // An empty server name and a socket already in use are both refused. Neither refusal may
        // leave the session marked as running, or the Start after them could not begin a check.
        EXPECT_FALSE(check.Start({"", "7000", "a@b.c", "p"}).Connect);
        EXPECT_FALSE(check.Start(Typed(), /*socketConnected=*/true).Connect);
        check.Start(Typed());
        EXPECT_FALSE(check.Start(Typed()).Connect); // one check at a time
        // A code other than 0 is a failed connection, and the number itself ends up in the box
        // text. The fields are enabled right away, as no Closed() will follow.
        auto a = check.Connected(111);
        ASSERT_TRUE(a.Box);
        EXPECT_EQ(a.Box->Text.Text, "Cannot connect to server (code 111)");
        EXPECT_EQ(a.FieldsEnabled, true);
        EXPECT_TRUE(check.Start(Typed()).Connect); // and again after the failure
        // Covers a connection that could not even be started: there is no code to show, so the box
        // has the same general text as a socket error.
        a = check.StartFailed();
        EXPECT_EQ(a.Box->Text, failed);
    }
    {
        AccountCheck check;
        Begin(check);
        auto a = check.SocketError();
        // The session does not close the socket itself but asks its caller to, while its own
        // connected() is already false.
        EXPECT_TRUE(a.CloseSocket);
        EXPECT_EQ(a.Status, std::string(kCheckConnectionError));
        EXPECT_EQ(a.Box->Text, failed);
        EXPECT_EQ(a.FieldsEnabled, true);
        EXPECT_FALSE(check.connected());
    }
    {
        // Bytes that are not a reply are ignored.
        AccountCheck check;
        Begin(check);
        // Unknown bytes must neither open a box nor trigger a command, even while the answer to
        // the log-in is awaited.
        auto a = check.DataReceived(Bytes(std::string("junk!")));
        EXPECT_FALSE(a.Box);
        EXPECT_TRUE(a.Send.empty());
    }
}

} // namespace
} // namespace velmar
