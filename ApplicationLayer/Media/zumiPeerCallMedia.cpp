/*
 * Routes a peer call's remote tracks: audio goes to the call audio service, video goes through
 * receivers onto the feeds of the peer's media user. Transport callbacks and conference events
 * copy their arguments and post to the global sequential queue, where the stream and receiver
 * tables are changed. Feed changes are posted on from there with copies of the table entries, so
 * the media-user queue never reads the tables. Lookups installed from outside say which feed, name
 * and track id belong to a source; they are copied under a lock and called after it is released.
 * Observers are kept one per peer and outlive a single call.
 */
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"

#include <mutex>
#include <vector>

#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionInterface.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Receivers of a peer call's tracks run on the WebRTC channel.
constexpr EVideoChannelType kPeerReceiverChannel = ZUMI_WEBRTC_VIDEO_CHANNEL;

// Guards the observer table below. It is released before an observer's own work is started, and is
// held while a new observer is built.
std::mutex& PeerObserversLock() {
    static std::mutex lock;
    return lock;
}

// The map is allocated once and never freed, so no static destructor can pull it away from threads
// still running at process exit. Hold PeerObserversLock for every access, including the use of an
// iterator.
std::map<UID, std::shared_ptr<ZumiMeshWebrtcStreamObserver>>& PeerObservers() {
    static auto* observers = new std::map<UID, std::shared_ptr<ZumiMeshWebrtcStreamObserver>>();
    return *observers;
}

// Callers on the sequential queue must capture copies of table entries, because the entry may have
// changed or been erased by the time this work runs.
void PostToMediaUser(const char* name, std::function<void()> work) {
    zmt::dispatch::mouth(*MediaUserQueue(), name).submit(std::move(work));
}

// With create set, a missing user is made; this is for attaching a track. Removal paths pass
// false, so that taking something away never brings a user into being. The result is null when
// there is no connection manager, so callers check it either way.
std::shared_ptr<ZumiMediaUser> PeerMediaUser(const UID& peer, bool create) {
    auto users = ZumiMediaConnectionManager::Instance();
    if (!users) return nullptr;
    return create ? users->GetOrCreateUser(peer) : users->FindUser(peer);
}

}  // namespace

// The default answers, which need no signalling. ZumiPeerCallStreamObserver starts from these and
// puts its own lookups over them; conferenceMuted and trackIdBySourceName are left unset, and
// their users test for that.
ZumiMeshWebrtcStreamObserver::Sources ZumiMeshWebrtcStreamObserver::TrackIdSources() {
    Sources s;
    s.feedInfo = [](const std::string&, const std::string& trackId) -> std::optional<FeedInfo> {
        FeedInfo info;
        unsigned char feedId = 0;
        FeedType_t type = kFeedTypeMainCamera;
        // When the id does not parse, info keeps its defaults, so the track lands on feed 0 as
        // main camera. This function therefore never returns nullopt, and used alone it leaves no
        // track unmapped.
        if (ParseTrackFeedId(trackId, &feedId, &type)) {
            info.feedId = feedId;
            info.feedType = type;
        }
        return info;
    };
    // An empty string is not the same as nullopt here: it means announced without a name, which
    // p_IsTrackMuted lets into the feed. Returning nullopt instead would keep every track out.
    s.announcedSource = [](const std::string&, const std::string&) -> std::optional<std::string> { return std::string(); };
    return s;
}

ZumiMeshWebrtcStreamObserver::ZumiMeshWebrtcStreamObserver(const UID& peer, Sources sources)
    : peer_(peer), sources_(std::move(sources)) {}

ZumiMeshWebrtcStreamObserver::~ZumiMeshWebrtcStreamObserver() = default;

