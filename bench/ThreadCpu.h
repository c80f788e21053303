#pragma once
// CPU seconds of this process's live threads whose name starts with a prefix, from
// /proc/self/task: a benchmark tells which part of a pipeline its time went to. GStreamer
// names streaming threads after their element's pad ("appsrc0:src", "rtpjitterbuffer…"),
// libpulse its main loops "threaded-ml". Beside it, how often those threads went to sleep
// (their voluntary context switches): each is a wakeup later, which costs more than the
// work of a 10 ms audio frame on a busy machine.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "support/ProcStat.h"

// The scheduler's own run time of each thread (schedstat, in nanoseconds) where the kernel
// keeps it; the stat line's user and system ticks are 10 ms each, a tenth of what a small
// thread such as a timer uses over a whole run.
inline double BenchThreadsCpuSeconds(const std::string& prefix) {
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto stat = zumi_test::ReadProcStat(task.path() / "stat");
        if (!stat || stat->name.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned long long runNs = 0;
        if (std::ifstream(task.path() / "schedstat") >> runNs)
            seconds += static_cast<double>(runNs) / 1e9;
        else
            seconds += static_cast<double>(stat->Number(14) + stat->Number(15)) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// Each live thread's CPU seconds by its id, with its name then: the CPU a part used over a
// window is the difference per thread, under the name the thread has at the window's end.
// Summed per name over the whole life of the threads instead, a thread of a pool that runs
// another element's task after a while (GStreamer renames it for each task) took its whole
// past over to its new name.
struct BenchThreadTimes {
    std::map<std::string, std::pair<std::string, double>> byId;  // id -> (name, seconds)
};

inline BenchThreadTimes BenchThreadsNow() {
    BenchThreadTimes t;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto stat = zumi_test::ReadProcStat(task.path() / "stat");
        if (!stat) continue;
        unsigned long long runNs = 0;
        const double seconds = std::ifstream(task.path() / "schedstat") >> runNs
                                   ? static_cast<double>(runNs) / 1e9
                                   : static_cast<double>(stat->Number(14) + stat->Number(15)) /
                                         static_cast<double>(sysconf(_SC_CLK_TCK));
        t.byId[task.path().filename().string()] = {stat->name, seconds};
    }
    return t;
}

// The CPU seconds that the threads named with `prefix` at `to` used since `from`.
inline double BenchThreadsCpuBetween(const BenchThreadTimes& from, const BenchThreadTimes& to,
                                     const std::string& prefix) {
    double seconds = 0;
    for (const auto& [id, entry] : to.byId) {
        if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
        const auto was = from.byId.find(id);
        seconds += entry.second - (was == from.byId.end() ? 0.0 : was->second.second);
    }
    return seconds;
}

inline double BenchThreadsSleeps(const std::string& prefix) {
    double sleeps = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::ifstream status(task.path() / "status");
        std::string key;
        double value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" && status >> value) {
                sleeps += value;
                break;
            }
            status.ignore(4096, '\n');
        }
    }
    return sleeps;
}
