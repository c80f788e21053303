/*
 * A report of a video track is replayed as a task on a queue. There the track is looked up by its
 * raw pointer in a table and, when new, wrapped in a receiver that goes to the remote user's media
 * object. The conference half also keeps receivers whose user has no media object yet and attaches
 * them once a join report creates one; the echo half looks for the user only when the track
 * arrives. Tasks hold their observer weakly, so a late one does nothing. Audio tracks bypass
 * queues and tables and go straight to the call audio service.
 */
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"

#include <cctype>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"

namespace {

// Function-local statics are built on first use, thread-safely, so the lock exists however early
// the first caller comes.
std::mutex& MeetingQueueLock() {
    static std::mutex lock;
    return lock;
}

// Touch the slot only under MeetingQueueLock. It shares ownership, so a queue set here lives at
// least until another, or null, replaces it.
std::shared_ptr<zmt::dispatch::sequential_queue>& MeetingQueueSlot() {
    static std::shared_ptr<zmt::dispatch::sequential_queue> queue;
    return queue;
}

// Copies the queue pointer under the lock and submits after releasing it. The copy keeps the queue
// alive if another thread swaps the slot in between, and the caller isn't told when a task is
// dropped.
template <class F>
void PostToMeetingQueue(F&& task) {
    std::shared_ptr<zmt::dispatch::sequential_queue> queue;
    {
        std::lock_guard<std::mutex> g(MeetingQueueLock());
        queue = MeetingQueueSlot();
    }
    if (queue) queue->submit(std::forward<F>(task));
}

// Null stands both for a missing manager and for an unknown user; the callers treat the two alike.
std::shared_ptr<ZumiMediaUser> ObserverFindUser(const UID& uid) {
    auto manager = ZumiMediaConnectionManager::Instance();
    return manager ? manager->FindUser(uid) : nullptr;
}

// The feed an echo-test track names: feed 0 of the main camera unless its id says otherwise.
std::pair<unsigned char, FeedType_t> EchoTrackFeed(const zrtc::VideoTrackInterface& track) {
    // These defaults have to be set before the parse, whose result is ignored: an id of "echo"
    // gives feed 0 of the main camera, "2_a" gives feed 2 of the auxiliary one.
    unsigned char feedId = 0;
    FeedType_t feedType = kFeedTypeMainCamera;
    ParseTrackFeedId(track.id(), &feedId, &feedType);
    return {feedId, feedType};
}

}  // namespace

bool ParseTrackFeedId(const std::string& trackId, unsigned char* feedId, FeedType_t* feedType) {
    size_t i = 0;
    unsigned value = 0;
    while (i < trackId.size() && std::isdigit(static_cast<unsigned char>(trackId[i]))) {
        // Unsigned arithmetic wraps modulo a power of two, so even a number too long for the type
        // keeps the correct low 8 bits.
        value = value * 10 + static_cast<unsigned>(trackId[i] - '0');
        ++i;
    }
    // Needs at least one digit, the underscore and a character after it. "7_" fails because i + 1
    // is 2, which is the size, and this test also keeps the switch below within the string.
    if (i == 0 || i + 1 >= trackId.size() || trackId[i] != '_') return false;
    FeedType_t type;
    switch (trackId[i + 1]) {
    case 'm': type = kFeedTypeMainCamera; break;
    case 'a': type = kFeedTypeAuxCamera; break;
    case 's': type = kFeedTypeScreenShare; break;
    default: return false;
    }
    // Written only after the whole prefix was accepted, and either pointer may be null. "258_s"
    // gives feed 2 (258 & 0xff) and the screen-share type.
    if (feedId) *feedId = static_cast<unsigned char>(value & 0xff);
    if (feedType) *feedType = type;
    return true;
}

void SetMeetingUserUIQueue(std::shared_ptr<zmt::dispatch::sequential_queue> queue) {
    std::lock_guard<std::mutex> g(MeetingQueueLock());
    MeetingQueueSlot() = std::move(queue);
}

// ---------------------------------------------------------------------------------------
// Conference

VideoWindowServiceJitsiMeetObserver::~VideoWindowServiceJitsiMeetObserver() {
    // The receivers left attached keep their feeds; the feeds detach them when they go.
}

