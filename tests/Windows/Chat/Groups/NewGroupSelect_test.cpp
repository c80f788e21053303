// The first step of a new chat with several contacts: the token input, the search popup that
// never offers the user or a chosen contact, and where "Chat" leads (one-to-one, an existing
// group, or the name entry that creates one).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "../ChatPaneTestSupport.h"
#include "GroupsTestSupport.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupSelectParticipants.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/main/InviteUserList.h"

namespace {

// Replaces the room calls with ones that write a line of text to log, so a test can compare what
// happened, and in which order, as plain strings. The calls answer at once, without a server.
class NewGroupSelectTest : public ChatPaneTest {
protected:
    void SetUp() override {
        ChatPaneTest::SetUp();
        // The contact rows and the user on one domain, whichever an earlier test left as default.
        UID::SetMyself(UID("alice", GetDefaultUserDomain(), "desk"));
        // The user's own row is put in on purpose, so that leaving it out is the popup's doing.
        // Bob and bobby share a beginning, so one typed text matches both.
        contacts->Add("alice", "Alice", "Self");
        contacts->Add("bob", "Bob", "Stone");
        contacts->Add("bobby", "Bobby", "Reed");
        contacts->Add("dave", "Dave", "Moss");
        // Starts from the hooks now in force and changes one field, which keeps whatever
        // ChatPaneTest set up in the others.
        ChatPaneHooks hooks = ChatPaneHooks::Get();
        auto rows = contacts;
        // The lambda has its own shared pointer to the rows, so they live for as long as the hook
        // does.
        hooks.environment.contactsList = [rows](QWidget*) { return rows.get(); };
        ChatPaneHooks::Set(hooks);
        savedCalls = GroupRoomCalls::Get();
        GroupRoomCalls calls;
        calls.findGroupByMembers = [this](const std::vector<UIDBare>& members) {
            std::string names;
            // Names are joined in the order given, so picking dave and then bob logs "find
            // dave,bob".
            for (const UIDBare& m : members) names += (names.empty() ? "" : ",") + m.account_name();
            log.push_back("find " + names);
            // A default UIDBare stands for "no such group" and leads to the name entry. A test
            // sets existing to a room to get the other path.
            return existing;
        };
        calls.openGroupChat = [this](const UIDBare& room) { log.push_back("open " + room.account_name()); };
        // No rooms against a limit of 48 leaves space for the group that a test creates.
        calls.roomCount = [] { return 0; };
        calls.maxRooms = [] { return 48; };
        calls.createRoom = [this](const std::string& name) {
            log.push_back("create " + name);
            // The new room's short name: later entries read "invite r1 ..." and "open r1_chat".
            return std::string("r1");
        };
        calls.invite = [this](const std::string& room, const std::string& who) { log.push_back("invite " + room + " " + who); };
        GroupRoomCalls::Set(calls);
        // Created last, once the contact rows and the room calls it may use are both in place.
        pane = std::make_unique<ChatMain>();
        QObject::connect(pane.get(), &ChatMain::chatStart, [this](UIDBare user, bool active) {
            log.push_back("chat " + user.account_name() + (active ? " active" : ""));
        });
    }
    void TearDown() override {
        // A test that stopped halfway can leave either window open. Both are closed and waited for
        // before the pane they were opened from is destroyed. The result of the wait is ignored so
        // that the rest of the clean-up still runs.
        for (QWidget* w : {static_cast<QWidget*>(OpenNewGroupSelectParticipants()),
                           static_cast<QWidget*>(OpenNewGroupEnterName())})
            if (w) w->close();
        (void)QTest::qWaitFor([] { return !OpenNewGroupSelectParticipants() && !OpenNewGroupEnterName(); }, 5000);
        pane.reset();
        // Comes after the pane is gone, since the replaced calls write to this fixture's log.
        GroupRoomCalls::Set(savedCalls);
        ChatPaneTest::TearDown();
    }
    // Gives null when no window shows up within five seconds, so each test asserts the result
    // before using it.
    NewGroupSelectParticipants* Open() {
        newGroupSelectParticipantsWindow(pane.get());
        (void)QTest::qWaitFor([] { return OpenNewGroupSelectParticipants() != nullptr; }, 5000);
        return OpenNewGroupSelectParticipants();
    }
    // Types into the input's editor as the user would.
    static void Type(NewGroupSelectParticipants* window, const QString& text) {
        // The delegate has an editor once the input is being edited, so focus is set first and the
        // editor is waited for.
        window->Input()->setFocus();
        (void)QTest::qWaitFor([&] { return window->Input()->Delegate()->CurrentEditor() != nullptr; }, 2000);
        QTextEdit* editor = window->Input()->Delegate()->CurrentEditor();
        ASSERT_TRUE(editor);
        // Replaces the whole text and does not append, so each call states the complete search,
        // and an empty string clears it.
        editor->setPlainText(text);
    }
    // Lists the accounts in popup order. No model and no matches both give an empty list, so a
    // test that needs the difference checks PopupModel() itself.
    static std::vector<std::string> Offered(NewGroupSelectParticipants* window) {
        std::vector<std::string> accounts;
        const QAbstractItemModel* model = window->PopupModel();
        for (int row = 0; model && row < model->rowCount(); ++row)
            accounts.push_back(model->index(row, 0).data().value<contactInfoPtr_t>()->account);
        return accounts;
    }
    static void Pick(NewGroupSelectParticipants* window, const std::string& account) {
        // Calls the selection handler directly, with an account name and no domain. That is enough
        // while account names are unique; the test with two bobs clicks the rows instead.
        window->p_OnSearchChatListContactSelected(account);
    }

