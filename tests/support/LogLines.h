#pragma once
// Collects the log lines written while it lives (through the log hook), for tests that check
// what was logged, how often, or that something never was.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Debug/zumiLog.h"

namespace zumitest {

class LogLines {
public:
    LogLines() {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { zumiLogSetHook(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines holding the fragment.
    size_t Count(const std::string& fragment) const {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const auto& line : lines_)
            if (line.find(fragment) != std::string::npos) ++n;
        return n;
    }
    bool Has(const std::string& fragment) const { return Count(fragment) > 0; }
    // Waits (real time) until a line holds the fragment.
    bool WaitFor(const std::string& fragment, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Has(fragment)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string Text() const {
        std::lock_guard<std::mutex> g(lock_);
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace zumitest