// The set of users is copied into the task, since the caller's reference may be gone by the time
// the queue runs it.
void VideoWindowServiceJitsiMeetObserver::OnUserJoin(const std::unordered_set<UIDBase>& users) {
    std::weak_ptr<VideoWindowServiceJitsiMeetObserver> weak = weak_from_this();
    PostToMeetingQueue([weak, users] {
        auto self = weak.lock();
        if (!self) return;
        auto manager = ZumiMediaConnectionManager::Instance();
        if (!manager) return;
        for (const UIDBase& base : users) {
            if (base.id() == UID::myself().id()) continue;
            auto user = manager->GetOrCreateUser(UID(base));
            if (!user) continue;
            // Every participant gets a main-camera receiver before any track arrives.
            user->StartFeedReceiverGUI(0, kFeedTypeMainCamera);
            // The tracks of the participant that came before the participant did.
            const UID uid(base);
            // The attached flag keeps a repeated join from adding the same receiver to the feed
            // twice.
            for (auto& [track, entry] : self->Tracks)
                if (!entry.attached && entry.uid == uid) self->Attach(entry, user);
        }
    });
}

// Runs on the meeting queue, from a join or from TrackAdded. Setting the flag in the stored entry
// is what takes it off the waiting list, so pass the table's own entry and not a copy.
void VideoWindowServiceJitsiMeetObserver::Attach(TrackEntry& entry, const std::shared_ptr<ZumiMediaUser>& user) {
    user->StartFeedReceiverGUI(entry.feedId, entry.feedType);
    user->AddWebrtcReceiver(entry.receiver, entry.feedId);
    entry.attached = true;
}

void VideoWindowServiceJitsiMeetObserver::OnVideoTrackAdded(const UID& uid,
                                                            zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                                            unsigned char feedId, FeedType_t feedType) {
    std::weak_ptr<VideoWindowServiceJitsiMeetObserver> weak = weak_from_this();
    // The captured reference keeps the track alive until the task has run, so the raw pointer used
    // as its key can't dangle meanwhile.
    PostToMeetingQueue([weak, uid, track, feedId, feedType] {
        if (auto self = weak.lock()) self->TrackAdded(uid, track, feedId, feedType);
    });
}

// The feed type plays no part in a removal, which is matched by track and feed id.
void VideoWindowServiceJitsiMeetObserver::OnVideoTrackRemoved(const UID& uid,
                                                              zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                                              unsigned char feedId, FeedType_t) {
    std::weak_ptr<VideoWindowServiceJitsiMeetObserver> weak = weak_from_this();
    PostToMeetingQueue([weak, uid, track, feedId] {
        if (auto self = weak.lock()) self->TrackRemoved(uid, track, feedId);
    });
}

// The new nick isn't carried along: the titles are refreshed by user, and only if that user has a
// window. The task needs just the window service, so it holds that instead of this observer.
void VideoWindowServiceJitsiMeetObserver::OnUserDisplayNickChanged(const UID& uid, const std::string&) {
    std::weak_ptr<ZumiVideoWindowService> service = Service;
    PostToMeetingQueue([service, uid] {
        auto s = service.lock();
        if (s && s->FindVideoWindow(uid) != -1) updateVideoWindowTitles(&uid);
    });
}

void VideoWindowServiceJitsiMeetObserver::TrackAdded(const UID& uid,
                                                     const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                                     unsigned char feedId, FeedType_t feedType) {
    // A track reported again keeps its receiver. Only the recorded feed changes, which a waiting
    // entry uses when it is attached and TrackRemoved compares against.
    auto it = Tracks.find(track.get());
    if (it != Tracks.end()) {
        it->second.feedId = feedId;
        it->second.feedType = feedType;
        return;
    }
    auto receiver = std::make_shared<ZumiWebrtcVideoReceiver>(track, feedType, ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL);
    // References into a std::map stay valid, so Attach marks the entry in the table itself.
    // Without a user the entry stays unattached until OnUserJoin finds it.
    TrackEntry& entry = Tracks[track.get()] = TrackEntry{receiver, uid, feedId, feedType};
    if (auto user = ObserverFindUser(uid)) Attach(entry, user);
}

