// Steering another user's camera, the sending side: what a protobuf peer and a peer without
// the 0x800 flag receive for each pad action, the simulated continuous move of the latter,
// the tracking region's order and clamps, the broadcast throttle, and the own camera applied
// locally with its mirror. The links record instead of sending; a virtual clock runs the
// simulation's posted steps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiCameraPTZSend.h"
#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiCameraPTZMessage.pb.h"

namespace {

namespace pb = zmt::camera::ptz::proto;

struct PtzSentPack {
    UID to;
    uint16_t opcode = 0;
    int sendClass = 0;
    std::vector<uint8_t> wire;
};

// Packs cannot be copied: read into one the caller holds.
template <class Pack>
void PtzSendReadInto(const PtzSentPack& sent, Pack& pack) {
    auto message = ZumiMessage::FromPackBytes(nullptr, 0, sent.wire.data(), sent.wire.size());
    EXPECT_TRUE(message && ZumiPackData::ReadFrom(pack, *message));
}
template <class Pack>
float PtzSendZoomOf(const PtzSentPack& sent) {
    Pack pack;
    PtzSendReadInto(sent, pack);
    return pack.zoom;
}

class PtzSendRig {
public:
    PtzSendRig() {
        ZumiPTZSendLinks l;
        l.isMyself = [this](const UID& u) { return u == self; };
        l.takesProtobuf = [this](const UID& u) { return u == modern; };
        l.ownCameraMirrored = [this](uint8_t camera) { return camera == 0 && ownMirrored; };
        l.sendMessage = [this](const std::vector<UID>& to, const pb::PTZCameraControlMessage& m) {
            std::lock_guard g(lock);
            messages.push_back({to, m});
        };
        l.sendPack = [this](const UID& to, const std::shared_ptr<PackBuffer>& buffer) {
            std::lock_guard g(lock);
            packs.push_back({to, buffer->Opcode(), buffer->SendClass(), *buffer->ToBytes()});
        };
        l.applyOwn = [this](const pb::PTZCameraControlMessage& m) { applied.push_back(m); };
        l.startOwnTracker = [this](uint8_t camera, const tagRectF& r) { trackers.push_back({camera, r}); };
        l.stopOwnTracker = [this](uint8_t camera) { stopped.push_back(camera); };
        l.postSimulation = [this](uint32_t delayMs, std::function<void()> task) {
            ++posted;
            pending.emplace(now + delayMs, std::move(task));
        };
        l.postBroadcast = [](std::function<void()> task) { task(); };
        l.nowMs = [this] { return now; };
        l.panTiltSensitivity = [this] { return sensitivity; };
        ZumiSetPTZSendLinks(std::move(l));
    }
    ~PtzSendRig() { ZumiSetPTZSendLinks({}); }

    void RunUntil(uint32_t until) {
        while (!pending.empty() && pending.begin()->first <= until) {
            auto node = pending.extract(pending.begin());
            now = node.key();
            node.mapped()();
        }
        now = until;
    }
    std::vector<float> PanTiltSteps(bool pan) {
        std::vector<float> steps;
        for (const PtzSentPack& p : packs)
            if (p.opcode == ZumiPackCameraPanTilt::OPCODE) {
                ZumiPackCameraPanTilt pack;
        PtzSendReadInto(p, pack);
                steps.push_back(pan ? pack.pan : pack.tilt);
            }
        return steps;
    }

