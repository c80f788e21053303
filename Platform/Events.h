#pragma once
// Manual- and auto-reset events over a mutex and a condition variable. Timed waits
// measure their limit on SteadyNow(), so under a test clock they end in virtual time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zplat {

class EventBase {
public:
    EventBase(const EventBase&) = delete;
    EventBase& operator=(const EventBase&) = delete;

    void Reset();
    // Waits until signalled.
    void Wait();
    // Waits at most timeout; true when signalled. A zero timeout only tests.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Waits until SteadyNow() reaches deadline; true when signalled.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

protected:
    EventBase(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}
    ~EventBase() = default;
    void SetLocked();

    std::mutex lock_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool set_;
};

// Stays signalled until Reset; every waiter passes.
class ManualResetEvent : public EventBase {
public:
    explicit ManualResetEvent(bool initiallySet = false) : EventBase(true, initiallySet) {}
    void Set();
    bool IsSet();
};

// A Set lets exactly one waiter pass (or the next one to come) and clears itself.
class AutoResetEvent : public EventBase {
public:
    explicit AutoResetEvent(bool initiallySet = false) : EventBase(false, initiallySet) {}
    void Set();
};

}  // namespace zplat
