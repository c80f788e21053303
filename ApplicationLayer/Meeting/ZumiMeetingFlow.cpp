// Meetings as the user holds them: started, joined by id or by a room link, switched when
// peers agree on another one, moved into a breakout room; and the moderator's commands.
#include <algorithm>
#include <regex>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a plain
// char holding a non-ASCII byte can be.
std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The size test has to come first. With a tail longer than the text the subtraction would wrap
// round, and compare would throw for a position past the end.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ZumiMeeting::p_NeverUseMediaServer() { return ZumiCommandLine().mediaServerNever; }

// True only for an address with the shape that StartMeeting builds: up to 20 digits, an
// underscore, a UUID, then this program's conference host. A meeting joined by a chosen name, such
// as "standup@" and the host, does not match. The whole string has to match and everything after
// the "@" is compared with the host, so an address with a resource behind it is refused as well.
bool ZumiMeeting::IsPeerMeetingJid(const std::string& meetingJid) {
    static const std::regex form("^[0-9]{1,20}_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}@(.+)$",
                                 std::regex::icase);
    std::smatch parts;
    if (!std::regex_match(meetingJid, parts, form)) return false;
    return Lower(parts[1].str()) == Lower(ConferenceHostName());
}

int ZumiMeeting::GetMeetingMode() {
    std::lock_guard g(stateLock_);
    return meetingMode_;
}

std::string ZumiMeeting::GetNick() {
    std::lock_guard g(stateLock_);
    return nick_;
}

bool ZumiMeeting::UsesMediaServer() {
    std::lock_guard g(stateLock_);
    return useMediaServer_;
}

// The new meeting's id joins a time part and a fresh request id, so two meetings started in the
// same millisecond still differ. The time is the server's count when the environment is
// registered, otherwise this machine's clock.
void ZumiMeeting::StartMeeting(int mode) {
    auto env = ZumiMeetingEnvironment::Get();
    const uint64_t now = env ? env->SynchronizedTimeMs()
                             : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    JoinMeeting(MeetingIdTimePart(now) + "_" + NewRequestId() + "@" + ConferenceHostName(), mode);
}

// The id is lowered before the address is built, so "Standup" and "standup" lead to the same
// meeting.
void ZumiMeeting::JoinMeetingById(const std::string& meetingId, int mode) {
    JoinMeeting(Lower(meetingId) + "@" + ConferenceHostName(), mode);
}

// Takes the id from what follows the last slash, so a bare id works too. For example
// "rooms/Standup_jitsi@host" becomes "Standup_jitsi@host", then "Standup_jitsi", then "Standup",
// which is joined as "standup". The caller's meetingId receives the id in the link's own case.
// True says that the link held an id, not that the join has completed.
bool ZumiMeeting::JoinMeetingByRoomJid(const std::string& link, std::string* meetingId, int mode) {
    const size_t slash = link.rfind('/');
    std::string id = slash == std::string::npos ? link : link.substr(slash + 1);
    // The room's own address names the meeting by its local part: joined as a name, it gave a
    // meeting of its own that the others' requests to the same room did not match (each of
    // them then moved this one out of the room and back).
    if (const size_t at = id.find('@'); at != std::string::npos) id.resize(at);
    // The suffix can be seen only once the host part is cut off, so this step has to follow the
    // one above. It is six characters long, and a link of nothing else leaves an empty id, which
    // is refused next.
    if (EndsWith(id, "_jitsi")) id.resize(id.size() - 6);
    if (id.empty()) return false;
    if (meetingId) *meetingId = id;
    JoinMeetingById(id, mode);
    return true;
}

void ZumiMeeting::JoinMeeting(const std::string& meetingJid, int mode) {
    if (!zumiUI::LockGateAllows("joining the meeting " + meetingJid)) return;
    // Joining the meeting that is already current keeps its calls; any other address ends them
    // first. The null UID spares nobody. The address is folded because the current id is compared
    // in that form.
    if (FoldedMeetingJid(meetingJid) != GetCurrentMeetingId()) p_HangUpSharedCalls(UID());
    {
        std::lock_guard g(stateLock_);
        // The mode is stored, and handed to the conference service, before the join steps below
        // run, so they work under the new mode. All of it happens under one hold of stateLock_, so
        // GetMeetingMode cannot report the new mode to another thread while the join is half done.
        meetingMode_ = mode;
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->SelectiveMode().SetMode(mode);
        // The user's own start or join takes the setting itself: "-use_media_server on"
        // puts it on the bridge at once.
        p_OnJoinMeeting(meetingJid, bool(ZumiRuntimeSettings::Instance().useMediaRelay), false);
        p_JoinConference();
    }
    p_StartOwnMeshEntry();
    if (mode == 0)
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->JoinMeeting(meetingJid);
}

