#include "Platform/Events.h"

#include <algorithm>

#include "Platform/Clock.h"

namespace zplat {
namespace {
// Under a test clock nothing tells a waiter that virtual time moved, so it looks again
// after this much real time.
constexpr std::chrono::milliseconds kVirtualPollSlice{2};
}  // namespace

void EventBase::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    set_ = false;
}

void EventBase::SetLocked() {
    set_ = true;
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void EventBase::Wait() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return set_; });
    if (!manualReset_) set_ = false;
}

bool EventBase::WaitFor(std::chrono::milliseconds timeout) {
    return WaitUntil(SteadyNow() + timeout);
}

bool EventBase::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        if (set_) {
            if (!manualReset_) set_ = false;
            return true;
        }
        const auto now = SteadyNow();
        if (now >= deadline) return false;
        if (SteadyClockIsVirtual()) {
            cv_.wait_for(g, std::min<std::chrono::steady_clock::duration>(deadline - now, kVirtualPollSlice));
        } else {
            cv_.wait_until(g, deadline);
        }
    }
}

void ManualResetEvent::Set() {
    std::lock_guard<std::mutex> g(lock_);
    SetLocked();
}

bool ManualResetEvent::IsSet() {
    std::lock_guard<std::mutex> g(lock_);
    return set_;
}

void AutoResetEvent::Set() {
    std::lock_guard<std::mutex> g(lock_);
    SetLocked();
}

}  // namespace zplat
