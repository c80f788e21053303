#pragma once
// A request's text result handed from the thread that completes the request to the one
// waiting for it. Shared by both through a shared pointer.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace webapi {

class firebase_result {
public:
    void set(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex_);
        text_ = text;
        ready_ = true;
        ready_changed_.notify_all();
    }
    // Waits until a result is set (the flag, not the text, ends the wait).
    std::string get() {
        std::unique_lock<std::mutex> g(mutex_);
        ready_changed_.wait(g, [this] { return ready_; });
        return text_;
    }
    std::string wait() { return get(); }
    // As wait, for at most `limit`; false (and `out` untouched) when no result came.
    bool wait_for(std::chrono::milliseconds limit, std::string& out) {
        std::unique_lock<std::mutex> g(mutex_);
        if (!ready_changed_.wait_for(g, limit, [this] { return ready_; })) return false;
        out = text_;
        return true;
    }
    bool done() {
        std::lock_guard<std::mutex> g(mutex_);
        return ready_;
    }

private:
    std::string text_;
    bool ready_ = false;
    std::mutex mutex_;
    std::condition_variable ready_changed_;
};

}  // namespace webapi
