#include "ApplicationLayer/Media/zumiCameraPTZSend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiCameraPTZMessage.pb.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"

namespace {

namespace pb = zmt::camera::ptz::proto;

constexpr uint16_t kPtzSendTakesProtobuf = 0x0800;
constexpr int kPtzSendPackClass = 4;
constexpr uint32_t kPtzSendStepMs = 200;
constexpr uint32_t kPtzSendThrottleMs = 201;
constexpr float kPtzSendLegacyStep = 0.05f;

struct PtzSendState {
    std::mutex linksLock;
    ZumiPTZSendLinks links;
    // The PTZ lock: the continuous-move flags, held while step packs go out.
    std::recursive_mutex moveLock;
    std::map<std::pair<UID, uint8_t>, bool> moving;
    std::mutex throttleLock;
    std::map<uint8_t, uint32_t> lastBroadcast;
};

PtzSendState& PtzSend() {
    static PtzSendState* state = [] {
        auto* s = new PtzSendState;
        s->links = ZumiDefaultPTZSendLinks();
        return s;
    }();
    return *state;
}

ZumiPTZSendLinks PtzSendLinks() {
    PtzSendState& s = PtzSend();
    std::lock_guard g(s.linksLock);
    return s.links;
}

bool PtzSendProtobuf(const ZumiPTZSendLinks& l, const UID& target) { return l.takesProtobuf(target); }

// The own camera is steered as a peer's message would steer it; others get the message.
void PtzSendCommand(const ZumiPTZSendLinks& l, const UID& target, const pb::PTZCameraControlMessage& m) {
    if (l.isMyself(target))
        l.applyOwn(m);
    else
        l.sendMessage({target}, m);
}

void PtzSendPack(const ZumiPTZSendLinks& l, const UID& target, ZumiPackCameraData& pack) {
    auto buffer = MakePackBuffer();
    buffer->SetSendClass(kPtzSendPackClass);
    ZumiPackData::WriteTo(pack, buffer);
    l.sendPack(target, buffer);
}

bool PtzSendMirrored(const ZumiPTZSendLinks& l, const UID& target, uint8_t camera) {
    return l.isMyself(target) && l.ownCameraMirrored(camera);
}

template <class Axes>
void PtzSendAxis(Axes* axes, EPTZMotion which, float value) {
    if (which == EPTZMotion::Pan) axes->set_pan(value);
    if (which == EPTZMotion::Tilt) axes->set_tilt(value);
    if (which == EPTZMotion::Zoom) axes->set_zoom(value);
}

// The protobuf form for the own user and for peers that take it.
bool PtzSendModern(const ZumiPTZSendLinks& l, const UID& target) {
    return l.isMyself(target) || PtzSendProtobuf(l, target);
}

}  // namespace

