// The chats pane's rooms on recorded surroundings: what a room message sounds, flashes and
// counts, how members and the user's own presence follow occupant updates, the invitation
// notifications, the room limit question, and the search that lists recent chats, contacts and
// groups together.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "../ChatPaneTestSupport.h"
#include "GroupsTestSupport.h"
#include "UIAbstraction/NotificationActions.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/groupchat/ManageGroupChatsWindow.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/ManageGroupChatsList.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/GroupRoomWidget.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "support/LanguageTablesInUse.h"
#include "support/QtWaitUntil.h"

namespace {

// A room's conversation that notes what the pane hands it.
class RoomTestWidget : public ChatWidget, public GroupRoomWidget {
public:
    // The log belongs to the fixture and is borrowed, so it has to outlive the widget. Widgets of
    // several rooms write to the same one.
    RoomTestWidget(const ChatItemId_t& chat, QWidget* parent, std::vector<std::string>* log)
        : ChatWidget(parent), chat_(chat), log_(log) {}
    void SetXMPPConnected(bool) override {}
    void OnChatsSynced() override {}
    ChatItemId_t GetChatId() const override { return chat_; }
    bool IsVisitChat() const override { return chat_.type == ChatTypeVisit; }
    // The tests see state 1 once the user is in the room and state 2 once he has left it.
    void SetActiveState(int state) override { log_->push_back("state " + std::to_string(state)); }
    // Notes the sender's account and leaves out the text.
    void AppendReceivedMessage(const UIDBare& user, const std::string&, const std::string&,
                               const QDateTime&) override {
        log_->push_back("message " + user.account_name());
    }
    void AppendMemberJoinedMessage(const std::string& account) override { log_->push_back("joined " + account); }
    void AppendMemberLeftMessage(const std::string& account) override { log_->push_back("left " + account); }
    void UpdateUIControls() override { log_->push_back("controls"); }

private:
    ChatItemId_t chat_;
    std::vector<std::string>* log_;
};

// What the pane asked of the notification and timer hooks. Nothing is shown and no time passes: a
// test reads the lists and runs a timer by calling it.
struct Notified {
    std::vector<std::string> shown;  // "id|title|text|url"
    std::vector<std::string> removed;
    // The callbacks, kept in the order they were requested; the delay of each stands at the same
    // position in timerMs.
    std::vector<std::function<void()>> timers;
    std::vector<int> timerMs;
    // Counts the notification ids given out. It is raised before use, so the first id ends in 1.
    int next = 0;
};

// Runs the chats pane with its surroundings replaced by recorders: notifications, timers, muting,
// stored names, the contacts list and the conversation widgets. A test calls the pane's handlers
// as the services would and then reads the pane's models and these records.
class GroupPaneTest : public ChatPaneTest {
protected:
    void SetUp() override {
        ChatPaneTest::SetUp();
        SetCurrentXmppDomain("localhost");
        // The user is alice at the resource "desk", which lets the tests recognise her own
        // messages, her own presence and mentions of her with or without the resource.
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        book->AddContactLocal("bob", GetDefaultUserDomain(), "Bob", "Stone", "", true);
        book->AddContactLocal("dave", GetDefaultUserDomain(), "Dave", "Moss", "", true);
        // Kept so that TearDown can put them back; the hooks are shared by the whole process.
        savedLists = GroupChatListHooks::Get();
        GroupChatListHooks lists;
        lists.environment = GroupChatListEnvironment{};
        GroupChatListHooks::Set(lists);
        // Starts from a copy of the hooks the base fixture leaves in place and replaces some of
        // them, so the others go on working.
        ChatPaneHooks hooks = ChatPaneHooks::Get();
        // The hooks hold shared copies of these objects rather than the fixture itself, so a call
        // made through them finds them alive.
        auto n = notified;
        auto muted = mutedRooms;
        // Looks into the set at the time of the call, by the room's bare name such as "team", so a
        // test may mute a room after SetUp.
        hooks.environment.groupMuted = [muted](const std::string& room) { return muted->count(room) > 0; };
        // Flattens a notification into one line that a test can compare whole. The id returned is
        // the one the pane later hands to removeNotification.
        hooks.environment.addNotification = [n](notificationUIItemInfo_t info) {
            // Stays empty when the notification has no click action that leads to a page.
            std::string url;
            for (const auto& action : info.clickActions->actions)
                if (action->GetActionName() == "goto_ui") url = action->ToJson()["url"].asString();
            const std::string id = "zumi" + std::to_string(++n->next);
            n->shown.push_back(id + "|" + info.title + "|" + info.text + "|" + url);
            return id;
        };
        hooks.environment.removeNotification = [n](const std::string& id) { n->removed.push_back(id); };
        // Keeps the callback instead of starting a timer, so a test decides when the time is up,
        // and in which order.
        hooks.environment.singleShot = [n](int ms, QObject*, std::function<void()> fire) {
            n->timerMs.push_back(ms);
            n->timers.push_back(std::move(fire));
        };
        // Only "team" has a stored name. Other rooms get an empty one, which makes the pane fall
        // back to a general title.
        hooks.environment.storedGroupName = [](const std::string& room) {
            return room == "team" ? std::string("Team") : std::string();
        };
        hooks.environment.userDisplayName = [](const std::string& account) { return account; };
        auto contacts = contactRows;
        // The lambda's own copy keeps the rows alive while the pane uses the raw pointer.
        hooks.environment.contactsList = [contacts](QWidget*) { return contacts.get(); };
        hooks.environment.maxRooms = [] { return 48; };
        ChatPaneHooks::Set(hooks);
        ChatWidgetFactory widgets;
        auto* log = &widgetLog;
        // Rooms and visits get the recording widget, and other chats the plain test widget of the
        // base fixture. The parent passed in takes ownership of either.
        widgets.create = [log](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
            if (chat.type == ChatTypeGroup || chat.type == ChatTypeVisit) return new RoomTestWidget(chat, parent, log);
            return new ChatPaneTestWidget(chat, parent);
        };
        ChatWidgetFactory::Set(widgets);
    }
    // The panes are local to the tests and gone by now, so the address book and the hooks can be
    // taken away.
    void TearDown() override {
        GroupChatListHooks::Set(savedLists);
        CAddressBookModel::SetInstance(nullptr);
        ChatPaneTest::TearDown();
    }
    static UIDBare U(const std::string& account) { return groupstest::User(account); }
    static UIDBare R(const std::string& name) { return groupstest::Room(name); }
    // The key under which the recent-chat model keeps a room. The type is part of it, so a visit
    // needs another key.
    static ChatItemId_t Key(const std::string& name) { return {UID(R(name)), ChatTypeGroup}; }
    // Builds an occupant as the room service reports it. In gloox's numbering affiliation 2 is a
    // member and 3 an owner.
    static XMPP::GroupChatRoomOccupant Occupant(const std::string& account, int affiliation = 2) {
        XMPP::GroupChatRoomOccupant o;
        o.user = account + "@localhost";
        o.affiliation = static_cast<gloox::MUCRoomAffiliation>(affiliation);
        o.role = gloox::RoleParticipant;
        return o;
    }

