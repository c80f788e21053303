#include "companion/Restarter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "Platform/InstanceLock.h"
#include "Platform/Paths.h"
#include "Platform/Spawn.h"
#include "Tools/Debug/zumiCrashHandler.h"

namespace {
// A handle on the crashed process that a recycled id cannot fool; -1 when it is gone.
int OpenProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void WaitForEnd(int pidfd, std::chrono::milliseconds limit) {
    pollfd p{pidfd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0 || (n < 0 && errno != EINTR)) return;
    }
}

std::vector<std::string> TakeSavedArguments(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    // Only this user's private file is believed.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\0') continue;
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    close(fd);
    unlink(path.c_str());
    return out;
}

// True when the last restart lies within the window; records this one otherwise.
bool RestartedRecently(const std::string& stamp, std::chrono::milliseconds window) {
    if (stamp.empty()) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat st {};
    if (lstat(stamp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const long long ageMs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                                (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
        if (ageMs >= 0 && ageMs < window.count()) return true;
    }
    unlink(stamp.c_str());
    const int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return false;
}
}  // namespace

RestarterRequest ParseRestarterArguments(const std::vector<std::string>& args) {
    RestarterRequest request;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-crashedpid") continue;
        request.found = true;
        if (i + 1 >= args.size()) return request;
        const std::string& id = args[i + 1];
        size_t digits = 0;
        while (digits < id.size() && id[digits] >= '0' && id[digits] <= '9') ++digits;
        if (digits > 0 && digits <= 9) {
            const long value = std::strtol(id.substr(0, digits).c_str(), nullptr, 10);
            if (value > 0) request.pid = static_cast<pid_t>(value);
        }
        request.params.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
        return request;
    }
    return request;
}

RestarterSetup DefaultRestarterSetup() {
    RestarterSetup setup;
    const std::string self = zplat::ExecutablePath();
    setup.client = self.substr(0, self.find_last_of('/') + 1) + "zumi";
    const std::string state = zplat::UserStateFolder();
    if (!state.empty() && zplat::MakePrivateFolders(state)) {
        setup.logFile = zplat::JoinPath(state, "restart_log.txt");
        setup.stampFile = zplat::JoinPath(state, "restarter.stamp");
    }
    const std::string runtime = zplat::PrivateRuntimeFolder();
    if (!runtime.empty()) {
        setup.argsFile = zplat::JoinPath(runtime, kZumiCrashArgsFile);
        setup.restartDataFile = zplat::JoinPath(runtime, kZumiRestartDataFile);
    }
    return setup;
}

int RunRestarter(const std::vector<std::string>& args, const RestarterSetup& setup) {
    const RestarterRequest request = ParseRestarterArguments(args);
    if (!request.found) return -1;
    const int pidfd = request.pid ? OpenProcess(*request.pid) : -1;
    FILE* log = nullptr;
    if (!setup.logFile.empty()) {
        unlink(setup.logFile.c_str());
        const int fd = open(setup.logFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) log = fdopen(fd, "w");
    }
    auto say = [&](const char* text) {
        if (!log) return;
        std::fputs(text, log);
        std::fflush(log);
    };
    if (pidfd >= 0) {
        say("Waiting on crashed process.\n");
        WaitForEnd(pidfd, setup.wait);
        close(pidfd);
        say("Done waiting on crashed process.\n");
    } else {
        say("Crashed process ID not seen (already exited).\n");
    }
    std::vector<std::string> params = request.params;
    if (params.empty()) params = TakeSavedArguments(setup.argsFile);
    if (!setup.argsFile.empty()) unlink(setup.argsFile.c_str());
    bool started = false;
    if (RestartedRecently(setup.stampFile, setup.loopWindow)) {
        say("Not restarting: the client crashed again within 30 minutes of the last restart.\n");
    } else {
        say("Calling ShellExecute.\n");
        pid_t child = -1;
        started = zplat::Spawn(setup.client, params, &child);
        if (started) {
            const std::string line = "Started client pid " + std::to_string(child) + ".\n";
            say(line.c_str());
        } else {
            say("The client could not be started.\n");
        }
    }
    // Left behind, the kept sign-in would make the next start by hand a crash restart.
    if (!started && !setup.restartDataFile.empty() && unlink(setup.restartDataFile.c_str()) == 0)
        say("Removed the sign-in kept for the restart.\n");
    if (log) std::fclose(log);
    return 0;
}
