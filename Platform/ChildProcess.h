#pragma once
// A helper program this process starts and later ends: started with an argument array (no
// shell) in a working folder of the caller's choice, and held by a pidfd from the moment it
// exists, so that ending it can only ever reach that one process, never another that came
// to run under the same id or the same executable.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zplat {

class ChildProcess {
public:
    ChildProcess() = default;
    // Ends a child still held (as End with short waits).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `path` with `args` (argv[0] is path) in `folder` (empty: this process's own).
    // False, with the reason in *why, when nothing was started; a child still held is ended
    // first.
    bool Start(const std::string& path, const std::vector<std::string>& args, const std::string& folder,
               std::string* why);
    // The child's id while it is held, else -1.
    pid_t Pid() const { return pid_; }
    bool Running() const;
    // Asks the child to end (SIGTERM), waits up to `grace`, then kills it (SIGKILL); reaps
    // it in any case. True when the child is gone (also when it had ended by itself).
    bool End(std::chrono::milliseconds grace, std::chrono::milliseconds killWait);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

}  // namespace zplat
