/*
 * Sends a local feed's video to its recipients, either as a WebRTC track on each user's own
 * connection or through the Jitsi conference. The WebRTC sender owns one capturer and one track,
 * shared by all its recipients: samples go into the capturer once, and adding or removing a user
 * only attaches, mutes or unmutes the track on that user's transport. Frame size and rate are kept
 * so that transports can be told of changes and new ones start with current values. Outside
 * services are reached through a replaceable set of links, copied under a lock before use.
 */
#include "ApplicationLayer/Media/zumiVideoSend.h"

#include <cmath>
#include <exception>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiTransportInterface.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Platform/Random.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

namespace {

std::mutex& LinksLock() {
    static std::mutex lock;
    return lock;
}

ZumiWebrtcVideoSend::Links& CurrentLinks() {
    static ZumiWebrtcVideoSend::Links links = ZumiWebrtcVideoSend::DefaultLinks();
    return links;
}

ZumiWebrtcVideoSend::Links TakeLinks() {
    std::lock_guard<std::mutex> g(LinksLock());
    return CurrentLinks();
}

}  // namespace

void ZumiWebrtcVideoSend::SetLinks(Links links) {
    Links defaults = DefaultLinks();
    // Factory and transport go as a pair: without a factory both are the defaults, and a transport
    // given alone is replaced. The other links fall back one by one.
    if (!links.factory) {
        links.factory = std::move(defaults.factory);
        links.transport = std::move(defaults.transport);
    }
    if (!links.equipmentFlags) links.equipmentFlags = std::move(defaults.equipmentFlags);
    if (!links.bridgeConnected) links.bridgeConnected = std::move(defaults.bridgeConnected);
    if (!links.protobuf) links.protobuf = std::move(defaults.protobuf);
    std::lock_guard<std::mutex> g(LinksLock());
    CurrentLinks() = std::move(links);
}

ZumiWebrtcVideoSend::Links ZumiWebrtcVideoSend::DefaultLinks() {
    // Each function looks its target up when called, so links stored early still find a factory or
    // network manager that appears later.
    return {[] { return g_peerConnectionFactory; }, [](const UID& user) { return ZumiPeerCallTransport(user); },
            [](const UID& user) { return GetEquipmentRecord(user).flags; },
            [] { return ZumiHookSlot<ZumiProtoBufConference>::Get() != nullptr; },
            [] { return ZumiNetworkManager::GetProtobufTransport(); }};
}

// Feed id, underscore, a letter for the kind and six random characters: feed 0 of the main camera
// gives "0_m" and six more. A random value of 100 gives 100 % 62 = 38, the character 'c'.
std::string ZumiWebrtcVideoSend::MakeTrackId(int feedId, FeedType_t kind) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const char letter = kind == kFeedTypeMainCamera ? 'm' : kind == kFeedTypeAuxCamera ? 'a'
                                                         : kind == kFeedTypeScreenShare ? 's' : '.';
    std::string id = std::to_string(feedId) + "_" + letter;
    for (int i = 0; i < 6; ++i) {
        uint32_t r = 0;
        zplat::RandS(r);
        id += kAlphabet[r % 62];
    }
    return id;
}

ZumiWebrtcVideoSend::ZumiWebrtcVideoSend(int feedId, FeedType_t kind)
    : feedId_(feedId), kind_(kind),
      capturer_(new zrtc::RefCountedObject<ZumiWebRTCVideoCapturer>(kind == kFeedTypeScreenShare)) {
    capturer_->SetSkipUnchanged(kind == kFeedTypeScreenShare);
    // Without a factory there is no track. Recipients are still recorded then, but nothing is
    // attached for them.
    if (auto factory = TakeLinks().factory())
        track_ = factory->CreateVideoTrack(capturer_, MakeTrackId(feedId, kind));
}

ZumiWebrtcVideoSend::~ZumiWebrtcVideoSend() {
    try {
        destroying_ = true;
        std::vector<UID> users;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            users.assign(recipients_.begin(), recipients_.end());
            // Removed users count too: their transports still hold the track, only muted. A user
            // is in one of the two sets at most, so none is visited twice.
            users.insert(users.end(), removed_.begin(), removed_.end());
        }
        if (track_) {
            const Links links = TakeLinks();
            for (const UID& user : users)
                if (auto transport = links.transport(user)) transport->RemoveVideoTrack(track_, destroying_);
        }
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("ZumiWebrtcVideoSend, exception caught in destructor: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("ZumiWebrtcVideoSend, unknown exception caught in destructor", 0);
    }
    track_ = nullptr;
    capturer_ = nullptr;
}

