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
#include <sstream>
#include <string>

inline double BenchThreadsCpuSeconds(const std::string& prefix) {
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.compare(open + 1, prefix.size(), prefix) != 0) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i < 14 && rest >> field; ++i) {
        }
        double utime = 0, stime = 0;
        if (rest >> utime >> stime) ticks += utime + stime;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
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