void ZumiMeeting::SetJoinOptions(const std::string& meetingId, const std::string& overrideUrl,
                                 bool hideJoinInformation) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        conference->SetJoinOptions(ConferenceRoomJidForMeeting(meetingId), overrideUrl, hideJoinInformation);
}

// Does nothing outside a meeting. Otherwise the new nick is kept even when no conference is
// joined, and GetNick returns it from then on; a joined conference is entered again under it.
void ZumiMeeting::RegenerateNick() {
    std::lock_guard g(stateLock_);
    if (meetingJid_.empty()) return;
    nick_ = MakeMeetingNick();
    zumiLog((ZumiFormat("[ZumiMeeting] new meeting muc nick %1%") % nick_).str(), 2);
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (conference && !conference->GetMeetingJid().empty()) conference->RejoinWithDifferentNick(nick_);
}

void ZumiMeeting::MoveToBreakoutRoom(const std::string& roomJid) {
    zumiLog((ZumiFormat("BreakoutRooms:: Moving to room jid=%1%") % roomJid).str(), 2);
    std::lock_guard g(stateLock_);
    // Already being in that room ends the move here, before the moving mark is set or a call is
    // hung up.
    if (FoldedMeetingJid(roomJid) == meetingJid_) return;
    if (auto rooms = ZumiService<ZumiBreakoutRooms>::Instance()) rooms->SetMoving(true);
    p_HangUpSharedCalls(UID());
    // The leave notice has to go out before p_OnJoinMeeting, while meetingJid_ and sessionId_
    // still name the meeting being left.
    if (inMeeting_)
        if (auto env = ZumiMeetingEnvironment::Get()) env->SendMeetingLeave(meetingJid_, sessionId_);
    // A move keeps the media server choice and the ad hoc mark as they are, whereas JoinMeeting
    // takes the relay setting afresh.
    p_OnJoinMeeting(roomJid, useMediaServer_, adHoc_);
}

// Hangs up the direct calls with running participants, except the user's own entry and the spared
// one. The list is copied so that no HangUp runs with usersLock_ held, and the shared pointers
// keep each participant alive during the loop even if the map drops it.
void ZumiMeeting::p_HangUpSharedCalls(const UID& spared) {
    std::map<UID, std::shared_ptr<ZumiMeetingUser>> copy;
    {
        std::lock_guard g(usersLock_);
        copy = users_;
    }
    auto mesh = mesh_.lock();
    if (!mesh) return;
    const UID own = OwnUid();
    for (const auto& [uid, user] : copy) {
        if (uid == own || uid == spared || user->GetState() != MEETING_RUNNING) continue;
        if (auto peer = mesh->GetUser(uid)) peer->HangUp();
    }
}

// Moves this client to another meeting in one of two ways. With follow, the present participants
// are asked to come along and their calls stay up. Without it, the user goes alone: calls with
// everyone but the inviter are hung up, and nobody is asked.
void ZumiMeeting::p_SwitchMeeting(const std::string& meetingJid, bool useMediaServer, bool follow,
                                  const UID& inviter) {
    // Taken before the switch, so the requests at the end go to those who were in the old meeting,
    // whatever the switch does to the users.
    std::map<UID, std::shared_ptr<ZumiMeetingUser>> copy;
    {
        std::lock_guard g(usersLock_);
        copy = users_;
    }
    if (!follow) p_HangUpSharedCalls(inviter);
    std::lock_guard g(stateLock_);
    // A meeting already in its chat room moves the room along; one that has none yet (a
    // one-to-one meeting) makes none by moving.
    if (meetingMode_ == 0)
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance())
            if (chat->IsInRoom()) chat->JoinMeeting(meetingJid);
    p_OnJoinMeeting(meetingJid, useMediaServer, adHoc_);
    if (!follow) return;
    // The requests are sent only now, after p_OnJoinMeeting, so they go out with this side already
    // in the new meeting.
    const UID own = OwnUid();
    for (const auto& [uid, user] : copy)
        if (uid != own) p_SendMeetingRequestTo(uid, true);
}

