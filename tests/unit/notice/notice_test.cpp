// The daily notice: what a downloaded file changes in the service's links
// and what it asks the program to show, and the per-user date store.
#include "core/common/codecs.h"
#include "core/notice/last_check_store.h"
#include "core/notice/notice.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velmar {
namespace {

// The tests pass these dates in as today's date or the last check, so no result depends on the
// clock.
constexpr const char* kToday = "2026-12-16";
constexpr const char* kYesterday = "2026-12-15";

// Puts the signature section, which a notice needs before any of its values are taken, in front of
// the body. The section ends its lines with CRLF while the bodies below use a bare LF, so the
// parser meets both in one text.
std::string Notice(const std::string& body) { return "[Signature]\r\nName=VelmarMail\r\n" + body; }

// Popups as a program that already ran once: defaults plus yesterday's notice.
TPopups Earlier()
{
    // The old popup values are not empty, so a row can tell a value that was kept from one that
    // was cleared.
    TPopups p = DefaultPopups();
    p.LastCheck = kYesterday;
    p.PopupMsg = "old message";
    p.PopupUrl = "https://old.example/page";
    return p;
}

TEST(NoticeEvaluationTest, ValuesAndActionsFollowTheNotice)
{
    struct Case {
        const char* name;
        std::string notice;
        const char* lastCheck;
        std::function<void(TPopups&)> expectFields; // applied to Earlier() to give the expected record
        // Rows list the actions in this order: whether to store the date, message, page to open,
        // update question, update page.
        NoticeActions expectActions;
    };
    // Two rows expect this text, one as a stored field and as a question, the other as a stored
    // field only. It is built from the notice's Version and Build values.
    const std::string offer = "Velmar Mail Client version 1.0 (build version 010000) is available, download it now?";
    // A notice without the exact signature changes no links or popup values, yet the popup kept
    // from before is still shown and the date is still to be stored. So the date does not depend
    // on the notice being accepted.
    const Case cases[] = {
        {"signature missing: nothing taken, still the first check of the day",
         "[Home]\nPopupMsg=hello\nAccManUrl=https://evil.example/\n[Updates]\nBuild=010000\nUrl=https://x.example/",
         kYesterday, [](TPopups&) {},
         {true, "old message", "https://old.example/page", "", ""}},
        {"signature of another product",
         "[Signature]\nName=SomethingElse\n[Home]\nPopupMsg=hello\n", kYesterday, [](TPopups&) {},
         {true, "old message", "https://old.example/page", "", ""}},
        {"signature name compared exactly",
         "[Signature]\nName=velmarmail\n[Home]\nPopupMsg=hello\n", kYesterday, [](TPopups&) {},
         {true, "old message", "https://old.example/page", "", ""}},
        {"build equal: no question; empty popup values clear",
         Notice("[Updates]\nBuild=009000\nVersion=0.9\nUrl=https://dl.example/\n[Home]\nPopupMsg=\nPopupUrl=\n"),
         kYesterday,
         [](TPopups& p) {
             // Build 009000 counts as the program's own build, so no update is offered, although a
             // download page is given.
             p.PopupMsg.clear();
             p.PopupUrl.clear();
         },
         {true, "", "", "", ""}},
        {"build different: the offer text and its page",
         Notice("[Updates]\nBuild=010000\nVersion=1.0\nUrl=https://dl.example/get\n[Home]\nPopupMsg=Hi there\n"
                "PopupUrl=http://news.example/a?b=1\n"),
         kYesterday,
         [&](TPopups& p) {
             p.UpdateOffer = offer;
             p.UpdateUrl = "https://dl.example/get";
             p.PopupMsg = "Hi there";
             p.PopupUrl = "http://news.example/a?b=1";
         },
         {true, "Hi there", "http://news.example/a?b=1", offer, "https://dl.example/get"}},
        {"an older build is offered too (compared as text)",
         Notice("[Updates]\nBuild=008000\nVersion=0.8\nUrl=https://dl.example/\n"), kYesterday,
         [](TPopups& p) {
             // Builds are compared for difference, not for order: 008000 is lower than 009000 and
             // is still offered.
             p.UpdateOffer = "Velmar Mail Client version 0.8 (build version 008000) is available, download it now?";
             p.UpdateUrl = "https://dl.example/";
             // This notice has no [Home] section at all, and a missing popup value clears the old
             // one just as an empty one does.
             p.PopupMsg.clear();
             p.PopupUrl.clear();
         },
         {true, "", "",
          "Velmar Mail Client version 0.8 (build version 008000) is available, download it now?",
          "https://dl.example/"}},
        {"no build: nothing offered",
         Notice("[Updates]\nVersion=1.0\nUrl=https://dl.example/\n[Home]\nPopupMsg=m\n"), kYesterday,
         [](TPopups& p) {
             // PopupUrl is absent while PopupMsg is given, so the old page must go even though a
             // new message arrives. The two are handled separately.
             p.PopupMsg = "m";
             p.PopupUrl.clear();
         },
         {true, "m", "", "", ""}},
        {"no web page to download from: nothing offered",
         Notice("[Updates]\nBuild=010000\nVersion=1.0\nUrl=file:///bin/sh\n"), kYesterday,
         [](TPopups& p) {
             // The file: address is not accepted as a web page, so neither UpdateOffer nor
             // UpdateUrl is filled although the build differs.
             p.PopupMsg.clear();
             p.PopupUrl.clear();
         },
         {true, "", "", "", ""}},
        {"empty link values keep the earlier ones; non-empty ones replace",
         Notice("[Home]\nUrl=\nAccManUrl=\nDonate=https://give.example/\nProtUrl=HTTPS://proto.example/\n"
                "VelmarEmail=desk@service.example\nStandardEmail=\nVlmpServer=Mail.Example.org\nVlmpPort=7100\n"),
         kYesterday,
         [](TPopups& p) {
             // Popup values and links follow opposite rules: an empty popup value clears the
             // stored one, while an empty link leaves the stored one in place.
             p.PopupMsg.clear();
             p.PopupUrl.clear();
             p.Donate = "https://give.example/";
             p.ProtUrl = "HTTPS://proto.example/";
             p.ServiceEmail = "desk@service.example";
             // The server name is stored in lower case, whereas ProtUrl above keeps its "HTTPS" as
             // written.
             p.VlmpServer = "mail.example.org";
             p.VlmpPort = "7100";
         },
         {true, "", "", "", ""}},
        {"values of the wrong form count as empty",
         Notice("[Home]\nUrl=file:///etc/passwd\nAccManUrl=javascript:alert(1)\nDonate=https://\n"
                "ProtUrl=/usr/bin/xterm\nPopupUrl=smb://share.example/x\n"
                "VelmarEmail=a@b.example?attach=/home/u/.ssh/id_rsa\nStandardEmail=x@y.example -f\n"
                "VlmpServer=host;rm -rf\nVlmpPort=99999\nPopupMsg=<b>bold</b>\n"),
         kYesterday,
         [](TPopups& p) {
             // A refused value is treated like an empty one, so the links keep their earlier
             // values but PopupUrl is cleared. Port 99999 is above the highest TCP port, 65535.
             // The message has no required form here and is stored with its markup characters
             // unchanged.
             p.PopupMsg = "<b>bold</b>";
             p.PopupUrl.clear();
         },
         {true, "<b>bold</b>", "", "", ""}},
        {"checked today already: links refreshed, nothing shown",
         Notice("[Updates]\nBuild=010000\nVersion=1.0\nUrl=https://dl.example/get\n[Home]\nPopupMsg=again\n"
                "AccManUrl=https://accounts.example/new\n"),
         kToday,
         [&](TPopups& p) {
             // A second check on the same day still updates each stored value, including the
             // offer; just the actions stay empty.
             p.LastCheck = kToday; // unchanged
             p.UpdateOffer = offer;
             p.UpdateUrl = "https://dl.example/get";
             p.PopupMsg = "again";
             p.PopupUrl.clear();
             p.AccManUrl = "https://accounts.example/new";
         },
         {false, "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPopups popups = Earlier();
        popups.LastCheck = c.lastCheck;
        // The copy must be taken before EvaluateNotice runs, because that call changes `popups` in
        // place. The row's lambda then applies only the differences it expects, so an unexpected
        // change to another compared field fails the row.
        TPopups expected = popups;
        c.expectFields(expected);
        // The date moves to today in each row, even where the signature was refused.
        expected.LastCheck = kToday;

        const NoticeActions actions = EvaluateNotice(popups, c.notice, kToday);

        EXPECT_EQ(actions.storeLastCheck, c.expectActions.storeLastCheck);
        EXPECT_EQ(actions.message, c.expectActions.message);
        EXPECT_EQ(actions.openUrl, c.expectActions.openUrl);
        EXPECT_EQ(actions.updateQuestion, c.expectActions.updateQuestion);
        EXPECT_EQ(actions.updateUrl, c.expectActions.updateUrl);
        // Puts the fields into one list so that a single comparison covers them. A field added to
        // TPopups has to be added here too, or changes to it go unnoticed.
        const auto fields = [](const TPopups& p) {
            return std::vector<std::string>{p.HomeUrl,   p.ServiceEmail, p.StandardEmail, p.PopupMsg, p.PopupUrl,
                                            p.Donate,    p.UpdateOffer,  p.UpdateUrl,     p.AccManUrl, p.ProtUrl,
                                            p.LastCheck, p.VlmpServer,   p.VlmpPort};
        };
        EXPECT_EQ(fields(popups), fields(expected));
    }
}

TEST(NoticeEvaluationTest, AnsweredQuestionIsNotAskedAgainThatDayButWithdrawnOffersGo)
{
    // The same record goes through all four calls, so each result depends on the LastCheck and
    // UpdateOffer left by the call before.
    TPopups popups = DefaultPopups();
    const std::string offering = Notice("[Updates]\nBuild=010000\nVersion=1.0\nUrl=https://dl.example/\n");
    EXPECT_FALSE(EvaluateNotice(popups, offering, kYesterday).updateQuestion.empty());
    // Later the same day (a forced check at the next start): not asked.
    EXPECT_TRUE(EvaluateNotice(popups, offering, kYesterday).updateQuestion.empty());
    // The next day it is asked again while the notice still offers it...
    EXPECT_FALSE(EvaluateNotice(popups, offering, kToday).updateQuestion.empty());
    // ...and not once the notice says this build is the newest.
    popups.LastCheck = kYesterday;
    // LastCheck was set back to yesterday, so this is the first check of its day again. The
    // missing question therefore comes from the matching build and not from the date.
    EXPECT_TRUE(EvaluateNotice(popups, Notice("[Updates]\nBuild=009000\n"), kToday).updateQuestion.empty());
    // The earlier calls stored an offer, so an empty value here means that the notice removed it.
    EXPECT_EQ(popups.UpdateOffer, "");
}

TEST(NoticeEvaluationTest, DueOncePerDayUnlessForced)
{
    TPopups p = DefaultPopups();
    // The default record has an empty LastCheck, which counts as due, just like an earlier day.
    EXPECT_TRUE(NoticeCheckDue(p, kToday, false)); // never checked
    p.LastCheck = kToday;
    EXPECT_FALSE(NoticeCheckDue(p, kToday, false));
    EXPECT_TRUE(NoticeCheckDue(p, kToday, true));
    p.LastCheck = kYesterday;
    EXPECT_TRUE(NoticeCheckDue(p, kToday, false));
}

TEST(NoticeEvaluationTest, AddressForms)
{
    struct Case {
        const char* text;
        bool web, mail;
    };
    // Both functions run on each text, so the rows also show that no text here passes as both. A
    // web address needs http or https at its very start, in either letter case, then a host, and
    // no spaces or control characters. A mail address needs a name before the @ and a dot in the
    // domain, and may not carry a query or extra parameters.
    const Case cases[] = {
        {"https://www.velmar.example/", true, false},
        {"HTTP://host.example:8080/a?b=c#d", true, false},
        {"http://127.0.0.1/", true, false},
        {"https://", false, false},
        {"http:///etc/passwd", false, false},
        {"http://@evil", false, false},
        {"https://host.example/a b", false, false},
        {"https://host.example/\x01", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"mailto:a@b.example", false, false},
        {"xhttp://host.example/", false, false},
        {"", false, false},
        {"user@host.example", false, true},
        {"first.last+tag@sub.host.example", false, true},
        {"user@host", false, false},
        {"user@host.example?subject=x", false, false},
        {"user@host.example&attach=/x", false, false},
        {"us er@host.example", false, false},
        {"@host.example", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsWebAddress(c.text), c.web);
        EXPECT_EQ(IsPlainMailAddress(c.text), c.mail);
    }
}

TEST(NoticeEvaluationTest, NewAccountStartsWithTheServiceServer)
{
    TPopups p = DefaultPopups();
    EXPECT_EQ(NewAccountRecord(p).VlmpServer, "vlmp.example.net");
    EXPECT_EQ(NewAccountRecord(p).VlmpPort, "7010");
    // The returned actions are ignored because only the change to `p` matters: new accounts take
    // their server and port from that record, not from fixed defaults.
    EvaluateNotice(p, Notice("[Home]\nVlmpServer=vlmp2.example.net\nVlmpPort=7011\n"), kToday);
    const TAccInfo a = NewAccountRecord(p);
    EXPECT_EQ(a.VlmpServer, "vlmp2.example.net");
    EXPECT_EQ(a.VlmpPort, "7011");
    // The notice supplies the server and port only; the account name stays blank for the user, and
    // the account starts active.
    EXPECT_EQ(a.AccName, "");
    EXPECT_TRUE(a.Active);
}

TEST(LastCheckStoreTest, PathFollowsTheConfigFolder)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* want; // empty: none
    };
    // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules require, and so
    // is an empty one; both fall back to .config under the home folder. With neither value there
    // is no path.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/Velmar/VelmarMail/notice-check"},
        {"relative/cfg", "/home/u", "/home/u/.config/Velmar/VelmarMail/notice-check"},
        {"", "/home/u", "/home/u/.config/Velmar/VelmarMail/notice-check"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg) + " | " + c.home);
        const auto file = LastCheckFile(c.xdg, c.home);
        EXPECT_EQ(file ? file->string() : std::string(), c.want);
    }
}

