#pragma once
// A transport over one WebRTC peer connection: its data channels carry the connection's
// framed packs, its status follows the peer connection, and a closed peer connection is
// replaced with a randomised back-off.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiTransport.h"
#include "Network/ZumiTurnService.h"
#include "Platform/WebRTC/Jsep.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace Json {
class Value;
}

class ZumiNetwork;
class ZumiTransportWebRTC;

class ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    enum SDP_TYPE { kOffer = 0, kAnswer = 1 };
    virtual ~ZumiTransportWebrtcNegotiationHandlerInterface() = default;
    virtual void HandleSdp(SDP_TYPE type, const std::string& sdp) = 0;
    virtual void HandleIceCandidate(const std::string& candidateJson, bool addressIsPrivate,
                                    const std::string& protocol) = 0;
    virtual void OnIceGatheringComplete() {}
    virtual void OnIceConnectionConnected(const std::string& information) {}
    virtual void OnIceConnectionFailed(const std::string& information) {}
    // The peer did not prove its identity (`why`): the connection is closed and not made again.
    virtual void OnPeerIdentityRefused(const std::string& why) {}
    virtual void OnIceConnectionDisconnected() {}
    virtual void OnProcessOfferAnswerComplete() {}
};

// The send parameters of one local video track, as its sender gives them and the
// transport keeps them (the SSRCs are filled by the description editing).
struct VideoTrackParams {
    std::vector<std::string> layers;  // one entry per simulcast layer; only the count matters
    int32_t codec = 0;                // 0 VP8, 1 VP9, anything else: no preference
    int32_t maxHeight = -1;           // the receiver's limit; negative: none
    int32_t width = -1;
    int32_t height = -1;
    int32_t framerate = -1;
    std::vector<uint32_t> ssrcs;
    std::vector<zrtc::SsrcGroup> ssrcGroups;
};

class ZumiTransportWebrtcDataChannelObserverInterface {
public:
    virtual ~ZumiTransportWebrtcDataChannelObserverInterface() = default;
    virtual void OnMessage(const zrtc::DataBuffer& buffer) = 0;
    virtual void OnDataChannelConnected(const std::string& label) = 0;
    virtual void OnDataChannelDisconnected(const std::string& label) = 0;
};

// Where the transport's work runs and what it reads: the network's connecting queue, the
// dispatch scheduler, the millisecond tick, the random source and the peer-connection
// factory. Tests replace them to run in virtual time over a fake peer connection.
struct ZumiTransportWebRTCEnv {
    using Task = std::function<void()>;
    std::function<void(Task)> post;  // empty: the network has no connecting queue
    std::function<void(uint32_t delayMs, Task)> postAfter;
    std::function<uint32_t()> nowMs;
    std::function<uint32_t()> random32;
    std::function<zrtc::scoped_refptr<zrtc::PeerConnectionInterface>(
        const zrtc::PeerConnectionInterface::RTCConfiguration&, zrtc::PeerConnectionObserver*)>
        createPeerConnection;
    // The configured screen-sharing bandwidth scale; empty: none set.
    std::function<std::optional<float>()> screenShareBandwidthScale;
    // The statistics stream; empty until network diagnostics fill it. `detail` is the entry's
    // value: a text as it is, any other value as compact JSON, none as an empty text.
    std::function<void(int connectionIndex, const std::string& event, const std::string& detail)> report;

    static ZumiTransportWebRTCEnv ForNetwork(ZumiNetwork* network);
};

class ZumiTransportWebRTC : public ZumiTransport {
public:
    // Who receives the remote side's streams (the call or the conference).
    class ReceiveStreamObserverInterface {
    public:
        virtual ~ReceiveStreamObserverInterface() = default;
        virtual void OnAddStream(ZumiTransportWebRTC* transport,
                                 zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) = 0;
        virtual void OnRemoveStream(ZumiTransportWebRTC* transport,
                                    zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) = 0;
        // A stream already reported gained a track (from the remote msid of a later offer),
        // or a track left a stream that stays.
        virtual void OnStreamChanged(ZumiTransportWebRTC* transport,
                                     zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {}
    };

