#include "ApplicationLayer/Config/zumiConstants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"

namespace {

using zumi::constants::CommaSeparator;
using zumi::constants::PickShownPresence;
using zumi::constants::SemicolonSeparator;
using zumi::constants::SplitAt;

TEST(SeparatorsTest, RunsOfSeparatorsYieldNoEmptyFields) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(SplitAt("a;b;;c", SemicolonSeparator()), (Fields{"a", "b", "c"}));
    EXPECT_EQ(SplitAt("a;;;b", SemicolonSeparator()), (Fields{"a", "b"}));
    EXPECT_EQ(SplitAt("x,y,,,z", CommaSeparator()), (Fields{"x", "y", "z"}));
    EXPECT_EQ(SplitAt("one", SemicolonSeparator()), (Fields{"one"}));
    EXPECT_EQ(SplitAt("a,b;c,d", SemicolonSeparator()), (Fields{"a,b", "c,d"}));
}

TEST(PresenceTest, ShownStatusFollowsPriorities) {
    struct Case {
        std::vector<int> statuses;
        int shown;
    };
    const Case cases[] = {
        {{1, 4}, 4},     // 25 over 20
        {{4, 1}, 4},     // order of arrival does not matter
        {{2, 3}, 2},     // 10 over 8
        {{5}, 0},        // priority 0 is not above the starting pick's 5
        {{}, 0},
        {{7, 4}, 7},     // 26 over 25
        {{6}, 6},        // 6 over 5
        {{42}, 0},       // an unknown code never beats a pick of priority 5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PickShownPresence(c.statuses), c.shown);
    }
    EXPECT_EQ(zumi::constants::PresencePriority(42), 0);
}

TEST(BuiltInSecretsTest, EmptySecretFailsClosedWithALogLine) {
    using Secret = BuiltInSecrets::Secret;
    for (Secret secret : {Secret::WebServiceKey, Secret::SiteToken}) {
        SCOPED_TRACE(BuiltInSecrets::Name(secret));
        EXPECT_EQ(BuiltInSecrets::Get(secret), "");  // nothing is built in

        std::string log;
        zumiLogSetHook([&log](const std::string& line) { log += line; });
        EXPECT_FALSE(BuiltInSecrets::Require(secret, "the feature").has_value());
        EXPECT_NE(log.find(BuiltInSecrets::Name(secret)), std::string::npos);
        EXPECT_NE(log.find("the feature"), std::string::npos);

        log.clear();
        BuiltInSecrets::Set(secret, "s3cr3t-value");
        EXPECT_EQ(BuiltInSecrets::Require(secret, "the feature"), "s3cr3t-value");
        EXPECT_EQ(log.find("s3cr3t-value"), std::string::npos);
        zumiLogSetHook(nullptr);

        BuiltInSecrets::Reset(secret);
        EXPECT_EQ(BuiltInSecrets::Get(secret), "");
    }
    BuiltInSecrets::Set(Secret::SiteToken, "token");
    EXPECT_EQ(BuiltInSecrets::Get(Secret::WebServiceKey), "");
    BuiltInSecrets::Reset(Secret::SiteToken);
}

TEST(XmppDomainTest, StartsAtTheBuiltInDomainAndFollowsChanges) {
    EXPECT_EQ(CurrentXmppDomain(), zumi::constants::kBuiltInXmppDomain);
    SetCurrentXmppDomain("xmpp.example.org");
    EXPECT_EQ(CurrentXmppDomain(), "xmpp.example.org");
    EXPECT_EQ(ConferenceHostName(), "conference.xmpp.example.org");
    SetCurrentXmppDomain(zumi::constants::kBuiltInXmppDomain);
}

}  // namespace
