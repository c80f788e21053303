#include "Tools/Service/ZumiServiceManager.h"

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Service/ZumiService.h"

namespace {
bool SameObject(const std::weak_ptr<ZumiServiceBase>& entry, const std::shared_ptr<ZumiServiceBase>& service) {
    // Compared by owner so no strong reference is taken under the registry lock: dropping
    // one there could run a service's destructor while the lock is held.
    return !entry.owner_before(service) && !service.owner_before(entry);
}
}  // namespace

std::atomic<ZumiServiceManager*> ZumiServiceManager::s_instance{nullptr};
ZumiServiceManager ZumiServiceManager::s_registry;

ZumiServiceManager::ZumiServiceManager() { s_instance = this; }

ZumiServiceManager::~ZumiServiceManager() {
    StopAndWaitForAllServices();
    s_instance = nullptr;
}

ZumiServiceManager* ZumiServiceManager::Instance() {
    ZumiServiceManager* StaticInstance = s_instance.load();
    ZUMI_ASSERT(StaticInstance);
    return StaticInstance;
}

void ZumiServiceManager::Register(const std::shared_ptr<ZumiServiceBase>& service) {
    std::lock_guard<std::mutex> g(lock);
    Services.push_back(service);
}

void ZumiServiceManager::Unregister(const std::shared_ptr<ZumiServiceBase>& service) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = Services.begin(); it != Services.end(); ++it) {
        if (it->expired()) continue;
        if (SameObject(*it, service)) {
            Services.erase(it);
            return;
        }
    }
}

std::list<std::weak_ptr<ZumiServiceBase>> ZumiServiceManager::Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return Services;
}

void ZumiServiceManager::StopAndWaitForAllServices() {
    std::list<std::weak_ptr<ZumiServiceBase>> servicesCopy = Snapshot();
    while (!servicesCopy.empty()) {
        ZumiServiceBase::RequestStop_and_wait(servicesCopy.front());
        servicesCopy.pop_front();
    }
    ZUMI_ASSERT(servicesCopy.empty());
    // Checked on a snapshot: the report must not run under the registry lock.
    const std::list<std::weak_ptr<ZumiServiceBase>> Services = Snapshot();
    ZUMI_ASSERT(Services.empty());
}
