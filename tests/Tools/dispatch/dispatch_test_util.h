#pragma once
// Helpers shared by the dispatch suites: log capture and bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "support/WaitUntil.h"

namespace dispatch_test {

using zumi_test::WaitUntil;

// Collects log lines for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { zumiLogSetHook(nullptr); }

    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool WaitFor(const std::string& text) const { return WaitUntil([&] { return Contains(text); }); }
    size_t Size() const {
        std::lock_guard<std::mutex> g(lock_);
        return lines_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// A gate tasks block on until the test opens it.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> l(lock_);
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace dispatch_test
