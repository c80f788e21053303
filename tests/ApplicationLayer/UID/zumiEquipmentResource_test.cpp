#include "ApplicationLayer/UID/zumiEquipmentResource.h"

#include <gtest/gtest.h>

#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"

namespace {

const std::string k28(28, 'A');

TEST(EquipmentResourceTest, KnownForms) {
    struct Case {
        std::string resource;
        bool known;
    };
    const Case cases[] = {
        {"", true},
        {"zumi-desktop", true},
        {"zumi-desktop-linux", true},
        {"zumi-" + k28, true},
        {"zumi-" + k28.substr(1), false},
        {"zumi-" + k28 + "A", false},
        {"zumi-", false},
        {"zumi-desk", false},
        {"zumimeet-" + k28, true},
        {"zumimeet-" + k28.substr(1), false},
        {"zumiweb", true},
        {"zumiweb-chrome-1", true},
        {"focus", true},
        {"focus1234", true},
        {"zumimobile", false},
        {"Zumi-desktop", false},
    };
    for (const Case& c : cases) EXPECT_EQ(EquipmentResource::IsKnown(c.resource), c.known) << "'" << c.resource << "'";
}

TEST(EquipmentResourceTest, FocusUserNameDecidesFocusResources) {
    EXPECT_EQ(GetFocusUser(), "focus");
    SetFocusUser("jicofo");
    EXPECT_FALSE(EquipmentResource::IsKnown("focus1234"));
    EXPECT_TRUE(EquipmentResource::IsKnown("jicofo-7"));
    // An empty name (a post-login parameter sent empty) names no focus, not every resource.
    SetFocusUser("");
    EXPECT_FALSE(EquipmentResource::IsKnown("Psi+"));
    EXPECT_FALSE(EquipmentResource::IsKnown("focus1234"));
    EXPECT_TRUE(EquipmentResource::IsKnown("zumiweb-1"));
    SetFocusUser("focus");
    EXPECT_TRUE(EquipmentResource::IsKnown("focus1234"));
}

TEST(EquipmentResourceTest, DesktopForms) {
    std::string log;
    zumiLogSetHook([&log](const std::string& line) { log += line; });
    EXPECT_TRUE(EquipmentResource::IsDesktop("zumi-desktop"));
    EXPECT_TRUE(EquipmentResource::IsDesktop("zumi-" + k28));
    EXPECT_FALSE(EquipmentResource::IsDesktop("zumiweb-1"));
    EXPECT_FALSE(EquipmentResource::IsDesktop(""));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(EquipmentResource::IsDesktop("zumi-phone"));
    zumiLogSetHook(nullptr);
    EXPECT_NE(log.find("EquipmentResource string begins with 'zumi-' but is not what we expected: 'zumi-phone'"),
              std::string::npos);
}

TEST(EquipmentResourceTest, FixedDesktopIsAKnownDesktopResource) {
    const std::string fixed = EquipmentResource::FixedDesktop();
    EXPECT_EQ(fixed, "zumi-AAAABcADAgAEAAcAHAABACIEI/oA");
    EXPECT_EQ(fixed.size(), 33u);
    EXPECT_TRUE(EquipmentResource::IsKnown(fixed));
    EXPECT_TRUE(EquipmentResource::IsDesktop(fixed));
}

TEST(DefaultDomainsTest, TheDomainFollowsTheServerUntilASignInThenStaysUntilTheNextSignIn) {
    const std::string original = CurrentXmppDomain();
    const UID previousSelf = UID::myself();
    UID::SetMyself(UID());

    // Before sign-in the pre-login parameters may still name the server.
    SetCurrentXmppDomain("first.example");
    EXPECT_EQ(GetDefaultUserDomain(), "first.example");
    SetCurrentXmppDomain("prelogin.example");
    EXPECT_EQ(GetDefaultUserDomain(), "prelogin.example");
    EXPECT_EQ(GetDefaultConferenceDomain(), "conference.prelogin.example");

    // The sign-in moves it once more, with no call in between: the user's identifiers name the
    // server signed in to, not the one read before.
    SetCurrentXmppDomain("signin.example");
    UID::SetMyself(UID("alice", "signin.example", "desk"));
    EXPECT_EQ(GetDefaultUserDomain(), "signin.example");
    EXPECT_EQ(GetDefaultConferenceDomain(), "conference.signin.example");
    // Signed in, it stays.
    SetCurrentXmppDomain("elsewhere.example");
    EXPECT_EQ(ConferenceHostName(), "conference.elsewhere.example");
    EXPECT_EQ(GetDefaultUserDomain(), "signin.example");
    EXPECT_EQ(GetDefaultConferenceDomain(), "conference.signin.example");

    // The user signs out and signs in on the other server: its identifiers name that server,
    // and stay with it while that user is signed in.
    UID::SetMyself(UID("alice", "elsewhere.example", "desk"));
    EXPECT_EQ(GetDefaultUserDomain(), "elsewhere.example");
    EXPECT_EQ(GetDefaultConferenceDomain(), "conference.elsewhere.example");
    SetCurrentXmppDomain("third.example");
    EXPECT_EQ(GetDefaultUserDomain(), "elsewhere.example");
    // Another account on the first server: that server again.
    SetCurrentXmppDomain("prelogin.example");
    UID::SetMyself(UID("bob", "prelogin.example", "desk"));
    EXPECT_EQ(GetDefaultUserDomain(), "prelogin.example");
    EXPECT_EQ(GetDefaultConferenceDomain(), "conference.prelogin.example");

    UID::SetMyself(previousSelf);
    SetCurrentXmppDomain(original);
}

}  // namespace
