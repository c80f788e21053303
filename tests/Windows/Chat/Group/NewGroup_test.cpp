// Starting a group: the name entry's participants and "Create" button, creation within the
// limit, the warning near and at it, an existing group of the same members, and the warning
// window's texts and buttons.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

// Runs the group-creation window and its helper functions against stubbed room calls that write
// what they are asked to do into one ordered log. SetUp installs the stubs and a signed-in user,
// then starts the chat window manager; TearDown undoes this, since these settings are shared
// beyond a single test. The stubs read the fixture's fields when called, so a test can change the
// room count, the limit or the matching group after SetUp. Expected results are mostly whole logs,
// so a missing, extra or reordered call fails the test.
class NewGroupTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("me", GetDefaultUserDomain(), "desk"));
        GroupRoomCalls calls;
        // An empty name stands for a failed creation and yields an empty room name. Any other name
        // yields "r1", which the tests later see opened as "r1_chat".
        calls.createRoom = [this](const std::string& name) {
            log.push_back("create " + name);
            return name.empty() ? std::string() : std::string("r1");
        };
        calls.invite = [this](const std::string& room, const std::string& who) { log.push_back("invite " + room + " " + who); };
        calls.roomCount = [this] { return count; };
        calls.maxRooms = [this] { return limit; };
        calls.attachPendingRooms = [this] { log.push_back("attach"); };
        calls.findGroupByMembers = [this](const std::vector<UIDBare>&) { return existing; };
        // Keeps the continuation instead of showing a window, so a test decides whether and when
        // the user goes on.
        calls.limitWarning = [this](bool hard, std::function<void()> go) {
            log.push_back(hard ? "warning hard" : "warning near");
            goOn = std::move(go);
        };
        calls.openGroupChat = [this](const UIDBare& room) { log.push_back("open " + room.account_name()); };
        GroupRoomCalls::Set(calls);
        StartPane();
    }
    void TearDown() override {
        StopPane();
        // The stubs capture this fixture by pointer, so they must be replaced before it is
        // destroyed.
        GroupRoomCalls::Set(GroupRoomCalls::Defaults());
        UID::SetMyself(UID());
    }
    // The chats pane's window manager, which the pane runs while the user is signed in.
    static void StartPane() { ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(nullptr)); }
    // Does nothing when no manager is running, so TearDown can follow a test that already stopped
    // the pane.
    static void StopPane() {
        if (auto manager = ChatWindowManager::Instance()) manager->StopService();
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }

    std::vector<std::string> log;
    int count = 0, limit = 48;
    // Null by default, meaning that no group with the same members is found and creation proceeds.
    UIDBare existing;
    std::function<void()> goOn;
};

TEST_F(NewGroupTest, ListsTheUserFirstOnceAndCreateNeedsANameOfMoreThanBlanks) {
    // The signed-in user is already among the three given, so a count of 3 shows that "me" is not
    // added a second time.
    auto* window = new NewGroupEnterName(nullptr, {U("bob"), U("me"), U("carol")});
    QPointer<NewGroupEnterName> alive(window);
    ASSERT_EQ(3, window->ParticipantsList()->count());
    EXPECT_TRUE(window->ParticipantsList()->item(0)->text().endsWith(" \u2605"));
    EXPECT_EQ(3u, window->Participants().size());
    EXPECT_EQ("Cancel", window->BackButton()->text());
    EXPECT_FALSE(window->CreateButton()->isEnabled());
    window->NameEditor()->setText("   ");
    EXPECT_FALSE(window->CreateButton()->isEnabled());
    // Return in the name field must not get past the disabled button, so the log stays empty.
    QTest::keyClick(window->NameEditor(), Qt::Key_Return);
    EXPECT_TRUE(log.empty());
    // At most 100 characters.
    window->NameEditor()->setText(QString(120, 'n'));
    EXPECT_EQ(100, window->NameEditor()->text().size());
    window->close();
}

// The name entry wears the client's theme as the participant selection does: the dark theme's
// background, the blue themes' header and title buttons, and the plain look otherwise.
TEST_F(NewGroupTest, TheNameEntryWearsTheClientsTheme) {
    const struct {
        const char* theme;
        QColor background, header, button;
    } cases[] = {
        {"darkBlue", QColor("#202020"), QColor("#155197"), QColor("#6CACF6")},
        {"lightBlue", QColor("#FFFFFF"), QColor("#155197"), QColor("#155197")},
        {"", QColor("#FFFFFF"), QColor("#70953C"), QColor("#70953C")},
    };
    const std::string before = UIThemeName();
    // Colours are compared through name(), which gives #RRGGBB and leaves out alpha.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        SetUIThemeName(c.theme);
        auto* window = new NewGroupEnterName(nullptr, {U("bob")});
        window->NameEditor()->setText("Team");
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QImage shot = window->grab().toImage();
        // Below the list, inside the border: the window's own background.
        EXPECT_EQ(shot.pixelColor(window->width() / 2, window->height() - 4).name(), c.background.name());
        auto* header = window->findChild<QLabel*>("labParticipants");
        ASSERT_TRUE(header);
        // A pixel near the corner shows the header's background rather than its text.
        EXPECT_EQ(header->grab().toImage().pixelColor(1, 1).name(), c.header.name());
        EXPECT_EQ(window->CreateButton()->palette().color(QPalette::Active, QPalette::ButtonText).name(),
                  c.button.name());
        window->close();
    }
    SetUIThemeName(before);
}

