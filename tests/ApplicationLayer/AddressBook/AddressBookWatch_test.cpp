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

}  // namespace
