/*
 * Turns a user's audio level, connection figures and CPU load into the indicators drawn on that
 * user's video window. RefreshVolumeAndTraffic leads to Refresh, which advances the volume ring,
 * has p_RefreshNetworkTraffic evaluate the connection at most about once a second, and passes the
 * results to the drawing calls. Inputs and outputs are callbacks in env_, filled by
 * ZumiStartVolumeAndTrafficService, which must run before a refresh has any effect. The traffic
 * functions write their outputs only when they return true, so they can be tried one after
 * another.
 */
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Platform/Clock.h"
#include "UIAbstraction/zumiUICalls.h"
#include "UIAbstraction/zumiUISettings.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {
// One above the largest 16-bit sample, so the first audible sample lowers the floor; it is also
// the top of the bars' logarithmic scale.
constexpr uint32_t kVolumeFloorStart = 65536;
// Samples below this are skipped, so the learned floor stays at 50 or more and is never a zero
// divisor.
constexpr uint16_t kVolumeSilence = 50;
constexpr uint32_t kTrafficEvaluationMs = 1000;
}  // namespace

// Gives defaults to the five callbacks that are called without a test, because calling an empty
// std::function throws. The others may stay empty and are tested where they are used.
VolumeAndTrafficService::VolumeAndTrafficService(VolumeAndTrafficEnvironment environment)
    : env_(std::move(environment)) {
    if (!env_.nowMs) env_.nowMs = [] { return zplat::MonotonicMs32(); };
    if (!env_.drawVolume)
        env_.drawVolume = [](int window, const std::array<float, 13>& bars) {
            zumiUI::DrawVolumeIndicator(window, false, bars.data(), false);
        };
    if (!env_.drawTraffic) env_.drawTraffic = [](int window, int level) { zumiUI::DrawNetworkTrafficIndicator(window, false, level); };
    if (!env_.drawCpuDelay)
        env_.drawCpuDelay = [](int window, bool hasCpu, double cpu, bool hasDelay, double delay) {
            zumiUI::DrawCPUDelayIndicators(window, hasCpu, cpu, hasDelay, delay, false);
        };
    if (!env_.statisticsSamples)
        env_.statisticsSamples = [](const UID& user, bool hasCpu, double cpu, bool hasDelay, double delay) {
            zumiUI::StatisticsSamples(user.id(), hasCpu, cpu, hasDelay, delay);
        };
}

// Both limits belong to the middle level: 350 and 600 give 2.
int VolumeAndTrafficService::DelayLevel(double delay) {
    if (delay < kLowerDelay) return 3;
    if (delay > kUpperDelay) return 1;
    return 2;
}

// Unlike the delay, the upper limit already counts as the worst level: 0.1 gives 2, but 0.2 gives
// 1.
int VolumeAndTrafficService::LossLevel(double loss) {
    if (loss < kLowerLoss) return 3;
    if (loss < kUpperLoss) return 2;
    return 1;
}

// The ring takes one sample per call, so the time the 13 bars span depends on the caller's pace:
// at 100 ms a call they cover 1.3 s.
void VolumeAndTrafficService::Refresh(const UID& user) {
    VolumeEntry& entry = volume_[user];
    const int window = env_.videoWindow ? env_.videoWindow(user) : -1;
    // Without a window the ring does not advance and the traffic is not evaluated, so the meter
    // later resumes from its old samples.
    if (window < 0) return;
    uint16_t level = 0;
    float gain = 0;
    // Both values are reset on failure, since the source may have written one of them before it
    // returned false.
    if (!env_.audioLevel || !env_.audioLevel(user, &level, &gain)) level = 0, gain = 0;
    if (level < kVolumeSilence) level = 0;
    entry.raw[entry.writeIndex] = level;
    // The cap keeps an amplified level within 16 bits: 40000 at gain 2 is stored as 65535 instead
    // of overflowing the cast.
    entry.scaled[entry.writeIndex] = static_cast<uint16_t>(std::min(65535.0f, static_cast<float>(level) * gain));
    if (entry.floor == 0) entry.floor = kVolumeFloorStart;
    // The span from the floor to the top in decades. With a floor of 1000 it is 1.82, and a sample
    // of 8000, 0.90 decades above the floor, gives a bar of about 0.5.
    const double range = std::log10(static_cast<double>(kVolumeFloorStart) / entry.floor);
    std::array<float, 13> bars{};
    for (int j = 0; j < 13; ++j) {
        // Bar 0 is the newest sample. Adding 13 keeps the index from going negative: writeIndex 2
        // and j 5 read slot 10.
        const uint16_t scaled = entry.scaled[(entry.writeIndex - j + 13) % 13];
        if (scaled < kVolumeSilence) continue;
        if (scaled < entry.floor) entry.floor = scaled;
        // Until a floor below the start is known the range is 0: the bar shows nothing
        // rather than 0 divided by 0.
        bars[j] = range > 0 ? static_cast<float>(std::log10(static_cast<double>(scaled) / entry.floor) / range) : 0.0f;
    }
    // Two passes soften the drops on either side of a peak without lowering it: 0, 1, 0, 0 becomes
    // 0, 1, 0.5, 0.25 here, and the pass back raises the first bar to 0.5.
    for (int i = 1; i < 13; ++i)
        if (bars[i] < bars[i - 1]) bars[i] = (bars[i] + bars[i - 1]) * 0.5f;
    for (int i = 11; i >= 0; --i)
        if (bars[i] < bars[i + 1]) bars[i] = (bars[i] + bars[i + 1]) * 0.5f;
    env_.drawVolume(window, bars);
    entry.writeIndex = static_cast<uint8_t>((entry.writeIndex + 1) % 13);

    bool hasDelay = false;
    double delay = 0;
    p_RefreshNetworkTraffic(window, user, &hasDelay, &delay);
    double cpu = 0;
    const bool hasCpu = env_.cpuLoad && env_.cpuLoad(user, &cpu);
    env_.drawCpuDelay(window, hasCpu, cpu, hasDelay, delay);
    env_.statisticsSamples(user, hasCpu, cpu, hasDelay, delay);
}

