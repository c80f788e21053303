// The watch that feeds the main window's badge: status and name changes of the model reach
// its callbacks until the handle goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/AddressBook/AddressBookWatch.h"

namespace {

using namespace addressbook_test;

class AddressBookWatchTest : public ModelTest {};

TEST_F(AddressBookWatchTest, StatusAndNameChangesReachTheCallbacksUntilTheHandleGoes) {
    RosterContact("bob");
    std::vector<std::string> seen;
    std::shared_ptr<void> handle =
        WatchAddressBook(model, {[&](const std::string& account, int status) {
                                     seen.push_back(account + " status " + std::to_string(status));
                                 },
                                 [&](const std::string& account, const std::string& first, const std::string& last) {
                                     seen.push_back(account + " names " + first + " " + last);
                                 }});
    ASSERT_TRUE(handle);
    model->PublishStatus("me", kServer, CONTACT_STATUS_BUSY, CONTACT_STATUS_ONLINE);
    model->UpdateContactNames("bob", kServer, "Bob", "Smith");
    model->AddGroup("Other", false);  // neither kind: not reported
    EXPECT_EQ(seen, (std::vector<std::string>{"me status 7", "bob names Bob Smith"}));

    handle.reset();
    seen.clear();
    model->PublishStatus("me", kServer, CONTACT_STATUS_AWAY, CONTACT_STATUS_BUSY);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(WatchAddressBook(nullptr, {}));
}

// A contact asked for by the user, and one the server's roster puts into a group, are reported
// as added; the roster's contact line alone (no group yet) is not.
TEST_F(AddressBookWatchTest, ContactsAskedForOrPutIntoAGroupByTheRosterAreReportedAsAdded) {
    model->AddGroup("Friends", true);
    std::vector<std::string> added;
    std::shared_ptr<void> handle =
        WatchAddressBook(model, {nullptr, nullptr, [&](const std::string& account) { added.push_back(account); }});
    ASSERT_TRUE(handle);
    model->AddContact("carol", kServer, "Friends", "");
    model->AddContactLocal("dave", kServer, "Dave", "", "", true);
    EXPECT_EQ(added, (std::vector<std::string>{"carol"}));
    model->AddContactToGroup("dave", kServer, "Friends", true);
    EXPECT_EQ(added, (std::vector<std::string>{"carol", "dave"}));
}

}  // namespace