    std::shared_ptr<groupstest::ContactRows> contacts = std::make_shared<groupstest::ContactRows>();
    std::unique_ptr<ChatMain> pane;
    std::vector<std::string> log;
    UIDBare existing;
    GroupRoomCalls savedCalls;
};

TEST_F(NewGroupSelectTest, PopupFollowsTheTypedTextAndNeverOffersTheUserOrAChosenContact) {
    NewGroupSelectParticipants* window = Open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Select Contacts");
    EXPECT_FALSE(window->ChatButton()->isEnabled());
    Type(window, "b");
    ASSERT_TRUE(window->PopupModel());
    EXPECT_EQ(Offered(window), (std::vector<std::string>{"bob", "bobby"}));
    EXPECT_TRUE(window->Popup()->isVisible());
    // The user is not offered even when the text matches him.
    Type(window, "al");
    EXPECT_TRUE(Offered(window).empty());
    EXPECT_TRUE(window->Popup()->isVisible());
    // With no matches the popup stays visible but shrinks to nothing. The height changes from the
    // event loop, hence the wait, whereas clearing the text below hides the popup at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Popup()->height() == 0; }, 2000));
    Type(window, "");
    EXPECT_FALSE(window->Popup()->isVisible());

    Type(window, "bo");
    Pick(window, "bob");
    EXPECT_TRUE(window->ChatButton()->isEnabled());
    // A pick turns the typed text into a chip, so the input is empty again and the next search
    // starts from scratch.
    EXPECT_TRUE(window->Input()->Text().isEmpty());
    Type(window, "bo");
    EXPECT_EQ(Offered(window), std::vector<std::string>{"bobby"});
    // Removing the chip offers bob again and, the last one gone, disables "Chat".
    ASSERT_EQ(window->Input()->GetItems().size(), 1u);
    // As the chip's remove button does it.
    const auto item = window->Input()->GetItems().front();
    ASSERT_TRUE(window->Input()->Model()->removeRows(0, 1));
    emit window->Input()->OnItemRemoved(item);
    // The text "bo" is still in the input, so the list is filtered again by the same words and
    // bob, no longer chosen, comes back.
    EXPECT_EQ(Offered(window), (std::vector<std::string>{"bob", "bobby"}));
    EXPECT_FALSE(window->ChatButton()->isEnabled());

    // Opening again raises the same window.
    newGroupSelectParticipantsWindow(pane.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenNewGroupSelectParticipants(), window);
}

TEST_F(NewGroupSelectTest, ChatOpensTheOneToOneChatAnExistingGroupOrTheNameEntry) {
    struct Case {
        std::vector<std::string> picked;
        bool existingGroup;
        std::vector<std::string> expected;
        // True when "Chat" should lead to the name entry, which takes the longer path at the end
        // of the loop.
        bool nameEntry;
    };
    // One contact goes straight to a one-to-one chat with no group lookup, so "find" is missing
    // from its log. Two contacts are looked up first, and the answer decides between opening the
    // group and asking for a name.
    const std::vector<Case> cases = {
        {{"bob"}, false, {"chat bob active"}, false},
        {{"bob", "dave"}, true, {"find bob,dave", "open team_chat"}, false},
        {{"dave", "bob"}, false, {"find dave,bob"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.size());
        log.clear();
        existing = c.existingGroup ? groupstest::Room("team") : UIDBare();
        // The pointer turns null when the window is deleted, which is how the waits below notice
        // that it is gone.
        QPointer<NewGroupSelectParticipants> window = Open();
        ASSERT_TRUE(window);
        for (const auto& account : c.picked) Pick(window, account);
        window->ChatButton()->click();
        if (!c.nameEntry) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000));
            EXPECT_EQ(log, c.expected);
            EXPECT_EQ(OpenNewGroupEnterName(), nullptr);
            continue;
        }
        // The name entry takes the chosen ids in order; this window waits hidden for "Back".
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenNewGroupEnterName() != nullptr; }, 5000));
        // Just the lookup so far: reaching the name entry creates no room and invites nobody.
        EXPECT_EQ(log, c.expected);
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->isVisible());
        NewGroupEnterName* name = OpenNewGroupEnterName();
        EXPECT_EQ(name->BackButton()->text(), "Back");
        // Two picks make three ids, since the user belongs to the group as well. The picks keep
        // their order, dave first.
        ASSERT_EQ(name->Participants().size(), 3u);
        EXPECT_EQ(name->Participants()[0].account_name(), "dave");
        name->BackButton()->click();
        // "Back" closes the name entry and shows the first window again, with its picks intact for
        // the second click on "Chat".
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && !OpenNewGroupEnterName(); }, 5000));
        // Again, and this time a group is made: both windows go.
        window->ChatButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenNewGroupEnterName() != nullptr; }, 5000));
        OpenNewGroupEnterName()->NameEditor()->setText("Crew");
        OpenNewGroupEnterName()->CreateButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window && !OpenNewGroupEnterName(); }, 5000));
        // The log was not cleared after the first round and holds a second "find" by now, so the
        // entries are searched for and the list is not compared as a whole.
        EXPECT_NE(std::find(log.begin(), log.end(), "create Crew"), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), "open r1_chat"), log.end());
    }
}

