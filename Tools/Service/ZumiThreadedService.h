#pragma once
// A service that owns one worker thread: everything posted to it runs there, one item at
// a time, in posting order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "Tools/Service/ZumiCommand.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/Service/ZumiTypeName.h"

class ZumiWorkerThread;

class ThreadedServiceBase {
public:
    // Starts the worker thread under the given name.
    // Throws std::runtime_error when the thread cannot be created.
    explicit ThreadedServiceBase(const std::string& threadName);
    // Stops the worker if OnStop has not run (a constructor that threw).
    virtual ~ThreadedServiceBase();

    ThreadedServiceBase(const ThreadedServiceBase&) = delete;
    ThreadedServiceBase& operator=(const ThreadedServiceBase&) = delete;

    // Runs one command object on the worker.
    virtual void ExecuteCommand(ZumiCommandBase* command) = 0;
    // Stops the worker (waiting for the running item) and discards what is still queued.
    virtual void OnStop();

    // Queues a closure; dropped unrun once the service is stopping.
    void PostCommand(std::function<void()> closure);
    // Runs the closure on the worker and returns when it has run or has been discarded.
    // On the worker itself it runs at once.
    void PostCommandAndWait(std::function<void()> closure);

    // Called by an item on the worker as its first action to have a slow run (over 100 ms)
    // reported under this name.
    void SetCurrentCommandName(const std::string& name);

    uint32_t WorkerThreadId() const { return workerThreadId; }
    const std::string& ThreadName() const { return threadName; }
    // Items waiting to run; lets tests know when a post has been queued.
    size_t QueuedItemCountForTesting() const;

protected:
    // `owner` is kept alive by the worker while an item runs, so an item may stop and
    // release its own service.
    ThreadedServiceBase(const std::string& threadName, std::weak_ptr<void> owner);

    // Takes ownership; deletes the command at once when stopping.
    void PostCommandObject(ZumiCommandBase* command);

private:
    struct Shared;
    void StopWorker();

    // The queue and what the worker loop reads: owned jointly by the service and the
    // worker, so the loop stays valid when an item destroys the service.
    std::shared_ptr<Shared> shared;
    std::unique_ptr<ZumiWorkerThread> worker;
    uint32_t workerThreadId = 0;
    std::string threadName;
};

// Base of a threaded service class T: class T : public ZumiThreadedService<T>.
template <class T>
class ZumiThreadedService : public ZumiService<T>, public ThreadedServiceBase {
public:
    using ThreadedServiceBase::PostCommand;

    // Takes ownership of the command; it is deleted after it has run or been discarded.
    void PostCommand(ZumiCommandBase2<T>* command) { PostCommandObject(command); }

    void ExecuteCommand(ZumiCommandBase* command) override {
        static_cast<ZumiCommandBase2<T>*>(command)->Execute(static_cast<T*>(this));
    }

    // One override for both bases; a class with shutdown work of its own overrides it
    // again and calls this one.
    void OnStop() override { ThreadedServiceBase::OnStop(); }

protected:
    ZumiThreadedService() : ThreadedServiceBase(ZumiTypeName(typeid(T)), this->weak_from_this()) {}
};
