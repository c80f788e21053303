/*
 * Runs the sending side of the local video: the feeds, the users who receive them and the channel
 * each feed takes to each user. Public calls mostly post a command to the manager's worker, where
 * the p_ methods run, so VideoFeeds, RecipientSet, MutedBeforeStart and AuxSelfViews go without a
 * lock; Purposes is also touched on callers' threads and has one. Conference, mesh and camera
 * events come in as posts too. Adding a recipient and reassigning one both end in p_AddRecipient,
 * which finds or makes the named channel on the feed. OnStop stops the worker before it takes this
 * state apart.
 */
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaChannelSwitch.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Platform/ScreenSaver.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// A feed that is not a camera (a shared window) needs the peer's share-receive capability.
bool MediaManagerFeedEligible(const ZumiVideoSendFeed& feed, const UID& uid) {
    // Cameras pass for every user; the capability is asked about for a screen share alone.
    return feed.Kind() != kFeedTypeScreenShare || ZumiMediaManagerReceivesShares(uid);
}

std::mutex& CallAudioLock() {
    // A function-local static is built on first use, and safely so between threads, so the lock
    // and its slot are ready however early Set or Get is called.
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ZumiCallAudioInterface>& CallAudioSlot() {
    static std::shared_ptr<ZumiCallAudioInterface> audio;
    return audio;
}

std::mutex& SendingListenerLock() {
    static std::mutex lock;
    return lock;
}

// Touch the slot only with SendingListenerLock held: the reference it returns carries no
// protection of its own.
std::shared_ptr<ZumiVideoSendingListener>& SendingListenerSlot() {
    static std::shared_ptr<ZumiVideoSendingListener> listener;
    return listener;
}

// The listener when it has a client that proved who it is.
std::shared_ptr<ZumiVideoSendingListener> AuthenticatedListener() {
    std::shared_ptr<ZumiVideoSendingListener> listener;
    {
        // The lock covers just the copy of the pointer. HasAuthenticatedClient runs after it is
        // released, so a listener that calls back into SetVideoSendingListener does not deadlock,
        // and the copy keeps it alive meanwhile.
        std::lock_guard<std::mutex> g(SendingListenerLock());
        listener = SendingListenerSlot();
    }
    return listener && listener->HasAuthenticatedClient() ? listener : nullptr;
}

// The conference's events that change where the local media go; it keeps no state.
class ZumiJitsiMediaBroadcastServiceManager : public JitsiMeetObserverInterface {
public:
    // A join can carry the head count over one of the limits in StartWebrtcMediaBroadcast, for
    // example from two to three, so the decision is taken again. Who joined does not matter, as
    // the count is read afresh on the worker.
    void OnUserJoin(const std::unordered_set<UIDBase>&) override {
        if (auto manager = ZumiMediaManager::Instance()) manager->StartWebrtcMediaBroadcast();
    }
    void OnUserLeft(const UID& uid) override {
        auto manager = ZumiMediaManager::Instance();
        if (!manager) return;
        // The bridge decision is posted ahead of the reassignment. The user needs the second step
        // because the channel switch stops choosing the bridge for someone who is no longer in the
        // conference.
        manager->StartWebrtcMediaBroadcast();
        manager->ReassignMediaSending(uid);
    }
    void OnBroadcastChanged(bool) override {
        // The default channel choice depends on whether the conference broadcasts, so a change
        // there can move every user, not just one.
        if (auto manager = ZumiMediaManager::Instance()) manager->ReassignMediaSending();
    }
    void OnEndpointConnectionStatusChanged(connection_status_enum) override {
        if (auto manager = ZumiMediaManager::Instance()) manager->ReassignMediaSending();
    }
    void OnUserVideoBridgeConnectionStatusChanged(const UID& uid, bool) override {
        if (auto manager = ZumiMediaManager::Instance()) manager->ReassignMediaSending(uid);
    }
};

}  // namespace

// Setting null turns the notifications off: AuthenticatedListener then returns null and its
// callers skip them.
void ZumiMediaManager::SetVideoSendingListener(std::shared_ptr<ZumiVideoSendingListener> listener) {
    std::lock_guard<std::mutex> g(SendingListenerLock());
    SendingListenerSlot() = std::move(listener);
}

// The name the sending listener knows a feed by: feed 0 as the main camera gives "0_main", feed 3
// as an extra camera "3_aux".
std::string ZumiMediaManager::FeedLabel(uint8_t feedId, int feedType) {
    const char* kind = feedType == kFeedTypeMainCamera    ? "main"
                       : feedType == kFeedTypeAuxCamera   ? "aux"
                       : feedType == kFeedTypeScreenShare ? "appshare"
                                                          : "unknown";
    return std::to_string(int(feedId)) + "_" + kind;
}

void ZumiCallAudioInterface::Set(std::shared_ptr<ZumiCallAudioInterface> audio) {
    std::lock_guard<std::mutex> g(CallAudioLock());
    CallAudioSlot() = std::move(audio);
}

std::shared_ptr<ZumiCallAudioInterface> ZumiCallAudioInterface::Get() {
    std::lock_guard<std::mutex> g(CallAudioLock());
    // A shared copy goes out, so the service stays alive for the caller even if Set replaces it
    // meanwhile.
    return CallAudioSlot();
}

