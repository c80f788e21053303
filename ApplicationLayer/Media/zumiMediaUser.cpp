// The parts of a media user beyond its feeds: its channel switch and send channels, its
// end, and the receive side of the peers' video control and camera capability packs.
#include <mutex>

#include "ApplicationLayer/Media/zumiCameraPacks.h"
#include "ApplicationLayer/Media/zumiMediaChannelSwitch.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoPacks.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiTransportInterface.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// A local static is built at its first use, so the lock and the slot below are ready even for a
// call made during static initialization.
std::mutex& MediaUserReplyLock() {
    static std::mutex lock;
    return lock;
}

// Read and written only under MediaUserReplyLock. While it is empty, replies go out on the
// transport's owning connection.
ZumiMediaUser::PackReply& MediaUserReplySlot() {
    static ZumiMediaUser::PackReply reply;
    return reply;
}

// Answers go back on the connection that owns the transport the pack came in on.
void MediaUserSendReply(ZumiTransportInterface* transport, ZumiPackData& pack, int sendClass, int flags) {
    if (!transport) return;
    auto buffer = MakePackBuffer();
    buffer->SetSendClass(sendClass);
    buffer->SetFlags(flags);
    ZumiPackData::WriteTo(pack, buffer);
    ZumiMediaUser::PackReply reply;
    {
        // The function is copied under the lock and called after its release, so a reply that
        // itself calls SetPackReply does not deadlock.
        std::lock_guard<std::mutex> g(MediaUserReplyLock());
        reply = MediaUserReplySlot();
    }
    if (reply) {
        reply(transport, buffer);
        return;
    }
    // The owner comes with a reference of its own: kept, every reply would keep the connection
    // (and the queue it holds) for good, past the network's end.
    if (auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(transport->GetOwner()))
        connection->SendPack(transport, buffer);
}

// The null for any other channel is what makes AssignVideoSendChannel stop without adding a
// recipient.
const char* MediaUserChannelName(EVideoChannelType channel) {
    switch (channel) {
    case ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL: return kZumiChannelNameZumi;
    case ZUMI_WEBRTC_VIDEO_CHANNEL: return kZumiChannelNameWebrtcP2P;
    case ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL: return kZumiChannelNameJitsiBroadcast;
    default: return nullptr;
    }
}

}  // namespace

// One queue serves all media users. Feed stops from Destroy and RemoveFeed and mute changes from
// HandleControlMsg are submitted to it; their tasks hold the feeds themselves and not the user, so
// they may run after the user is gone.
std::shared_ptr<zmt::dispatch::sequential_queue>& MediaUserQueue() {
    static std::shared_ptr<zmt::dispatch::sequential_queue> queue =
        std::make_shared<zmt::dispatch::sequential_queue>("", 1);
    return queue;
}

void ZumiMediaUser::SetPackReply(PackReply reply) {
    std::lock_guard<std::mutex> g(MediaUserReplyLock());
    MediaUserReplySlot() = std::move(reply);
}

void ZumiMediaUser::Initialize() {
    std::shared_ptr<ZumiMediaChannelSwitch> made;
    {
        std::lock_guard<std::mutex> g(switchLock_);
        // A second call returns here, so the user never has two switches or registers two
        // observers. The registration itself happens outside switchLock_.
        if (channelSwitch_) return;
        channelSwitch_ = std::make_shared<ZumiMediaChannelSwitch>(uid_);
        made = channelSwitch_;
    }
    ZumiNetworkManager::AddUserConnectionObserver(uid_, made->Observer());
}

// Callers get a share of the switch, so it stays alive for them even if Destroy takes it away
// meanwhile.
std::shared_ptr<ZumiMediaChannelSwitch> ZumiMediaUser::ChannelSwitch() {
    std::lock_guard<std::mutex> g(switchLock_);
    return channelSwitch_;
}

// Ends the user in steps: feeds out of the map, windows closed, feeds stopped on the queue,
// observer removed. Each lock covers only the taking of the member, so neither is held while other
// services are called. A second call finds no feeds and no switch and has nothing left to undo.
void ZumiMediaUser::Destroy() {
    std::map<uint8_t, std::shared_ptr<VideoFeed>> taken;
    {
        std::lock_guard<std::mutex> g(lock_);
        destroyed_ = true;
        taken.swap(feeds_);
    }
    if (auto windows = ZumiVideoWindowService::Instance())
        for (const auto& [id, feed] : taken)
            if (id != 0) windows->CloseVideoWindow(uid_, id);
    // The task's copy of the map keeps the feeds alive until they have been stopped.
    zmt::dispatch::mouth(*MediaUserQueue(), "ZumiMediaUser::Destroy").submit([taken] {
        for (const auto& [id, feed] : taken) feed->Stop();
    });
    std::shared_ptr<ZumiMediaChannelSwitch> sw;
    {
        std::lock_guard<std::mutex> g(switchLock_);
        // Moving the pointer out makes ChannelSwitch return null from here on, which turns
        // AssignVideoSendChannel into a no-op. The local copy keeps the switch alive until its
        // observer is removed.
        sw = std::move(channelSwitch_);
    }
    if (sw) ZumiNetworkManager::RemoveUserConnectionObserver(uid_, sw->Observer());
}

