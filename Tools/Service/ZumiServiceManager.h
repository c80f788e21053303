#pragma once
// The registry of running services: remembers them in start order and stops them all
// at shutdown.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

class ZumiServiceBase;

class ZumiServiceManager {
public:
    // The registry; null (with an assertion) before static initialisation or after exit.
    static ZumiServiceManager* Instance();

    // Used by StartService and StopService only.
    void Register(const std::shared_ptr<ZumiServiceBase>& service);
    void Unregister(const std::shared_ptr<ZumiServiceBase>& service);

    // Stops every registered service in start order (each one's dependents first) and
    // waits for each to be gone.
    void StopAndWaitForAllServices();

    ZumiServiceManager(const ZumiServiceManager&) = delete;
    ZumiServiceManager& operator=(const ZumiServiceManager&) = delete;

private:
    ZumiServiceManager();
    ~ZumiServiceManager();

    std::list<std::weak_ptr<ZumiServiceBase>> Snapshot();

    static ZumiServiceManager s_registry;
    static std::atomic<ZumiServiceManager*> s_instance;

    // Guards Services only; never held while a service starts or stops.
    std::mutex lock;
    // Weak, so the registry never keeps a service alive; expired entries are skipped.
    std::list<std::weak_ptr<ZumiServiceBase>> Services;
};