// Callbacks registered here that need the manager find it through Instance() when they fire, and
// do not keep `this`. One that fires late gets null and does nothing. OnStop takes the
// registrations back, so a new one here needs its counterpart there.
ZumiMediaManager::ZumiMediaManager() {
    // The media users this manager sends to outlive it: stopping them stops the manager first.
    if (auto users = ZumiMediaConnectionManager::Instance()) AddDependentService(users);
    NetProcessors = std::make_unique<ZumiVideoNetProcessors>();
    // The frames that answer snapshot requests, of the own feeds and of remote users, are
    // written here.
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetSnapshotWriter(&ZumiMediaManager::SaveVideoSnapshot);
    ZumiMediaUser::ZumiVideoReceiverCenter::SetSnapshotWriter(&ZumiMediaManager::SaveVideoSnapshot);
    // Whether a camera can be steered reaches the peers as a capability pack, on this
    // manager's worker.
    CapabilitiesSender = std::make_shared<ZumiMediaReliablePacketSender>();
    ZumiCameraSendFeed::CapabilitiesRoute route;
    route.sender = CapabilitiesSender;
    // Held by shared_ptr so that copies of the route go on counting with the same number and do
    // not each restart from 0.
    route.counter = std::make_shared<std::atomic<uint32_t>>(0);
    route.post = [](std::function<void()> task) {
        if (auto manager = Instance()) manager->Post("SendVideoCapabilities", std::move(task));
    };
    route.equipmentFlags = [](const UID& uid) {
        auto equipment = ZumiUserEquipmentInterface::Get();
        return equipment ? equipment->GetUserCapabilities(uid) : 0u;
    };
    // Being in a conference means having a meeting jid; the service object existing is not enough.
    // StartWebrtcMediaBroadcast and OnPeerCallState use the same test.
    route.inConference = [] {
        auto conference = ZumiJitsiMeetService::Instance();
        return conference && !conference->GetMeetingJid().empty();
    };
    route.sendMessage = [](uint8_t feedId, uint32_t capabilities, const std::vector<UID>& users) {
        auto transport = ZumiNetworkManager::GetProtobufTransport();
        // Without a protobuf transport the message is dropped here and not kept for later.
        if (!transport) return;
        zumi::media::proto::MediaMessage message;
        message.mutable_video_capabilities()->set_feed(feedId);
        message.mutable_video_capabilities()->set_capabilities(capabilities);
        std::vector<ZumiNetUID> ids;
        for (const UID& uid : users) ids.push_back(uid.id());
        transport->SendMessage(kZumiProtobufMedia, message, ids, true);
    };
    ZumiCameraSendFeed::SetCapabilitiesRoute(std::move(route));
    // Local video to a peer: its call rings (outgoing) or is established.
    if (auto mesh = ZumiMesh::Instance()) {
        // The mesh is remembered beside the id, because an id means something only to the mesh
        // that gave it. Removal locks this pointer and is skipped when that mesh is gone.
        CallObserverMesh = mesh;
        CallObserverId = mesh->AddCallStateObserver("", [](const UID& uid, const ZumiMeshCallTypes::callStateChange_t& c) {
            auto manager = ZumiMediaManager::Instance();
            if (!manager) return;
            // A user the mesh does not know counts as not outgoing, so a ringing state for them
            // starts no sending.
            bool outgoing = false;
            if (auto mesh = ZumiMesh::Instance())
                if (auto peer = mesh->GetUser(uid)) outgoing = peer->GetDirection() == 1;
            manager->OnPeerCallState(uid, c.state, c.previousState, outgoing);
            // A peer call that comes or goes may change whether a pair in a conference still
            // needs the bridge.
            manager->StartWebrtcMediaBroadcast();
        });
    }
    // Kept as a member because OnStop removes the observer by this very pointer.
    BroadcastManager = std::make_shared<ZumiJitsiMediaBroadcastServiceManager>();
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->AddObserver(BroadcastManager);
}

ZumiMediaManager::~ZumiMediaManager() {
    // OnStop has emptied the feeds by now; a feed left here would mean the manager was destroyed
    // without being stopped.
    ZUMI_ASSERT_MSG(VideoFeeds.empty(), "VideoFeeds.empty()");
    // After a normal OnStop the id is 0 and nothing happens; otherwise the observer is removed
    // here, before its manager is gone.
    if (CallObserverId)
        if (auto mesh = CallObserverMesh.lock()) mesh->RemoveCallStateObserver(CallObserverId);
}

// Takes apart what the constructor set up, and the order matters: the conference observer first,
// then the worker, then the state. Once the worker has stopped, this thread may touch the feeds
// and views without a lock.
void ZumiMediaManager::OnStop() {
    if (BroadcastManager)
        if (auto conference = ZumiJitsiMeetService::Instance()) conference->RemoveObserver(BroadcastManager.get());
    // The worker stops first: the connections are its, and a handler firing meanwhile only
    // posts, which the stopped worker drops.
    ZumiThreadedService<ZumiMediaManager>::OnStop();
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetSnapshotWriter(nullptr);
    ZumiMediaUser::ZumiVideoReceiverCenter::SetSnapshotWriter(nullptr);
    // The route holds its own reference to the sender, so it is cleared along with the member;
    // resetting the member alone would leave the sender alive.
    ZumiCameraSendFeed::SetCapabilitiesRoute({});
    CapabilitiesSender.reset();
    // Nothing a peer sends reaches the media users once they may be going.
    NetProcessors.reset();
    FeedAddedConnection.Disconnect();
    FeedRemovedConnection.Disconnect();
    FrameRateConnection.Disconnect();
    // Called directly, not posted: the stopped worker would drop the command, and the feeds would
    // still be there when the destructor checks for them.
    p_DropAllFeeds();
    if (CallObserverId)
        if (auto mesh = CallObserverMesh.lock()) mesh->RemoveCallStateObserver(CallObserverId);
    // Zero means no observer is registered, which keeps the destructor from removing it a second
    // time.
    CallObserverId = 0;
    if (DisplayKeptAwake) zplat::KeepDisplayAwake(false);
    DisplayKeptAwake = false;
}

