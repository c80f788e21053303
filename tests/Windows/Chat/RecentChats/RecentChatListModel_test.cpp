// The recent chats model on a real encrypted archive: the reload from the archive's lists,
// the unread recount after a read time, and closing and deleting per chat type.
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <mutex>
#include <thread>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "RecentChatTestSupport.h"
#include "support/QtWaitUntil.h"

namespace {

using namespace recenttest;

class RecentChatModelTest : public ArchiveTest {};

struct UnreadCase {
    const char* name;
    std::vector<std::pair<int64_t, bool>> messages;  // (offset from kT, incoming)
    int given;
    int64_t readOffset;  // from kT; kLastMessage: read time 0
    int expected;
    int64_t expectedLastUnread;  // offset from kT
};
constexpr int64_t kLastMessage = -1;

std::vector<std::pair<int64_t, bool>> Interleaved15() {
    std::vector<std::pair<int64_t, bool>> m;
    m.push_back({-50, true});  // before the read time
    for (int i = 1; i <= 15; ++i) {
        m.push_back({i * 100, true});
        m.push_back({i * 100 + 50, false});
    }
    return m;
}

TEST_F(RecentChatModelTest, UnreadRecountCountsIncomingMessagesAfterTheReadTime) {
    const UnreadCase cases[] = {
        {"fifteen incoming between own messages", Interleaved15(), 2, 0, 17, 1500},
        {"a message exactly at the read time", {{0, true}, {10, true}}, 0, 0, 1, 10},
        {"read time 0 counts after the last message time", {{-10, true}, {10, true}, {20, true}}, 0, kLastMessage, 2,
         20},
        {"only own messages", {{1, false}, {2, false}, {3, false}}, 3, 0, 3, 0},
        {"own messages after the newest incoming one", {{5, true}, {6, false}, {7, false}}, 0, 0, 1, 5},
    };
    int n = 0;
    for (const UnreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string peer = "peer" + std::to_string(++n);
        // Read time 0: the row shows the message at kT, and the later ones came after it.
        const bool later = c.readOffset == kLastMessage;
        for (const auto& [offset, incoming] : c.messages)
            if (!later || offset <= 0) Message(peer, kT + offset, incoming);
        const ChatItemId_t key = Single(peer);
        model->CreateRecentChat(key);
        if (later) {
            for (const auto& [offset, incoming] : c.messages)
                if (offset > 0) Message(peer, kT + offset, incoming);
            model->UpdateRecentChatLastMessage(key, "seen", kT);
        }
        model->UpdateRecentChatUnreadCount(key, c.given, c.readOffset == kLastMessage ? 0 : kT + c.readOffset);
        const auto item = model->GetRecentChatItem(key);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->unreadCount, c.expected);
        EXPECT_EQ(item->lastUnreadTime, kT + c.expectedLastUnread);
    }
}

