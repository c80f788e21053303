// The address-book operations of the local API's commands, on a model of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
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

TEST(AddressBookViewAPI, AModelThatIsGoneAnswersNothing) {
    auto model = std::make_shared<CAddressBookModel>();
    AddressBookViewAPI view(model);
    model.reset();
    EXPECT_EQ(view.AddContactToGroup("bob", "Team"), 0);
    EXPECT_FALSE(view.HasGroup("Team"));
}

}  // namespace
