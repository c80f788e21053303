// The address-book GUI view: reminder texts, the one reminder window, and opening the
// address book only when its conditions hold.
#include <QLabel>
#include <QPushButton>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ContactsTestSupport.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/address_book/ReminderWindow.h"

namespace contacts_test {
namespace {

class AddressBookViewTest : public ContactsModelTest {};

TEST_F(AddressBookViewTest, ReminderTexts) {
    EXPECT_EQ("bob has not registered yet. Please remind him/her.", MakeNotRegisteredMessage("bob"));
    EXPECT_EQ("", MakeNotRegisteredListMessage({}));
    EXPECT_EQ("These users have not registered yet:\n - bob\n - carol", MakeNotRegisteredListMessage({"bob", "carol"}));
}

// A second reminder while one is open changes its text; closing it forgets it.
TEST_F(AddressBookViewTest, OneReminderWindow) {
    CreateReminderWindow();
    SetReminderMessage("first <b>x</b>");
    ReminderWindow* window = CurrentReminderWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(QString("first <b>x</b>"), window->labMessage->text());
    EXPECT_EQ(Qt::PlainText, window->labMessage->textFormat());
    EXPECT_EQ(QString("Close Reminder"), window->btnClose->accessibleName());
    CreateReminderWindow();
    SetReminderMessage("second");
    EXPECT_EQ(window, CurrentReminderWindow());
    EXPECT_EQ(QString("second"), window->labMessage->text());
    window->btnOK->click();
    EXPECT_EQ(nullptr, CurrentReminderWindow());
    SetReminderMessage("nobody reads this");  // no window: nothing happens
    Flush();
}

// Without accepted privacy terms, in no-launch mode or before a sign-in, nothing opens.
TEST_F(AddressBookViewTest, OpenNeedsTermsAndASignIn) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    for (const bool terms : {false, true}) {
        for (const bool noLaunch : {false, true}) {
            rs.gdprAccepted = terms;
            rs.noLaunchAddressBook = noLaunch;
            CAddressBookViewGUI::Create();  // no welcome machine: no sign-in
            Flush();
            EXPECT_EQ(nullptr, CurrentReminderWindow());
        }
    }
    rs.gdprAccepted = false;
    rs.noLaunchAddressBook = false;
}

// Invited contacts are told apart by the process-wide model's status.
TEST_F(AddressBookViewTest, InvitedStatusComesFromTheModel) {
    EXPECT_FALSE(IsContactInvited("bob"));  // no model: nobody is invited
}

}  // namespace
}  // namespace contacts_test
