/*
 * Picks the channel the local audio and video take to one remote user, and passes the choice to
 * the audio and call-quality services. DetermineSendChannel asks the Environment callbacks in a
 * fixed order: the conference first, then the user's own connection, with the pack transport as
 * the fallback. The choice is not stored, so asking again after a connection change gives the
 * current answer. The observer uses this: a transport status change asks the media manager to
 * reassign the user, and the manager comes back through ReassignUserAudioSendChannel and
 * SelectSendChannel.
 */
#include "ApplicationLayer/Media/zumiMediaChannelSwitch.h"

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/ZumiTransportInterface.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

// Each callback looks its service up when it is called, so a service that comes or goes later is
// noticed without building the Environment again.
ZumiMediaChannelSwitch::Environment ZumiMediaChannelSwitch::DefaultEnvironment() {
    Environment e;
    // The bridge carries the local media while the conference broadcasts them; until then a
    // user's own route does, so that nothing goes to a sender that drops every frame.
    e.conferenceConnected = [] {
        auto conference = ZumiJitsiMeetService::Instance();
        return conference && !conference->GetMeetingJid().empty() && conference->IsBroadcasting();
    };
    e.inConference = [](const UID& user) {
        auto conference = ZumiJitsiMeetService::Instance();
        return conference && conference->HasUser(user);
    };
    e.onlyUseMediaServer = [] { return bool(ZumiRuntimeSettings::Instance().onlyUseMediaServer); };
    // A peer call's transport settles the route at once. Otherwise the first WebRTC or echo
    // transport held decides, and a connection holding neither gives kOwnTransport.
    e.route = [](const UID& user) {
        if (ZumiPeerCallTransport(user)) return Route::kWebRTC;
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(user));
        if (!connection) return Route::kNoConnection;
        for (const auto& t : connection->HeldTransports()) {
            if (dynamic_cast<ZumiTransportWebRTC*>(t.get())) return Route::kWebRTC;
            // The demo contact's echo test takes the tracks as a peer-to-peer call would.
            if (t->GetKind() == kZumiTransportWebRTCEcho) return Route::kEchoReady;
        }
        return Route::kOwnTransport;
    };
    e.createAudioChannel = [](const UID& user, int channel) {
        if (auto audio = ZumiCallAudioInterface::Get()) audio->CreateChannelForUser(user, channel);
    };
    e.moveAudioChannel = [](const UID& user, int channel) {
        if (auto audio = ZumiCallAudioInterface::Get()) audio->MoveUserToChannel(user, channel);
    };
    e.reassignMediaSending = [](const UID& user) {
        if (auto manager = ZumiMediaManager::Instance()) manager->ReassignMediaSending(user);
    };
    e.reportChannel = [](const UID& user, int channel) {
        CallQuality::PostToService([user, channel](CallQuality& quality) { quality.SetVideoChannel(user, channel); });
    };
    return e;
}

// For the own user only the feed id counts: feed 16 gives the pack transport, feed 17
// VIDEO_CHANNEL_NONE. For anyone else the id plays no part, and the bridge is taken only when the
// user is in the conference too.
EVideoChannelType ZumiMediaChannelSwitch::DetermineSendChannel(uint8_t feedId) {
    if (user_.id() == UID::myself().id())
        return feedId <= 16 ? ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL : VIDEO_CHANNEL_NONE;
    // This client always offers the video bridge.
    if ((env_.conferenceConnected() || env_.onlyUseMediaServer()) && env_.inConference(user_))
        return ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL;
    switch (env_.route(user_)) {
    case Route::kWebRTC:
    case Route::kEchoReady: return ZUMI_WEBRTC_VIDEO_CHANNEL;
    case Route::kNoConnection:
    case Route::kOwnTransport: break;
    }
    return ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL;
}

EVideoChannelType ZumiMediaChannelSwitch::SelectSendChannel(uint8_t feedId) {
    const EVideoChannelType channel = DetermineSendChannel(feedId);
    env_.reportChannel(user_, channel);
    return channel;
}

void ZumiMediaChannelSwitch::AssignUserAudioSendChannel() {
    const EVideoChannelType channel = SelectSendChannel(0);
    zumiLog((ZumiFormat("ZumiMediaChannelSwitch::AssignUserAudioSendChannel %1% %2%") % user_.ToString() % int(channel))
                .str(),
            2);
    if (channel != VIDEO_CHANNEL_NONE) env_.createAudioChannel(user_, channel);
}

void ZumiMediaChannelSwitch::ReassignUserAudioSendChannel() {
    const EVideoChannelType channel = SelectSendChannel(0);
    zumiLog((ZumiFormat("ZumiMediaChannelSwitch::ReassignUserAudioSendChannel %1% %2%") % user_.ToString() %
             int(channel))
                .str(),
            2);
    // On the pack transport no move is asked for, so the audio channel stays as it was.
    if (channel == ZUMI_WEBRTC_VIDEO_CHANNEL || channel == ZUMI_WEBRTC_VIDEO_JITSI_BROADCAST_CHANNEL)
        env_.moveAudioChannel(user_, channel);
}

std::shared_ptr<ZumiMediaChannelSwitch::ConnectionObserver> ZumiMediaChannelSwitch::Observer() {
    // Made on first use, not in the constructor: weak_from_this() is empty until a shared_ptr owns
    // the switch. The weak owner also avoids a cycle, as the switch itself holds the observer.
    if (!observer_) observer_ = std::make_shared<ConnectionObserver>(weak_from_this());
    return observer_;
}

void ZumiMediaChannelSwitch::ConnectionObserver::OnTransportConnectionStatusChange(ZumiTransportInterface*,
                                                                                 connection_status_enum) {
    // The observer can outlive its switch; lock() then gives null and the event is dropped.
    if (auto owner = owner_.lock()) owner->env_.reassignMediaSending(owner->user_);
}
