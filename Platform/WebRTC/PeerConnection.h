#pragma once
// Peer connections and data channels as the call code uses them. The implementation runs
// on GStreamer (zumi_webrtc); this header carries no GStreamer type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Platform/WebRTC/Jsep.h"
#include "Platform/WebRTC/Media.h"
#include "Platform/WebRTC/PeerConnectionError.h"
#include "Platform/WebRTC/RefCount.h"
#include "Platform/WebRTC/Stats.h"
#include "Platform/WebRTC/Thread.h"

namespace zrtc {

// The remote candidates one connection takes from its peer. A peer gathers a few dozen at
// most (a host one per address and protocol, one reflexive per STUN server, a relayed one per
// TURN server): the bound is well above that, so a flood cannot fill ICE's check lists.
inline constexpr size_t kMaxRemoteCandidates = 256;

enum class Priority { kVeryLow, kLow, kMedium, kHigh };

struct DataChannelInit {
    bool reliable = false;  // kept for callers that still set it; ordered/retransmits decide
    bool ordered = true;
    std::optional<int> maxRetransmitTime;
    std::optional<int> maxRetransmits;
    std::string protocol;
    bool negotiated = false;
    int id = -1;
    std::optional<Priority> priority;
};

struct DataBuffer {
    DataBuffer(std::string bytes, bool isBinary) : data(std::move(bytes)), binary(isBinary) {}
    explicit DataBuffer(const std::string& text) : data(text), binary(false) {}
    size_t size() const { return data.size(); }
    std::string data;
    bool binary;
};

class DataChannelObserver {
public:
    virtual ~DataChannelObserver() = default;
    virtual void OnStateChange() = 0;
    virtual void OnMessage(const DataBuffer& buffer) = 0;
    // The same, the message handed over: an observer that keeps it takes it without a copy.
    virtual void OnMessageOwned(DataBuffer&& buffer) { OnMessage(buffer); }
    virtual void OnBufferedAmountChange(uint64_t sentDataSize) {}
    virtual bool IsOkToCallOnTheNetworkThread() { return false; }
};

class DataChannelInterface : public RefCountInterface {
public:
    enum DataState { kConnecting, kOpen, kClosing, kClosed };
    static const char* DataStateString(DataState state);

    virtual void RegisterObserver(DataChannelObserver* observer) = 0;
    virtual void UnregisterObserver() = 0;
    virtual std::string label() const = 0;
    virtual bool reliable() const = 0;
    virtual bool ordered() const = 0;
    virtual std::optional<int> maxRetransmitsOpt() const = 0;
    virtual std::string protocol() const = 0;
    virtual bool negotiated() const = 0;
    // The stream id on the wire; -1 until the transport has chosen it.
    virtual int id() const = 0;
    virtual Priority priority() const = 0;
    virtual DataState state() const = 0;
    virtual uint64_t buffered_amount() const = 0;
    // False when the channel is not open or the transport refuses the message.
    virtual bool Send(const DataBuffer& buffer) = 0;
    // The same, the bytes handed over: the transport keeps them without a copy. The buffer
    // is left as it was when the send is refused before it was taken.
    virtual bool SendOwned(DataBuffer&& buffer) { return Send(buffer); }
    virtual void Close() = 0;

protected:
    ~DataChannelInterface() override = default;
};

class CreateSessionDescriptionObserver : public RefCountInterface {
public:
    // Takes ownership of the description.
    virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
    virtual void OnFailure(RTCError error) = 0;

protected:
    ~CreateSessionDescriptionObserver() override = default;
};

class SetSessionDescriptionObserver : public RefCountInterface {
public:
    virtual void OnSuccess() = 0;
    virtual void OnFailure(RTCError error) = 0;

protected:
    ~SetSessionDescriptionObserver() override = default;
};

class PeerConnectionInterface : public RefCountInterface {
public:
    enum SignalingState { kStable, kHaveLocalOffer, kHaveLocalPrAnswer, kHaveRemoteOffer, kHaveRemotePrAnswer, kClosed };
    enum IceGatheringState { kIceGatheringNew, kIceGatheringGathering, kIceGatheringComplete };
    enum IceConnectionState { kIceConnectionNew, kIceConnectionChecking, kIceConnectionConnected,
                              kIceConnectionCompleted, kIceConnectionFailed, kIceConnectionDisconnected,
                              kIceConnectionClosed };
    enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
    enum IceTransportsType { kNone, kRelay, kNoHost, kAll };
    enum BundlePolicy { kBundlePolicyBalanced, kBundlePolicyMaxBundle, kBundlePolicyMaxCompat };
    enum RtcpMuxPolicy { kRtcpMuxPolicyNegotiate, kRtcpMuxPolicyRequire };
    enum class SdpSemantics { kPlanB, kUnifiedPlan };
    enum ContinualGatheringPolicy { GATHER_ONCE, GATHER_CONTINUALLY };

