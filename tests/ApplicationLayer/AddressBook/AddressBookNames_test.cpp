// The names shown for users and statuses.
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

namespace {

class NamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string domain = GetDefaultUserDomain();
        model->Reload({{"ann", domain, "Ann", "Lee", "", "", true, {"Work"}},
                       {"bare", domain, "", "", "", "", true, {"Work"}},
                       {"typed", domain, "", "", "", "clinic", true, {"Work"}},
                       {"blank", domain, "  ", "", "", "", true, {"Work"}}});
        CAddressBookModel::SetInstance(model);
        settings().userName = "me";
        settings().userDisplayName = "Mia Self";
    }
    void TearDown() override {
        CAddressBookModel::SetInstance(nullptr);
        settings().userName = "";
        settings().userDisplayName = "";
        settings().webSession = false;
    }
    static ZumiRuntimeSettings& settings() { return ZumiRuntimeSettings::Instance(); }
    std::shared_ptr<CAddressBookModel> model = std::make_shared<CAddressBookModel>();
};

TEST(StatusNames, HiddenStatusesReadAsTheirPublicOnesUnlessAllAreShown) {
    struct Row {
        int32_t status;
        const char* shown;
        const char* all;
    };
    const Row rows[] = {{0, "Offline", "Offline"}, {1, "Online", "Online"},   {2, "Idle", "Idle"},
                        {3, "Mobile", "Mobile"},   {4, "In call", "In call"}, {5, "Offline", "Invisible"},
                        {6, "Idle", "Away"},       {7, "In call", "Busy"},    {8, "Invited", "Invited"},
                        {200, "Unknown", "Unknown"}, {202, "Unknown", "Unknown"}};
    for (const Row& row : rows) {
        EXPECT_EQ(GetStatusName(row.status, false), row.shown) << row.status;
        EXPECT_EQ(GetStatusName(row.status, true), row.all) << row.status;
    }
}

TEST_F(NamesTest, DisplayNamesNeverShowTheAccountNameOfAUserWhoMustNotBeShownByIt) {
    struct Row {
        std::string account;
        bool local;
        std::string fallback;
        std::string shown;
        std::string shownInWebSession;
    };
    const Row rows[] = {
        {"ann", false, "", "Ann Lee", "Ann Lee"},
        {"me", true, "", "Mia Self", "Mia Self"},
        {"bare", false, "Guest", "bare", "Guest"},  // only its account name: not in a web session
        {"typed", false, "Guest", "Guest", "Guest"},  // a platform's user is never shown by account name
        {"typed", false, "", "Zumi User", "Zumi User"},
        {"typed", true, "", "Me", "Me"},
        {"blank", false, "", "Zumi User", "Zumi User"},
        {"stranger", false, "", "stranger", "Zumi User"},
    };
    for (const bool web : {false, true}) {
        settings().webSession = web;
        for (const Row& row : rows)
            EXPECT_EQ(GetUserDisplayName(row.account, row.local, row.fallback), web ? row.shownInWebSession : row.shown)
                << row.account << (web ? " (web session)" : "");
    }
    settings().webSession = false;
    EXPECT_EQ(GetContactName(UID("ann", GetDefaultUserDomain())), "Ann Lee");
    settings().userDisplayName = "";
    EXPECT_EQ(GetUserDisplayName("me", true, "Fallback"), "Me");  // before the own vCard arrives

    // Without a model only account names are known.
    CAddressBookModel::SetInstance(nullptr);
    EXPECT_EQ(GetContactName("ann"), "ann");
    settings().webSession = true;
    EXPECT_EQ(GetContactName("ann"), "");
}

// The name the user signed in with ("-login Me") is the own account's, however it is written;
// another account that only contains it is not.
TEST_F(NamesTest, TheOwnNameIsShownForTheOwnAccountWhateverCaseItWasSignedInWith) {
    const std::string domain = GetDefaultUserDomain();
    for (const char* signedInAs : {"me", "Me", "ME"}) {
        settings().userName = signedInAs;
        EXPECT_EQ(GetContactName("me"), "Mia Self") << signedInAs;
        EXPECT_EQ(GetContactName(UID(gloox::JID("me@" + domain + "/pc"))), "Mia Self") << signedInAs;
        EXPECT_EQ(GetUserDisplayName("me", false, "Guest"), "Mia Self") << signedInAs;
        EXPECT_EQ(GetContactName("ann"), "Ann Lee") << signedInAs;
        EXPECT_EQ(GetContactName("meme"), "meme") << signedInAs;
    }
}

TEST_F(NamesTest, SearchResultsShowTheirNamesTheirUserNameOrTheFallback) {
    const std::tuple<std::string, std::string, std::string, std::string> rows[] = {
        {"Ann", "Lee", "ann.lee", "Ann Lee"},
        {"", "Lee", "ann.lee", "Lee"},
        {" \t", "", " ann.lee\t", "ann.lee"},
        {"", "", "", "Zumi User"},
    };
    for (const auto& [first, last, user, shown] : rows)
        EXPECT_EQ(GetSearchResultName(first, last, "Zumi User", user), shown) << user;
    settings().webSession = true;
    EXPECT_EQ(GetSearchResultName("", "", "Zumi User", "ann.lee"), "Zumi User");
}

}  // namespace
