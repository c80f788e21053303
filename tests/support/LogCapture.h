#pragma once
// Collects the client's log lines for the life of the object (one capture at a time).
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Tools/Debug/zumiLog.h"
#include "support/WaitUntil.h"

namespace zumi_test {

class LogCapture {
public:
    LogCapture() {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            text_ += line;
        });
    }
    ~LogCapture() { zumiLogSetHook(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    bool Has(const std::string& fragment) { return Text().find(fragment) != std::string::npos; }
    // How many times `fragment` occurs.
    size_t Count(const std::string& fragment) {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
        return n;
    }

    // Waits (real time) until the fragment has been logged.
    bool WaitFor(const std::string& fragment, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return WaitUntil([&] { return Has(fragment); }, limit, std::chrono::milliseconds(2));
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        text_.clear();
    }

private:
    std::mutex lock_;
    std::string text_;
};

}  // namespace zumi_test
