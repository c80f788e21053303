#pragma once
// Virtual time for the audio components: delayed work waits in a list and runs, in due
// order, on the test's thread while the test advances the clock. Nothing runs by itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "MediaService/Audio/zumiAudioTiming.h"

namespace audio_test {

class VirtualTimeline {
public:
    ZumiAudioTiming Timing() {
        ZumiAudioTiming t;
        t.nowMs = [this] { return Now(); };
        t.after = [this](std::chrono::milliseconds delay, const char*, std::function<void()> work) {
            std::lock_guard g(lock_);
            pending_.emplace(std::make_pair(now_ + static_cast<uint64_t>(delay.count()), seq_++), std::move(work));
        };
        return t;
    }
    uint64_t Now() {
        std::lock_guard g(lock_);
        return now_;
    }
    // Runs everything due up to now + by, each at its own due time.
    void Advance(std::chrono::milliseconds by) {
        uint64_t target;
        {
            std::lock_guard g(lock_);
            target = now_ + static_cast<uint64_t>(by.count());
        }
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard g(lock_);
                auto it = pending_.begin();
                if (it == pending_.end() || it->first.first > target) break;
                now_ = it->first.first;
                work = std::move(it->second);
                pending_.erase(it);
            }
            work();
        }
        std::lock_guard g(lock_);
        now_ = target;
    }
    size_t Pending() {
        std::lock_guard g(lock_);
        return pending_.size();
    }

private:
    std::mutex lock_;
    uint64_t now_ = 100000;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> pending_;
};

}  // namespace audio_test
