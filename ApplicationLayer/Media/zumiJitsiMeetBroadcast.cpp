// The video this client sends into a conference: one track per local feed (the main camera,
// auxiliary cameras, a shared screen), made when the feed's bridge sender is made and fed its
// samples, and handed to the endpoint while broadcasting; and the feeds' kind and mute state
// as the room presence and the bridge channel announce them.
//
// The senders' threads meet on the outgoing-feeds lock and take the state lock only after
// releasing it; the service queue, which holds the state lock, takes the outgoing-feeds lock
// inside it. The two are never taken the other way round.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

std::string ZumiJitsiMeetService::MakeVideoTrackId(unsigned char feedId, FeedType_t feedType) {
    return ZumiWebrtcVideoSend::MakeTrackId(int(feedId), feedType);
}

void ZumiJitsiMeetService::AddBroadcastVideoTrack(unsigned char feedId, FeedType_t feedType) {
    zumiLog((ZumiFormat("[jitsi] broadcast track add %1% %2%") % int(feedId) % int(feedType)).str(), 2);
    std::shared_ptr<outgoingVideoFeedInfo_t> made;
    {
        std::lock_guard g(outgoingFeedsLock_);
        if (outgoingVideoFeeds_.count(feedId)) return;
        auto factory = g_peerConnectionFactory;
        if (!factory) return;
        zrtc::scoped_refptr<ZumiWebRTCVideoCapturer> capturer(
            new zrtc::RefCountedObject<ZumiWebRTCVideoCapturer>(feedType == kFeedTypeScreenShare));
        // A still shared screen costs nothing when its repeats are left out.
        capturer->SetSkipUnchanged(feedType == kFeedTypeScreenShare);
        auto track = factory->CreateVideoTrack(capturer, MakeVideoTrackId(feedId, feedType));
        if (!track) return;
        made = std::make_shared<outgoingVideoFeedInfo_t>();
        made->feedId = feedId;
        made->feedType = feedType;
        made->track = track;
        made->capturer = capturer;
        outgoingVideoFeeds_[feedId] = made;
    }
    std::lock_guard g(stateLock_);
    if (endpoint_ && broadcast_)
        p_AddTrackToEndpoint(made->feedType, made->width, made->height, made->maxHeight, made->track);
}

void ZumiJitsiMeetService::RemoveBroadcastVideoTrack(unsigned char feedId) {
    zumiLog((ZumiFormat("[jitsi] broadcast track removed %1%") % int(feedId)).str(), 2);
    std::shared_ptr<outgoingVideoFeedInfo_t> info;
    {
        std::lock_guard g(outgoingFeedsLock_);
        auto it = outgoingVideoFeeds_.find(feedId);
        if (it == outgoingVideoFeeds_.end()) return;
        info = it->second;
        outgoingVideoFeeds_.erase(it);
    }
    std::lock_guard g(stateLock_);
    if (endpoint_) endpoint_->RemoveVideoTrack(info->track, true);
}

void ZumiJitsiMeetService::OnBroadcastVideoSample(unsigned char feedId, const ZumiVideoSample& sample) {
    if (!broadcasting_.load()) return;
    {
        std::lock_guard g(localFeedsLock_);
        auto entry = localFeeds_.find(feedId);
        if (entry != localFeeds_.end() && entry->second.muted) return;
    }
    zrtc::scoped_refptr<ZumiWebRTCVideoCapturer> capturer;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> resized;
    int32_t width = -1, height = -1, framerate = -1;
    {
        std::lock_guard g(outgoingFeedsLock_);
        auto it = outgoingVideoFeeds_.find(feedId);
        if (it == outgoingVideoFeeds_.end()) return;
        outgoingVideoFeedInfo_t& info = *it->second;
        if (const ZumiVideoFormat* format = sample.VideoFormat();
            format && (format->Width != info.width || format->Height != info.height)) {
            info.width = width = format->Width;
            info.height = height = format->Height;
            framerate = info.maxFramerate;
            resized = info.track;
        }
        capturer = info.capturer;
    }
    // The state lock only once the feeds' lock is free: the queue takes them the other way.
    if (resized)
        if (auto endpoint = GetEndpoint()) {
            zumiLog((ZumiFormat("[Jitsi Meet] outgoing feed %1% is %2%x%3%") % int(feedId) % width % height).str(), 2);
            endpoint->UpdateVideoTrackResolution(resized, width, height, framerate);
        }
    capturer->PushSample(sample);
}

bool ZumiJitsiMeetService::SetBroadcastVideoMaxHeight(unsigned char feedId, int32_t maxHeight) {
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
    {
        std::lock_guard g(outgoingFeedsLock_);
        auto it = outgoingVideoFeeds_.find(feedId);
        if (it == outgoingVideoFeeds_.end() || it->second->maxHeight == maxHeight) return false;
        it->second->maxHeight = maxHeight;
        track = it->second->track;
    }
    if (auto endpoint = GetEndpoint()) endpoint->SetVideoSenderMaxHeight(track, maxHeight);
    return true;
}

zrtc::scoped_refptr<zrtc::VideoTrackInterface> ZumiJitsiMeetService::GetBroadcastVideoTrack(unsigned char feedId) {
    std::lock_guard g(outgoingFeedsLock_);
    auto it = outgoingVideoFeeds_.find(feedId);
    return it == outgoingVideoFeeds_.end() ? nullptr : it->second->track;
}

