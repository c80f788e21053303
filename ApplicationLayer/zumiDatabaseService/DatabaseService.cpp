/*
 * Opens, converts, repairs and closes one account's encrypted SQLite file, and gathers its writes
 * into timed batch transactions. Open finds the path, brings an older file over, connects with the
 * key, deals with a file that does not read, and lets Init run the schema plan. Errors of later
 * operations arrive at p_OperationFailed, and those that show damage lead to a new file through
 * p_StartAfresh. The connection, batch and prepared statements are shared under one recursive
 * mutex; at closing they go in the order batch, statements, connection. The folder overrides are
 * process-wide and have a lock of their own.
 */
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"

#include <SQLiteCpp/Statement.h>

#include <atomic>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseFiles.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSchema.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Result of an open attempt whose engine encrypts nothing.
constexpr int kNoCipher = -2;
constexpr int kEngineCorrupt = 11;
constexpr int kEngineNotADatabase = 26;

// A function-local static is built at first use, so the order in which source files initialise
// their globals does not matter.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

struct FolderOverride {
    std::string data, environment;
};

FolderOverride& Folders() {
    static FolderOverride folders;
    return folders;
}

std::string DataFolder() {
    {
        // The inner scope frees the lock before GetDataFolder runs; the override is returned by
        // value, so its copy is complete while the lock is still held.
        std::lock_guard<std::mutex> lock(FolderLock());
        if (!Folders().data.empty()) return Folders().data;
    }
    return GetDataFolder();
}

std::string EnvironmentFolder() {
    {
        std::lock_guard<std::mutex> lock(FolderLock());
        if (!Folders().environment.empty()) {
            zplat::MakePrivateFolders(Folders().environment);
            return Folders().environment;
        }
    }
    return GetEnvironmentFolder();
}

// Atomic because the setter takes no lock while p_ScheduleCommit may read the window on another
// thread.
std::atomic<int64_t>& BatchWindowMs() {
    static std::atomic<int64_t> window{5000};
    return window;
}

// The engine's primary result code of a failure; -1 for failures that did not come from it.
int EngineCode(const std::runtime_error& error) {
    // The cast gives null for a runtime_error that is no SQLite exception, and the result is then
    // -1, which neither ShowsDamage nor ContentFailure accepts.
    const auto* engine = dynamic_cast<const SQLite::Exception*>(&error);
    const int code = engine ? engine->getErrorCode() : -1;
    // Extended codes carry the primary code in their low byte: 267 & 0xff is 11, so a finer
    // corruption code still counts as kEngineCorrupt.
    return code > 0 ? (code & 0xff) : -1;
}

// Only a damaged image or a file that is no database (a wrong key looks the same) means
// the file itself is bad; a full disk, a lock or a faulty statement does not.
bool ShowsDamage(int code) { return code == kEngineCorrupt || code == kEngineNotADatabase; }

// A failed schema step that comes from the file's content rather than from its
// surroundings (disk, locks, memory, permissions): replacing the file helps.
bool ContentFailure(int code) {
    // Wider than ShowsDamage, and used for a failed schema step alone. Codes not listed, such as 5
    // (busy), 13 (disk full) or -1, take the default, and Open then keeps the file.
    switch (code) {
        case 1:   // an older table whose columns the migration does not find
        case 11:
        case 17:  // schema
        case 18:  // too big
        case 19:  // constraint
        case 20:  // type mismatch
        case 24:  // format
        case 25:  // range
        case 26: return true;
        default: return false;
    }
}

}  // namespace

// Touches no file: a key must be set or generated first, and Open does the rest.
DatabaseService::DatabaseService(const std::string& account) : accountName(account) {}

// Commits what the batch still holds. A commit timer still waiting has only a weak pointer, so it
// cannot reach the object from here on.
DatabaseService::~DatabaseService() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    p_CloseDatabase();
}

void DatabaseService::SetFoldersForTesting(const std::string& dataFolder, const std::string& environmentFolder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    Folders() = {dataFolder, environmentFolder};
}

void DatabaseService::SetBatchWindowForTesting(std::chrono::milliseconds window) {
    // Applies to commits scheduled from now on; a timer already queued keeps its old delay.
    BatchWindowMs() = window.count();
}

// An open connection goes on with the key it was opened with. p_OpenConnection reads this member,
// so a repair that reopens the database uses the new key as well.
void DatabaseService::SetKey(DatabaseKey newKey) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    key = std::move(newKey);
}

void DatabaseService::GenerateNewKey() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    key = DatabaseKey::Generate();
}

std::string DatabaseService::KeyText() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return key.Text();
}

