#include "Tools/Service/ZumiService.h"

#include <algorithm>
#include <thread>

namespace {

// Deletes the object unless disarmed: the destructor of a service whose constructor threw
// releases the owner reference while the object is already being destroyed.
struct OwnerDeleter {
    bool armed = true;
    void operator()(ZumiServiceBase* service) const {
        if (armed) delete service;
    }
};

struct StopWait {
    int polls = 25;
    std::chrono::milliseconds interval{200};
    ZumiServiceBase::StopWaitSleep sleep;
};

// Never destroyed: the registry's final stop-all runs during static destruction.
std::mutex& StopWaitLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
StopWait& StopWaitSettings() {
    static StopWait* settings = new StopWait;
    return *settings;
}

std::atomic<bool> g_endingWithoutRelease{false};

}  // namespace

ZumiServiceBase::ZumiServiceBase() : owner(this, OwnerDeleter{}) {}

ZumiServiceBase::~ZumiServiceBase() {
    if (owner) {
        if (auto* deleter = std::get_deleter<OwnerDeleter>(owner)) deleter->armed = false;
        owner.reset();
    }
}

std::shared_ptr<ZumiServiceBase> ZumiServiceBase::TakeOwnerReference() { return std::move(owner); }

void ZumiServiceBase::AddDependentService(const std::shared_ptr<ZumiServiceBase>& provider) {
    std::shared_ptr<ZumiServiceBase> self = shared_from_this();
    if (!provider) {
        // The provider is not running (or not in this build): there is nothing to stop first.
        ZUMI_ASSERT(provider);
        return;
    }
    std::lock_guard<std::mutex> g(provider->dependentsLock);
    provider->dependents.push_back(self);
}

void ZumiServiceBase::StopDependentServices() {
    for (;;) {
        std::weak_ptr<ZumiServiceBase> dependent;
        {
            std::lock_guard<std::mutex> g(dependentsLock);
            if (dependents.empty()) return;
            dependent = dependents.front();
            dependents.pop_front();
        }
        RequestStop_and_wait(dependent);
    }
}

void ZumiServiceBase::RequestStop_and_wait(const std::weak_ptr<ZumiServiceBase>& service) {
    {
        std::shared_ptr<ZumiServiceBase> locked = service.lock();
        if (!locked) return;
        if (!locked->stopRequested.exchange(true)) {
            locked->RequestStop();
            locked->StopService();
        }
    }
    StopWait wait;
    {
        std::lock_guard<std::mutex> g(StopWaitLock());
        wait = StopWaitSettings();
    }
    const bool ending = g_endingWithoutRelease.load();
    const int polls = ending ? std::min(wait.polls, 1) : wait.polls;
    for (int poll = 0; poll < polls; ++poll) {
        if (service.expired()) return;
        if (wait.sleep)
            wait.sleep(wait.interval);
        else
            std::this_thread::sleep_for(wait.interval);
    }
    if (ending) {
        if (!service.expired()) zumiLog("RequestStop_and_wait - a stopped service is still held; the process ends", 1);
        return;
    }
    bool stopped = false;
    ZUMI_ASSERT_MSG(stopped, "RequestStop_and_wait - Timeout waiting for service");
}

void ZumiServiceBase::SetStopWaitForTesting(int polls, std::chrono::milliseconds interval, StopWaitSleep sleep) {
    std::lock_guard<std::mutex> g(StopWaitLock());
    StopWaitSettings() = StopWait{polls, interval, std::move(sleep)};
}

void ZumiServiceBase::ResetStopWaitForTesting() {
    std::lock_guard<std::mutex> g(StopWaitLock());
    StopWaitSettings() = StopWait{};
    g_endingWithoutRelease = false;
}

void ZumiServiceBase::EndWithoutRelease() { g_endingWithoutRelease = true; }
