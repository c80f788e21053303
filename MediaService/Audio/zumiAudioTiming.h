#pragma once
// The clock and the delayed work of the audio components: the tick in milliseconds and
// closures run later on global queue 1. Tests put a virtual timeline in their place.
#include <chrono>
#include <cstdint>
#include <functional>

struct ZumiAudioTiming {
    std::function<uint64_t()> nowMs;
    // Runs work on global queue 1 once the delay has passed (at once for a zero delay),
    // through a mouth of that name.
    std::function<void(std::chrono::milliseconds delay, const char* mouthName, std::function<void()> work)> after;

    // The tick clock and the process's global queue 1.
    static ZumiAudioTiming Default();
};

#include <memory>
#include <mutex>

// Work that later runs on its owner, from a queue or a timer: it runs only while the owner
// lives, and the owner's end waits for a run in progress. Declare it as the owner's last
// member, so that it goes first.
template <class Owner>
class ZumiLifeAnchor {
public:
    explicit ZumiLifeAnchor(Owner* owner) : state_(std::make_shared<State>()) { state_->owner = owner; }
    ~ZumiLifeAnchor() {
        std::lock_guard g(state_->lock);
        state_->owner = nullptr;
    }
    ZumiLifeAnchor(const ZumiLifeAnchor&) = delete;
    ZumiLifeAnchor& operator=(const ZumiLifeAnchor&) = delete;

    template <class F>
    std::function<void()> Bind(F work) const {
        std::weak_ptr<State> weak = state_;
        return [weak, work = std::move(work)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard g(state->lock);
            if (state->owner) work(*state->owner);
        };
    }

private:
    struct State {
        std::recursive_mutex lock;
        Owner* owner = nullptr;
    };
    std::shared_ptr<State> state_;
};
