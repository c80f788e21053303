// The recent chats list's reload from an encrypted archive of 1,000 chats with 20 messages
// each, beside the archive's direct reads of the same rows (each chat's newest message and its
// new priority messages) in the same run. "ratio" is the reload over the direct reads;
// "longest_qt_slice_ms" the longest time the Qt thread was kept from its event loop while the
// reload ran (a zero-delay timer's longest gap).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <list>
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestPeer.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChats = 1000;
constexpr int kPerChat = 20;
constexpr int64_t kStartMs = 1700000000000;

struct RecentChatsBenchSetup {
    fs::path root;
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[16] = "recent_bench";
    char* argv[2] = {name, nullptr};

    RecentChatsBenchSetup() {
        std::string folder = "/tmp/zumi-recent-bench.XXXXXX";
        root = ::mkdtemp(folder.data());
        fs::create_directories(root / "env");
        app = std::make_unique<QCoreApplication>(argc, argv);
        DatabaseService::SetFoldersForTesting((root / "data").string(), (root / "env").string());
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost"));
        DatabaseService::StartService(std::string(dbtest::kAccount));
        auto db = DatabaseService::Instance();
        db->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
        db->Open();
        if (!db->IsOpen()) throw std::runtime_error("the database did not open");
        MessageArchiveService::StartService();
        DatabaseServiceTestPeer::BeginBatch(*db);
        for (int chat = 0; chat < kChats; ++chat) {
            const std::string peer = "user" + std::to_string(chat);
            for (int i = 0; i < kPerChat; ++i) {
                DatabaseService::SingleChatMessage m;
                m.Body = "message " + std::to_string(i) + " of an ordinary chat with " + peer;
                m.Direction = i % 3 == 0 ? 0 : 1;
                m.ServerAcked = true;
                m.UTCTime = kStartMs + (static_cast<int64_t>(chat) * kPerChat + i) * 1000;
                m.UTCTimeSeconds = m.UTCTime / 1000;
                m.MessageOrder = i;
                m.SenderMessageId = peer + "-" + std::to_string(i);
                m.ZumiId = peer;
                int64_t id = 0;
                db->InsertSingleChatMessage(peer, m, id);
            }
            db->AddRecentChat(peer, static_cast<uint64_t>(kStartMs + chat * kPerChat * 1000), false, false);
        }
        DatabaseServiceTestPeer::CommitBatch(*db);
    }
    ~RecentChatsBenchSetup() {
        if (auto db = DatabaseService::Instance()) db->StopService();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

RecentChatsBenchSetup& Setup() {
    static RecentChatsBenchSetup setup;
    return setup;
}

// What the reload reads, straight from the archive: each chat's newest message and its new
// priority messages.
size_t DirectReads() {
    auto archive = MessageArchiveService::Instance();
    auto db = DatabaseService::Instance();
    size_t rows = 0;
    for (const auto& chat : archive->GetRecentChats()) {
        std::list<DatabaseService::SingleChatMessage> newest, priority;
        db->GetSingleChatMessages(newest, chat.Jid, 1, 0);
        db->GetNewPriorityMessages(priority, chat.Jid, false);
        if (!newest.empty()) benchmark::DoNotOptimize(MessageArchiveService::ConvertSingleChatMessage(newest.front()));
        rows += newest.size();
    }
    for (const auto& chat : archive->GetHiddenChats()) benchmark::DoNotOptimize(chat.Jid);
    return rows;
}

// One reload to its end; with a probe, the longest time (ms) the Qt thread stayed away from
// its loop meanwhile.
double ReloadOnce(RecentChatListModel& model, bool probeQtThread) {
    QEventLoop loop;
    QObject::connect(&model, &RecentChatListModel::recentChatsReloaded, &loop, &QEventLoop::quit);
    QTimer probe;
    probe.setInterval(0);
    QElapsedTimer sinceLast;
    qint64 longestNs = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceLast.nsecsElapsed());
        sinceLast.restart();
    });
    sinceLast.start();
    if (probeQtThread) probe.start();
    model.ReloadRecentChatList();
    loop.exec();
    longestNs = std::max(longestNs, sinceLast.nsecsElapsed());
    return probeQtThread ? longestNs / 1e6 : 0;
}

void BM_RecentChatsReload1000(benchmark::State& state) {
    Setup();
    double directMs = 0, reloadMs = 0;
    for (auto _ : state) {
        const auto d0 = Clock::now();
        const size_t rows = DirectReads();
        const auto d1 = Clock::now();
        if (rows != static_cast<size_t>(kChats)) state.SkipWithError("the archive lost rows");

        RecentChatListModel model;
        const auto r0 = Clock::now();
        ReloadOnce(model, false);
        const auto r1 = Clock::now();
        if (model.rowCount() != kChats) state.SkipWithError("the reload lost rows");

        directMs += std::chrono::duration<double, std::milli>(d1 - d0).count();
        const double reload = std::chrono::duration<double, std::milli>(r1 - r0).count();
        reloadMs += reload;
        state.SetIterationTime(reload / 1000.0);
    }
    // The probe wakes the Qt thread without pause, which slows the reload's worker: it runs
    // once, outside the timed reloads.
    RecentChatListModel probed;
    const double longestSliceMs = ReloadOnce(probed, true);
    state.counters["direct_ms"] = benchmark::Counter(directMs, benchmark::Counter::kAvgIterations);
    state.counters["reload_ms"] = benchmark::Counter(reloadMs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = directMs > 0 ? reloadMs / directMs : 0;
    state.counters["longest_qt_slice_ms"] = longestSliceMs;
}
BENCHMARK(BM_RecentChatsReload1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