    struct IceServer {
        std::vector<std::string> urls;
        std::string username;
        std::string password;
    };

    struct RTCConfiguration {
        std::vector<IceServer> servers;
        IceTransportsType type = kAll;
        BundlePolicy bundle_policy = kBundlePolicyMaxBundle;
        RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
        SdpSemantics sdp_semantics = SdpSemantics::kUnifiedPlan;
        ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
        int ice_candidate_pool_size = 0;
        std::optional<int> ice_check_min_interval;
        bool disable_ipv6 = false;
        std::string http_proxy;  // "http://host:port"
        // Our own switch: candidates only on 127.0.0.1 (tests; the media stack gathers
        // nothing on lo otherwise).
        bool loopback_only = false;
        // How long received media waits for late packets (the jitter buffer), in ms: short
        // enough for a call to stay under 150 ms mouth to ear.
        int receive_latency_ms = 50;
        // How long a peer that was sending media may stay silent, in ms, before the ICE
        // connection reads disconnected; unset, the layer's default.
        std::optional<int> ice_connection_receiving_timeout;
    };

    struct RTCOfferAnswerOptions {
        int offer_to_receive_video = -1;
        int offer_to_receive_audio = -1;
        bool voice_activity_detection = true;
        bool ice_restart = false;
        bool use_rtp_mux = true;
    };

    virtual void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
    virtual void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
    // Both take ownership of the description.
    virtual void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;
    virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;
    // Our parser's verdict: false for a candidate that does not read or fits no section, and
    // for each one past kMaxRemoteCandidates; the same candidate again is taken once (true).
    virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
    virtual RTCErrorOr<scoped_refptr<DataChannelInterface>> CreateDataChannelOrError(const std::string& label,
                                                                                    const DataChannelInit* config) = 0;
    virtual SignalingState signaling_state() = 0;
    virtual IceConnectionState ice_connection_state() = 0;
    virtual PeerConnectionState peer_connection_state() = 0;
    // Why the connection refused its peer for not proving its identity (its DTLS certificate
    // is not the fingerprint its description announced); empty while it has not.
    virtual std::string refused_peer_identity() const { return {}; }
    virtual IceGatheringState ice_gathering_state() = 0;
    // The applied descriptions (the last ones set successfully), or null; each is valid until
    // the next one replaces it (read on the signaling thread).
    virtual const SessionDescriptionInterface* local_description() const = 0;
    virtual const SessionDescriptionInterface* remote_description() const = 0;
    // A report on the signaling thread: the candidates as this layer gathered and received
    // them (their types from our own knowledge) and the transport. What the media stack
    // cannot tell honestly stays absent.
    virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;
    virtual void Close() = 0;

    // Media. A track goes to an unused negotiated transceiver of its kind, or to a new one.
    virtual RTCErrorOr<scoped_refptr<RtpSenderInterface>> AddTrack(scoped_refptr<MediaStreamTrackInterface> track,
                                                                   const std::vector<std::string>& streamIds) {
        return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media here");
    }
    virtual RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
        scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) {
        return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media here");
    }
    virtual RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(MediaType mediaType,
                                                                              const RtpTransceiverInit& init) {
        return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media here");
    }
    // Stops the sender sending: its track is cleared and its transceiver no longer sends.
    virtual RTCError RemoveTrackOrError(scoped_refptr<RtpSenderInterface> sender) {
        return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media here");
    }
    bool RemoveTrack(RtpSenderInterface* sender) {
        return RemoveTrackOrError(scoped_refptr<RtpSenderInterface>(sender)).ok();
    }
    // A ceiling on what the whole connection sends, every sender together (an unset or
    // non-positive maximum lifts it). The senders' own rates stay below it: the audio ones
    // keep theirs, the video ones share what is left.
    struct BitrateSettings {
        std::optional<int> min_bitrate_bps;
        std::optional<int> start_bitrate_bps;
        std::optional<int> max_bitrate_bps;
    };
    virtual RTCError SetBitrate(const BitrateSettings& bitrate) {
        return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media here");
    }
    // The next statistics request reads everything afresh.
    virtual void ClearStatsCache() {}
    virtual std::vector<scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const { return {}; }
    virtual std::vector<scoped_refptr<RtpSenderInterface>> GetSenders() const { return {}; }
    virtual std::vector<scoped_refptr<RtpReceiverInterface>> GetReceivers() const { return {}; }

protected:
    ~PeerConnectionInterface() override = default;
};

