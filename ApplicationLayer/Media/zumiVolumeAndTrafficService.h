#pragma once
// The three indicators a video window shows for its user: a 13-bar volume meter, the
// network traffic level (1 to 3) and the CPU and delay figures, plus the network-warning
// mark of a meeting user with a ten-second hysteresis. Driven by the windows' 100 ms timers
// on the Qt thread; its tables belong to that thread alone.
#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

// The level source of the program's meters, registered by the audio side when it starts
// (this layer does not reach the audio service itself); empty reads as silence.
struct VolumeAndTrafficSources : RegisteredHooks<VolumeAndTrafficSources> {
    std::function<bool(const UID&, uint16_t* level, float* gain)> audioLevel;

    ZUMI_SLOTS(VolumeAndTrafficSources, audioLevel)
};
// The figures of the user's peer call from its WebRTC transport's latest statistics: the
// round-trip delay in ms (the selected pair's, else the audio stream's) and the audio loss
// ratio; false without a transport or before its first report. Asks for a fresh report.
bool ZumiPeerCallTraffic(const UID& user, double* delay, double* loss);

// The figures of the demo contact's window, whose connection is the echo test: its round trip
// (the audio stream's, else the video stream's) and its audio loss, only while the echo test
// is connected; false for any other user.
bool ZumiEchoTestTraffic(const UID& user, double* delay, double* loss);

class ZumiWebRTCStats;

// The figures of a conference participant. Between the two clients the media run through the
// bridge, so the delay is the round trip the participant reports for its own bridge link (0:
// none reported yet) plus ours to the bridge, when our bridge link has statistics; the loss is
// the audio loss of the participant's streams as the bridge forwards them to us. False before
// the bridge has statistics of the participant's streams or while the participant has
// reported no round trip.
bool ZumiBridgeTrafficFigures(int32_t participantRoundTripMs, const ZumiWebRTCStats* participant,
                              const ZumiWebRTCStats* bridge, double* delay, double* loss);
// The same, read from the running conference; false without one.
bool ZumiBridgeTraffic(const UID& user, double* delay, double* loss);

// Where the figures come from and where the indicators go; empty members count as "none"
// (no window, level 0, no figures) and the drawing calls as the zumiUI ones.
struct VolumeAndTrafficEnvironment {
    std::function<int(const UID&)> videoWindow;
    // The user's 16-bit level (0 below 50) and playout gain.
    std::function<bool(const UID&, uint16_t* level, float* gain)> audioLevel;
    std::function<uint32_t()> nowMs;
    std::function<bool(const UID&)> isLocalUser;
    // The connection figures of the user's source: false when it has none now.
    std::function<bool(const UID&, double* delay, double* loss)> traffic;
    std::function<bool(const UID&)> isMeetingUser;
    std::function<void(const UID&, bool)> setNetworkWarning;
    std::function<bool(const UID&, double* cpu)> cpuLoad;
    std::function<void(int window, const std::array<float, 13>& bars)> drawVolume;
    std::function<void(int window, int level)> drawTraffic;
    std::function<void(int window, bool hasCpu, double cpu, bool hasDelay, double delay)> drawCpuDelay;
    // The same figures by user, for the statistics window's history graphs.
    std::function<void(const UID&, bool hasCpu, double cpu, bool hasDelay, double delay)> statisticsSamples;
};

class VolumeAndTrafficService : public ZumiService<VolumeAndTrafficService> {
    friend class ZumiService<VolumeAndTrafficService>;

public:
    static constexpr uint32_t kWarningDelayMs = 10000;
    static constexpr uint32_t kClearingDelayMs = 10000;
    static constexpr double kLowerLoss = 0.1, kUpperLoss = 0.2;
    static constexpr double kLowerDelay = 350, kUpperDelay = 600;

    // Updates and draws the user's three indicators.
    void Refresh(const UID& user);

    // 3 below 350, 1 above 600, else 2; and 3 below 0.1, 2 below 0.2, else 1.
    static int DelayLevel(double delay);
    static int LossLevel(double loss);

private:
    explicit VolumeAndTrafficService(VolumeAndTrafficEnvironment environment);

    struct VolumeEntry {
        uint32_t floor = 0;
        uint8_t writeIndex = 0;
        std::array<uint16_t, 13> scaled{};
        std::array<uint16_t, 13> raw{};
    };
    struct TrafficEntry {
        uint32_t lastEvaluation = 0;
        uint32_t lastGood = 0;
        uint32_t lastBad = 0;
    };
    void p_RefreshNetworkTraffic(int window, const UID& user, bool* hasDelay, double* delay);

    VolumeAndTrafficEnvironment env_;
    std::map<UID, VolumeEntry> volume_;
    std::map<UID, TrafficEntry> traffic_;
};

// The windows' timer slot (Qt thread): refreshes the user's indicators.
void RefreshVolumeAndTraffic(const UID& user);
// The start row.
void ZumiStartVolumeAndTrafficService();
