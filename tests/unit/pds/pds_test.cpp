#include "core/common/digests.h"
#include "core/pds/pds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

// Built independently: identity body, its CRC-16 check, a password and the
// check over the first 60 characters.
const std::string kIdentity = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
const std::string kPds = kIdentity + "Pw16charsSecret!" + "5de8";

TEST(PdsCheck, KnownPdsIsValidAndSplitsIntoIdentityAndPassword)
{
    ASSERT_EQ(kPds.size(), 64u);
    EXPECT_TRUE(PdsIsValid(kPds));
    EXPECT_TRUE(PdsIdentityIsValid(kPds));
    EXPECT_EQ(PdsIdentity(kPds), kIdentity);
    EXPECT_EQ(PdsPassword(kPds), "Pw16charsSecret!");
}

TEST(PdsCheck, UpperCaseCheckDigitsAreInvalid)
{
    std::string upper = kPds;
    upper.replace(60, 4, "5DE8");
    EXPECT_FALSE(PdsIsValid(upper));
    std::string upperIdentity = kIdentity;
    upperIdentity.replace(40, 4, "A7CB");
    EXPECT_FALSE(PdsIdentityIsValid(upperIdentity));
}

TEST(PdsCheck, AnyChangedCharacterBreaksTheFullCheckButOnlyTheIdentityPartBreaksTheIdentity)
{
    for (size_t i = 0; i < 60; ++i) {
        std::string changed = kPds;
        changed[i] = changed[i] == 'x' ? 'y' : 'x';
        EXPECT_FALSE(PdsIsValid(changed)) << "position " << i + 1;
        EXPECT_EQ(PdsIdentityIsValid(changed), i >= 44) << "position " << i + 1;
    }
}

TEST(PdsCheck, LengthRules)
{
    const std::string fifty = kIdentity + "abcdef";
    EXPECT_TRUE(PdsIdentityIsValid(fifty));
    EXPECT_FALSE(PdsIsValid(fifty));
    EXPECT_EQ(PdsPassword(fifty), "");
    EXPECT_EQ(PdsIdentity(fifty), kIdentity);

    EXPECT_TRUE(PdsIdentityIsValid(kIdentity));
    EXPECT_FALSE(PdsIdentityIsValid(kIdentity.substr(0, 43)));
    EXPECT_EQ(PdsIdentity(kIdentity.substr(0, 43)), "");
    EXPECT_FALSE(PdsIsValid(kPds + "0"));
    EXPECT_EQ(PdsPassword(kPds + "0"), "");
    EXPECT_FALSE(PdsIsValid(""));
    EXPECT_EQ(PdsIdentity(""), "");

    // The password is cut by length alone; validity is the callers' check.
    std::string broken = kPds;
    broken[63] = 'z';
    EXPECT_EQ(PdsPassword(broken), "Pw16charsSecret!");
}

// Expected values computed outside the project with Python:
//   s = (zlib.crc32(from) + zlib.crc32(subject) + zlib.crc32(id)
//        + sum(zlib.crc32(str(L).encode()) for L in lengths)) % 2**32
//   hmac.new(struct.pack("<I", s), identity, hashlib.md5).hexdigest()
TEST(PdsChecksum, MatchesAnIndependentComputation)
{
    struct Case { std::string from, subject, id; std::vector<uint32_t> lengths; const char* hex; };
    const Case cases[] = {
        {"ann@example.com", "Hello", "0123456789abcdef0123456789abcdef", {1234, 56},
         "ed655e6f8457b464ff85df262e72c8d9"},
        {"a", "b", "c", {}, "4155bc0bdf74987a4adbce0c5516d910"},
        // An empty subject, a zero length and the largest one.
        {"ann@example.com", "", "0123456789abcdef0123456789abcdef", {0, 4294967295u, 10},
         "640580d0bbcad54b5b5b40154613acd6"},
        // Texts are summed as their UTF-8 bytes.
        {"jos\xc3\xa9@example.com", "Gr\xc3\xbc\xc3\x9f" "e", "fedcba9876543210fedcba9876543210", {17},
         "131c4b3803f1e961b92da06686908ac9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputePdsChecksum(kIdentity, c.from, c.subject, c.id, c.lengths), c.hex) << c.from << " " << c.subject;
}

TEST(PdsChecksum, DependsOnStoredLengthsAndHeaderTextsOnly)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string base = ComputePdsChecksum(kIdentity, "ann@example.com", "Hello", id, std::vector<uint32_t>{1234, 56});
    EXPECT_EQ(base.size(), 32u);
    // Order of parts does not matter.
    EXPECT_EQ(ComputePdsChecksum(kIdentity, "ann@example.com", "Hello", id, std::vector<uint32_t>{56, 1234}), base);
    // One body with another stored length.
    EXPECT_NE(ComputePdsChecksum(kIdentity, "ann@example.com", "Hello", id, std::vector<uint32_t>{1235, 56}), base);
    // Letter case of the sender address counts.
    EXPECT_NE(ComputePdsChecksum(kIdentity, "Ann@example.com", "Hello", id, std::vector<uint32_t>{1234, 56}), base);
    EXPECT_NE(ComputePdsChecksum(kIdentity, "ann@example.com", "hello", id, std::vector<uint32_t>{1234, 56}), base);
    // Another identity keys nothing different but signs different bytes.
    std::string otherIdentity = kIdentity;
    otherIdentity[0] = '9';
    EXPECT_NE(ComputePdsChecksum(otherIdentity, "ann@example.com", "Hello", id, std::vector<uint32_t>{1234, 56}), base);
    // No parts at all is still a checksum.
    EXPECT_EQ(ComputePdsChecksum(kIdentity, "a", "b", "c", {}).size(), 32u);
}

TEST(PdsStatus, TextsAreExactWithCrLfLineBreaks)
{
    EXPECT_EQ(PdsStatusText(0), "The e-mail address was found in your contact list, it \r\nhas PDS Signature and it can "
                                "VERIFY the PDS Checksum \r\nfound in the received e-mail.");
    EXPECT_EQ(PdsStatusText(1), "The e-mail address was found in your contact list and it \r\nhas PDS Signature, but "
                                "the PDS Checksum found in the \r\nreceived e-mail seems to be INVALID.");
    EXPECT_EQ(PdsStatusText(2), "The received e-mail or the e-mail address found in your \r\ncontact list has not PDS "
                                "information, consequently the \r\nvalidity of the e-mail cannot be verified.");
    EXPECT_EQ(PdsStatusText(3), "The received e-mail has PDS Checksum but the e-mail \r\naddress wasn't found in your "
                                "contact list, consequently \r\nthe validity of the e-mail cannot be verified.");
    EXPECT_EQ(PdsStatusText(4), "The e-mail has no PDS Checksum and the e-mail address \r\nwasn't found in your contact "
                                "list, or it was found, but \r\nit has no PDS Signature information.");
    for (const int other : {-1, 5, 255})
        EXPECT_EQ(PdsStatusText(other), "Unknown status code.");
}

} // namespace
} // namespace velmar