// A synchronised page hands its messages newest first, and a live message may come before
// the page: the row keeps showing the newest message whatever order they come in.
TEST_F(RecentChatModelTest, APreviewIsReplacedOnlyByANewerMessage) {
    const ChatItemId_t key = Single("bob");
    model->CreateRecentChat(key);
    const struct {
        const char* text;
        int64_t offset;
        const char* shown;
    } steps[] = {
        {"message 100", 100, "message 100"}, {"message 99", 99, "message 100"}, {"message 51", 51, "message 100"},
        {"again 100", 100, "again 100"},     {"live", 200, "live"},             {"message 150", 150, "live"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        model->UpdateRecentChatLastMessage(key, step.text, kT + step.offset);
        EXPECT_EQ(model->GetRecentChatItem(key)->latestText, step.shown);
    }
    EXPECT_EQ(model->GetRecentChatItem(key)->lastMessageTime, kT + 200);
    // No time given: the message is now's, newer than any archived one.
    model->UpdateRecentChatLastMessage(key, "typed", 0);
    EXPECT_EQ(model->GetRecentChatItem(key)->latestText, "typed");
}

TEST_F(RecentChatModelTest, IncrementCountsOnlyMessagesLaterThanTheCountedOnes) {
    Message("bob", kT, true);
    const ChatItemId_t key = Single("bob");
    model->CreateRecentChat(key);
    model->UpdateRecentChatUnreadCount(key, 0, kT - 1);
    ASSERT_EQ(model->GetRecentChatItem(key)->unreadCount, 1);
    model->IncrementUnreadCount(key, kT);  // the same message again
    EXPECT_EQ(model->GetRecentChatItem(key)->unreadCount, 1);
    model->IncrementUnreadCount(key, kT + 1);
    EXPECT_EQ(model->GetRecentChatItem(key)->unreadCount, 2);
    EXPECT_EQ(model->TotalUnreadCount(), 2);
}

TEST_F(RecentChatModelTest, ReloadListsTheArchiveChatsOnceEach) {
    Message("carol", kT + 1000, true, "from carol");
    Message("bob", kT + 2000, true, "from bob");
    Message("dave", kT + 500, false, "to dave");
    Message("erin", kT + 700, true, "from erin");
    RoomMessage("team", "bob", kT + 3000, "room text");
    archive->AddRecentChat("carol", kT + 1000, false);
    archive->AddRecentChat("bob", kT + 2000, false);
    archive->AddRecentChat("alice", kT + 2500, false);  // the own account
    archive->AddRecentChat("team", kT + 3000, true);
    archive->AddRecentChat("dave", kT + 500, false);
    archive->RemoveRecentChat("dave");  // hidden: archived
    archive->AddRecentChat("erin", kT + 700, false);
    {
        // A chat in both lists (an older file can hold that).
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto raw = dbtest::Connect(sandbox.DatabasePath());
        raw->exec("insert into HiddenChats (Jid, Time, IsGroupChat) values ('erin', 1, 0)");
    }
    // A row the archive does not list, made before the reload.
    model->CreateRecentChat(Single("frank"));

    Reload();

    struct Expect {
        ChatItemId_t key;
        const char* preview;
        bool archived;
    };
    const Expect expected[] = {
        {Single("bob"), "from bob", false},   {Single("carol"), "from carol", false},
        {Single("erin"), "from erin", false}, {Single("dave"), "Me: to dave", true},
        {Room("team"), "bob: room text", false}, {Single("frank"), "", false},
    };
    EXPECT_EQ(model->rowCount(), 6);
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.key.uid.account_name());
        const auto item = model->GetRecentChatItem(e.key);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->latestText, e.preview);
        EXPECT_EQ(item->isArchived, e.archived);
        EXPECT_EQ(model->IsRecentChatArchived(e.key), e.archived);
    }
    EXPECT_FALSE(model->GetRecentChatItem(Single("alice")));
    EXPECT_EQ(model->GetRecentChatItem(Room("team"))->type, ChatTypeGroup);

    // The recent list: newest first; the archived chat only in archived mode.
    EXPECT_EQ(ProxyAccounts(), (std::vector<std::string>{"team_chat", "bob", "carol", "erin", "frank"}));
    proxy->showArchived = true;
    proxy->invalidate();
    EXPECT_EQ(ProxyAccounts(), (std::vector<std::string>{"dave"}));

    // A newer preview the row already shows survives a reload; nothing is listed twice.
    model->UpdateRecentChatLastMessage(Single("bob"), "typed just now", kT + 9000);
    Reload();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->GetRecentChatItem(Single("bob"))->latestText, "typed just now");
    EXPECT_EQ(model->GetRecentChatItem(Single("bob"))->lastMessageTime, kT + 9000);
}