    std::shared_ptr<CAddressBookModel> book;
    std::shared_ptr<Notified> notified = std::make_shared<Notified>();
    std::shared_ptr<std::set<std::string>> mutedRooms = std::make_shared<std::set<std::string>>();
    std::shared_ptr<groupstest::ContactRows> contactRows = std::make_shared<groupstest::ContactRows>();
    // Written by all room widgets of a test in the order of the calls. Tests clear it to leave out
    // what opening a room has logged.
    std::vector<std::string> widgetLog;
    GroupChatListHooks savedLists;
};

// One message arriving in a room, with its author, its mentions and the muting, and what it has to
// cause: sounds, flashes, unread messages and unread mentions.
struct RoomArrival {
    const char* name;
    const char* author;
    bool muted;
    std::vector<std::string> mentions;
    int sounds, flashes, unread, mentionCount;
};

class RoomArrivalTable : public GroupPaneTest, public ::testing::WithParamInterface<RoomArrival> {};

// Delivers one message while another chat is open and another window is active, the situation in
// which an arrival has to be announced and counted as unread.
TEST_P(RoomArrivalTable, SoundsFlashesAndCounts) {
    const RoomArrival& c = GetParam();
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    // Another conversation is open, so the room's arrival does not select it.
    emit pane.chatStart(bob, true);
    // Lets the start of Bob's chat take effect, so that the room can't be opened as the first row
    // of an empty list.
    QCoreApplication::processEvents();
    QWidget elsewhere;  // the window the user works in
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    if (c.muted) mutedRooms->insert("team");
    XMPP::ChatMessageMarkup styling;
    // The account mentioned is what differs between the cases; the other two numbers are the same
    // for each mention.
    for (const auto& m : c.mentions) styling.mentions.push_back({m, 0, 1});
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000);
    pane.p_onReceiveGroupMessageWithStyling(R("team"), U(c.author), "hi", "m1", time, styling);
    const auto row = pane.RecentModel()->GetRecentChatItem(Key("team"));
    ASSERT_TRUE(row);
    EXPECT_EQ(static_cast<int>(Record().sounds.size()), c.sounds);
    EXPECT_EQ(Record().flashes, c.flashes);
    EXPECT_EQ(row->unreadCount, c.unread);
    EXPECT_EQ(row->unreadMentionCount, c.mentionCount);
    // The pane was not told of this room beforehand, so the message itself has to add it to the
    // group model.
    EXPECT_TRUE(pane.GroupModel()->GetGroup(R("team")));
}

TEST_F(GroupPaneTest, AMutedRoomDoesNotBringTheWindowForward) {
    // The pane is not shown in this test: an ordinary message has to make it visible, and one in a
    // muted room has to leave it hidden.
    for (const bool muted : {true, false}) {
        ChatMain pane;
        if (muted) mutedRooms->insert("team");
        else mutedRooms->clear();
        pane.p_onReceiveGroupMessage(R("team"), U("bob"), "hi", "m1", QDateTime::fromMSecsSinceEpoch(1700000000000));
        EXPECT_EQ(pane.isVisible(), !muted) << muted;
    }
}

