// What the rest of the client reads from the address book: the contact list and its search,
// names, and whether an account name may be shown.
#include <gtest/gtest.h>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"

namespace {

using namespace addressbook_test;

// Checks what the model's read calls return over a fixed set of contacts: four roster entries
// across two servers and two groups, plus one temporary contact added after them. The searches go
// through a helper that passes in lists already holding an element, so the expected rows also show
// whether results are appended or replace what was there. Some tests switch process-wide runtime
// settings, and the teardown puts these back before the base fixture's own teardown runs.
class QueriesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        model->Reload({
            {"alee", kServer, "Ann", "Lee", "", "", true, {"Work"}},
            {"anders", kServer, "Bo", "Andersson", "", "", true, {"Work", "Home"}},
            {"zed", "other.org", "Zed", "", "", "", true, {"Home"}},
            {"plain", kServer, "", "", "", "", true, {"Home"}},
        });
        // Both the account and the first name begin with "an", so this contact would turn up in
        // the "an" and "annika" searches if temporary contacts were searched.
        model->UpdateTemporaryContact("annika", kServer, "Annika", "Lund", "", false);
    }
    void TearDown() override {
        // The settings object outlives the fixture; a web session left on would hide account names
        // in later tests of the same process.
        ZumiRuntimeSettings::Instance().webSession = false;
        ZumiRuntimeSettings::Instance().userName = "";
        ModelTest::TearDown();
    }
    std::vector<std::string> Search(const std::string& filter) {
        // The "kept" element survives an empty filter and is gone after a non-empty one: listing
        // everything appends, while a search starts from cleared lists.
        std::vector<std::string> accounts{"kept"}, servers{"kept"}, firsts{"kept"}, lasts{"kept"};
        model->GetContacts(accounts, servers, firsts, lasts, filter);
        EXPECT_EQ(servers.size(), accounts.size());
        return accounts;
    }
};

TEST_F(QueriesTest, SearchMatchesNameBeginningsWithoutCaseAndNeverListsTemporaryContacts) {
    using List = std::vector<std::string>;
    // With two words, both parts must match the same contact: "bo and" finds anders through Bo and
    // Andersson, while "ann andersson" finds nobody, since Ann is alee's first name and Andersson
    // is the last name of anders.
    const std::pair<std::string, List> rows[] = {
        {"", List{"kept", "alee", "anders", "plain", "zed"}},  // appended, in key order
        {"an", List{"alee", "anders"}},                      // first name Ann, account anders
        {"AND", List{"anders"}},
        {"lee", List{"alee"}},
        {"ann lee", List{"alee"}},  // first name, then last name
        {"bo and", List{"anders"}},
        {"ann  x lee", List{"alee"}},  // the text before the first and after the last space
        {"ann andersson", List{}},
        {"ann ", List{}},  // a trailing space searches the whole text
        {"annika", List{}},
    };
    for (const auto& [filter, expected] : rows) EXPECT_EQ(Search(filter), expected) << "'" << filter << "'";
}

TEST_F(QueriesTest, NamesGroupsAndResources) {
    // A contact without names, like an account the model doesn't know, falls back to the account
    // name.
    const std::pair<std::string, std::string> names[] = {
        {"alee", "Ann Lee"}, {"plain", "plain"}, {"annika", "Annika Lund"}, {"unknown", "unknown"}};
    for (const auto& [account, full] : names) EXPECT_EQ(model->GetFullName(account, kServer), full) << account;
    // With the last name empty, the full name carries no trailing space.
    EXPECT_EQ(model->GetFullName("zed", "other.org"), "Zed");

    std::vector<std::string> groups;
    model->GetGroupNames(groups);
    // Each group appears once and in sorted order, although "Work" is loaded first and both names
    // occur in several contacts.
    EXPECT_EQ(groups, (std::vector<std::string>{"Home", "Work"}));
    std::vector<std::pair<std::string, std::string>> members;
    model->GetGroupMembers("Home", members);
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {"anders", kServer}, {"plain", kServer}, {"zed", "other.org"}}));
    EXPECT_TRUE(model->HasGroup("Work"));
    // Group names are compared with their letter case, unlike the search texts.
    EXPECT_FALSE(model->HasGroup("work"));

    // Resources of a temporary contact are reached only when all are asked for.
    model->SetContactStatus("annika", kServer, CONTACT_STATUS_ONLINE, "web", true);
    // The stale element shows that the list is emptied even when no resource is found.
    std::vector<std::string> resources{"stale"};
    model->GetResources(resources, "annika", kServer, false);
    EXPECT_TRUE(resources.empty());
    model->GetResources(resources, "annika", kServer, true);
    EXPECT_EQ(resources, std::vector<std::string>{"web"});
}

TEST_F(QueriesTest, AccountNamesAreHiddenForTemporaryUsersOfAPlatformAndInWebSessions) {
    model->UpdateTemporaryContact("patient", kServer, "Pat", "", "clinic", false);
    model->UpdateTemporaryContact("guest", kServer, "Gus", "", "no_api", false);
    // This loads a new roster after two temporary contacts were added; "patient" must keep its
    // user type through the reload for its row below to hold.
    model->Reload({{"typed", kServer, "", "", "", "clinic", true, {"Work"}}});
    ZumiRuntimeSettings::Instance().userName = "patient2";
    model->UpdateTemporaryContact("patient2", kServer, "Me", "", "clinic", false);
    // Only a temporary contact with a platform's type is hidden: "guest" has the type "no_api",
    // "typed" is in the roster, and "patient2" is the signed-in user. "phonebridge" is hidden
    // without any contact of that name being added.
    const std::pair<std::string, bool> rows[] = {
        {"patient", true}, {"guest", false}, {"typed", false}, {"patient2", false},
        {"unknown", false}, {"phonebridge", true},
    };
    for (const auto& [account, hidden] : rows) EXPECT_EQ(model->IsAccountNameHidden(account, kServer), hidden) << account;
    EXPECT_TRUE(model->HasUserType("typed", kServer));
    EXPECT_FALSE(model->HasUserType("guest", kServer));

    // An account without a platform type, which would otherwise be shown like "unknown" above, is
    // hidden as soon as the session is a web session.
    ZumiRuntimeSettings::Instance().webSession = true;
    EXPECT_TRUE(model->IsAccountNameHidden("alee", kServer));
}

}  // namespace
