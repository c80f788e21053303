/*
 * Runs a job on a dedicated thread that sleeps on a condition variable between wake-ups. The
 * constructor fills the shared state, starts the thread and returns once it has reported its
 * kernel id. From then on wake() and the destructor only set flags under the lock and notify; the
 * thread's loop decides whether to run the job or end.
 */
#include "Tools/dispatch/ZumiWorkerThread.h"

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

// work, name and niceDelta are written before the thread starts and only read afterwards, so they
// need no lock; signalled, started and threadId are guarded by lock.
struct ZumiWorkerThread::State {
    std::function<void()> work;
    std::string name;
    int niceDelta = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;  // the auto-reset wake event
    bool started = false;
    uint32_t threadId = 0;

    std::atomic<bool> enabled{true};
    std::atomic<bool> busy{false};
    std::atomic<bool> alive{true};
};

namespace {

// Nice values run backwards: a lower one means a higher priority. Index 3 falls to the default and
// gives 0.
int NiceDelta(int priorityIndex) {
    switch (priorityIndex) {
        case 0: return 1;    // below normal
        case 2: return -1;   // above normal
        default: return 0;   // normal: left unchanged
    }
}

// Raising a thread's priority needs CAP_SYS_NICE; without it the thread stays normal.
void ApplyPriority(int delta, uint32_t tid, const std::string& name) {
    if (delta == 0) return;
    // getpriority may return -1 as a real nice value, so only errno, cleared first, tells that
    // from a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if ((current == -1 && errno != 0) || setpriority(PRIO_PROCESS, tid, current + delta) != 0) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            zumiLog((ZumiFormat("ZumiWorkerThread: cannot change the priority of %s, left at normal") % name).str(), 1);
    }
}

}  // namespace

ZumiWorkerThread::ZumiWorkerThread(std::function<void()> work, int priority_index, const char* name)
    : state(std::make_shared<State>()) {
    state->work = std::move(work);
    state->name = name ? name : "";
    state->niceDelta = NiceDelta(priority_index);

    std::shared_ptr<State> s = state;
    try {
        thread = std::thread([s] {
            const uint32_t tid = zplat::CurrentThreadId();
            zplat::SetThreadName(s->name);
            ApplyPriority(s->niceDelta, tid, s->name);
            std::unique_lock<std::mutex> g(s->lock);
            s->threadId = tid;
            s->started = true;
            s->changed.notify_all();
            for (;;) {
                s->changed.wait(g, [&] { return s->signalled; });
                // Cleared before the job runs, so a wake-up during the run stays set: three of
                // them give one further run.
                s->signalled = false;
                // Tested before the job, so a wake-up still pending at destruction is dropped
                // unrun.
                if (!s->alive) break;
                if (s->enabled) {
                    // Released so that the job itself, or others meanwhile, can call wake() and
                    // thread_id() without blocking.
                    g.unlock();
                    s->busy = true;
                    s->work();
                    s->busy = false;
                    g.lock();
                }
            }
        });
    } catch (const std::system_error&) {
        throw std::runtime_error("cannot create thread");
    }
    std::unique_lock<std::mutex> g(state->lock);
    // Ensures thread_id() never returns the initial 0 to the owner.
    state->changed.wait(g, [&] { return state->started; });
}

ZumiWorkerThread::~ZumiWorkerThread() {
    state->enabled.exchange(false);
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->alive = false;
        state->signalled = true;
        state->changed.notify_all();
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own job: the body ends when the job returns and keeps the
        // shared state alive until then.
        thread.detach();
    } else {
        thread.join();
    }
}

void ZumiWorkerThread::wake() {
    std::lock_guard<std::mutex> g(state->lock);
    state->signalled = true;
    state->changed.notify_all();
}

uint32_t ZumiWorkerThread::thread_id() const {
    std::lock_guard<std::mutex> g(state->lock);
    return state->threadId;
}
