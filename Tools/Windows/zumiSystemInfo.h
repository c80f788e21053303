#pragma once
// What reports and the user agent say about the machine: CPU load (sampled by the
// "pollCpu" thread), maker and model, operating-system text, memory, architecture and
// whether the program runs from the system's program folders.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Platform/SystemInfo.h"

// Latest total CPU load in percent (0..100); one writer, the poll thread.
extern std::atomic<int> CpuLoadPercent;

// Load from two successive counter samples. The first sample only primes the state; a
// sample whose counters went backwards, or that claims more idle than elapsed time, keeps
// the previous load.
struct CpuLoadState {
    uint64_t previousIdle = 0;
    uint64_t previousTime = 0;
    int load = 0;
};
int UpdateCpuLoad(CpuLoadState& state, uint64_t idle, uint64_t time);

// Samples the CPU counters every period on its own thread, named "pollCpu".
class CpuPoller {
public:
    using Source = std::function<bool(zplat::CpuTimes&)>;

    CpuPoller(Source source, std::chrono::milliseconds period, std::atomic<int>& target);
    ~CpuPoller();
    CpuPoller(const CpuPoller&) = delete;
    CpuPoller& operator=(const CpuPoller&) = delete;

    // Starts the thread once; false when it already ran.
    bool Start();
    // Wakes the thread and waits for it to end.
    void Stop();
    // True once the first sample was read, until Stop.
    bool Running() const { return running_.load(); }

private:
    void PollCpuThread();

    Source source_;
    std::chrono::milliseconds period_;
    std::atomic<int>& target_;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool started_ = false;
    std::thread thread_;
};

// The process's poller over /proc/stat, once a second, writing CpuLoadPercent.
void StartPollCpuThread();
void StopPollCpuThread();

// Maker and model from the firmware tables; "Not set" where a text is missing.
struct ComputerSystemInfo {
    std::string manufacturer = "Not set";
    std::string model = "Not set";
};
ComputerSystemInfo ReadComputerSystemInfo(const std::string& dmiFolder);
// Computed once per process.
std::pair<std::string, std::string> GetComputerSystemInfo();
// Copy at most 255 bytes and a terminator; return 0.
int GetComputerManufacturer(char (&out)[256]);
int GetComputerModel(char (&out)[256]);

// "<release name> <64-bit|32-bit> (<kernel release>)"; empty without a release name.
std::string ComposeOsName(const std::map<std::string, std::string>& osRelease, const zplat::KernelInfo& kernel);
// "Win: <major>, <minor>, <patch>, 0, <kernel name and release>", the form servers parse.
std::string ComposeVersionFallback(const zplat::KernelInfo& kernel);
// Computed on the first call only, even when that gives the empty text.
std::string GetOsName();
// 0 on success; -1 when only "Win: ERROR" could be given or the buffer is unusable.
int GetWindowsVersionText(char* out, int size);

// Installed memory in MiB.
int GetTotalMemory();

// "Intel", "IA64" or "AMD64" (0), else "Unknown" (-1).
int ArchitectureText(const std::string& machine, size_t pointerSize, std::string& out);
int GetCpuArchitecture(char (&out)[256]);

std::string GetAppId();
std::string GetPlatformName();

// True when path lies under /usr or /opt, where packages install programs.
bool IsSystemInstallPath(const std::string& path);
// The folder the client is installed in: the install value "InstallDir" (without a trailing
// "/"), else the running program's folder.
std::string GetInstallFolder();
// A machine-wide install, which the client never updates itself: a program under a system
// folder, or an install folder (or the folder holding it) the user cannot write.
bool IsMsiInstall();
