/*
 * Opens an account's chat database in a fixed order: the start row runs, the key goes to the
 * service, the database opens, and only then do the companion rows run. Those rows sit in one
 * mutex-guarded list that registration replaces and the session step reads. The sign-out hooks
 * reach the same service through the login collaborators.
 */
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiLog.h"

#include <mutex>

namespace {
std::mutex& CompanionLock() {
    static std::mutex lock;
    return lock;
}
std::vector<ZumiStartRow>& CompanionRows() {
    static std::vector<ZumiStartRow> rows;
    return rows;
}
}  // namespace

void SetDatabaseCompanionRows(std::vector<ZumiStartRow> rows) {
    std::lock_guard<std::mutex> lock(CompanionLock());
    CompanionRows() = std::move(rows);
}

bool DatabaseSessionStep(const std::string& accountName, std::string_view keyText) {
    ZumiRunStartRows({ZumiServiceRow<DatabaseService>("DatabaseService", accountName)});
    const std::shared_ptr<DatabaseService> service = DatabaseService::Instance();
    if (!service) return false;
    // Checked before SetKey, so one account's key never goes to a service running for another.
    if (service->AccountName() != accountName) {
        zumiLog("DatabaseSessionStep: the database service runs for another account; the database stays closed", 0);
        return false;
    }
    service->SetKey(DatabaseKey::FromText(keyText));
    service->Open();
    if (service->IsOpen()) {
        std::vector<ZumiStartRow> companions;
        {
            // Copied under the lock but run after its release: the mutex is not recursive, so a
            // row that set companion rows itself would otherwise deadlock.
            std::lock_guard<std::mutex> lock(CompanionLock());
            companions = CompanionRows();
        }
        ZumiRunStartRows(companions);
        return true;
    }
    zumiLog("DatabaseSessionStep: the chat database is not open; this session stores no chat history", 0);
    return false;
}

void RegisterDatabaseSignOut() {
    // Starts from the current set, so hooks registered by other areas survive the Set below.
    LoginCollaborators login = LoginCollaborators::Get();
    login.stopDatabase = [] {
        if (auto service = DatabaseService::Instance()) service->StopService();
    };
    login.deleteAccountDatabase = [](const std::string& account) {
        if (!account.empty()) DatabaseService::DeleteDatabaseFiles(account);
    };
    LoginCollaborators::Set(login);
}
