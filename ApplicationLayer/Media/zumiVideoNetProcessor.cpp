#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiCameraPTZMessage.pb.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

constexpr uint8_t kVnpVideoAckChannel = kZumiChannelVideo | 0x80;   // 150
constexpr uint8_t kVnpCameraAckChannel = kZumiChannelCamera | 0x80;  // 179

std::mutex& VnpMicHooksLock() {
    static std::mutex lock;
    return lock;
}
ZumiVideoNetMicrophoneHooks& VnpMicHooksSlot() {
    static ZumiVideoNetMicrophoneHooks hooks;
    return hooks;
}
ZumiVideoNetMicrophoneHooks VnpMicHooks() {
    std::lock_guard g(VnpMicHooksLock());
    return VnpMicHooksSlot();
}

// A peer's axis value: only a finite number is used.
std::optional<float> VnpFiniteOrNothing(bool present, float value) {
    if (!present || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The three axes of a command, each only when given and finite.
struct VnpAxes {
    std::optional<float> pan, tilt, zoom;
    bool Any() const { return pan || tilt || zoom; }
};
template <class Command>
VnpAxes VnpPeerAxes(const Command& c) {
    return {VnpFiniteOrNothing(c.has_pan(), c.pan()), VnpFiniteOrNothing(c.has_tilt(), c.tilt()),
            VnpFiniteOrNothing(c.has_zoom(), c.zoom())};
}

// A region in picture fractions; empty when any edge is not a number or it is turned
// inside out, otherwise clamped to the picture.
template <class Rect>
std::optional<tagRectF> VnpPeerRegion(const Rect& r) {
    const float edges[4] = {r.left(), r.top(), r.right(), r.bottom()};
    for (float e : edges)
        if (!std::isfinite(e)) return std::nullopt;
    tagRectF region;
    region.left = std::clamp(r.left(), 0.0f, 1.0f);
    region.top = std::clamp(r.top(), 0.0f, 1.0f);
    region.right = std::clamp(r.right(), 0.0f, 1.0f);
    region.bottom = std::clamp(r.bottom(), 0.0f, 1.0f);
    if (region.right < region.left || region.bottom < region.top) return std::nullopt;
    return region;
}

bool VnpCameraFeedId(uint32_t id) { return id <= kZumiMaxCameraFeedId; }

void VnpLogRefused(const char* what, const UID& sender, uint32_t feedId) {
    zumiLog((ZumiFormat("%1%: refused from %2% (feed %3%)") % what % sender.ToString() % feedId).str(), 1);
}

// Who sent a pack: its connection's remote user; none without a connection.
std::optional<UID> VnpPackSender(const ZumiMessage* message) {
    if (!message) return std::nullopt;
    auto context = message->GetConnectionContext();
    if (!context) return std::nullopt;
    return UID::FromId(context->GetUID());
}

std::optional<uint16_t> VnpPackOpcode(const ZumiMessage& message) {
    const auto command = message.GetCommandAndOpcode();
    if (!command) return std::nullopt;
    return command->second;
}

bool VnpIsLocalUser(const ZumiVideoNetTargets& t, const UID& sender) {
    if (!t.localUser || sender.IsNull()) return false;
    return sender == t.localUser();
}

// May the sender drive the local cameras: a participant, or the local user himself, and
// other users only while the settings let them.
bool VnpMayControlCameras(const ZumiVideoNetTargets& t, const UID& sender) {
    if (VnpIsLocalUser(t, sender)) return true;
    if (!t.isParticipant || !t.isParticipant(sender)) return false;
    return !(t.remoteCameraControlDisabled && t.remoteCameraControlDisabled());
}

bool VnpIsParticipant(const ZumiVideoNetTargets& t, const UID& sender) {
    return VnpIsLocalUser(t, sender) || (t.isParticipant && t.isParticipant(sender));
}

int VnpFindWindow(const ZumiVideoNetTargets& t, const UID& uid, uint8_t feedId) {
    return t.findVideoWindow ? t.findVideoWindow(uid, feedId) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Targets

std::optional<int> ZumiMeetingRoleOf(const UID& uid) {
    auto meeting = ZumiMeeting::Instance();
    if (!meeting || uid.IsNull()) return std::nullopt;
    // A caller who only rings takes no part yet: his call must have been accepted.
    auto user = meeting->GetMeetingUser(uid);
    if (!user || !user->IsActive()) return std::nullopt;
    const auto accounts = meeting->GetBareMeetingUsers();
    auto entry = accounts.find(UIDBare(uid));
    if (entry == accounts.end()) return int(ZUMI_ROLE_NONE);
    auto resource = entry->second.resources.find(uid);
    return resource != entry->second.resources.end() ? resource->second.role : entry->second.role;
}

void ZumiSetVideoNetMicrophoneHooks(ZumiVideoNetMicrophoneHooks hooks) {
    std::lock_guard g(VnpMicHooksLock());
    VnpMicHooksSlot() = std::move(hooks);
}

ZumiVideoNetTargets ZumiVideoNetTargets::Defaults() {
    ZumiVideoNetTargets t;
    t.localUser = [] { return UID::myself(); };
    t.isParticipant = [](const UID& uid) { return ZumiMeetingRoleOf(uid).has_value(); };
    t.participantRole = [](const UID& uid) { return ZumiMeetingRoleOf(uid); };
    t.remoteCameraControlDisabled = [] {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        return config.PTZDisableRemoteControl;
    };
    t.cameras = [] { return ZumiFeedCameraControlTarget(); };
    t.findMediaUser = [](const UID& uid) {
        auto users = ZumiMediaConnectionManager::Instance();
        return users ? users->FindUser(uid) : nullptr;
    };
    t.getOrCreateMediaUser = [](const UID& uid) {
        auto users = ZumiMediaConnectionManager::Instance();
        return users ? users->GetOrCreateUser(uid) : nullptr;
    };
    t.findVideoWindow = [](const UID& uid, uint8_t feedId) {
        auto windows = ZumiVideoWindowService::Instance();
        return windows ? windows->FindVideoWindow(uid, feedId) : -1;
    };
    t.videoMuteShown = [](int window, bool muted) { zumiVideoUI::OnVideoFeedMuteChanged(window, muted); };
    t.audioMuteShown = [](const UID& uid, int window, bool muted) { zumiUI::OnAudioMuteChanged(uid, window, muted); };
    t.ptzCameraShown = [](int window, bool ptz, const UID& uid) { zumiVideoUI::SetPTZCameraConnected(window, uid, ptz); };
    t.capabilitiesAcknowledged = [](const UID& uid, uint16_t seq) { ZumiCameraSendFeed::CapabilitiesAcknowledged(uid, seq); };
    t.trackerRegionShown = [](const UID& uid, uint8_t feedId, const tagRectF& region) {
        zumiUI::CameraTrackerRegionChanged(uid, feedId, region);
    };
    t.remoteCameraList = [](const UID& uid, const std::map<uint8_t, std::string>& cameras) {
        if (auto service = ZumiRemoteVideoControlService::Instance()) service->OnRemoteCameraList(uid, cameras);
    };
    t.remoteCameraSelect = [](uint8_t feedId, bool enable, const UID& from) {
        if (auto service = ZumiRemoteVideoControlService::Instance()) service->OnRemoteCameraSelect(feedId, enable, from);
    };
    t.remoteMicState = [](const UID& uid, const MicState& state) {
        if (auto hook = VnpMicHooks().remoteMicState) return hook(uid, state);
        zumiUI::SetMicInfo(uid, state);
    };
    t.offeredMicFeeds = [](const UID& uid) {
        auto hook = VnpMicHooks().offeredMicFeeds;
        return hook ? hook(uid) : std::set<uint8_t>();
    };
    t.switchActiveMicFeed = [](uint8_t feedId) {
        if (auto hook = VnpMicHooks().switchActiveMicFeed) hook(feedId);
    };
    return t;
}

// ---------------------------------------------------------------------------------------
// Channel 22

namespace {
// Takes a control pack on from the processor's loop to the sender's media user, which
// keeps it while its video state is applied.
class VnpControlPackHandoff : public ZumiNetInstrReader {
public:
    void OnRecvMessage(ZumiNetInstr* instruction) override {
        std::unique_ptr<ZumiMessage> message(static_cast<ZumiMessage*>(instruction));
        auto user = std::exchange(user_, nullptr);
        if (user) user->HandleControlMsg(std::move(message));
    }
    std::shared_ptr<ZumiMediaUser> user_;
};
}  // namespace

ZumiVideoNetProcessor::~ZumiVideoNetProcessor() {
    ZumiNetworkManager::RemoveProcessorIf(kZumiChannelVideo, this);
    Stop();
}

ZumiNetInstrReader* ZumiVideoNetProcessor::Process(ZumiMessage* message) {
    // Only ever used on this processor's one loop, one pack at a time.
    static thread_local VnpControlPackHandoff handoff;
    const auto sender = VnpPackSender(message);
    if (!sender) return nullptr;
    const auto opcode = VnpPackOpcode(*message);
    if (!opcode) return nullptr;
    const ZumiVideoNetTargets& t = *targets_;
    switch (*opcode) {
    case ZumiPackVideoControl::OPCODE: {
        auto user = t.findMediaUser ? t.findMediaUser(*sender) : nullptr;
        if (!user) return nullptr;
        ZumiPackVideoControl pack;
        if (!ZumiPackData::ReadFrom(pack, *message)) return nullptr;
        if (!VnpCameraFeedId(pack.feedId)) {
            VnpLogRefused("ZumiVideoNetProcessor::Process", *sender, pack.feedId);
            return nullptr;
        }
        handoff.user_ = std::move(user);
        return &handoff;
    }
    case 20:
    case 21:
    case 33:
    case 34: return nullptr;
    case 30:
    case 31:
    case 32: ZUMI_ASSERT(false); return nullptr;
    default:
        zumiLog((ZumiFormat("ZumiVideoNetProcessor::Process: Unknown opcode %d from %s") % *opcode % sender->ToString())
                    .str(),
                0);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Channel 51

ZumiCameraNetProcessor::~ZumiCameraNetProcessor() {
    ZumiNetworkManager::RemoveProcessorIf(kZumiChannelCamera, this);
    Stop();
    zumiLog("ZumiCameraNetProcessor::Process: local", 2);
}

ZumiNetInstrReader* ZumiCameraNetProcessor::Process(ZumiMessage* message) {
    const auto sender = VnpPackSender(message);
    if (!sender) return nullptr;
    const auto opcode = VnpPackOpcode(*message);
    if (!opcode) return nullptr;
    const ZumiVideoNetTargets& t = *targets_;
    if (*opcode == ZumiPackCameraNotifyCaps::OPCODE) {
        // A stranger's announcement would make a media user for him.
        if (!VnpIsParticipant(t, *sender)) return nullptr;
        ZumiPackCameraNotifyCaps pack;
        if (!ZumiPackData::ReadFrom(pack, *message) || !VnpCameraFeedId(pack.feedId)) return nullptr;
        if (auto user = t.getOrCreateMediaUser ? t.getOrCreateMediaUser(*sender) : nullptr)
            user->HandleCameraCapsMsg(*message);
        return nullptr;
    }
    auto command = [&](auto& pack, auto&& apply) {
        if (!VnpMayControlCameras(t, *sender)) return;
        if (!ZumiPackData::ReadFrom(pack, *message)) return;
        if (!VnpCameraFeedId(pack.feedId)) return VnpLogRefused("ZumiCameraNetProcessor::Process", *sender, pack.feedId);
        auto cameras = t.cameras ? t.cameras() : nullptr;
        if (cameras) apply(*cameras);
    };
    switch (*opcode) {
    case ZumiPackCameraPanTilt::OPCODE: {
        ZumiPackCameraPanTilt pack;
        command(pack, [&](ZumiCameraControlTarget& c) {
            const auto pan = VnpFiniteOrNothing(true, -pack.pan);
            const auto tilt = VnpFiniteOrNothing(true, pack.tilt);
            if (pan && tilt) c.StepCamera(pack.feedId, pan, tilt);
        });
        break;
    }
    case ZumiPackCameraZoom::OPCODE: {
        ZumiPackCameraZoom pack;
        command(pack, [&](ZumiCameraControlTarget& c) {
            if (const auto zoom = VnpFiniteOrNothing(true, pack.ZoomStep())) c.StepZoom(pack.feedId, *zoom);
        });
        break;
    }
    case ZumiPackCameraHome::OPCODE: {
        ZumiPackCameraHome pack;
        command(pack, [&](ZumiCameraControlTarget& c) { c.ResetCameraPosition(pack.feedId); });
        break;
    }
    case ZumiPackCameraPanTiltZoomContinuous::OPCODE: {
        ZumiPackCameraPanTiltZoomContinuous pack;
        command(pack, [&](ZumiCameraControlTarget& c) {
            const float speed = pack.active ? float(pack.speed) : 0.0f;
            zumiLog((ZumiFormat("ZumiCameraNetProcessor: continuous move of camera %1% from %2%: pan %3% tilt %4% "
                                "zoom %5% speed %6%") %
                     int(pack.feedId) % sender->account_name() % int(pack.pan) % int(pack.tilt) % int(pack.zoom) % speed)
                        .str(),
                    2);
            std::optional<float> pan, tilt, zoom;
            if (pack.pan)
                pan = speed;
            else if (pack.tilt)
                tilt = speed;
            else if (pack.zoom)
                zoom = speed;
            c.SetCameraVelocity(pack.feedId, pan, tilt, zoom);
        });
        break;
    }
    default:
        zumiLog((ZumiFormat("Opcode == %d") % *opcode).str(), 2);
        ZUMI_ASSERT(false && "ZumiCameraNetProcessor::Process: Unknown opcode");
        break;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Channels 150 and 179

ZumiMediaNetAckProcessor::~ZumiMediaNetAckProcessor() {
    ZumiNetworkManager::RemoveProcessorIf(kVnpVideoAckChannel, this);
    ZumiNetworkManager::RemoveProcessorIf(kVnpCameraAckChannel, this);
    Stop();
}

ZumiNetInstrReader* ZumiMediaNetAckProcessor::Process(ZumiMessage* message) {
    const auto sender = VnpPackSender(message);
    if (!sender) return nullptr;
    const ZumiVideoNetTargets& t = *targets_;
    // The own media user only counts the bytes: an acknowledgement counts without one.
    auto local = t.findMediaUser ? t.findMediaUser(t.localUser ? t.localUser() : UID()) : nullptr;
    const auto opcode = VnpPackOpcode(*message);
    if (!opcode) return nullptr;
    if (*opcode == ZumiPackCameraNotifyCapsAck::OPCODE) {
        ZumiPackCameraNotifyCapsAck pack;
        if (!ZumiPackData::ReadFrom(pack, *message)) return nullptr;
        if (auto feed = local ? local->FindFeed(pack.feedId) : nullptr) feed->receivedBytes.fetch_add(message->Length());
        if (t.capabilitiesAcknowledged) t.capabilitiesAcknowledged(*sender, uint16_t(pack.sequence));
    } else if (*opcode == ZumiPackControlCheckRequest::OPCODE) {
        ZumiPackControlCheckRequest pack;
        ZumiPackData::ReadFrom(pack, *message);
    } else {
        zumiLog("ZumiMediaNetAckProcessor::Process: Unknown opcode", 1);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Envelope type 4

namespace zmt::camera::ptz {

void CPTZMessageProcessor::ProcessBytes(const UID& sender, const std::string& bytes) {
    const ZumiVideoNetTargets& t = *targets_;
    if (!VnpMayControlCameras(t, sender)) return;
    proto::PTZCameraControlMessage message;
    if (!message.ParseFromString(bytes)) return;
    if (!VnpCameraFeedId(message.camera_id())) return VnpLogRefused("CPTZMessageProcessor::Process", sender, message.camera_id());
    const auto f = uint8_t(message.camera_id());
    using M = proto::PTZCameraControlMessage;
    if (message.command_case() == M::COMMAND_NOT_SET) {
        zumiLog("Received ptz undefined message", 1);
        return;
    }
    if (message.command_case() == M::kUpdateTrackingRegion) {
        // Only shown: the sender's tracker follows this region on his own camera.
        if (const auto region = VnpPeerRegion(message.update_tracking_region().region()))
            if (t.trackerRegionShown) t.trackerRegionShown(sender, f, *region);
        return;
    }
    auto cameras = t.cameras ? t.cameras() : nullptr;
    if (cameras) ApplyPTZMessage(*cameras, message);
}

void ApplyPTZMessage(ZumiCameraControlTarget& c, const proto::PTZCameraControlMessage& message) {
    if (!VnpCameraFeedId(message.camera_id())) return;
    const auto f = uint8_t(message.camera_id());
    using M = proto::PTZCameraControlMessage;
    switch (message.command_case()) {
    case M::kSetToHome: c.ResetCameraPosition(f); break;
    case M::kStep: {
        const VnpAxes a = VnpPeerAxes(message.step());
        if (a.pan || a.tilt) c.AddCameraPosition(f, a.pan, a.tilt);
        if (a.zoom) c.StepZoom(f, *a.zoom);
        break;
    }
    case M::kSetVelocity: {
        const VnpAxes a = VnpPeerAxes(message.set_velocity());
        std::map<int, float> speeds;
        if (a.pan) speeds[2] = *a.pan;
        if (a.tilt) speeds[4] = *a.tilt;
        if (a.zoom) speeds[1] = *a.zoom;
        if (!speeds.empty()) c.MoveCameraContinuous(f, speeds);
        break;
    }
    case M::kSetTo: {
        const VnpAxes a = VnpPeerAxes(message.set_to());
        if (a.Any()) c.SetCameraPosition(f, a.pan, a.tilt, a.zoom);
        break;
    }
    case M::kStepScreen: {
        const auto& s = message.step_screen();
        const auto x = VnpFiniteOrNothing(s.has_x(), s.x());
        const auto y = VnpFiniteOrNothing(s.has_y(), s.y());
        if (x || y) c.StepCamera(f, x, y);
        break;
    }
    case M::kMove: {
        const VnpAxes a = VnpPeerAxes(message.move());
        if (a.Any()) c.SetCameraVelocity(f, a.pan, a.tilt, a.zoom);
        break;
    }
    case M::kSetTrackingRegion: {
        const auto region = VnpPeerRegion(message.set_tracking_region().region());
        if (!region) break;
        if (region->right - region->left == 0 || region->bottom - region->top == 0)
            c.StopCameraTracker(f);
        else
            c.StartCameraTracker(f, *region);
        break;
    }
    default: break;
    }
}

}  // namespace zmt::camera::ptz

// ---------------------------------------------------------------------------------------
// Envelope type 5

int ZumiVideoProtobufProcessor::Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) {
    if (envelope) ProcessBytes(UID::FromId(sender), envelope->data());
    return 0;
}

void CZumiMediaMessageProcessor::ProcessBytes(const UID& sender, const std::string& bytes) {
    const ZumiVideoNetTargets& t = *targets_;
    // Only the people we are in a meeting with tell us about their media or ask for ours.
    if (!VnpIsParticipant(t, sender)) {
        zumiLog("CZumiMediaMessageProcessor: a media message from " + sender.ToString() + ", who takes no part with us, dropped", 1);
        return;
    }
    zumi::media::proto::MediaMessage message;
    if (!message.ParseFromString(bytes)) return;
    using M = zumi::media::proto::MediaMessage;
    switch (message.content_case()) {
    case M::kVideoState: {
        const auto& s = message.video_state();
        if (!VnpCameraFeedId(s.feed())) return VnpLogRefused("CZumiMediaMessageProcessor video_state", sender, s.feed());
        const auto feedId = uint8_t(s.feed());
        zumiLog((ZumiFormat("CZumiMediaMessageProcessor: video feed state of feed %1% from %2%: %3%") % int(feedId) %
                 sender.ToString() % (s.muted() ? "muted" : "on"))
                    .str(),
                2);
        if (auto user = t.findMediaUser ? t.findMediaUser(sender) : nullptr)
            if (auto feed = user->FindFeed(feedId)) feed->remoteMuted = s.muted();
        const int window = VnpFindWindow(t, sender, feedId);
        if (window >= 0 && t.videoMuteShown) t.videoMuteShown(window, s.muted());
        return;
    }
    case M::kAudioState: {
        const int window = VnpFindWindow(t, sender, 0);
        if (window >= 0 && t.audioMuteShown) t.audioMuteShown(sender, window, message.audio_state().muted());
        return;
    }
    case M::kVideoCapabilities: {
        const auto& c = message.video_capabilities();
        if (!VnpCameraFeedId(c.feed())) return VnpLogRefused("CZumiMediaMessageProcessor video_capabilities", sender, c.feed());
        const auto feedId = uint8_t(c.feed());
        const bool ptz = (c.capabilities() & 1u) != 0;
        if (auto user = t.getOrCreateMediaUser ? t.getOrCreateMediaUser(sender) : nullptr)
            user->SetPTZCameraConnected(feedId, ptz);
        const int window = VnpFindWindow(t, sender, feedId);
        if (window >= 0 && t.ptzCameraShown) t.ptzCameraShown(window, ptz, sender);
        return;
    }
    case M::kCameraList: {
        // A list out of bounds (more cameras than feeds, a label too long or not UTF-8)
        // changes nothing. Feed 0 is the main camera, which nobody offers; larger ids are no
        // feed of ours: such entries are skipped.
        if (message.camera_list().cameras_size() > int(ZumiRemoteVideoControlService::kMaxRemoteCameras))
            return VnpLogRefused("CZumiMediaMessageProcessor camera_list", sender, uint32_t(message.camera_list().cameras_size()));
        std::vector<std::pair<uint32_t, std::string>> offered;
        for (const auto& camera : message.camera_list().cameras()) {
            if (camera.id() == 0 || !VnpCameraFeedId(camera.id())) {
                if (!ZumiRemoteVideoControlService::IsAcceptableCameraList({{1, camera.label()}}))
                    return VnpLogRefused("CZumiMediaMessageProcessor camera_list", sender, camera.id());
                continue;
            }
            offered.emplace_back(camera.id(), camera.label());
        }
        if (!ZumiRemoteVideoControlService::IsAcceptableCameraList(offered))
            return VnpLogRefused("CZumiMediaMessageProcessor camera_list", sender, uint32_t(offered.size()));
        std::map<uint8_t, std::string> cameras;
        for (const auto& [id, label] : offered) cameras[uint8_t(id)] = label;
        if (t.remoteCameraList) t.remoteCameraList(sender, cameras);
        return;
    }
    case M::kCameraSelect: {
        const auto& s = message.camera_select();
        if (s.id() == 0 || !VnpCameraFeedId(s.id())) return VnpLogRefused("CZumiMediaMessageProcessor camera_select", sender, s.id());
        if (t.remoteCameraSelect) t.remoteCameraSelect(uint8_t(s.id()), s.enabled(), sender);
        return;
    }
    case M::kMicrophoneState: {
        const auto& s = message.microphone_state();
        std::vector<std::pair<uint32_t, std::string>> offered;
        for (const auto& mic : s.devices()) {
            if (mic.id() == 0 || !VnpCameraFeedId(mic.id())) continue;
            offered.emplace_back(mic.id(), mic.label());
        }
        // A microphone is named as a camera is: the same bounds hold for the labels a peer
        // sends of either.
        if (!ZumiRemoteVideoControlService::IsAcceptableCameraList(offered))
            return VnpLogRefused("CZumiMediaMessageProcessor microphone_state", sender, uint32_t(offered.size()));
        MicState state;
        for (const auto& [id, label] : offered) state.mics[uint8_t(id)] = label;
        const uint32_t active = s.active_feed_id_size() ? s.active_feed_id(0) : 0;
        // An active feed the sender does not list is his main microphone as far as we know.
        state.activeMic = active <= kZumiMaxCameraFeedId ? uint8_t(active) : 0;
        if (t.remoteMicState) t.remoteMicState(sender, state);
        return;
    }
    case M::kMicrophoneSelect: {
        const uint32_t feed = message.microphone_select().id();
        // Back to the main microphone, or to a feed we offer this participant.
        const bool offered =
            feed == 0 || (VnpCameraFeedId(feed) && t.offeredMicFeeds && t.offeredMicFeeds(sender).count(uint8_t(feed)));
        if (!offered) return VnpLogRefused("CZumiMediaMessageProcessor microphone_select", sender, feed);
        if (t.switchActiveMicFeed) t.switchActiveMicFeed(uint8_t(feed));
        return;
    }
    default: return;
    }
}

// ---------------------------------------------------------------------------------------
// Registration

ZumiVideoNetProcessors::ZumiVideoNetProcessors(ZumiVideoNetTargets targets)
    : targets_(std::make_shared<const ZumiVideoNetTargets>(std::move(targets))),
      video_(std::make_unique<ZumiVideoNetProcessor>(targets_)),
      camera_(std::make_unique<ZumiCameraNetProcessor>(targets_)),
      ack_(std::make_unique<ZumiMediaNetAckProcessor>(targets_)),
      ptz_(std::make_unique<zmt::camera::ptz::CPTZMessageProcessor>(targets_)),
      media_(std::make_unique<CZumiMediaMessageProcessor>(targets_)) {
    bool taken = ZumiNetworkManager::SetChannelProcessor(kZumiChannelVideo, video_.get());
    taken = ZumiNetworkManager::SetChannelProcessor(kZumiChannelCamera, camera_.get()) && taken;
    taken = ZumiNetworkManager::SetChannelProcessor(kVnpVideoAckChannel, ack_.get()) && taken;
    taken = ZumiNetworkManager::SetChannelProcessor(kVnpCameraAckChannel, ack_.get()) && taken;
    taken = ZumiNetworkManager::SetTypeProcessor(kZumiProtobufCameraPTZ, ptz_.get()) && taken;
    taken = ZumiNetworkManager::SetTypeProcessor(kZumiProtobufMedia, media_.get()) && taken;
    if (taken)
        zumiLog("ZumiVideoNetProcessors: peers' video and camera messages are taken on channels 22, 51, 150, 179 and "
                "envelope types 4, 5",
                2);
    else
        zumiLog("ZumiVideoNetProcessors: no network manager, peers' video and camera messages are not taken", 1);
}

ZumiVideoNetProcessors::~ZumiVideoNetProcessors() {
    // The protobuf tables are left under the manager's lock, so no message is still being
    // handled by a processor about to go.
    ZumiNetworkManager::RemoveTypeProcessorIf(kZumiProtobufMedia, media_.get());
    ZumiNetworkManager::RemoveTypeProcessorIf(kZumiProtobufCameraPTZ, ptz_.get());
}
