#pragma once
// Long-lived components run as services: one instance per class, started explicitly,
// reachable from any thread through Instance(), stopped alone or all together.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Service/ZumiServiceManager.h"
#include "Tools/Service/ZumiTypeName.h"
#include "Tools/Text/ZumiFormat.h"

class ZumiServiceBase : public std::enable_shared_from_this<ZumiServiceBase> {
public:
    virtual ~ZumiServiceBase();

    ZumiServiceBase(const ZumiServiceBase&) = delete;
    ZumiServiceBase& operator=(const ZumiServiceBase&) = delete;

    // Stops this service; does nothing when it is not the running instance of its class.
    virtual void StopService() = 0;
    // Told once before StopService when the service is asked to stop.
    virtual void RequestStop() {}
    // The service's own shutdown work; runs under the service lock.
    virtual void OnStop() {}

    // Called on the dependent (normally in its constructor): stopping the provider will
    // first stop this service. Throws std::bad_weak_ptr when this object has no owner.
    void AddDependentService(const std::shared_ptr<ZumiServiceBase>& provider);
    // Stops and waits for every dependent, in the order they were added.
    void StopDependentServices();
    // Asks the service to stop (once) and waits until the object is gone or the wait
    // bound has passed.
    static void RequestStop_and_wait(const std::weak_ptr<ZumiServiceBase>& service);

    // The bound of RequestStop_and_wait: `polls` checks, each followed by `sleep(interval)`.
    // Defaults: 25 polls of 200 ms, sleeping on the calling thread.
    using StopWaitSleep = std::function<void(std::chrono::milliseconds)>;
    static void SetStopWaitForTesting(int polls, std::chrono::milliseconds interval, StopWaitSleep sleep);
    // Also undoes EndWithoutRelease.
    static void ResetStopWaitForTesting();
    // The process is about to leave through _exit, freeing nothing (its display is gone): a
    // stopped service whose object a thread still holds is looked at once more and then left,
    // without the timeout report. The holder may never let go (the session loop holds the
    // sign-in states while it waits for a session end this stop does not bring), and the full
    // wait for each such service used up the time the stop has.
    static void EndWithoutRelease();

protected:
    ZumiServiceBase();

    // Hands over the reference that owns the object since construction (once).
    std::shared_ptr<ZumiServiceBase> TakeOwnerReference();

    // Held by StopService for the whole stop, so concurrent stops run one after the other.
    std::recursive_mutex serviceLock;

private:
    std::atomic<bool> stopRequested{false};
    // Owns the object from construction until StartService moves it into the holder, so a
    // constructor may already use shared_from_this.
    std::shared_ptr<ZumiServiceBase> owner;
    std::mutex dependentsLock;
    std::list<std::weak_ptr<ZumiServiceBase>> dependents;
};

// Singleton holder and start/stop of service class T (T derives from ZumiService<T>).
template <class T>
class ZumiService : public ZumiServiceBase {
public:
    // The running instance, or empty. A copy keeps the object alive while it is used.
    static std::shared_ptr<T> Instance() {
        Holder& h = GetHolder();
        std::lock_guard<std::mutex> g(h.lock);
        return h.service;
    }

    static void StartService() {
        Start([] { return new T(); });
    }

    template <class Arg>
    static void StartService(Arg&& arg) {
        Start([&arg] { return new T(std::forward<Arg>(arg)); });
    }

    void StopService() override {
        std::unique_lock<std::recursive_mutex> stopLock(serviceLock);
        Holder& h = GetHolder();
        std::shared_ptr<T> local;
        {
            std::lock_guard<std::mutex> g(h.lock);
            // A stale object (stopped, still referenced) must not stop its successor.
            if (h.service && static_cast<ZumiServiceBase*>(h.service.get()) == this) local = h.service;
        }
        if (!local) return;
        const std::string name = ZumiTypeName(typeid(T));
        zumiLog((ZumiFormat("ZumiService::StopService - Stopping %s") % name).str(), 2);
        StopDependentServices();
        OnStop();
        ZumiServiceManager* registry = ZumiServiceManager::Instance();
        {
            std::lock_guard<std::mutex> g(h.lock);
            if (registry) registry->Unregister(local);
            h.service.reset();
        }
        stopLock.unlock();
        // The last reference may go here: the object is then destroyed on this thread,
        // after its lock was released.
        local.reset();
        zumiLog((ZumiFormat("ZumiService::StopService2 - Stopping %s") % name).str(), 2);
    }

protected:
    ZumiService() = default;

private:
    struct Holder {
        std::mutex lock;
        std::shared_ptr<T> service;
        // Set while a constructor runs, so a concurrent second start is refused without
        // holding any lock during construction.
        bool starting = false;
    };

    static Holder& GetHolder() {
        static Holder holder;
        return holder;
    }

    template <class Make>
    static void Start(Make&& make) {
        const std::string name = ZumiTypeName(typeid(T));
        Holder& h = GetHolder();
        bool refused;
        {
            std::lock_guard<std::mutex> g(h.lock);
            refused = h.service || h.starting;
            if (!refused) h.starting = true;
        }
        if (refused) {
            ZUMI_ASSERT(!Instance());
            zumiLog((ZumiFormat("ZumiService::StartService - %1% is already running, second start refused") % name)
                        .str(),
                    0);
            return;
        }
        zumiLog((ZumiFormat("ZumiService::StartService - Starting %1%") % name).str(), 2);
        T* created = nullptr;
        try {
            created = make();
        } catch (...) {
            std::lock_guard<std::mutex> g(h.lock);
            h.starting = false;
            throw;
        }
        std::shared_ptr<T> service = std::static_pointer_cast<T>(created->TakeOwnerReference());
        ZumiServiceManager* registry = ZumiServiceManager::Instance();
        // Published and registered together, so a concurrent stop-all sees either both
        // or neither. The registry lock is never held while taking a holder lock.
        std::lock_guard<std::mutex> g(h.lock);
        h.service = service;
        h.starting = false;
        if (registry) registry->Register(service);
    }
};
