// The address-book operations of the local API's commands, on a model of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/RosterContactEntry.h"
#include "ApplicationLayer/TCPAPI/AddressBookViewAPI.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"

namespace {

size_t GroupsNamed(const CAddressBookModel& model, const std::string& name) {
    std::vector<std::string> names;
    model.GetGroupNames(names);
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

TEST(AddressBookViewAPI, AddingToAMissingGroupCreatesItFirst) {
    auto model = std::make_shared<CAddressBookModel>();
    AddressBookViewAPI view(model);
    EXPECT_FALSE(view.HasGroup("Team"));
    EXPECT_NE(view.AddContactToGroup("bob", "Team"), 0);
    EXPECT_TRUE(view.HasGroup("Team"));
    EXPECT_EQ(GroupsNamed(*model, "Team"), 1u);
    // Pending on the server's roster: not yet counted as a contact.
    EXPECT_FALSE(view.HasContact("bob", GetDefaultUserDomain()));

    // An existing group gets no second one.
    EXPECT_NE(view.AddContactToGroup("carol", "Team"), 0);
    EXPECT_EQ(GroupsNamed(*model, "Team"), 1u);
}

std::vector<std::string> ContactNames(const CAddressBookModel& model) {
    std::vector<std::string> names, servers, first, last;
    model.GetContacts(names, servers, first, last, "");
    return names;
}

// The roster answers with addresses as the XMPP rules fold them: an account name typed in
// another letter case names that same contact, and no second entry waits for a confirmation
// that never comes.
TEST(AddressBookViewAPI, AnAccountNameInAnyLetterCaseNamesTheRostersContact) {
    const std::string domain = GetDefaultUserDomain();
    for (const std::string typed : {"carol", "Carol", "CAROL"}) {
        SCOPED_TRACE(typed);
        auto model = std::make_shared<CAddressBookModel>();
        AddressBookViewAPI view(model);
        ASSERT_NE(view.AddContactToGroup(typed, "Team"), 0);
        EXPECT_EQ(ContactNames(*model), std::vector<std::string>{"carol"});
        EXPECT_FALSE(view.HasContact(typed, domain));  // pending until the roster says so

        RosterContactEntry confirmed;
        confirmed.accountName = "carol";
        confirmed.server = domain;
        confirmed.subscribedTo = true;
        confirmed.groups = {"Team"};
        model->Reload({confirmed});
        EXPECT_EQ(ContactNames(*model), std::vector<std::string>{"carol"});
        EXPECT_TRUE(view.HasContact(typed, domain));
        EXPECT_FALSE(view.HasContact("dave", domain));  // control: another account

        model->RemoveContact(AddressBookAccountName(typed, domain), domain, false);
        EXPECT_FALSE(view.HasContact(typed, domain));
        EXPECT_TRUE(ContactNames(*model).empty());
    }
    // A text that makes no address stays as it was typed.
    const std::string overlong(2000, 'A');
    EXPECT_EQ(AddressBookAccountName(overlong, domain), overlong);
}

TEST(AddressBookViewAPI, AModelThatIsGoneAnswersNothing) {
    auto model = std::make_shared<CAddressBookModel>();
    AddressBookViewAPI view(model);
    model.reset();
    EXPECT_EQ(view.AddContactToGroup("bob", "Team"), 0);
    EXPECT_FALSE(view.HasGroup("Team"));
}

}  // namespace
