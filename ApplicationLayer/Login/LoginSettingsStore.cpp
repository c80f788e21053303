#include "ApplicationLayer/Login/LoginSettingsStore.h"

#include <mutex>

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "Tools/Debug/zumiLog.h"

namespace {
std::mutex gSettingsStoreLock;
std::shared_ptr<LoginSettingsStore> gStore;
}  // namespace

std::shared_ptr<LoginSettingsStore> LoginSettingsStore::Registered() {
    std::lock_guard<std::mutex> g(gSettingsStoreLock);
    return gStore;
}

void LoginSettingsStore::Register(std::shared_ptr<LoginSettingsStore> store) {
    std::lock_guard<std::mutex> g(gSettingsStoreLock);
    gStore = std::move(store);
}

std::string LoginSettingsStore::Read(Key key) {
    auto store = Registered();
    return store ? store->Get(key) : std::string();
}

void LoginSettingsStore::Write(Key key, const std::string& value) {
    if (auto store = Registered()) {
        store->Set(key, value);
        return;
    }
    zumiLog("LoginSettingsStore: no settings file in this build, sign-in value not saved", 1);
}

bool LoginSettingsStore::ReadStaySignedIn() {
    auto store = Registered();
    return store ? store->StaySignedIn() : true;
}

