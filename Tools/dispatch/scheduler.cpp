#include "Tools/dispatch/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"

namespace zmt::dispatch::internal {

namespace {

struct entry {
    std::shared_ptr<queue> target;  // keeps the queue alive until the task is handed over
    func* f = nullptr;
    due_time due;
};

// Orders the heap so that the earliest due time is at the front.
struct later_first {
    bool operator()(const entry& a, const entry& b) const { return a.due > b.due; }
};

struct scheduler_state {
    std::mutex scheduler_lock;
    std::vector<entry> scheduled;
    std::optional<entry> current;
    bool scheduler_running = false;
    // Auto-reset event: set by a submission due before current, consumed by one wake-up.
    std::condition_variable trigger;
    bool trigger_set = false;
    // 2^32 - 2 ms: the longest wait the loop makes before re-reading the clock.
    std::chrono::milliseconds max_wait{0xFFFFFFFEll};
};

// Never destroyed: a loop may still wait on it while the process exits.
scheduler_state& state() {
    static scheduler_state* instance = new scheduler_state;
    return *instance;
}
// Created during static initialisation, before any scheduling.
[[maybe_unused]] const bool g_stateCreated = (state(), true);

entry pop_front(scheduler_state& s) {
    std::pop_heap(s.scheduled.begin(), s.scheduled.end(), later_first());
    entry e = std::move(s.scheduled.back());
    s.scheduled.pop_back();
    return e;
}

void work_loop() {
    scheduler_state& s = state();
    std::unique_lock<std::mutex> lk(s.scheduler_lock);
    if (s.scheduled.empty()) {
        s.scheduler_running = false;
        return;
    }
    s.current = pop_front(s);
    while (s.current) {
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(s.current->due - zplat::SteadyNow()).count();
        if (ms <= 1) {
            // Fire: hand the task to its queue, which owns it from now on.
            entry e = std::move(*s.current);
            s.current.reset();
            try {
                e.target->submit(e.f);
            } catch (...) {
                // The queue refused it and deleted it; the loop carries on with the others.
            }
            const bool more = !s.scheduled.empty();
            if (more)
                s.current = pop_front(s);
            else
                s.scheduler_running = false;
            // The queue reference may be the last: release it outside the lock, since a
            // queue's destruction waits for its running task, which may schedule again.
            lk.unlock();
            e.target.reset();
            if (!more) return;
            lk.lock();
            continue;
        }
        const auto wait = std::min(std::chrono::milliseconds(ms), s.max_wait);
        if (s.trigger.wait_for(lk, wait, [&s] { return s.trigger_set; })) {
            // A new entry may be earlier: put current back and take the front again.
            s.trigger_set = false;
            s.scheduled.push_back(std::move(*s.current));
            std::push_heap(s.scheduled.begin(), s.scheduled.end(), later_first());
            s.current = pop_front(s);
        }
        // Timed out: the next round re-reads the clock and fires when due.
    }
}

}  // namespace

scheduler_mouth::scheduler_mouth(std::shared_ptr<queue> q, std::string mouthName, due_time dueTime,
                                 bool overrideValue, bool overrideArmed)
    : mouth(std::move(q), std::move(mouthName), overrideValue, overrideArmed), due(dueTime) {}

void scheduler_mouth::submit(func* f) {
    std::unique_ptr<func> owned(f);
    if (!f) throw std::invalid_argument("zmt::dispatch::internal::scheduler_mouth::submit");
    f->name = name;
    scheduler_state& s = state();
    std::unique_lock<std::mutex> lk(s.scheduler_lock);
    s.scheduled.push_back({target, owned.release(), due});
    std::push_heap(s.scheduled.begin(), s.scheduled.end(), later_first());
    if (s.scheduler_running) {
        // A loop that has not yet picked its entry will see this one anyway.
        if (s.current && due < s.current->due) {
            s.trigger_set = true;
            lk.unlock();
            s.trigger.notify_one();
        }
        return;
    }
    s.scheduler_running = true;
    lk.unlock();
    // The loop borrows a worker of the global queue while anything is scheduled.
    zmt::dispatch::global_queue(1)->submit_packaged(&work_loop);
}

void scheduler_set_max_wait(std::chrono::milliseconds maxWait) {
    std::lock_guard<std::mutex> g(state().scheduler_lock);
    state().max_wait = maxWait;
    state().trigger_set = true;
    state().trigger.notify_one();
}

scheduler_mouth queue::make_scheduler_mouth(due_time due) {
    // Armed with true: a task made through it is of the fatal kind unless a mouth says otherwise.
    return scheduler_mouth(shared_from_this(), std::string(), due, true, true);
}

scheduler_mouth mouth::make_scheduler_mouth(due_time due) {
    scheduler_mouth made = target->make_scheduler_mouth(due);
    return scheduler_mouth(made.target, name, made.due, override_armed ? override_value : made.override_value,
                           override_armed ? true : made.override_armed);
}

scheduler_mouth queue_base::after(std::chrono::steady_clock::duration delay) {
    // A delay past the end of the clock's range means "never by itself", not a wrapped sum
    // that lands in the past and fires at once.
    // A delay before the clock's epoch is as overdue as the epoch itself.
    const due_time now = zplat::SteadyNow();
    if (delay > due_time::max() - now) return make_scheduler_mouth(due_time::max());
    if (delay < -now.time_since_epoch()) return make_scheduler_mouth(due_time());
    return make_scheduler_mouth(now + delay);
}

scheduler_mouth queue_base::after(const boost::posix_time::time_duration& delay) {
    using std::chrono::steady_clock;
    // Boost's infinities and not-a-date-time read as the largest tick counts, and a long
    // finite delay in microseconds may not fit the clock's nanoseconds: both saturate.
    if (delay.is_pos_infinity()) return after(steady_clock::duration::max());
    if (delay.is_neg_infinity() || delay.is_not_a_date_time()) return after(steady_clock::duration::zero());
    constexpr int64_t kMaxUs =
        std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::duration::max()).count();
    const int64_t us = delay.total_microseconds();
    if (us >= kMaxUs) return after(steady_clock::duration::max());
    if (us <= -kMaxUs) return after(-steady_clock::duration::max());
    return after(std::chrono::microseconds(us));
}

}  // namespace zmt::dispatch::internal
