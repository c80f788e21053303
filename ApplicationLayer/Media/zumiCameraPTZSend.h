#pragma once
// The sending side of steering a camera: a user's action on the pad or the picture (step,
// continuous move, stop, zoom, home, tracking region) as commands for the camera owner's
// zumi. A peer that takes protobuf PTZ messages (equipment flag 0x800) gets them as envelope
// type 4; any other peer gets the camera packs of channel 51, a continuous move then
// simulated by step packs every 200 ms. The own user's commands are applied to the local
// cameras the way a peer's message is (the transport does not deliver to itself); a mirrored
// own camera swaps left and right.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Inputs/zumiCameraControl.h"
#include "UIAbstraction/IUIQueryInterface.h"

class PackBuffer;
namespace zmt::camera::ptz::proto {
class PTZCameraControlMessage;
}

// The pad's actions; the signs are those of the protobuf move.
enum class EPTZActions : int {
    TiltPositive = 0,
    TiltNegative = 1,
    PanNegative = 2,
    PanPositive = 3,
    ZoomIn = 4,
    ZoomOut = 5,
    Home = 6,
};

// What the senders reach; the defaults are the running services, tests record instead.
struct ZumiPTZSendLinks {
    std::function<bool(const UID&)> isMyself;
    std::function<bool(const UID&)> takesProtobuf;
    std::function<bool(uint8_t camera)> ownCameraMirrored;
    // An empty target list is every peer.
    std::function<void(const std::vector<UID>&, const zmt::camera::ptz::proto::PTZCameraControlMessage&)> sendMessage;
    std::function<void(const UID&, const std::shared_ptr<PackBuffer>&)> sendPack;
    std::function<void(const zmt::camera::ptz::proto::PTZCameraControlMessage&)> applyOwn;
    std::function<void(uint8_t camera, const tagRectF& region)> startOwnTracker;
    std::function<void(uint8_t camera)> stopOwnTracker;
    // The simulation's next step after `delayMs` (the global concurrent queue 1); a
    // broadcast on the global sequential queue.
    std::function<void(uint32_t delayMs, std::function<void()> task)> postSimulation;
    std::function<void(std::function<void()> task)> postBroadcast;
    std::function<uint32_t()> nowMs;
    std::function<float()> panTiltSensitivity;
};
ZumiPTZSendLinks ZumiDefaultPTZSendLinks();
// Entries left empty take the defaults; the continuous-move and throttle tables are cleared.
void ZumiSetPTZSendLinks(ZumiPTZSendLinks links);

// A legacy continuous move ends by itself after this many step packs (about 20 s).
constexpr int kPTZSimulationSteps = 100;

void PTZMove(const UID& target, uint8_t camera, EPTZActions action);
// `mask`: the axes to stop, bits of EPTZMotion (1 zoom, 2 pan, 4 tilt).
void PTZStopMove(const UID& target, uint8_t camera, int mask);
void PTZStepScreen(const UID& target, uint8_t camera, float dx, float dy);
void PTZStepZoom(const UID& target, uint8_t camera, float dz);
// Protobuf peers and the own cameras only.
void PTZSetZoom(const UID& target, uint8_t camera, float zoom);
// The region is put in order and clamped to the picture; one with an edge that is not a
// number is refused. A legacy peer gets nothing.
void PTZSetTrackingRegion(const UID& target, const tagRectF& region, uint8_t camera);
void PTZClearTrackingRegion(uint8_t camera, const UID& target);
// Every peer is shown the region the own tracker follows; with `throttle`, at most one
// broadcast per camera in 201 ms.
void BroadcastPTZTrackingRegion(uint8_t camera, const tagRectF& region, bool throttle);
void StartSimulateContinuousMove(const UID& target, uint8_t camera, const PTZVelocityMap& motions, int step);
