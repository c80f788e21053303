#pragma once
// Around the performance model: the controller that stores each sample and tells the views,
// the local API's handle on the model, and the audio-loss view that keeps every user's
// latest audio loss and switches calls and the conference between redundant and plain audio
// from the loss the far side reports.
#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ApplicationLayer/AutoPerformance/APModel.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

class APModelSystemController : public DesignPatterns::MVC::CController<APModel> {
public:
    ~APModelSystemController() override = default;
    // Stores the snapshot under the model's lock, then publishes a copy outside it.
    void Update(const APSystemSnapshot& snapshot);
};

class APModelAPIView : public DesignPatterns::MVC::CView<APModel> {
public:
    ~APModelAPIView() override = default;
};

// Where the audio choice goes: a peer's call and the conference. Empty members: the
// receiver is not in this build (logged once).
struct APAudioCodecReceivers : RegisteredHooks<APAudioCodecReceivers> {
    std::function<bool(const UID&, bool)> meshUser;  // false: no mesh user for the peer
    std::function<bool(bool)> conference;            // false: no conference service
    static APAudioCodecReceivers Defaults();

    ZUMI_SLOTS(APAudioCodecReceivers, meshUser, conference)
};

class APAudioLoss : public DesignPatterns::MVC::CView<APAudioLoss> {
public:
    // `nowMs`: the millisecond clock (tests drive it by hand); empty: the steady clock.
    explicit APAudioLoss(std::function<uint64_t()> nowMs = {});
    ~APAudioLoss() override = default;

    void OnSystemUpdate(const APModelChangeSystemUpdate* change);
    // The user's last audio-loss fraction, 0.0 for an unknown user (any thread).
    double GetAudioLoss(const UID& uid);

    static constexpr uint64_t kCheckPeriodMs = 5000;

private:
    struct History {
        uint64_t lastCheck = 0;
        boost::circular_buffer<double> window{5};
    };
    uint64_t p_Now() const;

    std::function<uint64_t()> nowMs_;
    std::mutex mutex_;
    std::map<UID, double> lastAudioLoss_;
    std::map<UID, History> history_;
    uint64_t conferenceCheckTime_ = 0;
};