void ZumiMediaManager::Post(const char* name, std::function<void()> work) {
    // The worker stops (dropping what is queued) before the manager goes.
    const std::string label = name;
    PostCommand([this, label, work = std::move(work)] {
        if (!label.empty()) SetCurrentCommandName(label);
        work();
    });
}

// ---------------------------------------------------------------------------------------
// Calls

void ZumiMediaManager::OnPeerCallState(const UID& uid, int state, int previousState, bool outgoing) {
    using T = ZumiMeshCallTypes;
    // The own entry's call is the user's own part of the meeting: nothing is sent to it.
    if (state == previousState || uid.is_myself()) return;
    if (state == T::CALL_STATE_ESTABLISHED) {
        // The transport may be null. When it is not, the temporary that owns it lives until the
        // call ends, so the raw pointer holds for the callee during the call but must not be kept
        // by it on that ground.
        ZumiPeerCallMediaEstablished(uid, ZumiPeerCallTransport(uid).get());
        // In a conference the peer may have been a recipient through the bridge already, and
        // a recipient that only changes channel is not told again: its direct call is up now,
        // so it hears once more whether our cameras can be steered.
        if (auto conference = ZumiJitsiMeetService::Instance(); conference && !conference->GetMeetingJid().empty())
            SendVideoCapabilities(uid);
    } else if (state == T::CALL_STATE_RINGING && outgoing) {
        // An outgoing call starts sending while it still rings, so the media are on their way when
        // the peer answers. An incoming call that rings matches no branch here and waits until it
        // is established.
        StartMediaSending(uid);
    } else if (state == T::CALL_STATE_ENDED) {
        ZumiPeerCallMediaEnded(uid);
    }
}

// ---------------------------------------------------------------------------------------
// Recipients

void ZumiMediaManager::StartMediaSending(const UID& uid) {
    // "outer" is logged on the caller's thread, "start" and "end" on the worker, so the time
    // between the first two is time spent in the queue.
    zumiLog((ZumiFormat("ZumiMediaManager::StartMediaSending(%1%): outer") % uid.ToString()).str(), 2);
    Post("StartMediaSending", [this, uid] { p_StartMediaSending(uid); });
}

void ZumiMediaManager::p_StartMediaSending(const UID& uid) {
    zumiLog((ZumiFormat("ZumiMediaManager::StartMediaSending(%1%): start") % uid.ToString()).str(), 2);
    // Recorded before any channel is assigned, and even when there is no media user to assign one
    // to. p_AddRecipient refuses to move a user who is not in this set, and
    // p_AddCurrentlyActiveRecipients reads it to attach feeds made later. Adding a user twice
    // changes nothing.
    RecipientSet.insert(uid);
    auto users = ZumiMediaConnectionManager::Instance();
    if (users) {
        if (auto user = users->GetOrCreateUser(uid))
            if (auto sw = user->ChannelSwitch()) sw->AssignUserAudioSendChannel();
    }
    // A user who cannot receive shares is still assigned every camera feed; only the share is
    // passed over.
    for (auto& [id, feed] : VideoFeeds) {
        if (!MediaManagerFeedEligible(*feed, uid)) continue;
        if (users)
            if (auto user = users->GetOrCreateUser(uid)) user->AssignVideoSendChannel(id);
    }
    zumiLog((ZumiFormat("ZumiMediaManager::StartMediaSending(%1%): end") % uid.ToString()).str(), 2);
}

void ZumiMediaManager::OnWebRTCTransportRecreated(const UID& uid) {
    Post("OnWebRTCTransportRecreated", [this, uid] {
        for (auto& [id, feed] : VideoFeeds) feed->OnWebRTCTransportRecreated(uid);
    });
}

void ZumiMediaManager::StopMediaSending(const UID& uid) {
    Post("StopMediaSending", [this, uid] { p_StopMediaSending(uid); });
}

void ZumiMediaManager::PeerCallEnded(const UID& uid) {
    // Stop and restart share one command, so no other command runs between them and finds a
    // conference participant without being a recipient.
    Post("PeerCallEnded", [this, uid] {
        p_StopMediaSending(uid);
        // Nothing is restarted for the own user, whose leaving has just ended the window shares,
        // nor for a null id.
        if (uid.IsNull() || uid.is_myself()) return;
        // Without this the participant kept no audio channel: its bridge tracks, added before
        // or after, stayed silent for the rest of the meeting.
        auto conference = ZumiJitsiMeetService::Instance();
        if (!conference || !conference->HasUser(uid)) return;
        zumiLog("ZumiMediaManager::PeerCallEnded: " + uid.ToString() + " stays in the conference, its media go by the bridge",
                2);
        p_StartMediaSending(uid);
    });
}

void ZumiMediaManager::p_StopMediaSending(const UID& uid) {
    if (auto audio = ZumiCallAudioInterface::Get()) audio->StopSendingAudioToUser(uid);
    SetCurrentCommandName("Remove Recipient");
    if (uid.IsNull()) return;
    // Taken out of the set first: from here on a queued move for this user is refused in
    // p_AddRecipient, and a feed created later does not pick the user up.
    RecipientSet.erase(uid);
    // Looked up once, so a listener that is replaced or loses its client during the loop does not
    // get part of the stops while another gets the rest.
    auto api = AuthenticatedListener();
    // Every feed is asked to let the user go, without the eligibility test used when adding: the
    // capability may have changed since, and a share that did take the user must still release
    // them.
    for (auto& [id, feed] : VideoFeeds) {
        feed->RemoveRecipient(uid);
        if (api) api->NotifyVideoSendingStop(uid.account_name(), FeedLabel(id, feed->Kind()));
    }
    // The own user leaving ends every window share.
    if (uid.is_myself()) p_StopAllSharing();
}