void ZumiMediaUser::AssignVideoSendChannel(uint8_t feedId) {
    auto sw = ChannelSwitch();
    if (!sw) return;
    const EVideoChannelType channel = sw->SelectSendChannel(feedId);
    zumiLog((ZumiFormat("ZumiMediaChannelSwitch::AssignUserVideoSendChannel: user %1% feed %2% assigned to %3%") %
             uid_.ToString() % int(feedId) % int(channel))
                .str(),
            2);
    const char* name = MediaUserChannelName(channel);
    if (!name) return;
    if (auto manager = ZumiMediaManager::Instance()) manager->AddRecipientToVideoChannel(uid_, feedId, name);
}

// The feed leaves the map before it is stopped, so no lookup finds a feed that is being stopped.
// With stopNow the caller waits for Stop to return; otherwise the queued task holds the last share
// and stops it later. Feed 0 has no window closed, as in Destroy.
void ZumiMediaUser::RemoveFeed(uint8_t feedId, bool stopNow) {
    std::shared_ptr<VideoFeed> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = feeds_.find(feedId);
        if (it == feeds_.end()) return;
        gone = std::move(it->second);
        feeds_.erase(it);
    }
    if (stopNow)
        gone->Stop();
    else
        zmt::dispatch::mouth(*MediaUserQueue(), "ZumiMediaUser::RemoveFeed").submit([gone] { gone->Stop(); });
    if (feedId != 0)
        if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseVideoWindow(uid_, feedId);
}

void ZumiMediaUser::SetPTZCameraConnected(uint8_t feedId, bool connected) {
    std::lock_guard<std::recursive_mutex> g(ptzLock_);
    ptz_[feedId] = connected;
}

bool ZumiMediaUser::PTZCameraConnected(uint8_t feedId) {
    std::lock_guard<std::recursive_mutex> g(ptzLock_);
    const auto it = ptz_.find(feedId);
    // find is used rather than the index operator, so asking about an unknown feed answers false
    // without adding an entry for it.
    return it != ptz_.end() && it->second;
}

