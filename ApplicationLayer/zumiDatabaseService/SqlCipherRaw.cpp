/*
 * Keys SQLCipher connections and uses them to convert or probe a database file. ApplyCipher is the
 * shared step: ExportPlaintext calls it on the attached target, CheckReadable on the main schema,
 * in both cases before any content of the encrypted file is touched. Both close their own
 * connection on every path.
 */
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"

// Must come before the include: sqlite3.h declares sqlite3_key_v2 only when this is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace zdb {
namespace {

// Opening and keying a file do not prove it readable; this query forces the first real read, where
// a wrong key shows.
const char kReadCheck[] = "SELECT count(*) FROM sqlite_master;";

// Runs one statement; the engine's message goes to *error.
int Exec(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (error) *error = message ? message : "unknown";
    sqlite3_free(message);
    return rc;
}

}  // namespace

// A key that cannot be written out gives SQLITE_MISUSE before the engine is called. The raw text
// is wiped as soon as the key call returns, whatever its result.
int ApplyCipher(sqlite3* db, const char* schema, const DatabaseKey& key) {
    char raw[DatabaseKey::kRawTextLength];
    if (!key.WriteRawText(raw)) return SQLITE_MISUSE;
    int rc = sqlite3_key_v2(db, schema, raw, static_cast<int>(sizeof raw));
    WipeMemory(raw, sizeof raw);
    if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA temp_store = MEMORY;", nullptr);
    return rc;
}

bool InTransaction(sqlite3* db) { return db && sqlite3_get_autocommit(db) == 0; }

bool ExportPlaintext(const std::string& plainPath, const std::string& targetPath, const DatabaseKey& key) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(plainPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        zumiLog((ZumiFormat("SQLCipher Migration: open failed rc=%1% err=%2%") % rc %
                 (db ? sqlite3_errmsg(db) : "null"))
                    .str(),
                0);
        // A failed open usually still hands back a handle that must be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return false;
    }
    std::string error;
    rc = Exec(db, kReadCheck, &error);
    if (rc != SQLITE_OK) {
        zumiLog((ZumiFormat("SQLCipher Migration: read check failed rc=%1% err=%2%") % rc % error).str(), 0);
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* attach = nullptr;
    // The path is bound as a parameter, so a quote in a folder name cannot break the statement.
    rc = sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS encrypted;", -1, &attach, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(attach, 1, targetPath.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(attach);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Finalized before the result is checked, because a statement left over would make
    // sqlite3_close return SQLITE_BUSY.
    sqlite3_finalize(attach);
    if (rc != SQLITE_OK) {
        zumiLog((ZumiFormat("SQLCipher Migration: ATTACH failed rc=%1%") % rc).str(), 0);
        sqlite3_close(db);
        return false;
    }
    // ATTACH has to come first, as it creates the schema name the key is set on; the export then
    // writes under that key.
    rc = ApplyCipher(db, "encrypted", key);
    if (rc != SQLITE_OK) {
        zumiLog((ZumiFormat("SQLCipher Migration: PRAGMA key failed rc=%1% err=%2%") % rc % sqlite3_errmsg(db)).str(),
                0);
        Exec(db, "DETACH DATABASE encrypted;", nullptr);
        sqlite3_close(db);
        return false;
    }
    rc = Exec(db, "SELECT sqlcipher_export('encrypted');", &error);
    if (rc != SQLITE_OK) {
        zumiLog((ZumiFormat("SQLCipher Migration: export failed rc=%1% err=%2%") % rc % error).str(), 0);
        Exec(db, "DETACH DATABASE encrypted;", nullptr);
        sqlite3_close(db);
        return false;
    }
    Exec(db, "DETACH DATABASE encrypted;", nullptr);
    return sqlite3_close(db) == SQLITE_OK;
}

// Each step runs only if the one before succeeded, so the code returned is that of the first
// failure.
int CheckReadable(const std::string& path, const DatabaseKey& key) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = ApplyCipher(db, "main", key);
    if (rc == SQLITE_OK) rc = Exec(db, kReadCheck, nullptr);
    sqlite3_close(db);
    return rc;
}

}  // namespace zdb
