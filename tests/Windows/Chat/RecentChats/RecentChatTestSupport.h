#pragma once
// The recent chats suites' ground: the own account "alice" on "localhost", a real encrypted
// archive in a private folder with a virtual clock, and the model and its proxy under
// QAbstractItemModelTester in fatal mode.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <atomic>
#include <memory>
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace recenttest {

constexpr int64_t kT = 1700000000000;  // ms

inline ChatItemId_t Single(const std::string& account) {
    return ChatItemId_t{UID(account, GetDefaultUserDomain()), ChatTypeSingle};
}
inline ChatItemId_t Room(const std::string& name) {
    return ChatItemId_t{UID(name + "_chat", GetDefaultConferenceDomain()), ChatTypeGroup};
}

// A real encrypted archive in a private folder, on a virtual clock; for a fixture to start
// and stop around its own set-up.
class ArchiveGround {
protected:
    void StartArchive() {
        MessageArchiveService::SetClock([this] { return now.load(); });
        DatabaseService::SetClock([this] { return now.load(); });
        db = dbtest::StartOpen();
        ASSERT_TRUE(db->IsOpen());
        MessageArchiveService::StartService();
        archive = MessageArchiveService::Instance();
        ASSERT_TRUE(archive);
    }
    void StopArchive() {
        archive.reset();
        dbtest::Stop();
        MessageArchiveService::SetClock(nullptr);
        DatabaseService::SetClock(nullptr);
    }

    // One stored one-to-one message (incoming or the user's own).
    void Message(const std::string& peer, int64_t ms, bool incoming, const std::string& body = "text") {
        DatabaseService::SingleChatMessage m;
        m.Body = body;
        m.Direction = incoming ? 1 : 0;
        m.ServerAcked = true;
        m.UTCTime = ms;
        m.UTCTimeSeconds = ms / 1000;
        m.MessageOrder = static_cast<int32_t>(++order);
        m.SenderMessageId = "m" + std::to_string(order);
        m.ZumiId = peer;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage(peer, m, id));
    }
    void RoomMessage(const std::string& room, const std::string& sender, int64_t ms, const std::string& body) {
        DatabaseService::GroupChatMessage m;
        m.Body = body;
        m.Direction = sender == "alice" ? 0 : 1;
        m.UTCTime = ms;
        m.SenderZumiId = sender;
        m.SenderMessageId = "g" + std::to_string(++order);
        m.RoomName = room;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertGroupChatMessage(m, id));
    }

    std::atomic<int64_t> now{kT + 3600 * 1000};
    int order = 0;
    dbtest::Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
    std::shared_ptr<MessageArchiveService> archive;
};

class ArchiveTest : public QtTest, protected ArchiveGround {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        // The default user domain follows the XMPP domain only while nobody is signed in: read
        // before signing in, or a domain an earlier test of the process left would stay.
        ASSERT_EQ(GetDefaultUserDomain(), "localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
        StartArchive();
        if (HasFatalFailure()) return;
        model = std::make_unique<RecentChatListModel>();
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
        proxy = std::make_unique<CRecentChatSortFilterModel>();
        proxy->setDynamicSortFilter(true);
        proxy->setSourceModel(model.get());
        proxy->sort(0, Qt::AscendingOrder);
        new QAbstractItemModelTester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, proxy.get());
    }
    void TearDown() override {
        proxy.reset();
        model.reset();
        StopArchive();
        UID::SetMyself(UID());
    }

    // Runs a reload to its end (the worker's result applied on this thread).
    void Reload() {
        QSignalSpy done(model.get(), &RecentChatListModel::recentChatsReloaded);
        model->ReloadRecentChatList();
        ASSERT_TRUE(done.wait(20000));
    }
    std::vector<std::string> ProxyAccounts() {
        std::vector<std::string> names;
        for (int row = 0; row < proxy->rowCount(); ++row) {
            auto item = proxy->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
            names.push_back(item ? item->uid.account_name() : "?");
        }
        return names;
    }

    std::unique_ptr<RecentChatListModel> model;
    std::unique_ptr<CRecentChatSortFilterModel> proxy;
};

}  // namespace recenttest
