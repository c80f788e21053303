// The meeting history reader: a page of 100 meetings of 20 participants and 50 events each
// (with 10 chat messages each), read by DatabaseService::GetMeetingRecordsBeforeTimestamp into
// whole records, beside the same six statements run bare (rows stepped, columns read) on a
// connection of its own to the same encrypted file in the same run. The "ratio" counter is
// the reader's time over the bare statements' time; the target is at most 1.5.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestPeer.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The page limit is written as a literal 100 both in the reader's call and in Bare(), and the run
// reports an error unless the page holds kMeetings records, so those numbers have to change
// together.
constexpr int kMeetings = 100, kParticipants = 20, kEvents = 50, kMessages = 10;

struct Fixture {
    fs::path root;
    std::shared_ptr<DatabaseService> service;
    std::unique_ptr<SQLite::Database> bare;
    std::string placeholders;
    std::vector<int64_t> ids;

    Fixture() {
        // mkdtemp fills in the X's in place, hence a writable string and not a literal.
        std::string name = "/tmp/zumi-mh-bench.XXXXXX";
        root = ::mkdtemp(name.data());
        fs::create_directories(root / "env");
        DatabaseService::SetFoldersForTesting((root / "data").string(), (root / "env").string());
        DatabaseService::StartService(std::string(dbtest::kAccount));
        service = DatabaseService::Instance();
        service->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
        service->Open();
        for (int m = 0; m < kMeetings; ++m) {
            // Start times step by 3'600'000, so no two meetings tie and the newest-first order is
            // fixed.
            const int64_t start = 1'700'000'000'000 + m * 3'600'000;
            const int64_t id = service->CreateNewMeetingRecord("meeting" + std::to_string(m), start, start + 600'000);
            // Timestamps stay distinct within a meeting because kEvents is below the step of 1000:
            // p = 2, e = 3 gives start + 2003, a LEAVE_EVENT since e is odd.
            for (int p = 0; p < kParticipants; ++p)
                for (int e = 0; e < kEvents; ++e)
                    service->LogMeetingParticipantEvent(id, "user" + std::to_string(p), e % 2 ? LEAVE_EVENT : JOIN_EVENT,
                                                        start + p * 1000 + e);
            for (int i = 0; i < kMessages; ++i)
                service->LogMeetingMessage(id, "user1", "User One", "message " + std::to_string(i), start + i);
        }
        // Another SQLite connection sees only committed rows, so this comes before the bare
        // connection reads.
        DatabaseServiceTestPeer::CommitBatch(*service);
        bare = std::make_unique<SQLite::Database>((root / "env" / "data.alice.bin").string(), SQLite::OPEN_READONLY);
        // SQLCipher needs the key before the first read of the file.
        zdb::ApplyCipher(bare->getHandle(), "main", DatabaseKey::FromText(dbtest::kKeyA));
    }
    // Both users of the file let go before its folder is removed; the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~Fixture() {
        bare.reset();
        service->StopService();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The reader's six statements, each row stepped and its columns read.
    size_t Bare() {
        // Each column adds its byte length plus one, so NULL and empty values count too. SQLite
        // gives an integer's length as text: 1700000000000 adds 13 + 1 = 14.
        size_t cells = 0;
        const auto drain = [&cells](SQLite::Statement& s) {
            while (s.executeStep())
                for (int c = 0; c < s.getColumnCount(); ++c) cells += s.getColumn(c).getBytes() + 1;
        };
        std::vector<int64_t> page;
        {
            SQLite::Statement s(*bare,
                                "select * from MeetingHistory WHERE MeetingHistory.StartTime < ? order by StartTime DESC LIMIT ?");
            s.bind(1, std::numeric_limits<int64_t>::max());
            s.bind(2, 100);
            // Column 0 must be the meeting's id, since it feeds the IN lists below.
            while (s.executeStep()) {
                page.push_back(s.getColumn(0).getInt64());
                for (int c = 0; c < 4; ++c) cells += s.getColumn(c).getBytes() + 1;
            }
        }
        // Three ids give "?,?,?".
        std::string marks;
        for (size_t i = 0; i < page.size(); ++i) marks += i ? ",?" : "?";
        const std::string in = "MeetingHistoryId IN (" + marks + ")";
        // The last statement ranks a message by how many earlier ones its meeting has, plus one.
        // With messages at start + 0 to start + 9, the one at start + 4 gets rank 5 and stays
        // under a limit of 5, while start + 5 gets 6 and is dropped.
        const std::string statements[] = {
            "select * from MeetingHistoryParticipantEvent WHERE " + in + " order by MeetingHistoryId, Timestamp;",
            "select * from MeetingHistoryPhoneEvent where " + in + " order by MeetingHistoryId, Timestamp;",
            "select * from MeetingHistoryTranscriberEvent where " + in + " order by MeetingHistoryId, Timestamp;",
            "select MeetingHistoryId, count(*) from MeetingHistoryMessage where " + in + " group by MeetingHistoryId;",
            "select * from (select m.*, (select count(*) from MeetingHistoryMessage n where n.MeetingHistoryId = "
            "m.MeetingHistoryId and n.Timestamp < m.Timestamp) + 1 as rn from MeetingHistoryMessage m where m." +
                in + ") where rn <= ? order by MeetingHistoryId, Timestamp;"};
        for (size_t k = 0; k < 5; ++k) {
            SQLite::Statement s(*bare, statements[k]);
            for (size_t i = 0; i < page.size(); ++i) s.bind(static_cast<int>(i + 1), page[i]);
            // Only the ranking statement has a placeholder after the ids: for 100 ids it is number
            // 101.
            if (k == 4) s.bind(static_cast<int>(page.size() + 1), 5);
            drain(s);
        }
        return cells;
    }
};

// Built on the first call and destroyed at program exit.
Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

void BM_MeetingHistoryPage(benchmark::State& state) {
    // Fetched ahead of the loop so that filling the database is not timed.
    Fixture& f = Data();
    double reader = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto records = f.service->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(f.Bare());
        const auto t2 = Clock::now();
        if (records.size() != kMeetings) state.SkipWithError("the page is not whole");
        reader += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        // Freed after the last clock reading, so destroying the records counts towards neither
        // side.
        records.clear();
    }
    state.counters["reader_ms"] = benchmark::Counter(reader * 1000 / state.iterations());
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / state.iterations());
    // A ratio of summed times, not a mean of ratios: 0.3 s over 0.2 s gives 1.5.
    state.counters["ratio"] = bare > 0 ? reader / bare : 0;
}
// The benchmark's own time covers both halves of an iteration; the counters tell them apart.
BENCHMARK(BM_MeetingHistoryPage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