// A reload that moves only a flag or a count of one row announces that row's item, and no
// other row: views repaint it and the proxy filters it again (an archived chat leaves the
// recent list without anyone invalidating the proxy).
TEST_F(RecentChatModelTest, AReloadAnnouncesEachChangedFlagAndCountOfItsRowAlone) {
    auto book = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(book);
    struct Unmute {
        ~Unmute() {
            ZumiConfigUser::Instance().SetGroupChatNotificationMuted("reloadteam", false);
            CAddressBookModel::SetInstance(nullptr);
        }
    } unmute;
    Message("bob", kT + 1000, true, "from bob");
    RoomMessage("reloadteam", "bob", kT + 2000, "room text");
    archive->AddRecentChat("bob", kT + 1000, false);
    archive->AddRecentChat("reloadteam", kT + 2000, true);
    Reload();
    ASSERT_EQ(ProxyAccounts(), (std::vector<std::string>{"reloadteam_chat", "bob"}));
    const struct {
        const char* what;
        ChatItemId_t key;
        std::function<void()> change;
        std::function<bool(const recentChatItemInfo_t&)> shows;
    } rows[] = {
        {"priority count", Single("bob"),
         [&] {
             // Older than the preview, which stays as it was.
             DatabaseService::SingleChatMessage m;
             m.ServerAcked = true;
             m.Body = "urgent";
             m.Direction = 1;
             m.UTCTime = kT + 500;
             m.UTCTimeSeconds = m.UTCTime / 1000;
             m.SenderMessageId = "p1";
             m.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
             m.Priority->AlertInterval = 60;
             m.Priority->AlertExpireUTCTime = (now.load() / 1000) + 3600;
             int64_t id = 0;
             ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
         },
         [](const recentChatItemInfo_t& i) { return i.newPriorityCount == 1; }},
        {"contact request", Single("bob"), [&] { book->AddSubscriptionRequest("bob", "localhost", "hi"); },
         [](const recentChatItemInfo_t& i) { return i.hasContactRequest; }},
        {"muted", Room("reloadteam"),
         [] { ZumiConfigUser::Instance().SetGroupChatNotificationMuted("reloadteam", true); },
         [](const recentChatItemInfo_t& i) { return i.muted; }},
        {"archived", Single("bob"), [&] { archive->RemoveRecentChat("bob"); },
         [](const recentChatItemInfo_t& i) { return i.isArchived; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string preview = model->GetRecentChatItem(row.key)->latestText;
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        row.change();
        Reload();
        const auto item = model->GetRecentChatItem(row.key);
        ASSERT_TRUE(item && row.shows(*item));
        EXPECT_EQ(item->latestText, preview);
        int announced = 0, others = 0;
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex at = signal.at(0).value<QModelIndex>();
            const auto shown = at.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
            const bool ofRow = shown && shown->uid.id() == row.key.uid.id();
            (ofRow && signal.at(2).value<QList<int>>().contains(RecentChatItemRole) ? announced : others) += 1;
        }
        EXPECT_EQ(announced, 1);
        EXPECT_EQ(others, 0);
    }
    EXPECT_EQ(ProxyAccounts(), (std::vector<std::string>{"reloadteam_chat"}));
}

TEST_F(RecentChatModelTest, CloseAndDeleteActPerChatType) {
    Message("bob", kT + 10, true, "hello");
    archive->AddRecentChat("bob", kT + 10, false);
    Reload();
    const ChatItemId_t bob = Single("bob");
    const ChatItemId_t newMessage{UID("draft", GetDefaultUserDomain()), ChatTypeNewMessage};
    const ChatItemId_t inCall{UID("call", GetDefaultUserDomain()), ChatTypeInCall};
    model->CreateRecentChat(newMessage);
    model->CreateRecentChat(inCall);
    ASSERT_EQ(model->rowCount(), 3);
    const auto before = model->GetRecentChatItem(bob);

    // A chat: the archive hides it; the row stays, with a new item (copy on write).
    model->CloseRecentChat(bob);
    EXPECT_FALSE(archive->IsInRecentChats("bob"));
    EXPECT_EQ(archive->GetHiddenChat("bob").Jid, "bob");
    ASSERT_TRUE(model->GetRecentChatItem(bob));
    EXPECT_NE(model->GetRecentChatItem(bob), before);
    EXPECT_EQ(before->latestText, "hello");
    EXPECT_TRUE(model->IsRecentChatArchived(bob));
    proxy->showArchived = true;
    proxy->invalidate();
    EXPECT_EQ(ProxyAccounts(), (std::vector<std::string>{"bob"}));
    proxy->showArchived = false;
    proxy->invalidate();
    // A new message makes it recent again; the row hears it back from the archive's worker.
    model->CreateRecentChat(bob);
    EXPECT_TRUE(archive->IsInRecentChats("bob"));
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(!model->IsRecentChatArchived(bob), 10000);
    model->CloseRecentChat(bob);

    // The in-call chat: no archive call, the row is refreshed and stays.
    model->CloseRecentChat(inCall);
    EXPECT_TRUE(model->GetRecentChatItem(inCall));
    // The new-message row goes.
    model->CloseRecentChat(newMessage);
    EXPECT_FALSE(model->GetRecentChatItem(newMessage));
    EXPECT_EQ(model->rowCount(), 2);

    model->DeleteRecentChat(inCall);
    EXPECT_EQ(model->rowCount(), 1);
    // Unknown keys change nothing.
    model->CloseRecentChat(Single("nobody"));
    model->DeleteRecentChat(Single("nobody"));
    model->UpdateRecentChatUnreadCount(Single("nobody"), 4, 0);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_FALSE(model->IsRecentChatArchived(Single("nobody")));
    EXPECT_FALSE(model->removeRows(0, 0));
    EXPECT_FALSE(model->removeRows(0, 2));
    EXPECT_FALSE(model->index(1, 0).data(RecentChatItemRole).isValid());
}

}  // namespace

