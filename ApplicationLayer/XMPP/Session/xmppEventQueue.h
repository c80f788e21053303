#pragma once
// The unbounded first-in-first-out queue between the XMPP session and the rest of the
// program: the request queue (many producers, the sender thread takes) and the event queue
// (many producers, the client worker takes). An append never blocks; a take waits.
//
// Lock order: a caller may hold the session mutex while it appends; no queue lock is ever
// held while the session mutex is taken.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace XMPP {

template <class T>
class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void Push(const T& value) { Append(T(value)); }
    void Push(T&& value) { Append(std::move(value)); }

    // The oldest element, waiting while there is none.
    T WaitAndPop() {
        std::unique_lock<std::mutex> g(lock_);
        notEmpty_.wait(g, [this] { return !elements_.empty(); });
        T front = std::move(elements_.front());
        elements_.pop_front();
        return front;
    }

    // The oldest element when there is one; never waits.
    std::optional<T> TryPop() {
        std::lock_guard<std::mutex> g(lock_);
        if (elements_.empty()) return std::nullopt;
        std::optional<T> front(std::move(elements_.front()));
        elements_.pop_front();
        return front;
    }

    bool Empty() const {
        std::lock_guard<std::mutex> g(lock_);
        return elements_.empty();
    }

    size_t Size() const {
        std::lock_guard<std::mutex> g(lock_);
        return elements_.size();
    }

    // Removes every element unexecuted, one at a time, each destroyed outside the lock (a
    // request may own a callback whose destructor does work). Returns how many went.
    size_t Drain() {
        size_t count = 0;
        while (!Empty()) {
            std::optional<T> dropped = TryPop();
            if (dropped) ++count;
        }
        return count;
    }

private:
    void Append(T&& value) {
        {
            std::lock_guard<std::mutex> g(lock_);
            elements_.push_back(std::move(value));
        }
        // After the release, so the woken taker does not block on the lock at once.
        notEmpty_.notify_one();
    }

    mutable std::mutex lock_;
    std::condition_variable notEmpty_;
    std::deque<T> elements_;
};

}  // namespace XMPP
