#pragma once
// The current meeting: whether the local user is in one, which, and who takes part. A meeting
// of this client runs on one-to-one calls of the mesh; every call change becomes a
// participant's state, announced to per-resource and per-account observers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

class ZumiMesh;
class ZumiMeetingUser;

// The own video's mute, as the program's windows hold it with their camera boxes; entering a
// meeting with "joinMeetingWithVideoMuted" sets it (the program registers it).
// autoMuteLocalVideo: the meeting's own mute while nobody else runs in it ("muteBeforeCall"):
// it leaves a camera the user muted as it is and never unmutes one the user muted.
struct ZumiMeetingLocalVideo : RegisteredHooks<ZumiMeetingLocalVideo> {
    std::function<void(bool mute)> setLocalVideoMute;
    std::function<void(bool mute)> autoMuteLocalVideo;

    ZUMI_SLOTS(ZumiMeetingLocalVideo, setLocalVideoMute, autoMuteLocalVideo)
};

// What the meeting is started with: the mesh it follows (its queue "zumi_call_service" is
// the meeting's queue too).
struct ZumiMeetingSetup {
    std::shared_ptr<ZumiMesh> mesh;
};

class ZumiMeeting : public ZumiService<ZumiMeeting>, public ZumiMeetingTypes {
    friend class ZumiService<ZumiMeeting>;

public:
    ~ZumiMeeting() override;

    using UserSet = std::set<std::shared_ptr<ZumiMeetingUser>>;
    struct BareUserEntry {
        struct Resource {
            int state = MEETING_UNKNOWN;
            int affiliation = 0;
            int role = 0;
        };
        int state = MEETING_UNKNOWN;
        int affiliation = 0;
        int role = 0;
        std::map<UID, Resource> resources;
    };

    // ---- Queries (any thread) ----
    bool IsInMeeting();
    // The same from the copy kept for other queues, under a lock never held while another is
    // taken: the call queue asks it, and a holder of the state lock may be waiting for that queue.
    bool IsInMeetingNow();
    std::string GetCurrentMeetingId();
    std::string GetMeetingName();
    bool IsAdHocMeeting();
    std::shared_ptr<ZumiMeetingUser> GetMeetingUser(const UID& uid);
    UserSet GetMeetingUsers();
    UserSet GetMeetingUsersOfAccount(const std::string& accountName);
    std::shared_ptr<ZumiMeetingUser> FindMeetingUserByAccount(const std::string& accountName);
    int GetMeetingUserCount();
    MeetingUserCounts GetMeetingUserCounts();
    int GetMeetingUserTotal();
    int CountActiveUsers();
    std::map<UIDBare, BareUserEntry> GetBareMeetingUsers();

    // ---- Observers: called in id order on the process's serial queue ----
    using StateCallback = std::function<void(const UID&, meetingStateChange_t)>;
    using BareStateCallback = std::function<void(const UIDBare&, meetingStateChange_t)>;
    // The meeting as it stood when a participant's change happened. The callbacks run later,
    // on that queue: by then the change that ended a call may have ended the meeting as well,
    // and IsInMeeting read there would find no meeting the change belonged to.
    struct MeetingAtChange {
        bool inMeeting = false;
        std::string meetingJid;
        // Every client of the changed participant's account has left (with the change itself).
        bool accountEnded = false;
        friend bool operator==(const MeetingAtChange&, const MeetingAtChange&) = default;
    };
    using StateAtChangeCallback = std::function<void(const UID&, meetingStateChange_t, const MeetingAtChange&)>;
    int AddMeetingStateCallback(StateCallback callback);
    int AddMeetingStateCallback(BareStateCallback callback);
    int AddMeetingStateCallback(StateAtChangeCallback callback);
    void RemoveMeetingStateCallback(int id);
    using RoleCallback = std::function<void(const UID&, const affiliationRoleChange_t&)>;
    using BareRoleCallback = std::function<void(const UIDBare&, const affiliationRoleChange_t&)>;
    int AddAffiliationRoleCallback(RoleCallback callback);
    int AddAffiliationRoleCallback(BareRoleCallback callback);
    void RemoveAffiliationRoleCallback(int id);
    // Owner in the conference room while one is joined, else in the meeting's chat room.
    bool IsUserOwner(const UID& uid);

