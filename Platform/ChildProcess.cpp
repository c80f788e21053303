/*
 * Starts a helper program and follows it through a pidfd, which becomes readable when the child
 * ends. Waiting, the running check and signalling all go through that descriptor; the process id
 * serves for reaping. End moves from a plain check to SIGTERM and then SIGKILL, and frees the id
 * and descriptor only once the child has ended.
 */
#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace zplat {
namespace {

// Readable pidfd: the process has ended (it may still await reaping).
bool ChildEndedWithin(int pidfd, std::chrono::milliseconds timeout) {
    // A fixed deadline, so that a poll restarted after a signal waits for the remaining time, not
    // the full timeout again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        // Clamped because a negative timeout would make poll wait without limit. With 0 it still
        // checks once.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool SignalChild(int pidfd, int signal) {
    // ESRCH means the child has already ended, which counts as success so that the caller goes on
    // to the wait that confirms it.
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 || errno == ESRCH;
}

}  // namespace

ChildProcess::~ChildProcess() { End(std::chrono::milliseconds(200), std::chrono::milliseconds(1000)); }

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args, const std::string& folder,
                         std::string* why) {
    End(std::chrono::milliseconds(200), std::chrono::milliseconds(1000));
    std::vector<char*> argv;
    // Two extra places: the path as argv[0] and the closing null pointer.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        if (why) *why = std::strerror(rc);
        return false;
    }
    // Our own unreaped child cannot be replaced under its id: the pidfd names this one.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd < 0) {
        // Saved first, since kill and waitpid may overwrite errno.
        const int error = errno;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (why) *why = std::string("pidfd_open: ") + std::strerror(error);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    pid_ = child;
    pidfd_ = fd;
    return true;
}

// This does not reap: after the child ends by itself, Pid() keeps its id until End is called.
bool ChildProcess::Running() const { return pidfd_ >= 0 && !ChildEndedWithin(pidfd_, std::chrono::milliseconds(0)); }

bool ChildProcess::End(std::chrono::milliseconds grace, std::chrono::milliseconds killWait) {
    if (pidfd_ < 0) return true;
    bool gone = ChildEndedWithin(pidfd_, std::chrono::milliseconds(0));
    if (!gone && SignalChild(pidfd_, SIGTERM)) gone = ChildEndedWithin(pidfd_, grace);
    if (!gone && SignalChild(pidfd_, SIGKILL)) gone = ChildEndedWithin(pidfd_, killWait);
    if (gone) {
        // Does not block for long, as the pidfd has already shown the end. Reaping frees the id,
        // so pid_ must not be used afterwards.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(pidfd_);
        pidfd_ = -1;
        pid_ = -1;
    }
    // On false both members are kept, so End can be tried again.
    return gone;
}

}  // namespace zplat