// A muted room loses the sound but still flashes and counts as unread. Alice's own message from
// another device does nothing. The last case mentions dave once and alice twice, by bare address
// and with the resource, and still counts as one mention, because the count is of messages that
// mention her.
INSTANTIATE_TEST_SUITE_P(
    Rooms, RoomArrivalTable,
    ::testing::Values(RoomArrival{"fromBob", "bob", false, {}, 1, 1, 1, 0},
                      RoomArrival{"ownFromAnotherDevice", "alice", false, {}, 0, 0, 0, 0},
                      RoomArrival{"muted", "bob", true, {}, 0, 1, 1, 0},
                      RoomArrival{"twoMentionsCountOnce", "bob", false,
                                  {"dave@localhost", "alice@localhost", "alice@localhost/desk"}, 1, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes a room from its first occupants to the user's own leaving. The order matters: alice's
// presence makes the room joined, and her removal ends it whoever is still inside.
TEST_F(GroupPaneTest, MembersFollowOccupantsAndTheUserLeavingClearsTheRoom) {
    ChatMain pane;
    pane.p_updateGroupChatList({R("team"), R("ops")}, true);
    pane.p_groupChatStart(R("team"), false);  // the first row: the widget opens
    ASSERT_TRUE(pane.GroupModel()->IsGroupActive(R("team")));
    // Drops what opening the widget has logged, so the counts below cover the occupant updates
    // alone.
    widgetLog.clear();
    using XMPP::OccupantChange;
    // Alice's own occupant with affiliation 3 marks the room as joined and sets what she may do
    // there. It is reported as existing, like bob, and neither is someone who has just arrived.
    pane.p_UpdateOccupant("team", R("team"), Occupant("alice", 3), OccupantChange::Existing);
    pane.p_UpdateOccupant("team", R("team"), Occupant("bob"), OccupantChange::Existing);
    pane.p_UpdateOccupant("team", R("team"), Occupant("dave"), OccupantChange::New);
    pane.p_UpdateOccupant("team", R("team"), Occupant("dave"), OccupantChange::New);  // already there: no line
    // A new occupant gives one line in the conversation, and the repeated report of dave adds
    // none. The macro waits, running the event loop, until the line is there.
    ZUMI_TRY_COMPARE(std::count(widgetLog.begin(), widgetLog.end(), "joined dave"), 1);
    auto* members = pane.GroupModel()->GetMemberListModel(R("team"));
    // Alice, bob and dave: the second report of dave adds no second member either.
    EXPECT_EQ(members->rowCount(), 3);
    EXPECT_EQ(members->GetMyAffiliation(), 3);
    EXPECT_TRUE(pane.GroupModel()->GetGroup(R("team"))->joined);
    pane.p_UpdateOccupant("team", R("team"), Occupant("dave"), OccupantChange::Remove);
    ZUMI_TRY_COMPARE(std::count(widgetLog.begin(), widgetLog.end(), "left dave"), 1);
    EXPECT_FALSE(members->IsMember(U("dave")));
    // Among the five updates so far only the user's own entry may switch the conversation to its
    // active state, and just once.
    EXPECT_EQ(std::count(widgetLog.begin(), widgetLog.end(), "state 1"), 1);

    // The user's own removal closes the room instead of taking one member out: both flags fall,
    // the conversation gets state 2, and its controls are refreshed after that.
    pane.p_UpdateOccupant("team", R("team"), Occupant("alice"), OccupantChange::Remove);
    const auto team = pane.GroupModel()->GetGroup(R("team"));
    EXPECT_FALSE(team->joined || team->active);
    EXPECT_EQ(widgetLog.back(), "controls");
    EXPECT_EQ(std::count(widgetLog.begin(), widgetLog.end(), "state 2"), 1);
}

// A start named by the room alone, as a queued or scripted call may make it, opens the room as
// an explicit start does; a start without activation beside it, with rows already listed, only
// adds the row.
TEST_F(GroupPaneTest, ARoomStartGivenOnlyTheRoomOpensItAsAnActiveStart) {
    struct Row {
        const char* slot;
        const char* room;
        ChatType type;
    };
    // Group rooms and visits have separate slots with the same rule, so both are run through the
    // same steps, each on a pane of its own.
    for (const Row& row : {Row{"p_groupChatStart", "team", ChatTypeGroup}, Row{"p_visitChatStart", "c1_visit", ChatTypeVisit}}) {
        SCOPED_TRACE(row.slot);
        ChatMain pane;
        pane.resize(800, 600);
        pane.show();
        // Bob's chat is opened first, so the list has a row and there is an open conversation that
        // a start without activation must leave alone.
        emit pane.chatStart(bob, true);
        ZUMI_TRY_VERIFY(pane.p_GetActiveChatWidget() != nullptr);
        ChatWidget* before = pane.p_GetActiveChatWidget();
        const ChatItemId_t room{UID(R(row.room)), row.type};

        // The control: without activation and with a row listed, the room only gets its row.
        ASSERT_TRUE(QMetaObject::invokeMethod(&pane, row.slot, Q_ARG(UIDBare, R(row.room)), Q_ARG(bool, false)));
        // Gives a wrongly queued activation the chance to happen before the open conversation is
        // compared.
        QCoreApplication::processEvents();
        EXPECT_TRUE(pane.RecentModel()->GetRecentChatItem(room));
        EXPECT_EQ(before, pane.p_GetActiveChatWidget());

        // A slot with a default argument can also be invoked by name without it, because Qt
        // registers the shorter form as a method of its own. Left out, the argument has to mean
        // activation.
        ASSERT_TRUE(QMetaObject::invokeMethod(&pane, row.slot, Q_ARG(UIDBare, R(row.room))));
        ZUMI_TRY_VERIFY(pane.p_GetActiveChatWidget() && pane.p_GetActiveChatWidget()->GetChatId() == room);
    }
}

// In another language the invitation names the inviter and the room in the table's text; a
// name reading like a placeholder stays as it is.
TEST_F(GroupPaneTest, AnInvitationNamesTheInviterAndTheRoomInTheUsersLanguage) {
    // The table is JSON: each entry holds the English text, an empty second field here, and the
    // translation. It is static because the resource entry below keeps a pointer to these
    // characters.
    static constexpr std::string_view kGerman =
        R"([["%1% has added you to the %2% group", "", "%1% hat dich in die Gruppe %2% geholt"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    // The German table is in use while this object lives. It comes before the pane, so the texts
    // the pane makes are looked up in it.
    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    ChatMain pane;
    pane.p_OnReceiveGroupChatInvite(R("team"), "team", "bob@localhost");
    // "ops" is put in the list but has no stored name, so the invitation has to use the general
    // title.
    pane.p_updateGroupChatList({R("ops")}, true);
    // The escaped address decodes to the account "%2%", which looks just like the placeholder for
    // the room.
    pane.p_OnReceiveGroupChatInvite(R("ops"), "ops", "\\252\\25@localhost");
    ASSERT_EQ(notified->shown.size(), 2u);
    EXPECT_EQ(notified->shown[0], "zumi1|Group Chat Invitation|bob hat dich in die Gruppe Team geholt|chat/group/team_chat");
    // The inviter's "%2%" has to survive. Filling in the name first and then searching the whole
    // text for "%2%" would write the room's title into the inviter's place. The notification's
    // title stays English because the table has no entry for it.
    EXPECT_EQ(notified->shown[1], "zumi2|Group Chat Invitation|%2% hat dich in die Gruppe Empty Group Chat geholt|"
                                  "chat/group/ops_chat");
}

TEST_F(GroupPaneTest, InvitationsShowAtMostFiveAndLeaveAfterTheirTime) {
    ChatMain pane;
    // The escaped account decodes to "<b>x", and the expected text holds it unchanged.
    pane.p_OnReceiveGroupChatInvite(R("team"), "team", "\\3cb\\3ex@localhost");
    ASSERT_EQ(notified->shown.size(), 1u);
    EXPECT_EQ(notified->shown[0], "zumi1|Group Chat Invitation|<b>x has added you to the Team group|chat/group/team_chat");
    pane.p_updateGroupChatList({R("ops")}, true);
    // Five more make six in total, one above the limit, so the sixth has to push out the oldest,
    // number 1.
    for (int i = 0; i < 5; ++i) pane.p_OnReceiveGroupChatInvite(R("ops"), "ops", "bob@localhost");
    EXPECT_EQ(notified->shown.back(), "zumi6|Group Chat Invitation|bob has added you to the Empty Group Chat group|"
                                      "chat/group/ops_chat");
    EXPECT_EQ(notified->removed, (std::vector<std::string>{"zumi1"}));
    EXPECT_EQ(pane.InvitationQueue().size(), 5u);
    ASSERT_EQ(notified->timerMs.size(), 6u);
    // The delay is in milliseconds, so an invitation leaves after 302 seconds. Index 1 is the
    // second invitation.
    EXPECT_EQ(notified->timerMs[1], 302000);
    // The first timer belongs to the invitation that was pushed out. It must not remove anything,
    // least of all the one now at the front of the queue.
    notified->timers[0]();  // already gone: nothing more
    // This one still stands, so its timer removes number 2 and leaves number 3 at the front.
    notified->timers[1]();
    EXPECT_EQ(notified->removed, (std::vector<std::string>{"zumi1", "zumi2"}));
    EXPECT_EQ(pane.InvitationQueue().front(), "zumi3");
}

// Walks over the threshold in both directions: 36 rooms don't ask, the 37th does, and leaving it
// brings the answer back to no.
TEST_F(GroupPaneTest, ManageWindowAsksFromThirtySevenActiveRooms) {
    ChatMain pane;
    std::set<UIDBare> rooms;
    for (int i = 0; i < 36; ++i) rooms.insert(R("r" + std::to_string(i)));
    pane.p_updateGroupChatList(rooms, true);
    EXPECT_FALSE(pane.p_ShouldShowManageGroupChatsWindow());
    // With false as the second argument the rooms are added to those already listed, which gives
    // 36 + 1 = 37.
    pane.p_updateGroupChatList({R("r36")}, false);
    EXPECT_TRUE(pane.p_ShouldShowManageGroupChatsWindow());
    pane.p_OnLeaveGroupChat(R("r36"));
    EXPECT_FALSE(pane.p_ShouldShowManageGroupChatsWindow());
}

// Types into the pane's search field and checks the views that show the result, first with matches
// in all three sections, then with none, and then in the group view with its own message.
TEST_F(GroupPaneTest, SearchListsRecentChatsContactsAndGroupsOrSaysNothingMatched) {
    contactRows->Add("terry", "Terry", "Long");
    contactRows->Add("bob", "Bob", "Stone");
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    pane.p_updateGroupChatList({R("team"), R("ops")}, true);
    // "te" is found in "Terrace", "Terry" and "tess", one for each section. Bob Stone doesn't
    // contain it and stays out.
    pane.p_updateGroupChatInfo(R("ops"), {true, "Ops Terrace"});
    pane.RecentModel()->CreateRecentChat({UID(U("tess")), ChatTypeSingle});
    auto* search = pane.Form()->searchChatInput;
    search->setText("te");
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane.MergedTree());
    EXPECT_TRUE(pane.Form()->listAllChat->isVisible());
    std::vector<std::string> headers;
    for (int row = 0; row < pane.MergedTree()->rowCount(); ++row)
        headers.push_back(pane.MergedTree()->index(row, 0).data(MergedHeaderTitleRole).toString().toStdString());
    EXPECT_EQ(headers, (std::vector<std::string>{"Recent Chats", "Contacts", "Groups"}));
    // The room "team" has "te" in its account but no title in the group model, and it isn't
    // counted, so the match is made on the title shown.
    EXPECT_EQ(pane.MergedTree()->rowCount(pane.MergedTree()->index(2, 0)), 1);  // "Ops Terrace"

    search->setText("nobody here");
    ZUMI_TRY_VERIFY(pane.Form()->panelSearchNotFound->isVisible());
    EXPECT_FALSE(pane.Form()->listAllChat->isVisible());
    EXPECT_EQ(pane.Form()->labSearchString->text(), "nobody here");

    // The group view lists rooms with recent chats too.
    search->clear();
    pane.SetViewMode(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.Form()->listGroups->isVisible());
    // The group view uses another proxy than the merged tree, and this one doesn't hide rooms for
    // having a recent chat.
    EXPECT_EQ(pane.GroupsSearchProxy()->rowCount(), 2);
    search->setText("zzz");
    ZUMI_TRY_VERIFY(pane.Form()->labNoMatchFound->isVisible());
}

// While a search filters the recent chats, the open chat's row may leave the list and another
// take its place; emptying the field marks the open chat's row again, and opens nothing else.
TEST_F(GroupPaneTest, EmptyingTheSearchMarksTheOpenChatsRowAgain) {
    using zumi_test::PumpUntil;
    contactRows->Add("dave", "Dave", "Moss");
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    // Keyboard focus needs an active window, and the text is typed with key events further down.
    QApplication::setActiveWindow(&pane);
    // Dave is started first and Bob second, so Bob's chat is the open one and Dave's row is there
    // to take its place.
    emit pane.chatStart(U("dave"), true);
    emit pane.chatStart(U("bob"), true);
    QAbstractItemView* list = pane.Form()->listRecentChat;
    // Gives the account of the marked row, an empty string when nothing is marked, and "?" for a
    // marked row without an item. A failed wait prints it, so the three outcomes can be told
    // apart.
    auto selectedAccount = [list]() -> std::string {
        const QModelIndexList rows = list->selectionModel() ? list->selectionModel()->selectedIndexes() : QModelIndexList();
        if (rows.isEmpty()) return "";
        const auto item = rows.first().data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
        return item ? item->uid.account_name() : "?";
    };
    auto openAccount = [&pane]() -> std::string {
        ChatWidget* open = pane.p_GetActiveChatWidget();
        return open ? open->GetChatId().uid.account_name() : "";
    };
    ASSERT_TRUE(PumpUntil([&] { return selectedAccount() == "bob" && openAccount() == "bob"; }))
        << selectedAccount() << " / " << openAccount();
    // Kept to compare the widget itself later: the same account in a newly made widget would mean
    // that the chat had been opened again.
    ChatWidget* open = pane.p_GetActiveChatWidget();

    QLineEdit* search = pane.Form()->searchChatInput;
    search->setFocus();
    // "da" matches Dave but not Bob, so the open chat's row is filtered out while its conversation
    // stays open.
    QTest::keyClicks(search, "da");
    ASSERT_TRUE(PumpUntil([&] { return pane.Form()->listAllChat->isVisible(); }));

    search->clear();
    ASSERT_TRUE(PumpUntil([&] { return list->isVisible(); }));
    EXPECT_TRUE(PumpUntil([&] { return selectedAccount() == "bob"; })) << "marked: " << selectedAccount();
    // Typing and clearing opened nothing else.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.p_GetActiveChatWidget(), open);

    // A chat chosen among the results is the one marked and open afterwards.
    search->setFocus();
    QTest::keyClicks(search, "da");
    ASSERT_TRUE(PumpUntil([&] { return pane.Form()->listAllChat->isVisible(); }));
    // Calls the handler directly, as a click on Dave under "Recent Chats" would. Unlike clearing
    // the field, this has to change the open chat, and it empties the search as well.
    pane.p_OnSearchChatListRecentChatSelected(U("dave"), ChatTypeSingle);
    EXPECT_TRUE(PumpUntil([&] { return openAccount() == "dave" && selectedAccount() == "dave"; }))
        << selectedAccount() << " / " << openAccount();
    EXPECT_TRUE(search->text().isEmpty());
}

// The manage window over the pane: which rooms it lists and in what order, what it does to the
// attaching of waiting rooms, and how the pane opens, refreshes and closes it.
class ManageGroupChatsTest : public GroupPaneTest {
protected:
    // Replaces both sets of calls that the manage window and its rows use. The room calls are
    // logged as "attach" and "stop" so that a test can compare their order.
    void SetUp() override {
        GroupPaneTest::SetUp();
        savedCalls = GroupRoomCalls::Get();
        GroupRoomCalls calls;
        auto log = roomLog;
        // Reads the fixture's member at the time of the call, so a test may change the limit
        // before it makes its window.
        calls.maxRooms = [this] { return limit; };
        calls.roomCount = [] { return 0; };
        calls.attachPendingRooms = [log] { log->push_back("attach"); };
        calls.stopAttachingPendingRooms = [log] { log->push_back("stop"); };
        GroupRoomCalls::Set(calls);
        savedRows = ManageGroupChatsHooks::Get();
        ManageGroupChatsHooks rows;
        // Rows ask for affiliations when they are shown; here the request goes nowhere, and tests
        // set an affiliation themselves.
        rows.requestAffiliationLists = [](const UIDBare&) {};
        ManageGroupChatsHooks::Set(rows);
    }
    // Both saved sets go back before the base fixture is taken down, since one of the replacements
    // points into this object.
    void TearDown() override {
        ManageGroupChatsHooks::Set(savedRows);
        GroupRoomCalls::Set(savedCalls);
        GroupPaneTest::TearDown();
    }
    // A named, persistent room of the user's list with its last activity (0: none recorded).
    void AddRoom(ChatMain& pane, const std::string& name, const std::string& title, int64_t lastMs) {
        // With false the room is added to the ones already listed, so several calls build up a
        // list.
        pane.p_updateGroupChatList({R(name)}, false);
        pane.p_updateGroupChatInfo(R(name), uiGroupChatInfo_t{true, title});
        // Without a time no recent chat is made at all, which is how a room without recorded
        // activity looks to the window.
        if (lastMs == 0) return;
        pane.RecentModel()->CreateRecentChat(Key(name));
        pane.RecentModel()->UpdateRecentChatLastMessage(Key(name), "hi", lastMs);
    }
    // The pane shown with rooms "r1" (owned by the user, its conversation open) and "r2".
    void ShowOwnersRoomOneBesideTwo(ChatMain& pane) {
        pane.resize(800, 600);
        pane.show();
        AddRoom(pane, "r1", "One", 1700000000000);
        AddRoom(pane, "r2", "Two", 1700000100000);
        // Affiliation 3 makes the user the owner, as deleting the room needs.
        pane.GroupModel()->SetMemberRoleAffiliation(R("r1"), U("alice"), 2, 3);
        pane.recentChatSelected(R("r1"), ChatTypeGroup);
    }
    // Reads the titles from the window's own proxy, so the result shows its filter and its order,
    // not those of the group model.
    static std::vector<std::string> Listed(const ManageGroupChatsWindow& window) {
        std::vector<std::string> names;
        const QAbstractItemModel* proxy = window.Proxy();
        for (int row = 0; row < proxy->rowCount(); ++row)
            names.push_back(GetGroupChatDisplayName(*proxy->index(row, 0).data().value<groupChatItemInfoPtr_t>()));
        return names;
    }

    int limit = 48;
    std::shared_ptr<std::vector<std::string>> roomLog = std::make_shared<std::vector<std::string>>();
    GroupRoomCalls savedCalls;
    ManageGroupChatsHooks savedRows;
};

// A row's texts and its confirmation come from the client's language tables; without a table
// they read as written.
TEST_F(GroupPaneTest, AManagedRowAndItsConfirmationTakeTheirTextsFromTheLanguageTables) {
    // One entry for each text that is read below. The box's title and the row's button have
    // separate entries, "Leave Group" and "Leave".
    static constexpr std::string_view kGerman =
        R"([["owner", "", "Besitzer"], ["Delete", "", "Entfernen"], ["Leave", "", "Verlassen"],)"
        R"( ["Leave Group", "", "Gruppe verlassen"], ["Cancel", "", "Abbrechen"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    struct Texts {
        std::string owner, remove, leave, title, cancel;
    };
    // Builds a new row on each call and reads its texts, so they come from the table in use at
    // that moment. The English and German results then differ by the table alone.
    const auto read = [] {
        QWidget window;
        auto* row = new ManageGroupChatsItemWidget(&window);
        window.show();
        Texts t{row->findChild<QLabel*>("labOwner")->text().toStdString(),
                row->findChild<QPushButton*>("btnDelete")->text().toStdString(),
                row->findChild<QPushButton*>("btnLeave")->text().toStdString(), {}, {}};
        // The confirmation is opened for its title and its cancel button and closed again without
        // an answer.
        if (QMessageBox* box = row->ConfirmLeave()) {
            t.title = box->windowTitle().toStdString();
            if (auto* cancel = box->findChild<QPushButton*>("btnCancel")) t.cancel = cancel->text().toStdString();
            box->close();
        }
        return t;
    };
    const Texts english = read();
    EXPECT_EQ(english.remove, "Delete");
    EXPECT_EQ(english.title, "Leave Group");
    // The lambda limits the German table to this one reading; it is taken out of use when the
    // lambda returns.
    const Texts german = [&] {
        const zumi_test::LanguageTablesInUse inGerman(tables, "de");
        return read();
    }();
    EXPECT_EQ(german.owner, "Besitzer");
    EXPECT_EQ(german.remove, "Entfernen");
    EXPECT_EQ(german.leave, "Verlassen");
    EXPECT_EQ(german.title, "Gruppe verlassen");
    EXPECT_EQ(german.cancel, "Abbrechen");
}

// The member count and the date of a managed row come from the language tables too, their
// placeholders filled after the translation; a room with no members says nothing.
TEST_F(GroupPaneTest, AManagedRowCountsMembersAndDatesItsActivityInTheUsersLanguage) {
    // The placeholder "%1%" is part of the text that is looked up. A lookup after the number had
    // been filled in would search for "3 members" and find nothing.
    static constexpr std::string_view kGerman =
        R"([["%1% members", "", "%1% Mitglieder"], ["Last updated %1%", "", "Zuletzt %1%"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    GroupChatListModel model(GroupChatListEnvironment{}, nullptr);
    const UIDBare room("r7_chat", "conference.zumi.test"), empty("r8_chat", "conference.zumi.test");
    model.AddGroupChat(room);
    model.AddGroupChat(empty);
    for (const char* account : {"ann", "bob", "cid"}) model.AddMemberToGroup(room, UIDBare(account, "zumi.test"));
    // Noon in local time, far from midnight on either side, so the date expected below is clearly
    // the 9th of March.
    const QDateTime activity(QDate(2026, 3, 9), QTime(12, 0));
    model.GetGroup(room)->lastActivity = static_cast<uint64_t>(activity.toMSecsSinceEpoch());
    // The empty room gets the same time, so its blank text is due to the missing members and not
    // to a missing date.
    model.GetGroup(empty)->lastActivity = static_cast<uint64_t>(activity.toMSecsSinceEpoch());
    // Makes a new row widget for the model row on each call, so the second reading of row 0 is
    // translated afresh.
    const auto info = [&](int row) {
        QWidget window;
        auto* item = new ManageGroupChatsItemWidget(&window);
        item->SetModelIndex(model.index(row, 0));
        return item->findChild<QLabel*>("labInfo")->text().toStdString();
    };
    // The separator is put between the two parts after translation; it is markup and in neither of
    // the table's entries.
    const std::string dot = "   <b>\u00b7</b>   ";
    EXPECT_EQ(info(0), "3 members" + dot + "Last updated 03/09/2026");
    EXPECT_EQ(info(1), "") << "a room without members shows no count and no date";
    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    // The words change and the date keeps its form, since only the text around it comes from the
    // table.
    EXPECT_EQ(info(0), "3 Mitglieder" + dot + "Zuletzt 03/09/2026");
}

TEST_F(ManageGroupChatsTest, ListsAvailableRoomsOldestActivityFirstAndNamesTheServersLimit) {
    // Set before the window is made, because its description names the limit. The value differs
    // from the fixture's 48, so a fixed number in the text would be noticed.
    limit = 30;
    ChatMain pane;
    AddRoom(pane, "r1", "Recent", 1700000300000);
    AddRoom(pane, "r2", "older", 1700000100000);
    AddRoom(pane, "r3", "beta", 0);
    AddRoom(pane, "r4", "Alpha", 0);
    AddRoom(pane, "r5", "Gone", 1700000000000);
    // Leaving "r5" keeps it from being available, and although it has the oldest recorded time it
    // must not appear in the list.
    pane.p_OnLeaveGroupChat(R("r5"));
    ManageGroupChatsWindow window(pane.GroupModel(), pane.RecentModel(), nullptr);
    // No recorded time counts as the oldest; equal times go by name, case aside. A room the
    // list holds but not as available is left out.
    EXPECT_EQ(Listed(window), (std::vector<std::string>{"Alpha", "beta", "older", "Recent"}));
    EXPECT_TRUE(window.Description()->text().startsWith("You are limited to 30 group chats."))
        << window.Description()->text().toStdString();
    // Making the window is enough to stop the attaching of waiting rooms; it doesn't have to be
    // shown.
    EXPECT_EQ(*roomLog, std::vector<std::string>{"stop"});
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

// Goes through the window's life from the menu: opened, changed from outside, replaced by a second
// one, and closed. The window is the child of a cover over the pane, so both have to go together.
TEST_F(ManageGroupChatsTest, PaneMenuOpensOneWindowOverACoverThatLeavingShrinksAndClosingRemoves) {
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    AddRoom(pane, "r1", "One", 0);
    AddRoom(pane, "r2", "Two", 0);
    QAction* action = pane.Form()->actionManageGroupChats;
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    // QPointer turns null when the object is deleted, which is how the test sees that a closed
    // window is really gone.
    QPointer<ManageGroupChatsWindow> first = pane.ManageWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    QPointer<QWidget> cover = first->parentWidget();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->objectName(), "coverWidget");
    EXPECT_EQ(first->Proxy()->rowCount(), 2);

    // Leaving a room from anywhere takes it off the open window's list.
    pane.p_OnLeaveGroupChat(R("r1"));
    // The open window reads the pane's group model through its proxy, so the row disappears
    // without a reopening.
    EXPECT_EQ(Listed(*first), std::vector<std::string>{"Two"});

    // Opening again replaces the window: the first closes, its cover goes, the menu's close
    // lets waiting rooms in.
    roomLog->clear();
    action->trigger();
    QPointer<ManageGroupChatsWindow> second = pane.ManageWindow();
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    // The old window and its cover are deleted a little later by the event loop, so the test waits
    // for both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first && !cover; }, 5000));
    // The order shows that the first window closes, which lets rooms attach, before the second one
    // stops them again. The other way round rooms would go on attaching while a window is open.
    EXPECT_EQ(*roomLog, (std::vector<std::string>{"attach", "stop"}));

    QPointer<QWidget> secondCover = second->parentWidget();
    roomLog->clear();
    second->findChild<QPushButton*>("btnDone")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second && !secondCover; }, 5000));
    // Closing lets the waiting rooms attach once; a second entry would mean that closing was
    // handled twice.
    EXPECT_EQ(*roomLog, std::vector<std::string>{"attach"});
    EXPECT_EQ(pane.ManageWindow(), nullptr);
}

