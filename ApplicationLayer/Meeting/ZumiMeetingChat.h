#pragma once
// The meeting's chat room: a group chat room whose address is the meeting's own, joined while
// the meeting has enough running participants. Its occupants, with their room affiliations
// and roles, answer the meeting's affiliation and role questions.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gloox/jid.h>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Tools/Service/ZumiService.h"

// The room requests the meeting chat sends (the XMPP operations register the program's side).
// Affiliations are in the XMPP library's order (owner 3, admin 4).
class ZumiMeetingChatEnvironment : public ZumiHookSlot<ZumiMeetingChatEnvironment> {
public:
    virtual ~ZumiMeetingChatEnvironment() = default;
    virtual void MUCJoin(const std::string& roomWithNick) = 0;
    virtual void MUCConfigure(const std::string& room) = 0;
    virtual void MUCQuit() = 0;
    // An invitation always names its room (the room's bare address).
    virtual void MUCInvite(const UID& invitee, const std::string& room, const std::string& resource) = 0;
    virtual void MUCKick(const std::string& realJid, const std::string& nick, const std::string& room) = 0;
    virtual void MUCSetAffiliation(const std::string& realJid, int32_t xmppAffiliation, const std::string& room) = 0;
    virtual void MUCSetRole(const std::string& nick, int32_t role, const std::string& room) = 0;
    // The in-call chat's messages: to a room (its bare address), or one-to-one to a participant.
    virtual void RoomChat(const std::string& room, const std::string& subject, const std::string& text,
                          const std::string& msgId, const XMPP::ChatMessageMarkup& markup) = 0;
    virtual void RoomImage(const std::string& room, const std::string& subject, const std::string& url,
                           const std::string& thumbnail, const std::string& msgId) = 0;
    virtual void RoomFile(const std::string& room, const std::string& subject, const std::string& url,
                          const std::string& name, const std::string& type, int32_t size, const std::string& msgId) = 0;
    virtual void DirectChat(const UIDBare& to, const std::string& subject, const std::string& text,
                            const std::string& msgId, const XMPP::ChatMessageMarkup& markup) = 0;
    virtual void DirectImage(const UIDBare& to, const std::string& subject, const std::string& url,
                             const std::string& thumbnail, const std::string& msgId) = 0;
    virtual void DirectFile(const UIDBare& to, const std::string& subject, const std::string& url,
                            const std::string& name, const std::string& type, int32_t size,
                            const std::string& msgId) = 0;
};

// The room's affiliation (XMPP library order) as the meeting's, and back; the room's role.
int32_t ToZumiMeetingAffiliation(uint32_t mucAffiliation);
uint32_t ToMucAffiliation(int32_t affiliation);
int32_t ToZumiMeetingRole(uint32_t mucRole);

class ZumiMeetingChat : public ZumiService<ZumiMeetingChat> {
    friend class ZumiService<ZumiMeetingChat>;

public:
    struct Occupant {
        int32_t affiliation = ZUMI_AFFILIATION_NONE;
        int32_t role = ZUMI_ROLE_NONE;
        std::string nick;
        std::string jid;  // full real address
        UID uid;
    };
    using RoleCallback = std::function<void(const UID&, const affiliationRoleChange_t&)>;

    // The account name, "/" and the resource, escaped as an address's node.
    static std::string GenerateNick();

    // Follows the meeting's states from now on.
    void Start();

    void JoinMeeting(const std::string& meetingJid);
    void QuitMeeting();
    void Rejoin();
    // Only an invitation from an active participant into the meeting's own room on the
    // conference host, for this resource, is followed.
    void HandleInvite(const gloox::JID& inviter, const gloox::JID& room, const std::string& reason);
    void InviteToMeeting(const UID& uid);
    void RemoveFromMeeting(const UID& uid);
    void HandleMUCPresence(const XMPP::MUCPresence& presence);

    // The in-call chat's text, picture and file. While a conference room is joined they go
    // to it, where every participant of the conference reads them, whatever its client;
    // otherwise to the meeting's chat room when joined (with the subject "chat from " and the
    // sender label), and without a room one-to-one to every other running participant.
    void SendMessage(const std::string& label, const std::string& text, const std::string& msgId,
                     const XMPP::ChatMessageMarkup& markup);
    void SendImage(const std::string& label, const std::string& url, const std::string& thumbnail,
                   const std::string& msgId);
    void SendFile(const std::string& label, const std::string& url, const std::string& name, const std::string& type,
                  int64_t size, const std::string& msgId);

    std::string GetRoomJid();
    // The room with the nick it was joined under; empty when none.
    std::string GetRoomWithNick();
    bool IsInRoom();
    // The room is joined (its own presence came back) and no conference on the bridge runs:
    // its occupants call each other directly.
    bool IsPeerToPeerRoom();
    bool IsUserInRoom(const UID& uid);
    bool IsOccupant(const gloox::JID& jid);
    // The participant behind an occupant address of the joined room, as the room wrote its
    // real address; the null identifier for any other address.
    UID GetOccupantUid(const gloox::JID& jid);
    int32_t GetUserRole(const UID& uid);
    int32_t GetUserAffiliation(const UID& uid);
    std::vector<Occupant> GetOccupants();

    bool SetUserAffiliation(const UID& uid, int32_t affiliation);
    bool GrantModerator(const UID& uid);
    int AddAffiliationRoleCallback(RoleCallback callback);
    void RemoveAffiliationRoleCallback(int id);

    void p_OnMeetingStateChanged(const UID& uid, ZumiMeetingTypes::meetingStateChange_t change);

protected:
    void OnStop() override;

private:
    ZumiMeetingChat() = default;
    void p_OnJoinRoom(const std::string& roomJid, const std::string& nick);
    const Occupant* p_Find(const UID& uid) const;
    void p_NotifyAffiliationRoleChange(const UID& uid, const affiliationRoleChange_t& change);
    void p_CheckShouldEstablishP2PConnection(const UID& uid, bool conferenceRunning);
    // The room the in-call chat's messages go to ("" for none) and its subject; without a
    // room, the running participants other than the user.
    struct ChatRoute {
        std::string room;
        std::string subject;
        std::vector<UIDBare> direct;
    };
    ChatRoute p_ChatRoute(const std::string& label);
    using RoomSend = std::function<void(ZumiMeetingChatEnvironment&, const std::string& room, const std::string& subject)>;
    using UserSend = std::function<void(ZumiMeetingChatEnvironment&, const UIDBare& to, const std::string& subject)>;
    void p_Send(const std::string& label, const std::string& msgId, const RoomSend& toRoom, const UserSend& toUser);

    std::vector<Occupant> occupants_;  // in arrival order
    std::recursive_mutex stateLock_;
    std::string roomJid_;
    // An invitation into the room of a meeting this side had not joined when it came: the
    // inviter invites as soon as its call runs, which can be a moment before this side's end
    // of the call has joined the inviter's meeting. Taken at the meeting's next report of a
    // participant's change once it names the meeting joined then; the latest one only.
    struct HeldInvite {
        gloox::JID inviter;
        gloox::JID room;
        std::string reason;
    };
    std::optional<HeldInvite> heldInvite_;
    std::string nick_;
    std::recursive_mutex callbacksLock_;
    int nextCallbackId_ = 1;
    std::map<int, RoleCallback> callbacks_;
    bool selfPresenceSeen_ = false;
    int meetingCallbackId_ = 0;
};

// The start row (after the meeting): the meeting chat, and its entries for the XMPP side.
void ZumiStartMeetingChat();
