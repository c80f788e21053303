#include "Tools/Service/ZumiThreadedService.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <variant>

#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/ZumiWorkerThread.h"

namespace {

using Item = std::variant<std::unique_ptr<ZumiCommandBase>, std::function<void()>>;

constexpr uint32_t kSlowCommandMs = 100;

// Releases a PostCommandAndWait caller when its completion marker runs or is discarded.
class EnsurePromiseSet {
public:
    std::future<void> Future() { return promise.get_future(); }
    void Set() {
        if (set) return;
        set = true;
        promise.set_value();
    }
    ~EnsurePromiseSet() { Set(); }

private:
    std::promise<void> promise;
    bool set = false;
};

}  // namespace

struct ThreadedServiceBase::Shared {
    ThreadedServiceBase* service = nullptr;
    bool hasOwner = false;
    std::weak_ptr<void> owner;
    std::string threadName;

    // Written and read on the worker only.
    std::string currentCommandName;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Item> queue;
    bool stopping = false;

    void Loop();
    void Run(Item& item);
};

void ThreadedServiceBase::Shared::Loop() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> g(lock);
            while (queue.empty()) {
                if (stopping) return;
                wake.wait(g);
            }
            if (stopping) return;
            item = std::move(queue.front());
            queue.pop_front();
        }
        {
            std::shared_ptr<void> keepAlive = owner.lock();
            // A service already being destroyed runs nothing more; its destructor stops us.
            if (!hasOwner || keepAlive) Run(item);
            item = Item();
        }
        std::lock_guard<std::mutex> g(lock);
        if (stopping) return;
    }
}

void ThreadedServiceBase::Shared::Run(Item& item) {
    currentCommandName.clear();
    try {
        const uint32_t start = zplat::MonotonicMs32();
        if (auto* command = std::get_if<std::unique_ptr<ZumiCommandBase>>(&item)) {
            service->ExecuteCommand(command->get());
            command->reset();
        } else {
            std::get<std::function<void()>>(item)();
        }
        const uint32_t elapsed = zplat::ElapsedMs32(start, zplat::MonotonicMs32());
        if (elapsed > kSlowCommandMs && !currentCommandName.empty())
            zumiLog((ZumiFormat("%1% took %2%ms.") % currentCommandName % elapsed).str(), 2);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("Exception in ThreadedService [%s] command [%s]: type=%s, message=%s") % threadName %
                 currentCommandName % ZumiTypeName(typeid(e)) % e.what())
                    .str(),
                0);
    } catch (...) {
        zumiLog((ZumiFormat("Unknown Exception in ThreadedService command [%s]") % currentCommandName).str(), 0);
    }
}

ThreadedServiceBase::ThreadedServiceBase(const std::string& threadName)
    : ThreadedServiceBase(threadName, std::weak_ptr<void>()) {}

ThreadedServiceBase::ThreadedServiceBase(const std::string& name, std::weak_ptr<void> owner)
    : shared(std::make_shared<Shared>()), threadName(name) {
    shared->service = this;
    shared->hasOwner = !owner.expired();
    shared->owner = std::move(owner);
    shared->threadName = name;
    std::shared_ptr<Shared> s = shared;
    worker = std::make_unique<ZumiWorkerThread>([s] { s->Loop(); }, 1, name.c_str());
    worker->wake();
    workerThreadId = worker->thread_id();
}

ThreadedServiceBase::~ThreadedServiceBase() {
    // Normally OnStop has run; otherwise the worker would wait for work forever.
    if (worker) StopWorker();
}

void ThreadedServiceBase::OnStop() { StopWorker(); }

void ThreadedServiceBase::StopWorker() {
    {
        std::lock_guard<std::mutex> g(shared->lock);
        shared->stopping = true;
    }
    shared->wake.notify_all();
    // Waits for the running item, unless this is the worker thread itself.
    worker.reset();
    std::deque<Item> discarded;
    {
        std::lock_guard<std::mutex> g(shared->lock);
        discarded.swap(shared->queue);
    }
    // Destroyed outside the lock: a discarded completion marker wakes its waiter.
    discarded.clear();
}

void ThreadedServiceBase::PostCommand(std::function<void()> closure) {
    {
        std::lock_guard<std::mutex> g(shared->lock);
        if (shared->stopping) return;
        shared->queue.emplace_back(std::move(closure));
    }
    shared->wake.notify_one();
}

void ThreadedServiceBase::PostCommandObject(ZumiCommandBase* command) {
    std::unique_ptr<ZumiCommandBase> owned(command);
    {
        std::lock_guard<std::mutex> g(shared->lock);
        if (shared->stopping) return;
        shared->queue.emplace_back(std::move(owned));
    }
    shared->wake.notify_one();
}

void ThreadedServiceBase::PostCommandAndWait(std::function<void()> closure) {
    if (zplat::CurrentThreadId() == workerThreadId) {
        closure();
        return;
    }
    auto guard = std::make_shared<EnsurePromiseSet>();
    std::future<void> done = guard->Future();
    {
        std::unique_lock<std::mutex> g(shared->lock);
        if (shared->stopping) return;
        // Queued together, so nothing comes between the closure and its marker.
        shared->queue.emplace_back(std::move(closure));
        shared->queue.emplace_back(std::function<void()>([guard = std::move(guard)] { guard->Set(); }));
    }
    shared->wake.notify_one();
    done.wait();
}

void ThreadedServiceBase::SetCurrentCommandName(const std::string& name) { shared->currentCommandName = name; }

size_t ThreadedServiceBase::QueuedItemCountForTesting() const {
    std::lock_guard<std::mutex> g(shared->lock);
    return shared->queue.size();
}