// Opened on its own or by the pane over a shown main window, the warning shows at once; its
// manage button opens the pane's manage window, whose close goes on once and ends the warning
// (and the pane's cover).
TEST_F(ManageGroupChatsTest, LimitWarningsManageButtonOpensThePanesWindowAndItsCloseGoesOn) {
    // Both ways of opening the warning have to behave the same after the manage button; only the
    // pane's way puts a cover beneath it.
    for (const bool byPane : {false, true}) {
        SCOPED_TRACE(byPane ? "through the pane" : "on its own");
        ChatMain pane;
        pane.resize(800, 600);
        pane.show();
        AddRoom(pane, "r1", "One", 0);
        // Counts the runs of the continuation handed to the warning, because running it twice is
        // as wrong as not running it.
        int wentOn = 0;
        if (byPane)
            emit ChatsHub::Instance().GroupChatLimitWarning(false, [&] { ++wentOn; }, false);
        else
            ShowGroupChatLimitWarning(false, [&] { ++wentOn; });
        QPointer<GroupChatLimitWarningWindow> warning = byPane ? pane.LimitWarningWindow() : OpenGroupChatLimitWarning();
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->isVisible());
        // On its own the warning has no cover. The null pointer then already counts as gone in the
        // wait at the end.
        QPointer<QWidget> cover = byPane ? warning->parentWidget() : nullptr;
        bool warningClosed = false;
        // Notes the signal itself, which is expected as soon as the manage window is closed, while
        // the deletion of the warning may take longer.
        QObject::connect(warning, &GroupChatLimitWarningWindow::onClose, [&] { warningClosed = true; });
        warning->findChild<QPushButton*>("btnManageGroupChats")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.ManageWindow() != nullptr; }, 5000));
        EXPECT_EQ(pane.ManageWindow()->Proxy()->rowCount(), 1);
        // The warning waits while the user manages his rooms.
        EXPECT_TRUE(warning);
        EXPECT_EQ(wentOn, 0);
        pane.ManageWindow()->findChild<QPushButton*>("btnDone")->click();
        // Checked right after the click without a wait: closing the manage window runs the
        // continuation directly.
        EXPECT_EQ(wentOn, 1);
        EXPECT_TRUE(warningClosed);
        // The warning goes with it: left open, its "Not Now" would run the continuation again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !warning && !cover && !pane.ManageWindow(); }, 5000));
        // Counted again after the windows are gone, since their closing could have run the
        // continuation a second time.
        EXPECT_EQ(wentOn, 1);
    }
}