namespace {

// A chat that a message brings back is written by the archive's worker, not by the thread the
// model lives on (a flood calls here once a message); stopping the archive right after the
// call still leaves it stored.
TEST_F(RecentChatModelTest, ABroughtBackChatIsStoredOffTheModelsThread) {
    struct Case {
        const char* name;
        bool stopRightAfter;
    };
    for (const Case& c : {Case{"left running", false}, Case{"stopped right after", true}}) {
        SCOPED_TRACE(c.name);
        const std::string peer = c.stopRightAfter ? "erin" : "dave";
        Message(peer, kT + 10, true, "hello");
        archive->AddRecentChat(peer, kT + 10, false);
        Reload();
        const ChatItemId_t key = Single(peer);
        model->CloseRecentChat(key);
        ASSERT_TRUE(model->IsRecentChatArchived(key));
        std::mutex lock;
        std::vector<std::thread::id> writers;
        const int32_t listener = archive->AddChatListListener([&](const std::string& chat, bool, bool archived) {
            std::lock_guard<std::mutex> guard(lock);
            if (chat == peer && !archived) writers.push_back(std::this_thread::get_id());
        });
        model->CreateRecentChat(key);
        if (c.stopRightAfter) {
            archive->StopService();
            EXPECT_FALSE(db->GetRecentChat(peer).Jid.empty());
        } else {
            ZUMI_TRY_VERIFY_WITH_TIMEOUT(!model->IsRecentChatArchived(key), 10000);
            EXPECT_TRUE(archive->IsInRecentChats(peer));
        }
        archive->RemoveChatListListener(listener);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(writers.size(), 1u);
        // Stopped before the worker came to it, the stop itself writes it.
        if (!c.stopRightAfter) {
            EXPECT_NE(writers.front(), std::this_thread::get_id());
        }
    }
}

// A flood of arrivals from one contact: the archive repeats "listed" for every message and the
// pane asks for a refresh of the row with each. The row is announced once a pass, with the
// newest message, and a repeated flag announces nothing (each announcement rebuilds the
// row's widget).
TEST_F(RecentChatModelTest, AFloodOfArrivalsRefreshesItsRowOnceAPass) {
    Message("bob", kT, true, "first");
    const ChatItemId_t key = Single("bob");
    model->CreateRecentChat(key);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 50; ++i) model->UpdateRecentChatIsArchived(key, false);
    EXPECT_EQ(changed.count(), 0);
    for (int i = 1; i <= 50; ++i) {
        Message("bob", kT + i, true, "message " + std::to_string(i));
        model->UpdateRecentChatSoon(key);
    }
    EXPECT_EQ(changed.count(), 0);
    ZUMI_TRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    EXPECT_EQ(model->GetRecentChatItem(key)->latestText, "message 50");
}

