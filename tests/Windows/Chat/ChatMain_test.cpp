// The chats pane on recorded surroundings: what an arrival sounds, flashes, shows and counts,
// and what closing the pane asks.
#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <future>
#include <thread>

#include <QSignalSpy>

#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "ChatPaneTestSupport.h"
#include "support/WaitUntil.h"
#include "RecentChats/RecentChatTestSupport.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"
#include "support/LanguageTablesInUse.h"

namespace {

struct Arrival {
    const char* from;      // "bob" or "carol"
    uint32_t afterMs;      // tick advance before it arrives
    bool carbon = false;
    bool priority = false;
};

struct ArrivalCase {
    const char* name;
    bool paneShown;
    bool readingBob;  // bob's chat is open and the pane's window active
    uint32_t idleMs;
    std::vector<Arrival> arrivals;
    std::vector<int> sounds;
    std::vector<std::string> balloons;
    int bobUnread;
    int flashes;
};

class ArrivalTable : public ChatPaneTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTable, SoundsBalloonsUnreadAndFlashes) {
    const ArrivalCase& c = GetParam();
    ChatMain pane;
    pane.resize(800, 600);
    QWidget elsewhere;  // the window the user works in, when not reading the chat
    if (c.paneShown) pane.show();
    if (c.readingBob) {
        emit pane.chatStart(bob, true);
        QCoreApplication::processEvents();
        ASSERT_NE(pane.p_GetActiveChatWidget(), nullptr);
        QApplication::setActiveWindow(&pane);
        ASSERT_TRUE(pane.p_IsChatUIActive());
    } else {
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
    }
    Record().idle = c.idleMs;
    QDateTime sent = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    for (const Arrival& arrival : c.arrivals) {
        Record().tick += arrival.afterMs;
        sent = sent.addMSecs(arrival.afterMs + 1);
        const UIDBare from = std::string(arrival.from) == "bob" ? bob : carol;
        emit pane.messageReceived(from, "hello", "id", sent, arrival.carbon, arrival.priority, 30, sent);
    }
    EXPECT_EQ(Record().sounds, c.sounds);
    EXPECT_EQ(Record().balloons, c.balloons);
    const recentChatItemInfoPtr_t row = RowOf(pane, bob);
    ASSERT_NE(row, nullptr) << "every arrival leaves its chat's row";
    EXPECT_EQ(row->unreadCount, c.bobUnread);
    EXPECT_EQ(Record().flashes, c.flashes);
    // A hidden pane comes up with the chat's row current.
    EXPECT_TRUE(pane.isVisible());
    if (!c.paneShown) {
        EXPECT_EQ(pane.Form()->listRecentChat->currentIndex().row(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ChatMain, ArrivalTable,
    ::testing::Values(
        ArrivalCase{"FirstMessage", true, false, 0, {{"bob", 0}}, {3}, {"bob"}, 1, 1},
        ArrivalCase{"Carbon", true, false, 0, {{"bob", 0, true}}, {}, {}, 0, 1},
        ArrivalCase{"CarbonThenMessage", true, false, 0, {{"bob", 0, true}, {"bob", 2000}}, {3}, {}, 1, 2},
        ArrivalCase{"ReadingIdle19900", true, true, 19900, {{"bob", 0}}, {}, {}, 0, 0},
        ArrivalCase{"ReadingIdle20000", true, true, 20000, {{"bob", 0}}, {3}, {}, 0, 0},
        ArrivalCase{"ReadingIdleUnknown", true, true, 0xFFFFFFFFu, {{"bob", 0}}, {3}, {}, 0, 0},
        ArrivalCase{"ReadingPriority", true, true, 0, {{"bob", 0, false, true}}, {4}, {}, 0, 0},
        ArrivalCase{"TwoOrdinaryWithinOneSecond", true, false, 0, {{"bob", 0}, {"carol", 999}}, {3}, {"bob", "carol"}, 1,
                    2},
        ArrivalCase{"TwoOrdinaryJustOverOneSecond", true, false, 0, {{"bob", 0}, {"bob", 1001}}, {3, 3}, {"bob"}, 2, 2},
        ArrivalCase{"PriorityWithinOneSecondOfOrdinary", true, false, 0, {{"bob", 0}, {"bob", 500, false, true}},
                    {3, 4}, {"bob"}, 2, 2},
        ArrivalCase{"HiddenPane", false, false, 0, {{"bob", 0}}, {3}, {"bob"}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The first sound plays however young the tick is.
TEST_F(ChatPaneTest, FirstSoundIsNotThrottledByAYoungTick) {
    ChatMain pane;
    pane.show();
    Record().tick = 10;
    emit pane.messageReceived(bob, "hi", "id", QDateTime::currentDateTimeUtc(), false, false, 0, QDateTime());
    EXPECT_EQ(Record().sounds, std::vector<int>{3});
}

// Core threads emit on the hub while panes come and go: a queued event never reaches a pane that
// is gone (the sanitizers watch).
TEST_F(ChatPaneTest, PanesComeAndGoWhileAWorkerEmitsThroughTheHub) {
    int delivered = 0;
    QObject counter;
    QObject::connect(&ChatsHub::Instance(), &ChatsHub::OnIncrementUnreadCount, &counter, [&] { ++delivered; });
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> sent{0};
    // The worker goes on until the panes have seen some of its messages: on a loaded machine it
    // may send its first 10,000 before any pane lives.
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        const QDateTime base = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        for (int i = 0; i < 10000 || !stop.load(); ++i) {
            emit ChatsHub::Instance().messageReceived(bob, "x", std::to_string(i), base.addMSecs(i + 1), false, false,
                                                      0, QDateTime());
            ++sent;
            if (i >= 10000) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no flood
        }
    });
    int panes = 0;
    for (; panes < 2000 && (panes < 2 || sent.load() < 10000 || delivered == 0); ++panes) {
        auto pane = std::make_unique<ChatMain>();
        pane->show();
        go = true;
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
        pane.reset();
    }
    stop = true;
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_GE(sent.load(), 10000);
    EXPECT_GT(delivered, 0) << "messages reached the panes while they lived";
}

// The hub is first reached from whichever thread emits on it first, in the program a core thread
// that runs no Qt event loop. What the pane relays through it reaches the hub's listeners at
// once: queued to the hub's thread, every arrival left an event there that nothing ever ran.
TEST_F(ChatPaneTest, UnreadCountsRelayedThroughTheHubReachItsListenersAtOnce) {
    ChatsHub& hub = ChatsHub::Instance();
    QThread* gui = QThread::currentThread();
    // Where an earlier test's worker thread reached the hub first, it already belongs to a thread
    // that runs no loop; otherwise it goes to one held busy until the check is done.
    QThread elsewhere;
    std::promise<void> release;
    const bool moved = hub.thread() == gui;
    if (moved) {
        elsewhere.start();
        hub.moveToThread(&elsewhere);
        std::shared_future<void> released = release.get_future().share();
        QMetaObject::invokeMethod(&hub, [released] { released.wait(); }, Qt::QueuedConnection);
    }
    // The hub comes back to this thread, pushed from its own, however the test ends.
    auto restore = qScopeGuard([&] {
        if (!moved) return;
        release.set_value();
        QMetaObject::invokeMethod(&hub, [&hub, gui] { hub.moveToThread(gui); }, Qt::BlockingQueuedConnection);
        elsewhere.quit();
        elsewhere.wait();
    });
    ASSERT_NE(hub.thread(), gui);
    int incremented = 0, set = 0;
    QObject listener;
    QObject::connect(&hub, &ChatsHub::OnIncrementUnreadCount, &listener, [&] { ++incremented; });
    QObject::connect(&hub, &ChatsHub::OnSetUnreadCount, &listener, [&] { ++set; });
    {
        ChatMain pane;
        pane.show();
        QWidget elsewhereWindow;  // the user works in another window: arrivals count as unread
        elsewhereWindow.show();
        QApplication::setActiveWindow(&elsewhereWindow);
        const QDateTime sent = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        for (int i = 0; i < 3; ++i)
            emit pane.messageReceived(bob, "hello", "id" + std::to_string(i), sent.addSecs(i), false, false, 0,
                                      QDateTime());
        emit pane.OnSetUnreadCount(bob, 0);
    }
    EXPECT_EQ(incremented, 3);
    EXPECT_EQ(set, 1);
}

enum class CloseRows { Priority, Unread, Both, Neither };

struct CloseCase {
    const char* name;
    CloseRows rows;
    const char* notice;  // object name of the notice, or null
    bool answerYes;
    bool hiddenAfter;
};

QMessageBox* WaitForNotice(ChatMain& pane) {
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        if (auto* box = pane.findChild<QMessageBox*>()) return box;
    }
    return nullptr;
}

class CloseTable : public ChatPaneTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTable, NoticeAndOutcome) {
    const CloseCase& c = GetParam();
    ChatMain pane;
    pane.show();
    RecentChatListModel& rows = *pane.RecentModel();
    rows.CreateRecentChat({UID(bob), ChatTypeSingle});
    rows.CreateRecentChat({UID(carol), ChatTypeSingle});
    // The archive would report carol's unacknowledged priority message; none runs here.
    if (c.rows == CloseRows::Priority || c.rows == CloseRows::Both) RowOf(pane, carol)->newPriorityCount = 1;
    if (c.rows == CloseRows::Unread || c.rows == CloseRows::Both)
        rows.IncrementUnreadCount({UID(bob), ChatTypeSingle}, 1700000000000);

    EXPECT_EQ(pane.close(), c.notice == nullptr);
    QMessageBox* box = WaitForNotice(pane);
    if (!c.notice) {
        EXPECT_EQ(box, nullptr);
        EXPECT_FALSE(pane.isVisible());
        return;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), c.notice);
    EXPECT_TRUE(pane.isVisible());
    box->button(c.answerYes ? (box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok) : QMessageBox::No)
        ->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.isVisible(), !c.hiddenAfter);
    if (!c.hiddenAfter) return;
    // Shown again, the pane asks again.
    pane.show();
    EXPECT_FALSE(pane.close());
    EXPECT_NE(WaitForNotice(pane), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ChatMain, CloseTable,
    ::testing::Values(CloseCase{"PriorityOnlyNotifies", CloseRows::Priority, "closePriorityNotice", true, false},
                      CloseCase{"PriorityWinsOverUnread", CloseRows::Both, "closePriorityNotice", true, false},
                      CloseCase{"UnreadYesCloses", CloseRows::Unread, "closeUnreadNotice", true, true},
                      CloseCase{"UnreadNoStays", CloseRows::Unread, "closeUnreadNotice", false, false},
                      CloseCase{"NeitherCloses", CloseRows::Neither, nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive lists a room after the pane read its rows (the sign-in's room list adds its rooms
// to the recent chats then): the room gets its row at once, a second notice doubles nothing and
// a chat moved to the archived ones gets none. The synchronisation's end then selects the first
// row as before, passing over a room that holds no message: opening it would join it.
TEST_F(ChatPaneTest, ARoomListedAfterTheRowsWereReadGetsItsRowAndTheSyncOpensNoEmptyRoom) {
    struct Case {
        const char* name;
        bool bobHasARow;       // a row made before
        bool teamHasAMessage;  // the room's newest message reached its row
        const char* opened;    // the chat the end of the synchronisation opens, "" for none
    };
    for (const Case c : {Case{"OnlyTheListedRoom", false, false, ""}, Case{"BesideARowReadBefore", true, false, "bob"},
                         Case{"ARoomWithAMessage", false, true, "team_chat"}}) {
        SCOPED_TRACE(c.name);
        ChatMain pane;
        pane.resize(800, 600);
        pane.show();
        if (c.bobHasARow) pane.RecentModel()->CreateRecentChat({UID(bob), ChatTypeSingle});
        for (int i = 0; i < 2; ++i) {
            pane.UpdateRecentChatIsArchived("team", true, false);
            pane.UpdateRecentChatIsArchived("carol", false, true);
        }
        ASSERT_EQ(pane.RecentModel()->rowCount(), c.bobHasARow ? 2 : 1);
        const UID team("team_chat", GetDefaultConferenceDomain());
        const ChatItemId_t teamChat{team, static_cast<ChatType>(GetGroupChatRoomKind(team))};
        const auto room = pane.RecentModel()->GetRecentChatItem(teamChat);
        ASSERT_TRUE(room);
        EXPECT_EQ(room->type, ChatTypeGroup);
        EXPECT_FALSE(room->isArchived);
        EXPECT_FALSE(RowOf(pane, carol));
        if (c.teamHasAMessage) pane.RecentModel()->UpdateRecentChatLastMessage(teamChat, "bob: hi", 1700000000000);

        emit pane.ChatsSynced(true);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ChatWidget* open = pane.p_GetActiveChatWidget();
        EXPECT_EQ(open ? open->GetChatId().uid.account_name() : std::string(), c.opened);
    }
}

// The pane on a real archive: the rows are read off the Qt thread.
class ChatPaneArchiveTest : public ChatPaneTest, protected recenttest::ArchiveGround {
protected:
    void SetUp() override {
        ChatPaneTest::SetUp();
        StartArchive();
    }
    void TearDown() override {
        StopArchive();
        ChatPaneTest::TearDown();
    }
    // By account: the domain the rows get is whatever the process's last sign-in left.
    static bool Listed(ChatMain& pane, const std::string& account) {
        RecentChatListModel* model = pane.RecentModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto item = model->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
            if (item && item->uid.account_name() == account) return true;
        }
        return false;
    }
    static std::string OpenChat(ChatMain& pane) {
        ChatWidget* open = pane.p_GetActiveChatWidget();
        return open ? open->GetChatId().uid.account_name() : std::string();
    }
};

// The synchronisation's end reloads the rows it stored and then opens the first row. The
// reload is read on a worker, so the end comes while the list still holds the rows of before:
// the chat opened is the newest one the synchronisation brought, not the first row of before.
TEST_F(ChatPaneArchiveTest, TheSyncsEndOpensTheNewestChatOnceItsRowsAreRead) {
    Message("bob", 1700000001000, true, "from bob");
    archive->AddRecentChat("bob", 1700000001000, false);
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    QSignalSpy reloaded(pane.RecentModel(), &RecentChatListModel::recentChatsReloaded);
    ASSERT_TRUE(reloaded.wait(20000));  // the rows the pane reads when it is made
    ASSERT_TRUE(Listed(pane, "bob"));
    ASSERT_FALSE(Listed(pane, "carol"));

    Message("carol", 1700000002000, true, "from carol");
    archive->AddRecentChat("carol", 1700000002000, false);
    emit pane.ReloadRecentChatList();
    emit pane.ChatsSynced(true);
    EXPECT_EQ(OpenChat(pane), "");
    ASSERT_TRUE(reloaded.wait(20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !OpenChat(pane).empty(); }, 10000));
    EXPECT_EQ(OpenChat(pane), "carol");
}

// Rooms of the recent chats read from the archive are among the pane's group chats, before
// and without the server's room list (a room left long ago still has its history); a
// one-to-one chat adds no group.
TEST_F(ChatPaneArchiveTest, RoomsOfTheReloadedRowsAreAmongTheGroupChats) {
    Message("bob", 1700000001000, true, "from bob");
    archive->AddRecentChat("bob", 1700000001000, false);
    RoomMessage("team", "bob", 1700000002000, "room text");
    archive->AddRecentChat("team", 1700000002000, true);
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    QSignalSpy reloaded(pane.RecentModel(), &RecentChatListModel::recentChatsReloaded);
    ASSERT_TRUE(reloaded.wait(20000));
    ASSERT_TRUE(Listed(pane, "team_chat"));
    std::vector<std::string> groups;
    for (int row = 0; row < pane.GroupModel()->rowCount(); ++row)
        if (const auto group = pane.GroupModel()->index(row, 0).data().value<groupChatItemInfoPtr_t>())
            groups.push_back(group->groupId.account_name() + (group->active ? " active" : " inactive"));
    EXPECT_EQ(groups, std::vector<std::string>{"team_chat inactive"});
}

// The archive catching up with a chat whose conversation is not open has the clinic dashboard
// count again once the archive's answer is in; an answer that fails does not.
TEST_F(ChatPaneArchiveTest, AResyncWithoutItsConversationRecountsTheClinicDashboard) {
    std::atomic<int> recounts{0};
    const ChatClinicHooks savedClinic = ChatClinicHooks::Get();
    ChatClinicHooks clinic = savedClinic;
    clinic.singleChatResynced = [&] { ++recounts; };
    ChatClinicHooks::Set(clinic);
    std::mutex lock;
    std::vector<std::string> queries;
    MessageArchiveService::SetSender([&](XMPP::Request request) {
        if (auto* query = std::get_if<XMPP::ArchiveChatContentReq>(&request)) {
            std::lock_guard g(lock);
            queries.push_back(query->queryId);
        }
        return true;
    });
    const auto restore = qScopeGuard([&] {
        MessageArchiveService::SetSender(nullptr);
        ChatClinicHooks::Set(savedClinic);
    });
    const auto asked = [&](size_t n) -> std::string {
        if (!QTest::qWaitFor(
                [&] {
                    std::lock_guard g(lock);
                    return queries.size() >= n;
                },
                10000))
            return {};
        std::lock_guard g(lock);
        return queries[n - 1];
    };
    ChatMain pane;
    pane.show();
    ChatsHub& hub = ChatsHub::Instance();

    emit hub.ResyncSingleChat(bob);
    const std::string failing = asked(1);
    ASSERT_FALSE(failing.empty());
    XMPP::ArchivePageEnd failed;
    failed.failed = true;
    archive->OnArchivePageEnd(failing, failed);

    emit hub.ResyncSingleChat(bob);
    const std::string answered = asked(2);
    ASSERT_FALSE(answered.empty());
    XMPP::ArchivePageEnd end;
    end.complete = true;
    archive->OnArchivePageEnd(answered, end);
    EXPECT_TRUE(QTest::qWaitFor([&] { return recounts.load() >= 1; }, 10000));
    // The failed answer's turn came first on the Qt thread: had it counted, it would show now.
    QCoreApplication::processEvents();
    EXPECT_EQ(recounts.load(), 1);
}

// A new stream joins the rooms again: none of them counts as joined, and the list as loaded,
// until the new stream says so.
TEST_F(ChatPaneTest, ANewStreamForgetsWhichRoomsWereJoined) {
    ChatMain pane;
    GroupChatListModel* groups = pane.GroupModel();
    const UIDBare room("team", "conference.example.com");
    groups->AddGroupChat(room);
    groups->SetJoined(room, true);
    groups->loaded = true;
    ASSERT_TRUE(groups->GetGroup(room)->joined);
    emit pane.OnNewXMPPStream();
    EXPECT_FALSE(groups->GetGroup(room)->joined);
    EXPECT_FALSE(groups->loaded);
}

// Presence reaches the member lists: a contact's status shows in each room that has him and
// among the meeting chat's participants; when the connection goes (the address book resets
// every status) no room member shows a presence or a role any more.
TEST_F(ChatPaneTest, MemberListsFollowPresenceAndItsReset) {
    ChatMain pane;
    ChatsHub& hub = ChatsHub::Instance();
    GroupChatListModel* groups = pane.GroupModel();
    const UIDBare team("team", "conference.example.com"), club("club", "conference.example.com");
    for (const UIDBare& room : {team, club}) {
        groups->AddGroupChat(room);
        groups->AddMemberToGroup(room, bob);
        groups->SetMemberRoleAffiliation(room, bob, 2, 2);
    }
    emit hub.incallChatStart(false);
    const auto settle = [&](const std::function<bool()>& done) {
        return zumi_test::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(10), std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(settle([&] { return pane.findChildren<InCallChat*>().size() == 1; }));
    InCallChat* inCall = pane.findChildren<InCallChat*>()[0];
    emit inCall->OnUserJoin(bob);
    ASSERT_TRUE(settle([&] { return inCall->Members()->GetMember(bob) != nullptr; }));
    const auto status = [&](MUCChatMemberListModel* members) {
        const auto member = members->GetMember(bob);
        return member ? member->status : -1;
    };
    emit hub.statusChanged(bob, 3);
    ASSERT_TRUE(settle([&] { return status(inCall->Members()) == 3; })) << status(inCall->Members());
    for (const UIDBare& room : {team, club}) EXPECT_EQ(status(groups->GetMemberListModel(room)), 3);
    emit hub.statusChanged(carol, 1);  // no member anywhere: nothing changes
    emit hub.clearAllStatus();
    for (const UIDBare& room : {team, club}) {
        MUCChatMemberListModel* members = groups->GetMemberListModel(room);
        ASSERT_TRUE(settle([&] { return status(members) == 0; })) << status(members);
        EXPECT_EQ(members->GetMember(bob)->role, 0);
        EXPECT_EQ(members->GetMember(bob)->affiliation, 2) << "the room's membership stays";
    }
}

// A room whose history is asked for again (a new room list) reloads its open conversation; a
// visit's chat keeps what it shows, and a room without a conversation opens none.
TEST_F(ChatPaneTest, AResyncedRoomReloadsItsOpenConversation) {
    ChatMain pane;
    pane.show();
    ChatsHub& hub = ChatsHub::Instance();
    const UIDBare team("team_chat", "conference.example.com"), visit("v1_visit", "conference.example.com"),
        club("club_chat", "conference.example.com");
    emit hub.visitChatStart(visit, true);
    emit hub.groupChatStart(team, true);
    const auto settle = [&](const std::function<bool()>& done) {
        return zumi_test::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(10), std::chrono::milliseconds(1));
    };
    const auto widget = [&](const UIDBare& room) -> ChatPaneTestWidget* {
        for (QWidget* child : pane.findChildren<QWidget*>())
            if (auto* w = dynamic_cast<ChatPaneTestWidget*>(child); w && UIDBare(w->GetChatId().uid) == room) return w;
        return nullptr;
    };
    ASSERT_TRUE(settle([&] { return widget(team) && widget(visit); }));
    const int visitBefore = widget(visit)->synced;
    emit hub.ResyncGroupChat(team);
    emit hub.ResyncGroupChat(visit);
    emit hub.ResyncGroupChat(club);
    EXPECT_TRUE(settle([&] { return widget(team)->synced == 1; })) << widget(team)->synced;
    QCoreApplication::processEvents();
    EXPECT_EQ(widget(visit)->synced, visitBefore);
    EXPECT_EQ(widget(club), nullptr) << "no conversation is made for a room without one";
}

// The server reports new (priority) messages for a chat: its open conversation reloads; the
// control, another contact's, does not.
TEST_F(ChatPaneTest, AResyncedChatReloadsItsOpenConversation) {
    ChatMain pane;
    pane.show();
    ChatsHub& hub = ChatsHub::Instance();
    const auto widget = [&](const UIDBare& user) -> ChatPaneTestWidget* {
        for (QWidget* child : pane.findChildren<QWidget*>())
            if (auto* w = dynamic_cast<ChatPaneTestWidget*>(child); w && UIDBare(w->GetChatId().uid) == user) return w;
        return nullptr;
    };
    const auto settle = [&](const std::function<bool()>& done) {
        return zumi_test::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(10), std::chrono::milliseconds(1));
    };
    // One after the other: the list opens the chat selected when its turn comes.
    emit pane.chatStart(carol, true);
    ASSERT_TRUE(settle([&] { return widget(carol) != nullptr; }));
    emit pane.chatStart(bob, true);
    ASSERT_TRUE(settle([&] { return widget(bob) != nullptr; }));
    // The chat opened takes the keyboard.
    EXPECT_GE(widget(bob)->focused, 1);
    const int carolBefore = widget(carol)->synced;
    emit hub.ResyncSingleChat(bob);
    EXPECT_TRUE(settle([&] { return widget(bob)->synced == 1; })) << widget(bob)->synced;
    EXPECT_EQ(widget(carol)->synced, carolBefore);
}

// "Find this Person" hands the find-people dialog the search text as typed and places the
// dialog 50 px below the top of the pane's window, centred on it.
TEST_F(ChatPaneTest, FindThisPersonOpensTheDialogWithTheTypedText) {
    QWidget* asked = nullptr;
    QString text;
    QWidget dialog;
    dialog.resize(200, 100);
    ChatPaneHooks hooks = ChatPaneHooks::Get();
    hooks.environment.findPerson = [&](QWidget* pane, const QString& typed) -> QWidget* {
        asked = pane;
        text = typed;
        return &dialog;
    };
    ChatPaneHooks::Set(hooks);
    ChatMain pane;
    pane.setGeometry(40, 30, 600, 400);
    pane.show();
    pane.Form()->panelSearchNotFound->show();
    QTest::keyClicks(pane.Form()->searchChatInput, " dave ");
    QTest::mouseClick(pane.Form()->btnFindPerson, Qt::LeftButton);
    EXPECT_EQ(asked, &pane);
    EXPECT_EQ(text.toStdString(), " dave ");
    const QRect window = pane.geometry();
    EXPECT_EQ(dialog.pos(), QPoint(window.left() + 300 - 100, window.top() + 50));
}

// The pane's own texts come from the client's language tables: headers, the search field, the
// show-by menu and the close notice. Without a table they read as written.
TEST_F(ChatPaneTest, ThePanesTextsComeFromTheLanguageTables) {
    static constexpr std::string_view kGerman =
        R"([["Chats", "", "Unterhaltungen"], ["Groups", "", "Gruppen"], ["Archived Chats", "", "Archiviert"],)"
        R"( ["No matching chat", "", "Keine passende"], ["Find this Person", "", "Person suchen"],)"
        R"( ["Search...", "", "Suchen..."], ["Start New Chat", "", "Neue Unterhaltung"],)"
        R"( ["Manage Group Chats", "", "Gruppen verwalten"], ["Close confirmation", "", "Schliessen"],)"
        R"( ["There are unread messages\n Are you sure you want to close the window?", "", "Ungelesen"]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    struct Texts {
        std::string chats, groups, archived, noMatch, find, search, newChat, menuGroups, menuArchived, manage,
            closeTitle, closeText;
    };
    auto read = [&] {
        ChatMain pane;
        pane.show();
        Texts t{pane.Form()->labChatsHeader->text().toStdString(), pane.Form()->labGroupHeader->text().toStdString(),
                pane.Form()->labArchivedHeader->text().toStdString(), pane.Form()->labNoMatchFound->text().toStdString(),
                pane.Form()->btnFindPerson->text().toStdString(),
                pane.Form()->searchChatInput->placeholderText().toStdString(),
                pane.Form()->btnNewChat->toolTip().toStdString(), {}, {}, {}, {}, {}};
        QTest::mouseClick(pane.Form()->btnShowBy, Qt::LeftButton);
        t.menuGroups = pane.Form()->actionShowGroups->text().toStdString();
        t.menuArchived = pane.Form()->actionShowArchivedChats->text().toStdString();
        t.manage = pane.Form()->actionManageGroupChats->text().toStdString();
        if (auto* menu = pane.findChild<QMenu*>()) menu->close();
        pane.RecentModel()->CreateRecentChat({UID(bob), ChatTypeSingle});
        pane.RecentModel()->IncrementUnreadCount({UID(bob), ChatTypeSingle}, 1700000000000);
        EXPECT_FALSE(pane.close());
        if (QMessageBox* box = WaitForNotice(pane)) {
            t.closeTitle = box->windowTitle().toStdString();
            t.closeText = box->text().toStdString();
            box->button(QMessageBox::No)->click();
        }
        return t;
    };
    const Texts english = read();
    EXPECT_EQ(english.chats, "Chats");
    EXPECT_EQ(english.archived, "Archived Chats");
    EXPECT_EQ(english.search, "Search...");
    EXPECT_EQ(english.manage, "Manage Group Chats");
    EXPECT_EQ(english.closeText, "There are unread messages\n Are you sure you want to close the window?");

    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    const Texts german = read();
    EXPECT_EQ(german.chats, "Unterhaltungen");
    EXPECT_EQ(german.groups, "Gruppen");
    EXPECT_EQ(german.archived, "Archiviert");
    EXPECT_EQ(german.noMatch, "Keine passende");
    EXPECT_EQ(german.find, "Person suchen");
    EXPECT_EQ(german.search, "Suchen...");
    EXPECT_EQ(german.newChat, "Neue Unterhaltung");
    EXPECT_EQ(german.menuGroups, "Gruppen");
    EXPECT_EQ(german.menuArchived, "Archiviert");
    EXPECT_EQ(german.manage, "Gruppen verwalten");
    EXPECT_EQ(german.closeTitle, "Schliessen");
    EXPECT_EQ(german.closeText, "Ungelesen");
}

// Ctrl+Shift+A, wherever the keyboard is in the pane, opens the audio/video set-up.
// The meeting's chat has one conversation in the pane: made on its start or on the first
// message of the meeting, whichever comes first, and kept for what follows; only the start
// brings it forward.
TEST_F(ChatPaneTest, TheOneInCallChatComesWithItsStartOrTheFirstMeetingMessage) {
    for (const bool messageFirst : {true, false}) {
        SCOPED_TRACE(messageFirst ? "message first" : "start first");
        ChatMain pane;
        pane.show();
        ChatsHub& hub = ChatsHub::Instance();
        const auto chats = [&] { return pane.findChildren<InCallChat*>(); };
        const auto rows = [&] { return chats().size() == 1 ? chats()[0]->GetMessageModel()->rowCount() : -1; };
        const auto settle = [&](const std::function<bool()>& done) {
            return zumi_test::WaitUntil([&] {
                QCoreApplication::processEvents();
                return done();
            }, std::chrono::seconds(10), std::chrono::milliseconds(1));
        };
        if (messageFirst) {
            // While another chat shows; on an empty list the message's row would be selected.
            emit pane.chatStart(carol, true);
            ASSERT_TRUE(settle([&] { return pane.p_GetActiveChatWidget() != nullptr; }));
            emit hub.incallChatReceived("bob", "hello all", "m1");
            ASSERT_TRUE(settle([&] { return rows() > 0; })) << chats().size();
            EXPECT_FALSE(chats()[0]->isVisible()) << "a message alone does not bring the chat forward";
        }
        emit hub.incallChatStart(true);
        ASSERT_TRUE(settle([&] { return chats().size() == 1 && chats()[0]->isVisible(); })) << chats().size();
        InCallChat* chat = chats()[0];
        const int before = rows();
        emit hub.incallChatReceived("carol", "and me", "m2");
        emit hub.incallImageReceived("bob", "https://files.example/a.png", "m3");
        ASSERT_TRUE(settle([&] { return rows() >= before + 2; })) << rows();
        emit hub.incallChatStart(true);
        QCoreApplication::processEvents();
        ASSERT_EQ(chats().size(), 1) << "still the one chat";
        EXPECT_EQ(chats()[0], chat);
    }
}

// A meeting chat message from another participant counts, sounds and flashes as a one-to-one
// message does, unless the user has the in-call chat in front; her own message echoed by the
// room does none of it. A styled message that mentions her counts one mention.
struct InCallArrival {
    const char* from;  // an account name; "alice" is the user
    uint32_t afterMs;
    std::vector<std::string> mentions;  // bare JIDs of a styled message
};

struct InCallArrivalCase {
    const char* name;
    bool readingInCall;  // the in-call chat open and the pane's window active
    uint32_t idleMs;
    std::vector<InCallArrival> arrivals;
    std::vector<int> sounds;
    int unread;
    int mentions;
    int flashes;
};

class InCallArrivalTable : public ChatPaneTest, public ::testing::WithParamInterface<InCallArrivalCase> {};

TEST_P(InCallArrivalTable, CountsSoundsAndFlashes) {
    const InCallArrivalCase& c = GetParam();
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    QWidget elsewhere;  // the meeting window the user works in, when not reading the chat
    ChatsHub& hub = ChatsHub::Instance();
    const ChatItemId_t inCall = InCallChat::ChatId();
    const auto settle = [&](const std::function<bool()>& done) {
        return zumi_test::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(10), std::chrono::milliseconds(1));
    };
    if (c.readingInCall) {
        emit hub.incallChatStart(true);
        ASSERT_TRUE(settle([&] { return pane.p_GetActiveChatWidget() != nullptr; }));
        QApplication::setActiveWindow(&pane);
        ASSERT_TRUE(pane.p_IsChatUIActive());
    } else {
        // The pane shows bob's chat behind the meeting window.
        emit pane.chatStart(bob, true);
        ASSERT_TRUE(settle([&] { return pane.p_GetActiveChatWidget() != nullptr; }));
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
    }
    Record().idle = c.idleMs;
    int sent = 0;
    for (const InCallArrival& arrival : c.arrivals) {
        Record().tick += arrival.afterMs;
        const std::string id = "m" + std::to_string(++sent);
        if (arrival.mentions.empty()) {
            emit hub.incallChatReceived(arrival.from, "hello all", id);
        } else {
            XMPP::ChatMessageMarkup styling;
            for (const std::string& jid : arrival.mentions) styling.mentions.push_back({jid, 0, 3});
            emit hub.incallChatReceivedWithStyling(arrival.from, "@x hello", id, styling);
        }
    }
    const auto chats = [&] { return pane.findChildren<InCallChat*>(); };
    ASSERT_TRUE(settle([&] {
        return chats().size() == 1 && chats()[0]->GetMessageModel()->rowCount() >= static_cast<int>(c.arrivals.size());
    }));
    EXPECT_EQ(Record().sounds, c.sounds);
    EXPECT_EQ(Record().flashes, c.flashes);
    const recentChatItemInfoPtr_t row = pane.RecentModel()->GetRecentChatItem(inCall);
    ASSERT_NE(row, nullptr) << "the meeting chat has its row";
    EXPECT_EQ(row->unreadCount, c.unread);
    EXPECT_EQ(row->unreadMentionCount, c.mentions);
    EXPECT_TRUE(Record().balloons.empty()) << "a meeting message shows no balloon";
    if (c.readingInCall) return;
    // Opening the chat reads it: both counts go.
    emit hub.incallChatStart(true);
    QApplication::setActiveWindow(&pane);
    ASSERT_TRUE(settle([&] { return pane.p_GetActiveChatWidget() == chats()[0]; }));
    const recentChatItemInfoPtr_t read = pane.RecentModel()->GetRecentChatItem(inCall);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->unreadCount, 0);
    EXPECT_EQ(read->unreadMentionCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ChatMain, InCallArrivalTable,
    ::testing::Values(
        InCallArrivalCase{"FromAnother", false, 0, {{"bob", 0, {}}}, {3}, 1, 0, 1},
        InCallArrivalCase{"TwoWithinOneSecond", false, 0, {{"bob", 0, {}}, {"carol", 999, {}}}, {3}, 2, 0, 2},
        InCallArrivalCase{"TwoOverOneSecondApart", false, 0, {{"bob", 0, {}}, {"carol", 1001, {}}}, {3, 3}, 2, 0, 2},
        InCallArrivalCase{"HerOwnEchoed", false, 0, {{"alice", 0, {}}}, {}, 0, 0, 0},
        // The room may give her name as she typed it at sign-in: still her own.
        InCallArrivalCase{"HerOwnEchoedInCapitals", false, 0, {{"Alice", 0, {}}}, {}, 0, 0, 0},
        InCallArrivalCase{"MentionsHerTwice", false, 0,
                          {{"bob", 0, {"alice@example.com", "alice@example.com"}}}, {3}, 1, 1, 1},
        InCallArrivalCase{"MentionsSomeoneElse", false, 0, {{"bob", 0, {"carol@example.com"}}}, {3}, 1, 0, 1},
        InCallArrivalCase{"ReadingIt", true, 0, {{"bob", 0, {"alice@example.com"}}}, {}, 0, 0, 0},
        InCallArrivalCase{"ReadingItIdle20000", true, 20000, {{"bob", 0, {}}}, {3}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A meeting message never restores a minimized main window over the meeting's window: it
// sounds and flashes only. Control: a one-to-one message still brings the window back.
TEST_F(ChatPaneTest, AMeetingMessageLeavesAMinimizedMainWindowDown) {
    ChatMain pane;
    pane.show();
    emit pane.chatStart(bob, true);
    pane.setWindowState(pane.windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(pane.isMinimized());
    ChatsHub& hub = ChatsHub::Instance();
    emit hub.incallChatReceived("carol", "hello all", "m1");
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return !Record().sounds.empty();
    }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
    EXPECT_TRUE(pane.isMinimized());
    EXPECT_EQ(Record().flashes, 1);
    Record().tick += 2000;
    emit pane.messageReceived(bob, "hi", "id", QDateTime::currentDateTimeUtc(), false, false, 0, QDateTime());
    EXPECT_FALSE(pane.isMinimized());
}

TEST_F(ChatPaneTest, CtrlShiftAOpensTheAudioVideoSetUp) {
    const ShortcutHooks saved = ShortcutHooks::Get();
    int opened = 0;
    ShortcutHooks shortcuts;
    shortcuts.openAVSetup = [&] { ++opened; };
    ShortcutHooks::Set(shortcuts);
    ChatMain pane;
    pane.show();
    QApplication::setActiveWindow(&pane);
    int expected = 0;
    for (QWidget* target : {static_cast<QWidget*>(pane.Form()->listRecentChat),
                            static_cast<QWidget*>(pane.Form()->searchChatInput)}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(opened, ++expected) << target->objectName().toStdString();
    }
    // Plain Ctrl+A stays the field's select-all.
    QTest::keyClick(pane.Form()->searchChatInput, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(opened, expected);
    ShortcutHooks::Set(saved);
}

}  // namespace

namespace {

// The pane and its find button take the colours of the theme the user chose.
TEST_F(ChatPaneTest, ThePaneAndItsFindButtonFollowTheTheme) {
    struct Case {
        const char* theme;
        QColor pane, findButton;
    };
    const Case cases[] = {{"lightBlue", QColor("#FBFBFB"), QColor("#155197")},
                          {"darkBlue", QColor("#303030"), QColor("#2477BD")}};
    const auto restore = qScopeGuard([] { SetUIThemeName(""); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        SetUIThemeName(c.theme);
        ChatMain pane;
        pane.setAttribute(Qt::WA_StyledBackground);
        pane.resize(800, 600);
        pane.Form()->panelSearchNotFound->show();
        pane.show();
        QCoreApplication::processEvents();
        // The conversation side is transparent: an empty one shows the pane's own background.
        const QImage shot = pane.grab().toImage();
        const QPoint side = pane.Form()->chatWidgetParent->geometry().center() +
                            pane.Form()->chatWidgetParent->parentWidget()->mapTo(&pane, QPoint(0, 0));
        EXPECT_EQ(shot.pixelColor(side * shot.devicePixelRatio()).name().toStdString(), c.pane.name().toStdString());
        QPushButton* find = pane.Form()->btnFindPerson;
        const QImage button = find->grab().toImage();
        EXPECT_EQ(button.pixelColor(QPoint(3, find->height() / 2) * button.devicePixelRatio()).name().toStdString(),
                  c.findButton.name().toStdString());
    }
}

}  // namespace