bool DatabaseService::IsOpen() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return database != nullptr;
}

std::string DatabaseService::DatabasePath() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return databasePath;
}

// Holds the answer of the last Init that got as far as its plan; closing the database does not
// reset it.
bool DatabaseService::Initial() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return initial;
}

bool DatabaseService::UpgradeHiddenPrivate() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return upgradeHiddenPrivate;
}

// Closing twice does no harm: when the destructor follows, there is no batch, statement or
// connection left to end.
void DatabaseService::OnStop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    p_CloseDatabase();
}

// The member is assigned before the key is tested, so a result other than 0 can leave a live
// connection behind. Callers must run p_CloseDatabase before they touch the file or give up.
int DatabaseService::p_OpenConnection(std::string* error) {
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
    // With this flag the path is a mere name for the engine, and the data stays in memory.
    if (inMemory) flags |= SQLite::OPEN_MEMORY;
    try {
        p_DropPrepared();
        database = std::make_unique<SQLite::Database>(databasePath, flags);
        // The key has to be in place before the first read, because the engine decrypts every page
        // it loads.
        const int rc = zdb::ApplyCipher(database->getHandle(), "main", key);
        if (rc != 0) throw SQLite::Exception("The database cipher could not be set", rc);
        try {
            // Setting a key does not test it; this first read of the schema does. A new, empty
            // file passes with a count of 0.
            database->exec("SELECT count(*) FROM sqlite_master;");
        } catch (const SQLite::Exception& e) {
            // Other failures, such as a lock, keep their own message and code, so that Open does
            // not take them for a bad file.
            if (!ShowsDamage(EngineCode(e))) throw;
            throw SQLite::Exception("Corrupted database file or invalid encryption key", e.getErrorCode());
        }
        SQLite::Statement cipher(*database, "PRAGMA cipher_version;");
        if (!cipher.executeStep() || cipher.getColumn(0).isNull()) {
            *error = "SQLCipher NOT active";
            return kNoCipher;
        }
        zumiLog((ZumiFormat("SQLCipher active, version: %1%") % cipher.getColumn(0).getString()).str(), 2);
        return 0;
    } catch (const std::runtime_error& e) {
        *error = e.what();
        const int code = EngineCode(e);
        // 0 is kept for success, so a failure without an engine code (-1) becomes 1, which
        // ShowsDamage does not take for a bad file.
        return code > 0 ? code : 1;
    }
}

void DatabaseService::p_MoveOlderFile(const std::string& fileName) {
    // A file already at the current path wins; the older one is then left where it is.
    if (zplat::PathExists(databasePath)) return;
    const std::string older = zplat::JoinPath(DataFolder(), fileName);
    if (older == databasePath || !zplat::PathExists(older)) return;
    // A journal left beside the older file belongs to it: it goes along, first.
    const std::string olderJournal = zdb::JournalPath(older);
    // Remembered so that the clean-up below removes only a journal that this call has copied.
    const bool journal = zplat::PathExists(olderJournal);
    // With the journal in place first, the database never stands at the new path without the pages
    // needed to roll back an unfinished transaction.
    if (journal && !zdb::CopyNoReplace(olderJournal, zdb::JournalPath(databasePath))) return;
    if (!zdb::CopyNoReplace(older, databasePath)) {
        if (journal) zplat::DeleteFile(zdb::JournalPath(databasePath));
        return;
    }
    // The originals go only after both copies have succeeded; until then the older pair is whole.
    zplat::DeleteFile(older);
    if (journal) zplat::DeleteFile(olderJournal);
}

// True only when the bad file has moved and its empty successor exists; the text in why serves the
// log alone.
bool DatabaseService::p_SetAsideFile(const char* why) {
    zdb::FaultPoint("set-aside:start");
    if (zdb::SetAside(databasePath).empty()) {
        zumiLog((ZumiFormat("DatabaseService: the %1% database file could not be set aside; it stays as it is and "
                            "the database stays closed") %
                 why)
                    .str(),
                0);
        return false;
    }
    zumiLog((ZumiFormat("DatabaseService: the %1% database file was kept as a dated backup; a new one replaces it") %
             why)
                .str(),
            0);
    return p_MakePrivateFile();
}

