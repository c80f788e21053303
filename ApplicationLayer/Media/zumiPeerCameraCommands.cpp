/*
 * Translates a camera command into the protobuf PTZ message, either as serialized bytes or sent to
 * one peer over the protobuf transport. Both ways go through the same builder, so they carry the
 * same content for the same command.
 */
#include "ApplicationLayer/Media/zumiPeerCameraCommands.h"

#include <vector>

#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiCameraPTZMessage.pb.h"

namespace {
using PeerPtzMessage = zmt::camera::ptz::proto::PTZCameraControlMessage;

// A template because the step, velocity and set-to parts are different message types with the same
// setters. An axis without a value stays unset, which differs from sending 0.
template <class Axes>
void PeerPtzAxes(Axes* axes, const ZumiPeerCameraCommand& c) {
    if (c.pan) axes->set_pan(*c.pan);
    if (c.tilt) axes->set_tilt(*c.tilt);
    if (c.zoom) axes->set_zoom(*c.zoom);
}

PeerPtzMessage PeerPtzBuild(const ZumiPeerCameraCommand& c) {
    PeerPtzMessage m;
    m.set_camera_id(c.feedId);
    using K = ZumiPeerCameraCommand::Kind;
    switch (c.kind) {
    // Calling the mutable accessor is enough: it marks the part as present, with no field to fill
    // in.
    case K::Home: m.mutable_set_to_home(); break;
    case K::Step: PeerPtzAxes(m.mutable_step(), c); break;
    // Stopping is sent as zero velocity, for the named axes only. With pan 0.5 and no tilt, the
    // message carries pan 0 and no tilt at all.
    case K::StopAxes: {
        ZumiPeerCameraCommand zero = c;
        if (zero.pan) zero.pan = 0.0f;
        if (zero.tilt) zero.tilt = 0.0f;
        if (zero.zoom) zero.zoom = 0.0f;
        PeerPtzAxes(m.mutable_set_velocity(), zero);
        break;
    }
    // Pan travels as x and tilt as y; a zoom value in the command is not sent.
    case K::StepScreen: {
        auto* s = m.mutable_step_screen();
        if (c.pan) s->set_x(*c.pan);
        if (c.tilt) s->set_y(*c.tilt);
        break;
    }
    case K::SetTo: PeerPtzAxes(m.mutable_set_to(), c); break;
    case K::TrackRegion: {
        auto* r = m.mutable_set_tracking_region()->mutable_region();
        r->set_left(c.region.left);
        r->set_top(c.region.top);
        r->set_right(c.region.right);
        r->set_bottom(c.region.bottom);
        break;
    }
    }
    return m;
}
}  // namespace

std::string ZumiEncodePeerCameraCommand(const ZumiPeerCameraCommand& command) {
    return PeerPtzBuild(command).SerializeAsString();
}

void ZumiSendPeerCameraCommand(const UID& peer, const ZumiPeerCameraCommand& command) {
    const auto transport = ZumiNetworkManager::GetProtobufTransport();
    // Without a transport or with a null peer, the command is dropped and the caller is not told.
    if (!transport || peer.IsNull()) return;
    transport->SendMessage(kZumiProtobufCameraPTZ, PeerPtzBuild(command), std::vector<ZumiNetUID>{peer.id()}, true);
}
