#pragma once
// A request's text result handed from the thread that completes the request to the one
// waiting for it. Shared by both through a shared pointer.
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <string>

namespace webapi {

class firebase_result {
public:
    void set(const std::string& text) {
        boost::unique_lock<boost::mutex> g(mutex_);
        text_ = text;
        ready_ = true;
        ready_changed_.notify_all();
    }
    // Waits until a result is set (the flag, not the text, ends the wait).
    std::string get() {
        boost::unique_lock<boost::mutex> g(mutex_);
        ready_changed_.wait(g, [this] { return ready_; });
        return text_;
    }

private:
    std::string text_;
    bool ready_ = false;
    boost::mutex mutex_;
    boost::condition_variable ready_changed_;
};

}  // namespace webapi