    const UID self{"alice", "zumi.example", "desk"};
    const UID modern{"bob", "zumi.example", "desk"};
    const UID legacy{"carol", "zumi.example", "desk"};
    bool ownMirrored = false;
    float sensitivity = 1.0f;
    uint32_t now = 5000;
    int posted = 0;
    std::multimap<uint32_t, std::function<void()>> pending;
    std::mutex lock;
    std::vector<std::pair<std::vector<UID>, pb::PTZCameraControlMessage>> messages;
    std::vector<PtzSentPack> packs;
    std::vector<pb::PTZCameraControlMessage> applied;
    std::vector<std::pair<uint8_t, tagRectF>> trackers;
    std::vector<uint8_t> stopped;
};

TEST(CameraPTZSend, AProtobufPeerGetsOneMessagePerAction) {
    PtzSendRig rig;
    PTZMove(rig.modern, 1, EPTZActions::PanNegative);
    PTZMove(rig.modern, 1, EPTZActions::TiltPositive);
    PTZMove(rig.modern, 1, EPTZActions::ZoomOut);
    PTZMove(rig.modern, 1, EPTZActions::Home);
    PTZStopMove(rig.modern, 1, 6);
    PTZStepScreen(rig.modern, 1, 0.25f, 0.0f);
    PTZStepZoom(rig.modern, 1, 0.3f);
    PTZSetZoom(rig.modern, 1, 0.75f);
    ASSERT_EQ(rig.messages.size(), 8u);
    EXPECT_TRUE(rig.packs.empty());
    EXPECT_EQ(rig.posted, 0) << "nothing is simulated for a protobuf peer";
    for (const auto& [to, m] : rig.messages) {
        EXPECT_EQ(to, std::vector<UID>{rig.modern});
        EXPECT_EQ(m.camera_id(), 1u);
    }
    const auto& move = rig.messages[0].second.move();
    EXPECT_TRUE(move.has_pan() && !move.has_tilt() && !move.has_zoom());
    EXPECT_EQ(move.pan(), -1.0f);
    EXPECT_EQ(rig.messages[1].second.move().tilt(), 1.0f);
    EXPECT_EQ(rig.messages[2].second.move().zoom(), -1.0f);
    EXPECT_TRUE(rig.messages[3].second.has_set_to_home());
    const auto& stop = rig.messages[4].second.set_velocity();
    EXPECT_TRUE(stop.has_pan() && stop.has_tilt()) << "mask 6: pan and tilt";
    EXPECT_FALSE(stop.has_zoom()) << "mask 6 keeps zoom";
    EXPECT_EQ(stop.pan(), 0.0f);
    const auto& screen = rig.messages[5].second.step_screen();
    EXPECT_TRUE(screen.has_x());
    EXPECT_FALSE(screen.has_y()) << "a step of 0 is not sent";
    EXPECT_EQ(rig.messages[6].second.step().zoom(), 0.3f);
    EXPECT_EQ(rig.messages[7].second.set_to().zoom(), 0.75f);
}

TEST(CameraPTZSend, ALegacyPeerGetsPacksAndASimulatedMoveThatEndsByItself) {
    PtzSendRig rig;
    PTZMove(rig.legacy, 0, EPTZActions::PanPositive);
    PTZMove(rig.legacy, 0, EPTZActions::PanPositive);  // a second press while it runs
    EXPECT_EQ(rig.posted, 1) << "one simulation per press";
    ASSERT_EQ(rig.packs.size(), 2u);
    for (const PtzSentPack& p : rig.packs) {
        EXPECT_EQ(p.to, rig.legacy);
        EXPECT_EQ(p.sendClass, 4);
        ASSERT_EQ(p.opcode, ZumiPackCameraPanTiltZoomContinuous::OPCODE);
        ZumiPackCameraPanTiltZoomContinuous c;
        PtzSendReadInto(p, c);
        EXPECT_EQ(c.pan, 1);
        EXPECT_EQ(c.tilt, 0);
        EXPECT_EQ(c.speed, 1);
        EXPECT_EQ(c.active, 1);
    }
    rig.packs.clear();
    rig.RunUntil(5000 + 200 * 200);
    const std::vector<float> steps = rig.PanTiltSteps(true);
    ASSERT_EQ(steps.size(), 99u) << "ends after 99 step packs";
    const float expected[] = {0.05f, 0.10f, 0.15f, 0.15f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(steps[i], expected[i], 1e-6) << i;
    EXPECT_NEAR(steps.back(), 0.15f, 1e-6);
    EXPECT_TRUE(rig.pending.empty());

    // Ended by itself, the next press starts a new simulation.
    PTZMove(rig.legacy, 0, EPTZActions::PanPositive);
    EXPECT_EQ(rig.posted, 1 + 99 + 1);
}

TEST(CameraPTZSend, ALegacyStopEndsTheSimulationWithOneContinuousPack) {
    PtzSendRig rig;
    rig.sensitivity = 2.0f;
    PTZMove(rig.legacy, 2, EPTZActions::TiltPositive);
    rig.RunUntil(5000 + 200);  // steps 1 and 2
    PTZStopMove(rig.legacy, 2, 6);
    rig.packs.erase(rig.packs.begin());  // the start
    const std::vector<float> tilts = rig.PanTiltSteps(false);
    ASSERT_EQ(tilts.size(), 2u);
    EXPECT_NEAR(tilts[0], -0.1f, 1e-6) << "tilt up is negative in the packs; sensitivity 2";
    EXPECT_NEAR(tilts[1], -0.2f, 1e-6);
    ASSERT_EQ(rig.packs.back().opcode, ZumiPackCameraPanTiltZoomContinuous::OPCODE);
    ZumiPackCameraPanTiltZoomContinuous stop;
        PtzSendReadInto(rig.packs.back(), stop);
    EXPECT_EQ(stop.feedId, 2);
    EXPECT_EQ(stop.pan, 1);
    EXPECT_EQ(stop.tilt, 1);
    EXPECT_EQ(stop.zoom, 0);
    EXPECT_EQ(stop.speed, 0);
    EXPECT_EQ(stop.active, 0);
    const size_t sent = rig.packs.size();
    rig.RunUntil(60000);
    EXPECT_EQ(rig.packs.size(), sent) << "no step after the stop";
}

TEST(CameraPTZSend, ALegacyPeersZoomHomeAndSteps) {
    PtzSendRig rig;
    PTZStepZoom(rig.legacy, 0, 0.3f);
    PTZMove(rig.legacy, 0, EPTZActions::Home);
    PTZStepScreen(rig.legacy, 0, 0.1f, -0.2f);
    PTZSetZoom(rig.legacy, 0, 0.5f);
    PTZSetTrackingRegion(rig.legacy, {0.1f, 0.1f, 0.5f, 0.5f}, 0);
    EXPECT_TRUE(rig.messages.empty()) << "zoom positions and regions are not for legacy peers";
    ASSERT_EQ(rig.packs.size(), 3u);
    EXPECT_NEAR(PtzSendZoomOf<ZumiPackCameraZoom>(rig.packs[0]), 30.0f, 1e-4);
    EXPECT_EQ(rig.packs[1].opcode, ZumiPackCameraHome::OPCODE);
    ZumiPackCameraPanTilt step;
        PtzSendReadInto(rig.packs[2], step);
    EXPECT_FLOAT_EQ(step.pan, 0.1f);
    EXPECT_FLOAT_EQ(step.tilt, -0.2f);

    PTZMove(rig.legacy, 0, EPTZActions::ZoomIn);
    rig.RunUntil(5000 + 200);
    PTZStopMove(rig.legacy, 0, 1);
    std::vector<float> zooms;
    for (const PtzSentPack& p : rig.packs)
        if (p.opcode == ZumiPackCameraZoom::OPCODE) zooms.push_back(PtzSendZoomOf<ZumiPackCameraZoom>(p));
    ASSERT_EQ(zooms.size(), 3u);
    EXPECT_NEAR(zooms[0], 30.0f, 1e-4);
    EXPECT_FLOAT_EQ(zooms[1], 0.05f) << "a simulated zoom does not ramp";
    EXPECT_FLOAT_EQ(zooms[2], 0.05f);
}

TEST(CameraPTZSend, TrackingRegionsAreOrderedClampedAndRefusedWhenNotNumbers) {
    PtzSendRig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        tagRectF given;
        bool sent;
        tagRectF region;
    } cases[] = {
        {{0.8f, 0.9f, 0.2f, 0.1f}, true, {0.2f, 0.1f, 0.8f, 0.9f}},
        {{-0.5f, 0.2f, 1.7f, 0.4f}, true, {0.0f, 0.2f, 1.0f, 0.4f}},
        {{nan, 0.2f, 0.5f, 0.4f}, false, {}},
        {{0.1f, 0.2f, inf, 0.4f}, false, {}},
        {{0.1f, -inf, 0.5f, 0.4f}, false, {}},
    };
    for (const Case& k : cases) {
        rig.messages.clear();
        PTZSetTrackingRegion(rig.modern, k.given, 3);
        ASSERT_EQ(rig.messages.size(), k.sent ? 1u : 0u) << k.given.left << " " << k.given.right;
        if (!k.sent) continue;
        const auto& r = rig.messages[0].second.set_tracking_region().region();
        EXPECT_EQ(tagRectF({r.left(), r.top(), r.right(), r.bottom()}), k.region);
    }
    rig.messages.clear();
    PTZClearTrackingRegion(3, rig.modern);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_TRUE(rig.messages[0].second.has_set_tracking_region()) << "the empty region stops his tracker";
    EXPECT_EQ(rig.messages[0].second.set_tracking_region().region().ByteSizeLong(), 0u);
}

TEST(CameraPTZSend, TheOwnCameraIsSteeredLocallyAndAMirroredOneSwapsLeftAndRight) {
    PtzSendRig rig;
    rig.ownMirrored = true;
    PTZMove(rig.self, 0, EPTZActions::PanNegative);
    PTZMove(rig.self, 1, EPTZActions::PanNegative);  // camera 1 is not mirrored
    PTZStepScreen(rig.self, 0, 0.2f, 0.1f);
    PTZStopMove(rig.self, 0, 2);
    PTZSetTrackingRegion(rig.self, {0.1f, 0.2f, 0.3f, 0.4f}, 0);
    PTZClearTrackingRegion(0, rig.self);
    EXPECT_TRUE(rig.messages.empty() && rig.packs.empty()) << "nothing goes on the wire for the own camera";
    ASSERT_EQ(rig.applied.size(), 4u);
    EXPECT_EQ(rig.applied[0].move().pan(), 1.0f);
    EXPECT_EQ(rig.applied[1].move().pan(), -1.0f);
    EXPECT_FLOAT_EQ(rig.applied[2].step_screen().x(), -0.2f);
    EXPECT_FLOAT_EQ(rig.applied[2].step_screen().y(), 0.1f);
    EXPECT_TRUE(rig.applied[3].set_velocity().has_pan());
    ASSERT_EQ(rig.trackers.size(), 1u);
    EXPECT_EQ(rig.trackers[0].first, 0);
    const tagRectF mirrored = rig.trackers[0].second;
    EXPECT_FLOAT_EQ(mirrored.left, 0.7f);
    EXPECT_FLOAT_EQ(mirrored.right, 0.9f);
    EXPECT_FLOAT_EQ(mirrored.top, 0.2f);
    EXPECT_EQ(rig.stopped, std::vector<uint8_t>{0});
}

TEST(CameraPTZSend, BroadcastsAreThrottledPerCamera) {
    PtzSendRig rig;
    const tagRectF region{0.1f, 0.1f, 0.4f, 0.4f};
    BroadcastPTZTrackingRegion(0, region, true);
    rig.now += 150;
    BroadcastPTZTrackingRegion(0, region, true);
    EXPECT_EQ(rig.messages.size(), 1u) << "150 ms apart: once";
    BroadcastPTZTrackingRegion(1, region, true);
    EXPECT_EQ(rig.messages.size(), 2u) << "another camera has its own throttle";
    rig.now += 50;  // 200 ms after the first
    BroadcastPTZTrackingRegion(0, region, false);
    EXPECT_EQ(rig.messages.size(), 3u) << "an unthrottled one always goes";
    rig.now += 50;  // 250 ms after the first
    BroadcastPTZTrackingRegion(0, region, true);
    EXPECT_EQ(rig.messages.size(), 4u) << "250 ms after the recorded one: sent again";
    for (const auto& [to, m] : rig.messages) {
        EXPECT_TRUE(to.empty()) << "every peer";
        EXPECT_TRUE(m.has_update_tracking_region());
    }
    EXPECT_FLOAT_EQ(rig.messages[0].second.update_tracking_region().region().right(), 0.4f);
}

TEST(CameraPTZSend, BroadcastsFromSeveralThreadsAtOnceKeepTheThrottle) {
    PtzSendRig rig;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) BroadcastPTZTrackingRegion(uint8_t(i % 4), {0, 0, 0.5f, 0.5f}, true);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rig.messages.size(), 4u) << "one per camera while the clock stands";
}

}  // namespace