bool ZumiMediaUser::HasPTZCamera() {
    // The own cameras are steered here, not by flags a peer sends: one of the cameras in use
    // with pan, tilt or zoom controls is enough.
    if (uid_.id() == UID::myself().id()) {
        auto feeds = ZumiVideoFeedService::Instance();
        if (!feeds) return false;
        for (const unsigned char feedId : feeds->GetActiveCameraFeeds())
            if (feeds->GetCameraControl(feedId)) return true;
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(ptzLock_);
    for (const auto& [id, on] : ptz_)
        if (on) return true;
    return false;
}

// Takes the message over and handles it in a fixed order: acknowledge, find or make the feed,
// judge the sequence number, then act on the op. The number decides whether the pack is accepted,
// restarts the count, or is answered with a check request.
void ZumiMediaUser::HandleControlMsg(std::unique_ptr<ZumiMessage> message) {
    if (!message) return;
    ZumiPackVideoControl pack;
    ZumiPackData::ReadFrom(pack, *message);
    ZumiTransportInterface* transport = message->Transport();

    ZumiPackVideoAck ack;
    ack.feedId = pack.feedId;
    ack.tag = pack.tag;
    ack.type = 0;
    ack.value = pack.controlSeq;
    // The ack goes out before the sequence is judged, so a pack that arrives twice is acknowledged
    // twice; its sender may have missed the first answer.
    MediaUserSendReply(transport, ack, 4, 0);

    auto feed = GetOrCreateFeed(pack.feedId);
    // Packs discarded further down as old are counted here too.
    feed->receivedBytes.fetch_add(message->Length());

    const uint32_t seq = pack.controlSeq;
    // Video state packs keep a count of their own, so they never move lastControlSeq and cannot
    // make another control pack look old.
    if (pack.controlOp == ZumiPackVideoControl::OP_VIDEO_STATE) {
        if (seq > feed->lastVideoStateSeq) feed->lastVideoStateSeq = seq;
    } else if (seq > feed->lastControlSeq) {
        feed->lastControlSeq = seq;
    } else if (pack.reset) {
        zumiLog((ZumiFormat("ZumiMediaUser::HandleControlMsg: Resetting control pack seq to %d (instead of %d)") % seq %
                 feed->lastControlSeq)
                    .str(),
                2);
        // Reached only when the number is not above the last one. With 40 seen, a pack numbered 3
        // with reset set puts both counts to 3, and 4 is then accepted as new; without the reset
        // it would be discarded.
        feed->lastControlSeq = seq;
        feed->lastVideoStateSeq = seq;
    } else {
        zumiLog((ZumiFormat("ZumiMediaUser::HandleControlMsg: Discarding control message %d because it's old (need > "
                            "%d)") %
                 seq % feed->lastControlSeq)
                    .str(),
                2);
        ZumiPackControlCheckRequest check;
        check.feedId = pack.feedId;
        check.received = seq;
        // The request names what came and what would have been accepted: with 40 as the last
        // number, a pack 38 is answered with received 38 and expected 41. Nothing else of the pack
        // takes effect.
        check.expected = feed->lastControlSeq + 1u;
        MediaUserSendReply(transport, check, 0, 1);
        return;
    }
    zumiLog((ZumiFormat("ZumiMediaUser::HandleControlMsg: Feed %d: Control pack %d op %d from %s") %
             int(pack.feedId) % seq % int(pack.controlOp) % uid_.ToString())
                .str(),
            2);
    switch (pack.controlOp) {
    case ZumiPackVideoControl::OP_GENERIC:
    // For these two ops the ack and the moved sequence number are the whole effect.
    case ZumiPackVideoControl::OP_EMPTY: return;
    case ZumiPackVideoControl::OP_VIDEO_STATE: {
        const bool muted = pack.muted != 0;
        // The message is handed to the task and lives until it has run. The mute state was copied
        // out above, so the task does not read the pack again.
        std::shared_ptr<ZumiMessage> held(std::move(message));
        zmt::dispatch::mouth(*MediaUserQueue(), "ZumiMediaUser::HandleControlMsg")
            .submit([feed, muted, held] { feed->DeferredHandleVideoStateMsg(muted); });
        return;
    }
    default: ZUMI_ASSERT(false && "ZumiVideoNetProcessor::HandleControlMsg: Invalid control op"); return;
    }
}

// Acknowledges first and compares afterwards, since the sender repeats a capability pack until an
// ack arrives. Old packs also return true, so the result does not tell whether anything changed.
bool ZumiMediaUser::HandleCameraCapsMsg(const ZumiMessage& message) {
    ZumiPackCameraNotifyCaps pack;
    ZumiPackData::ReadFrom(pack, message);
    ZumiPackCameraNotifyCapsAck ack;
    ack.feedId = pack.feedId;
    ack.sequence = pack.sequence;
    MediaUserSendReply(message.Transport(), ack, 0, 0);
    // Capabilities may come before any video of that feed; the feed is then made here, as it holds
    // the last sequence number.
    auto feed = GetOrCreateFeed(pack.feedId);
    // The comparison is strict: a resend with the same number, sent because the first ack was
    // lost, is acknowledged again but not applied again.
    if (pack.sequence > feed->lastCameraCapsSeq) {
        zumiLog((ZumiFormat("ZumiMediaUser::HandleCameraCapsMsg: Received camera caps from %s: id %u, caps %#x") %
                 uid_.ToString() % unsigned(pack.feedId) % pack.capabilities)
                    .str(),
                2);
        // Only the lowest bit counts here: capabilities 0x5 turn the flag on, 0x4 turn it off.
        const bool ptz = (pack.capabilities & 1u) != 0;
        SetPTZCameraConnected(pack.feedId, ptz);
        if (auto windows = ZumiVideoWindowService::Instance()) {
            const int window = windows->FindVideoWindow(uid_, pack.feedId);
            // A negative index means that no window shows this feed. The flag is already stored by
            // then, so PTZCameraConnected can still answer for a window opened later.
            if (window >= 0) zumiVideoUI::SetPTZCameraConnected(window, uid_, ptz);
        }
        feed->lastCameraCapsSeq = pack.sequence;
    } else {
        zumiLog((ZumiFormat("ZumiMediaUser::HandleCameraCapsMsg: Received camera caps from %s: id %u, caps %#x - OLD "
                            "PACKET, WILL IGNORE packet seq: %d last seq: %d") %
                 uid_.ToString() % unsigned(pack.feedId) % pack.capabilities % pack.sequence % feed->lastCameraCapsSeq)
                    .str(),
                2);
    }
    return true;
}
