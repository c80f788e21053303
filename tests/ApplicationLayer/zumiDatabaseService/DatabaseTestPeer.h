#pragma once
// Test access to the database service's batch (its friend), shared by the suites and the
// crash child: message rows are written the way the message records write them.
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"

namespace dbtest {
inline const char kKeyA[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
inline const char kKeyB[] = "F0E1D2C3B4A5968778695A4B3C2D1E0FF0E1D2C3B4A5968778695A4B3C2D1E0F";
inline const char kAccount[] = "alice";
}  // namespace dbtest

struct DatabaseServiceTestPeer {
    // The open connection's engine handle (for the engine's own trace).
    static sqlite3* Handle(DatabaseService& service) {
        std::lock_guard<std::recursive_mutex> lock(service.mutex);
        return service.database ? service.database->getHandle() : nullptr;
    }
    static void BeginBatch(DatabaseService& service) {
        std::lock_guard<std::recursive_mutex> lock(service.mutex);
        service.p_BeginTransaction();
    }
    static void CommitBatch(DatabaseService& service) {
        std::lock_guard<std::recursive_mutex> lock(service.mutex);
        service.p_CommitTransaction();
    }
    static bool BatchPending(DatabaseService& service) {
        std::lock_guard<std::recursive_mutex> lock(service.mutex);
        return service.pendingTransaction != nullptr;
    }
    // One received one-to-one message, inside the batch.
    static void InsertMessage(DatabaseService& service, const std::string& peer, int64_t id, const std::string& body) {
        service.Run("InsertSingleChatMessage", [&](SQLite::Database& db) {
            service.p_BeginTransaction();
            SQLite::Statement insert(db,
                                     "insert or replace into SingleChatMessages6 (ZumiId, MessageId, UTCTime, "
                                     "MessageOrder, Body, XHTML, Direction, ServerAcked) values(?,?,?,?,?,'',1,1)");
            insert.bind(1, peer);
            insert.bind(2, static_cast<int64_t>(id));
            insert.bind(3, static_cast<int64_t>(1700000000000 + id));
            insert.bind(4, static_cast<int64_t>(id));
            insert.bind(5, body);
            insert.exec();
        });
    }
    // Benchmarks only: the open service continues on an unencrypted file with the current
    // schema, so the same record code runs over both kinds of file.
    static void UsePlainFileForBenchmark(DatabaseService& service, const std::string& path) {
        std::lock_guard<std::recursive_mutex> lock(service.mutex);
        service.p_CloseDatabase();
        service.database = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        service.Init();
    }
    // A read through the operation frame, as a record operation would run it.
    static int64_t CountRows(DatabaseService& service, const std::string& table) {
        return service.Run("CountRows", int64_t{-1}, [&](SQLite::Database& db) {
            return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
        });
    }
};
