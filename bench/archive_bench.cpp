// The cost of encrypting the chat history as the archive service writes and reads it: 10,000
// received messages stored through the service in batches, and 10,000 stored messages paged
// newest first and converted for the chat window, each on an encrypted file beside the same
// service code on an unencrypted file in the same run. "ratio" is encrypted over unencrypted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestPeer.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times the same work on an encrypted and on a plain database file, both made anew for every
// measurement. StartArchive opens the database, moves it to the plain file if asked, and then
// starts the archive service on top; StopArchive must follow before the next start. StoreAll fills
// the archive and PageAll reads it back, and ArchiveMs wraps just the part to be measured. The
// folder, the services and the archive's clock are shared by the whole process, so the sides run
// strictly in turn.
constexpr int kMessages = 10000;
// 10,000 messages make 20 commits.
constexpr int kPerBatch = 500;
// 10,000 messages make 200 full pages, and one more empty read ends the paging.
constexpr int kPage = 50;
// Milliseconds since 1970. With one message a second the last is stamped 9,999,000 ms later, one
// second before the time the benchmarks set as the archive's clock.
constexpr int64_t kStartMs = 1700000000000;

struct ArchiveScratch {
    fs::path root;
    ArchiveScratch() {
        std::string name = "/tmp/zumi-archive-bench.XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs the string's own writable
        // buffer.
        root = ::mkdtemp(name.data());
        fs::create_directories(root / "env");
        // The folders, the domain and the own user are set here once, before StartArchive first
        // starts the database service.
        DatabaseService::SetFoldersForTesting((root / "data").string(), (root / "env").string());
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost"));
    }
    ~ArchiveScratch() {
        std::error_code ignored;
        // The overload with an error code does not throw for a file it can't remove, which matters
        // in a destructor.
        fs::remove_all(root, ignored);
    }
};

ArchiveScratch& ArchiveFolder() {
    static ArchiveScratch scratch;
    return scratch;
}

// The service and the archive on a new file, encrypted or not.
std::shared_ptr<MessageArchiveService> StartArchive(bool encrypted) {
    ArchiveScratch& folder = ArchiveFolder();
    std::error_code ignored;
    // Both files go before the service starts, so neither side finds messages of an earlier round.
    // On the first round there is nothing to remove, and the error code absorbs that.
    fs::remove(folder.root / "env" / "data.alice.bin", ignored);
    fs::remove(folder.root / "plain.bin", ignored);
    DatabaseService::StartService(std::string(dbtest::kAccount));
    auto service = DatabaseService::Instance();
    // The key has to be in place before Open.
    service->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
    service->Open();
    if (!service->IsOpen()) throw std::runtime_error("the database did not open");
    // The plain side goes through the same start and open and is moved to its own file only
    // afterwards, so both sides run the same service code.
    if (!encrypted) DatabaseServiceTestPeer::UsePlainFileForBenchmark(*service, (folder.root / "plain.bin").string());
    MessageArchiveService::StartService();
    return MessageArchiveService::Instance();
}

void StopArchive() {
    if (auto service = DatabaseService::Instance()) service->StopService();
}

XMPP::MessageRecv Received(int i) {
    XMPP::MessageRecv m;
    m.type = XMPP::kMessageChat;
    m.peer = UID("bob", "localhost");
    m.sender = m.peer;
    m.body = "message number " + std::to_string(i) + " with some ordinary chat text in it";
    // Ids and times differ for every message. PageAll moves back by time, so the one second steps
    // keep a page border from falling between two messages of equal time.
    m.messageId = "msg-" + std::to_string(i);
    m.time = XMPP::TimeRecordFromMs(kStartMs + i * 1000);
    return m;
}

