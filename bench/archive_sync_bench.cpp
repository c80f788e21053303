// The cost of the archive round trips: 5,000 archived messages synchronised page by page from a
// private Prosody on loopback into an empty account database (a signed-in session, the chat
// paged from the newest message to the start), beside the same 5,000 messages stored directly
// through the database in the same run. Items are messages.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// Compares fetching a chat through a real server session with writing as many rows straight into
// the database. Both benchmarks build a SyncBenchRig, which signs in, connects the archive to the
// session and has the server fill its archive before any timing begins. SyncWholeChat then asks
// for page after page, turning each callback into a blocking wait, until a page comes back empty.
// Each iteration first deletes the chat with the timer paused. The rig installs process-wide
// hooks, and its destructor takes them out again for the next benchmark.
constexpr int kSyncMessages = 5000;

// A signed-in alice whose archive holds kSyncMessages from bob, one second apart.
struct SyncBenchRig {
    SyncBenchRig()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                  .modules = {"private", "mam", "test_mam_delete"}}),
          settings(server) {
        // Has to come before the sign-in, as the wait below relies on the session bringing up the
        // archive service.
        RegisterMessageArchive();
        session = StartedSession("alice", "alice-pw");
        // The service may appear some time after StartedSession returns, and all that follows
        // needs it.
        if (!WaitUntil([] { return MessageArchiveService::Instance() != nullptr; }, std::chrono::seconds(20)))
            throw std::runtime_error("no archive service after sign-in");
        // The sender keeps only a bare pointer to the session, so it must be taken out before the
        // session is destroyed, as the destructor does first.
        XMPP::State* raw = session.get();
        MessageArchiveService::SetSender([raw](XMPP::Request request) {
            raw->PushRequest(std::move(request));
            return true;
        });
        xmpprig::XmppTestClient bob(server, "bob");
        // In seconds. Message n is stamped base + n, so the last of the 5,000 lies about 100 s in
        // the past and none is in the future.
        const int64_t base = NowMilliseconds(0) / 1000 - kSyncMessages - 100;
        bob.SendXml("<iq type='set' to='localhost' id='fill'><fill xmlns='zumi:test-mam-fill' user='alice' "
                    "with='bob@localhost' keys='none' first='1' last='" + std::to_string(kSyncMessages) + "' base='" +
                    std::to_string(base) + "'/></iq>");
        // The answer is awaited so that timing does not begin on a half-filled archive.
        if (!bob.WaitForAnswer("fill", std::chrono::seconds(60))) throw std::runtime_error("archive not filled");
    }
    ~SyncBenchRig() {
        // The order counts: first the sender that points at the session, then the session, then
        // the database it uses, and last the hooks and clocks.
        MessageArchiveService::SetSender(nullptr);
        session.reset();
        SessionSettings::StopDatabase();
        XMPP::SessionHooks::Set({});
        XMPP::GroupChatHooks::Set({});
        SetDatabaseCompanionRows({});
        DatabaseService::SetClock(nullptr);
        MessageArchiveService::SetClock(nullptr);
    }
    // Members are built in this order and destroyed in reverse: settings is made from server, and
    // the server outlives both settings and session.
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    std::unique_ptr<XMPP::State> session;
};

// Pages the chat from the newest message to the start; the messages delivered.
size_t SyncWholeChat(MessageArchiveService& archive) {
    size_t total = 0;
    int64_t before = 0;
    for (;;) {
        // Shared because both callbacks hold it and a std::promise can't be copied. Just one of
        // them may answer, as setting a promise twice throws.
        auto promise = std::make_shared<std::promise<std::pair<size_t, int64_t>>>();
        auto future = promise->get_future();
        archive.GetSyncSingleChatMessagesBeforeTimestamp(
            "bob",
            [promise](int32_t, std::list<ResultChatMessage> r) {
                // The emptiness test comes first because back() on an empty list is undefined.
                promise->set_value({r.size(), r.empty() ? 0 : r.back().UTCTime});
            },
            [promise](int32_t, const std::string&) { promise->set_value({0, 0}); }, before);
        // Blocks until a callback has run, so the callbacks must come from another thread than
        // this one.
        const auto [count, oldest] = future.get();
        if (count == 0) return total;
        total += count;
        before = oldest;
    }
}

void BM_SyncFromProsody(benchmark::State& state) {
    // An empty hook takes the log lines during the benchmark. The inner block ends the rig before
    // the hook is removed, so lines from its teardown go there too.
    zumiLogSetHook([](const std::string&) {});
    {
        SyncBenchRig rig;
        const auto archive = MessageArchiveService::Instance();
        const auto db = DatabaseService::Instance();
        for (auto _ : state) {
            state.PauseTiming();
            db->DeleteSingleChatMessages5("bob");  // rows and record: an empty database again
            state.ResumeTiming();
            // Every message must arrive exactly once: a page border that skips or repeats one
            // changes the total.
            if (SyncWholeChat(*archive) != kSyncMessages) state.SkipWithError("messages lost or repeated");
        }
        state.SetItemsProcessed(state.iterations() * kSyncMessages);
    }
    zumiLogSetHook(nullptr);
}
// Wall-clock time, because the calling thread mostly waits for the server and its own CPU time
// would hide the cost.
BENCHMARK(BM_SyncFromProsody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The baseline: the same messages stored through the database directly.
void BM_StoreDirectly(benchmark::State& state) {
    zumiLogSetHook([](const std::string&) {});
    {
        // The same rig as for the synchronisation, though the server's messages are not fetched
        // here, so both run with a signed-in session and the same database setup.
        SyncBenchRig rig;
        const auto db = DatabaseService::Instance();
        // In milliseconds, unlike the rig's base in seconds. Message 5,000 lands on the moment
        // this was computed, and every iteration stores the same times.
        const int64_t base = NowMilliseconds(0) - kSyncMessages * 1000LL;
        for (auto _ : state) {
            state.PauseTiming();
            db->DeleteSingleChatMessages5("bob");
            state.ResumeTiming();
            for (int n = 1; n <= kSyncMessages; ++n) {
                DatabaseService::SingleChatMessage m;
                m.ServerAcked = true;
                m.Body = "message " + std::to_string(n);
                m.Direction = 1;
                m.UTCTime = base + n * 1000LL;
                // Derived from the millisecond value so that the two fields can't disagree.
                m.UTCTimeSeconds = m.UTCTime / 1000;
                // Unique within an iteration; the next one can use the same ids again because the
                // chat is deleted first.
                m.SenderMessageId = "m" + std::to_string(n);
                int64_t id = 0;
                db->InsertSingleChatMessage("bob", m, id);
            }
        }
        // Counts messages as the other benchmark does, so their items per second can be compared
        // directly.
        state.SetItemsProcessed(state.iterations() * kSyncMessages);
    }
    zumiLogSetHook(nullptr);
}
BENCHMARK(BM_StoreDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
