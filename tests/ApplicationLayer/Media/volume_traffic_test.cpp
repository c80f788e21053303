// The volume meter and the traffic level of a call's window: golden bar tables, the level
// thresholds and the network-warning mark's hysteresis, on a virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <vector>

#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"

namespace {

struct MeterRig {
    uint16_t level = 0;
    float gain = 1.0f;
    uint32_t now = 50000;
    double delay = 0, loss = 0;
    bool hasFigures = true;
    // Set: the user's figures come from here instead of delay, loss and hasFigures.
    std::function<bool(double*, double*)> figures;
    std::vector<std::array<float, 13>> bars;
    std::vector<int> traffic;
    std::map<UID, bool> warning;
    struct Sample {
        uint64_t user;
        bool hasCpu;
        double cpu;
        bool hasDelay;
        double delay;
    };
    std::vector<Sample> samples;
    double cpu = -1;
    const UID bob{"bob", "zumi.example", "desk"};
    std::shared_ptr<VolumeAndTrafficService> service;

    MeterRig() {
        VolumeAndTrafficEnvironment env;
        env.videoWindow = [](const UID&) { return 3; };
        env.audioLevel = [this](const UID&, uint16_t* l, float* g) {
            *l = level;
            *g = gain;
            return true;
        };
        env.nowMs = [this] { return now; };
        env.isLocalUser = [](const UID&) { return false; };
        env.traffic = [this](const UID&, double* d, double* l) {
            if (figures) return figures(d, l);
            *d = delay;
            *l = loss;
            return hasFigures;
        };
        env.isMeetingUser = [](const UID&) { return true; };
        env.setNetworkWarning = [this](const UID& uid, bool on) { warning[uid] = on; };
        env.drawVolume = [this](int, const std::array<float, 13>& b) { bars.push_back(b); };
        env.drawTraffic = [this](int, int l) { traffic.push_back(l); };
        env.drawCpuDelay = [](int, bool, double, bool, double) {};
        env.cpuLoad = [this](const UID&, double* c) {
            *c = cpu;
            return cpu >= 0;
        };
        env.statisticsSamples = [this](const UID& u, bool hc, double c, bool hd, double d) {
            samples.push_back({u.id(), hc, c, hd, d});
        };
        ZumiService<VolumeAndTrafficService>::StartService(std::move(env));
        service = ZumiService<VolumeAndTrafficService>::Instance();
    }
    ~MeterRig() {
        if (service) service->StopService();
    }
    void Refresh(uint16_t l) {
        level = l;
        service->Refresh(bob);
    }
};

void ExpectBars(const std::array<float, 13>& got, const std::vector<float>& want) {
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_FALSE(std::isnan(got[i])) << "bar " << i;
        EXPECT_NEAR(got[i], i < want.size() ? want[i] : 0.0f, 1e-4) << "bar " << i;
    }
}

// A user's first refresh knows no floor yet: the range is 0, and the meter shows zeros.
TEST(VolumeMeter, AFirstRefreshGivesZerosNotNaN) {
    MeterRig rig;
    rig.Refresh(20000);
    ASSERT_EQ(rig.bars.size(), 1u);
    ExpectBars(rig.bars[0], {});
}

TEST(VolumeMeter, GoldenBars) {
    MeterRig rig;
    rig.Refresh(100);  // sets the floor to 100
    // 100 * 10^(0.8 * log10(65536/100)): a newest bar of 0.8 after quiet.
    const double range = std::log10(65536.0 / 100.0);
    const auto loud = static_cast<uint16_t>(std::lround(100.0 * std::pow(10.0, 0.8 * range)));
    for (int i = 0; i < 12; ++i) rig.Refresh(49);  // below 50: empty bars, the floor stays
    rig.Refresh(loud);
    ExpectBars(rig.bars.back(), {0.8f, 0.4f, 0.2f, 0.1f, 0.05f, 0.025f, 0.0125f, 0.00625f, 0.003125f, 0.0015625f,
                                 0.00078125f, 0.000390625f, 0.0001953125f});
    rig.Refresh(0);
    ExpectBars(rig.bars.back(), {0.4f, 0.8f, 0.4f, 0.2f, 0.1f, 0.05f, 0.025f, 0.0125f, 0.00625f, 0.003125f,
                                 0.0015625f, 0.00078125f, 0.000390625f});
}

