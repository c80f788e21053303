// The cost of encrypting the account database: opening a first-generation file of 100,000
// messages (its migration included) and 10,000 message inserts in batched transactions,
// each beside the same work on an unencrypted file in the same run. The "ratio" counter is
// encrypted time over unencrypted time.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseSchema.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestPeer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the same work on a plain file and through the keyed DatabaseService, timing each side
// separately and collecting the milliseconds in Sides. The plain side drives SQLite directly,
// while the encrypted side needs the service started, given its key and opened, in that order.
// First-generation files are built once as templates in the scratch folder, and each migration
// iteration works on new copies because migrating alters the file. The service is stopped at the
// end of each iteration, before the next one replaces or removes its live file.
constexpr int kMigratedMessages = 100000;
constexpr int kInserts = 10000;
// Has to divide kInserts evenly, since the batch count is an integer division: 10,000 / 500 gives
// 20 batches, and a remainder would be dropped.
constexpr int kRowsPerBatch = 500;

// A scratch folder for the run, removed at exit.
struct Scratch {
    fs::path root;
    Scratch() {
        std::string name = "/tmp/zumi-db-bench.XXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why the name is a writable
        // string and not a literal.
        root = ::mkdtemp(name.data());
        fs::create_directories(root / "env");
        // Both folders are redirected before any benchmark starts the service, because paths are
        // obtained through Folder().
        DatabaseService::SetFoldersForTesting((root / "data").string(), (root / "env").string());
    }
    ~Scratch() {
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The migration benchmark places its encrypted copy here for the service to open, so the name
    // has to agree with the test account.
    fs::path Live() const { return root / "env" / "data.alice.bin"; }
};

Scratch& Folder() {
    static Scratch scratch;
    return scratch;
}

std::unique_ptr<SQLite::Database> Connect(const fs::path& path, bool encrypted) {
    auto db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // SQLCipher needs the key before the first statement that reads the file. OpenService uses the
    // same key, so the service can read a template written here.
    if (encrypted) zdb::ApplyCipher(db->getHandle(), "main", DatabaseKey::FromText(dbtest::kKeyA));
    return db;
}

// A first-generation file: messages timed in seconds, in the table's first form.
fs::path FirstGeneration(bool encrypted) {
    const fs::path path = Folder().root / (encrypted ? "v1.encrypted" : "v1.plain");
    // A template already built in this run is reused, so the 100,000 inserts are paid for once per
    // variant.
    if (fs::exists(path)) return path;
    auto db = Connect(path, encrypted);
    db->exec(
        "CREATE TABLE SingleChatMessages (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, MessageOrder INTEGER, Body "
        "TEXT, XHTML TEXT, Direction INTEGER, ServerAcked INTEGER, PRIMARY KEY(ZumiId, MessageId))");
    // One transaction spans all the inserts; otherwise SQLite would commit each row separately.
    db->exec("BEGIN");
    SQLite::Statement insert(*db, "INSERT INTO SingleChatMessages VALUES(?,?,?,?,?,'',?,1)");
    for (int i = 0; i < kMigratedMessages; ++i) {
        insert.bind(1, "peer" + std::to_string(i % 50));
        insert.bind(2, i);
        insert.bind(3, 1600000000 + i);
        insert.bind(4, i);
        insert.bind(5, "message number " + std::to_string(i) + " with some ordinary chat text in it");
        insert.bind(6, i % 2);
        insert.exec();
        // A stepped statement must be reset before new values can be bound to it for the next row.
        insert.reset();
    }
    db->exec("COMMIT");
    return path;
}

// The schema work on an unencrypted connection, as the service does it.
void MigratePlain(const fs::path& path) {
    auto db = Connect(path, false);
    // SQLite puts off reading a file until it is needed; this query makes it read the schema
    // before the transaction begins.
    db->exec("SELECT count(*) FROM sqlite_master;");
    db->exec("BEGIN");
    db->exec("SAVEPOINT zumi_schema");
    // The plan depends on which tables exist. On a new, empty file it has to yield the current
    // tables, as the insert benchmark writes to SingleChatMessages6 right afterwards.
    const zdb::SchemaPlan plan = zdb::PlanSchema([&db](const char* table) { return db->tableExists(table); });
    for (const std::string& statement : plan.statements) db->exec(statement);
    // Releasing the savepoint only merges its work into the outer transaction; the COMMIT makes it
    // permanent.
    db->exec("RELEASE zumi_schema");
    db->exec("COMMIT");
}

void OpenService() {
    DatabaseService::StartService(std::string(dbtest::kAccount));
    auto service = DatabaseService::Instance();
    service->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
    service->Open();
    // Throwing here keeps a failed open from being recorded as a very fast one.
    if (!service->IsOpen()) throw std::runtime_error("the database did not open");
}

void StopService() {
    if (auto service = DatabaseService::Instance()) service->StopService();
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both sides of one iteration; the benchmark's own time is the encrypted side.
struct Sides {
    double plain = 0, encrypted = 0;
    void Add(benchmark::State& state, double plainMs, double encryptedMs) {
        // Manual time is given in seconds, so 250 ms is passed as 0.25.
        state.SetIterationTime(encryptedMs / 1000.0);
        plain += plainMs;
        encrypted += encryptedMs;
    }
    void Report(benchmark::State& state) const {
        state.counters["plain_ms"] = benchmark::Counter(plain, benchmark::Counter::kAvgIterations);
        state.counters["encrypted_ms"] = benchmark::Counter(encrypted, benchmark::Counter::kAvgIterations);
        // Taken from the totals, so long iterations weigh more: 300 ms plain and 360 ms encrypted
        // over three iterations report 100, 120 and a ratio of 1.2. A zero plain total reports 0
        // instead of dividing.
        state.counters["ratio"] = plain > 0 ? encrypted / plain : 0;
    }
};

void BM_OpenWithMigration100k(benchmark::State& state) {
    const fs::path plainTemplate = FirstGeneration(false), encryptedTemplate = FirstGeneration(true);
    const fs::path plainCopy = Folder().root / "plain.bin";
    Sides sides;
    for (auto _ : state) {
        // Overwriting brings back the unmigrated tables that the previous iteration changed. The
        // copying stays outside both timers.
        fs::copy_file(plainTemplate, plainCopy, fs::copy_options::overwrite_existing);
        fs::copy_file(encryptedTemplate, Folder().Live(), fs::copy_options::overwrite_existing);
        const double plain = Milliseconds([&] { MigratePlain(plainCopy); });
        const double encrypted = Milliseconds(OpenService);
        StopService();
        sides.Add(state, plain, encrypted);
    }
    sides.Report(state);
}
BENCHMARK(BM_OpenWithMigration100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BatchedInserts10k(benchmark::State& state) {
    const fs::path plainCopy = Folder().root / "plain-inserts.bin";
    Sides sides;
    for (auto _ : state) {
        // Both sides start without a file, whatever an earlier iteration or the migration
        // benchmark left; removing a missing file is not an error.
        fs::remove(plainCopy);
        fs::remove(Folder().Live());
        MigratePlain(plainCopy);
        OpenService();
        auto service = DatabaseService::Instance();
        const std::string body(200, 'b');
        const double plain = Milliseconds([&] {
            auto db = Connect(plainCopy, false);
            for (int batch = 0; batch < kInserts / kRowsPerBatch; ++batch) {
                SQLite::Transaction transaction(*db);
                for (int i = 0; i < kRowsPerBatch; ++i) {
                    SQLite::Statement insert(*db,
                                             "insert or replace into SingleChatMessages6 (ZumiId, MessageId, UTCTime, "
                                             "MessageOrder, Body, XHTML, Direction, ServerAcked) values(?,?,?,?,?,'',1,1)");
                    // Ids run from 0 to 9,999 without repeats (batch 3, i = 7 gives 1507), so no
                    // row replaces another.
                    const int64_t id = batch * kRowsPerBatch + i;
                    insert.bind(1, "bob");
                    insert.bind(2, id);
                    insert.bind(3, 1700000000000 + id);
                    insert.bind(4, id);
                    insert.bind(5, body);
                    insert.exec();
                }
                // Without this call the transaction's destructor would roll the batch back.
                transaction.commit();
            }
        });
        const double encrypted = Milliseconds([&] {
            for (int batch = 0; batch < kInserts / kRowsPerBatch; ++batch) {
                for (int i = 0; i < kRowsPerBatch; ++i)
                    DatabaseServiceTestPeer::InsertMessage(*service, "bob", batch * kRowsPerBatch + i, body);
                DatabaseServiceTestPeer::CommitBatch(*service);
            }
        });
        // Gives up the local handle first, so it does not hold on to the service beyond the stop.
        service.reset();
        StopService();
        sides.Add(state, plain, encrypted);
    }
    sides.Report(state);
}
BENCHMARK(BM_BatchedInserts10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