TEST(LastCheckStoreTest, StoredObscuredAndReadBack)
{
    testing::ScopedDir dir;
    // None of these folders exist yet, so storing the date has to create them.
    const auto file = dir / "cfg" / "Velmar" / "VelmarMail" / "notice-check";
    EXPECT_EQ(ReadLastCheck(file), ""); // nothing stored yet
    ASSERT_TRUE(StoreLastCheck(file, kToday));
    EXPECT_EQ(ReadLastCheck(file), kToday);
    const std::string stored = testing::ReadFile(file);
    EXPECT_EQ(stored.find(kToday), std::string::npos) << stored;
    // The first line of the file holds the obscured date; revealing it must give the original text
    // back.
    EXPECT_EQ(RevealText(stored.substr(0, stored.find('\n'))), kToday);
    ASSERT_TRUE(StoreLastCheck(file, kYesterday)); // replaced, not appended
    EXPECT_EQ(ReadLastCheck(file), kYesterday);

    // What is not a value of ours reads as never checked.
    testing::WriteFile(file, std::string(100000, 'A'));
    EXPECT_EQ(ReadLastCheck(file), "");
    // This text is obscured in the proper way, so it is the control character inside the revealed
    // value that makes it read as empty.
    testing::WriteFile(file, ObscureText("a\x01z"));
    EXPECT_EQ(ReadLastCheck(file), "");
}

TEST(LastCheckStoreTest, FailedWriteKeepsTheOldDate)
{
    testing::ScopedDir dir;
    const auto file = dir / "notice-check";
    ASSERT_TRUE(StoreLastCheck(file, kYesterday));
    {
        // The block limits the forced failure to this one store call. A failed store must report
        // false and leave the earlier file readable.
        testing::AtomicWriteFailure failure("rename");
        EXPECT_FALSE(StoreLastCheck(file, kToday));
    }
    EXPECT_EQ(ReadLastCheck(file), kYesterday);
}

} // namespace
} // namespace velmar