// Expects the old connection to be closed already, since the file is about to be renamed. On
// failure the database is left closed.
bool DatabaseService::p_StartAfresh(const char* why, const char* openFailure, const char* initFailure) {
    // An in-memory database has no file to move; opening it again gives an empty one.
    if (!inMemory && !p_SetAsideFile(why)) return false;
    std::string error;
    // Any value but 0 ends the attempt, kNoCipher (-2) included, so a replacement file is not
    // filled unencrypted either.
    if (p_OpenConnection(&error) != 0) {
        zumiLog((ZumiFormat(openFailure) % error).str(), 0);
        p_CloseDatabase();
        return false;
    }
    try {
        Init();
    } catch (const std::runtime_error& e) {
        zumiLog((ZumiFormat(initFailure) % e.what() % lastEngineError).str(), 0);
        p_CloseDatabase();
        return false;
    }
    return true;
}

bool DatabaseService::p_MakePrivateFile() {
    if (zdb::MakePrivateFile(databasePath)) return true;
    zumiLog("DatabaseService: the database file cannot be made private; the database stays closed", 0);
    return false;
}

void DatabaseService::Open() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (database) return;
    // Tested before any path is computed, so that a missing key leaves no file behind.
    if (!key.Valid()) {
        zumiLog("DatabaseService::Open: no valid database key; the database stays closed and chat history is not "
                "stored",
                0);
        return;
    }
    const std::string fileName = zdb::DatabaseFileName(accountName);
    if (fileName.empty()) {
        zumiLog("DatabaseService::Open: no account name; the database stays closed", 0);
        return;
    }
    databasePath = zplat::JoinPath(EnvironmentFolder(), fileName);
    // Read anew at each Open; when history is disabled, every step that works on files is skipped.
    inMemory = ZumiRuntimeSettings::Instance().disableHistory;
    if (!inMemory) {
        // Must come before p_MakePrivateFile, which creates the file: p_MoveOlderFile gives up as
        // soon as something exists at the new path.
        p_MoveOlderFile(fileName);
        if (!p_MakePrivateFile()) return;
    }

    std::string error;
    int rc = p_OpenConnection(&error);
    // kNoCipher is left out because it speaks of the engine, not of the file; converting or
    // replacing the file would change nothing.
    if (rc != 0 && rc != kNoCipher) {
        zumiLog((ZumiFormat("Failed to create / open database error: %1%") % error).str(), 0);
        p_CloseDatabase();
        if (!inMemory) {
            bool converted = false;
            // With code 26, a plaintext file is converted, or stays in place if that fails, while
            // any other file is set aside. With code 5 (busy) and no plaintext header, neither
            // happens and the file is simply opened again.
            if (p_IsPlaintextDatabase()) {
                zumiLog("SQLCipher: Detected unencrypted database. Attempting migration to encrypted...", 2);
                converted = p_MigratePlaintextToEncrypted();
            }
            // An unencrypted file is never given up: it is the only copy of its history.
            if (!converted && ShowsDamage(rc) && !p_IsPlaintextDatabase()) p_SetAsideFile("unreadable");
            // If the bad file could not be moved it is still here, and the second open decides.
            if (!p_MakePrivateFile()) return;
        }
        rc = p_OpenConnection(&error);
        if (rc != 0 && rc != kNoCipher) {
            zumiLog((ZumiFormat("Second attempt to create database file failed. Aborting database init. %1%") % error)
                        .str(),
                    0);
            p_CloseDatabase();
            return;
        }
    }
    // Reached from the first or the second attempt with the connection still open, hence the
    // close.
    if (rc == kNoCipher) {
        zumiLog("SQLCipher NOT active - the database is not opened: chat history is not stored unencrypted.", 0);
        p_CloseDatabase();
        return;
    }

    try {
        Init();
    } catch (const std::runtime_error& e) {
        zumiLog((ZumiFormat("DatabaseService::Init check and ensure table exist failed %1% %2%") % e.what() %
                 lastEngineError)
                    .str(),
                0);
        p_CloseDatabase();
        // Code 13 (disk full) keeps the file for a later Open, whereas code 11 goes on to set it
        // aside and begin a new one.
        if (inMemory || !ContentFailure(EngineCode(e))) {
            zumiLog("DatabaseService::Open: the database file is kept as it is; the database stays closed", 0);
            return;
        }
        if (!p_StartAfresh("uninitialisable",
                           "Attempt to create database file after checking sql tables failed. Aborting database init. "
                           "%1%",
                           "Second attempt to check database table exist failed. Aborting database init. %1% %2%"))
            return;
    }
    RetrievePIN();
    RetrieveEnablePINLock();
    zumiLog("Database init success.", 2);
}

