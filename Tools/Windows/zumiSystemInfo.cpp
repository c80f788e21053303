#include "Tools/Windows/zumiSystemInfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"

std::atomic<int> CpuLoadPercent{0};

int UpdateCpuLoad(CpuLoadState& state, uint64_t idle, uint64_t time) {
    const bool primed = state.previousIdle != 0;
    // Unchanged idle with time gone by is full load, not a missing sample.
    if (primed && idle >= state.previousIdle && time > state.previousTime) {
        const uint64_t idlePercent = (idle - state.previousIdle) * 100 / (time - state.previousTime);
        if (idlePercent <= 100) state.load = static_cast<int>(100 - idlePercent);
    }
    state.previousIdle = idle;
    state.previousTime = time;
    return state.load;
}

CpuPoller::CpuPoller(Source source, std::chrono::milliseconds period, std::atomic<int>& target)
    : source_(std::move(source)), period_(period), target_(target) {}

CpuPoller::~CpuPoller() { Stop(); }

bool CpuPoller::Start() {
    std::lock_guard<std::mutex> g(lock_);
    if (started_) return false;
    started_ = true;
    thread_ = std::thread([this] { PollCpuThread(); });
    return true;
}

void CpuPoller::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    // Joined whether or not the first sample worked, so no thread outlives its poller.
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void CpuPoller::PollCpuThread() {
    zplat::SetThreadName("pollCpu");
    zplat::CpuTimes sample;
    if (!source_(sample)) {
        zumiLog("pollCpu: CPU time counters unreadable, no CPU load", 0);
        return;
    }
    CpuLoadState state;
    running_ = true;
    std::unique_lock<std::mutex> lk(lock_);
    while (!quit_) {
        lk.unlock();
        if (source_(sample)) target_.store(UpdateCpuLoad(state, sample.idle, sample.total));
        lk.lock();
        wake_.wait_for(lk, period_, [this] { return quit_; });
    }
}

namespace {
std::mutex g_pollerLock;
std::unique_ptr<CpuPoller> g_poller;
}  // namespace

void StartPollCpuThread() {
    std::lock_guard<std::mutex> g(g_pollerLock);
    if (g_poller) return;
    g_poller = std::make_unique<CpuPoller>([](zplat::CpuTimes& t) { return zplat::ReadCpuTimes(t); },
                                           std::chrono::milliseconds(1000), CpuLoadPercent);
    g_poller->Start();
}

void StopPollCpuThread() {
    std::unique_ptr<CpuPoller> poller;
    {
        std::lock_guard<std::mutex> g(g_pollerLock);
        poller = std::move(g_poller);
    }
    if (poller) poller->Stop();
}

ComputerSystemInfo ReadComputerSystemInfo(const std::string& dmiFolder) {
    ComputerSystemInfo info;
    std::string text;
    if (zplat::ReadDmiField("sys_vendor", text, dmiFolder)) info.manufacturer = text;
    if (zplat::ReadDmiField("product_name", text, dmiFolder)) info.model = text;
    return info;
}

std::pair<std::string, std::string> GetComputerSystemInfo() {
    static const ComputerSystemInfo info = ReadComputerSystemInfo("/sys/class/dmi/id");
    return {info.manufacturer, info.model};
}

namespace {
// Cut at a letter, never inside one: the texts go into reports and XMPP answers, where a
// broken UTF-8 sequence makes the whole document malformed.
void Copy255(const std::string& text, char (&out)[256]) { CopyCutAtCharacter(text, out, sizeof out); }
}  // namespace

int GetComputerManufacturer(char (&out)[256]) {
    Copy255(GetComputerSystemInfo().first, out);
    return 0;
}

int GetComputerModel(char (&out)[256]) {
    Copy255(GetComputerSystemInfo().second, out);
    return 0;
}