void ZumiJitsiMeetService::p_AddTrackToEndpoint(FeedType_t feedType, int32_t width, int32_t height, int32_t maxHeight,
                                                const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track) {
    if (!endpoint_ || !track) return;
    int encodings = 1;
    bool ownStream = false;
    switch (feedType) {
    case kFeedTypeMainCamera: encodings = 3; break;
    case kFeedTypeAuxCamera:
        encodings = 3;
        ownStream = true;
        break;
    case kFeedTypeScreenShare:
        // A shared screen goes as one picture: the bridge has nothing to choose between. Joined
        // as the local user of an observed session, the screen is what the observers watch, each
        // over its own link: the bridge then gets the layers to pick from.
        encodings = selectiveMode_.GetMode() == ZumiJitsiMeetSelectiveModeManager::kLocalUser ? 3 : 1;
        ownStream = true;
        break;
    default:
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_AddTrackToEndpoint with unsupported feed type = %1%") %
                 int(feedType))
                    .str(),
                0);
        break;
    }
    VideoTrackParams params;
    for (int i = 0; i < encodings; ++i) params.layers.push_back(std::to_string(i));
    params.width = width;
    params.height = height;
    params.maxHeight = maxHeight;
    zumiLog((ZumiFormat("[Jitsi Meet] video track %1% to the endpoint, %2% encodings") % track->id() % encodings).str(),
            2);
    endpoint_->AddVideoTrack(track, ownStream, params);
}

void ZumiJitsiMeetService::p_AddTracksToEndpoint() {
    if (!endpoint_ || !g_peerConnectionFactory) return;
    // The main camera's feed always exists in a conference, also before its sender is made.
    AddBroadcastVideoTrack(0, kFeedTypeMainCamera);
    std::lock_guard g(outgoingFeedsLock_);
    for (const auto& [id, info] : outgoingVideoFeeds_)
        p_AddTrackToEndpoint(info->feedType, info->width, info->height, info->maxHeight, info->track);
}

void ZumiJitsiMeetService::SetVideoFeedInfo(unsigned char feedId, FeedType_t feedType, bool muted) {
    Post([feedId, feedType, muted](ZumiJitsiMeetService& s) {
        {
            std::lock_guard g(s.localFeedsLock_);
            s.localFeeds_[feedId] = LocalFeed{muted, feedType};
        }
        s.p_SendPresence();
        s.p_SendSourceVideoType(feedId, feedType, muted);
    });
}

void ZumiJitsiMeetService::SetVideoMuted(unsigned char feedId, bool muted) {
    Post([feedId, muted](ZumiJitsiMeetService& s) {
        FeedType_t type = kFeedTypeMainCamera;
        {
            std::lock_guard g(s.localFeedsLock_);
            auto it = s.localFeeds_.find(feedId);
            if (it == s.localFeeds_.end()) return;
            it->second.muted = muted;
            type = it->second.type;
        }
        s.p_SendPresence();
        s.p_SendSourceVideoType(feedId, type, muted);
    });
}

void ZumiJitsiMeetService::SetVideoCapabilitiesMap(std::map<unsigned char, int32_t> capabilities) {
    std::string list = (ZumiFormat("[%1%] ") % capabilities.size()).str();
    for (auto it = capabilities.begin(); it != capabilities.end(); ++it)
        list += (it == capabilities.begin() ? "" : ", ") + (ZumiFormat("%1%:%2%") % int(it->first) % it->second).str();
    zumiLog("[Jitsi Meet] video capabilities of the local feeds " + list, 2);
    Post([capabilities = std::move(capabilities)](ZumiJitsiMeetService& s) {
        {
            std::lock_guard g(s.localFeedsLock_);
            s.videoCapabilitiesMap_ = capabilities;
        }
        s.p_SendPresence();
    });
}

std::map<unsigned char, int32_t> ZumiJitsiMeetService::VideoCapabilitiesMap() {
    std::lock_guard g(localFeedsLock_);
    return videoCapabilitiesMap_;
}

void ZumiJitsiMeetService::RemoveVideoFeedInfo(unsigned char feedId) {
    Post([feedId](ZumiJitsiMeetService& s) {
        {
            std::lock_guard g(s.localFeedsLock_);
            s.localFeeds_.erase(feedId);
        }
        s.p_SendPresence();
    });
}

void ZumiJitsiMeetService::p_SendSourceVideoType(unsigned char feedId, FeedType_t feedType, bool muted) {
    if (nick_.empty()) return;
    const char* type = muted                                                             ? "none"
                       : feedType == kFeedTypeMainCamera || feedType == kFeedTypeAuxCamera ? "camera"
                       : feedType == kFeedTypeScreenShare                                  ? "desktop"
                                                                                           : "none";
    Json::Value v(Json::objectValue);
    v["colibriClass"] = "SourceVideoTypeMessage";
    v["sourceName"] = nick_ + "-v" + std::to_string(int(feedId));
    v["videoType"] = type;
    zumiLog(std::string("ZumiJitsiMeetMessageOperator::SendSourceVideoTypeMessage ") + type, 2);
    if (auto send = ZumiConferenceMediaHooks::Get().sendToBridge) send(Json::FastWriter().write(v));
}