    static constexpr size_t kMaxPendingSends = 20;
    // What a peer may give before its session is negotiated: its whole gathering many times over.
    static constexpr size_t kMaxStoredRemoteCandidates = 256;
    // How long a peer may send nothing before its connection reads disconnected.
    static constexpr int kIceReceivingTimeoutMs = 20000;
    static constexpr uint16_t kFramePack = 0xA812;
    static constexpr uint16_t kFrameProtobuf = 0xB759;

    explicit ZumiTransportWebRTC(ZumiNetwork* network);
    ZumiTransportWebRTC(ZumiNetwork* network, ZumiTransportWebRTCEnv env);
    ~ZumiTransportWebRTC() override;

    void Connect() override;
    void Disconnect() override;
    int Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) override;
    int SendRaw(const uint8_t* data, int length, bool binary, const ZumiSendDescriptor& descriptor);
    std::string GetDescription() override;
    int GetKind() override { return kZumiTransportWebRTC; }
    int GetBytesSent() override;
    int GetBytesReceived() override;
    int GetSendRate() override;
    int GetReceiveRate() override;
    int GetPriority() override { return 6; }
    // From the last statistics report; none before the peer connection has one.
    std::optional<std::pair<double, double>> GetBandwidthAverages() override;
    void AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;
    void RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;

    void AddDataChannel(const std::string& label, const zrtc::DataChannelInit& init);
    // The channels of AddDataChannel are not made with the connections to come: a peer that
    // is not one of our clients reads nothing on them, and a standard one refuses the data
    // section they would add to a call it placed without one.
    void ForgoDataChannels();
    // A data channel made on the connection as it is now, once an exchange gave it its data
    // section (the channels of AddDataChannel are made with the connection, before any).
    // Nothing without a connection; the observers hear when it opens.
    void OpenDataChannel(const std::string& label, const zrtc::DataChannelInit& init);
    void AddDataChannelObserver(const std::shared_ptr<ZumiTransportWebrtcDataChannelObserverInterface>& observer);
    void SetNegotiationHandler(std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> handler);
    // Clears the handler only while it is still `handler` (a later one set meanwhile stays).
    void ReleaseNegotiationHandler(const std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface>& handler);
    std::shared_ptr<ZumiWebRTCStats> GetStats(bool refresh);
    void Dispatch(std::function<void()> task);

    // A received offer or answer ({"type","sdp"}); true when accepted for processing.
    bool OnRecvNegotiation(const std::string& text);
    // The same, for a sender that keeps what it hands over and hands it again after the next
    // exchange: an offer that meets an offer of this side being made or an exchange under way
    // is refused and not kept. Kept, it would be answered later besides the sender's own copy,
    // and the sender, holding it as refused, would build its next offer on a description the
    // peer connection has already left.
    bool OnRecvNegotiationOrRefuse(const std::string& text);
    bool IsImpolitePeer();
    bool IsImpolitePeerBySessionId(const std::string& receivedSessionId);
    // Who yields when both sides of a call started a session at once: decided by the two
    // users' ids alone, so both sides reach opposite answers whatever their offers are.
    // The mark makes this side impolite whatever the ids.
    bool IsImpolitePeerByIdentity();
    void SetImpoliteMark(bool on) { impoliteMark_ = on; }
    // The signalling has chosen the other side's session: its next offer is taken even when
    // an offer of ours is pending or being made (ours goes, and is made again afterwards),
    // whatever the politeness rules say. Over Jingle the session's glare is decided there.
    void YieldToNextRemoteOffer() { yieldToNextOffer_ = true; }
    bool IsLocalPendingOffer(const std::string& sdp);
    // The signalling will not have this pending offer answered (it changes nothing the other
    // side must hear of, or the other side refused it): it is dropped unapplied, and the
    // next exchange may start. False when it is not the pending offer.
    bool AbandonLocalOffer(const std::string& sdp);
    // As AbandonLocalOffer, for an offer the signalling cannot have answered now (an exchange
    // of the other side's runs): it is made again once the exchange under way has ended. What
    // it carried (a new track's section) is asked for by nothing else: the media stack asked
    // once, and asks again only for a change made after the offer.
    bool PostponeLocalOffer(const std::string& sdp);
    // A remote candidate ({"candidate","sdpMid","sdpMLineIndex"}) of the given session.
    void AddRemoteIceCandidate(const std::string& sessionId, const std::string& candidateJson);
    void OnRenegotiationNeeded();
    bool HasNegotiationMark();
    // No exchange under way or waiting: no mark, no offer of ours unanswered, none of the
    // other side's put off, and no renegotiation asked for that has not made its offer.
    bool IsNegotiationIdle();