std::string ComposeOsName(const std::map<std::string, std::string>& osRelease, const zplat::KernelInfo& kernel) {
    auto field = [&](const char* key) {
        auto it = osRelease.find(key);
        return it == osRelease.end() ? std::string() : it->second;
    };
    std::string caption = field("PRETTY_NAME");
    if (caption.empty()) {
        caption = field("NAME");
        const std::string version = field("VERSION");
        if (!caption.empty() && !version.empty()) caption += " " + version;
    }
    if (caption.empty()) return std::string();
    const std::string bits = kernel.machine.find("64") != std::string::npos ? "64-bit" : "32-bit";
    return caption + " " + bits + " (" + kernel.release + ")";
}

std::string ComposeVersionFallback(const zplat::KernelInfo& kernel) {
    int major = 0, minor = 0, patch = 0;
    std::sscanf(kernel.release.c_str(), "%d.%d.%d", &major, &minor, &patch);
    const std::string text = kernel.sysname + " " + kernel.release;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "Win: %d, %d, %d, %d, %s", major, minor, patch, 0, text.c_str());
    return buffer;
}

std::string GetOsName() {
    static const std::string name = [] {
        std::map<std::string, std::string> release;
        zplat::KernelInfo kernel;
        if (!zplat::ReadOsRelease(release)) {
            zumiLog("Failed to read os-release", 0);
            return std::string();
        }
        if (!zplat::ReadKernelInfo(kernel)) {
            zumiLog("Failed to read the kernel name", 0);
            return std::string();
        }
        return ComposeOsName(release, kernel);
    }();
    return name;
}

int GetWindowsVersionText(char* out, int size) {
    if (out == nullptr || size < 1) return -1;
    std::string text = GetOsName();
    int result = 0;
    if (text.empty()) {
        zplat::KernelInfo kernel;
        if (zplat::ReadKernelInfo(kernel)) {
            text = ComposeVersionFallback(kernel);
        } else {
            text = "Win: ERROR";
            result = -1;
        }
    }
    // A release name in non-Latin letters that outgrows the buffer loses whole letters: the
    // text is the software version XMPP peers are answered with, and a cut letter there is
    // malformed XML that ends the stream.
    CopyCutAtCharacter(text, out, static_cast<size_t>(size));
    return result;
}

int GetTotalMemory() { return static_cast<int>(zplat::TotalMemoryBytes() >> 20); }

int ArchitectureText(const std::string& machine, size_t pointerSize, std::string& out) {
    const bool x86 = machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0;
    if (x86 || (machine == "x86_64" && pointerSize == 4)) {
        out = "Intel";
    } else if (machine == "x86_64") {
        out = "AMD64";
    } else if (machine == "ia64") {
        out = "IA64";
    } else {
        out = "Unknown";
        return -1;
    }
    return 0;
}

int GetCpuArchitecture(char (&out)[256]) {
    zplat::KernelInfo kernel;
    std::string text = "Unknown";
    int result = -1;
    if (zplat::ReadKernelInfo(kernel)) result = ArchitectureText(kernel.machine, sizeof(void*), text);
    Copy255(text, out);
    return result;
}

std::string GetAppId() { return "com.zumi.Zumi.Windows"; }
std::string GetPlatformName() { return "Win"; }

bool IsSystemInstallPath(const std::string& path) {
    return path.rfind("/usr/", 0) == 0 || path.rfind("/opt/", 0) == 0;
}

std::string GetInstallFolder() {
    std::string folder;
    if (ReadClientRegistryStringSilently("InstallDir", folder) && !folder.empty()) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    const std::string exe = zplat::ExecutablePath();
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

bool IsMsiInstall() {
    if (IsSystemInstallPath(zplat::ExecutablePath())) return true;
    // An update swaps the install folder for a new one beside it: both need the user's writing.
    const std::string folder = GetInstallFolder();
    const size_t slash = folder.find_last_of('/');
    const std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
    if (access(parent.c_str(), W_OK) != 0) return true;
    return access(folder.c_str(), F_OK) == 0 && access(folder.c_str(), W_OK) != 0;
}