void VideoWindowServiceJitsiMeetObserver::TrackRemoved(const UID& uid,
                                                       const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                                       unsigned char feedId) {
    auto it = Tracks.find(track.get());
    // A removal for a feed other than the recorded one is ignored: with the track now noted under
    // feed 2, a late removal for feed 1 leaves it in place.
    if (it == Tracks.end() || it->second.feedId != feedId) return;
    if (auto user = ObserverFindUser(uid)) {
        // The receiver comes off before the feed is checked for a remaining source, so that it no
        // longer counts as one.
        user->RemoveWebrtcReceiver(it->second.receiver, feedId);
        user->RemoveFeedIfNoSource(feedId);
    }
    // The entry goes even when no user was found, as for a track whose participant never joined.
    Tracks.erase(it);
}

// ---------------------------------------------------------------------------------------
// Echo test

VideoWindowServiceTransportWebRTCEchoObserver::~VideoWindowServiceTransportWebRTCEchoObserver() = default;

void VideoWindowServiceTransportWebRTCEchoObserver::OnAudioTrackAdded(
    const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    // Without an audio service the track is dropped here, not kept for later.
    if (auto audio = ZumiCallAudioInterface::Get()) audio->AddRemoteAudioTrack(uid, track);
}

// The echo transport reports no removals today (its tracks end with its peer connections);
// one that did would have the audio service let go of the track.
void VideoWindowServiceTransportWebRTCEchoObserver::OnAudioTrackRemoved(
    const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    if (auto audio = ZumiCallAudioInterface::Get()) audio->RemoveRemoteAudioTrack(uid, track);
}

namespace {
// Adapter between the transport's observer interface and the echo observer. It turns the peer's
// network id into a UID and forwards on the calling thread; once the observer is gone, a bridge
// that is still registered does nothing.
class EchoTrackBridge : public ZumiEchoTrackObserver {
public:
    explicit EchoTrackBridge(std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> o) : observer_(std::move(o)) {}
    void OnAudioTrackAdded(ZumiNetUID peer, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto o = observer_.lock()) o->OnAudioTrackAdded(UID(UIDBase(peer)), track);
    }
    void OnVideoTrackAdded(ZumiNetUID peer, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) override {
        if (auto o = observer_.lock()) o->OnVideoTrackAdded(UID(UIDBase(peer)), track);
    }

private:
    std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> observer_;
};
}  // namespace

std::shared_ptr<ZumiEchoTrackObserver> MakeEchoTrackBridge(
    std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> observer) {
    return std::make_shared<EchoTrackBridge>(std::move(observer));
}

void VideoWindowServiceTransportWebRTCEchoObserver::OnVideoTrackAdded(
    const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) {
    std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> weak = weak_from_this();
    zmt::dispatch::global_sequential_queue()->submit([weak, uid, track] {
        auto self = weak.lock();
        // The null test must precede the dereference of the track below. A track already in the
        // table is skipped, so it never gets a second receiver.
        if (!self || !track || self->Receivers.count(track.get())) return;
        const auto [feedId, feedType] = EchoTrackFeed(*track);
        auto receiver =
            std::make_shared<ZumiWebrtcVideoReceiver>(track, feedType, ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL);
        self->Receivers[track.get()] = receiver;
        if (auto user = ObserverFindUser(uid)) {
            user->StartFeedReceiverGUI(feedId, feedType);
            user->AddWebrtcReceiver(receiver, feedId);
        }
    });
}

void VideoWindowServiceTransportWebRTCEchoObserver::OnVideoTrackRemoved(
    const UID& uid, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) {
    std::weak_ptr<VideoWindowServiceTransportWebRTCEchoObserver> weak = weak_from_this();
    zmt::dispatch::global_sequential_queue()->submit([weak, uid, track] {
        auto self = weak.lock();
        if (!self || !track) return;
        // The table stores no feed, so it is worked out from the track's id again, by the same
        // rule as on arrival.
        const unsigned char feedId = EchoTrackFeed(*track).first;
        auto it = self->Receivers.find(track.get());
        if (it == self->Receivers.end()) return;
        // Erasing destroys the table's pointer, so a copy has to keep the receiver for the calls
        // below.
        auto receiver = it->second;
        self->Receivers.erase(it);
        if (auto user = ObserverFindUser(uid)) {
            user->RemoveWebrtcReceiver(receiver, feedId);
            user->RemoveFeedIfNoSource(feedId);
        }
    });
}