void ZumiWebrtcVideoSend::AddTrackToTransport(ZumiTransportWebRTC* transport) {
    if (!transport || !track_) return;
    VideoTrackParams params;
    {
        // The values are copied under the lock, and the transport is called without it.
        std::lock_guard<std::recursive_mutex> g(lock_);
        params.width = lastWidth_;
        params.height = lastHeight_;
        params.framerate = int32_t(measuredFrameRate_);
    }
    transport->AddVideoTrack(track_, feedId_ != 0, params);
    // Needed for a user who comes back: RemoveRecipient left the track muted on that transport.
    transport->Mute(track_, false);
}

void ZumiWebrtcVideoSend::OnWebRTCTransportRecreated(const UID& user) {
    // Only current recipients get the track on the new transport. A removed user gets it from
    // AddRecipient if added again.
    if (!track_ || !HasRecipient(user)) return;
    AddTrackToTransport(TakeLinks().transport(user).get());
}

void ZumiWebrtcVideoSend::AddRecipient(const UID& user) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Adding a user twice does nothing, so the track is attached once per stay.
        if (!recipients_.insert(user).second) return;
        removed_.erase(user);
    }
    if (!track_) return;
    if (auto transport = TakeLinks().transport(user)) {
        AddTrackToTransport(transport.get());
        return;
    }
    // The demo contact's connection holds the echo test instead: the camera goes there.
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(user));
    if (!connection) return;
    if (auto echo = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportWebRTCEcho)))
        static_cast<ZumiTransportWebRTCEcho*>(echo.get())->AddTrack(track_);
}

void ZumiWebrtcVideoSend::RemoveRecipient(const UID& user) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!recipients_.erase(user)) return;
        // Remembered so that the destructor can take the muted track off this user's transport.
        removed_.insert(user);
    }
    if (!track_) return;
    // The track stays on the connection, muted, so that adding the user back is quick.
    if (auto transport = TakeLinks().transport(user)) transport->Mute(track_, true);
}

bool ZumiWebrtcVideoSend::HasRecipient(const UID& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return recipients_.count(user) != 0;
}

int ZumiWebrtcVideoSend::RecipientCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return int(recipients_.size());
}

ZumiUIDSet ZumiWebrtcVideoSend::GetRecipients() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return recipients_;
}

void ZumiWebrtcVideoSend::OnSample(ZumiVideoSample& sample) {
    const ZumiVideoFormat* format = sample.VideoFormat();
    if (!format) return;
    const uint64_t now = GetTickMs();
    bool forced = false;
    std::unique_lock<std::recursive_mutex> g(lock_);
    // The rate is measured for screen sharing only, over windows of at least one second: 31 frames
    // in 1240 ms give 25 per second.
    if (kind_ == kFeedTypeScreenShare) {
        if (rateWindowStart_ == 0) rateWindowStart_ = now;
        ++framesInWindow_;
        const uint64_t elapsed = now - rateWindowStart_;
        if (elapsed >= 1000) {
            measuredFrameRate_ = float(framesInWindow_) * 1000.0f / float(elapsed);
            rateWindowStart_ = now;
            framesInWindow_ = 0;
            const float change = std::fabs(lastReportedFrameRate_ - measuredFrameRate_);
            // A new rate is reported if it differs by over a tenth of itself and by at least 3
            // whole frames, more than 5 seconds after the last report. From 30 to 15 passes; from
            // 10 to 12 does not, as the difference is only 2.
            if (measuredFrameRate_ > 0 && change / measuredFrameRate_ > 0.1f && int(change) > 2 &&
                now - lastReportTime_ > 5000) {
                lastReportedFrameRate_ = measuredFrameRate_;
                lastReportTime_ = now;
                forced = true;
            }
        }
    }
    // A reported rate change takes the same path as a new size, so transports get size and rate
    // together. Removed users are left out; they get the current values when added back.
    if (format->Width != lastWidth_ || format->Height != lastHeight_ || forced) {
        zumiLog((ZumiFormat("ZumiWebrtcVideoSend::OnSample UpdateVideoTrackResolution: width %1%->%2% height: "
                            "%3%->%4% frameRate: %5%") %
                 lastWidth_ % format->Width % lastHeight_ % format->Height % measuredFrameRate_)
                    .str(),
                2);
        lastWidth_ = format->Width;
        lastHeight_ = format->Height;
        if (track_) {
            const Links links = TakeLinks();
            for (const UID& user : recipients_)
                if (auto transport = links.transport(user))
                    transport->UpdateVideoTrackResolution(track_, lastWidth_, lastHeight_, int32_t(measuredFrameRate_));
        }
    }
    // The capturer gets the sample after the lock is released, so recipients can be changed while
    // it handles the frame.
    g.unlock();
    capturer_->PushSample(sample);
}

