// The address-book GUI view: reminder texts, the one reminder window, and opening the
// address book only when its conditions hold.
#include <QFile>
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
    // The close button's pictures, at rest and under the mouse, are the title bars' close
    // pictures, and the program carries them.
    const QString style = window->btnClose->styleSheet();
    for (const char* picture : {":/images/images/buttons/close-normal.svg", ":/images/images/buttons/close-pressed.svg"}) {
        EXPECT_TRUE(style.contains(QString("url(%1)").arg(picture))) << picture;
        EXPECT_TRUE(QFile::exists(picture)) << picture;
    }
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

#include <QKeyEvent>
#include <QLineEdit>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/main/CoverWidget.h"

namespace contacts_test {
namespace {

class RecordingChats : public IChatsPage {
public:
    void UpdateRecentChatUnreadCount(const std::string&, bool, int, uint64_t) override {}
    void ResyncSingleChat(const std::string&) override {}
    void UpdateRecentChatIsArchived(const std::string&, bool, bool) override {}
    void StartChat(const std::string& bareJid, bool setActive) override {
        started.push_back(bareJid + (setActive ? " active" : ""));
    }
    void SetForeground() override {}
    void ShowGroupChatLimitWarning() override {}
    std::vector<std::string> started;
};

// The chat's address is lower-cased once (ASCII letters only).
TEST_F(AddressBookViewTest, ChatWithAContactUsesTheLowerCaseAddress) {
    RecordingChats chats;
    StartChatWithContact("BoB", &chats);
    StartChatWithContact("\xC3\x84nn", &chats);
    EXPECT_EQ((std::vector<std::string>{"bob@" + GetDefaultUserDomain() + " active",
                                        "\xC3\x84nn@" + GetDefaultUserDomain() + " active"}),
              chats.started);
    StartChatWithContact("bob", nullptr);  // no chats page: nothing, one log line
}

// No chat opens with an invited contact (the reminder is shown instead), whether the model holds
// its name in the case the row passes or in lower case; a contact who is not invited gets the chat.
TEST_F(AddressBookViewTest, NoChatWithAnInvitedContactWhateverTheCaseOfTheName) {
    const std::string domain = GetDefaultUserDomain();
    std::vector<RosterContactEntry> entries;
    for (const char* account : {"Bob", "carol", "dave"}) {
        RosterContactEntry e = Entry(account, {"Friends"});
        e.server = domain;
        entries.push_back(e);
    }
    model->Reload(entries);
    model->SetContactStatus("Bob", domain, CONTACT_STATUS_INVITED, "", false);
    model->SetContactStatus("carol", domain, CONTACT_STATUS_INVITED, "", false);
    CAddressBookModel::SetInstance(model);
    const struct {
        const char* passed;
        std::vector<std::string> started;
    } cases[] = {{"Bob", {}}, {"CAROL", {}}, {"Dave", {"dave@" + domain + " active"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passed);
        RecordingChats chats;
        StartChatWithContact(c.passed, &chats);
        EXPECT_EQ(c.started, chats.started);
    }
    CAddressBookModel::SetInstance(nullptr);
}

// The cover keeps the size it was made with.
TEST_F(AddressBookViewTest, CoverKeepsItsFirstSize) {
    QWidget window;
    window.resize(300, 200);
    QWidget* cover = CreateCoverWidget(&window);
    EXPECT_EQ(QRect(0, 0, 300, 200), cover->geometry());
    EXPECT_EQ(QString("coverWidget"), cover->objectName());
    window.resize(500, 400);
    EXPECT_EQ(QRect(0, 0, 300, 200), cover->geometry());
}

// A held Return reaches the search box once.
TEST_F(AddressBookViewTest, HeldReturnIsOnePress) {
    ReturnKeyRepeatFilter filter;
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", false);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QKeyEvent enterRepeat(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier, "\r", true);
    QKeyEvent letterRepeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true);
    EXPECT_FALSE(filter.eventFilter(nullptr, &first));
    EXPECT_TRUE(filter.eventFilter(nullptr, &repeat));
    EXPECT_TRUE(filter.eventFilter(nullptr, &enterRepeat));
    EXPECT_FALSE(filter.eventFilter(nullptr, &letterRepeat));
}

}  // namespace
}  // namespace contacts_test
