#pragma once
// The names of a process's threads, as the kernel keeps them (15 characters at most): this
// process's own, or another's read from outside it.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zumi_test {

inline std::vector<std::string> ThreadNamesOf(const std::string& task) {
    std::vector<std::string> names;
    DIR* dir = opendir(task.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(task + "/" + entry->d_name + "/comm");
        std::string name;
        // A thread that ended between the listing and the read has no file left.
        if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(dir);
    return names;
}

inline std::vector<std::string> ThreadNames() { return ThreadNamesOf("/proc/self/task"); }
inline std::vector<std::string> ThreadNames(pid_t pid) { return ThreadNamesOf("/proc/" + std::to_string(pid) + "/task"); }

// How often the threads of `pid` named `name` have given up the processor so far (voluntary
// and forced context switches together): a thread that waits for the next frame of a live
// source wakes at its frame rate, an idle one kept in a pool does not wake at all.
inline long long ThreadSwitches(pid_t pid, const std::string& name) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    DIR* dir = opendir(task.c_str());
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string folder = task + "/" + entry->d_name;
        std::ifstream comm(folder + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(folder + "/status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    closedir(dir);
    return total;
}

// Whether the program's camera captures, seen from outside it: its GStreamer capture source is
// named "source", and while it runs, its streaming thread ("source:src") wakes for every frame
// (15 or more a second). Once the capture stops, GLib may keep that thread, with its name,
// idle in its pool for a while: it then never wakes. Watched for `window`.
inline bool CameraCaptureRuns(pid_t pid, std::chrono::milliseconds window = std::chrono::milliseconds(600)) {
    const long long before = ThreadSwitches(pid, "source:src");
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ThreadSwitches(pid, "source:src") - before >= 3;
}

}  // namespace zumi_test
