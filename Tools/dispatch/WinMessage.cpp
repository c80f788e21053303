#include "Tools/dispatch/WinMessage.h"

#include <boost/system/system_error.hpp>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/ZumiWorkerThread.h"

namespace zmt::dispatch {

using internal::func;

struct WinMessage_queue::State {
    zplat::MessageLoop loop;
    std::atomic<bool> accepting{true};
    std::mutex lock;  // guards destroyed and posted
    bool destroyed = false;
    std::unordered_set<func*> posted;  // posted to the loop, not yet started

    // One posted task, run on the loop thread.
    void Deliver(func* f) {
        if (!accepting) return;  // destroy() deletes it with the rest of posted
        {
            // Leaves the set before it runs: once deleted, its address may come back
            // with a later task.
            std::lock_guard<std::mutex> g(lock);
            posted.erase(f);
        }
        if (!f) return;
        std::unique_ptr<func> owned(f);
        owned->run();
    }
};

WinMessage_queue::WinMessage_queue() : state(std::make_shared<State>()) {
    std::shared_ptr<State> s = state;
    worker = std::make_unique<ZumiWorkerThread>([s] { s->loop.Run(); }, 1, "win_message_dispatch_queue");
    worker_thread_id_ = worker->thread_id();
    // The loop runs from this wake-up until destroy().
    worker->wake();
    b_fatal_flag = false;
}

WinMessage_queue::~WinMessage_queue() { destroy(); }

void WinMessage_queue::submit(func* f) {
    std::unique_lock<std::mutex> g(state->lock);
    if (state->destroyed) {
        g.unlock();
        zumiLog("Cannot submit task to destroyed WinMessage_queue", 0);
        delete f;
        return;
    }
    state->posted.insert(f);
    std::shared_ptr<State> s = state;
    const std::error_code ec = state->loop.Post([s, f] { s->Deliver(f); });
    if (ec) {
        state->posted.erase(f);
        g.unlock();
        zumiLog("Failed to submit win message task", 0);
        delete f;
        throw boost::system::system_error(
            boost::system::error_code(ec.value(), boost::system::generic_category()));
    }
}

void WinMessage_queue::destroy() {
    const bool onWorker = worker_thread_id_ == zplat::CurrentThreadId();
    ZUMI_ASSERT(!onWorker && "destroy() must not be called from worker thread");
    {
        // Under the lock, so a submission either sees it or was posted before the quit.
        std::lock_guard<std::mutex> g(state->lock);
        if (state->destroyed) return;
        state->destroyed = true;
    }
    state->accepting = false;
    state->loop.Quit();
    worker.reset();

    std::unordered_set<func*> dropped;
    {
        std::lock_guard<std::mutex> g(state->lock);
        dropped.swap(state->posted);
    }
    for (func* f : dropped) delete f;
}

zplat::MessageLoop& WinMessage_queue::message_loop() { return state->loop; }

std::shared_ptr<WinMessage_queue>& main_win_message_queue() {
    // Never released: tasks may still reach it while static objects are torn down.
    static auto* const instance = new std::shared_ptr<WinMessage_queue>(std::make_shared<WinMessage_queue>());
    return *instance;
}

}  // namespace zmt::dispatch
