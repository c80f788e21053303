#pragma once
// What the conference service tells the components that follow a conference. Every operation
// does nothing unless overridden. They run on the thread that raises the event (the service's
// queue as a rule) with the service's observer lock held: an observer may ask the service's
// queries but must never wait for the service's queue or add or remove observers from
// another thread while it waits.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "ApplicationLayer/UID/UID.h"
#include "Network/zumiFeedType.h"
#include "Network/ZumiTransportInterface.h"
#include "Platform/WebRTC/Media.h"

// The signed-in user's status in the conference room: alone there (1) or not (0).
enum class ZumiJitsiMeetingStatusType : int32_t {
    NotAlone = 0,
    Alone = 1,
};

class JitsiMeetObserverInterface {
public:
    virtual ~JitsiMeetObserverInterface() = default;
    virtual void OnUserJoin(const std::unordered_set<UIDBase>& /*users*/) {}
    virtual void OnUserLeft(const UID& /*uid*/) {}
    virtual void OnUserKicked(const UID& /*uid*/) {}
    // New values first; a participant that leaves is reported with affiliation 5 and role 4.
    virtual void OnUserAffiliationRoleChanged(const UID& /*uid*/, int32_t /*newAffiliation*/,
                                              int32_t /*oldAffiliation*/, int32_t /*newRole*/, int32_t /*oldRole*/,
                                              const std::string& /*text*/) {}
    virtual void OnBroadcastChanged(bool /*broadcasting*/) {}
    virtual void OnEndpointConnectionStatusChanged(connection_status_enum /*status*/) {}
    virtual void OnUserVideoBridgeConnectionStatusChanged(const UID& /*uid*/, bool /*connected*/) {}
    virtual void OnVideoTrackAdded(const UID& /*uid*/, zrtc::scoped_refptr<zrtc::VideoTrackInterface> /*track*/,
                                   unsigned char /*feedId*/, FeedType_t /*feedType*/) {}
    virtual void OnVideoTrackRemoved(const UID& /*uid*/, zrtc::scoped_refptr<zrtc::VideoTrackInterface> /*track*/,
                                     unsigned char /*feedId*/, FeedType_t /*feedType*/) {}
    virtual void OnPhoneBridgeUserUnavailable(const UID& /*uid*/) {}
    virtual void OnUserDisplayNickChanged(const UID& /*uid*/, const std::string& /*nick*/) {}
    virtual void OnUserMeetingStatusChanged(const UID& /*uid*/, ZumiJitsiMeetingStatusType /*status*/) {}
    // Part of the interface; the service never raises it.
    virtual void OnUserSlotThirteen(int32_t, int32_t, int32_t) {}
    virtual void OnJitsiBridgeConnectionChanged(UID /*uid*/, bool /*active*/) {}
    virtual void OnJitsiBridgeConnectionStabilized() {}
    // The visit chat room became known (true) or was cleared (false).
    virtual void OnVisitChatChanged(bool /*known*/) {}
    // The conference's transcriber came into the room; its later presences in the same stay
    // are not a new arrival.
    virtual void OnTranscriberJoined() {}
};

class JitsiMeetDisplayNickObserverInterface {
public:
    virtual ~JitsiMeetDisplayNickObserverInterface() = default;
    virtual void OnUserDisplayNickChanged(const UID& /*uid*/, const std::string& /*nick*/) {}
};