// Leaves hasDelay false on calls that make no evaluation, so the delay figure is passed on only
// with the calls that took a new one.
void VolumeAndTrafficService::p_RefreshNetworkTraffic(int window, const UID& user, bool* hasDelay, double* delay) {
    if (env_.isLocalUser && env_.isLocalUser(user)) return;
    TrafficEntry& entry = traffic_[user];
    const uint32_t now = env_.nowMs();
    // Zero marks a new entry: the first call only starts the interval, and figures are asked for
    // once it has passed.
    if (entry.lastEvaluation == 0) {
        entry.lastEvaluation = now;
        return;
    }
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967000 to 500 is 796
    // ms.
    if (now - entry.lastEvaluation <= kTrafficEvaluationMs) return;
    // Stamped before the source is asked, so a source without figures is also asked only once per
    // interval.
    entry.lastEvaluation = now;
    double figure = 0, loss = 0;
    if (!env_.traffic || !env_.traffic(user, &figure, &loss)) return;
    *hasDelay = true;
    *delay = figure;
    // Only level 1 counts as bad; a delay of 500 ms, level 2, still renews lastGood.
    const int delayLevel = DelayLevel(figure);
    (delayLevel == 1 ? entry.lastBad : entry.lastGood) = now;
    if (env_.isMeetingUser && env_.isMeetingUser(user) && env_.setNetworkWarning) {
        // With the last good evaluation at 20000, a bad one at 31000 sets the warning; it clears
        // once evaluations are good and the last bad one is over 10 s old. In between, the mark
        // stays as it is.
        if (now - entry.lastGood > kWarningDelayMs)
            env_.setNetworkWarning(user, true);
        else if (now - entry.lastBad > kClearingDelayMs)
            env_.setNetworkWarning(user, false);
    }
    // The worse of the two decides: 400 ms (2) with a loss of 0.25 (1) draws 1.
    env_.drawTraffic(window, std::min(delayLevel, LossLevel(loss)));
}

namespace {
// The round trip of a connection's statistics: the selected pair's, else the audio stream's.
int32_t TrafficRoundTripMs(const ZumiWebRTCStats& stats) {
    int32_t rtt = stats.GetCurrentRoundTripTime();
    if (rtt <= 0) {
        // The audio totals are read under the statistics' own lock; the pair's figure above is
        // fetched before it is taken.
        std::lock_guard g(stats.Lock());
        rtt = static_cast<int32_t>(stats.audioSendTotals.roundTripTimeMS);
    }
    return std::max(0, rtt);
}
}  // namespace

bool ZumiPeerCallTraffic(const UID& user, double* delay, double* loss) {
    // Held while its statistics are read: a call may end meanwhile on another thread.
    const ZumiAutoRef<ZumiTransportWebRTC> transport = ZumiPeerCallTransport(user);
    if (!transport) return false;
    const std::shared_ptr<ZumiWebRTCStats> stats = transport->GetStats(true);
    if (!stats || !stats->GetLatestReport()) return false;
    *delay = TrafficRoundTripMs(*stats);
    *loss = std::clamp(stats->GetAudioFractionLost(), 0.0, 1.0);
    return true;
}