// Contacts picked in the popup are carried by their rows' addresses to the new group: a
// contact of another domain, and the namesake there of a colleague, are invited there.
TEST_F(NewGroupSelectTest, PickedContactsOfAnotherDomainAreInvitedThere) {
    // Added before the window opens. The second bob differs from the first in domain alone, so an
    // account name is not enough to tell them apart.
    contacts->Add("eve", "Eve", "Far", "other.example");
    contacts->Add("bob", "Bob", "Away", "other.example");
    QPointer<NewGroupSelectParticipants> window = Open();
    ASSERT_TRUE(window);
    // Last names are typed because each fits exactly one row, while "bob" would fit two. The click
    // on the first row then hits the intended contact.
    for (const char* typed : {"Far", "Away", "Stone"}) {
        SCOPED_TRACE(typed);
        Type(window, typed);
        ASSERT_TRUE(window->PopupModel());
        ASSERT_EQ(window->PopupModel()->rowCount(), 1);
        CInviteUserListView* popup = window->Popup();
        ASSERT_TRUE(popup->isVisible());
        // The popup takes its height from the event loop once the matches are known.
        const QModelIndex first = popup->model()->index(0, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return popup->viewport()->rect().contains(popup->visualRect(first).center()); }, 10000));
        // The click goes to the viewport, the child widget in which an item view receives its
        // mouse events.
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(first).center());
    }
    // Three chips, so the second bob was not taken for a repeat of the first.
    ASSERT_EQ(window->Input()->GetItems().size(), 3u);
    window->ChatButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenNewGroupEnterName() != nullptr; }, 5000));
    NewGroupEnterName* name = OpenNewGroupEnterName();
    EXPECT_EQ(name->Participants()[0], UIDBare("eve", "other.example"));
    EXPECT_EQ(name->Participants()[1], UIDBare("bob", "other.example"));
    // The contact rows' domain: the default, whichever an earlier test left.
    const UIDBare colleague("bob", GetDefaultUserDomain());
    EXPECT_EQ(name->Participants()[2], colleague);
    // Drops the "find" entry that "Chat" wrote, leaving the log to what "Create" does.
    log.clear();
    name->NameEditor()->setText("Crew");
    name->CreateButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window && !OpenNewGroupEnterName(); }, 5000));
    // Takes what lies between "create Crew" and the last entry, the opening of the room. From
    // create, four invites and open, the four invites remain.
    const std::vector<std::string> invites(std::find(log.begin(), log.end(), "create Crew") + 1, log.end() - 1);
    // Invites follow the order of the picks, each with its full address. The user comes last, by
    // account name without a domain.
    EXPECT_EQ(invites, (std::vector<std::string>{"invite r1 eve@other.example", "invite r1 bob@other.example",
                                                 "invite r1 bob@" + colleague.server(), "invite r1 alice"}))
        << ::testing::PrintToString(log);
}

}  // namespace
