#pragma once
// The lock a test client's receive loop holds for each read. The loop lets go only between two
// reads and takes the lock back at once, so on a busy machine a thread waiting for it (a sender,
// a test reading what the handlers kept) can lose that race again and again, for seconds.
// Whoever waits says so, and the loop steps aside before its next read until they have it.
// Recursive: the loop's handlers send, and take it again, from inside a read.
#include <atomic>
#include <mutex>
#include <thread>

namespace xmpprig {

class ReceiveLoopLock {
public:
    void lock() {
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
    }
    void unlock() { mutex_.unlock(); }

    // The receive loop, before it takes the lock for its next read (or `stop` is set).
    void StepAside(const std::atomic<bool>& stop) const {
        while (waiting_.load() > 0 && !stop) std::this_thread::yield();
    }

private:
    std::recursive_mutex mutex_;
    std::atomic<int> waiting_{0};
};

}  // namespace xmpprig
