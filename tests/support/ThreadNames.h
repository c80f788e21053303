#pragma once
// The names of a process's threads, as the kernel keeps them (15 characters at most): this
// process's own, or another's read from outside it.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <map>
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
// The same, for each such thread by its id.
inline std::map<std::string, long long> ThreadSwitchesEach(pid_t pid, const std::string& name) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, long long> each;
    DIR* dir = opendir(task.c_str());
    if (!dir) return each;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string folder = task + "/" + entry->d_name;
        std::ifstream comm(folder + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(folder + "/status");
        long long total = 0;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        each[entry->d_name] = total;
    }
    closedir(dir);
    return each;
}

inline long long ThreadSwitches(pid_t pid, const std::string& name) {
    long long total = 0;
    for (const auto& [id, switches] : ThreadSwitchesEach(pid, name)) total += switches;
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

// How many camera captures of the program run at once, seen the same way: its capture threads
// that wake for frames within `window`.
inline int CameraCapturesRunning(pid_t pid, std::chrono::milliseconds window = std::chrono::milliseconds(600)) {
    const auto before = ThreadSwitchesEach(pid, "source:src");
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int running = 0;
    for (const auto& [id, switches] : ThreadSwitchesEach(pid, "source:src")) {
        const auto was = before.find(id);
        if (switches - (was == before.end() ? 0 : was->second) >= 3) ++running;
    }
    return running;
}

}  // namespace zumi_test