// The room service's warning at sign-in comes before the main window shows: the pane builds it
// over a cover of the main window and keeps it hidden until the main window's show asks; a later
// warning retitles it. "Not Now" goes on once and takes the cover with it.
TEST_F(ManageGroupChatsTest, LimitWarningWaitsForTheMainWindowAndIsOneWindowOverACover) {
    QWidget main;
    main.resize(800, 600);
    // The pane is a child of the main window, which deletes it. The main window isn't shown yet,
    // as at sign-in.
    auto* pane = new ChatMain(&main);
    int wentOn = 0;
    // True as the first argument means that the limit is reached and false that it is near, as the
    // two titles show.
    emit ChatsHub::Instance().GroupChatLimitWarning(true, [&] { ++wentOn; }, false);
    // Counts the windows under the main window afresh on each call, so a second warning made by
    // mistake would be found even if the pane no longer pointed to the first.
    const auto warnings = [&] { return main.findChildren<GroupChatLimitWarningWindow*>(); };
    ASSERT_EQ(warnings().size(), 1);
    QPointer<GroupChatLimitWarningWindow> warning = warnings().front();
    EXPECT_EQ(pane->LimitWarningWindow(), warning.data());
    EXPECT_FALSE(warning->isVisible());
    QPointer<QWidget> cover = warning->parentWidget();
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->objectName(), "coverWidget");
    // The cover belongs to the main window and not to the pane, so the warning blocks the whole
    // window.
    EXPECT_EQ(cover->parentWidget(), &main);
    EXPECT_EQ(warning->Title()->text(), "Group Chat Limit Reached");

    // This continuation adds 100, so the count at the end tells which of the two has run.
    emit ChatsHub::Instance().GroupChatLimitWarning(false, [&] { wentOn += 100; }, false);
    ASSERT_EQ(warnings().size(), 1);
    EXPECT_EQ(warning->Title()->text(), "Group Chat Limit Approaching");
    EXPECT_FALSE(warning->isVisible());

    main.show();
    // Showing the main window doesn't bring up the warning by itself here; the page has to be
    // asked, through the interface the main window uses.
    static_cast<IChatsPage*>(pane)->ShowGroupChatLimitWarning();
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->windowModality(), Qt::WindowModal);
    // Shown again, the main window neither adds a window nor changes the title.
    static_cast<IChatsPage*>(pane)->ShowGroupChatLimitWarning();
    EXPECT_EQ(warnings().size(), 1);
    EXPECT_EQ(warning->Title()->text(), "Group Chat Limit Approaching");

    warning->findChild<QPushButton*>("btnNotNow")->click();
    // 1 and not 100 or 101: the first continuation is kept, and the second warning changes the
    // title alone.
    EXPECT_EQ(wentOn, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warning && !cover; }, 5000));
    // With the pane's pointer cleared, a later warning can be built anew.
    EXPECT_EQ(pane->LimitWarningWindow(), nullptr);
}

