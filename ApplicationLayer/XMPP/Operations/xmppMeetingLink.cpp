/*
 * Joins the meeting, conference and meeting chat services to the signed-in XMPP session. Three
 * classes implement the services' environment interfaces; they hold no state, and a request that
 * needs the session asks CurrentProcessor() for the running Processor at that moment, so the same
 * objects serve one sign-in after another. With no Processor the request is dropped, in a few
 * cases with a log line or a failure callback. RegisterMeetingLink installs the three objects and
 * also fills the hooks for the other direction, through which the session hands over room
 * presences and asks who is in the current meeting.
 */
#include "ApplicationLayer/XMPP/Operations/xmppMeetingLink.h"

#include <gloox/jid.h>
#include <gloox/nickname.h>
#include <gloox/softwareversion.h>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Operations/xmppConferenceMedia.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "UIAbstraction/zumiUINotifications.h"

namespace XMPP {
namespace {

// The meeting service's side of the link: clock, peer equipment, and the messages that ask for,
// answer and leave a meeting.
class MeetingLink : public ZumiMeetingEnvironment {
public:
    uint64_t SynchronizedTimeMs() override { return GetSynchronizedTimeMs(); }

    // Reads the equipment out of the resource part of the peer's address, so nothing is requested
    // from the peer. An address without a resource gives a default record. Screen sizes are
    // narrowed to 16 signed bits: a width of 3840 passes unchanged, one above 32767 would not fit.
    ZumiEquipmentRecord PeerEquipment(const UID& peer) override {
        const auto jid = peer.jid();
        if (!jid || jid->resource().empty()) return {};
        const EquipmentDescription d = EquipmentResource::Parse(jid->resource()).description();
        return ZumiEquipmentRecord{int16_t(d.screenWidth), int16_t(d.screenHeight), d.capabilities1, d.capabilities2,
                                   d.flags};
    }

    // Only a missing address gives kKindNotParsed here. Unlike in PeerEquipment, an empty resource
    // still goes through the parser, whose answer is returned as it is.
    uint8_t PeerEquipmentKind(const UID& peer) override {
        const auto jid = peer.jid();
        return jid ? EquipmentResource::Parse(jid->resource()).kind() : EquipmentRecord::kKindNotParsed;
    }

    // UIDBare drops the resource, so the message is addressed to the account and not to the one
    // device in `to`. No message id is given. The log line for the signed-out case names subject
    // and receiver but leaves the body out.
    void SendChatMessage(const UID& to, const std::string& subject, const std::string& body) override {
        if (auto processor = CurrentProcessor())
            processor->SendChat(UIDBare(to), subject, "", body, "");
        else
            zumiLog("MeetingLink: signed out, the " + subject + " message to " + to.ToString() + " is not sent", 1);
    }

    void SendMeetingLeave(const std::string& meetingJid, const std::string& sessionId) override {
        if (auto processor = CurrentProcessor())
            processor->SendMeetingLeave(meetingJid, sessionId);
        else
            zumiLog("MeetingLink: signed out, the meeting leave of " + meetingJid + " is not sent", 1);
    }

    // Signed out, the request is dropped without a log line, and the caller gets no sign of it.
    // `to` keeps its resource here, unlike in SendChatMessage.
    void SendMeetingRequest(const UID& to, const std::string& meetingJid, const std::string& sessionId,
                            const std::string& requestId, bool change, bool useMediaRelay) override {
        if (auto processor = CurrentProcessor())
            processor->SendMeetingRequest(to, meetingJid, sessionId, requestId, change, useMediaRelay);
    }