    // ---- Flow ----
    // A new meeting of our own, joined at once (the call buttons, the address book).
    void StartMeeting(int mode = 0);
    // The meeting of an id made elsewhere (a notification, a web command), lower-cased.
    void JoinMeetingById(const std::string& meetingId, int mode = 0);
    // The meeting a room link names: the text after its last "/", without one trailing
    // "_jitsi". False (and nothing joined) when nothing is left.
    bool JoinMeetingByRoomJid(const std::string& link, std::string* meetingId, int mode = 0);
    // Joins `meetingJid`: the calls shared with the meeting left are hung up first.
    void JoinMeeting(const std::string& meetingJid, int mode = 0);
    // What the conference's next join of that meeting's room uses.
    void SetJoinOptions(const std::string& meetingId, const std::string& overrideUrl, bool hideJoinInformation);
    // A new occupant nick; a joined conference room is rejoined under it (after a new stream,
    // or when the room's server was not found).
    void RegenerateNick();
    // The focus moves the local user into another (breakout) room of the meeting.
    void MoveToBreakoutRoom(const std::string& roomJid);
    void LeaveMeeting();
    int GetMeetingMode();
    std::string GetNick();
    bool UsesMediaServer();

    // ---- Moderation ----
    // A moderator removes a participant from the chat room and the conference and ends the
    // call with it; an Admin may not remove an Admin or Owner.
    bool CanRemoveUser(const UID& uid);
    bool RemoveUser(const UID& uid);
    // The lower of the conference's and the chat room's word; Invalid without a participant.
    int32_t GetUserAffiliation(const UID& uid);
    bool SetUserAffiliation(const UID& uid, int32_t affiliation);
    bool SetUserAffiliationByAccount(const std::string& accountName, int32_t affiliation);
    // The conference's change of a participant's affiliation or role (on the meeting queue).
    void p_OnUserAffiliationRoleChanged(const UID& uid, int32_t newAffiliation, int32_t oldAffiliation,
                                        int32_t newRole, int32_t oldRole, const std::string& reason);
    // The participant becomes host in the conference (when we moderate it) and in the chat room.
    bool MakeHost(const UID& uid);
    // A phone number dialled into the conference; false when nothing was sent.
    bool DialOut(const std::string& number);
    // The number as the dial-out sends it: separators removed (each a whole character), a
    // North American "+1" with ten digits after it dropped.
    static std::string NormaliseDialOutNumber(const std::string& number);
    // Only a meeting of this deployment's form may be named by a peer: "<digits>_<uuid>" at
    // the conference host. Anything else would send our presence to rooms a stranger picks.
    static bool IsPeerMeetingJid(const std::string& meetingJid);
    // Runs `work` on the meeting's queue.
    void Post(std::function<void()> work);

    // The mesh's call change of one resource; runs on the meeting's queue.
    void p_OnMeshCallStateChanged(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change);
    // Runs on the meeting's queue: the participant's affiliation and role, the lower of the
    // conference's and the meeting chat's word, announced when they change.
    void p_ReComputeUserAffiliationRole(const UID& uid);
    // The conference's participant events, each on the meeting's queue.
    void p_OnConferenceUserJoin(const UID& uid);
    void p_OnConferenceUserLeft(const UID& uid, int reason);
    void p_OnConferenceMeetingStatus(const UID& uid);

    // ---- Meeting invitations and their answers (the XMPP thread) ----
    // An invitation from a user whose call is not accepted yet waits for that acceptance; one
    // from a running participant is answered at once.
    void OnMeetingRequest(const ZumiMeetingRequestRecord& request);
    void OnMeetingResponse(const ZumiMeetingResponseRecord& response);

protected:
    void OnStop() override;

private:
    explicit ZumiMeeting(ZumiMeetingSetup setup);

    UID OwnUid() const;
    void p_OnUserJoin(const UID& uid, ConnectionType type);
    void p_OnUserLeave(const UID& uid, ConnectionType type, int reason);
    // Takes one connection from a participant; one left with none is erased (returns true).
    bool p_DropConnection(const UID& uid, ConnectionType type, int reason);
    // The local camera, microphone and own window: the meeting is their one owner. Started
    // when the local side joins; released when the meeting is left or nobody is left in it.
    // Each runs once per change, whoever calls it.
    void p_StartLocalMedia();
    void p_ReleaseLocalMedia();
    void p_AutoMuteLocalVideo(bool mute);
    std::shared_ptr<ZumiMeetingUser> p_CreateUser(const UID& uid, bool& created);
    void p_OnParticipantStateChanged(const UID& uid, meetingStateChange_t change);
    void p_ReleaseParticipantMedia(const UID& uid);
    void p_NotifyUserMeetingStateChange(const UID& uid, meetingStateChange_t change);
    static int p_AggregateBareState(const BareUserEntry& entry);
    void p_StartAdHocMeeting();
    void p_OnJoinMeeting(const std::string& meetingJid, bool useMediaServer, bool adHoc);
    void p_StartOwnMeshEntry();
    // On the bridge (and able to use it): the conference service joins the meeting's room.
    void p_JoinConference();
    // Meeting J replaces the current one; with `follow`, everyone is asked along.
    void p_SwitchMeeting(const std::string& meetingJid, bool useMediaServer, bool follow, const UID& inviter);
    // A peer's answer names the meeting to follow: we move there and ask everyone along.
    void p_FollowMeeting(const UID& from, const std::string& meetingJid, bool useMediaRelay);
    // Hangs up the call with every running participant but the local user and `spared`.
    void p_HangUpSharedCalls(const UID& spared);
    // A call answered (or refused) on one device of a user stops it on the user's others.
    void p_CancelOtherResources(const UID& uid, bool onReject);
    // "-use_media_server never": no peer may move a meeting onto the bridge.
    static bool p_NeverUseMediaServer();
    void Notify(std::function<void()> work);