// An owner deletes a room from its manage row: the row, the room's recent chat row and its open
// conversation go at once, before the server's room list says anything; the room is destroyed.
TEST_F(ManageGroupChatsTest, DeletingARoomFromItsRowTakesItOutOfThePaneAtOnce) {
    std::vector<std::string> destroyed;
    // Copies the hooks of the fixture and changes one, so the affiliation request stays silent.
    ManageGroupChatsHooks rows = ManageGroupChatsHooks::Get();
    rows.destroyRoom = [&](const std::string& room) { destroyed.push_back(room); };
    ManageGroupChatsHooks::Set(rows);
    ChatMain pane;
    ShowOwnersRoomOneBesideTwo(pane);
    // Held to see later that the conversation is deleted and not merely hidden.
    QPointer<ChatWidget> conversation = pane.p_GetActiveChatWidget();
    ASSERT_TRUE(conversation);
    pane.Form()->actionManageGroupChats->trigger();
    ManageGroupChatsWindow* window = pane.ManageWindow();
    ASSERT_TRUE(window);
    ManageGroupChatsItemWidget* row = nullptr;
    // The rows get their widgets once the shown view has been laid out, so the row of "r1" is
    // waited for and picked by its room name.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The row widget is no Q_OBJECT: found by name, then cast.
            for (QWidget* w : window->findChildren<QWidget*>("ManageGroupChatsItemWidget"))
                if (auto* r = dynamic_cast<ManageGroupChatsItemWidget*>(w); r && r->RoomName() == "r1") row = r;
            return row != nullptr;
        },
        5000));
    // Opens the confirmation without blocking, which leaves the test free to press its confirming
    // button.
    QMessageBox* box = row->ConfirmDelete();
    ASSERT_TRUE(box);
    box->findChild<QPushButton*>("btnCaution")->click();

    // No new room list was delivered in between, so these changes come from the deletion itself.
    // "r2" and its recent chat have to stay as they were.
    EXPECT_EQ(Listed(*window), std::vector<std::string>{"Two"});
    EXPECT_EQ(pane.RecentModel()->GetRecentChatItem(Key("r1")), nullptr);
    EXPECT_NE(pane.RecentModel()->GetRecentChatItem(Key("r2")), nullptr);
    EXPECT_EQ(pane.GroupModel()->GetGroup(R("r1")), nullptr);
    EXPECT_EQ(pane.p_GetActiveChatWidget(), nullptr);
    // The pane lets go of the conversation at once, while the widget is deleted later by the event
    // loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !conversation; }, 5000));
    // The hook receives the room's bare name, without the "_chat" of its account, and exactly
    // once.
    EXPECT_EQ(destroyed, std::vector<std::string>{"r1"});
}