    void SetInitiator(bool initiator) { isInitiator_ = initiator; }
    bool IsInitiator() const { return isInitiator_; }
    void SetReconnectOnClose(bool on) { reconnectOnClose_ = on; }
    void SetForceRelay(bool on) { forceRelay_ = on; }
    bool ForceRelay() const { return forceRelay_; }
    int ConnectionIndex() const { return connectionIndex_; }
    const std::string& StreamId() const { return streamId_; }
    int ReconnectAttempts() const { return reconnectAttempts_; }
    size_t PendingSendCount();
    bool HasPeerConnection();
    // The current peer connection (null when none), e.g. for its senders' touch tones.
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> GetPeerConnection() { return p_Pc(); }

    // Local media. Each posts its work to the connecting queue; tracks are attached to a
    // peer connection only once its first exchange has completed.
    void AddAudioTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track);
    void RemoveAudioTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track);
    void AddVideoTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, bool useTrackIdAsStreamId,
                       VideoTrackParams params);
    void RemoveVideoTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, bool stopTransceiver);
    void Mute(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, bool mute);
    void UpdateVideoTrackResolution(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, int32_t width,
                                    int32_t height, int32_t framerate);
    void SetVideoSenderMaxHeight(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, int32_t maxHeight);
    // Every local video track's: at most `maxHeight` rows (what the other side asked for), and
    // whether its encodings send at all (a paused track keeps its section and its source).
    void SetVideoSendersMaxHeight(int32_t maxHeight);
    void SetVideoSending(bool on);
    // Caller's thread, under the stream lock: a new observer hears of the streams there are.
    void SetReceiveStreamObserver(const std::shared_ptr<ReceiveStreamObserverInterface>& observer);
    void RemoveReceiveStreamObserver(const std::shared_ptr<ReceiveStreamObserverInterface>& observer);
    size_t RemoteStreamCount();
    // The two media options; set before the transport connects.
    void SetReuseIdleTransceivers(bool on) { reuseIdleTransceivers_ = on; }
    void SetKeepMidHeaderExtension(bool on) { keepMidHeaderExtension_ = on; }
    // Every peer connection starts with one sending audio and one sending video section (no
    // track yet), so its first exchange negotiates all a call needs: the tracks that come
    // later take those sections over without another exchange. Set before the transport
    // connects.
    void SetMediaSectionsUpFront(bool on) { mediaSectionsUpFront_ = on; }
    // The stored send parameters of a track id (a default record when there is none); read
    // on the connecting queue, so never called from there.
    VideoTrackParams VideoSendParams(const std::string& trackId);

    // Bits per second for a frame size and rate; scale is the screen-sharing bandwidth
    // scale (none: 1).
    static int32_t MaxBitrateForResolution(int32_t width, int32_t height, int32_t framerate, bool screencast,
                                           std::optional<float> scale = std::nullopt);
    // Which of three simulcast layers stay active for a frame size and the receiver's limit.
    static std::array<bool, 3> ActiveSimulcastLayers(int32_t width, int32_t height, int32_t maxHeight);
    // A track asked for as simulcast that this engine sends as one layer: the factor that
    // layer is scaled down by so it stays within the receiver's limit (none when it fits,
    // when no limit is known, or for a limit of 0 or less, which the one layer cannot meet
    // without sending nothing).
    static std::optional<double> SingleLayerScaleDown(int32_t height, int32_t maxHeight);
    // Edits a local offer or answer before it is stored, applied or sent (connecting queue).
    void MungeLocalDescription(zrtc::SessionDescriptionInterface* description);

    // The ICE servers of a peer connection from the network's list: STUN kept, TURN only
    // with both a username and a credential. Usernames reach the log pseudonymised.
    static std::vector<zrtc::PeerConnectionInterface::IceServer> BuildIceServers(
        const std::vector<ZumiIceServer>& servers);
    // "http://user:password@host:port" with the credentials percent-encoded; empty without a host.
    static std::string BuildProxyUri(const ZumiNetworkProxySettings& proxy);
    // The proxy of a peer connection whose relays are `servers`: none when every TURN server
    // is in the proxy's bypass list (the relays are reached directly), else BuildProxyUri.
    static std::string BuildProxyUri(const ZumiNetworkProxySettings& proxy, const std::vector<ZumiIceServer>& servers);
    std::map<std::string, zrtc::DataChannelInit> DataChannelDefinitions();
    void SetLoopbackOnly(bool on) { loopbackOnly_ = on; }
    // The text form of one framed message, exposed for the tests and the benchmark.
    static std::string Frame(uint16_t code, const uint8_t* data, int length);
    // The ICE username fragment and DTLS fingerprint of a description's first section: they
    // change only when the peer connection behind it is a new one (or restarts ICE).
    static std::string TransportKey(const std::string& sdp);
    // An offer's session id, version and transport key; the answer as sent carries it, so an
    // answer to an offer no longer pending is told apart.
    static std::string OfferIdentity(const std::string& sdp);
    static std::string MarkAnswer(const std::string& answerSdp, const std::string& offerSdp);
    static std::string AnsweredOffer(const std::string& answerSdp);

