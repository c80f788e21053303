#include <gtest/gtest.h>
#include <boost/regex.hpp>
#include <openssl/evp.h>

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

// Lines with several identifiers, escapes and near misses side by side: the scrub finds
// exactly what one search over the whole line finds.
TEST_F(ScrubTest, FindsWhatAWholeLineSearchFinds) {
    const boost::regex identifier(
        R"(([a-zA-Z0-9._%+-]+(\\{1,3}40|@)+[a-zA-Z0-9.-]+\.[a-zA-Z]{2,8})|([a-zA-Z]+[+][a-zA-Z0-9.-]+))",
        boost::regex::perl);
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
    };
    for (const std::string& line : lines) {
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
        EXPECT_EQ(expected, zumiLogScrub(line)) << line;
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