class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void OnSignalingChange(PeerConnectionInterface::SignalingState newState) = 0;
    virtual void OnDataChannel(scoped_refptr<DataChannelInterface> channel) = 0;
    virtual void OnRenegotiationNeeded() {}
    virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState newState) {}
    virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState newState) {}
    virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState newState) = 0;
    virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
    // Remote streams, grouped by the stream ids (msid) of the remote description, as it is
    // applied; a stream is removed when its last track stops being received.
    virtual void OnAddStream(scoped_refptr<MediaStreamInterface> stream) {}
    virtual void OnRemoveStream(scoped_refptr<MediaStreamInterface> stream) {}
    virtual void OnAddTrack(scoped_refptr<RtpReceiverInterface> receiver,
                            const std::vector<scoped_refptr<MediaStreamInterface>>& streams) {}
    virtual void OnRemoveTrack(scoped_refptr<RtpReceiverInterface> receiver) {}
    virtual void OnTrack(scoped_refptr<RtpTransceiverInterface> transceiver) {}
};

struct PeerConnectionDependencies {
    explicit PeerConnectionDependencies(PeerConnectionObserver* o) : observer(o) {}
    PeerConnectionObserver* observer;
};

class PeerConnectionFactoryInterface : public RefCountInterface {
public:
    virtual RTCErrorOr<scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
        const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) = 0;
    virtual scoped_refptr<AudioSourceInterface> CreateAudioSource(const AudioOptions& options) {
        return scoped_refptr<AudioSourceInterface>(new RefCountedObject<AudioSource>(false, options));
    }
    virtual scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label, AudioSourceInterface* source) {
        return zrtc::CreateAudioTrack(label, scoped_refptr<AudioSourceInterface>(source));
    }
    virtual scoped_refptr<VideoTrackInterface> CreateVideoTrack(scoped_refptr<VideoTrackSourceInterface> source,
                                                                const std::string& trackId) {
        return zrtc::CreateVideoTrack(trackId, std::move(source));
    }
    virtual scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& streamId) {
        return CreateMediaStream(streamId);
    }
    // The voice engine's audio state: the device module's transport, the mixer, the processing.
    virtual scoped_refptr<AudioState> audio_state() const { return nullptr; }
    // The device module the factory was given, or null.
    virtual scoped_refptr<AudioDeviceModule> audio_device_module() const { return nullptr; }

protected:
    ~PeerConnectionFactoryInterface() override = default;
};

// A simulated network on the receive path of the streams linked from now on: the fraction
// of packets dropped and a rate limit in kbit/s (each unset: none).
void SetReceiveNetworkSimulation(std::optional<double> lossFraction, std::optional<double> bandwidthKbps);
// A lossy network in front of the receiving RTP sessions of every connection: the fraction
// of RTP packets (retransmissions included) dropped before the jitter buffer sees them, where
// a lost packet can still be asked for again (unset: none).
void SetReceiveWireLoss(std::optional<double> lossFraction);

// First thing in main(), before anything starts OpenSSL: OpenSSL then leaves its memory to
// the end of the process rather than freeing it in an exit handler. The media stack's GLib
// and GStreamer threads that ran DTLS (timers on GLib's shared thread pool among them) end
// when GLib lets them, also while the process exits, and each frees its OpenSSL thread
// state as it ends: freed by OpenSSL's exit handler as well, that state was freed twice.
// Starting the media stack calls it too, which helps only when nothing started OpenSSL
// earlier.
void PrepareProcessForMediaStack();

// Observers are called on the signaling thread; the threads must outlive the factory and
// its connections. Null when the media stack cannot start.
// Without an audio state the factory makes its own. With a device module the factory
// initialises it, gives it the audio state's processing settings and registers the state's
// transport with it: its microphone then feeds every sending audio track and its speaker
// plays the mix of the received ones. The module's streams are started by its owner.
scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    Thread* networkThread, Thread* workerThread, Thread* signalingThread, scoped_refptr<AudioState> audioState = nullptr,
    scoped_refptr<AudioDeviceModule> audioDeviceModule = nullptr);

}  // namespace zrtc