private:
    class Observer;
    class ChannelObserver;
    struct ChannelEntry {
        zrtc::scoped_refptr<zrtc::DataChannelInterface> channel;
        std::shared_ptr<ChannelObserver> observer;
        // Fixed for the channel's life: read once, not for every message (the layer asks
        // webrtcbin for each, under the lock its streaming threads take).
        bool reliable = false;
        zrtc::Priority priority = zrtc::Priority::kLow;
        // The furthest state the observers were told of: each change reaches them once.
        zrtc::DataChannelInterface::DataState told = zrtc::DataChannelInterface::kConnecting;
    };
    struct PendingSend {
        zrtc::DataBuffer buffer;
        ZumiSendDescriptor descriptor;
    };

    void p_Post(std::function<void()> task);
    // A delayed task does not keep the transport alive: it runs only while another reference
    // is left (a released transport needs neither its checks nor its next offer).
    void p_PostAfter(uint32_t delayMs, std::function<void()> task);
    void p_ConnectOnQueue();
    void p_ComputeStatus();
    void p_OnIceConnectionChange(zrtc::PeerConnectionInterface::IceConnectionState state);
    bool iceReportedConnected_ = false;  // the handler heard "connected" since the last other state
    void p_SetStatus(connection_status_enum status);
    void p_ScheduleReconnect();
    void p_ReconnectAttempt();
    void p_StartReconnectCheck();
    bool p_CreatePeerConnection();
    void p_ClosePeerConnection();
    void p_ResetPerConnection();
    uint32_t p_AcquireCreateOfferMark();
    bool p_DropLocalOffer(const std::string& sdp, bool again);
    // No mark and no offer of ours pending: an offer may be made now.
    bool p_MayOfferNow();
    void p_ReleaseCreateOfferMark(uint32_t id);
    // `renegotiation`: a failed offer is asked for again once an offer can be made.
    void p_CreateOffer(uint32_t id, bool onConnect, bool renegotiation = false);
    void p_OnCreateOfferSuccess(uint32_t id, std::string sdp, std::string sessionId);
    int p_QueueMessage(std::string message, bool binary, const ZumiSendDescriptor& descriptor);
    zrtc::DataChannelInterface* p_ChooseChannel(const std::vector<ChannelEntry>& channels,
                                                const ZumiSendDescriptor& descriptor);
    ChannelEntry p_MakeChannelEntry(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel);
    // Enters the channel and tells the observers the state it reads already: a channel opens
    // on the media stack's threads, and may do so before its observer is registered.
    // `logChange`: a change told now is logged as the state callback logs it.
    void p_AddChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel, bool logChange);
    // Tells the observers of a state the channel reached that they were not told yet.
    void p_TellChannelState(zrtc::DataChannelInterface* channel, bool logChange);
    std::vector<ChannelEntry> p_Channels();
    void p_FlushPendingSends();
    void p_FlushPendingSends(const std::vector<ChannelEntry>& channels);
    void p_SendOnQueue(zrtc::DataBuffer buffer, const ZumiSendDescriptor& descriptor);
    void p_OnMessage(zrtc::DataBuffer&& buffer);
    void p_DetachObserver();
    void p_DeliverMessage(const zrtc::DataBuffer& buffer);
    void p_OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface> channel);
    void p_OnDataChannelStateChange(zrtc::DataChannelInterface* channel);
    // 0 when the offer is not processed now; an offer that meets an offer being created or
    // an exchange under way is kept (as `message`) for the retry that follows it. `retried`:
    // the offer is the kept one, taken out for its retry. `keep` false: refused instead of kept.
    uint32_t p_AcquireProcessOfferLock(const std::string& offerSessionId, const std::string& offerSdp,
                                       const std::string& message, bool retried, bool keep);
    bool p_RecvNegotiation(const std::string& text, bool retried, bool keep = true);
    bool p_IsCurrent(uint32_t id);
    void p_RetryDeferredOffer();
    void p_ProcessOffer(uint32_t id, std::shared_ptr<zrtc::SessionDescriptionInterface> offer);
    bool p_OfferNeedsNewPeerConnection(const std::string& offerSdp);
    void p_DropPeerConnectionForOffer();
    void p_ProcessAnswer(uint32_t id, std::shared_ptr<zrtc::SessionDescriptionInterface> answer);
    void p_FailExchange(uint32_t id, zrtc::PeerConnectionInterface* usedPc);
    void p_ReleaseProcessingMark(uint32_t id);
    void p_Complete();
    void p_RenegotiationOffer();
    void p_ApplyStoredRemoteCandidates();
    void p_StoreRemoteCandidate(const std::string& sessionId, const zrtc::JsepIceCandidate& candidate);  // under the negotiation lock
    void p_ApplyCandidate(const zrtc::JsepIceCandidate& candidate);
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> p_Pc();
    // One entry of the statistics stream: no value, a text value, or any value.
    void p_Report(const std::string& event, const std::string& text = {});
    void p_ReportValue(const std::string& event, const Json::Value& value);
    std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> negotiationHandler();

    // Local media (connecting queue only).
    struct TrackEntry {
        std::string streamId;
        zrtc::scoped_refptr<zrtc::RtpTransceiverInterface> transceiver;
        bool paramsPending = false;
        bool reportedReceiveOnly = false;  // said to sit on a section a remote offer gave it to receive on
        bool awaitsExchange = false;       // came while an exchange was under way: attached once it ends
    };
    struct SsrcRecord {
        std::vector<uint32_t> ssrcs;
        std::vector<zrtc::SsrcGroup> ssrcGroups;
    };
    template <class TrackT>
    using TrackMap = std::map<const TrackT*, std::pair<zrtc::scoped_refptr<TrackT>, TrackEntry>>;
    void p_AddAudioTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track);
    void p_AddVideoTrack(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, bool useTrackIdAsStreamId,
                         const VideoTrackParams& params);
    void p_RemoveAudioTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track);
    void p_RemoveVideoTrack(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, bool stopTransceiver);
    void p_Mute(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, bool mute);
    void p_SetVideoSenderMaxHeight(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, int32_t maxHeight);
    bool p_UpdateVideoTrackResolution(const zrtc::VideoTrackInterface* track, int32_t width, int32_t height,
                                      int32_t framerate);
    void AttachAudioTrack(const zrtc::AudioTrackInterface* track);
    void AttachVideoTrack(const zrtc::VideoTrackInterface* track);
    bool ReapplyVideoSendParameters(const zrtc::VideoTrackInterface* track);
    void p_AttachTrack(zrtc::MediaStreamTrackInterface* track, TrackEntry& entry, bool video);
    std::vector<zrtc::RtpEncodingParameters> p_BuildVideoSendEncodings(const zrtc::VideoTrackInterface* track);
    void p_AttachPendingTracks();
    bool p_ExchangeUnderWay();
    void p_AttachTracksAwaitingExchange();
    void p_AttachHeldTracks(bool onlyAwaiting);
    void p_ReportTracksOnReceiveOnlySections();
    void p_ReapplyPendingVideoParameters();
    void p_ResetTracks(const zrtc::scoped_refptr<zrtc::PeerConnectionInterface>& pc);
    void p_OnAddStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream);
    void p_OnRemoveStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream);
    // A known stream got a track: the observer is told the stream changed.
    void p_OnStreamTracksChanged(const zrtc::scoped_refptr<zrtc::MediaStreamInterface>& stream);
    void p_ClearRemoteStreams();
    void p_OnCreateAnswerSuccess(uint32_t id, zrtc::scoped_refptr<zrtc::PeerConnectionInterface> usedPc,
                                 std::shared_ptr<zrtc::SessionDescriptionInterface> answer,
                                 const std::string& offerSessionId, const std::string& offerSdp);
    void p_MungeAudioContent(zrtc::MediaContentDescription& content, const std::string& name);
    void p_MungeVideoContent(zrtc::MediaContentDescription& content, const std::string& name);
    uint32_t p_NewSsrc();

    TrackMap<zrtc::AudioTrackInterface> audioTracks_;
    TrackMap<zrtc::VideoTrackInterface> videoTracks_;
    std::map<std::string, zrtc::scoped_refptr<zrtc::RtpTransceiverInterface>> audioTransceiversById_;
    std::map<std::string, zrtc::scoped_refptr<zrtc::RtpTransceiverInterface>> videoTransceiversById_;
    std::map<std::string, SsrcRecord> audioSsrcRecords_;
    std::map<std::string, VideoTrackParams> videoSendParams_;
    // The retransmission SSRC paired with the one SSRC of a video stream sent before any track
    // of ours is on its section, by that stream's id.
    std::map<std::string, uint32_t> tracklessRepairSsrcs_;
    std::set<uint32_t> drawnSsrcs_;
    bool pendingTracksApplied_ = false;
    std::atomic<bool> reuseIdleTransceivers_{false};
    std::atomic<bool> keepMidHeaderExtension_{true};
    std::atomic<bool> mediaSectionsUpFront_{false};

    // The remote side's streams, under the stream lock.
    std::recursive_mutex streamMutex_;
    std::vector<zrtc::scoped_refptr<zrtc::MediaStreamInterface>> remoteStreams_;
    std::weak_ptr<ReceiveStreamObserverInterface> receiveStreamObserver_;

    ZumiNetwork* network_;
    ZumiTransportWebRTCEnv env_;
    const int connectionIndex_;
    std::string streamId_;
    // One per peer connection, detached when it is replaced or reset; the detached ones stay
    // until the transport goes, as their peer connections may still hold them.
    std::unique_ptr<Observer> observer_;
    std::vector<std::unique_ptr<Observer>> detachedObservers_;

    std::recursive_mutex pcMutex_;
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> peerConnection_;

    std::recursive_mutex statsMutex_;
    zrtc::scoped_refptr<ZumiRTCStatsCollectorCallback> statsCallback_;
    std::atomic<uint32_t> lastStatsRequestTime_{0};
    bool statsRequested_ = false;

    std::mutex channelMutex_;
    std::map<std::string, zrtc::DataChannelInit> dataChannelDefinitions_;
    std::vector<ChannelEntry> dataChannels_;
    // The channel reliable data went on last; compared only, never used unless still listed.
    // Connecting queue only.
    const zrtc::DataChannelInterface* reliableChannel_ = nullptr;
    std::set<std::shared_ptr<ZumiTransportWebrtcDataChannelObserverInterface>> dataChannelObservers_;

    std::recursive_mutex pendingMutex_;
    std::list<PendingSend> pendingSends_;

    std::recursive_mutex negotiationMutex_;
    uint32_t negotiationId_ = 0;
    bool creatingOffer_ = false;
    bool processingOfferAnswer_ = false;
    std::string localPendingOffer_;
    std::string localPendingOfferSessionId_;
    bool appliedLocalDescription_ = false;
    std::atomic<bool> impoliteMark_{false};
    std::atomic<bool> yieldToNextOffer_{false};
    std::string localSessionId_;
    std::string localSessionVersion_;
    std::string negotiatedSessionId_;
    std::string remoteSessionId_;  // the other side's description of the last exchange
    std::string remoteTransportKey_;  // its ICE username fragment and DTLS fingerprint
    std::string replacedRemoteTransportKey_;  // the same of the peer connection before ours was replaced
    std::string deferredOffer_;
    bool remoteDescriptionApplied_ = false;
    // Candidates that came before their session was negotiated (also while the call rings and
    // no peer connection exists yet), at most kMaxStoredRemoteCandidates; the rest are refused.
    std::multimap<std::string, zrtc::JsepIceCandidate> storedRemoteCandidates_;
    bool storedRemoteCandidatesRefused_ = false;  // told once until the store is flushed
    std::atomic<bool> renegotiationPending_{false};
    // An offer of ours gave way unapplied (to the other side's, or put off by the signalling):
    // made again at the end of the exchange under way. Kept apart from renegotiationPending_,
    // which the start of an exchange of the other side clears: that exchange's answer covers
    // only the sections its offer had, never the section of a track that came meanwhile.
    std::atomic<bool> offerAgain_{false};
    std::shared_ptr<ZumiTransportWebrtcNegotiationHandlerInterface> negotiationHandler_;

    std::recursive_mutex observerMutex_;
    std::set<std::shared_ptr<ZumiConnectionObserverInterface>> statusObservers_;

    std::atomic<bool> isInitiator_{true};
    std::atomic<bool> waitingInitiator_{false};
    std::atomic<bool> reconnectOnClose_{true};
    // The peer failed the identity check: its closed connection is not made again until the
    // owner connects anew.
    std::atomic<bool> identityRefused_{false};
    // The ICE state last reported (on the transport's queue).
    std::atomic<bool> forceRelay_{false};
    std::atomic<bool> loopbackOnly_{false};
    std::atomic<bool> disconnecting_{false};
    // What the delayed tasks hold: the transport, cleared as its destruction begins.
    struct WeakHandle {
        std::mutex lock;
        ZumiTransportWebRTC* transport = nullptr;
    };
    const std::shared_ptr<WeakHandle> weakHandle_ = std::make_shared<WeakHandle>();
    std::atomic<bool> negotiatedOnce_{false};
    std::atomic<bool> reconnectScheduled_{false};
    std::atomic<bool> reconnectCheckPending_{false};
    std::atomic<int32_t> reconnectAttempts_{0};
    std::atomic<uint32_t> lastOfferTime_{0};
};
