#pragma once
// The RTC statistics stream: while the user is in a bridge meeting, the life of the peer
// connections (descriptions, candidates, states, tracks, devices) and statistics deltas go
// to a statistics server as JSON texts over a secure WebSocket. One process-wide instance;
// the operations are static and work on it.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/WebRTC/Media.h"
#include "Platform/WebRTC/PeerConnection.h"
#include "Platform/WebRTC/Stats.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class ZumiRTCStatsService {
public:
    // What the stream needs of a WebSocket: the client of the system plugs in here.
    class Socket {
    public:
        struct Events {
            std::function<void()> onConnected;
            std::function<void(const std::string& reason)> onClosed;
            std::function<void(const std::string& message)> onMessage;
            std::function<void(const std::string& text)> onError;
        };
        virtual ~Socket() = default;
        virtual void Connect(const std::string& host, const std::string& port, const std::string& path, Events events,
                             const std::string& origin, const std::string& userAgent) = 0;
        virtual void Send(const std::string& text) = 0;
        virtual void Close() = 0;
    };
    using SocketMaker = std::function<std::shared_ptr<Socket>()>;
    static void SetSocketMaker(SocketMaker maker);
    // The signed-in user's full address ("user@server/resource"), empty before sign-in.
    static void SetOwnAddressSource(std::function<std::string()> source);

    // Switching and configuration.
    static void SetEnabled(bool enabled, bool fromCommand);
    static void SetServer(const std::string& server);
    static void SetDefaultOrigin(const std::string& origin);
    static void SetMeetingIdOrigin(const std::string& meetingId, const std::string& origin);
    static bool IsEnabled();

    // The stream of one meeting.
    static void Start(const std::string& meetingAddress, const std::string& userRegion,
                      const std::string& breakoutAddress);
    static void Stop();

    // Feeding.
    static void CreatePeerConnection(int32_t id, const zrtc::PeerConnectionInterface::RTCConfiguration& config);
    static void CreateOffer(int32_t id);
    static void CreateOfferOnSuccess(int32_t id, const std::string& sdp);
    static void CreateOfferOnFailure(int32_t id);
    static void CreateAnswerOnSuccess(int32_t id, const std::string& sdp);
    static void SetLocalDescription(int32_t id, const std::string& sdp, const std::string& type);
    static void SetLocalDescriptionOnSuccess(int32_t id);
    static void SetLocalDescriptionOnFailure(int32_t id);
    static void SetRemoteDescription(int32_t id, const std::string& sdp, const std::string& type);
    static void SetRemoteDescriptionOnSuccess(int32_t id);
    static void SetRemoteDescriptionOnFailure(int32_t id);
    static void OnConnectionStateChange(int32_t id, int state);
    static void OnIceConnectionStateChange(int32_t id, int state);
    static void OnIceGatheringStateChange(int32_t id, int state);
    static void OnSignalingStateChange(int32_t id, int state);
    static void OnIceCandidate(int32_t id, const std::string& candidate, const std::string& sdpMid, int sdpMLineIndex);
    static void AddIceCandidate(int32_t id, const std::string& candidate, const std::string& sdpMid, int sdpMLineIndex);
    static void OnTrack(int32_t id, const std::string& kind, const std::string& trackId, const std::string& streamId);
    static void RemoveTrack(int32_t id, const std::string& kind, const std::string& trackId);
    static void OnAddStream(int32_t id, zrtc::MediaStreamInterface& stream);
    static void OnRemoveStream(int32_t id, zrtc::MediaStreamInterface& stream);
    static void SendGetStats(int32_t id, const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report);
    static void AddDevice(const std::string& name, const std::string& type, const std::string& deviceId);
    static void SetDevice(const std::string& deviceId, const std::string& type);
    // One entry of a peer connection, when the stream is switched on.
    static void SendEntry(int32_t id, const std::string& method, const Json::Value& value);
    // With the lock held and enabled tested by the caller.
    static void p_sendRTCStatsEntry(int32_t id, const std::string& method, const Json::Value& value);
    static std::recursive_mutex& Lock();

    // The values of the entries, as the statistics server reads them: a description
    // {"type", "sdp"}; a candidate {"candidate", "sdpMid", "sdpMLineIndex" as text}; an added
    // track "kind:id stream:streamId", a removed one "kind:id"; a stream its id, then
    // " audio:" and " video:" with each track's id.
    static Json::Value DescriptionValue(const std::string& type, const std::string& sdp);
    static Json::Value CandidateValue(const std::string& candidate, const std::string& sdpMid, int sdpMLineIndex);
    static std::string AddedTrackText(const std::string& kind, const std::string& trackId, const std::string& streamId);
    static std::string TrackText(const std::string& kind, const std::string& trackId);
    static std::string StreamText(zrtc::MediaStreamInterface& stream);

    // The state texts, by the media library's enumeration values.
    static std::string ConnectionStateText(int state);
    static std::string IceConnectionStateText(int state);
    static std::string IceGatheringStateText(int state);
    static std::string SignalingStateText(int state);
    // The delta of `report` against `previous` (null: everything counts as changed); false
    // when no object carries a time.
    static bool StatsDelta(const zrtc::RTCStatsReport& report, const zrtc::RTCStatsReport* previous, Json::Value& out);

    // Reports handed over for the stream also reach this sink (the statistics callback's
    // ten-second pace is checked through it).
    using Sink = std::function<void(int32_t, const zrtc::scoped_refptr<const zrtc::RTCStatsReport>&)>;
    static void SetSink(Sink sink);

private:
    struct State;
    static State& S();
    static void sendJson(const std::string& text);
    static void setConnected(bool connected);
    static void sendIdentity();
    static void sendKeepAlive();
    static void p_sendGlobalRTCStatsEntry(const std::string& method, const Json::Value& value);
    // Keeps a device entry built outside a stream for the next one, replacing the older one
    // under the same key; with the lock held.
    static void p_holdDeviceEntry(const std::string& key, const std::string& method, const Json::Value& value);
};