// Holds the observer weakly, so queued work neither prolongs its life nor runs after its end. The
// observer must be owned by a shared_ptr: for one that is not, weak_from_this is empty and the
// work is silently dropped.
void ZumiMeshWebrtcStreamObserver::Post(const char* name, std::function<void(ZumiMeshWebrtcStreamObserver&)> work) {
    std::weak_ptr<ZumiMeshWebrtcStreamObserver> weak = weak_from_this();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name).submit([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void ZumiMeshWebrtcStreamObserver::OnAddStream(ZumiTransportWebRTC*,
                                               zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (!stream) return;
    const std::string id = stream->id();
    // The track lists are read on the calling thread and travel with the work, so the queue
    // handles the stream as it was at this callback, whatever happens to it later.
    auto video = stream->GetVideoTracks();
    auto audio = stream->GetAudioTracks();
    Post("ZumiMeshWebrtcStreamObserver::OnAddStream", [stream, id, video, audio](ZumiMeshWebrtcStreamObserver& self) {
        // The key is a raw pointer. StreamInfo holds a reference to the same stream, so the
        // address cannot be reused by another stream while the entry exists.
        auto& info = self.m_streams[stream.get()];
        // A second add of a known stream changes nothing; later track changes come through
        // OnStreamChanged.
        if (info) return;
        info = std::make_shared<StreamInfo>();
        info->stream = stream;
        info->id = id;
        // Heard once the audio service gives the peer a channel.
        for (auto& track : audio) track->set_enabled(false);
        self.p_SyncStreamTracks(*info, video, audio);
    });
}

void ZumiMeshWebrtcStreamObserver::OnStreamChanged(ZumiTransportWebRTC*,
                                                   zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (!stream) return;
    auto video = stream->GetVideoTracks();
    auto audio = stream->GetAudioTracks();
    Post("ZumiMeshWebrtcStreamObserver::OnStreamChange", [stream, video, audio](ZumiMeshWebrtcStreamObserver& self) {
        auto it = self.m_streams.find(stream.get());
        // A change for a stream that was never added, or is already removed, is ignored rather
        // than treated as an add.
        if (it == self.m_streams.end()) return;
        auto info = it->second;
        self.p_SyncStreamTracks(*info, video, audio);
    });
}

void ZumiMeshWebrtcStreamObserver::OnRemoveStream(ZumiTransportWebRTC*,
                                                  zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (!stream) return;
    Post("ZumiMeshWebrtcStreamObserver::OnRemoveStream", [stream](ZumiMeshWebrtcStreamObserver& self) {
        auto it = self.m_streams.find(stream.get());
        if (it == self.m_streams.end()) return;
        auto info = it->second;
        // Syncing against empty lists makes every track of this stream count as gone, so removal
        // shares the detach path with an ordinary change. It must come before the erase, since the
        // stream's audio tracks are recorded only in this entry.
        self.p_SyncStreamTracks(*info, {}, {});
        self.m_streams.erase(stream.get());
    });
}

// Brings the tables in line with the given track lists. Audio is compared with the set kept in
// info. Video is compared through mapped, the tracks that have a feed in this pass; receivers of
// this stream outside it are dropped at the end. Example: with tracks A and B known and B and C
// given, A is detached, B keeps its receiver and C gets a new one.
void ZumiMeshWebrtcStreamObserver::p_SyncStreamTracks(StreamInfo& info,
                                                      const zrtc::MediaStreamInterface::VideoTrackVector& video,
                                                      const zrtc::MediaStreamInterface::AudioTrackVector& audio) {
    auto callAudio = ZumiCallAudioInterface::Get();
    AudioTrackSet now(audio.begin(), audio.end());
    for (auto it = info.audioTracks.begin(); it != info.audioTracks.end();) {
        if (now.count(*it)) {
            ++it;
            continue;
        }
        if (callAudio) callAudio->RemoveRemoteAudioTrack(peer_, *it);
        it = info.audioTracks.erase(it);
    }
    for (const auto& track : audio) {
        if (info.audioTracks.count(track)) continue;
        // Repeated here because a track that arrives through OnStreamChanged has not passed the
        // loop in OnAddStream.
        track->set_enabled(false);
        if (callAudio) callAudio->AddRemoteAudioTrack(peer_, track);
        info.audioTracks.insert(track);
    }

    // A track missing from this set is detached below, whether it left the stream or merely
    // stopped mapping to a feed.
    std::set<zrtc::scoped_refptr<zrtc::VideoTrackInterface>, RefLess> mapped;
    for (const auto& track : video) {
        const std::string trackId = track->id();
        const auto feed = sources_.feedInfo ? sources_.feedInfo(info.id, trackId) : std::nullopt;
        if (!feed) {
            zumiLog((ZumiFormat("[Zumi Mesh] failed to map track to any feed %1% %2%") % info.id % trackId).str(), 2);
            continue;
        }
        mapped.insert(track);
        auto it = m_receivers.find(track);
        // The receiver is built once per track and the mute state is asked only now. After this,
        // p_SourceInfo is what changes the mute state and p_MoveReceiver what replaces the
        // receiver.
        if (it == m_receivers.end()) {
            ReceiverInfo entry;
            entry.receiver = std::make_shared<ZumiWebrtcVideoReceiver>(track, feed->feedType, kPeerReceiverChannel);
            entry.feedId = feed->feedId;
            entry.feedType = feed->feedType;
            entry.streamId = info.id;
            entry.muted = p_IsTrackMuted(info.id, trackId);
            it = m_receivers.emplace(track, entry).first;
        }
        const ReceiverInfo entry = it->second;
        // A muted track keeps its entry and its receiver but joins no feed, and being in mapped it
        // survives the loop below. That leaves p_SourceInfo something to attach when the source
        // comes back.
        if (entry.muted) continue;
        auto user = PeerMediaUser(peer_, true);
        if (!user) continue;
        zumiLog((ZumiFormat("[Zumi Mesh] add video track feedid:%1% feedtype:%2% streamid:%3% trackid:%4%") %
                 int(feed->feedId) % int(feed->feedType) % info.id % trackId)
                    .str(),
                2);
        const uint8_t feedId = feed->feedId;
        const FeedType_t feedType = feed->feedType;
        auto receiver = entry.receiver;
        PostToMediaUser("ZumiMediaUser::AddWebrtcReceiver", [user, feedId, feedType, receiver] {
            // The feed is started before it is looked up, and the lookup is still checked, so a
            // feed that does not exist is simply left without the receiver.
            user->StartFeedReceiverGUI(feedId, feedType);
            // Attached once: a stream seen again keeps its receivers where they are.
            auto feed = user->FindFeed(feedId);
            if (feed && !feed->Receivers().count(receiver)) user->AddWebrtcReceiver(receiver, feedId);
        });
    }
    for (auto it = m_receivers.begin(); it != m_receivers.end();) {
        // The table holds the receivers of all the peer's streams. Without the streamId test,
        // syncing one stream would drop the video of the others.
        if (it->second.streamId != info.id || mapped.count(it->first)) {
            ++it;
            continue;
        }
        if (auto user = PeerMediaUser(peer_, false)) {
            const ReceiverInfo entry = it->second;
            // Compared here and carried as a plain flag. Where the peer is the user's own id, only
            // the receiver is taken off and the feed stays.
            const bool own = peer_.id() == UID::myself().id();
            PostToMediaUser("ZumiMediaUser::RemoveWebrtcReceiver", [user, entry, own] {
                user->RemoveWebrtcReceiver(entry.receiver, entry.feedId);
                // Feed 0 is kept through a track change, while a secondary feed may go. When a
                // desktop track on feed 100 ends, that feed is offered for removal; when the
                // camera track on feed 0 ends, the feed remains for the next one.
                if (!own && entry.feedId != 0) user->RemoveFeedIfNoSource(entry.feedId);
            });
        }
        it = m_receivers.erase(it);
    }
}

// Decides whether a track stays out of its feed. Never announced gives true. Announced without a
// name gives false. With a name, the conference's flag decides, and if no conference can answer,
// the announcement is enough and the result is false.
bool ZumiMeshWebrtcStreamObserver::p_IsTrackMuted(const std::string& streamId, const std::string& trackId) {
    const std::optional<std::string> source =
        sources_.announcedSource ? sources_.announcedSource(streamId, trackId) : std::nullopt;
    // A named source of a peer in the conference is out while the conference says it is muted.
    if (source && !source->empty() && sources_.conferenceMuted)
        if (const std::optional<bool> muted = sources_.conferenceMuted(*source)) return *muted;
    // Otherwise a track stays out of its feed unless the call announced its msid: a track the
    // peer never announced is no source of the call.
    return !source;
}

void ZumiMeshWebrtcStreamObserver::CleanUp() {
    auto user = PeerMediaUser(peer_, false);
    if (!user) return;
    // A strong reference, unlike in Post: the cleanup must run even if everyone else lets go of
    // the observer first.
    auto self = shared_from_this();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ZumiMeshWebrtcStreamObserver::CleanUp")
        .submit([self, user] {
            for (const auto& [track, entry] : self->m_receivers)
                PostToMediaUser("ZumiMeshWebrtcStreamObserver::CleanUp", [user, entry = entry] {
                    user->RemoveWebrtcReceiver(entry.receiver, entry.feedId);
                    // Here feed 0 is offered for removal too, in contrast to a track change,
                    // because the call is over.
                    user->RemoveFeedIfNoSource(entry.feedId);
                });
            self->m_receivers.clear();
            auto callAudio = ZumiCallAudioInterface::Get();
            // The audio tracks are known only through m_streams, so they are handed back before it
            // is cleared. Clearing then releases the references to the streams.
            for (const auto& [stream, info] : self->m_streams)
                for (const auto& track : info->audioTracks)
                    if (callAudio) callAudio->RemoveRemoteAudioTrack(self->peer_, track);
            self->m_streams.clear();
        });
}

void ZumiMeshWebrtcStreamObserver::OnJitsiSourceInfo(const std::string& sourceName, uint8_t feedId,
                                                     FeedType_t feedType, bool muted) {
    Post("ZumiMeshWebrtcStreamObserver::OnJitsiSourceInfo",
         [sourceName, feedId, feedType, muted](ZumiMeshWebrtcStreamObserver& self) {
             self.p_SourceInfo(sourceName, feedId, feedType, muted);
         });
}

void ZumiMeshWebrtcStreamObserver::OnJitisiVideoTypeChanged(FeedType_t type) {
    Post("ZumiMeshWebrtcStreamObserver::OnJitisiVideoTypeChanged",
         [type](ZumiMeshWebrtcStreamObserver& self) { self.p_VideoTypeChanged(type); });
}

// Turns the name into a track id through the signalling lookup, then finds the receiver whose
// track carries that id. An unknown name yields an empty id and the event is dropped.
void ZumiMeshWebrtcStreamObserver::p_SourceInfo(const std::string& sourceName, uint8_t feedId, FeedType_t feedType,
                                                bool muted) {
    const std::string trackId = sources_.trackIdBySourceName ? sources_.trackIdBySourceName(sourceName) : std::string();
    if (trackId.empty()) return;
    for (auto& [track, entry] : m_receivers) {
        if (track->id() != trackId) continue;
        auto user = PeerMediaUser(peer_, false);
        if (muted) {
            // The receiver leaves the feed only on the step from unmuted to muted, so a repeated
            // mute posts nothing.
            if (user && !entry.muted) {
                zumiLog((ZumiFormat("[Zumi Mesh] source %1% muted: track %2% leaves feed %3%") % sourceName % trackId %
                         int(entry.feedId))
                            .str(),
                        2);
                const ReceiverInfo gone = entry;
                PostToMediaUser("ZumiMeshWebrtcStreamObserver::OnJitsiSourceInfo", [user, gone] {
                    user->RemoveWebrtcReceiver(gone.receiver, gone.feedId);
                    if (gone.feedId != 0) user->RemoveFeedIfNoSource(gone.feedId);
                });
            }
            // Set even when there is no media user yet, so that a later sync that creates one
            // still keeps this track out.
            entry.muted = true;
            return;
        }
        // A track whose id names its feed is numbered by the peer itself: the conference's
        // word only lets it back into that feed.
        uint8_t id = feedId;
        FeedType_t type = feedType;
        if (ParseTrackFeedId(trackId, nullptr, nullptr)) {
            id = entry.feedId;
            type = entry.feedType;
        }
        // Nothing to do when feed, type and mute state already match. An unmuted track on feed 0
        // told feed 0 with the same type stays untouched; a muted one goes on, to be attached
        // again.
        if (id == entry.feedId && type == entry.feedType && !entry.muted) continue;
        // Leaves before the flag is cleared, so the entry stays marked as muted and a later event
        // can still bring it back.
        if (!user) continue;
        zumiLog((ZumiFormat("[Zumi Mesh] source %1%: track %2% to feed %3% type %4%") % sourceName % trackId % int(id) %
                 int(type))
                    .str(),
                2);
        // Must precede the move: p_MoveReceiver reads this flag to decide whether the new receiver
        // is attached.
        entry.muted = false;
        p_MoveReceiver(track, entry, id, type);
    }
}

void ZumiMeshWebrtcStreamObserver::p_VideoTypeChanged(FeedType_t type) {
    // Only screen share maps to 100; any other type goes to feed 0.
    const uint8_t id = type == kFeedTypeScreenShare ? 100 : 0;
    auto user = PeerMediaUser(peer_, false);
    if (!user) return;
    for (auto& [track, entry] : m_receivers) {
        // A zumi peer sends each feed on a track of its own: nothing moves between them.
        if (ParseTrackFeedId(track->id(), nullptr, nullptr)) continue;
        if (entry.feedId == id && entry.feedType == type) continue;
        zumiLog((ZumiFormat("[Zumi Mesh] video type %1%: track %2% to feed %3%") % int(type) % track->id() % int(id))
                    .str(),
                2);
        // The move rewrites the entry's value and leaves the map's keys alone, so it can be done
        // while iterating. A muted entry is moved as well, but only in the table.
        p_MoveReceiver(track, entry, id, type);
    }
}

// The feed type is given to a receiver when it is constructed, so a move builds a new receiver for
// the same track instead of altering the old one. The table is updated at once and the feeds
// follow on the media-user queue. Without a media user nothing changes, the table included.
void ZumiMeshWebrtcStreamObserver::p_MoveReceiver(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                                  ReceiverInfo& entry, uint8_t feedId, FeedType_t type) {
    auto user = PeerMediaUser(peer_, false);
    if (!user) return;
    // Copied before the entry is overwritten; the posted work needs the old receiver and feed to
    // detach them.
    const ReceiverInfo old = entry;
    auto receiver = std::make_shared<ZumiWebrtcVideoReceiver>(track, type, kPeerReceiverChannel);
    entry.receiver = receiver;
    entry.feedId = feedId;
    entry.feedType = type;
    // A muted source's track stays out of every feed until the source is back.
    const bool attach = !entry.muted;
    // Detach and attach travel in one piece of work, the old receiver first, so the track is not
    // shown on two feeds in between.
    PostToMediaUser("ZumiMeshWebrtcStreamObserver::MoveReceiver", [user, old, receiver, feedId, type, attach] {
        user->RemoveWebrtcReceiver(old.receiver, old.feedId);
        if (old.feedId != 0) user->RemoveFeedIfNoSource(old.feedId);
        if (!attach) return;
        user->StartFeedReceiverGUI(feedId, type);
        auto feed = user->FindFeed(feedId);
        if (feed && !feed->Receivers().count(receiver)) user->AddWebrtcReceiver(receiver, feedId);
    });
}

// ---------------------------------------------------------------------------------------
// The seam

static std::mutex& PeerCallMediaSourceNameLookupLock() {
    static std::mutex lock;
    return lock;
}

// Read and written under the lock above. Readers copy the function out and call the copy unlocked,
// so a lookup may take other locks or even call the setter without deadlock.
static std::function<std::string(const UID&, const std::string&)>& PeerCallMediaSourceNameLookup() {
    static std::function<std::string(const UID&, const std::string&)> lookup;
    return lookup;
}

// An empty function removes the lookup. A copy taken just before may still be running when this
// returns, so whatever the lookup captures must stay valid beyond its replacement. The same holds
// for the other setters below.
void ZumiSetPeerCallSourceNameLookup(std::function<std::string(const UID& peer, const std::string& sourceName)> lookup) {
    std::lock_guard<std::mutex> g(PeerCallMediaSourceNameLookupLock());
    PeerCallMediaSourceNameLookup() = std::move(lookup);
}

static std::mutex& PeerCallMsidLookupLock() {
    static std::mutex lock;
    return lock;
}

static ZumiPeerCallMsidLookup& PeerCallMsidLookup() {
    static ZumiPeerCallMsidLookup lookup;
    return lookup;
}

void ZumiSetPeerCallMsidLookup(ZumiPeerCallMsidLookup lookup) {
    std::lock_guard<std::mutex> g(PeerCallMsidLookupLock());
    PeerCallMsidLookup() = std::move(lookup);
}

static std::mutex& PeerCallFeedLookupLock() {
    static std::mutex lock;
    return lock;
}

static ZumiPeerCallFeedLookup& PeerCallFeedLookup() {
    static ZumiPeerCallFeedLookup lookup;
    return lookup;
}

void ZumiSetPeerCallRemoteFeedLookup(ZumiPeerCallFeedLookup lookup) {
    std::lock_guard<std::mutex> g(PeerCallFeedLookupLock());
    PeerCallFeedLookup() = std::move(lookup);
}

// Uses find rather than the index operator, which would leave an empty entry behind for a peer
// that has no observer.
std::shared_ptr<ZumiMeshWebrtcStreamObserver> ZumiFindPeerCallStreamObserver(const UID& peer) {
    std::lock_guard<std::mutex> g(PeerObserversLock());
    auto it = PeerObservers().find(peer);
    return it == PeerObservers().end() ? nullptr : it->second;
}

// The lock is held from the table access to the finished observer, so two threads asking for the
// same peer get the same one. The source functions fetch the installed lookups at each call, not
// at creation, so a lookup set later also serves observers that already exist.
std::shared_ptr<ZumiMeshWebrtcStreamObserver> ZumiPeerCallStreamObserver(const UID& peer) {
    std::lock_guard<std::mutex> g(PeerObserversLock());
    auto& observer = PeerObservers()[peer];
    if (!observer) {
        ZumiMeshWebrtcStreamObserver::Sources sources = ZumiMeshWebrtcStreamObserver::TrackIdSources();
        sources.trackIdBySourceName = [peer](const std::string& name) {
            std::function<std::string(const UID&, const std::string&)> lookup;
            {
                std::lock_guard<std::mutex> g(PeerCallMediaSourceNameLookupLock());
                lookup = PeerCallMediaSourceNameLookup();
            }
            return lookup ? lookup(peer, name) : std::string();
        };
        // The capture copies the track id parser before the assignment replaces sources.feedInfo.
        // Calling sources.feedInfo from inside would not reach the parser any more.
        sources.feedInfo = [peer, byTrackId = sources.feedInfo](const std::string& streamId, const std::string& trackId) {
            ZumiPeerCallFeedLookup lookup;
            {
                std::lock_guard<std::mutex> g(PeerCallFeedLookupLock());
                lookup = PeerCallFeedLookup();
            }
            // What signalling announced wins over the track id. Because the parser always gives an
            // answer, each track ends up with some feed.
            if (lookup)
                if (auto announced = lookup(peer, streamId, trackId)) return announced;
            return byTrackId(streamId, trackId);
        };
        sources.announcedSource = [peer](const std::string& streamId,
                                         const std::string& trackId) -> std::optional<std::string> {
            ZumiPeerCallMsidLookup lookup;
            {
                std::lock_guard<std::mutex> g(PeerCallMsidLookupLock());
                lookup = PeerCallMsidLookup();
            }
            // The explicit wrap returns an engaged optional holding an empty string; a bare
            // nullopt would mark the track as never announced.
            return lookup ? lookup(peer, streamId, trackId) : std::optional<std::string>(std::string());
        };
        sources.conferenceMuted = [peer](const std::string& sourceName) -> std::optional<bool> {
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            if (!conference) return std::nullopt;
            unsigned char feedId = 0;
            FeedType_t type = kFeedTypeMainCamera;
            bool muted = false;
            // A source the conference does not know gives false, not nullopt, and p_IsTrackMuted
            // takes that as a final answer: the track is let in.
            return conference->GetUserFeedInfo(peer, sourceName, &feedId, &type, &muted) && muted;
        };
        observer = std::make_shared<ZumiMeshWebrtcStreamObserver>(peer, std::move(sources));
    }
    return observer;
}

std::mutex& PeerTransportLookupLock() {
    static std::mutex lock;
    return lock;
}

std::function<ZumiTransportWebRTC*(const UID&)>& PeerTransportLookup() {
    static std::function<ZumiTransportWebRTC*(const UID&)> lookup;
    return lookup;
}

void ZumiSetPeerCallTransportLookup(std::function<ZumiTransportWebRTC*(const UID&)> lookup) {
    std::lock_guard<std::mutex> g(PeerTransportLookupLock());
    PeerTransportLookup() = std::move(lookup);
}

// Returns a counted reference, empty when the user has no connection or the connection holds no
// WebRTC transport.
ZumiAutoRef<ZumiTransportWebRTC> ZumiPeerCallTransport(const UID& peer) {
    std::function<ZumiTransportWebRTC*(const UID&)> lookup;
    {
        std::lock_guard<std::mutex> g(PeerTransportLookupLock());
        lookup = PeerTransportLookup();
    }
    // An installed lookup replaces the search completely: if it returns null, the connection is
    // not tried.
    if (lookup) return ZumiAutoRef<ZumiTransportWebRTC>(lookup(peer));
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(peer));
    if (!connection) return {};
    // Taken while the list's reference still holds it.
    for (const auto& t : connection->HeldTransports())
        if (auto* webrtc = dynamic_cast<ZumiTransportWebRTC*>(t.get())) return ZumiAutoRef<ZumiTransportWebRTC>(webrtc);
    return {};
}

// The observer goes onto the transport before local sending starts. A null transport skips only
// that step; sending and the audio service are still told about the peer.
void ZumiPeerCallMediaEstablished(const UID& peer, ZumiTransportWebRTC* transport) {
    if (transport) transport->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(peer));
    auto manager = ZumiMediaManager::Instance();
    if (manager) manager->StartMediaSending(peer);
    // A call established again may run on a new peer connection, to which its recipients,
    // already known, would never be added: their tracks go onto it (nothing for a first one,
    // where the sending just started has put them there).
    if (manager) manager->OnWebRTCTransportRecreated(peer);
    if (auto audio = ZumiCallAudioInterface::Get()) audio->OnWebRTCTransportRecreated(peer);
}

// Ends the manager's side first, then the received tracks. The observer stays in the table, so
// another call with this peer uses the same one, emptied by CleanUp.
void ZumiPeerCallMediaEnded(const UID& peer) {
    if (auto manager = ZumiMediaManager::Instance()) manager->PeerCallEnded(peer);
    std::shared_ptr<ZumiMeshWebrtcStreamObserver> observer;
    {
        std::lock_guard<std::mutex> g(PeerObserversLock());
        auto it = PeerObservers().find(peer);
        if (it == PeerObservers().end()) return;
        // Copied so that it can be used after the lock is released. CleanUp only posts its work,
        // so the receivers may still be attached when this function returns.
        observer = it->second;
    }
    observer->CleanUp();
}
