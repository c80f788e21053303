// Post-to-run latency and throughput of the dispatch queues, side by side with a minimal
// mutex + condition-variable queue as the baseline.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Tools/dispatch/dispatch.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The baseline: one lock, one condition variable, a FIFO and a fixed set of workers.
class baseline_queue {
public:
    explicit baseline_queue(int workers) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
    }
    ~baseline_queue() {
        {
            std::lock_guard<std::mutex> g(lock_);
            done_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void submit(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> g(lock_);
            tasks_.push_back(std::move(f));
        }
        ready_.notify_one();
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> l(lock_);
                ready_.wait(l, [this] { return done_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                f = std::move(tasks_.front());
                tasks_.pop_front();
            }
            f();
        }
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

// Uniform posting front for the three kinds.
struct sequential_kind {
    std::shared_ptr<zmt::dispatch::sequential_queue> q =
        std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.bench.Sequential", 1);
    template <class F>
    void post(F&& f) {
        zmt::dispatch::mouth(*q, "bench").submit(std::forward<F>(f));
    }
};
struct concurrent_kind {
    std::shared_ptr<zmt::dispatch::concurrent_queue> q =
        std::make_shared<zmt::dispatch::concurrent_queue>("bench_pool");
    template <class F>
    void post(F&& f) {
        zmt::dispatch::mouth(*q, "bench").submit(std::forward<F>(f));
    }
};
template <int Workers>
struct baseline_kind {
    baseline_queue q{Workers};
    template <class F>
    void post(F&& f) {
        q.submit(std::forward<F>(f));
    }
};

// Time from the post until the task starts running, one task in flight at a time; each
// post comes `gap` after the previous task ran.
template <class Kind>
void post_to_run(benchmark::State& state, std::chrono::microseconds gap) {
    Kind kind;
    std::atomic<int64_t> ranAt{0};
    for (auto _ : state) {
        ranAt.store(0, std::memory_order_relaxed);
        const auto posted = clock_type::now();
        kind.post([&ranAt] { ranAt.store(clock_type::now().time_since_epoch().count(), std::memory_order_release); });
        int64_t ran = 0;
        while ((ran = ranAt.load(std::memory_order_acquire)) == 0) {
        }
        const auto ranTime = clock_type::time_point(clock_type::duration(ran));
        state.SetIterationTime(std::chrono::duration<double>(ranTime - posted).count());
        // Spin rather than sleep: a sleep's own wake-up would blur the gap's length.
        while (clock_type::now() - ranTime < gap) {
        }
    }
}

// Posts at once: a serial chain or a worker may still be looking for more work.
template <class Kind>
void BM_PostToRun(benchmark::State& state) {
    post_to_run<Kind>(state, std::chrono::microseconds(0));
}

// Posts a gap (microseconds) after the previous task ran, longer than the time a finished
// worker keeps looking for more: every post then pays the full wake-up, as a lone request
// in a quiet client does.
template <class Kind>
void BM_PostToRunAfterGap(benchmark::State& state) {
    post_to_run<Kind>(state, std::chrono::microseconds(state.range(0)));
}

// Tasks per second: a burst of small tasks posted from one thread, timed until all ran.
template <class Kind>
void BM_Throughput(benchmark::State& state) {
    const int64_t burst = state.range(0);
    Kind kind;
    std::atomic<int64_t> done{0};
    for (auto _ : state) {
        done.store(0);
        for (int64_t i = 0; i < burst; ++i) kind.post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
        while (done.load(std::memory_order_relaxed) < burst) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

// What the process spends while idle after a burst: processor time of all its threads
// during 5 s of quiet, reported as idle_cpu_ms. It should be nothing measurable.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

template <class Kind>
void BM_IdleAfterBurst(benchmark::State& state) {
    Kind kind;
    std::atomic<int64_t> done{0};
    double idleMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) kind.post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
        while (done.load(std::memory_order_relaxed) < 10000) std::this_thread::yield();
        const double before = process_cpu_ms();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        idleMs = process_cpu_ms() - before;
    }
    state.counters["idle_cpu_ms"] = idleMs;
}

BENCHMARK_TEMPLATE(BM_PostToRun, sequential_kind)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRun, baseline_kind<1>)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRun, concurrent_kind)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRun, baseline_kind<4>)->UseManualTime();

BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, sequential_kind)->Arg(50)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, baseline_kind<1>)->Arg(50)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, concurrent_kind)->Arg(50)->UseManualTime();
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, baseline_kind<4>)->Arg(50)->UseManualTime();

BENCHMARK_TEMPLATE(BM_Throughput, sequential_kind)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, baseline_kind<1>)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, concurrent_kind)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, baseline_kind<4>)->Arg(10000)->UseRealTime();

BENCHMARK_TEMPLATE(BM_IdleAfterBurst, sequential_kind)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_IdleAfterBurst, concurrent_kind)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