void StoreAll(MessageArchiveService& archive) {
    auto database = DatabaseService::Instance();
    for (int i = 0; i < kMessages; ++i) {
        archive.ArchiveMessage(Received(i));
        // Commits after messages 500, 1000 and so on.
        if ((i + 1) % kPerBatch == 0) DatabaseServiceTestPeer::CommitBatch(*database);
    }
    // Writes what is left of a last, partly filled batch. With 10,000 and 500 nothing is left, but
    // other constants would need it.
    DatabaseServiceTestPeer::CommitBatch(*database);
}

size_t PageAll() {
    auto database = DatabaseService::Instance();
    size_t seen = 0;
    // Zero asks for the newest page; after that it holds the time of the oldest message read so
    // far.
    int64_t before = 0;
    for (;;) {
        std::list<DatabaseService::SingleChatMessage> page;
        database->GetSingleChatMessages(page, "bob", kPage, before);
        if (page.empty()) return seen;
        std::list<ResultChatMessage> results;
        MessageArchiveService::ConvertSingleChatMessages(page, results);
        seen += results.size();
        // Pages come newest first, so the last entry is the oldest and the next page continues
        // before it. It is taken from the database rows, not from the converted results.
        before = page.back().UTCTime;
    }
}

double ArchiveMs(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double plain, double encrypted) {
    // kAvgIterations divides the sum by the number of iterations: 300 ms over three rounds shows
    // as 100. The ratio needs no such division, as both of its sums cover the same rounds.
    state.counters["plain_ms"] = benchmark::Counter(plain, benchmark::Counter::kAvgIterations);
    state.counters["encrypted_ms"] = benchmark::Counter(encrypted, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = plain > 0 ? encrypted / plain : 0;
}

void BM_ArchiveReceived10k(benchmark::State& state) {
    MessageArchiveService::SetClock([] { return kStartMs + kMessages * 1000; });
    double plain = 0, encrypted = 0;
    bool encryptedFirst = false;  // the sides take turns going first, so neither gets a warm cache alone
    for (auto _ : state) {
        // Indexed by the bool: side[0] is plain, side[1] encrypted.
        double side[2] = {0, 0};
        encryptedFirst = !encryptedFirst;
        for (bool encryptedSide : {encryptedFirst, !encryptedFirst}) {
            auto archive = StartArchive(encryptedSide);
            side[encryptedSide] = ArchiveMs([&] { StoreAll(*archive); });
            // This reference is dropped before the database service beneath the archive is
            // stopped.
            archive.reset();
            StopArchive();
        }
        // Manual time is in seconds. The benchmark's own time is the encrypted side; the plain
        // side shows only in the counters.
        state.SetIterationTime(side[1] / 1000.0);
        plain += side[0];
        encrypted += side[1];
    }
    Report(state, plain, encrypted);
}
BENCHMARK(BM_ArchiveReceived10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArchivePageNewestFirst10k(benchmark::State& state) {
    MessageArchiveService::SetClock([] { return kStartMs + kMessages * 1000; });
    double plain = 0, encrypted = 0;
    bool encryptedFirst = false;  // the sides take turns going first, so neither gets a warm cache alone
    for (auto _ : state) {
        double side[2] = {0, 0};
        encryptedFirst = !encryptedFirst;
        for (bool encryptedSide : {encryptedFirst, !encryptedFirst}) {
            auto archive = StartArchive(encryptedSide);
            // Filling is needed for each new file but stays outside the timer, which covers the
            // paging alone.
            StoreAll(*archive);
            size_t seen = 0;
            side[encryptedSide] = ArchiveMs([&] { seen = PageAll(); });
            // Catches messages lost or read twice at page borders, either of which would make the
            // timing meaningless.
            if (seen != static_cast<size_t>(kMessages)) state.SkipWithError("not every message was paged");
            archive.reset();
            StopArchive();
        }
        state.SetIterationTime(side[1] / 1000.0);
        plain += side[0];
        encrypted += side[1];
    }
    Report(state, plain, encrypted);
}
BENCHMARK(BM_ArchivePageNewestFirst10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