ZumiPTZSendLinks ZumiDefaultPTZSendLinks() {
    ZumiPTZSendLinks l;
    l.isMyself = [](const UID& u) { return u.is_myself(); };
    l.takesProtobuf = [](const UID& u) { return (GetEquipmentRecord(u).flags & kPtzSendTakesProtobuf) != 0; };
    l.ownCameraMirrored = [](uint8_t camera) { return IsVideoDeviceMirrored(camera); };
    l.sendMessage = [](const std::vector<UID>& to, const pb::PTZCameraControlMessage& m) {
        const auto transport = ZumiNetworkManager::GetProtobufTransport();
        if (!transport) return;
        std::vector<ZumiNetUID> ids;
        for (const UID& u : to) ids.push_back(u.id());
        transport->SendMessage(kZumiProtobufCameraPTZ, m, ids, true);
    };
    l.sendPack = [](const UID& to, const std::shared_ptr<PackBuffer>& pack) { ZumiNetworkManager::SendToUser(to, pack); };
    l.applyOwn = [](const pb::PTZCameraControlMessage& m) {
        if (auto cameras = ZumiFeedCameraControlTarget()) zmt::camera::ptz::ApplyPTZMessage(*cameras, m);
    };
    l.startOwnTracker = [](uint8_t camera, const tagRectF& region) {
        if (auto cameras = ZumiFeedCameraControlTarget()) cameras->StartCameraTracker(camera, region);
    };
    l.stopOwnTracker = [](uint8_t camera) {
        if (auto cameras = ZumiFeedCameraControlTarget()) cameras->StopCameraTracker(camera);
    };
    l.postSimulation = [](uint32_t delayMs, std::function<void()> task) {
        auto& queue = *zmt::dispatch::global_queue(1);
        if (delayMs == 0) {
            zmt::dispatch::mouth(queue, "PTZMove").submit(std::move(task));
            return;
        }
        zmt::dispatch::mouth(queue, "PTZMove")
            .make_scheduler_mouth(zplat::SteadyNow() + std::chrono::milliseconds(delayMs))
            .submit(std::move(task));
    };
    l.postBroadcast = [](std::function<void()> task) {
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "BroadcastPTZTrackingRegion")
            .submit(std::move(task));
    };
    l.nowMs = [] { return zplat::MonotonicMs32(); };
    l.panTiltSensitivity = [] { return float(ZumiRuntimeSettings::Instance().ptzPanTiltSensitivity); };
    return l;
}

void ZumiSetPTZSendLinks(ZumiPTZSendLinks links) {
    const ZumiPTZSendLinks d = ZumiDefaultPTZSendLinks();
    auto fill = [](auto& slot, const auto& fallback) {
        if (!slot) slot = fallback;
    };
    fill(links.isMyself, d.isMyself);
    fill(links.takesProtobuf, d.takesProtobuf);
    fill(links.ownCameraMirrored, d.ownCameraMirrored);
    fill(links.sendMessage, d.sendMessage);
    fill(links.sendPack, d.sendPack);
    fill(links.applyOwn, d.applyOwn);
    fill(links.startOwnTracker, d.startOwnTracker);
    fill(links.stopOwnTracker, d.stopOwnTracker);
    fill(links.postSimulation, d.postSimulation);
    fill(links.postBroadcast, d.postBroadcast);
    fill(links.nowMs, d.nowMs);
    fill(links.panTiltSensitivity, d.panTiltSensitivity);
    PtzSendState& s = PtzSend();
    {
        std::lock_guard g(s.linksLock);
        s.links = std::move(links);
    }
    {
        std::lock_guard g(s.moveLock);
        s.moving.clear();
    }
    std::lock_guard g(s.throttleLock);
    s.lastBroadcast.clear();
}