void ZumiMediaManager::ReassignMediaSending(const UID& uid) {
    Post("ReassignMediaSending", [this, uid] { p_ReassignMediaSending(uid); });
}

void ZumiMediaManager::ReassignMediaSending() {
    // Goes through all media users, not just the recipients. For one who is not a recipient the
    // video part ends at the RecipientSet check in p_AddRecipient.
    Post("ReassignMediaSending", [this] {
        auto users = ZumiMediaConnectionManager::Instance();
        if (!users) return;
        for (const UID& uid : users->UserIds()) p_ReassignMediaSending(uid);
    });
}

void ZumiMediaManager::p_ReassignMediaSending(const UID& uid) {
    auto users = ZumiMediaConnectionManager::Instance();
    // FindUser and not GetOrCreateUser: a connection event must not bring a media user into being
    // for someone nothing is sent to.
    auto user = users ? users->FindUser(uid) : nullptr;
    if (!user) return;
    auto sw = user->ChannelSwitch();
    if (!sw) return;
    // The audio is moved first and once per user, while the video channel is chosen again for each
    // feed.
    sw->ReassignUserAudioSendChannel();
    for (auto& [id, feed] : VideoFeeds) {
        if (!MediaManagerFeedEligible(*feed, uid)) continue;
        const EVideoChannelType channel = sw->SelectSendChannel(id);
        zumiLog((ZumiFormat("ZumiMediaChannelSwitch::ReassignUserVideoSendChannel %1% %2%") % uid.ToString() %
                 int(channel))
                    .str(),
                2);
        // VIDEO_CHANNEL_NONE has no name, so the feed is left on the channel it has. The own user
        // with feed 17 is such a case, as DetermineSendChannel offers nothing above 16.
        const char* name = channel == ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL          ? kZumiChannelNameZumi
                           : channel == ZUMI_WEBRTC_VIDEO_CHANNEL                   ? kZumiChannelNameWebrtcP2P
                           : channel == ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL ? kZumiChannelNameJitsiBroadcast
                                                                                    : nullptr;
        if (name) p_AddRecipient(uid, id, name, true);
    }
}

// Decides both ways: it ends in StartBroadcast or StopBroadcast. The rules run from weak to strong
// and each may overrule the ones before it, so their order is part of the result. The check for an
// empty meeting jid must stay last, or a running recording would keep a bridge going after the
// meeting was left.
void ZumiMediaManager::StartWebrtcMediaBroadcast() {
    // Decided on the worker: the conference raises its events with its own lock held, and
    // the mesh's peers are read here too.
    Post("StartWebrtcMediaBroadcast", [this] {
        auto conference = ZumiJitsiMeetService::Instance();
        if (!conference) return;
        // The own user is expected in this count: two means this side and one peer, which is why
        // the loop below skips the own id.
        const size_t n = conference->GetUsers().size();
        bool decision = n >= 3;
        // A client not of ours (a browser's conference library) whose direct call is up reads
        // the other's media on that call only: it sends nothing to the bridge then and plays
        // nothing from it.
        bool directToForeign = false;
        // Worked through: alone gives false, two without an established call true, two with one
        // false, three or more true. A call that is still ringing carries no media yet, so the
        // bridge stays on until it is established.
        if (n == 2) {
            // Two whose peer call already carries the media need no bridge.
            decision = true;
            auto mesh = ZumiMesh::Instance();
            const UID own = UID::myself();
            for (const UID& uid : conference->GetUserIds()) {
                if (uid == own) continue;
                auto peer = mesh ? mesh->GetUser(uid) : nullptr;
                if (peer && peer->GetCallState() == ZumiMeshCallTypes::CALL_STATE_ESTABLISHED) {
                    decision = false;
                    const auto jid = uid.jid();
                    directToForeign = !EquipmentResource::IsKnown(jid ? jid->resource() : std::string());
                    break;
                }
            }
        }
        // With two in the room, their direct call up and onlyUseMediaServer set, the decision
        // turns from false back to true for a peer running one of our clients and stays false for
        // a foreign one. Someone alone stays off the bridge, since n is 1.
        const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
        // The forced media server keeps our own clients on the bridge even in a direct call;
        // the foreign client in one would then get nothing of this side's.
        if ((bool(settings.mediaServerForced) || bool(settings.onlyUseMediaServer)) && !directToForeign)
            decision = n >= 2;
        // A running recording keeps the local media on the bridge, whoever else is in the room.
        if (auto recording = ZumiRecordingService::Instance(); recording && recording->IsRecording()) decision = true;
        // The transcriber and the recorder take the media from the bridge only.
        if (conference->IsTranscriberJoined() || conference->IsRecorderPresent()) decision = true;
        // Out of every conference nothing goes to a bridge, whatever else keeps running (a
        // recording goes on after its meeting is left).
        if (conference->GetMeetingJid().empty()) decision = false;
        // Atomic because IsBroadcastingToConference reads it from other threads. The exchange also
        // gives the previous value, so the log has a line for a change and not for every event
        // that led here.
        const bool before = BroadcastToConference.exchange(decision);
        if (before != decision)
            zumiLog((ZumiFormat("ZumiMediaManager::StartWebrtcMediaBroadcast %1% (%2% in the conference)") % decision %
                     n)
                        .str(),
                    2);
        // Passed on each time, even when the decision is the same as before, so the conference
        // does not depend on this manager's memory of the last one.
        if (decision)
            conference->StartBroadcast();
        else
            conference->StopBroadcast();
    });
}