    // Carries the identifiers of both sides: the requester's session and request, and the
    // responder's own meeting and session. They are neighbouring strings, so a swapped pair would
    // still compile; keep the order when changing the signature.
    void SendMeetingResponse(const UID& to, const std::string& meetingJid, const std::string& requesterSessionId,
                             const std::string& requestId, const std::string& responderMeetingJid,
                             const std::string& responderSessionId, bool accepted, bool useMediaRelay) override {
        if (auto processor = CurrentProcessor())
            processor->SendMeetingResponse(to, meetingJid, requesterSessionId, requestId, responderMeetingJid,
                                           responderSessionId, accepted, useMediaRelay);
    }
};

// The conference service's room requests.
class ConferenceLink : public ZumiJitsiMeetEnvironment {
public:
    void MUCKick(const std::string& realJid, const std::string& nick, const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCRemove(realJid, nick, room);
    }
    // The number is cast to gloox's enum without a range check, so callers must pass gloox's own
    // numbering. The same holds for the role in MUCSetRoleInRoom.
    void MUCSetAffiliation(const std::string& realJid, int32_t xmppAffiliation, const std::string& room) override {
        if (auto processor = CurrentProcessor())
            processor->MUCSetAffiliation(realJid, gloox::MUCRoomAffiliation(xmppAffiliation), room, nullptr);
    }
    void MUCSetRoleInRoom(int32_t role, const std::string& room, const std::string& nick) override {
        if (auto processor = CurrentProcessor()) processor->MUCSetRole(gloox::MUCRoomRole(role), room, nick);
    }
    // Returns the id of the request, which ForgetConferenceRequest takes to drop it again. Signed
    // out, onFailure runs inside this call, before the empty id is returned, so a caller must be
    // ready for the failure before it has an id to compare.
    std::string ConferenceRequest(const std::string& room, std::function<void(bool)> onReady,
                                  std::function<void()> onFailure) override {
        auto processor = CurrentProcessor();
        if (!processor) {
            if (onFailure) onFailure();
            return {};
        }
        return processor->SendJitsiConferenceStart(room, false, 2, std::move(onReady), std::move(onFailure));
    }
    void ForgetConferenceRequest(const std::string& id) override {
        if (auto processor = CurrentProcessor()) processor->ForgetJitsiConferenceStart(id);
    }
    // `occupant` is the room address with the nick as its resource. The extensions are those
    // PresenceElements builds; joining and later presences take the same kind of list.
    void JoinConferenceRoom(const std::string& occupant, int show, const PresenceExtensions& extensions) override {
        if (auto processor = CurrentProcessor())
            processor->MUCJoinJitsiMeet(gloox::JID(occupant), PresenceRecvType(show), extensions);
    }
    void SendRoomPresence(const std::string& occupant, int show, const PresenceExtensions& extensions) override {
        if (auto processor = CurrentProcessor()) processor->MUCSendPresence(occupant, PresenceRecvType(show), extensions);
    }
    void LeaveRoom(const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCLeave(room);
    }
    // Signed out, `answer` is not called at all, in contrast to ConferenceRequest, which reports
    // the failure. A caller must therefore not block until the answer comes. The room name the
    // Processor passes back is ignored, as the caller's own closure can hold it.
    void RoomInfo(const std::string& room, std::function<void(bool)> answer) override {
        if (auto processor = CurrentProcessor())
            processor->MUCGetInfo(room, [answer = std::move(answer)](const std::string&, bool found) {
                if (answer) answer(found);
            });
    }
    void RequestOwnerList(const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCRequestAffiliationList(room, gloox::AffiliationOwner);
    }
    void SendMuteRequest(const std::string& focus, const std::string& target, bool mute) override {
        if (auto processor = CurrentProcessor())
            processor->SendJitsiMuteRemoteUserAudio(gloox::JID(focus), gloox::JID(target), mute);
    }
    void SendRecordingRequest(const std::string& roomName, bool start) override {
        auto processor = CurrentProcessor();
        if (!processor) return;
        if (start)
            processor->RecordingStart(roomName);
        else
            processor->RecordingStop(roomName);
    }
    // Builds the complete set of elements for one presence from a snapshot of the local state. In
    // XMPP a newer presence takes the place of the earlier one, so unchanged values have to be
    // written again too. It needs no Processor and sends nothing.
    PresenceExtensions PresenceElements(const ZumiConferenceLocalPresence& p) override {
        PresenceExtensions out;
        out.push_back(std::make_shared<JitsiRegion>(p.region));
        out.push_back(std::make_shared<JitsiParticipantRegion>(p.region));
        // Both subtitle elements go out together or not at all: when subtitles are not wanted they
        // are left out, rather than sent with a false value.
        if (p.requestingSubtitle) {
            out.push_back(std::make_shared<JitsiParticipantRequestTranscription>(true));
            out.push_back(std::make_shared<JitsiParticipantTranslationLanguage>(p.translationLanguage));
        }
        out.push_back(std::make_shared<JitsiAudioMute>(p.audioMuted));
        out.push_back(std::make_shared<JitsiVideoMute>(p.videoMuted));
        out.push_back(std::make_shared<JitsiSourceInfo>(p.sourceInfo));
        out.push_back(std::make_shared<JitsiMode>(static_cast<JitsiModeType>(p.mode), gloox::JID(p.interactJid)));
        // One element per feed, so a map of two feeds adds two elements to the list.
        for (const auto& [feed, cap] : p.videoCapabilities)
            out.push_back(std::make_shared<ZumiJitsiVideoCapabilities>(feed, cap));
        out.push_back(std::make_shared<ZumiJitsiFeatures>(p.features));
        out.push_back(std::make_shared<gloox::Nickname>(p.displayName));
        // Zeroed first, so that the text is an empty string, not stray bytes, if the call writes
        // nothing. The size passed is the whole buffer of 513 bytes, terminator included.
        char os[513] = {};
        GetWindowsVersionText(os, int(sizeof os));
        out.push_back(std::make_shared<gloox::SoftwareVersion>("Zumi", GetAppVersionText(), std::string(os)));
        return out;
    }
    // The counterpart of PresenceElements: turns the element texts of a participant's presence
    // into the plain record the conference service uses, without gloox types in it.
    ZumiConferencePresenceRead ReadPresence(const std::vector<std::string>& texts) override {
        const ConferencePresence read = ReadConferencePresence(texts);
        ZumiConferencePresenceRead out;
        out.audioMuted = read.audioMuted;
        out.videoMuted = read.videoMuted;
        // The flag keeps apart what the plain string cannot: no source info in the presence, and
        // source info that is empty.
        out.hasSourceInfo = read.sourceInfo.has_value();
        if (read.sourceInfo) out.sourceInfo = *read.sourceInfo;
        out.videoType = read.videoType;
        out.videoCapabilities = read.videoCapabilities;
        // The interacting address is read only along with a mode. Without one, both fields keep
        // the defaults of the record.
        if (read.mode) {
            out.mode = static_cast<int>(*read.mode);
            out.interactJid = read.interact.full();
        }
        return out;
    }
    // Returns before anything is stored. The task copies its four values, since the references may
    // be gone by the time it runs.
    void StoreClientSoftware(const UID& peer, const std::string& os, const std::string& name,
                             const std::string& version) override {
        // Off the conference's queue, which holds its lock: the network manager takes its own.
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ConferenceLink::StoreClientSoftware")
            .submit([peer, os, name, version] {
                // A peer not known yet gets a context here; if none can be had, the values are
                // dropped.
                if (auto context = ZumiNetworkManager::GetOrCreateUserContext(peer))
                    context->SetClientInfo({os, name, version});
            });
    }
    void ShowAudioMutedNotice(const std::string& byName) override { zumiUI::ShowAudioMutedNotification(byName); }
    void EndMeeting() override { zumiLeaveMeeting(); }
    void SendDialOut(const std::string& focus, const std::string& destination, const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->SendDialOut(gloox::JID(focus), destination, room);
    }
    // True only while signed in with a session that names a metadata host. The answer can change
    // with the session, so it should be asked again rather than kept.
    bool RoomMetadataSupported() override {
        auto processor = CurrentProcessor();
        auto session = processor ? processor->Session() : nullptr;
        return session && !session->RoomMetadataHost().empty();
    }
    // Does not ask RoomMetadataSupported itself; that question is left to the caller.
    void SetRoomMetadata(const std::string& room, const std::string& key, const Json::Value& data) override {
        if (auto processor = CurrentProcessor()) processor->ConfigureJitsiRoomMetadata(room, key, data);
    }
};

// The meeting chat's room requests.
class MeetingChatLink : public ZumiMeetingChatEnvironment {
public:
    // The meeting chat's room is the session's call room: its quit names no room and reaches it
    // as that; an invitation names the room.
    void MUCJoin(const std::string& roomWithNick) override {
        // gloox::JID splits the text at the slash: what follows it becomes the resource, which a
        // room takes as the nick.
        if (auto processor = CurrentProcessor()) processor->MUCJoin(gloox::JID(roomWithNick), true, nullptr);
    }
    void MUCConfigure(const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCConfigure(room);
    }
    void MUCQuit() override {
        if (auto processor = CurrentProcessor()) processor->MUCQuit("");
    }
    void MUCInvite(const UID& invitee, const std::string& room, const std::string& resource) override {
        if (auto processor = CurrentProcessor()) processor->MUCInvite(invitee, room, resource);
    }
    void MUCKick(const std::string& realJid, const std::string& nick, const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCRemove(realJid, nick, room);
    }
    void MUCSetAffiliation(const std::string& realJid, int32_t xmppAffiliation, const std::string& room) override {
        if (auto processor = CurrentProcessor())
            processor->MUCSetAffiliation(realJid, gloox::MUCRoomAffiliation(xmppAffiliation), room, nullptr);
    }
    // The parameters come as nick, role, room, but the Processor takes role, room, nick. Both
    // names are strings, so the compiler would not notice a mix-up.
    void MUCSetRole(const std::string& nick, int32_t role, const std::string& room) override {
        if (auto processor = CurrentProcessor()) processor->MUCSetRole(gloox::MUCRoomRole(role), room, nick);
    }
    // The room moves from first place to behind the text. RoomImage and RoomFile put it last,
    // after the message id, so the three calls cannot be copied from one another.
    void RoomChat(const std::string& room, const std::string& subject, const std::string& text,
                  const std::string& msgId, const ChatMessageMarkup& markup) override {
        if (auto processor = CurrentProcessor()) processor->MUCSendChat(subject, text, room, msgId, markup);
    }
    void RoomImage(const std::string& room, const std::string& subject, const std::string& url,
                   const std::string& thumbnail, const std::string& msgId) override {
        if (auto processor = CurrentProcessor()) processor->MUCSendImage(subject, url, thumbnail, msgId, room);
    }
    void RoomFile(const std::string& room, const std::string& subject, const std::string& url, const std::string& name,
                  const std::string& type, int32_t size, const std::string& msgId) override {
        if (auto processor = CurrentProcessor()) processor->MUCSendFile(subject, url, name, type, size, msgId, room);
    }
    // The direct variants go to a participant's account outside the room. They take a UIDBare, so
    // no single device is chosen, and pass an empty string between subject and content.
    void DirectChat(const UIDBare& to, const std::string& subject, const std::string& text, const std::string& msgId,
                    const ChatMessageMarkup& markup) override {
        if (auto processor = CurrentProcessor()) processor->SendChat(to, subject, "", text, msgId, markup);
    }
    void DirectImage(const UIDBare& to, const std::string& subject, const std::string& url,
                     const std::string& thumbnail, const std::string& msgId) override {
        if (auto processor = CurrentProcessor()) processor->SendImage(to, subject, "", url, thumbnail, msgId);
    }
    void DirectFile(const UIDBare& to, const std::string& subject, const std::string& url, const std::string& name,
                    const std::string& type, int32_t size, const std::string& msgId) override {
        if (auto processor = CurrentProcessor()) processor->SendFile(to, subject, "", url, name, type, size, msgId);
    }
};

}  // namespace

// Each hook table is changed in three steps: take a copy, set the own fields, store the whole
// table. Hooks that others registered before stay in place, but a registration running at the same
// moment could be overwritten, so registrations should run one after another.
void RegisterMeetingLink() {
    ZumiMeetingChatEnvironment::Set(std::make_shared<MeetingChatLink>());
    // Room presences reach the meeting chat, which keeps only its own room's.
    VisitorServices services = VisitorServices::Get();
    services.mucPresence = [](const MUCPresence& presence) {
        // Conference rooms are sorted out first and end here even when the conference service does
        // not exist, so their presences do not reach the meeting chat.
        if (ZumiJitsiMeetService::IsJitsiRoom(presence.room)) {
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->OnMUCPresence(presence);
            return;
        }
        if (auto chat = ZumiService<ZumiMeetingChat>::Instance()) chat->HandleMUCPresence(presence);
    };
    VisitorServices::Set(services);
    ZumiMeetingEnvironment::Set(std::make_shared<MeetingLink>());
    ZumiJitsiMeetEnvironment::Set(std::make_shared<ConferenceLink>());
    // Only someone the user is in a meeting with, and connected to, may ask for the desktop.
    DesktopShareHooks share = DesktopShareHooks::Get();
    // Every gap answers no: no meeting service, no such user in the meeting, or a user who is
    // listed but not active.
    share.isConnectedParticipant = [](const UID& sender) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        auto user = meeting ? meeting->GetMeetingUser(sender) : nullptr;
        return user && user->IsActive();
    };
    DesktopShareHooks::Set(std::move(share));
    // One-to-one in-call chat counts only from the very address that is in the user's call or
    // meeting now (the call peer, a participant), whoever else shares its account.
    SessionHooks session = SessionHooks::Get();
    session.isCurrentCallPeer = [](const gloox::JID& from) {
        // An address without a resource stands for the whole account, not for one device, so it is
        // refused before the lookup, even if one of the account's devices is in the call.
        if (from.resource().empty()) return false;
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        auto user = meeting ? meeting->GetMeetingUser(UID(from)) : nullptr;
        return user && user->IsActive();
    };
    // The function takes a pointer, here to the hook's own argument, which is valid only for the
    // length of the call.
    session.updateVideoWindowTitles = [](const UID& user) { updateVideoWindowTitles(&user); };
    SessionHooks::Set(std::move(session));
    RegisterConferenceMedia();
}

}  // namespace XMPP
