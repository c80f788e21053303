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

// errno tells a failure apart: ESRCH when the process has already been reaped.
bool SendSignal(int pidfd, int signal) { return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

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

TerminateOutcome TerminateProcess(pid_t pid, const std::string& exePath, std::chrono::milliseconds grace,
                                  std::chrono::milliseconds killWait) {
    if (pid <= 0 || pid == ::getpid()) return TerminateOutcome::NotEnded;
    FdGuard pidfd(OpenPidFd(pid));
    if (pidfd.get() < 0) return errno == ESRCH ? TerminateOutcome::AlreadyGone : TerminateOutcome::NotEnded;
    // A process that has already ended (a zombie awaiting its parent) was not ended here.
    if (WaitPidFd(pidfd.get(), std::chrono::milliseconds(0))) return TerminateOutcome::AlreadyGone;
    // Checked again now that the pidfd pins the process: the id may have been reused.
    if (!exePath.empty() && !ExecutableIs(pid, exePath)) {
        return WaitPidFd(pidfd.get(), std::chrono::milliseconds(0)) ? TerminateOutcome::AlreadyGone
                                                                    : TerminateOutcome::NotEnded;
    }
    if (!SendSignal(pidfd.get(), SIGTERM))
        return errno == ESRCH ? TerminateOutcome::AlreadyGone : TerminateOutcome::NotEnded;
    if (WaitPidFd(pidfd.get(), grace)) return TerminateOutcome::Terminated;
    // The SIGTERM was delivered: from here on an end is this call's doing.
    if (!SendSignal(pidfd.get(), SIGKILL) && errno != ESRCH) return TerminateOutcome::NotEnded;
    return WaitPidFd(pidfd.get(), killWait) ? TerminateOutcome::Terminated : TerminateOutcome::NotEnded;
}

bool WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout) {
    FdGuard pidfd(OpenPidFd(pid));
    if (pidfd.get() < 0) return errno == ESRCH;
    return WaitPidFd(pidfd.get(), timeout);
}

}  // namespace zplat
