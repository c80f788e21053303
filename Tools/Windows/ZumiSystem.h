#pragma once
// Thread naming, the lock-leaving helper, COM and socket start-up, and the user's idle time.
#include <cstdint>
#include <mutex>
#include <string>

// The thread id meaning "the calling thread".
constexpr uint32_t kCurrentThread = 0xFFFFFFFF;

// Names a thread of this process (id from zplat::CurrentThreadId, or kCurrentThread) for
// debuggers, ps/top and crash reports; false when it could not be named.
bool SetThreadName(const std::string& name, uint32_t threadId);
// Leaves a lock the caller holds; always true. The crash handler's lock guard uses it.
bool UnlockAndReturnTrue(std::recursive_mutex& lock);
// COM does not exist on Linux: nothing to initialise, logged once; true so that callers
// pair it with ComUninit as they would.
bool ComInit();
void ComUninit(bool initialised);
// One-time socket set-up before the first socket is used: a peer that closes a connection
// must give EPIPE, not end the process with SIGPIPE. Later calls return at once.
void NetworkChangeWatch();
// Milliseconds since the user's last keyboard or mouse input, 0xFFFFFFFF when unknown.
uint32_t GetIdleMilliseconds();
// Routes the platform layer's log lines into zumiLog; idempotent.
void InstallPlatformLogHook();