TEST(TrafficLevel, DelayAndLossThresholds) {
    struct Row {
        double delay, loss;
        int level;
    };
    const Row rows[] = {{349, 0, 3}, {350, 0, 2}, {600, 0, 2}, {601, 0, 1},
                        {100, 0.09, 3}, {100, 0.1, 2}, {100, 0.19, 2}, {100, 0.2, 1}, {500, 0.05, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "delay " << row.delay << " loss " << row.loss);
        EXPECT_EQ(std::min(VolumeAndTrafficService::DelayLevel(row.delay), VolumeAndTrafficService::LossLevel(row.loss)),
                  row.level);
    }
    MeterRig rig;
    rig.delay = 601;
    rig.Refresh(0);  // the first evaluation only starts the clock
    EXPECT_TRUE(rig.traffic.empty());
    rig.now += 1000;
    rig.Refresh(0);  // not more than a second yet
    EXPECT_TRUE(rig.traffic.empty());
    rig.now += 1;
    rig.Refresh(0);
    EXPECT_EQ(rig.traffic, (std::vector<int>{1}));
}

// The mark comes after more than ten seconds without a good figure and goes after more than
// ten seconds without a bad one.
TEST(TrafficLevel, TheNetworkWarningMarkHasTenSecondsOfHysteresis) {
    MeterRig rig;
    rig.delay = 100;
    rig.Refresh(0);
    auto step = [&](double delay) {
        rig.delay = delay;
        rig.now += 1001;
        rig.Refresh(0);
        return rig.warning[rig.bob];
    };
    step(100);
    int n = 0;
    while (!step(700) && n < 20) ++n;
    EXPECT_EQ(n, 9) << "marked after " << n + 1 << " bad seconds";
    n = 0;
    while (step(100) && n < 20) ++n;
    EXPECT_EQ(n, 9);
}

// A conference participant's window: the media between the two clients run through the
// bridge, so its delay is the round trip the participant reports for its bridge link plus our
// own link's, and its loss that of the participant's audio as the bridge forwards it. A
// participant far from the bridge while we sit close to it still reads as slow, and gets the
// network-warning mark.
TEST(TrafficLevel, AConferenceParticipantsDelayIsItsBridgeRoundTripPlusOurs) {
    struct Case {
        const char* name;
        int32_t reported;    // the participant's own bridge round trip, 0: none yet
        bool streams;        // the bridge has statistics of the participant's streams
        int32_t ours;        // our bridge link's round trip, -1: no statistics yet
        double loss;         // the participant's audio loss
        std::vector<int> levels;
        double delay;        // the delay handed on with the last figures
        bool marked;
    };
    const Case cases[] = {
        {"far participant, near bridge", 450, true, 250, 0, {1, 1}, 700, true},
        {"near participant, near bridge (control)", 200, true, 100, 0, {3, 3}, 300, false},
        {"our link without statistics yet", 650, true, -1, 0, {1, 1}, 650, true},
        {"lossy audio over a quick path", 100, true, 100, 0.15, {2, 2}, 200, false},
        {"no round trip reported yet", 0, true, 100, 0, {}, 0, false},
        {"no statistics of the participant's streams", 450, false, 250, 0, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto participant = std::make_shared<ZumiWebRTCStats>();
        participant->audioRecvTotals.fractionLost = c.loss;
        auto bridge = std::make_shared<ZumiWebRTCStats>();
        bridge->currentRoundTripTime = c.ours;
        MeterRig rig;
        rig.figures = [&](double* d, double* l) {
            return ZumiBridgeTrafficFigures(c.reported, c.streams ? participant.get() : nullptr,
                                            c.ours >= 0 ? bridge.get() : nullptr, d, l);
        };
        rig.Refresh(0);
        for (int i = 0; i < 2; ++i) {
            rig.now += 1001;
            rig.Refresh(0);
        }
        EXPECT_EQ(rig.traffic, c.levels);
        ASSERT_FALSE(rig.samples.empty());
        EXPECT_EQ(rig.samples.back().hasDelay, !c.levels.empty());
        EXPECT_EQ(rig.samples.back().delay, c.delay);
        EXPECT_EQ(rig.warning[rig.bob], c.marked);
    }
}

}  // namespace

namespace {

// The statistics window's graphs hear each refresh's figures by user: the CPU when the user has
// one, the delay once a second, like the window's own indicators.
TEST(StatisticsFeed, EachRefreshHandsTheUsersFiguresOn) {
    MeterRig rig;
    rig.cpu = 37;
    rig.delay = 420;
    rig.Refresh(100);
    ASSERT_EQ(rig.samples.size(), 1u);
    EXPECT_EQ(rig.samples[0].user, rig.bob.id());
    EXPECT_TRUE(rig.samples[0].hasCpu);
    EXPECT_EQ(rig.samples[0].cpu, 37);
    EXPECT_FALSE(rig.samples[0].hasDelay);
    rig.now += 1500;
    rig.cpu = -1;
    rig.Refresh(100);
    ASSERT_EQ(rig.samples.size(), 2u);
    EXPECT_FALSE(rig.samples[1].hasCpu);
    EXPECT_TRUE(rig.samples[1].hasDelay);
    EXPECT_EQ(rig.samples[1].delay, 420);
}

}  // namespace
