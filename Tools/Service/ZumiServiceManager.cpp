#include "Tools/Service/ZumiServiceManager.h"

#include <cstdlib>
#include <set>
#include <typeindex>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Service/ZumiService.h"

namespace {
// A process that ends through exit() with services still running (the toolkit ends it when
// the display server dies) would otherwise destroy them with their static holders, in the
// reverse order the holders came into being and without stopping them: threads still
// running reach services already gone. An exit handler armed after the newest holder
// stops them all first, in start order, each one's dependents before it. After an orderly
// shutdown nothing is left to stop.
void StopServicesLeftAtExit() {
    if (ZumiServiceManager* registry = ZumiServiceManager::Instance()) registry->StopAndWaitForAllServices();
}

// Exit handlers run in reverse order of registration, interleaved with static destructors:
// a handler registered when a class's first instance registers runs before that class's
// holder (made when its first start began) is destroyed. Once per class keeps it bounded.
void ArmExitStopFor(const ZumiServiceBase& service) {
    static std::mutex lock;
    static std::set<std::type_index>* armed = new std::set<std::type_index>();
    std::lock_guard<std::mutex> g(lock);
    if (armed->insert(std::type_index(typeid(service))).second) std::atexit(StopServicesLeftAtExit);
}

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
    ArmExitStopFor(*service);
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