// Gives the last decision taken on the worker, without waiting for one still in the queue.
bool ZumiMediaManager::IsBroadcastingToConference() { return BroadcastToConference.load(); }

void ZumiMediaManager::AddRecipientToVideoChannel(const UID& uid, uint8_t feedId, const std::string& channelName) {
    if (uid.IsNull()) return;
    Post("AddRecipientToVideoChannel", [this, uid, feedId, channelName] { p_AddRecipient(uid, feedId, channelName, false); });
}

void ZumiMediaManager::MoveRecipientToVideoChannel(const UID& uid, uint8_t feedId, const std::string& channelName) {
    Post("MoveRecipientToVideoChannel", [this, uid, feedId, channelName] { p_AddRecipient(uid, feedId, channelName, true); });
}

void ZumiMediaManager::p_AddRecipient(const UID& uid, uint8_t feedId, const std::string& channelName, bool move) {
    // A move may reach the worker after the user was stopped; without this check it would put the
    // user back on the feed. An add, with move false, does not ask for membership.
    if (move && !RecipientSet.count(uid)) return;
    auto it = VideoFeeds.find(feedId);
    // The feed may have been removed while the command was queued; then there is nothing to join.
    if (it == VideoFeeds.end()) return;
    const std::vector<int> ids = p_FindOrCreateChannelWithName(*it->second, channelName);
    if (auto api = AuthenticatedListener()) {
        const std::string label = FeedLabel(feedId, it->second->Kind());
        if (move)
            api->NotifyVideoSendingMethodChange(uid.account_name(), label, channelName);
        else
            api->NotifyVideoSendingStart(uid.account_name(), label, channelName);
    }
    if (ids.empty()) {
        zumiLog((ZumiFormat(move ? "ZumiMediaManager::HandleCommand MoveVideoRecipientToChannel: Unable to create "
                                   "channel %s. Not moving user %s"
                                 : "ZumiMediaManager::HandleCommand AddRecipientToVideoChannel: Unable to create "
                                   "channel %s. Not adding user %s") %
                 channelName % uid.ToString())
                    .str(),
                1);
        return;
    }
    // Serves both the add and the move. When several channels carry the name, the user goes to the
    // first.
    it->second->MoveRecipientToChannel(uid, ids.front());
}

// A channel is reused by name, so recipients with the same route share one on the feed. An empty
// result means the name or the feed type is not supported, and p_AddRecipient then leaves the user
// where they are.
std::vector<int> ZumiMediaManager::p_FindOrCreateChannelWithName(ZumiVideoSendFeed& feed, const std::string& name) {
    std::vector<int> ids = feed.ChannelsNamed(name);
    if (!ids.empty()) return ids;
    const FeedType_t kind = feed.Kind();
    if (name == kZumiChannelNameZumi) {
        // For a share no pack-transport channel is created here; the answer is channel id 0.
        if (kind == kFeedTypeScreenShare) return {0};
        if (kind != kFeedTypeMainCamera && kind != kFeedTypeAuxCamera) {
            ZUMI_ASSERT(0 && "ZumiMediaManager::FindOrCreateChannelWithName() feed type is not supported!");
            return {};
        }
        return {feed.CreateChannel(ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL, nullptr, name)};
    }
    // The WebRTC and bridge channels are each given a factory for their senders, made for this
    // feed and its type, while the pack transport's channel above goes without one.
    if (name == kZumiChannelNameWebrtcP2P)
        return {feed.CreateChannel(ZUMI_WEBRTC_VIDEO_CHANNEL,
                                   std::make_shared<ZumiWebrtcVideoSendFactory>(feed.FeedId(), kind), name)};
    if (name == kZumiChannelNameJitsiBroadcast)
        return {feed.CreateChannel(ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL,
                                   std::make_shared<ZumiJitsiMeetVideoSendFactory>(feed.FeedId(), kind), name)};
    ZUMI_ASSERT(0 && "ZumiMediaManager::FindOrCreateChannelWithName() channelName is not supported!");
    return {};
}

// ---------------------------------------------------------------------------------------
// Camera send feeds

void ZumiMediaManager::CreateVideoSendFeeds(Purpose purpose) {
    {
        std::lock_guard<std::mutex> g(PurposesLock);
        // The purpose is recorded on the caller's thread, before the command is queued, so a
        // removal already waiting there can see it. A purpose that is already present posts
        // nothing.
        if (!Purposes.insert(purpose).second) return;
    }
    Post("CreateVideoSendFeeds", [this, purpose] {
        // Without a feed service the main camera, feed 0, is still tried.
        std::vector<unsigned char> ids{0};
        if (auto feeds = ZumiVideoFeedService::Instance()) ids = feeds->GetActiveCameraFeeds();
        // p_CreateVideoFeed passes over ids that already have a feed, so a second purpose adds
        // just the cameras that are missing.
        for (unsigned char id : ids) p_CreateVideoFeed(id);
        // A meeting keeps the display from blanking while it runs.
        if (purpose == PURPOSE_MEETING && !DisplayKeptAwake) DisplayKeptAwake = zplat::KeepDisplayAwake(true);
        p_ConnectEventObserver();
    });
}