// The room's own "Delete Group" (its info menu's row and confirmation) does what the manage row's
// Delete does: the room is destroyed, and its rows and conversation leave the pane at once.
TEST_F(ManageGroupChatsTest, DeletingARoomFromItsConversationTakesItOutOfThePane) {
    std::vector<std::string> destroyed;
    // Deleting from the conversation goes through the room calls, not through the manage rows'
    // hooks, so it is recorded here.
    GroupRoomCalls calls = GroupRoomCalls::Get();
    calls.destroy = [&](const std::string& room) { destroyed.push_back(room); };
    GroupRoomCalls::Set(calls);
    ChatWidgetFactory widgets = ChatWidgetFactory::Get();
    // Puts the real conversation in place of the recording one for group rooms, because its delete
    // action is under test. Other chats are handed on to the fixture's factory, which the lambda
    // keeps a copy of.
    widgets.create = [other = widgets.create](const ChatItemId_t& chat, QWidget* parent) -> ChatWidget* {
        if (chat.type == ChatTypeGroup) return new GroupChat(UIDBare(chat.uid), parent);
        return other(chat, parent);
    };
    ChatWidgetFactory::Set(widgets);
    ChatMain pane;
    ShowOwnersRoomOneBesideTwo(pane);
    // The cast also proves that the pane took its widget from the factory above; with the
    // recording widget it would give null.
    QPointer<GroupChat> conversation = dynamic_cast<GroupChat*>(pane.p_GetActiveChatWidget());
    ASSERT_TRUE(conversation);
    // Stands for the menu's row and leads to a confirmation. Nothing is destroyed until that is
    // answered.
    conversation->p_OnActionDeleteGroup();
    QMessageBox* box = nullptr;
    // The action doesn't return its box, so the test looks for a visible one among the pane's
    // children.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMessageBox* b : pane.findChildren<QMessageBox*>())
                if (b->isVisible()) box = b;
            return box != nullptr;
        },
        5000));
    box->findChild<QPushButton*>("btnCaution")->click();

    EXPECT_EQ(destroyed.size(), 1u);
    // The same results as for the manage row: the room and its recent chat are gone at once, no
    // conversation is open, and "r2" is untouched.
    EXPECT_EQ(pane.RecentModel()->GetRecentChatItem(Key("r1")), nullptr);
    EXPECT_NE(pane.RecentModel()->GetRecentChatItem(Key("r2")), nullptr);
    EXPECT_EQ(pane.GroupModel()->GetGroup(R("r1")), nullptr);
    EXPECT_EQ(pane.p_GetActiveChatWidget(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !conversation; }, 5000));
}

}  // namespace
