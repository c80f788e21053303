#pragma once
// Log lines and test events of the service suites, in the one order they happened.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"

class ServiceJournal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> g(lock_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> g(lock_);
        return entries_;
    }
    // Index of the first entry containing `text`, or -1.
    int Find(const std::string& text) {
        auto all = Entries();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    int Count(const std::string& text) {
        auto all = Entries();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                               [&](const std::string& e) { return e.find(text) != std::string::npos; }));
    }
    // Routes every log line into the journal, prefixed "log: ".
    void CaptureLog() {
        zumiLogSetHook([this](const std::string& line) { Add("log: " + line); });
    }

private:
    std::mutex lock_;
    std::vector<std::string> entries_;
};
