#pragma once
// The first-instance lock: an exclusive flock on a file in the user's private runtime
// folder. The kernel drops it when the process ends, also on a crash.
#include <string>

namespace zplat {

// $XDG_RUNTIME_DIR/zumi, else /tmp/zumi-<uid>; created 0700 and checked to belong to this
// user. Empty when no such private folder can be had.
std::string PrivateRuntimeFolder();

class InstanceLock {
public:
    // Tries to take the lock named `name` (for example "ZumiClientExe") without waiting.
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock (it is the first instance).
    bool IsOwner() const { return fd_ >= 0; }
    // Lets a new instance or the uninstaller take the lock; idempotent.
    void Release();

private:
    int fd_ = -1;
};

}  // namespace zplat
