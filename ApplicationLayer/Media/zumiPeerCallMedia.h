#pragma once
// The received media of a peer call: every remote audio track goes to the audio service for
// the peer, every remote video track becomes a receiver on a feed of the peer's media user.
// All table work runs on the global sequential queue; the media user's calls are posted on
// to the media-user queue in the same order.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Platform/WebRTC/Media.h"

class ZumiWebrtcVideoReceiver;

class ZumiMeshWebrtcStreamObserver : public ZumiTransportWebRTC::ReceiveStreamObserverInterface,
                                     public std::enable_shared_from_this<ZumiMeshWebrtcStreamObserver> {
public:
    struct FeedInfo {
        uint8_t feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
    };
    // What the call peer's remote source table answers for a stream's track, and whether the
    // track's msid was announced. Without a table: the feed our own senders put in the track
    // id ("<feed>_<m|a|s>..."), else feed 0; every track counts as announced, without a name.
    struct Sources {
        std::function<std::optional<FeedInfo>(const std::string& streamId, const std::string& trackId)> feedInfo;
        // The name the call's signalling gave the track's source (empty when it gave none), or
        // nullopt when it never announced the track's msid.
        std::function<std::optional<std::string>(const std::string& streamId, const std::string& trackId)>
            announcedSource;
        // The conference's mute flag of the peer's source of that name (false for a source it
        // does not know); nullopt when no conference service runs.
        std::function<std::optional<bool>(const std::string& sourceName)> conferenceMuted;
        // The track id the call's signalling gave a source name; empty when unknown (and
        // without a lookup, which leaves the conference's source information unused).
        std::function<std::string(const std::string& sourceName)> trackIdBySourceName;
    };
    static Sources TrackIdSources();

    explicit ZumiMeshWebrtcStreamObserver(const UID& peer, Sources sources = TrackIdSources());
    ~ZumiMeshWebrtcStreamObserver() override;

    void OnAddStream(ZumiTransportWebRTC* transport, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;
    void OnRemoveStream(ZumiTransportWebRTC* transport, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;
    // The tracks of a stream it knows changed: the stream is synchronised again.
    void OnStreamChanged(ZumiTransportWebRTC* transport, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override;
    // The end of the call: every receiver leaves its feed, every audio track the audio service.
    void CleanUp();
    // What the conference says of this peer (any thread; the work is posted). A source of the
    // call named by the conference takes that source's feed, or leaves its feed while muted.
    void OnJitsiSourceInfo(const std::string& sourceName, uint8_t feedId, FeedType_t feedType, bool muted);
    // The peer's one video track shows its camera (feed 0) or its desktop (feed 100). A track
    // whose id names its own feed (a zumi peer's) stays where it is.
    void OnJitisiVideoTypeChanged(FeedType_t type);

    const UID& Peer() const { return peer_; }

private:
    struct RefLess {
        template <class T>
        bool operator()(const zrtc::scoped_refptr<T>& a, const zrtc::scoped_refptr<T>& b) const {
            return a.get() < b.get();
        }
    };
    using AudioTrackSet = std::set<zrtc::scoped_refptr<zrtc::AudioTrackInterface>, RefLess>;
    struct StreamInfo {
        zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream;
        std::string id;
        AudioTrackSet audioTracks;
    };
    struct ReceiverInfo {
        std::shared_ptr<ZumiWebrtcVideoReceiver> receiver;
        uint8_t feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        std::string streamId;
        bool muted = false;
    };
    void Post(const char* name, std::function<void(ZumiMeshWebrtcStreamObserver&)> work);
    void p_SyncStreamTracks(StreamInfo& info, const zrtc::MediaStreamInterface::VideoTrackVector& video,
                            const zrtc::MediaStreamInterface::AudioTrackVector& audio);
    bool p_IsTrackMuted(const std::string& streamId, const std::string& trackId);
    void p_SourceInfo(const std::string& sourceName, uint8_t feedId, FeedType_t feedType, bool muted);
    void p_VideoTypeChanged(FeedType_t type);
    // The entry's receiver leaves its feed, and a new one for its track joins (feedId, type)
    // unless the entry is kept out.
    void p_MoveReceiver(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, ReceiverInfo& entry,
                        uint8_t feedId, FeedType_t type);

    const UID peer_;
    Sources sources_;
    // The global sequential queue's only.
    std::map<zrtc::MediaStreamInterface*, std::shared_ptr<StreamInfo>> m_streams;
    std::map<zrtc::scoped_refptr<zrtc::VideoTrackInterface>, ReceiverInfo, RefLess> m_receivers;
};

// The seam between a peer call and its media. The call peer (or, until it does, the media
// manager's call-state observer) calls the first once the call is established: the peer's
// stream observer is put on the transport (seeing the streams it already has) and local
// media start going to the peer. The second ends both ways at the end of the call.
void ZumiPeerCallMediaEstablished(const UID& peer, ZumiTransportWebRTC* transport);
void ZumiPeerCallMediaEnded(const UID& peer);
// The peer's observer, made on first use.
std::shared_ptr<ZumiMeshWebrtcStreamObserver> ZumiPeerCallStreamObserver(const UID& peer);
// The peer's observer when one was made; never makes one.
std::shared_ptr<ZumiMeshWebrtcStreamObserver> ZumiFindPeerCallStreamObserver(const UID& peer);
// How a peer's observer finds the track of a source name in the call's signalling (the Jingle
// side sets it; empty: no source is known by name).
void ZumiSetPeerCallSourceNameLookup(std::function<std::string(const UID& peer, const std::string& sourceName)> lookup);
// How a peer's observer learns whether the call's signalling announced a remote track's msid,
// and the name it gave its source (the Jingle side sets it): nullopt for a track never
// announced. Where none is set, or it has no table for the peer, every track counts as
// announced, without a name.
using ZumiPeerCallMsidLookup = std::function<std::optional<std::string>(const UID& peer, const std::string& streamId,
                                                                        const std::string& trackId)>;
void ZumiSetPeerCallMsidLookup(ZumiPeerCallMsidLookup lookup);
// How a peer's observer finds the feed of a remote track in what the call's signalling
// announced (the Jingle side sets it). Where it finds none, or none is set, the feed our own
// senders put in the track id, else the peer's main camera.
using ZumiPeerCallFeedLookup = std::function<std::optional<ZumiMeshWebrtcStreamObserver::FeedInfo>(
    const UID& peer, const std::string& streamId, const std::string& trackId)>;
void ZumiSetPeerCallRemoteFeedLookup(ZumiPeerCallFeedLookup lookup);
// The WebRTC transport of the user's connection, or null, held: a call may end (and its
// connection let the transport go) on another thread while the caller uses it. Every sender
// of a call's media and the channel switch find it here; a test's lookup names its own
// transports (which it keeps for as long as it is set).
ZumiAutoRef<ZumiTransportWebRTC> ZumiPeerCallTransport(const UID& peer);
void ZumiSetPeerCallTransportLookup(std::function<ZumiTransportWebRTC*(const UID&)> lookup);