// Stops the same account's other clients. If an account is present as resources a, b and c and uid
// is a, then b and c are stopped. With onReject a client whose call is already running is left
// alone, so declining on one device does not end a call held on another.
void ZumiMeeting::p_CancelOtherResources(const UID& uid, bool onReject) {
    std::vector<UID> others;
    {
        std::lock_guard g(usersLock_);
        for (const auto& [id, user] : users_) {
            if (id == uid || id.account_name() != uid.account_name()) continue;
            if (onReject && user->GetState() == MEETING_RUNNING) continue;
            others.push_back(id);
        }
    }
    // The work below runs on the collected list, after usersLock_ is released, and reaches each
    // client by all three ways it may be connected: chat room, conference and direct call.
    if (others.empty()) return;
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    auto mesh = mesh_.lock();
    for (const UID& other : others) {
        zumiLog((ZumiFormat("[ZumiMeeting] %1% answered on another device: stopping %2%") % uid % other).str(), 2);
        if (chat) chat->RemoveFromMeeting(other);
        if (conference) conference->KickUser(other);
        if (auto peer = mesh ? mesh->GetUser(other) : nullptr) peer->CancelCall();
    }
}

// ---- Moderation ----

namespace {

// The conference's word counts only for a participant it holds through the bridge.
std::shared_ptr<ZumiJitsiMeetService> ConferenceOf(const std::shared_ptr<ZumiMeetingUser>& user, const UID& uid) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    return conference && user && user->HasBridgeConnection() && conference->HasUser(uid) ? conference : nullptr;
}

}  // namespace

// Asks both the conference and the chat room, and the lower number wins. This relies on
// ZUMI_AFFILIATION_INVALID numbering above the real affiliations: it is the starting value, and
// has to give way when just one of the two has an answer.
int32_t ZumiMeeting::GetUserAffiliation(const UID& uid) {
    auto user = GetMeetingUser(uid);
    if (!user) return ZUMI_AFFILIATION_INVALID;
    int32_t affiliation = ZUMI_AFFILIATION_INVALID;
    if (auto conference = ConferenceOf(user, uid)) affiliation = conference->GetUserAffiliation(uid);
    if (auto chat = ZumiService<ZumiMeetingChat>::Instance())
        affiliation = std::min(affiliation, chat->GetUserAffiliation(uid));
    return affiliation;
}

// The local user must be a moderator, and this is tested first, so an owner without that role is
// refused. An owner who moderates may then remove anyone; another moderator may remove a member,
// but not an admin or an owner.
bool ZumiMeeting::CanRemoveUser(const UID& uid) {
    const UID own = OwnUid();
    auto me = GetMeetingUser(own);
    if (!me) return false;
    int32_t role = ZUMI_ROLE_INVALID;
    if (auto conference = ConferenceOf(me, own)) role = conference->GetUserRole(own);
    if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) role = std::min(role, chat->GetUserRole(own));
    if (role != ZUMI_ROLE_MODERATOR) return false;
    if (GetUserAffiliation(own) == ZUMI_AFFILIATION_OWNER) return true;
    const int32_t target = GetUserAffiliation(uid);
    return target != ZUMI_AFFILIATION_ADMIN && target != ZUMI_AFFILIATION_OWNER;
}

// The participant may be held in the chat room, on the bridge and by a direct call at once, so all
// three are ended. True means that removal was permitted and asked for, not that the participant
// has gone.
bool ZumiMeeting::RemoveUser(const UID& uid) {
    if (!CanRemoveUser(uid)) return false;
    zumiLog((ZumiFormat("[ZumiMeeting] removing %1% from the meeting") % uid).str(), 2);
    if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->RemoveFromMeeting(uid);
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->KickUser(uid);
    if (auto mesh = mesh_.lock())
        if (auto peer = mesh->GetUser(uid)) peer->HangUp();
    return true;
}

bool ZumiMeeting::SetUserAffiliation(const UID& uid, int32_t affiliation) {
    auto user = GetMeetingUser(uid);
    if (!user) return false;
    // Stays true when the conference does not hold the participant, so the chat room's answer
    // alone decides then. Without the chat service the result is false, even if the conference
    // took the change.
    bool ok = true;
    if (auto conference = ConferenceOf(user, uid)) ok = conference->SetUserAffiliation(uid, affiliation);
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    const bool chatOk = chat && chat->SetUserAffiliation(uid, affiliation);
    return ok && chatOk;
}

bool ZumiMeeting::SetUserAffiliationByAccount(const std::string& accountName, int32_t affiliation) {
    auto user = FindMeetingUserByAccount(accountName);
    return user && SetUserAffiliation(user->GetUid(), affiliation);
}