void ZumiMediaManager::RemoveVideoSendFeeds(Purpose purpose) {
    {
        std::lock_guard<std::mutex> g(PurposesLock);
        Purposes.erase(purpose);
    }
    Post("RemoveVideoSendFeeds", [this] {
        {
            // Checked again on the worker because a new purpose may have come since the removal
            // was asked for. Leaving a meeting and joining the next at once finds the set filled
            // here, and the feeds carry on without being torn down and rebuilt.
            std::lock_guard<std::mutex> g(PurposesLock);
            if (!Purposes.empty()) return;
        }
        while (!VideoFeeds.empty()) p_RemoveVideoFeed(VideoFeeds.begin()->first);
        // The connections are blocked and not cut, so the next purpose just has to unblock them.
        p_BlockEventObserver();
        if (DisplayKeptAwake) zplat::KeepDisplayAwake(false);
        DisplayKeptAwake = false;
    });
}

void ZumiMediaManager::p_ConnectEventObserver() {
    // The signals are connected once. Connecting again for each meeting would run every handler as
    // many times as there had been meetings.
    if (EventObserverMade) {
        FeedAddedConnection.Unblock();
        FeedRemovedConnection.Unblock();
        return;
    }
    auto feeds = ZumiVideoFeedService::Instance();
    if (!feeds) return;
    // Set only after the feed service was found, so a try made without it is repeated at the next
    // CreateVideoSendFeeds.
    EventObserverMade = true;
    // On the signalling thread: they only post, or open the new camera's own window.
    FeedAddedConnection = feeds->CameraFeedActivated.Connect([](unsigned char feedId) {
        auto manager = ZumiMediaManager::Instance();
        // The main camera is left out: its feed comes from CreateVideoSendFeeds, and this handler
        // opens windows for extra cameras.
        if (!manager || feedId == 0) return true;
        if (auto windows = ZumiVideoWindowService::Instance()) {
            const UID self = UID::myself();
            const int window = windows->CreateVideoWindow(self, self.account_name(), feedId, kFeedTypeAuxCamera, -1, -1);
            if (window >= 0) zumiVideoUI::ShowVideoWindow(window, false);
        }
        // The raw pointer holds because the worker drops its queue before the manager goes. A
        // shared pointer in the command would let the manager's own queue keep it alive.
        manager->Post("p_CreateVideoFeed", [m = manager.get(), feedId] {
            // The camera's news may come after the last purpose went but before its leave
            // stopped following the cameras here: then nobody needs a feed, and the window
            // just opened for it closes again.
            bool needed = false;
            {
                std::lock_guard<std::mutex> g(m->PurposesLock);
                needed = !m->Purposes.empty();
            }
            if (needed) return m->p_CreateVideoFeed(feedId);
            if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseVideoWindow(UID::myself(), feedId);
        });
        return true;
    });
    FeedRemovedConnection = feeds->CameraFeedDeactivated.Connect([](unsigned char feedId) {
        if (auto manager = ZumiMediaManager::Instance())
            manager->Post("p_RemoveVideoFeed", [m = manager.get(), feedId] { m->p_RemoveVideoFeed(feedId); });
        return true;
    });
    FrameRateConnection = feeds->CameraFeedFPSChanged.Connect([](unsigned char feedId, int) {
        // The rate the signal brings is ignored; the device's current setting is read instead. The
        // 0 goes to a parameter VideoSetFPS does not use.
        if (auto manager = ZumiMediaManager::Instance()) manager->VideoSetFPS(feedId, 0, GetVideoDeviceFPS(feedId));
        return true;
    });
    // A blur change comes with an empty picture and a picture change, below, with a blur of 0, so
    // whichever the user chose last replaces the other.
    BackgroundBlurConnection = feeds->CameraFeedBackgroundBlurChanged.Connect([](unsigned char feedId, float blur) {
        if (auto manager = ZumiMediaManager::Instance())
            manager->Post("p_ApplyBackground",
                          [m = manager.get(), feedId, blur] { m->p_ApplyBackground(feedId, blur, ""); });
        return true;
    });
    BackgroundImageConnection =
        feeds->CameraFeedBackgroundImageChanged.Connect([](unsigned char feedId, std::string image) {
            if (auto manager = ZumiMediaManager::Instance())
                manager->Post("p_ApplyBackground", [m = manager.get(), feedId, image = std::move(image)] {
                    m->p_ApplyBackground(feedId, 0.0f, image);
                });
            return true;
        });
}

void ZumiMediaManager::p_BlockEventObserver() {
    if (!EventObserverMade) return;
    FeedAddedConnection.Block();
    FeedRemovedConnection.Block();
}

// Drops the feeds but leaves RecipientSet and Purposes as they are, so a feed created afterwards
// takes up the same recipients.
void ZumiMediaManager::Reset() {
    Post("", [this] { p_DropAllFeeds(); });
}

void ZumiMediaManager::p_DropAllFeeds() {
    for (auto& [id, feed] : VideoFeeds) {
        feed->Stop();
        p_SetMuteCopy(id, false, false);
    }
    // Cleared after the loop, since erasing a feed inside it would invalidate the iterator. The
    // views go one by one because p_RemoveAuxSelfView also has to take each out of the feed
    // service.
    VideoFeeds.clear();
    while (!AuxSelfViews.empty()) p_RemoveAuxSelfView(AuxSelfViews.begin()->first);
}

void ZumiMediaManager::p_RemoveAuxSelfView(uint8_t feedId) {
    const auto it = AuxSelfViews.find(feedId);
    if (it == AuxSelfViews.end()) return;
    // Out of the feed's sinks before it goes, so that no frame reaches it meanwhile.
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RemoveSink(feedId, it->second.get());
    AuxSelfViews.erase(it);
}