bool ZumiEchoTestTraffic(const UID& user, double* delay, double* loss) {
    if (!user.IsEchoDemo()) return false;
    ZumiTransportWebRTCEcho& echo = ZumiTransportWebRTCEcho::Instance();
    if (!echo.IsConnected()) return false;
    const EchoStatsRecord figures = echo.Statistics();
    // A round trip of zero or less means no audio figure, so the video stream's is used instead.
    const int32_t rtt = figures.audioRoundTripMs > 0 ? figures.audioRoundTripMs : figures.videoRoundTripMs;
    *delay = std::max(0, rtt);
    // -1 until a packet of the interval arrived or was lost.
    *loss = std::isfinite(figures.audioLoss) ? std::clamp(figures.audioLoss, 0.0, 1.0) : 0.0;
    return true;
}

bool ZumiBridgeTrafficFigures(int32_t participantRoundTripMs, const ZumiWebRTCStats* participant,
                              const ZumiWebRTCStats* bridge, double* delay, double* loss) {
    // The participant's own round trip is required, since our link alone would pass for the whole
    // path.
    if (!participant || participantRoundTripMs <= 0) return false;
    double figure = participantRoundTripMs;
    // A participant's 250 ms plus our 120 ms gives 370 ms, which is level 2, though either part
    // alone would be level 3.
    if (bridge) figure += TrafficRoundTripMs(*bridge);
    *delay = figure;
    *loss = std::clamp(participant->GetAudioFractionLost(), 0.0, 1.0);
    return true;
}

bool ZumiBridgeTraffic(const UID& user, double* delay, double* loss) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference) return false;
    const ZumiAutoRef<ZumiTransportWebRTC> endpoint = conference->GetEndpoint();
    if (!endpoint) return false;
    const std::shared_ptr<ZumiWebRTCStats> participant = conference->GetUserWebRTCStats(user);
    if (!participant) return false;
    const auto reports = ZumiConferenceBridgeHooks::Get().participantReport;
    const std::optional<ZumiJitsiEndpointStats> report = reports ? reports(user) : std::nullopt;
    const std::shared_ptr<ZumiWebRTCStats> bridge = endpoint->GetStats(false);
    // A missing report becomes 0, which the callee refuses. The raw pointers stay valid because
    // the shared pointers here outlive the call.
    return ZumiBridgeTrafficFigures(report ? report->rtt : 0, participant.get(),
                                    bridge && bridge->GetLatestReport() ? bridge.get() : nullptr, delay, loss);
}

void RefreshVolumeAndTraffic(const UID& user) {
    if (auto service = VolumeAndTrafficService::Instance()) service->Refresh(user);
}

void ZumiStartVolumeAndTrafficService() {
    VolumeAndTrafficEnvironment env;
    env.videoWindow = [](const UID& uid) {
        auto windows = ZumiVideoWindowService::Instance();
        return windows ? windows->FindVideoWindow(uid, 0) : -1;
    };
    env.isLocalUser = [](const UID& uid) { return uid == UID::myself(); };
    env.audioLevel = [](const UID& uid, uint16_t* level, float* gain) {
        // The hook is fetched on each call, so a source registered after this service started is
        // still picked up.
        const auto source = VolumeAndTrafficSources::Get().audioLevel;
        return source && source(uid, level, gain);
    };
    // The demo contact's echo test, a user of a peer call, else a participant of the conference.
    env.traffic = [](const UID& uid, double* delay, double* loss) {
        // The first source that succeeds ends the chain, so the bridge is asked only when the user
        // has neither echo test nor peer call figures.
        return ZumiEchoTestTraffic(uid, delay, loss) || ZumiPeerCallTraffic(uid, delay, loss) ||
               ZumiBridgeTraffic(uid, delay, loss);
    };
    // The CPU load the performance sampler last saw of the user (its own process's for the
    // local user, the peer's statistics record's for the others).
    env.cpuLoad = [](const UID& uid, double* cpu) {
        auto sampler = APSystem::Instance();
        auto model = sampler ? sampler->GetModel() : nullptr;
        if (!model) return false;
        // Held until the load is copied out, because the iterator points into the shared snapshot.
        std::lock_guard<std::recursive_mutex> g(model->mutex);
        const auto& users = model->snapshot.users;
        auto it = users.find(uid);
        // The exact key is tried first; the linear search then accepts an entry that IsSameUser
        // matches under a different key.
        if (it == users.end())
            it = std::find_if(users.begin(), users.end(), [&](const auto& entry) { return entry.first.IsSameUser(uid); });
        if (it == users.end()) return false;
        *cpu = it->second.cpu;
        return true;
    };
    env.isMeetingUser = [](const UID& uid) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->GetMeetingUser(uid) != nullptr;
    };
    env.setNetworkWarning = [](const UID& uid, bool on) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        auto user = meeting ? meeting->GetMeetingUser(uid) : nullptr;
        if (user) user->GetUI()->flag = on ? 1 : 0;
    };
    ZumiService<VolumeAndTrafficService>::StartService(std::move(env));
}
