// What peers send about video and cameras, as the processors take it: a participant's
// commands reach the local cameras, microphones and windows; a stranger's, a feed id above
// 15, a number that is not finite, a region outside the picture, a short pack or a
// microphone nobody offered change nothing (or only within the picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiPeerCameraCommands.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiNetUID.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiTransport.h"
#include "Network/proto/ZumiCameraPTZMessage.pb.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "support/RecordingVideoWindows.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using PTZ = zmt::camera::ptz::proto::PTZCameraControlMessage;
using zumi::media::proto::MediaMessage;

using zumi_test::WaitUntil;

// Everything the processors did, one line each, in order.
class EffectLog {
public:
    void Add(const std::string& line) {
        std::lock_guard g(lock_);
        lines_.push_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard g(lock_);
        return lines_;
    }
    bool Has(const std::string& line) {
        std::lock_guard g(lock_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

std::string Num(std::optional<float> v) {
    if (!v) return "-";
    std::ostringstream out;
    out << *v;
    return out.str();
}

class RecordingCameras : public ZumiCameraControlTarget {
public:
    explicit RecordingCameras(EffectLog& log) : log_(log) {}
    void StepCamera(uint8_t f, std::optional<float> pan, std::optional<float> tilt) override {
        log_.Add("step " + std::to_string(f) + " " + Num(pan) + " " + Num(tilt));
    }
    void StepZoom(uint8_t f, float zoom) override { log_.Add("zoom " + std::to_string(f) + " " + Num(zoom)); }
    void ResetCameraPosition(uint8_t f) override { log_.Add("home " + std::to_string(f)); }
    void SetCameraVelocity(uint8_t f, std::optional<float> pan, std::optional<float> tilt,
                           std::optional<float> zoom) override {
        log_.Add("velocity " + std::to_string(f) + " " + Num(pan) + " " + Num(tilt) + " " + Num(zoom));
    }
    void StartCameraTracker(uint8_t f, const tagRectF& r) override {
        log_.Add("track " + std::to_string(f) + " " + Num(r.left) + " " + Num(r.top) + " " + Num(r.right) + " " +
                 Num(r.bottom));
    }
    void StopCameraTracker(uint8_t f) override { log_.Add("untrack " + std::to_string(f)); }
    void AddCameraPosition(uint8_t f, std::optional<float> pan, std::optional<float> tilt) override {
        log_.Add("add " + std::to_string(f) + " " + Num(pan) + " " + Num(tilt));
    }
    void SetCameraPosition(uint8_t f, std::optional<float> pan, std::optional<float> tilt,
                           std::optional<float> zoom) override {
        log_.Add("set " + std::to_string(f) + " " + Num(pan) + " " + Num(tilt) + " " + Num(zoom));
    }
    void MoveCameraContinuous(uint8_t f, const std::map<int, float>& speeds) override {
        std::string line = "continuous " + std::to_string(f);
        for (const auto& [axis, speed] : speeds) line += " " + std::to_string(axis) + ":" + Num(speed);
        log_.Add(line);
    }

private:
    EffectLog& log_;
};

const UID kLocal{"me", "zumi.com", "desk"};
const UID kPeer{"peer", "zumi.com", "desk"};
const UID kStranger{"stranger", "zumi.com", "desk"};

// Targets that record instead of acting; kPeer takes part in the meeting, kStranger not.
struct RecordingTargets {
    EffectLog log;
    std::shared_ptr<RecordingCameras> cameras = std::make_shared<RecordingCameras>(log);
    std::atomic<bool> remoteControlOff{false};

    ZumiVideoNetTargets Make() {
        ZumiVideoNetTargets t;
        t.localUser = [] { return kLocal; };
        t.isParticipant = [](const UID& uid) { return uid == kPeer; };
        t.participantRole = [](const UID& uid) { return uid == kPeer ? std::optional<int>(2) : std::nullopt; };
        t.remoteCameraControlDisabled = [this] { return remoteControlOff.load(); };
        t.cameras = [this] { return cameras; };
        t.findVideoWindow = [](const UID& uid, uint8_t feed) { return uid == kStranger ? -1 : 40 + feed; };
        t.videoMuteShown = [this](int w, bool m) { log.Add("video-mute " + std::to_string(w) + " " + std::to_string(m)); };
        t.audioMuteShown = [this](const UID&, int w, bool m) {
            log.Add("audio-mute " + std::to_string(w) + " " + std::to_string(m));
        };
        t.ptzCameraShown = [this](int w, bool p, const UID&) { log.Add("ptz " + std::to_string(w) + " " + std::to_string(p)); };
        t.trackerRegionShown = [this](const UID&, uint8_t f, const tagRectF& r) {
            log.Add("region " + std::to_string(f) + " " + Num(r.left) + " " + Num(r.top) + " " + Num(r.right) + " " +
                    Num(r.bottom));
        };
        t.remoteCameraList = [this](const UID&, const std::map<uint8_t, std::string>& cameras) {
            std::string line = "cameras";
            for (const auto& [id, label] : cameras) line += " " + std::to_string(id) + ":" + label;
            log.Add(line);
        };
        t.remoteCameraSelect = [this](uint8_t f, bool on, const UID&) {
            log.Add("camera-select " + std::to_string(f) + " " + std::to_string(on));
        };
        t.remoteMicState = [this](const UID&, const MicState& s) {
            std::string line = "mics";
            for (const auto& [id, label] : s.mics) line += " " + std::to_string(id) + ":" + label;
            log.Add(line + " active " + std::to_string(s.activeMic));
        };
        t.offeredMicFeeds = [](const UID& uid) { return uid == kPeer ? std::set<uint8_t>{1} : std::set<uint8_t>{}; };
        t.switchActiveMicFeed = [this](uint8_t f) { log.Add("mic-switch " + std::to_string(f)); };
        return t;
    }
};

PTZ Ptz(uint32_t feed) {
    PTZ m;
    m.set_camera_id(feed);
    return m;
}
PTZ Region(uint32_t feed, bool update, float l, float t, float r, float b) {
    PTZ m = Ptz(feed);
    auto* rect = update ? m.mutable_update_tracking_region()->mutable_region()
                        : m.mutable_set_tracking_region()->mutable_region();
    rect->set_left(l);
    rect->set_top(t);
    rect->set_right(r);
    rect->set_bottom(b);
    return m;
}
MediaMessage MicSelect(uint32_t feed) {
    MediaMessage m;
    m.mutable_microphone_select()->set_id(feed);
    return m;
}
MediaMessage CameraSelect(uint32_t feed, bool on) {
    MediaMessage m;
    m.mutable_camera_select()->set_id(feed);
    m.mutable_camera_select()->set_enabled(on);
    return m;
}
MediaMessage VideoState(uint32_t feed, bool muted) {
    MediaMessage m;
    m.mutable_video_state()->set_feed(feed);
    m.mutable_video_state()->set_muted(muted);
    return m;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ProtoCase {
    const char* name;
    int type;  // envelope type: 4 camera control, 5 media
    std::string bytes;
    UID sender;
    std::vector<std::string> effects;  // empty: nothing may happen
};

std::vector<ProtoCase> ProtoCases() {
    PTZ stepNaN = Ptz(1);
    stepNaN.mutable_step()->set_pan(kNaN);
    PTZ stepOk = Ptz(1);
    stepOk.mutable_step()->set_pan(0.25f);
    stepOk.mutable_step()->set_zoom(kInf);
    PTZ moveInf = Ptz(2);
    moveInf.mutable_move()->set_tilt(-kInf);
    PTZ velocity = Ptz(2);
    velocity.mutable_set_velocity()->set_pan(1.5f);
    velocity.mutable_set_velocity()->set_zoom(kNaN);
    PTZ home257 = Ptz(257);  // its low byte is feed 1
    home257.mutable_set_to_home();
    PTZ home16 = Ptz(16);
    home16.mutable_set_to_home();
    PTZ homeStranger = Ptz(1);
    homeStranger.mutable_set_to_home();
    MediaMessage twoOfThree;
    for (const char* label : {"first", "second"}) {
        auto* camera = twoOfThree.mutable_camera_list()->add_cameras();
        camera->set_id(3);
        camera->set_label(label);
    }
    auto* wide = twoOfThree.mutable_camera_list()->add_cameras();
    wide->set_id(258);  // its low byte is feed 2
    wide->set_label("wide");
    // A peer that claims three hundred cameras, each on a feed of ours.
    MediaMessage threeHundred;
    for (int i = 0; i < 300; ++i) {
        auto* camera = threeHundred.mutable_camera_list()->add_cameras();
        camera->set_id(1 + i % 15);
        camera->set_label("cam" + std::to_string(i));
    }
    MediaMessage mics;
    auto* mic = mics.mutable_microphone_state()->add_devices();
    mic->set_id(2);
    mic->set_label("desk");
    auto* far = mics.mutable_microphone_state()->add_devices();
    far->set_id(260);
    far->set_label("far");
    mics.mutable_microphone_state()->add_active_feed_id(2);
    // The same list with one label of many kilobytes.
    MediaMessage longMic = mics;
    longMic.mutable_microphone_state()->add_devices()->set_id(3);
    longMic.mutable_microphone_state()->mutable_devices(2)->set_label(std::string(64 * 1024, 'm'));

    return {
        {"NaN tracking region", 4, Region(1, false, kNaN, 0, 1, 1).SerializeAsString(), kPeer, {}},
        {"infinite shown region", 4, Region(1, true, 0, 0, kInf, 1).SerializeAsString(), kPeer, {}},
        {"region outside the picture is clamped", 4, Region(1, false, -0.5f, 0.2f, 1.7f, 0.9f).SerializeAsString(),
         kPeer, {"track 1 0 0.2 1 0.9"}},
        {"shown region is clamped", 4, Region(3, true, 0.1f, -2, 0.5f, 9).SerializeAsString(), kPeer,
         {"region 3 0.1 0 0.5 1"}},
        {"region turned inside out", 4, Region(1, false, 0.8f, 0.1f, 0.2f, 0.9f).SerializeAsString(), kPeer, {}},
        {"region of no width stops the tracker", 4, Region(1, false, 0.4f, 0.1f, 0.4f, 0.9f).SerializeAsString(),
         kPeer, {"untrack 1"}},
        {"NaN step", 4, stepNaN.SerializeAsString(), kPeer, {}},
        {"infinite zoom of a step is left out", 4, stepOk.SerializeAsString(), kPeer, {"add 1 0.25 -"}},
        {"infinite move", 4, moveInf.SerializeAsString(), kPeer, {}},
        {"NaN axis of a velocity is left out", 4, velocity.SerializeAsString(), kPeer, {"continuous 2 2:1.5"}},
        {"feed 257 is not feed 1", 4, home257.SerializeAsString(), kPeer, {}},
        {"feed 16", 4, home16.SerializeAsString(), kPeer, {}},
        {"camera command from a stranger", 4, homeStranger.SerializeAsString(), kStranger, {}},
        {"camera command from the local user", 4, homeStranger.SerializeAsString(), kLocal, {"home 1"}},
        {"camera command from a participant", 4, homeStranger.SerializeAsString(), kPeer, {"home 1"}},
        {"bytes that do not parse", 4, std::string("\x1a\xff\xff", 3), kPeer, {}},
        {"microphone nobody offered", 5, MicSelect(3).SerializeAsString(), kPeer, {}},
        {"microphone 257 is not microphone 1", 5, MicSelect(257).SerializeAsString(), kPeer, {}},
        {"offered microphone", 5, MicSelect(1).SerializeAsString(), kPeer, {"mic-switch 1"}},
        {"back to the main microphone", 5, MicSelect(0).SerializeAsString(), kPeer, {"mic-switch 0"}},
        {"offered microphone asked for by a stranger", 5, MicSelect(1).SerializeAsString(), kStranger, {}},
        {"camera switch for feed 17", 5, CameraSelect(17, true).SerializeAsString(), kPeer, {}},
        {"camera switch for feed 300", 5, CameraSelect(300, true).SerializeAsString(), kPeer, {}},
        {"camera switch for feed 257 is not feed 1", 5, CameraSelect(257, true).SerializeAsString(), kPeer, {}},
        {"three hundred cameras change nothing", 5, threeHundred.SerializeAsString(), kPeer, {}},
        {"camera switch for the main camera", 5, CameraSelect(0, false).SerializeAsString(), kPeer, {}},
        {"camera switch", 5, CameraSelect(2, true).SerializeAsString(), kPeer, {"camera-select 2 1"}},
        {"camera switch from a stranger", 5, CameraSelect(2, true).SerializeAsString(), kStranger, {}},
        {"video state", 5, VideoState(1, true).SerializeAsString(), kPeer, {"video-mute 41 1"}},
        {"video state from a stranger", 5, VideoState(1, true).SerializeAsString(), kStranger, {}},
        {"video state of feed 256", 5, VideoState(256, true).SerializeAsString(), kPeer, {}},
        {"camera list keeps the later label and no wide id", 5, twoOfThree.SerializeAsString(), kPeer,
         {"cameras 3:second"}},
        {"microphone list without wide ids", 5, mics.SerializeAsString(), kPeer, {"mics 2:desk active 2"}},
        {"microphone list from a stranger", 5, mics.SerializeAsString(), kStranger, {}},
        {"microphone list with a label of 64 KiB", 5, longMic.SerializeAsString(), kPeer, {}},
        {"media bytes that do not parse", 5, std::string("\x42\x05\x08", 3), kPeer, {}},
    };
}

}  // namespace

TEST(VideoNetProcessors, PeerMessagesActOnlyWithinWhatIsAllowed) {
    for (const ProtoCase& c : ProtoCases()) {
        SCOPED_TRACE(c.name);
        RecordingTargets recording;
        auto targets = std::make_shared<const ZumiVideoNetTargets>(recording.Make());
        if (c.type == 4)
            zmt::camera::ptz::CPTZMessageProcessor(targets).ProcessBytes(c.sender, c.bytes);
        else
            CZumiMediaMessageProcessor(targets).ProcessBytes(c.sender, c.bytes);
        EXPECT_EQ(recording.log.Lines(), c.effects);
    }
}

// What the pad sends for a peer's camera does at the peer what the pad meant.
TEST(VideoNetProcessors, ThePadsCommandsForAPeersCameraActThereAsMeant) {
    using K = ZumiPeerCameraCommand::Kind;
    const std::optional<float> none;
    struct Case {
        ZumiPeerCameraCommand command;
        std::string effect;
    };
    const Case cases[] = {
        {{K::Home, 2, none, none, none, RectF{}}, "home 2"},
        {{K::Step, 2, 0.1f, none, none, RectF{}}, "add 2 0.1 -"},
        {{K::Step, 2, none, none, -0.1f, RectF{}}, "zoom 2 -0.1"},
        {{K::StopAxes, 2, none, 0.0f, none, RectF{}}, "continuous 2 4:0"},
        {{K::StepScreen, 2, -1.0f, 0.5f, none, RectF{}}, "step 2 -1 0.5"},
        {{K::SetTo, 2, none, none, 0.0f, RectF{}}, "set 2 - - 0"},
        {{K::TrackRegion, 2, none, none, none, RectF{0.25f, 0.25f, 0.75f, 0.5f}}, "track 2 0.25 0.25 0.75 0.5"},
        {{K::TrackRegion, 2, none, none, none, RectF{}}, "untrack 2"},
    };
    for (const Case& c : cases) {
        RecordingTargets recording;
        auto targets = std::make_shared<const ZumiVideoNetTargets>(recording.Make());
        zmt::camera::ptz::CPTZMessageProcessor(targets).ProcessBytes(kPeer, ZumiEncodePeerCameraCommand(c.command));
        EXPECT_EQ(recording.log.Lines(), std::vector<std::string>{c.effect}) << c.effect;
    }
}

TEST(VideoNetProcessors, SwitchedOffRemoteControlLeavesOnlyTheLocalUserOnTheCameras) {
    RecordingTargets recording;
    recording.remoteControlOff = true;
    auto targets = std::make_shared<const ZumiVideoNetTargets>(recording.Make());
    zmt::camera::ptz::CPTZMessageProcessor ptz(targets);
    PTZ home = Ptz(1);
    home.mutable_set_to_home();
    ptz.ProcessBytes(kPeer, home.SerializeAsString());
    EXPECT_TRUE(recording.log.Lines().empty());
    ptz.ProcessBytes(kLocal, home.SerializeAsString());
    EXPECT_EQ(recording.log.Lines(), std::vector<std::string>{"home 1"});
}

// ---------------------------------------------------------------------------------------
// Camera packs on channel 51, through the processor's own queue.

namespace {

// A transport whose connection belongs to one remote user.
class UserTransport : public ZumiTransportLocal {
public:
    explicit UserTransport(const UID& uid)
        : ZumiTransportLocal(nullptr), context_(std::make_shared<ZumiConnectionContextImpl>(uid.id(), "")) {}
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context_; }

private:
    std::shared_ptr<ConnectContextInterface> context_;
};

std::vector<uint8_t> Wire(ZumiPackData& pack, size_t cutPayloadTo = SIZE_MAX) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    std::vector<uint8_t> wire = *buffer->ToBytes();
    if (cutPayloadTo == SIZE_MAX) return wire;
    std::vector<uint8_t> out(wire.begin(), wire.begin() + cutPayloadTo);
    out.insert(out.end(), wire.end() - kZumiPackTrailerSize, wire.end());
    return out;
}

struct PackCase {
    const char* name;
    std::vector<uint8_t> wire;
    UID sender;
    std::vector<std::string> effects;
};

std::vector<uint8_t> PanTilt(uint8_t feed, float pan, float tilt, size_t cut = SIZE_MAX) {
    ZumiPackCameraPanTilt pack;
    pack.feedId = feed;
    pack.pan = pan;
    pack.tilt = tilt;
    return Wire(pack, cut);
}
std::vector<uint8_t> Zoom(uint8_t feed, float zoom) {
    ZumiPackCameraZoom pack;
    pack.feedId = feed;
    pack.zoom = zoom;
    return Wire(pack);
}
std::vector<uint8_t> Continuous(uint8_t active) {
    ZumiPackCameraPanTiltZoomContinuous pack;
    pack.feedId = 1;
    pack.pan = 1;
    pack.tilt = 1;
    pack.active = active;
    pack.speed = 5;
    return Wire(pack);
}

std::vector<PackCase> PackCases() {
    ZumiPackCameraNotifyCaps caps;
    caps.feedId = 1;
    caps.capabilities = 1;
    caps.sequence = 4;
    return {
        {"pan and tilt, pan inverted", PanTilt(1, 2, 1), kPeer, {"step 1 -2 1"}},
        {"pan and tilt from a stranger", PanTilt(1, 2, 1), kStranger, {}},
        {"pan and tilt cut short", PanTilt(1, 2, 1, 3), kPeer, {}},
        {"NaN tilt", PanTilt(1, 2, kNaN), kPeer, {}},
        {"pan and tilt of feed 16", PanTilt(16, 2, 1), kPeer, {}},
        {"zoom in hundredths", Zoom(2, 50), kPeer, {"zoom 2 0.5"}},
        {"infinite zoom", Zoom(2, kInf), kPeer, {}},
        {"continuous moves the pan axis only", Continuous(1), kPeer, {"velocity 1 5 - -"}},
        {"continuous inactive stops it", Continuous(0), kPeer, {"velocity 1 0 - -"}},
        // No media user may come into being for somebody outside the meeting.
        {"capabilities from a stranger", Wire(caps), kStranger, {}},
    };
}

}  // namespace

TEST(VideoNetProcessors, CameraPacksActOnlyWithinWhatIsAllowed) {
    ZumiMediaConnectionManager::StartService();
    for (PackCase& c : PackCases()) {
        SCOPED_TRACE(c.name);
        RecordingTargets recording;
        ZumiVideoNetTargets t = recording.Make();
        t.getOrCreateMediaUser = [&](const UID& uid) {
            recording.log.Add("media user " + uid.ToString());
            return ZumiMediaConnectionManager::Instance()->GetOrCreateUser(uid);
        };
        ZumiCameraNetProcessor processor(std::make_shared<const ZumiVideoNetTargets>(std::move(t)));
        auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(new UserTransport(c.sender));
        auto peerTransport = ZumiAutoRef<ZumiTransportInterface>::Adopt(new UserTransport(kPeer));
        processor.Enqueue(ZumiMessage::FromPackBytes(transport.get(), 0, c.wire.data(), c.wire.size()).release());
        // The queue keeps order: once the home command behind it has arrived, the case's pack
        // has been handled.
        ZumiPackCameraHome home;
        home.feedId = 9;
        const auto marker = Wire(home);
        processor.Enqueue(ZumiMessage::FromPackBytes(peerTransport.get(), 0, marker.data(), marker.size()).release());
        ASSERT_TRUE(WaitUntil([&] { return recording.log.Has("home 9"); }));
        std::vector<std::string> effects = recording.log.Lines();
        effects.pop_back();
        EXPECT_EQ(effects, c.effects);
    }
    EXPECT_EQ(ZumiMediaConnectionManager::Instance()->FindUser(kStranger), nullptr);
    ZumiMediaConnectionManager::Instance()->StopService();
}

// ---------------------------------------------------------------------------------------
// The running program's parts: the network manager dispatches what arrives on the local user's own
// loopback connection to the processors, which reach the real media users, window service
// and remote video control service.

namespace {

struct CameraOffer {
    uint8_t feed;
    const char* device;
    RemotePermission permission;
};
VideoDeviceSettingsMap CameraOffers(std::initializer_list<CameraOffer> offers) {
    VideoDeviceSettingsMap settings;
    for (const CameraOffer& o : offers) {
        settings[o.feed].devicePath = o.device;
        settings[o.feed].remotePermission = o.permission;
    }
    return settings;
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_shared<zumi_test::RecordingVideoWindows>();
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiVideoWindowService::StartService();
        ZumiMediaConnectionManager::StartService();
        ZumiRemoteVideoControlService::Seams seams;
        seams.participantRole = [this](const UID& uid) {
            ++participantChecks;
            return uid == self && selfTakesPart ? std::optional<int>(2) : std::nullopt;
        };
        seams.cameraSettings = [] { return CameraOffers({{2, "cam-b", Everyone}, {3, "cam-c", ModeratorsOnly}}); };
        seams.knownCameras = [] { return std::set<std::string>{"CAM-B", "cam-c"}; };
        seams.cameraLabel = [](uint8_t f) { return "Camera " + std::to_string(f); };
        seams.setCameraFeedEnabled = [this](uint8_t f, bool on) {
            std::lock_guard g(lock);
            switched.emplace_back(f, on);
        };
        ZumiRemoteVideoControlService::SetSeamsForTesting(seams);
        ZumiRemoteVideoControlService::StartService();

        self = UID("alice", "zumi.example", "desk");
        manager = std::make_unique<ZumiNetworkManager>();
        ZumiNetworkManager::ConnectLocalUser(self);
        ASSERT_TRUE(WaitUntil([&] {
            auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
            return c && c->IsConnected();
        }));
        ZumiVideoNetTargets targets = ZumiVideoNetTargets::Defaults();
        targets.localUser = [this] { return selfIsLocal ? self : UID("other", "zumi.example", "desk"); };
        targets.isParticipant = [this](const UID& uid) {
            ++participantChecks;
            return uid == self && selfTakesPart;
        };
        targets.capabilitiesAcknowledged = [this](const UID& uid, uint16_t seq) {
            std::lock_guard g(lock);
            acks.emplace_back(uid, seq);
        };
        processors = std::make_unique<ZumiVideoNetProcessors>(std::move(targets));
    }
    void TearDown() override {
        processors.reset();
        manager->Shutdown();
        ZumiNetSetOwnUID(0);
        if (auto s = ZumiRemoteVideoControlService::Instance()) s->StopService();
        ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
    }
    void SendMedia(const MediaMessage& message) {
        const std::string bytes = ZumiSerializeProtobufEnvelope(kZumiProtobufMedia, message);
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
        ASSERT_TRUE(connection);
        connection->SendData(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                             kZumiProtobufSendDescriptor);
    }
    void SendPack(ZumiPackData& pack) {
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    }
    std::vector<std::pair<uint8_t, bool>> Switched() {
        std::lock_guard g(lock);
        return switched;
    }
    std::vector<std::pair<UID, uint16_t>> Acks() {
        std::lock_guard g(lock);
        return acks;
    }