void ZumiMediaManager::p_CreateVideoFeed(uint8_t feedId) {
    SetCurrentCommandName("p_CreateVideoFeed");
    zumiLog((ZumiFormat("ZumiMediaManager::CreateVideoFeed(%1%): start") % int(feedId)).str(), 2);
    // Asking twice for the same camera is normal, from two purposes or from a purpose and a camera
    // event; the second request leaves the running feed alone.
    if (VideoFeeds.count(feedId)) return;
    auto feed = std::make_shared<ZumiCameraSendFeed>(feedId);
    // In the map before anything else is set up: p_ApplyBackground, called below, finds the feed
    // by its id and would do nothing for one not yet listed.
    VideoFeeds[feedId] = feed;
    // With one-click mute-all every camera follows the user's last mute of all of them: a
    // feed made later (the next meeting's, an extra camera switched on) starts so, rather than
    // live while the windows show it muted.
    const bool mutedBefore = MutedBeforeStart.erase(feedId) > 0;
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // VideoMute(2, true) before feed 2 exists leaves a 2 in MutedBeforeStart; the erase above then
    // returns 1 and the feed starts muted. With oneClickMuteAll on, that early request is used up
    // all the same, but allVideosMuted decides.
    const bool muted = settings.oneClickMuteAll ? bool(settings.allVideosMuted) : mutedBefore;
    feed->SetMuted(muted);
    p_SetMuteCopy(feedId, muted, true);
    if (auto conference = ZumiJitsiMeetService::Instance())
        conference->SetVideoFeedInfo(feedId, feedId == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera, muted);
    p_ApplyBackground(feedId, GetVirtualBackgroundBlurLevel(feedId), GetVirtualBackgroundFile(feedId));
    // Started after the mute and the background are in place, so that no first frame goes out live
    // or with the real room behind the user.
    feed->Start();
    p_AddCurrentlyActiveRecipients(feedId);
    // An extra camera's own window shows what the camera takes, as the main camera's does.
    if (feedId != 0 && !AuxSelfViews.count(feedId))
        if (auto feeds = ZumiVideoFeedService::Instance()) {
            // AuxSelfViews owns the view, while the feed service gets the bare pointer. The entry
            // must therefore last until RemoveSink has been called, which p_RemoveAuxSelfView sees
            // to.
            auto view = std::make_shared<ZumiVideoRenderer>(true, feedId, kFeedTypeAuxCamera, UID::myself(),
                                                            IsVideoDeviceMirrored(feedId), std::weak_ptr<FeedVideoActivity>());
            feeds->AddSink(feedId, view.get());
            AuxSelfViews[feedId] = std::move(view);
        }
    zumiLog((ZumiFormat("ZumiMediaManager::CreateVideoFeed(%1%): end") % int(feedId)).str(), 2);
}

void ZumiMediaManager::p_ApplyBackground(uint8_t feedId, float blur, const std::string& image) {
    auto it = VideoFeeds.find(feedId);
    if (it == VideoFeeds.end()) return;
    // Feeds that are not cameras have no background and are passed over.
    auto* camera = dynamic_cast<ZumiCameraSendFeed*>(it->second.get());
    if (!camera) return;
    zumiLog((ZumiFormat("ZumiMediaManager::ApplyBackground(%1%): blur %2%, picture '%3%'") % int(feedId) % blur %
             image)
                .str(),
            2);
    // A picture wins over blur: blur 0.5 with a picture sets blur 0 and the picture, while blur
    // 0.5 with an empty name sets the blur and clears any earlier picture.
    camera->SetBackgroundBlur(image.empty() ? blur : 0.0f);
    camera->SetBackgroundImage(image);
}

// Attaches a new feed to everyone already receiving media. No share-capability test is needed, as
// p_CreateVideoFeed makes camera feeds only. A recipient without a media user is passed over.
void ZumiMediaManager::p_AddCurrentlyActiveRecipients(uint8_t feedId) {
    auto users = ZumiMediaConnectionManager::Instance();
    if (!users) return;
    for (const UID& uid : RecipientSet)
        if (auto user = users->FindUser(uid)) user->AssignVideoSendChannel(feedId);
}

void ZumiMediaManager::p_RemoveVideoFeed(uint8_t feedId) {
    SetCurrentCommandName("p_RemoveVideoFeed");
    auto it = VideoFeeds.find(feedId);
    if (it == VideoFeeds.end()) return;
    // Stopped before it leaves the map, because other holders of the shared pointer could
    // otherwise keep a running feed that the manager can no longer reach.
    it->second->Stop();
    VideoFeeds.erase(it);
    p_RemoveAuxSelfView(feedId);
    p_SetMuteCopy(feedId, false, false);
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->RemoveVideoFeedInfo(feedId);
    // An extra camera's window goes with its feed; the main camera's window is left open.
    if (feedId == 0) return;
    if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseVideoWindow(UID::myself(), feedId);
}

// ---------------------------------------------------------------------------------------
// Feed control

void ZumiMediaManager::p_SetMuteCopy(uint8_t feedId, bool muted, bool present) {
    // Held where every sender of the camera reads it; a feed that is gone is not muted.
    ZumiLocalMediaMute::Instance().SetMuted(ZumiLocalMediaMute::Medium::kCamera, present && muted, feedId);
}

void ZumiMediaManager::VideoSetFPS(uint8_t feedId, int, int fps) {
    Post("VideoSetFPS", [this, feedId, fps] {
        auto it = VideoFeeds.find(feedId);
        // Thrown on the worker, after VideoSetFPS has returned, so its caller cannot catch it.
        if (it == VideoFeeds.end())
            throw std::out_of_range((ZumiFormat("Could not find video feed with ID %d") % int(feedId)).str());
        it->second->SetTargetFPS(-1, fps);
    });
}

