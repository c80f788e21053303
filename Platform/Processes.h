#pragma once
// Other processes: finding them by executable, ending them and waiting for them.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zplat {

// Ids of the running processes whose /proc/<pid>/exe equals exePath byte for byte,
// the calling process excluded. Processes whose link cannot be read are left out.
std::vector<pid_t> FindProcessesByExecutable(const std::string& exePath);

enum class TerminateOutcome {
    Terminated,   // this call's signal ended it
    AlreadyGone,  // it had ended (or did not exist) before a signal was sent
    NotEnded,     // refused (the calling process, another executable) or still running
};

// Asks the process to end (SIGTERM), waits up to `grace`, then kills it (SIGKILL) and
// waits up to `killWait`. The process is held by a pidfd from the start, so a recycled
// id never receives the signal; when exePath is not empty the process must still run
// that executable once the pidfd is held.
TerminateOutcome TerminateProcess(pid_t pid, const std::string& exePath, std::chrono::milliseconds grace,
                                  std::chrono::milliseconds killWait);

// Waits up to `timeout` for the process to end; true when it has (or is already gone).
bool WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace zplat