    UID self;
    std::atomic<bool> selfTakesPart{true};
    // The loopback's sender is the local user unless a case makes him somebody else.
    std::atomic<bool> selfIsLocal{true};
    std::atomic<int> participantChecks{0};
    std::mutex lock;
    std::vector<std::pair<uint8_t, bool>> switched;
    std::vector<std::pair<UID, uint16_t>> acks;
    std::shared_ptr<zumi_test::RecordingVideoWindows> windows;
    std::unique_ptr<ZumiNetworkManager> manager;
    std::unique_ptr<ZumiVideoNetProcessors> processors;
};

TEST_F(LoopbackTest, AParticipantsCameraSwitchListAndCapabilitiesTakeEffect) {
    MediaMessage list;
    auto* camera = list.mutable_camera_list()->add_cameras();
    camera->set_id(4);
    camera->set_label("Document camera");
    SendMedia(list);
    // Offered to moderators only: a participant's request is refused, and the one after it
    // for a camera open to everyone is carried out.
    SendMedia(CameraSelect(3, true));
    SendMedia(CameraSelect(2, true));
    ASSERT_TRUE(WaitUntil([&] { return !Switched().empty(); }));
    EXPECT_EQ(Switched(), (std::vector<std::pair<uint8_t, bool>>{{2, true}}));
    EXPECT_EQ(ZumiRemoteVideoControlService::Instance()->GetRemoteCameras(self),
              (std::map<uint8_t, std::string>{{4, "Document camera"}}));

    // The capability pack makes the sender's media user, is acknowledged on channel 179, and
    // the acknowledgement reaches the reliable sender's side.
    ZumiPackCameraNotifyCaps caps;
    caps.feedId = 1;
    caps.capabilities = ZumiPackCameraNotifyCaps::CAP_PTZ;
    caps.sequence = 7;
    SendPack(caps);
    ASSERT_TRUE(WaitUntil([&] { return !Acks().empty(); }));
    EXPECT_EQ(Acks(), (std::vector<std::pair<UID, uint16_t>>{{self, 7}}));
    // The acknowledgement goes out before the capabilities are recorded.
    auto user = ZumiMediaConnectionManager::Instance()->FindUser(self);
    ASSERT_TRUE(user);
    EXPECT_TRUE(WaitUntil([&] { return user->HasPTZCamera(); }));

    SendMedia(VideoState(1, true));
    ASSERT_TRUE(WaitUntil([&] { return user->FindFeed(1) && user->FindFeed(1)->remoteMuted.load(); }));

    // Video control packs go to the media user, which makes the feed; one for feed 16 is
    // refused before it can make one, and the channel keeps their order.
    for (uint8_t feed : {16, 2}) {
        ZumiPackVideoControl control;
        control.feedId = feed;
        control.controlOp = ZumiPackVideoControl::OP_VIDEO_STATE;
        control.controlSeq = 1;
        control.muted = 1;
        SendPack(control);
    }
    ASSERT_TRUE(WaitUntil([&] { return user->HasFeed(2); }));
    EXPECT_FALSE(user->HasFeed(16));
}

// Every capability pack is acknowledged over the connection it came on; once the
// acknowledgements went, the connection is held by no more than before them, so that it goes
// with the network at the meeting's end.
TEST_F(LoopbackTest, AcknowledgementsLeaveNoHoldOnTheConnection) {
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
    ASSERT_TRUE(connection);
    // Release gives the count before it, which includes this test's own reference.
    const auto holders = [&] {
        connection->AddRef();
        return connection->Release() - 1;
    };
    const int before = holders();
    constexpr uint16_t kPacks = 6;
    for (uint16_t sequence = 1; sequence <= kPacks; ++sequence) {
        ZumiPackCameraNotifyCaps caps;
        caps.feedId = 1;
        caps.capabilities = ZumiPackCameraNotifyCaps::CAP_PTZ;
        caps.sequence = sequence;
        SendPack(caps);
    }
    ASSERT_TRUE(WaitUntil([&] { return Acks().size() == kPacks; })) << Acks().size();
    // Start-up work still queued when counted first may have let go since.
    EXPECT_TRUE(WaitUntil([&] { return holders() <= before; })) << holders() << " holders, " << before << " before";
}

TEST_F(LoopbackTest, NothingFromSomebodyOutsideTheMeetingTakesEffect) {
    selfIsLocal = false;
    selfTakesPart = false;
    MediaMessage list;
    list.mutable_camera_list()->add_cameras()->set_id(4);
    SendMedia(list);
    SendMedia(CameraSelect(2, true));
    ZumiPackCameraNotifyCaps caps;
    caps.feedId = 1;
    caps.capabilities = 1;
    caps.sequence = 7;
    SendPack(caps);
    // All three were looked at; the pack on its own queue is dropped right after its check.
    ASSERT_TRUE(WaitUntil([&] { return participantChecks.load() >= 3; }));
    // The media messages are handled in order: once a participant's list has arrived, the
    // stranger's two before it are done with.
    selfTakesPart = true;
    MediaMessage marker;
    marker.mutable_camera_list()->add_cameras()->set_id(9);
    SendMedia(marker);
    ASSERT_TRUE(WaitUntil([&] { return ZumiRemoteVideoControlService::Instance()->GetRemoteCameras(self).count(9); }));
    EXPECT_EQ(ZumiRemoteVideoControlService::Instance()->GetRemoteCameras(self).size(), 1u);
    EXPECT_TRUE(Switched().empty());
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(ZumiMediaConnectionManager::Instance()->FindUser(self), nullptr);
}

TEST(RemoteVideoControl, OffersFollowTheRoleThePermissionAndThePluggedInDevices) {
    ZumiRemoteVideoControlService::Seams seams;
    seams.cameraSettings = [] {
        VideoDeviceSettingsMap s = CameraOffers({{0, "main", Everyone},
                                                 {1, "mods", ModeratorsOnly},
                                                 {2, "all", Everyone},
                                                 {3, "gone", Everyone},
                                                 {4, "closed", DisallowRemote}});
        s[5].remotePermission = Everyone;  // no device at all
        return s;
    };
    seams.knownCameras = [] { return std::set<std::string>{"MAIN", "Mods", "all", "closed"}; };
    seams.cameraLabel = [](uint8_t f) { return "cam" + std::to_string(f); };
    ZumiRemoteVideoControlService::SetSeamsForTesting(seams);
    ZumiRemoteVideoControlService::StartService();
    auto service = ZumiRemoteVideoControlService::Instance();
    using Map = std::map<uint8_t, std::string>;
    EXPECT_EQ(service->OfferedCameras(3), (Map{{1, "cam1"}, {2, "cam2"}}));
    EXPECT_EQ(service->OfferedCameras(2), (Map{{2, "cam2"}}));
    service->StopService();
    ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
}

// Our lists go to the others by role (moderators theirs, everyone else theirs), a single
// send only to a client that reads them, a switch request at once to its one user, and a
// peer's list beyond the bounds changes nothing.
TEST(RemoteVideoControl, ListsGoByRoleAndASwitchToItsUserAndOversizedListsChangeNothing) {
    const UID me("alice", "zumi.test", "desk"), mod("mod", "zumi.test", "a"), part("part", "zumi.test", "b"),
        old("old", "zumi.test", "c");
    UID::SetMyself(me);
    std::mutex lock;
    std::vector<std::string> sent;
    ZumiRemoteVideoControlService::Seams seams;
    seams.cameraSettings = [] { return CameraOffers({{1, "mods", ModeratorsOnly}, {2, "all", Everyone}}); };
    seams.knownCameras = [] { return std::set<std::string>{"mods", "all"}; };
    seams.cameraLabel = [](uint8_t f) { return "cam" + std::to_string(f); };
    seams.meetingUsers = [&] { return std::vector<std::pair<UID, int>>{{mod, 3}, {part, 2}, {old, 2}}; };
    seams.participantRole = [&](const UID& uid) -> std::optional<int> {
        if (uid == mod) return 3;
        if (uid == part || uid == old) return 2;
        return std::nullopt;
    };
    seams.capabilities = [&](const UID& uid) { return uid == old ? 0u : kZumiCapabilityProtobuf; };
    seams.send = [&](const zumi::media::proto::MediaMessage& m, const std::vector<UID>& to, bool direct) {
        std::vector<std::string> names;
        for (const UID& u : to) names.push_back(u.account_name());
        std::sort(names.begin(), names.end());
        std::string text;
        for (const auto& n : names) text += n + ",";
        if (m.has_camera_list()) {
            text += " list";
            for (const auto& c : m.camera_list().cameras()) text += " " + std::to_string(c.id()) + ":" + c.label();
        }
        if (m.has_camera_select())
            text += " select " + std::to_string(m.camera_select().id()) + (m.camera_select().enabled() ? " on" : " off");
        text += direct ? " direct" : "";
        std::lock_guard g(lock);
        sent.push_back(text);
    };
    std::vector<std::pair<UID, std::map<uint8_t, std::string>>> shown;
    seams.showRemoteCameras = [&](const UID& uid, const std::map<uint8_t, std::string>& c) {
        std::lock_guard g(lock);
        shown.emplace_back(uid, c);
    };
    ZumiRemoteVideoControlService::SetSeamsForTesting(seams);
    ZumiRemoteVideoControlService::StartService();
    auto service = ZumiRemoteVideoControlService::Instance();
    auto Sent = [&] {
        std::lock_guard g(lock);
        return sent;
    };
    service->SendCameraDeviceInfo();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Sent().size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"mod, list 1:cam1 2:cam2", "old,part, list 2:cam2"}));
    service->SendCameraDeviceInfo(part);
    service->SendCameraDeviceInfo(old);  // its client reads no lists
    service->SendCameraDeviceInfo(me);
    service->SendCameraDeviceInfo(UID("stranger", "zumi.test", "x"));
    service->SendCameraRemoteSelect(2, true, mod);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Sent().size() == 4; }, std::chrono::seconds(20)));
    service->SendCameraDeviceInfo();  // the queue in order: the singles ran before this one
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Sent().size() == 6; }, std::chrono::seconds(20)));
    const auto all = Sent();
    EXPECT_NE(std::find(all.begin(), all.end(), "part, list 2:cam2"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "mod, select 2 on direct"), all.end());
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& t) { return t.rfind("old,", 0) == 0 && t.find("part") == std::string::npos; }), 0);
    // The windows' menus reach the request through the participant hooks.
    service->InitObservers();
    const auto request = RemoteParticipantHooks::Get().requestRemoteCamera;
    ASSERT_TRUE(request);
    request(part, 5, false);
    EXPECT_EQ(Sent().back(), "part, select 5 off direct");

    // Received lists: within the bounds kept, beyond them nothing changes.
    using Bounds = ZumiRemoteVideoControlService;
    EXPECT_TRUE(Bounds::IsAcceptableCameraList({{1, "Side"}, {15, std::string(256, 'x')}, {2, "K\xc3\xbc" "che"}}));
    EXPECT_FALSE(Bounds::IsAcceptableCameraList({{1, std::string(257, 'x')}}));
    EXPECT_FALSE(Bounds::IsAcceptableCameraList({{1, "\xc3"}}));
    EXPECT_FALSE(Bounds::IsAcceptableCameraList({{1, "\xc0\xaf"}}));  // an overlong slash
    EXPECT_FALSE(Bounds::IsAcceptableCameraList({{1, "\xed\xa0\x80"}}));  // a surrogate
    EXPECT_FALSE(Bounds::IsAcceptableCameraList({{300, "x"}}));
    std::vector<std::pair<uint32_t, std::string>> many;
    for (uint32_t i = 0; i < 17; ++i) many.emplace_back(1 + i % 15, "c");
    EXPECT_FALSE(Bounds::IsAcceptableCameraList(many));
    service->StopService();
    RemoteParticipantHooks::Set({});
    ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
    UID::SetMyself(UID());
}