void ZumiMediaManager::VideoMute(uint8_t feedId, bool mute) {
    Post("VideoMute", [this, feedId, mute] {
        auto it = VideoFeeds.find(feedId);
        if (it == VideoFeeds.end()) {
            // Kept for the feed to start with: a mute asked for too early is still the user's.
            if (mute)
                MutedBeforeStart.insert(feedId);
            else
                MutedBeforeStart.erase(feedId);
            return;
        }
        // The mute lives in three places that must agree: the feed, the copy that IsVideoMute and
        // other senders read, and what the conference tells its participants.
        it->second->SetMuted(mute);
        p_SetMuteCopy(feedId, mute, true);
        if (auto conference = ZumiJitsiMeetService::Instance()) conference->SetVideoMuted(feedId, mute);
    });
}

void ZumiMediaManager::VideoMuteAll(bool mute) {
    Post("VideoMuteAll", [this, mute] {
        for (auto& [id, feed] : VideoFeeds) {
            // Feeds up to 16 follow the mute of all, and 17 and above keep their own state.
            // Cameras without a feed are not noted here; p_CreateVideoFeed reads the setting for
            // them.
            if (id > 16) continue;
            feed->SetMuted(mute);
            p_SetMuteCopy(id, mute, true);
            if (auto conference = ZumiJitsiMeetService::Instance()) conference->SetVideoMuted(id, mute);
        }
    });
}

bool ZumiMediaManager::IsVideoMute(uint8_t feedId) {
    // Read from the shared copy without going through the worker, so it returns at once but may
    // miss a VideoMute still in the queue. A feed that does not exist reads as not muted.
    return ZumiLocalMediaMute::Instance().IsMuted(ZumiLocalMediaMute::Medium::kCamera, feedId);
}

std::shared_ptr<ZumiMediaInput> ZumiMediaManager::GetInput(uint8_t feedId) {
    // Shared between the caller and the command, because the caller may give up waiting first and
    // the worker must still have a promise to fulfil.
    auto promise = std::make_shared<std::promise<std::shared_ptr<ZumiMediaInput>>>();
    auto future = promise->get_future();
    Post("GetInput", [this, feedId, promise] {
        std::shared_ptr<ZumiMediaInput> input;
        auto it = VideoFeeds.find(feedId);
        if (it != VideoFeeds.end() && it->second->Kind() != kFeedTypeScreenShare)
            if (auto feeds = ZumiVideoFeedService::Instance()) input = feeds->GetCameraInput(feedId);
        promise->set_value(input);
    });
    // Null means no such camera feed, no input, or no answer within three seconds. Call this from
    // a thread other than the worker: its own command cannot run there while it waits.
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return nullptr;
    return future.get();
}

void ZumiMediaManager::UpdateVideoCapabilities() {
    Post("UpdateVideoCapabilities", [this] {
        for (auto& [id, feed] : VideoFeeds)
            if (auto* camera = dynamic_cast<ZumiCameraSendFeed*>(feed.get())) camera->UpdateVideoCapabilities();
        // Posted and not called, so that the map is built after this command has updated every
        // camera.
        Post("OnVideoCapabilitiesChanged", [this] { p_OnVideoCapabilitiesChanged(); });
    });
}

void ZumiMediaManager::p_OnVideoCapabilitiesChanged() {
    // The conference's presence carries them too, for its participants that read no packs.
    std::map<unsigned char, int32_t> capabilities;
    // The map is built anew each time and handed over whole, so a camera that has gone is simply
    // not in it. Shares are left out.
    for (auto& [id, feed] : VideoFeeds)
        if (auto* camera = dynamic_cast<ZumiCameraSendFeed*>(feed.get()))
            capabilities[id] = int32_t(camera->Capabilities());
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->SetVideoCapabilitiesMap(std::move(capabilities));
}

void ZumiMediaManager::SendVideoCapabilities(const UID& uid) {
    Post("SendVideoCapabilities", [this, uid] {
        for (auto& [id, feed] : VideoFeeds)
            if (auto* camera = dynamic_cast<ZumiCameraSendFeed*>(feed.get())) camera->SendVideoCapabilities(uid);
    });
}

// ---------------------------------------------------------------------------------------
// Reading

std::vector<uint8_t> ZumiMediaManager::FeedIds() {
    std::vector<uint8_t> ids;
    // Capturing by reference is sound only because the call waits for the command; a plain Post
    // would write to a list that is already gone.
    PostCommandAndWait([&] {
        for (auto& [id, feed] : VideoFeeds) ids.push_back(id);
    });
    return ids;
}

std::set<UID> ZumiMediaManager::Recipients() {
    std::set<UID> out;
    // The set is copied on the worker, so the caller gets one consistent state and may keep it
    // while the recipients change.
    PostCommandAndWait([&] { out = RecipientSet; });
    return out;
}

std::set<UID> ZumiMediaManager::ChannelRecipients(uint8_t feedId, const std::string& channelName) {
    std::set<UID> out;
    PostCommandAndWait([&] {
        auto it = VideoFeeds.find(feedId);
        if (it == VideoFeeds.end()) return;
        // Several channels can carry one name; their recipients are merged, and a user on two of
        // them appears once. A channel without a sender adds nobody, and an unknown feed gives an
        // empty set.
        for (int id : it->second->ChannelsNamed(channelName))
            if (auto channel = it->second->Channel(id); channel && channel->sender)
                for (const UID& u : channel->sender->GetRecipients()) out.insert(u);
    });
    return out;
}