    struct PendingMeetingRequest {
        std::string meetingJid;
        std::string sessionId;
        std::string requestId;
        bool change = false;
        bool useMediaRelay = true;
    };
    void p_HandleRequestFromParticipant(const UID& from, const PendingMeetingRequest& request);
    // The invitation of `uid` waiting for its call: answered once the call is accepted.
    void p_AnswerPendingRequest(const UID& uid);
    // The call with `uid` ended by a refusal or unanswered: its invitation is refused.
    void p_RefusePendingRequest(const UID& uid, ZumiMeshCallTypes::CallEndCause_t cause,
                                const PendingMeetingRequest& invitation);
    void p_SendMeetingResponse(const UID& to, const PendingMeetingRequest& request, const std::string& responderMeeting,
                               const std::string& responderSession, bool accepted, bool useMediaRelay);
    void p_EndCallWith(const UID& uid);
    // Invites `uid` into the current meeting: a move there unless the meeting is ad hoc.
    void p_SendMeetingRequest(const UID& uid);
    // The invitation itself; only an answer naming its id counts (the last one sent wins).
    void p_SendMeetingRequestTo(const UID& uid, bool change);
    bool p_HasPendingRequest(const UID& uid, std::string* meetingJid = nullptr);

    std::weak_ptr<ZumiMesh> mesh_;
    int meshObserverId_ = 0;

    std::recursive_mutex stateLock_;
    bool inMeeting_ = false;
    std::string meetingJid_;
    // inMeeting_ and meetingJid_ as the participants' changes report them. Those changes are
    // made under the users' locks, which other paths take inside the state lock, so they read
    // this copy under a lock of its own that is never held while another is taken.
    std::mutex meetingAtChangeLock_;
    MeetingAtChange meetingAtChange_;
    // Copies the two into it; callers hold the state lock.
    void p_PublishMeeting();
    MeetingAtChange p_MeetingAtChange();
    // The end of a join: reports the changes it made.
    void p_ReportJoinChanges();
    std::string nick_;
    std::string sessionId_;
    bool useMediaServer_ = false;
    int meetingMode_ = 0;
    // A meeting made from calls leaves by itself when the calls end; true from the start, so
    // the first meeting after start ends like every later one.
    bool adHoc_ = true;
    // Guarded by the state lock; both emptied when the meeting is left.
    std::map<UID, std::string> outgoingRequests_;  // the id of the last invitation sent to each
    std::map<UID, PendingMeetingRequest> pendingRequests_;
    std::shared_ptr<ZumiMeetingNotices> noticeSink_;

    std::recursive_mutex usersLock_;
    std::map<UID, std::shared_ptr<ZumiMeetingUser>> users_;
    std::map<UID, int> userCallbackIds_;
    std::mutex mediaLock_;
    bool mediaStarted_ = false;  // the local media runs for this meeting's participants
    bool videoAutoMuted_ = false;  // the meeting muted the camera until someone runs

    std::mutex accountLock_;
    std::map<UIDBare, BareUserEntry> accounts_;

    std::recursive_mutex callbacksLock_;
    int nextCallbackId_ = 1;
    std::map<int, StateAtChangeCallback> stateCallbacks_;
    std::map<int, BareStateCallback> bareStateCallbacks_;

    std::recursive_mutex roleCallbacksLock_;
    int nextRoleCallbackId_ = 1;
    std::map<int, RoleCallback> roleCallbacks_;
    std::map<int, BareRoleCallback> bareRoleCallbacks_;

    // Registered with the conference service, which holds it weakly.
    std::shared_ptr<JitsiMeetObserverInterface> conferenceObserver_;
};

// For other subsystems; each does nothing (or answers false) without the service.
void zumiLeaveMeeting();
bool zumiIsMeetingUser(const UID& uid);
void zumiHangUpAccountCalls(const std::string& accountName);

// The start row: the meeting service on the running mesh, and the equipment slot.
void ZumiStartMeeting();