void ZumiMeeting::p_OnUserAffiliationRoleChanged(const UID& uid, int32_t newAffiliation, int32_t oldAffiliation,
                                                 int32_t newRole, int32_t oldRole, const std::string& reason) {
    p_ReComputeUserAffiliationRole(uid);
    // The host (an owner who moderates) is marked on the participant's window; the local user
    // made host by someone else (the room's reason says so) is told.
    const auto isHost = [](int32_t affiliation, int32_t role) {
        return affiliation == ZUMI_AFFILIATION_OWNER && role == ZUMI_ROLE_MODERATOR;
    };
    const bool host = isHost(newAffiliation, newRole);
    // Acts only when the host state flips. An owner who gains the moderator role becomes host
    // here; a change from member to admin leaves the window untouched.
    if (host != isHost(oldAffiliation, oldRole)) {
        const auto windows = ZumiVideoWindowService::Instance();
        const int window = windows ? windows->FindVideoWindow(uid) : -1;
        if (window >= 0) zumiVideoUI::SetWindowHostStatus(window, host);
        if (host && uid == OwnUid() && reason.find("Your affiliation has been changed to") != std::string::npos)
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance(); conference && conference->HasUser(uid))
                zumiUI::ShowMeetingNotification();
    }
    const auto ranked = [](int32_t a) {
        return a == ZUMI_AFFILIATION_MEMBER || a == ZUMI_AFFILIATION_ADMIN || a == ZUMI_AFFILIATION_OWNER;
    };
    // Goes on only when the local user rises from no rank to one of the three. None to member
    // passes; member to admin does not, as the rank was there before. The list is then requested
    // only while the conference knows no owners.
    if (uid != OwnUid() || !ranked(newAffiliation) || ranked(oldAffiliation)) return;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference || !conference->GetOwners().empty()) return;
    zumiLog("[ZumiMeeting] Requesting owner list as local user affiliation has changed to either owner, admin or member",
            2);
    if (auto env = ZumiJitsiMeetEnvironment::Get()) env->RequestOwnerList(conference->GetMeetingJid());
}

// Both steps are needed, as a host is an owner who also moderates. The result is that of the
// affiliation change in the chat room alone.
bool ZumiMeeting::MakeHost(const UID& uid) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->MakeHost(uid);
    auto chat = ZumiService<ZumiMeetingChat>::Instance();
    if (!chat) return false;
    chat->GrantModerator(uid);
    return chat->SetUserAffiliation(uid, ZUMI_AFFILIATION_OWNER);
}

// Strips separators, then the North American prefix. "+1 (415) 555-0100" becomes "+14155550100",
// which is 12 characters long, and ends as "4155550100". A "+44" number keeps its prefix, and so
// does a "+1" number of any other length.
std::string ZumiMeeting::NormaliseDialOutNumber(const std::string& number) {
    // Each separator is one whole UTF-8 character; a match can only start where a character
    // does (no separator's first byte is a continuation byte), so nothing else is cut.
    static const char* const kSeparators[] = {"-", "\xE2\x80\x93", "\xE2\x80\x94", "(", ")", ".", " "};
    std::string out;
    for (size_t i = 0; i < number.size();) {
        bool skipped = false;
        for (const char* s : kSeparators) {
            const size_t n = std::char_traits<char>::length(s);
            if (number.compare(i, n, s) == 0) {
                i += n;
                skipped = true;
                break;
            }
        }
        if (!skipped) out += number[i++];
    }
    if (out.size() == 12 && out.compare(0, 2, "+1") == 0) out.erase(0, 2);
    return out;
}

// The checks run from the number to the rights: its form, then the meeting mode and the setting,
// then the conference's word that the user moderates. "555-0100" fails at once, with only seven
// digits. The stripped form is what gets sent, and true means the request was handed to the
// conference, not that the call was answered.
bool ZumiMeeting::DialOut(const std::string& number) {
    const std::string digits = NormaliseDialOutNumber(number);
    // A phone number: an optional "+", then ten to fifteen digits once the separators are gone.
    static const std::regex phone("^\\+?[0-9]{10,15}$");
    if (!std::regex_match(digits, phone)) return false;
    if (GetMeetingMode() != 0 || ZumiRuntimeSettings::Instance().disableDialOut) return false;
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference || !conference->IsUserModerator(OwnUid())) return false;
    conference->SendDialOut(digits);
    return true;
}