void DatabaseService::Init() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!database) throw SQLite::Exception("no database is open", -1);
    // Has to be read before p_BeginTransaction, which makes the two cases look alike: a batch
    // begun here may be rolled back whole, a joined one also holds other writes.
    const bool ownBatch = !pendingTransaction;
    p_BeginTransaction();
    try {
        // One savepoint inside the batch: a failing step undoes every step before it.
        database->exec("SAVEPOINT zumi_schema");
        const zdb::SchemaPlan plan =
            zdb::PlanSchema([this](const char* table) { return database->tableExists(table); });
        initial = plan.initial;
        upgradeHiddenPrivate = plan.upgradeHiddenPrivate;
        for (const std::string& statement : plan.statements) database->exec(statement);
        // Releasing merges the steps into the surrounding transaction; they reach the file with
        // the commit at the end.
        database->exec("RELEASE zumi_schema");
    } catch (...) {
        // Taken first, because the rollback statements below replace the engine's last message.
        lastEngineError = database->getErrorMsg();
        // A batch of its own is rolled back whole, so the file is left exactly as it was.
        try {
            if (!ownBatch && zdb::InTransaction(database->getHandle())) {
                // ROLLBACK TO undoes the steps but leaves the savepoint on the stack; the RELEASE
                // after it takes it off, and the joined batch goes on with its earlier writes.
                database->exec("ROLLBACK TO zumi_schema");
                database->exec("RELEASE zumi_schema");
            }
        } catch (...) {
        }
        // Destroying an uncommitted SQLite::Transaction rolls it back.
        if (ownBatch || !zdb::InTransaction(database->getHandle())) pendingTransaction.reset();
        throw;
    }
    p_CommitTransaction();
}

// The window counts from the first write and later ones do not extend it: with 5000 ms, a batch
// begun at 0 s and written to again at 4 s is committed at about 5 s.
void DatabaseService::p_BeginTransaction() {
    if (pendingTransaction || !database) return;
    pendingTransaction = std::make_unique<SQLite::Transaction>(*database);
    p_ScheduleCommit();
}

void DatabaseService::p_ScheduleCommit() {
    // Timers are not cancelled. If a batch begun at 0 s is committed early at 2 s and another
    // begins at 3 s, the first timer commits that one at 5 s, and its own timer at 8 s finds
    // nothing to do.
    std::weak_ptr<ZumiServiceBase> weak = weak_from_this();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "DatabaseService::p_BeginTransaction")
        .after(std::chrono::milliseconds(BatchWindowMs().load()))
        .submit([weak] {
            if (auto self = std::static_pointer_cast<DatabaseService>(weak.lock())) self->p_CommitPendingTransaction();
        });
}

void DatabaseService::p_CommitTransaction() {
    if (!pendingTransaction) return;
    // The engine ends a transaction by itself after some failures: nothing is left to commit.
    if (!database || !zdb::InTransaction(database->getHandle())) {
        pendingTransaction.reset();
        return;
    }
    // A statement stopped at a row still reads: none is, when the batch ends.
    for (auto& [sql, statement] : prepared)
        if (statement) statement->tryReset();
    // If the commit throws, the reset is not reached, so the batch survives for another try.
    pendingTransaction->commit();
    pendingTransaction.reset();
}

void DatabaseService::p_CommitPendingTransaction() {
    // Runs on a dispatch queue, not under a caller's lock, so unlike p_CommitTransaction it takes
    // the mutex itself.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    try {
        p_CommitTransaction();
    } catch (const std::runtime_error& e) {
        // May repair the file at once and drop the batch, which is why the batch is tested again
        // before rescheduling.
        p_OperationFailed("p_CommitPendingTransaction", e);
        // The batch stays; its commit is tried again one window later.
        if (pendingTransaction) p_ScheduleCommit();
    }
}

void DatabaseService::p_CloseDatabase() {
    try {
        p_CommitTransaction();
    } catch (const std::runtime_error& e) {
        // Logged here and not passed to p_OperationFailed, which could open a new database in the
        // middle of closing. The reset below then rolls the failed batch back.
        zumiLog((ZumiFormat("DatabaseService::p_CloseDatabase Database exception: %1%") % e.what()).str(), 0);
    }
    pendingTransaction.reset();
    p_DropPrepared();
    database.reset();
}

SQLite::Statement& DatabaseService::p_Prepared(const char* sql) {
    // If preparing throws, an empty slot stays in the map; the next call prepares it again, and
    // p_CommitTransaction skips it.
    std::unique_ptr<SQLite::Statement>& slot = prepared[sql];
    if (!slot) {
        slot = std::make_unique<SQLite::Statement>(*database, sql);
    } else {
        // tryReset does not throw the error of the statement's previous run, so an old failure
        // does not spoil this use.
        slot->tryReset();
        // A reset alone keeps the old bound values, and a parameter left unbound would silently
        // reuse them.
        slot->clearBindings();
    }
    return *slot;
}

