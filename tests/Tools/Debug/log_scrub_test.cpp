#include <gtest/gtest.h>
#include <boost/regex.hpp>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"

namespace {

// Independent of the log's own hashing and Base64: OpenSSL over the decoded identifier and the salt.
std::string ExpectedPseudonym(const std::string& decoded) {
    const std::string input = decoded + zumiLogSaltForTesting();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(1, EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr));
    unsigned char b64[64] = {};
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
    return decoded.substr(0, 1) + "[ZID:" + std::string(reinterpret_cast<char*>(b64), n) + "]";
}

class ScrubTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
    }
    void TearDown() override { zumiLogResetForTesting(); }
};

TEST_F(ScrubTest, PseudonymIsSaltedSha256InBase64) {
    const std::string salt = zumiLogSaltForTesting();
    ASSERT_EQ(32u, salt.size());
    for (const std::string id : {"alice@example.com", "b", "x+y.z", "\xC3\xA9l\xC3\xA8ve@ex.org"}) {
        const std::string p = zumiLogPseudonymize(id);
        EXPECT_EQ(ExpectedPseudonym(id), p) << id;
        EXPECT_EQ(51u, p.size());
    }
    EXPECT_EQ("", zumiLogPseudonymize(""));
}

TEST_F(ScrubTest, EscapedAndPlainAddressesShareOnePseudonym) {
    const std::string plain = zumiLogPseudonymize("alice@example.com");
    EXPECT_EQ(plain, zumiLogPseudonymize("alice\\40example.com"));
    EXPECT_EQ("to " + plain + "@xmpp.example.net/res", zumiLogScrub("to alice\\40example.com@xmpp.example.net/res"));
}

TEST_F(ScrubTest, ScrubsIdentifiersAndKeepsTheRestByteForByte) {
    const std::string alice = zumiLogPseudonymize("alice@example.com");
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"no identifiers here: 1.2.3 a+ +b \xC3\xA9", "no identifiers here: 1.2.3 a+ +b \xC3\xA9"},
        {"alice@example.com x alice@example.com y alice@example.com.",
         alice + " x " + alice + " y " + alice + "."},
        {"tagged name+tag1 ok", "tagged " + zumiLogPseudonymize("name+tag1") + " ok"},
        {"esc a\\\\40b.example.com", "esc " + zumiLogPseudonymize("a\\\\40b.example.com")},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, zumiLogScrub(c.in)) << c.in;
}

// What the scrub must hide: every match of one Perl-style search over the whole line,
// each replaced wherever it occurs.
std::string WholeLineSearchScrub(const std::string& line) {
    static const boost::regex identifier(
        R"(([a-zA-Z0-9._%+-]+(\\{1,3}40|@)+[a-zA-Z0-9.-]+\.[a-zA-Z]{2,8})|([a-zA-Z]+[+][a-zA-Z0-9.-]+))",
        boost::regex::perl);
    std::string expected = line;
    std::vector<std::string> found;
    for (boost::sregex_iterator it(line.begin(), line.end(), identifier), end; it != end; ++it) found.push_back(it->str());
    for (const std::string& id : found) {
        const std::string pseudonym = zumiLogPseudonymize(id);
        for (size_t pos = expected.find(id); pos != std::string::npos; pos = expected.find(id, pos)) {
            expected.replace(pos, id.size(), pseudonym);
            pos += pseudonym.size();
        }
    }
    return expected;
}

// Lines with several identifiers, escapes and near misses side by side: the scrub finds
// exactly what one search over the whole line finds.
TEST_F(ScrubTest, FindsWhatAWholeLineSearchFinds) {
    const std::string lines[] = {
        "XMPP: SendChat to bob@bench.example messageId |bench-7|",
        "a@b.com,c@d.org;e+f g\\40h.io@x.net",
        "(alice@example.com)[bob+tag@example.org]{x+y}",
        "tail@",
        "@head.com and user@@double.com and a\\\\\\40b.com@c.de",
        "mixed 4+5 x+ +y plain+text.tld end",
        "name@host.toolongtld123 and short@h.c and ok@h.cc",
        "",
        "no identifiers here: 1 + 2 = 3",
        // Four backslashes are no escape; the digits of an escape may belong to the host.
        "a\\\\\\\\40b.com a\\40\\40@b.cc a@\\40b.com a\\4b.com a\\\\40",
        // The host ends at its last dot that two letters follow, the domain after eight letters.
        "x@a.b.cd.e1 x@.ab x@a.bc.d x@h.abcdefghijk x@h.ab-cd.e x@h.a",
        // Tagged names: letters before the "+", host characters after it.
        "ab+ +ab 1+2@x.com a+b+c@d.com a_b+c%d A+B.C-D a++b x+_y",
        "\xC3\xA9t\xC3\xA9+x caf\xC3\xA9@ex.com user@ex.com\xC3\xA9 a@b.co/resource",
    };
    for (const std::string& line : lines) EXPECT_EQ(WholeLineSearchScrub(line), zumiLogScrub(line)) << line;
}

// Random lines over the characters an identifier is made of, with separators between:
// the same search result on every one of them.
TEST_F(ScrubTest, RandomLinesMatchAWholeLineSearch) {
    const std::string alphabet = "aabZz440019..@@\\\\\\++--_% /\xC3";
    std::mt19937 random(50);
    std::uniform_int_distribution<size_t> length(0, 48), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 4000; ++i) {
        std::string line(length(random), ' ');
        for (char& c : line) c = alphabet[pick(random)];
        ASSERT_EQ(WholeLineSearchScrub(line), zumiLogScrub(line)) << line;
    }
}

TEST_F(ScrubTest, ConferenceRoomsStayReadableOtherDomainsDoNot) {
    zumiLogSetScrubException("conference hostname", "conference.example.com");
    const std::string text = "room team@conference.example.com from bob@example.com";
    EXPECT_EQ("room team@conference.example.com from " + zumiLogPseudonymize("bob@example.com"), zumiLogScrub(text));
    EXPECT_EQ(zumiLogPseudonymize("team@conference.other.com"), zumiLogScrub("team@conference.other.com"));
}

TEST_F(ScrubTest, EmptyExceptionValueDoesNotSwitchScrubbingOff) {
    zumiLogSetScrubException("conference hostname", "");
    EXPECT_EQ(zumiLogPseudonymize("bob@example.com"), zumiLogScrub("bob@example.com"));
}

TEST_F(ScrubTest, ScrubbingOffLeavesAddressesInTheClear) {
    zumiLogSetScrubbing(false);
    EXPECT_EQ("bob@example.com", zumiLogScrub("bob@example.com"));
    zumiLog("mail bob@example.com", 2);
    EXPECT_NE(std::string::npos, zumiLogCopyRing().find("mail bob@example.com\r\n"));
}

TEST_F(ScrubTest, LoggedLinesAreScrubbed) {
    zumiLog("mail bob@example.com", 2);
    const std::string ring = zumiLogCopyRing();
    EXPECT_EQ(std::string::npos, ring.find("bob@example.com"));
    EXPECT_NE(std::string::npos, ring.find("mail " + ExpectedPseudonym("bob@example.com") + "\r\n"));
}

}  // namespace