void PTZMove(const UID& target, uint8_t camera, EPTZActions action) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    zumiLog("PTZMove: camera " + std::to_string(camera) + " of " + target.account_name() + ", action " +
                std::to_string(int(action)),
            2);
    if (PtzSendMirrored(l, target, camera)) {
        if (action == EPTZActions::PanNegative)
            action = EPTZActions::PanPositive;
        else if (action == EPTZActions::PanPositive)
            action = EPTZActions::PanNegative;
    }
    const bool modern = PtzSendModern(l, target);
    if (action == EPTZActions::Home) {
        if (modern) {
            pb::PTZCameraControlMessage m;
            m.set_camera_id(camera);
            m.mutable_set_to_home();
            PtzSendCommand(l, target, m);
        } else {
            ZumiPackCameraHome pack;
            pack.feedId = camera;
            PtzSendPack(l, target, pack);
        }
        return;
    }
    struct Move {
        EPTZMotion axis;
        float modern, legacy;
    };
    static const Move kMoves[] = {
        {EPTZMotion::Tilt, 1.0f, -kPtzSendLegacyStep}, {EPTZMotion::Tilt, -1.0f, kPtzSendLegacyStep},
        {EPTZMotion::Pan, -1.0f, -kPtzSendLegacyStep}, {EPTZMotion::Pan, 1.0f, kPtzSendLegacyStep},
        {EPTZMotion::Zoom, 1.0f, kPtzSendLegacyStep},  {EPTZMotion::Zoom, -1.0f, -kPtzSendLegacyStep},
    };
    const int index = int(action);
    if (index < 0 || index > 5) return;
    const Move& mv = kMoves[index];
    if (modern) {
        pb::PTZCameraControlMessage m;
        m.set_camera_id(camera);
        PtzSendAxis(m.mutable_move(), mv.axis, mv.modern);
        PtzSendCommand(l, target, m);
        return;
    }
    const PTZVelocityMap motions{{mv.axis, mv.legacy}};
    PtzSendState& s = PtzSend();
    std::lock_guard g(s.moveLock);
    bool& flag = s.moving[{target, camera}];
    if (!flag) {
        flag = true;
        l.postSimulation(0, [target, camera, motions] { StartSimulateContinuousMove(target, camera, motions, 1); });
    }
    for (const auto& [axis, speed] : motions) {
        ZumiPackCameraPanTiltZoomContinuous pack;
        pack.feedId = camera;
        pack.pan = axis == EPTZMotion::Pan;
        pack.tilt = axis == EPTZMotion::Tilt;
        pack.zoom = axis == EPTZMotion::Zoom;
        int32_t direction = speed > 0 ? 1 : -1;
        if (axis == EPTZMotion::Pan && PtzSendMirrored(l, target, camera)) direction = -direction;
        pack.speed = direction;
        pack.active = 1;
        PtzSendPack(l, target, pack);
    }
}

void PTZStopMove(const UID& target, uint8_t camera, int mask) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    zumiLog("PTZStopMove: camera " + std::to_string(camera) + " of " + target.account_name() + ", axes " +
                std::to_string(mask),
            2);
    const bool pan = mask & int(EPTZMotion::Pan), tilt = mask & int(EPTZMotion::Tilt),
               zoom = mask & int(EPTZMotion::Zoom);
    if (PtzSendModern(l, target)) {
        pb::PTZCameraControlMessage m;
        m.set_camera_id(camera);
        auto* v = m.mutable_set_velocity();
        if (pan) v->set_pan(0);
        if (tilt) v->set_tilt(0);
        if (zoom) v->set_zoom(0);
        PtzSendCommand(l, target, m);
        return;
    }
    PtzSendState& s = PtzSend();
    std::lock_guard g(s.moveLock);
    s.moving[{target, camera}] = false;
    ZumiPackCameraPanTiltZoomContinuous pack;
    pack.feedId = camera;
    pack.pan = pan;
    pack.tilt = tilt;
    pack.zoom = zoom;
    pack.speed = 0;
    pack.active = 0;
    PtzSendPack(l, target, pack);
}

void StartSimulateContinuousMove(const UID& target, uint8_t camera, const PTZVelocityMap& motions, int step) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    PtzSendState& s = PtzSend();
    std::lock_guard g(s.moveLock);
    bool& flag = s.moving[{target, camera}];
    if (!flag || step >= kPTZSimulationSteps) {
        flag = false;
        return;
    }
    const auto speed = [&](EPTZMotion axis) -> std::optional<float> {
        const auto it = motions.find(axis);
        return it == motions.end() ? std::nullopt : std::optional<float>(it->second);
    };
    if (const auto zoom = speed(EPTZMotion::Zoom)) {
        ZumiPackCameraZoom pack;
        pack.feedId = camera;
        pack.zoom = *zoom;
        PtzSendPack(l, target, pack);
    } else if (speed(EPTZMotion::Pan) || speed(EPTZMotion::Tilt)) {
        // The first three steps ramp up, later ones keep the third's size.
        const float scale = l.panTiltSensitivity() * float(std::min(step, 3));
        ZumiPackCameraPanTilt pack;
        pack.feedId = camera;
        pack.pan = speed(EPTZMotion::Pan).value_or(0) * scale;
        pack.tilt = speed(EPTZMotion::Tilt).value_or(0) * scale;
        PtzSendPack(l, target, pack);
    }
    l.postSimulation(kPtzSendStepMs,
                     [target, camera, motions, step] { StartSimulateContinuousMove(target, camera, motions, step + 1); });
}

