#include "Platform/Processes.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>

#include "Platform/Paths.h"

namespace zplat {
namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool SendSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 || errno == ESRCH;
}

// Readable pidfd means the process has ended (it may still await its parent's reaping).
bool WaitPidFd(int pidfd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool ExecutableIs(pid_t pid, const std::string& exePath) {
    std::string target;
    int error = 0;
    return ReadLinkTarget("/proc/" + std::to_string(pid) + "/exe", &target, &error) && target == exePath;
}

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
private:
    int fd_;
};

}  // namespace

std::vector<pid_t> FindProcessesByExecutable(const std::string& exePath) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        if (ExecutableIs(static_cast<pid_t>(pid), exePath)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

bool TerminateProcess(pid_t pid, const std::string& exePath, std::chrono::milliseconds grace,
                      std::chrono::milliseconds killWait) {
    if (pid <= 0 || pid == ::getpid()) return false;
    FdGuard pidfd(OpenPidFd(pid));
    if (pidfd.get() < 0) return errno == ESRCH;
    // Checked again now that the pidfd pins the process: the id may have been reused.
    if (!exePath.empty() && !ExecutableIs(pid, exePath)) return false;
    if (!SendSignal(pidfd.get(), SIGTERM)) return false;
    if (WaitPidFd(pidfd.get(), grace)) return true;
    if (!SendSignal(pidfd.get(), SIGKILL)) return false;
    return WaitPidFd(pidfd.get(), killWait);
}

bool WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout) {
    FdGuard pidfd(OpenPidFd(pid));
    if (pidfd.get() < 0) return errno == ESRCH;
    return WaitPidFd(pidfd.get(), timeout);
}

}  // namespace zplat
