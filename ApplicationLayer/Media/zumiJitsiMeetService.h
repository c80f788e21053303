#pragma once
// The client side of a conference on the video bridge: which conference room is joined, its
// participants with their affiliations and roles, the recorder, and the components that
// follow the conference (held weakly, so a component that goes away is simply skipped).
// Changes run on the service's queue "jitsi_meet"; queries run on the caller's thread under
// the state lock and return copies.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

// The room requests the service sends (the XMPP operations register the program's side; the
// tests their own). Affiliations are in the XMPP library's order (owner 3, admin 4).
class ZumiJitsiMeetEnvironment : public ZumiHookSlot<ZumiJitsiMeetEnvironment> {
public:
    virtual ~ZumiJitsiMeetEnvironment() = default;
    virtual void MUCKick(const std::string& realJid, const std::string& nick, const std::string& room) = 0;
    virtual void MUCSetAffiliation(const std::string& realJid, int32_t xmppAffiliation, const std::string& room) = 0;
    virtual void MUCSetRoleInRoom(int32_t role, const std::string& room, const std::string& nick) = 0;
};

// One participant of the current conference.
struct ZumiJitsiParticipant {
    struct Feed {
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
        std::string text;
        std::string sourceName;
        bool muted = false;
        std::string extra;
    };
    UID uid;
    std::string realJid;  // the participant's own address
    std::string nick;     // its occupant nick, also its endpoint id on the bridge
    std::string displayNick;
    int32_t affiliation = ZUMI_AFFILIATION_NONE;
    int32_t role = ZUMI_ROLE_NONE;
    int status = 1;
    std::vector<Feed> feeds;
    int videoType = 5;  // unknown
    bool announcesSourceNames = false;
    int64_t lastActivitySeconds[2] = {0, 0};

    // With check off always; otherwise while either activity is less than 10000 s old.
    bool IsBridgeChannelActive(bool check, int64_t nowSeconds) const;
};

class ZumiJitsiMeetService : public ZumiService<ZumiJitsiMeetService> {
    friend class ZumiService<ZumiJitsiMeetService>;

public:
    using MeetingStatusType = ZumiJitsiMeetingStatusType;
    ~ZumiJitsiMeetService() override;

    // A conference room: its node is longer than 6 characters and ends with "_jitsi".
    static bool IsJitsiRoom(const std::string& roomJid);

    void Dispatch(std::function<void()> closure);

    // ---- Observers (any thread) ----
    void AddObserver(const std::shared_ptr<JitsiMeetObserverInterface>& observer);
    void RemoveObserver(const JitsiMeetObserverInterface* observer);
    void AddDisplayNickObserver(const std::shared_ptr<JitsiMeetDisplayNickObserverInterface>& observer);
    void RemoveDisplayNickObserver(const JitsiMeetDisplayNickObserverInterface* observer);
    // Calls `raise` on every live observer in order, on this thread, with the observer lock held.
    void RaiseObservers(const std::function<void(JitsiMeetObserverInterface&)>& raise);
    void RaiseDisplayNickObservers(const std::function<void(JitsiMeetDisplayNickObserverInterface&)>& raise);

    // ---- Queries (any thread) ----
    std::string GetMeetingJid();
    std::string GetHiddenDomain() const { return hiddenDomain_; }
    bool HasUser(const UID& uid);
    std::string GetUserNick(const UID& uid);
    // Found by the participant's real address equal to the UID's full address; None without.
    int32_t GetUserAffiliation(const UID& uid);
    int32_t GetUserRole(const UID& uid);
    bool IsUserModerator(const UID& uid);
    std::set<UID> GetUserIds();
    // The recorder's UID for its nick, the null UID for an unknown nick.
    UID GetUserIdByNick(const std::string& nick);
    std::string GetMyOccupantJid();
    std::string GetMyDisplayName();
    std::string GetDisplayName(const UID& uid);
    std::vector<ZumiJitsiParticipant::Feed> GetUserFeedTable(const UID& uid);
    std::map<UID, XMPP::MUCPresence> GetUsers();
    std::set<std::string> GetOwners();
    // The status of a participant's record (the alone flag for the signed-in user); none when
    // it has no record.
    bool GetBridgeStatus(const UID& uid, int* status);
    bool IsRemoteVideoMuted(const UID& uid, int feed);

    // ---- Room administration (any thread; each sends one request) ----
    void KickUser(const UID& uid);
    bool SetUserAffiliation(const UID& uid, int32_t affiliation);
    bool GrantModerator(const UID& uid);
    // On the queue: the visit chat room is stored, and told, only when it becomes known or
    // is cleared.
    void SetVisitChatRoom(const std::string& roomJid);

    // ---- What the join and the room's presence store ----
    // The room joined under the nick ("" and "" when the conference is left: everything
    // about it is forgotten).
    void p_StoreConference(const std::string& roomJid, const std::string& nick);
    void p_StoreParticipant(const ZumiJitsiParticipant& participant);
    void p_RemoveParticipant(const UID& uid);
    void p_StorePresence(const UID& uid, const XMPP::MUCPresence& presence);
    void p_StoreRecorder(const UID& uid, const std::string& address, const std::string& nick);
    void p_SetAlone(int alone);

    // The XMPP side's entries that this service answers.
    void RegisterMeetingHooks();

protected:
    void OnStop() override;

private:
    ZumiJitsiMeetService();
    std::shared_ptr<ZumiJitsiParticipant> p_FindByJid(const std::string& realJid);

    const std::string hiddenDomain_;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;

    std::recursive_mutex stateLock_;
    std::recursive_mutex observersLock_;
    std::recursive_mutex displayNickObserversLock_;
    std::recursive_mutex localFeedsLock_;
    std::recursive_mutex displayNickTableLock_;

    // Guarded by the state lock.
    std::string meetingJid_;
    std::string nick_;
    std::string region_;
    std::string visitChatRoom_;
    std::string displayName_;
    // One set of records, looked up by UID, by real address and by nick.
    std::map<UID, std::shared_ptr<ZumiJitsiParticipant>> byUid_;
    std::map<std::string, std::shared_ptr<ZumiJitsiParticipant>> byJid_;
    std::map<std::string, std::shared_ptr<ZumiJitsiParticipant>> byNick_;
    std::map<UID, XMPP::MUCPresence> presences_;
    struct Recorder {
        UID uid;
        std::string address;
        std::string nick;
    } recorder_;
    bool recorderPresent_ = false;
    bool transcriberJoined_ = false;
    bool transcriptionRequested_ = false;
    std::set<std::string> owners_;
    int alone_ = 1;
    bool broadcast_ = false;

    std::map<UID, std::string> displayNicks_;  // guarded by its own lock

    std::vector<std::weak_ptr<JitsiMeetObserverInterface>> observers_;
    std::vector<std::weak_ptr<JitsiMeetDisplayNickObserverInterface>> displayNickObservers_;
    bool hooksRegistered_ = false;
};

// The start row: the conference service, its entries for the XMPP side.
void ZumiStartJitsiMeetService();
