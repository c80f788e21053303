// Account names and XMPP addresses: escapes both ways, and addresses of other domains that
// must never read as a local account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/xmppUserJid.h"

namespace {

// Checks MakeUserJid and AccountNameFromJid against each other under one fixed domain, and
// SplitAtFirstSlash by itself. The current domain is state outside the fixture, so SetUp saves it
// before setting its own and TearDown puts it back. An address of that domain comes back as a bare
// account name, while one of another domain keeps its domain in the name.
class UserJidTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CurrentXmppDomain();
        SetCurrentXmppDomain(kDomain);
    }
    void TearDown() override { SetCurrentXmppDomain(saved_); }
    static constexpr char kDomain[] = "chat.example.com";

private:
    std::string saved_;
};

TEST_F(UserJidTest, AccountNamesMakeAddressesAndComeBackFromThem) {
    const std::pair<std::string, std::string> rows[] = {
        {"bob", "bob"},
        {"bob smith", "bob\\20smith"},
        {"bob@mail.com", "bob\\40mail.com"},
        {"c:\\dir", "c\\3a\\5cdir"},
        {"a\\20b", "a\\5c20b"},  // a backslash that looks like an escape stays itself
        {"o'neil&co", "o\\27neil\\26co"},
        {"x/y<z>\"", "x\\2fy\\3cz\\3e\\22"},
    };
    // Each row runs both ways: c:\dir becomes c\3a\5cdir, the colon and the backslash each turning
    // into a backslash and two hex digits.
    for (const auto& [account, node] : rows) {
        // An empty domain argument means the current domain, which the next check expects after
        // the "@".
        const std::string jid = MakeUserJid(account, "");
        EXPECT_EQ(jid, node + "@" + kDomain);
        EXPECT_EQ(AccountNameFromJid(jid), account) << jid;
        EXPECT_EQ(AccountNameFromJid(jid + "/zumi-desk"), account) << jid;
        EXPECT_EQ(AccountNameFromJid(node), account) << node;  // a node alone is unescaped
    }
    EXPECT_EQ(MakeUserJid("bob smith", "other.org"), "bob\\20smith@other.org");
    // With capitals in both parts the domain must still match the current one, and the node comes
    // back in lower case.
    std::string upper = std::string("Bob@") + kDomain;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(AccountNameFromJid(upper), "bob");
}

TEST_F(UserJidTest, AddressesOfOtherDomainsKeepTheirDomain) {
    const std::string domain = kDomain;
    const std::pair<std::string, std::string> rows[] = {
        {"bob@other.org/desk", "bob@other.org"},
        {"bob\\40mail.com@other.org", "bob@mail.com@other.org"},
        // Look-alikes of the own domain: never the local "bob".
        {"bob@" + domain + ".evil.org", "bob@" + domain + ".evil.org"},
        {"bob@evil.org/x@" + domain, "bob@evil.org"},
        {"bob@sub." + domain, "bob@sub." + domain},
        // Not an address: returned as given.
        {"a b@" + domain, "a b@" + domain},
        {"@" + domain, "@" + domain},
        {domain + "/x@y", domain + "/x@y"},
    };
    for (const auto& [jid, account] : rows) EXPECT_EQ(AccountNameFromJid(jid), account) << jid;
}

TEST(SplitAtFirstSlash, OnlyTheFirstSlashSplits) {
    const struct {
        const char* text;
        const char* first;
        const char* rest;
    } rows[] = {{"", "", ""}, {"room", "room", ""}, {"room/nick", "room", "nick"},
                {"room/a/b", "room", "a/b"}, {"room//b/", "room", "/b/"}, {"/x", "", "x"}};
    // Further slashes stay in the rest: "room//b/" gives "room" and "/b/".
    for (const auto& row : rows)
        EXPECT_EQ(SplitAtFirstSlash(row.text), std::make_pair(std::string(row.first), std::string(row.rest))) << row.text;
}

}  // namespace