// Each unread message of a flood is counted at once, while the row (whose announcement rebuilds
// its widget) is announced once a pass, with the count it has then.
TEST_F(RecentChatModelTest, AFloodOfUnreadMessagesIsCountedAtOnceAndAnnouncedOnceAPass) {
    Message("bob", kT, true, "first");
    Message("carol", kT, true, "first");
    const ChatItemId_t bob = Single("bob");
    const ChatItemId_t carol = Single("carol");
    model->CreateRecentChat(bob);
    model->CreateRecentChat(carol);
    QCoreApplication::processEvents();
    model->UpdateRecentChatUnreadCount(bob, 0, kT);
    model->UpdateRecentChatUnreadCount(carol, 0, kT);
    const int bobBefore = model->GetRecentChatItem(bob)->unreadCount;
    const int carolBefore = model->GetRecentChatItem(carol)->unreadCount;
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    for (int i = 1; i <= 50; ++i) {
        model->IncrementUnreadCount(bob, kT + i);
        if (i % 10 == 0) model->IncrementUnreadCount(carol, kT + i);
        ASSERT_EQ(model->GetRecentChatItem(bob)->unreadCount, bobBefore + i);
    }
    EXPECT_EQ(model->GetRecentChatItem(carol)->unreadCount, carolBefore + 5);
    EXPECT_EQ(model->TotalUnreadCount(), bobBefore + carolBefore + 55);
    EXPECT_EQ(changed.count(), 0);
    ZUMI_TRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 2);
    std::set<std::string> announced;
    for (const QList<QVariant>& args : changed)
        announced.insert(args.at(0).toModelIndex().data(RecentChatItemRole).value<recentChatItemInfoPtr_t>()->uid.ToString());
    EXPECT_EQ(announced, (std::set<std::string>{bob.uid.ToString(), carol.uid.ToString()}));
    // A row announced at once in between is not announced again.
    model->IncrementUnreadCount(bob, kT + 100);
    model->UpdateRecentChatUnreadMentionCount(bob, 1);
    EXPECT_EQ(changed.count(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 3);
}

// The last message of a room names its sender as the room gives it, by escaped address node:
// an e-mail account's own message is "Me", another e-mail account is named as its account.
TEST(RecentChatPreview, ARoomsLastMessageNamesAnEmailAccountByItsAccount) {
    const UID saved = UID::myself();
    UID::SetMyself(UID("alice@corp.example", GetDefaultUserDomain()));
    ResultChatMessage m;
    m.IsGroupChat = 1;
    m.Body = "hi";
    const struct {
        const char* sender;
        const char* shown;
    } rows[] = {
        {"alice\\40corp.example", "Me: hi"},
        {"Alice\\40Corp.example", "Me: hi"},
        {"bob\\40corp.example", "bob@corp.example: hi"},
        {"bob", "bob: hi"},
    };
    for (const auto& row : rows) {
        m.SenderZumiId = row.sender;
        EXPECT_EQ(BuildLastMessagePreview(m), row.shown) << row.sender;
    }
    UID::SetMyself(saved);
}

}  // namespace
