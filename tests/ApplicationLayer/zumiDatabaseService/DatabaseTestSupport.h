#pragma once
// Shared by the database suites: a private pair of folders in place of the client's data
// and server folders, the service started and opened under a test key, connections of the
// test's own under any key, and the log lines of a run.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "DatabaseTestPeer.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "Tools/Debug/zumiLog.h"
#include "support/TestFolders.h"

namespace dbtest {

// The data folder and the server folder (both 0700) inside a temporary folder; the service
// uses them while this lives. A running service is stopped at the end.
class Sandbox {
public:
    Sandbox() : root_("zumi-db") {
        data = root_.path() + "/data";
        environment = data + "/example.test";
        ::mkdir(data.c_str(), 0700);
        ::mkdir(environment.c_str(), 0700);
        DatabaseService::SetFoldersForTesting(data, environment);
    }
    ~Sandbox() {
        if (auto service = DatabaseService::Instance()) service->StopService();
        DatabaseService::SetFoldersForTesting("", "");
    }
    std::string DatabasePath(const std::string& account = kAccount) const {
        return environment + "/data." + account + ".bin";
    }
    std::string data, environment;

private:
    zumi_test::TempFolder root_;
};

// Starts the service for the account (stopping one that runs), hands it the key and opens it.
inline std::shared_ptr<DatabaseService> StartOpen(const std::string& keyText = kKeyA,
                                                  const std::string& account = kAccount) {
    if (auto running = DatabaseService::Instance()) running->StopService();
    DatabaseService::StartService(account);
    auto service = DatabaseService::Instance();
    service->SetKey(DatabaseKey::FromText(keyText));
    service->Open();
    return service;
}

inline void Stop() {
    if (auto service = DatabaseService::Instance()) service->StopService();
}

// A connection of the test's own; an empty key text opens the file unencrypted. It waits out
// the service's own writes (a busy machine stretches them) instead of failing "database is locked".
inline std::unique_ptr<SQLite::Database> Connect(const std::string& path, const std::string& keyText = kKeyA) {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(10000);
    if (!keyText.empty()) zdb::ApplyCipher(db->getHandle(), "main", DatabaseKey::FromText(keyText));
    return db;
}

// Every row of a query, each as its columns' texts joined by "|" ("NULL" for NULL).
inline std::vector<std::string> Rows(SQLite::Database& db, const std::string& sql) {
    std::vector<std::string> rows;
    SQLite::Statement select(db, sql);
    while (select.executeStep()) {
        std::string row;
        for (int i = 0; i < select.getColumnCount(); ++i) {
            if (i) row += "|";
            row += select.getColumn(i).isNull() ? std::string("NULL") : select.getColumn(i).getString();
        }
        rows.push_back(row);
    }
    return rows;
}

// Names of the tables or indexes of the schema, sorted (the engine's own left out).
inline std::vector<std::string> SchemaNames(SQLite::Database& db, const std::string& type) {
    return Rows(db, "SELECT name FROM sqlite_master WHERE type='" + type +
                        "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// The whole content: every table's creation text and rows, in a fixed order.
inline std::string Dump(SQLite::Database& db) {
    std::string dump;
    for (const std::string& entry : Rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"))
        dump += entry + "\n";
    for (const std::string& table : SchemaNames(db, "table")) {
        dump += "[" + table + "]\n";
        for (const std::string& row : Rows(db, "SELECT * FROM " + table + " ORDER BY rowid")) dump += row + "\n";
    }
    return dump;
}

// The log lines written while the function runs.
inline std::vector<std::string> CaptureLog(const std::function<void()>& run) {
    std::vector<std::string> lines;
    zumiLogSetHook([&lines](const std::string& line) { lines.push_back(line); });
    run();
    zumiLogSetHook(nullptr);
    return lines;
}

inline bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace dbtest