void ZumiWebrtcVideoSend::SendVideoFeedStatePacketImpl(const ZumiUIDSet& targets, bool muted) {
    const ZumiUIDSet recipients = GetRecipients();
    // Empty targets mean all current recipients.
    if (targets.empty() && recipients.empty()) return;
    const Links links = TakeLinks();
    // In a bridge conference the participants learn the state from the conference presence.
    if (links.bridgeConnected()) return;
    zumi::media::proto::MediaMessage message;
    message.mutable_video_state()->set_feed(uint32_t(feedId_));
    message.mutable_video_state()->set_muted(muted);
    // Only clients that take media messages are sent one: to others it is unknown data.
    std::vector<ZumiNetUID> to;
    if (targets.size() == 1) {
        const UID& user = *targets.begin();
        if (links.equipmentFlags(user) & kZumiCapabilityProtobuf) to.push_back(user.id());
    } else {
        for (const UID& user : targets.empty() ? recipients : targets) {
            zumiLog((ZumiFormat("ZumiWebrtcVideoSend::SendVideoFeedStatePacketImpl: Sending video feed state packet "
                                "(feed %d) to recipients:%s") %
                     feedId_ % user.ToString())
                        .str(),
                    2);
            if (links.equipmentFlags(user) & kZumiCapabilityProtobuf) to.push_back(user.id());
        }
    }
    // Nothing is sent when no addressed user has the capability flag.
    if (to.empty()) return;
    if (auto transport = links.protobuf())
        transport->SendMessage(kZumiProtobufMedia, message, to, true);
    else
        zumiLog("ZumiWebrtcVideoSend::SendVideoFeedStatePacketImpl: no network manager, the feed state is not sent", 1);
}

// ---------------------------------------------------------------------------------------
// The conference's sender

ZumiJitsiMeetVideoSend::ZumiJitsiMeetVideoSend(int feedId, FeedType_t kind) : feedId_(feedId), kind_(kind) {
    // The conference has one broadcast track per feed, which lives as long as this object. Without
    // a conference service the calls here do nothing.
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->AddBroadcastVideoTrack(uint8_t(feedId_), kind_);
}

ZumiJitsiMeetVideoSend::~ZumiJitsiMeetVideoSend() {
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->RemoveBroadcastVideoTrack(uint8_t(feedId_));
}

void ZumiJitsiMeetVideoSend::OnSample(ZumiVideoSample& sample) {
    // The sample goes to the conference once, whoever is in the recipient set.
    if (auto conference = ZumiJitsiMeetService::Instance()) conference->OnBroadcastVideoSample(uint8_t(feedId_), sample);
}

// The set is only a record for the queries below: adding or removing a user changes nothing in the
// conference.
void ZumiJitsiMeetVideoSend::AddRecipient(const UID& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    recipients_.insert(user);
}

void ZumiJitsiMeetVideoSend::RemoveRecipient(const UID& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    recipients_.erase(user);
}

bool ZumiJitsiMeetVideoSend::HasRecipient(const UID& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return recipients_.count(user) != 0;
}

int ZumiJitsiMeetVideoSend::RecipientCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return int(recipients_.size());
}

ZumiUIDSet ZumiJitsiMeetVideoSend::GetRecipients() {
    // Returns a copy, so the caller can go through it without the lock.
    std::lock_guard<std::recursive_mutex> g(lock_);
    return recipients_;
}