void DatabaseService::p_DropPrepared() { prepared.clear(); }

void DatabaseService::p_OperationFailed(const char* operation, const std::runtime_error& error) {
    zumiLog((ZumiFormat("DatabaseService::%1% Database exception: %2% %3%") % operation % error.what() %
             (database ? database->getErrorMsg() : ""))
                .str(),
            0);
    p_RecoverCorruptedDatabase(EngineCode(error));
}

// Called from catch blocks, so it lets no exception out; the worst outcome is a closed database,
// for which Run returns its fallbacks.
void DatabaseService::p_RecoverCorruptedDatabase(int errorCode) {
    try {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!database) return;
        if (!ShowsDamage(errorCode)) {
            // The file is sound. A batch that the engine has already ended is forgotten, so
            // the next write opens a new one.
            if (pendingTransaction && !zdb::InTransaction(database->getHandle())) pendingTransaction.reset();
            return;
        }
        // Say one operation calls another and the inner one fails with code 11 at depth 2: the
        // code is only noted, and Run comes back here with it once the depth is 0.
        if (operationDepth > 0) {
            pendingRepairCode = errorCode;
            return;
        }
        // Damage reported while a repair is under way does not begin a second one inside it.
        if (repairing) return;
        repairing = true;
        struct Done {
            bool& flag;
            // Clears the flag on every way out, the early return and exceptions included.
            ~Done() { flag = false; }
        } done{repairing};
        // Nothing more goes into the damaged file.
        pendingTransaction.reset();
        p_DropPrepared();
        database.reset();
        if (!p_StartAfresh("damaged",
                           "Attempt to create database file after encountering corrupted db failed. Aborting database "
                           "recovery. %1%",
                           "Check table exist failed, aborting database recovery %1%"))
            return;
        // The PIN state read earlier came from the old file; reading again brings it in line with
        // the new one.
        RetrievePIN();
        RetrieveEnablePINLock();
    } catch (...) {
        try {
            // The first lock was released when the exception left the outer block, so it is taken
            // again here.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            pendingTransaction.reset();
            p_DropPrepared();
            database.reset();
        } catch (...) {
        }
    }
}

bool DatabaseService::p_IsPlaintextDatabase() { return zdb::HasPlainHeader(databasePath); }

// Writes a complete encrypted copy beside the original and swaps it in at the end. Until the swap
// the plaintext database file stays in place, so each failure before it costs only the copy.
bool DatabaseService::p_MigratePlaintextToEncrypted() {
    if (!key.Valid()) return false;
    const std::string target = databasePath + ".encrypted";
    // Returns false so that a failing step can clean up and report in one statement.
    const auto discard = [&target] {
        zplat::DeleteFile(zdb::JournalPath(target));
        zplat::DeleteFile(target);
        return false;
    };
    // A copy left by an interrupted conversion is incomplete by definition.
    discard();
    if (!zdb::MakePrivateFile(target)) {
        zumiLog("SQLCipher Migration: the encrypted copy cannot be created. Aborting migration.", 0);
        return discard();
    }
    if (!zdb::ExportPlaintext(databasePath, target, key)) return discard();
    zdb::FaultPoint("convert:exported");
    // Flushed and read back with the key before the swap, since afterwards this copy is the only
    // one.
    if (!zdb::SyncFile(target) || zdb::CheckReadable(target, key) != 0) {
        zumiLog("SQLCipher Migration: the encrypted copy does not read back. Aborting migration.", 0);
        return discard();
    }
    zdb::FaultPoint("convert:flushed");
    // The export's own read has already played back any journal of the plaintext file.
    zplat::DeleteFile(zdb::JournalPath(databasePath));
    // The engine pairs a journal with a database by name, so the plaintext journal has to be gone
    // before the encrypted file takes that name.
    if (!zdb::ReplaceWith(target, databasePath)) {
        zumiLog("SQLCipher Migration: failed to move encrypted DB into place. The plaintext database is kept.", 0);
        return discard();
    }
    zdb::FaultPoint("convert:replaced");
    zumiLog("SQLCipher Migration: successfully encrypted plaintext database.", 2);
    return true;
}

// Covers both folders because an older file may still lie in the data folder, where
// p_MoveOlderFile looks for it.
void DatabaseService::DeleteDatabaseFiles(const std::string& accountName) {
    zdb::DeleteAccountFiles(DataFolder(), accountName);
    zdb::DeleteAccountFiles(EnvironmentFolder(), accountName);
}