void PTZStepScreen(const UID& target, uint8_t camera, float dx, float dy) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    if (PtzSendMirrored(l, target, camera)) dx = -dx;
    if (PtzSendModern(l, target)) {
        pb::PTZCameraControlMessage m;
        m.set_camera_id(camera);
        auto* st = m.mutable_step_screen();
        if (dx != 0) st->set_x(dx);
        if (dy != 0) st->set_y(dy);
        PtzSendCommand(l, target, m);
        return;
    }
    ZumiPackCameraPanTilt pack;
    pack.feedId = camera;
    pack.pan = dx;
    pack.tilt = dy;
    PtzSendPack(l, target, pack);
}

void PTZStepZoom(const UID& target, uint8_t camera, float dz) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    if (PtzSendModern(l, target)) {
        pb::PTZCameraControlMessage m;
        m.set_camera_id(camera);
        m.mutable_step()->set_zoom(dz);
        PtzSendCommand(l, target, m);
        return;
    }
    // The camera packs carry zoom in hundredths.
    ZumiPackCameraZoom pack;
    pack.feedId = camera;
    pack.zoom = dz * 100;
    PtzSendPack(l, target, pack);
}

void PTZSetZoom(const UID& target, uint8_t camera, float zoom) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    if (!PtzSendModern(l, target)) return;
    pb::PTZCameraControlMessage m;
    m.set_camera_id(camera);
    m.mutable_set_to()->set_zoom(zoom);
    PtzSendCommand(l, target, m);
}

void PTZSetTrackingRegion(const UID& target, const tagRectF& given, uint8_t camera) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    for (const float edge : {given.left, given.top, given.right, given.bottom})
        if (!std::isfinite(edge)) {
            zumiLog("PTZSetTrackingRegion: a region with an edge that is not a number is refused", 1);
            return;
        }
    tagRectF r = given;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    for (float* edge : {&r.left, &r.top, &r.right, &r.bottom}) *edge = std::clamp(*edge, 0.0f, 1.0f);
    if (l.isMyself(target)) {
        if (l.ownCameraMirrored(camera)) r = {1 - r.right, r.top, 1 - r.left, r.bottom};
        l.startOwnTracker(camera, r);
        return;
    }
    if (!PtzSendProtobuf(l, target)) return;
    pb::PTZCameraControlMessage m;
    m.set_camera_id(camera);
    auto* region = m.mutable_set_tracking_region()->mutable_region();
    region->set_left(r.left);
    region->set_top(r.top);
    region->set_right(r.right);
    region->set_bottom(r.bottom);
    l.sendMessage({target}, m);
}

void PTZClearTrackingRegion(uint8_t camera, const UID& target) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    if (l.isMyself(target)) {
        l.stopOwnTracker(camera);
        return;
    }
    PTZSetTrackingRegion(target, tagRectF{}, camera);
}

void BroadcastPTZTrackingRegion(uint8_t camera, const tagRectF& region, bool throttle) {
    const ZumiPTZSendLinks l = PtzSendLinks();
    if (throttle) {
        PtzSendState& s = PtzSend();
        std::lock_guard g(s.throttleLock);
        const uint32_t now = l.nowMs();
        const auto it = s.lastBroadcast.find(camera);
        if (it != s.lastBroadcast.end() && now - it->second < kPtzSendThrottleMs) return;
        s.lastBroadcast[camera] = now;
    }
    l.postBroadcast([l, camera, region] {
        pb::PTZCameraControlMessage m;
        m.set_camera_id(camera);
        auto* r = m.mutable_update_tracking_region()->mutable_region();
        r->set_left(region.left);
        r->set_top(region.top);
        r->set_right(region.right);
        r->set_bottom(region.bottom);
        l.sendMessage({}, m);
    });
}