TEST_F(NewGroupTest, CreatesWithinTheLimitAndWarnsNearAndAtIt) {
    // The chats pane: running throughout, gone before "Create" (signed out with the window
    // still open), or gone while the warning waited for the user.
    enum class Pane { Running, Gone, GoneDuringWarning };
    struct Case {
        int count, limit;
        bool goOn;
        std::vector<std::string> expected;
        Pane pane = Pane::Running;
    };
    // The rows fit a near warning that starts at nine tenths of the limit, rounded down: 43 for 48
    // (43.2), 27 for 30, and 4 for 5 (4.5). Pending rooms are attached only after a warning is
    // continued; at the limit that happens without creating anything.
    const std::vector<Case> cases = {
        {42, 48, false, {"create Team", "invite r1 bob@" + GetDefaultUserDomain(), "invite r1 me", "open r1_chat"}},
        {43, 48, false, {"warning near"}},
        {43, 48, true, {"warning near", "create Team", "invite r1 bob@" + GetDefaultUserDomain(), "invite r1 me", "open r1_chat", "attach"}},
        {48, 48, true, {"warning hard", "attach"}},
        {26, 30, false, {"create Team", "invite r1 bob@" + GetDefaultUserDomain(), "invite r1 me", "open r1_chat"}},
        {4, 5, false, {"warning near"}},
        {42, 48, false, {}, Pane::Gone},
        {43, 48, false, {}, Pane::Gone},
        {43, 48, true, {"warning near"}, Pane::GoneDuringWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << c.limit << (c.goOn ? " going on" : "") << " pane "
                                        << static_cast<int>(c.pane));
        log.clear();
        // Cleared so that a continuation left from an earlier case cannot satisfy the check below.
        goOn = nullptr;
        count = c.count;
        limit = c.limit;
        // An earlier case may have stopped the pane.
        if (!ChatWindowManager::Instance()) StartPane();
        if (c.pane == Pane::Gone) StopPane();
        auto* window = new NewGroupEnterName(nullptr, {U("bob")});
        QPointer<NewGroupEnterName> alive(window);
        window->show();
        // The surrounding blanks must be gone by the time the room is created, as the log expects
        // "create Team".
        window->NameEditor()->setText(" Team ");
        window->CreateButton()->click();
        if (c.pane == Pane::GoneDuringWarning) StopPane();
        if (c.goOn) {
            ASSERT_TRUE(goOn);
            goOn();
        }
        EXPECT_EQ(c.expected, log);
        QCoreApplication::processEvents();
        // The window closes once a group was made; at the limit it stays.
        const bool made = std::find(log.begin(), log.end(), "open r1_chat") != log.end();
        // processEvents() does not deliver deferred deletions, so they are flushed here before the
        // pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(made, alive.isNull());
        if (alive) alive->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(NewGroupTest, TheSameMembersOpenTheirGroupAndNoRoomNameMakesNothing) {
    existing = UIDBare("old_chat", GetDefaultConferenceDomain());
    // The matching group is returned without any room call, not even one to open it.
    EXPECT_EQ(existing, CreateGroupChatForNewGroup({U("bob")}, "Team"));
    EXPECT_TRUE(log.empty());
    existing = UIDBare();
    EXPECT_TRUE(CreateGroupChatForNewGroup({}, "Team").IsNull());
    EXPECT_TRUE(CreateGroupChatForNewGroup({U("bob")}, "").IsNull());
    // The single entry comes from the empty name. The call with no members returned null before
    // reaching createRoom, and the failed creation led to no invitation or opening.
    EXPECT_EQ((std::vector<std::string>{"create "}), log);
}

TEST_F(NewGroupTest, TheWarningNamesTheLimitRetitlesAndNotNowGoesOn) {
    limit = 30;
    bool continued = false;
    // Calls the real warning directly, not the stub; the 30 in its text comes from the stubbed
    // maxRooms.
    ShowGroupChatLimitWarning(false, [&] { continued = true; });
    GroupChatLimitWarningWindow* window = OpenGroupChatLimitWarning();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("Group Chat Limit Approaching", window->Title()->text());
    EXPECT_TRUE(window->Description()->text().startsWith("You are limited to 30 group chats."));
    // A second warning reuses the open window and changes its title. Its null continuation does
    // not displace the first one, which "Not Now" still runs below.
    ShowGroupChatLimitWarning(true, nullptr);
    EXPECT_EQ(window, OpenGroupChatLimitWarning());
    EXPECT_EQ("Group Chat Limit Reached", window->Title()->text());
    window->findChild<QPushButton*>("btnNotNow")->click();
    EXPECT_TRUE(continued);
    // Once the deferred deletion is delivered, the accessor must return null rather than a
    // dangling window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(nullptr, OpenGroupChatLimitWarning());
}

}  // namespace
