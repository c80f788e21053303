// Post-to-run latency and throughput of the dispatch queues, side by side with a minimal
// mutex + condition-variable queue as the baseline.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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

// One post and the wait until its task starts running; returns that time in seconds and,
// in ranTime, when the task ran.
template <class Kind>
double hand_over(Kind& kind, std::atomic<int64_t>& ranAt, clock_type::time_point& ranTime) {
    ranAt.store(0, std::memory_order_relaxed);
    const auto posted = clock_type::now();
    kind.post([&ranAt] { ranAt.store(clock_type::now().time_since_epoch().count(), std::memory_order_release); });
    int64_t ran = 0;
    while ((ran = ranAt.load(std::memory_order_acquire)) == 0) {
    }
    ranTime = clock_type::time_point(clock_type::duration(ran));
    return std::chrono::duration<double>(ranTime - posted).count();
}

// Spins rather than sleeps: a sleep's own wake-up would blur the gap's length.
void spin_until(clock_type::time_point end) {
    while (clock_type::now() < end) {
    }
}

double quantile(std::vector<double>& values, double q) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Time from the post until the task starts running, one task in flight at a time; each
// post comes `gap` after the previous task ran.
template <class Kind>
void post_to_run(benchmark::State& state, std::chrono::microseconds gap) {
    Kind kind;
    std::atomic<int64_t> ranAt{0};
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    for (auto _ : state) {
        clock_type::time_point ranTime;
        const double latency = hand_over(kind, ranAt, ranTime);
        state.SetIterationTime(latency);
        latencies.push_back(latency);
        spin_until(ranTime + gap);
    }
    // Beside the mean (the time column): the typical hand-over and its tail. A preemption
    // of the poster or the worker lands in the tail and moves the mean; the median moves
    // only when most hand-overs get slower.
    if (latencies.empty()) return;
    state.counters["p50_ns"] = quantile(latencies, 0.5) * 1e9;
    state.counters["p99_ns"] = quantile(latencies, 0.99) * 1e9;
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

// A burst of small tasks posted from one thread, waited for until all ran.
template <class Kind>
void run_burst(Kind& kind, std::atomic<int64_t>& done, int64_t burst) {
    done.store(0);
    for (int64_t i = 0; i < burst; ++i) kind.post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
    while (done.load(std::memory_order_relaxed) < burst) std::this_thread::yield();
}

// Tasks per second: a burst, timed until all ran.
template <class Kind>
void BM_Throughput(benchmark::State& state) {
    const int64_t burst = state.range(0);
    Kind kind;
    std::atomic<int64_t> done{0};
    for (auto _ : state) run_burst(kind, done, burst);
    state.SetItemsProcessed(state.iterations() * burst);
}

// Our queue and its baseline side by side in one benchmark: each iteration times one trial
// on each, in turns (which goes first alternates), so the two meet the same moments of a
// changing load. Reports the median of the iterations' ratios (ours over the baseline's
// time; below 1 is faster) as time_ratio, and the ratio of the summed times beside it.
template <class Ours, class Base, class Trial>
void paired(benchmark::State& state, Trial trial) {
    Ours ours;
    Base base;
    std::vector<double> ratios;
    double oursTotal = 0, baseTotal = 0;
    for (auto _ : state) {
        double oursTime, baseTime;
        if (ratios.size() % 2 == 0) {
            oursTime = trial(ours);
            baseTime = trial(base);
        } else {
            baseTime = trial(base);
            oursTime = trial(ours);
        }
        oursTotal += oursTime;
        baseTotal += baseTime;
        ratios.push_back(oursTime / baseTime);
    }
    if (ratios.empty()) return;
    state.counters["time_ratio"] = quantile(ratios, 0.5);
    state.counters["total_ratio"] = oursTotal / baseTotal;
}

// A burst of 10,000 tasks on each.
template <class Ours, class Base>
void BM_PairedBurst(benchmark::State& state) {
    std::atomic<int64_t> done{0};
    paired<Ours, Base>(state, [&done](auto& kind) {
        const auto start = clock_type::now();
        run_burst(kind, done, 10000);
        return std::chrono::duration<double>(clock_type::now() - start).count();
    });
}

// 64 posts on each, every one 50 us after the previous task ran; the trial's time is their
// mean post-to-run time.
template <class Ours, class Base>
void BM_PairedPostToRunAfterGap(benchmark::State& state) {
    std::atomic<int64_t> ranAt{0};
    paired<Ours, Base>(state, [&ranAt](auto& kind) {
        double sum = 0;
        clock_type::time_point ranTime = clock_type::now();
        for (int i = 0; i < 64; ++i) {
            spin_until(ranTime + std::chrono::microseconds(50));
            sum += hand_over(kind, ranAt, ranTime);
        }
        return sum / 64;
    });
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

// Each pair (ours and its baseline) is repeated and reported by its median, with the
// repetitions of all of them interleaved in random order (see main): on a loaded machine a
// few multi-millisecond preemptions decide a single run's mean, and they fall on whichever
// benchmark happens to run while the load peaks. The median of repetitions that saw the same
// spread of load compares the queues, not the moments they ran in.
constexpr int kRepetitions = 15;
// Short repetitions, so that there are many of them in a run of bearable length.
constexpr double kMinTime = 0.1;
void Paired(benchmark::internal::Benchmark* b) {
    b->MinTime(kMinTime)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

BENCHMARK_TEMPLATE(BM_PostToRun, sequential_kind)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRun, baseline_kind<1>)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRun, concurrent_kind)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRun, baseline_kind<4>)->UseManualTime()->Apply(Paired);

BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, sequential_kind)->Arg(50)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, baseline_kind<1>)->Arg(50)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, concurrent_kind)->Arg(50)->UseManualTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_PostToRunAfterGap, baseline_kind<4>)->Arg(50)->UseManualTime()->Apply(Paired);

BENCHMARK_TEMPLATE(BM_Throughput, sequential_kind)->Arg(10000)->UseRealTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_Throughput, baseline_kind<1>)->Arg(10000)->UseRealTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_Throughput, concurrent_kind)->Arg(10000)->UseRealTime()->Apply(Paired);
BENCHMARK_TEMPLATE(BM_Throughput, baseline_kind<4>)->Arg(10000)->UseRealTime()->Apply(Paired);

BENCHMARK_TEMPLATE(BM_PairedPostToRunAfterGap, sequential_kind, baseline_kind<1>)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_PairedBurst, sequential_kind, baseline_kind<1>)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_PairedBurst, concurrent_kind, baseline_kind<4>)->UseRealTime()->MinTime(1.0);

BENCHMARK_TEMPLATE(BM_IdleAfterBurst, sequential_kind)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_IdleAfterBurst, concurrent_kind)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console report, then each of our queues against its baseline: the ratio of their
// separate medians and, where the pair also ran side by side, the paired ratio, which the
// bound is checked on (it holds up best to a changing load). The figures the queues are held
// to, read off one run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = [&run](const char* key) {
                const auto found = run.counters.find(key);
                return found == run.counters.end() ? 0.0 : double(found->second);
            };
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name + "/" + run.run_name.args] = {
                    run.GetAdjustedRealTime(), counter("items_per_second"), counter("p50_ns"), counter("p99_ns")};
            else if (run.run_type == Run::RT_Iteration && counter("time_ratio") > 0)
                paired_[run.run_name.function_name] = {counter("time_ratio"), counter("total_ratio")};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The figure, our benchmark and the baseline's, the paired one; true when the figure
        // is a rate (higher is better); the bound (0: none).
        const struct {
            const char* label;
            const char* ours;
            const char* base;
            const char* paired;
            bool rate;
            double bound;
        } pairs[] = {
            {"serial post->run", "BM_PostToRun<sequential_kind>/", "BM_PostToRun<baseline_kind<1>>/", "", false, 0},
            {"pool post->run", "BM_PostToRun<concurrent_kind>/", "BM_PostToRun<baseline_kind<4>>/", "", false, 0},
            {"serial post->run after 50 us", "BM_PostToRunAfterGap<sequential_kind>/50",
             "BM_PostToRunAfterGap<baseline_kind<1>>/50", "BM_PairedPostToRunAfterGap<sequential_kind, baseline_kind<1>>",
             false, 1.5},
            {"pool post->run after 50 us", "BM_PostToRunAfterGap<concurrent_kind>/50",
             "BM_PostToRunAfterGap<baseline_kind<4>>/50", "", false, 0},
            {"serial burst", "BM_Throughput<sequential_kind>/10000", "BM_Throughput<baseline_kind<1>>/10000",
             "BM_PairedBurst<sequential_kind, baseline_kind<1>>", true, 0.5},
            {"pool burst", "BM_Throughput<concurrent_kind>/10000", "BM_Throughput<baseline_kind<4>>/10000",
             "BM_PairedBurst<concurrent_kind, baseline_kind<4>>", true, 0.5},
        };
        auto& out = GetOutputStream();
        out << "\nOurs / baseline (" << kRepetitions << " interleaved repetitions each; paired: one trial of each in turn):\n";
        for (const auto& p : pairs) {
            const auto ours = medians_.find(p.ours);
            const auto base = medians_.find(p.base);
            const auto together = paired_.find(p.paired);
            if ((ours == medians_.end() || base == medians_.end()) && together == paired_.end()) continue;
            out << "  " << p.label << (p.rate ? " (rate)" : " (mean time)") << ":";
            double checked = 0;
            if (ours != medians_.end() && base != medians_.end()) {
                const double a = p.rate ? ours->second.rate : ours->second.time;
                const double b = p.rate ? base->second.rate : base->second.time;
                if (b > 0) checked = a / b;
                out << " medians " << checked;
                if (!p.rate && base->second.p50 > 0 && base->second.p99 > 0)
                    out << " (p50 " << ours->second.p50 / base->second.p50 << ", p99 "
                        << ours->second.p99 / base->second.p99 << ")";
            }
            if (together != paired_.end()) {
                // A rate's ratio is the inverse of the time's.
                const auto as_figure = [&p](double timeRatio) { return p.rate ? 1.0 / timeRatio : timeRatio; };
                checked = as_figure(together->second.median);
                out << "; paired " << checked << " (of the totals " << as_figure(together->second.totals) << ")";
            }
            if (p.bound > 0 && checked > 0) {
                const bool met = p.rate ? checked >= p.bound : checked <= p.bound;
                out << (p.rate ? "  [>= " : "  [<= ") << p.bound << (met ? ": met]" : ": MISSED]");
            }
            out << "\n";
        }
    }

private:
    struct figures {
        double time;
        double rate;
        double p50;
        double p99;
    };
    struct paired_figures {
        double median;
        double totals;
    };
    std::map<std::string, figures> medians_;
    std::map<std::string, paired_figures> paired_;
};

}  // namespace

// Random interleaving is on unless the command line says otherwise.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool interleavingGiven = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0) interleavingGiven = true;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