// A camera switch asked while no message can reach the participant (our bridge channel
// reconnecting) goes once a way is back, the newest choice for that camera only, and not
// after it has waited too long; one asked while he is reachable goes at once.
TEST(RemoteVideoControl, ASwitchAskedWhileNoWayLeadsToItsUserGoesOnceOneIsBack) {
    const UID me("alice", "zumi.test", "desk"), bob("bob", "zumi.test", "b"), carol("carol", "zumi.test", "c");
    UID::SetMyself(me);
    std::mutex lock;
    std::vector<std::string> sent;
    std::set<UID> reachable{carol};
    uint32_t now = 1000;
    ZumiRemoteVideoControlService::Seams seams;
    seams.send = [&](const MediaMessage& m, const std::vector<UID>& to, bool direct) {
        std::lock_guard g(lock);
        for (const UID& u : to)
            sent.push_back(u.account_name() + " " + std::to_string(m.camera_select().id()) +
                           (m.camera_select().enabled() ? " on" : " off") + (direct ? " direct" : ""));
    };
    seams.reachable = [&](const UID& uid) {
        std::lock_guard g(lock);
        return reachable.count(uid) > 0;
    };
    seams.nowMs = [&] {
        std::lock_guard g(lock);
        return now;
    };
    ZumiRemoteVideoControlService::SetSeamsForTesting(seams);
    ZumiRemoteVideoControlService::StartService();
    auto service = ZumiRemoteVideoControlService::Instance();
    const auto Sent = [&] {
        std::lock_guard g(lock);
        return sent;
    };
    const auto Set = [&](std::set<UID> to, uint32_t at) {
        std::lock_guard g(lock);
        reachable = std::move(to);
        now = at;
    };
    using Texts = std::vector<std::string>;

    // The control: carol is reachable, her request goes at once.
    service->SendCameraRemoteSelect(1, true, carol);
    EXPECT_EQ(Sent(), (Texts{"carol 1 on direct"}));
    // bob is not: nothing goes, and a way back to carol alone sends nothing of his.
    service->SendCameraRemoteSelect(1, true, bob);
    service->SendCameraRemoteSelect(2, true, bob);
    service->SendCameraRemoteSelect(2, false, bob);  // changed his mind about camera 2
    service->SendHeldCameraSelects();
    EXPECT_EQ(Sent(), (Texts{"carol 1 on direct"}));
    // Back within the wait: each camera's newest choice goes, once.
    Set({bob, carol}, 1000 + ZumiRemoteVideoControlService::kHeldSelectMs - 1);
    service->SendHeldCameraSelects();
    service->SendHeldCameraSelects();
    EXPECT_EQ(Sent(), (Texts{"carol 1 on direct", "bob 1 on direct", "bob 2 off direct"}));

    // Held longer than the wait, a request goes nowhere.
    Set({}, 50000);
    service->SendCameraRemoteSelect(1, false, bob);
    Set({bob}, 50000 + ZumiRemoteVideoControlService::kHeldSelectMs + 1);
    service->SendHeldCameraSelects();
    EXPECT_EQ(Sent().size(), 3u);
    // A request made while reachable replaces one held: only it goes.
    Set({}, 90000);
    service->SendCameraRemoteSelect(3, true, bob);
    Set({bob}, 90001);
    service->SendCameraRemoteSelect(3, false, bob);
    service->SendHeldCameraSelects();
    EXPECT_EQ(Sent(), (Texts{"carol 1 on direct", "bob 1 on direct", "bob 2 off direct", "bob 3 off direct"}));

    service->StopService();
    ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
    UID::SetMyself(UID());
}

}  // namespace
