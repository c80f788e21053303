#pragma once
// The user's own microphone and camera mute, held in one place for every sender that carries
// them: a call's audio sender, a conference's audio track and presence, the camera feeds. A
// sender follows the state instead of being told by whoever changed it, so a sender made later,
// or one nobody thought of, cannot miss a mute: it hears the state when it starts following and
// at every change, in the order the changes were made.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ZumiLocalMediaMute {
public:
    enum class Medium { kMicrophone, kCamera };
    using Follower = std::function<void(bool muted)>;
    // Following lasts as long as the handle; once it is gone the follower is not called again
    // (a call under way on another thread is waited for).
    using Following = std::shared_ptr<void>;

    // The program's one state.
    static ZumiLocalMediaMute& Instance();

    ZumiLocalMediaMute();
    ~ZumiLocalMediaMute();
    ZumiLocalMediaMute(const ZumiLocalMediaMute&) = delete;
    ZumiLocalMediaMute& operator=(const ZumiLocalMediaMute&) = delete;

    // The camera's mute is per video feed (0 is the main camera); the microphone has one.
    bool IsMuted(Medium medium, uint8_t feed = 0) const;
    // Records the state and tells its followers when it changed; returns whether it did.
    bool SetMuted(Medium medium, bool muted, uint8_t feed = 0);
    [[nodiscard]] Following Follow(Medium medium, Follower follower, uint8_t feed = 0);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
