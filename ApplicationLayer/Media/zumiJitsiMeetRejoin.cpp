// The meeting's requests of the conference beyond joining and leaving: another nick for the
// joined room, the options of the next join and a phone number dialled in.
#include <json/json.h>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

void ZumiJitsiMeetService::RejoinWithDifferentNick(const std::string& nick) {
    Post([nick](ZumiJitsiMeetService& s) {
        if (s.meetingJid_.empty()) return;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::RejoinWithDifferentNick %1%") % nick).str(), 2);
        s.nick_ = nick;
        s.p_RejoinJitsiMeetingRoom();
    });
}

void ZumiJitsiMeetService::SetJoinOptions(const std::string& roomJid, const std::string& overrideUrl,
                                          bool hideJoinInformation) {
    std::lock_guard g(stateLock_);
    joinOptions_ = {roomJid, overrideUrl, hideJoinInformation};
}

ZumiJitsiMeetService::JoinOptions ZumiJitsiMeetService::GetJoinOptions() {
    std::lock_guard g(stateLock_);
    return joinOptions_;
}

void ZumiJitsiMeetService::SendDialOut(const std::string& number) {
    Post([number](ZumiJitsiMeetService& s) {
        if (s.meetingJid_.empty() || !s.byUid_.count(UID::myself())) return;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::SendDialOut %1% %2%") % s.meetingJid_ % number).str(), 2);
        s.p_SendDialOutRequest(number);
        Json::Value extra;
        extra["meetingJid"] = s.meetingJid_;
        extra["number"] = number;
        if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendAnalyticsEvent("zodezu_event_dial_out", extra);
    });
}

void ZumiJitsiMeetService::SetInteractUser(const UID& uid) { selectiveMode_.SetInteractUser(uid); }

void ZumiJitsiMeetService::OnInteractUserChanged(const UID& oldUser, const UID& newUser) {
    const std::map<UID, XMPP::MUCPresence> users = GetUsers();
    auto env = ZumiJitsiMeetEnvironment::Get();
    const UID me = UID::myself();
    // Whom a participant's own announcement concerns: himself (mode 1) or the partner he
    // names (mode 2).
    auto concerned = [&](const UID& uid, const XMPP::MUCPresence& presence, const UID& partner) {
        const ZumiConferencePresenceRead read = env ? env->ReadPresence(presence.extensions) : ZumiConferencePresenceRead();
        if (read.interactJid.empty()) return false;
        const UID named{gloox::JID(read.interactJid)};
        return (read.mode == 1 && named == uid) || (read.mode == 2 && named == partner);
    };
    auto repost = [&](const UID& partner, bool join) {
        if (partner.IsNull()) return;
        for (const auto& [uid, presence] : users) {
            if (uid == me || !concerned(uid, presence, partner)) continue;
            Post([uid, presence, join](ZumiJitsiMeetService& s) {
                if (join)
                    s.p_HandleUserJoin(uid, presence);
                else
                    s.p_HandleUserLeave(uid, presence);
            });
        }
    };
    repost(oldUser, false);
    repost(newUser, true);
    Post([](ZumiJitsiMeetService& s) { s.p_SendPresence(); });
    p_After(std::chrono::seconds(2),
            [newUser](ZumiJitsiMeetService& s) { s.selectiveMode_.RefreshInteractUserAnnotations(newUser); });
}
