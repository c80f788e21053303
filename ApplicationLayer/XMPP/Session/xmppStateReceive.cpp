// Messages as they arrive: routed by subject, type and extensions, one-to-one chats past
// contact security into events, carbons of the own account's other resources, and the trust
// tests themselves.
#include <gloox/carbons.h>
#include <gloox/chatstate.h>
#include <gloox/delayeddelivery.h>
#include <gloox/error.h>
#include <gloox/message.h>
#include <gloox/messageevent.h>

#include <optional>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {
namespace {

const std::string kChatFrom = "chat from ";

uint64_t NowMs(uint64_t serverTime) {
    return serverTime ? serverTime : static_cast<uint64_t>(NowMilliseconds(0));
}

bool AnyMatch(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns)
        if (WildcardMatch(pattern, name, true)) return true;
    return false;
}

}  // namespace

// ---- Account names ----

std::string GetAccountName(const std::string& jidText) {
    const std::string suffix = "@" + XmppDomain();
    // The domain follows the first "@" only: "@domain" inside a resource names no one here.
    const size_t at = jidText.find('@');
    if (at == std::string::npos || jidText.compare(at, suffix.size(), suffix) != 0) return jidText;
    const size_t end = at + suffix.size();
    if (end != jidText.size() && jidText[end] != '/') return jidText;
    return jidText.substr(0, at);
}

bool IsOnXmppDomain(const std::string& server) {
    // Both in the form the JID parser gives (lower case): a server of a parsed JID is compared.
    const std::string domain = gloox::JID(XmppDomain()).server();
    if (domain.empty() || server.empty()) return false;
    if (server == domain) return true;
    // A subdomain only after a dot: "evilzumi.test" is not on "zumi.test".
    return server.size() > domain.size() + 1 && server[server.size() - domain.size() - 1] == '.' &&
           server.compare(server.size() - domain.size(), domain.size(), domain) == 0;
}

std::string JidAccountName(const gloox::JID& jid) {
    if (!jid) return {};
    if (IsOnXmppDomain(jid.server())) return jid.username();
    zumiLog((ZumiFormat("jid %s from federated server") % jid.bare()).str(), 2);
    return jid.username() + "@" + jid.server();
}

// The message events a message asks of its recipient. A sender that asks for none gets
// none: events it did not ask for are only traffic it has to throw away.
uint8_t EventsAsked(const gloox::Message& msg) {
    const auto* event = msg.findExtension<gloox::MessageEvent>(gloox::ExtMessageEvent);
    if (!event) return 0;
    return static_cast<uint8_t>(event->event() &
                                (gloox::MessageEventOffline | gloox::MessageEventDelivered |
                                 gloox::MessageEventDisplayed | gloox::MessageEventComposing));
}

int PresenceToStatus(int presence, const std::string& resource, const std::string& status) {
    switch (presence) {
        case kPresenceAvailable: return 1;
        case kPresenceChat: return 4;
        case kPresenceAway: return EquipmentResource::IsMobile(resource) && status.empty() ? 3 : 2;
        case kPresenceDnd: return 7;
        case kPresenceXa:
        case 9: return 5;
        case kPresenceUnavailable: return 0;
        case kPresenceProbe:
        case kPresenceError:
        case kPresenceInvalid: return 200;
        case kPresenceUnregistered: return 8;
        default: break;
    }
    zumiLog((ZumiFormat("Unknown xmpp PresenceRecvType %d") % presence).str(), 1);
    return 200;
}

// ---- Contact security ----

bool State::IsJoinedRoom(const gloox::JID& jid) {
    const std::string bare = jid.bare();
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!objects_) return false;
    if (objects_->rooms && !jid.username().empty())
        if (const MucRoom* room = objects_->rooms->Find(bare); room && (room->joined() || room->subscribed()))
            return true;
    return objects_->mucSub.IsSubscribed(gloox::JID(bare));
}

bool State::IsRosterContact(const gloox::JID& jid) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (client_ && jid.bare() == client_->jid().bare()) return true;
    const gloox::RosterItem* item = objects_ ? objects_->roster.Item(jid) : nullptr;
    if (!item) return false;
    switch (item->subscription()) {
        case gloox::S10nTo:
        case gloox::S10nToIn:
        case gloox::S10nFrom:
        case gloox::S10nFromOut:
        case gloox::S10nBoth: return true;
        default: return false;
    }
}

bool State::IsTrustedContact(const gloox::JID& jid) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    if (rs.disableContactSecurity) return true;
    // A server or a service: only the own domain's.
    if (jid.username().empty() && IsOnXmppDomain(jid.server())) return true;
    const std::string& resource = jid.resource();
    const std::string name = resource.empty() || EquipmentResource::IsKnown(resource) ? JidAccountName(jid) : std::string();
    if (!name.empty() && name == AccountName()) return true;
    {
        // The roster changes on the receive thread: read it under the session mutex.
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (objects_)
            if (const gloox::RosterItem* item = objects_->roster.Item(jid); item && SubscriptionTrusts(item->subscription()))
                return true;
    }
    if (webapi::auto_accept_call(name)) return true;
    const SessionHooks hooks = SessionHooks::Get();
    {
        ZumiConfigUser& user = ZumiConfigUser::Instance();
        bool autoAccept, all;
        {
            std::lock_guard<std::recursive_mutex> g(user.lock);
            autoAccept = user.autoAccept;
            all = user.autoAcceptAll;
        }
        if (autoAccept && (all || (hooks.autoAcceptListHolds && hooks.autoAcceptListHolds(name)))) return true;
    }
    if (hooks.isMeetingUser && hooks.isMeetingUser(jid)) return true;
    std::lock_guard<std::mutex> g(rs.listsLock);
    return AnyMatch(rs.contactSecurityWhitelist, name);
}

bool State::CheckContactSecurity(const gloox::JID& jid) {
    if (IsTrustedContact(jid)) return true;
    // Rooms and their occupants: only of the rooms this client is in.
    if (jid.server() == ConferenceHostName() && IsJoinedRoom(jid)) return true;
    if (const auto recent = SessionHooks::Get().isRecentChat; recent && recent(GetAccountName(jid.bare()))) return true;
    zumiLog((ZumiFormat("Contact Security: Rejected chat message from %s") % jid.bare()).str(), 1);
    return false;
}

bool State::IsCallAllowed(const gloox::JID& jid) {
    if (IsTrustedContact(jid)) return true;
    const auto meeting = SessionHooks::Get().isMeetingUser;
    return meeting && meeting(jid);
}

// ---- Routing ----

void State::handleMessage(const gloox::Message& msg, gloox::MessageSession*) {
    HandleGuarded("XMPP::State::handleMessage", [&] {
        if (RouteRoomMessage(msg)) return true;
        // Only the type makes an error: an <error> child of any other message is the sender's
        // content (gloox reads one into error() whatever the type), and the message is shown.
        if (msg.subtype() == gloox::Message::Error) {
            // A call request of ours that bounced: the callee is not there.
            if (const auto* request = msg.findExtension<CallRequest>(kExtCallRequest))
                PassCallRequest(msg, *request, true);
            const gloox::Error* error = msg.error();
            zumiLog((ZumiFormat("XMPP msg error: %1%, error type: %2%") % (error ? static_cast<int>(error->error()) : 0) %
                     (error ? static_cast<int>(error->type()) : 0))
                        .str(),
                    0);
            return true;
        }
        // An archived message counts only from the archive asked, for a query still open.
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (objects_ && objects_->archive.HandleMessage(msg)) return true;
        }
        if (msg.body().empty()) {
            if (const auto* event = msg.findExtension<gloox::MessageEvent>(gloox::ExtMessageEvent))
                handleMessageEvent(msg.from(), event->event(), event->id());
            if (const auto* state = msg.findExtension<gloox::ChatState>(gloox::ExtChatState))
                handleChatState(msg.from(), state->state());
        }
        const std::string subject = msg.subject();
        if (subject == "muc_ctrl")
            handleMucCtrl(msg);
        else if (subject == "presencequery")
            handlePresenceQuery(msg);
        else if (subject == "presencereply")
            ;  // the answer is taken from presence
        else if (subject == "updateneeded")
            handleUpdateNeeded(msg);
        else if (subject.rfind(kChatFrom, 0) == 0)
            handleTwoUserGroupChat(msg);
        else if (msg.subtype() == gloox::Message::Chat)
            handleChatMessage(msg);
        else
            handleExtensionMessage(msg);
        return true;
    });
}

std::string State::OwnArchiveId(const gloox::Message& msg) {
    gloox::JID self;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (client_) self = gloox::JID(client_->jid().bare());
    }
    return self ? TrustedStanzaId(msg, self).value_or(std::string()) : std::string();
}

uint64_t State::MessageTimeMs(const gloox::Message& msg) {
    // Only the own server's stamp counts, and only in the service's timestamp form; anything
    // else falls back to the delay or the arrival (never an assertion, never a dropped message).
    gloox::JID self;
    std::string serverStamp;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (client_) {
            self = gloox::JID(client_->jid().bare());
            serverStamp = client_->ServerDelayStamp();
        }
    }
    if (self)
        if (const auto id = TrustedStanzaId(msg, self); id && id->size() == 16 &&
                                                         id->find_first_not_of("0123456789") == std::string::npos)
            return std::stoull(id->substr(0, 13));
    // Only the stamp the own server added (offline storage): the sender writes any delay it
    // likes, with any `from`, and would date its message into the past or the future.
    if (const uint64_t stamp = IsoTimeToMilliseconds(serverStamp)) return stamp;
    return NowMs(ServerTimeMs());
}

void State::handleChatMessage(const gloox::Message& msg) {
    const bool waitingRoomNotice = msg.subject() == "systemmessage" && msg.thread() == "waitingRoom";
    if (!waitingRoomNotice && !ZumiRuntimeSettings::Instance().disable1To1ChatSecurity &&
        !CheckContactSecurity(msg.from()))
        return;
    const uint64_t time = MessageTimeMs(msg);
    const gloox::JID peer = msg.from().bareJID();
    bool ownCarbon;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        // The conversation with the sender (one key: the bare address).
        ownCarbon = client_ && msg.from().full() == client_->jid().bare();
        if (client_ && !ownCarbon) SessionFor(peer);
    }
    PushMessageRecv(msg, UID(peer), false, time);
    if (msg.hasEmbeddedStanza()) handleCarbon(msg, time);
}

void State::handleCarbon(const gloox::Message& outer, uint64_t timeMs) {
    const auto* carbons = outer.findExtension<gloox::Carbons>(gloox::ExtCarbons);
    const auto* forwarded = carbons ? static_cast<const gloox::Message*>(carbons->embeddedStanza()) : nullptr;
    if (!forwarded) return;
    std::string self;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (client_) self = client_->jid().bare();
    }
    // Only the own account's server relays copies: anyone else's "carbon" is a forgery.
    if (self.empty() || outer.from().full() != self) {
        zumiLog((ZumiFormat("XMPP: carbon from %1% dropped, not from the own account") % outer.from().full()).str(), 1);
        return;
    }
    zumiLog((ZumiFormat("XMPP: carbon msg from %s to %s") % forwarded->from().full() % forwarded->to().full()).str(), 2);
    if (forwarded->to().bare() == self) {
        // Received by another resource: its sender must pass as any sender does.
        if (!ZumiRuntimeSettings::Instance().disable1To1ChatSecurity && !CheckContactSecurity(forwarded->from())) return;
        PushMessageRecv(*forwarded, UID(forwarded->from().bareJID()), false, timeMs);
    } else if (forwarded->from().bare() == self) {
        PushMessageRecv(*forwarded, UID(forwarded->to().bareJID()), true, timeMs);
    }
}

MessageRecv State::BuildMessageRecv(const gloox::Message& msg, const UID& peer, bool carbon, uint64_t timeMs) {
    MessageRecv m;
    m.type = ConvertMessageType(msg.subtype());
    m.peer = peer;
    m.subject = msg.subject();
    m.body = msg.body();
    m.thread = msg.thread();
    m.messageId = msg.id();
    m.carbon = carbon;
    m.sender = UID(msg.from());
    m.time = TimeRecordFromMs(timeMs);
    const auto* marker = msg.findExtension<ChatMarker>(kExtChatMarker);
    m.markable = marker && marker->kind() == "markable";
    m.eventsAsked = EventsAsked(msg);
    if (const auto* priority = msg.findExtension<MessagePriority>(kExtMessagePriority))
        m.priority = MessagePriorityInfo{true, priority->alertIntervalSec(),
                                         static_cast<int64_t>(IsoTimeToMilliseconds(priority->expiry()))};
    if (const auto* room = msg.findExtension<WaitingRoom>(kExtWaitingRoom))
        m.waitingRoom = WaitingRoomInfo{room->callId(), static_cast<int64_t>(IsoTimeToMilliseconds(room->expiry()))};
    try {
        m.content = ParseReceivedContent(msg);
    } catch (const ContentNumberError& e) {
        // The text still arrives; only its broken rich part is left out.
        zumiLog((ZumiFormat("XMPP: message %1%: %2%") % msg.id() % e.what()).str(), 1);
    }
    return m;
}

bool State::FirstDelivery(const gloox::JID& sender, const std::string& id) {
    if (id.empty()) return true;
    // Enough for the resends of a long cut; the oldest go first.
    constexpr size_t kRemembered = 4096;
    std::string key = sender.bare() + '\n' + id;
    std::lock_guard<std::mutex> g(deliveredLock_);
    if (!delivered_.insert(key).second) return false;
    deliveredOrder_.push_back(std::move(key));
    if (deliveredOrder_.size() > kRemembered) {
        delivered_.erase(deliveredOrder_.front());
        deliveredOrder_.pop_front();
    }
    return true;
}

void State::PushMessageRecv(const gloox::Message& msg, const UID& peer, bool carbon, uint64_t timeMs) {
    std::optional<MessageRecv> text;
    if (!msg.body().empty()) {
        text = BuildMessageRecv(msg, peer, carbon, timeMs);
        // A message without an id of its own is known by the id the own server's archive gave
        // it, as its archived copy is: the archive's page then finds this copy, stored and
        // shown, instead of adding it a second time (the archive's time is of whole seconds and
        // rarely the second this copy was taken in on a busy machine).
        if (text->messageId.empty()) text->messageId = OwnArchiveId(msg);
        if (!FirstDelivery(msg.from(), text->messageId)) {
            zumiLog((ZumiFormat("XMPP: message %1% from %2% taken in before, not delivered again") % text->messageId %
                     msg.from().bare())
                        .str(),
                    1);
            return;
        }
    }
    // A reply may carry the marker of the message it answers, and a marker reactions: each
    // counts as it would alone, before the text. Beside a text, "markable" only asks for
    // markers and is carried by the message itself.
    const auto* marker = msg.findExtension<ChatMarker>(kExtChatMarker);
    if (marker && !(text && marker->kind() == kMarkerMarkable)) {
        ChatMarkerRecv record{peer, msg.subject(), msg.thread(), marker->id(), carbon, TimeRecordFromMs(timeMs),
                              marker->kind()};
        if (const auto archive = SessionHooks::Get().archiveIncomingMarker) archive(record, msg.id());
        events_.Push(std::move(record));
    }
    if (const auto* reactions = msg.findExtension<Reactions>(kExtReactions)) {
        ReactionsRecv record{peer, msg.subject(), msg.thread(), reactions->id(), carbon, TimeRecordFromMs(timeMs),
                             reactions->reactions()};
        if (const auto archive = SessionHooks::Get().archiveIncomingReactions) archive(record, msg.id());
        events_.Push(std::move(record));
    }
    if (text) {
        if (const auto archive = SessionHooks::Get().archiveIncoming) archive(*text);
        events_.Push(std::move(*text));
    }
}

void State::handleExtensionMessage(const gloox::Message& msg) {
    if (RoutePinEvent(msg)) return;
    if (const auto* json = msg.findExtension<JitsiJsonMessage>(kExtJsonMessage)) {
        handleJitsiJsonMessage(msg, *json);
        return;
    }
    if (const auto* request = msg.findExtension<CallRequest>(kExtCallRequest)) {
        if (!IsCallAllowed(msg.from())) {
            zumiLog((ZumiFormat("Contact Security: Ignore Call Request from %1%") % msg.from().bare()).str(), 1);
            return;
        }
        if (!ZumiMeshCallSignals::Get()) {
            RefuseCallRequest(msg.from(), *request);
            return;
        }
        RequestExternalServices();
        connectTime_ = zplat::MonotonicMs32();
        PassCallRequest(msg, *request, false);
    }
}

void State::PassCallRequest(const gloox::Message& msg, const CallRequest& request, bool bounced) {
    auto mesh = ZumiMeshCallSignals::Get();
    if (!mesh) return;
    XMPPCallRequest_t record;
    record.isError = bounced;
    record.from = UID(msg.from());
    record.sessionId = request.sessionId();
    record.sendDateTime = request.sendTime();
    record.requestId = request.requestId();
    mesh->OnRecvCallRequest(record);
}

void State::RefuseCallRequest(const gloox::JID& caller, const CallRequest& request) {
    // Nothing here can take a call: the caller hears a refusal at once instead of ringing out.
    zumiLog((ZumiFormat("XMPP: no call service; call request %1% from %2% refused") % request.sessionId() %
             caller.full())
                .str(),
            1);
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!client_) return;
    auto refusal = NewIq(*client_, gloox::IQ::Set, caller, new CallResponse(true, request.sessionId(), request.requestId()));
    client_->send(*refusal);
}

void State::handleMucCtrl(const gloox::Message& msg) {
    const std::string& resource = msg.to().resource();
    if (!resource.empty() && resource != GetXmppResource())
        zumiLog((ZumiFormat("Ignoring muc_ctrl message meant for other resource %1% (my resource %2%)") % resource %
                 GetXmppResource())
                    .str(),
                2);
}

void State::handlePresenceQuery(const gloox::Message& msg) {
    if (!CheckContactSecurity(msg.from())) return;
    const PresenceKind own = OwnPresence();
    if (own == PresenceKind::Xa || own == PresenceKind::Unavailable || own == PresenceKind::Invisible) return;
    zumiLog((ZumiFormat("XMPP: send presencereply to: %s %d") % msg.from().username() % static_cast<int>(own)).str(), 2);
    ChatReq reply;
    reply.to = UID(msg.from().bareJID());
    reply.subject = "presencereply";
    reply.body = std::to_string(static_cast<int>(own));
    PushRequest(std::move(reply));
}

void State::handleUpdateNeeded(const gloox::Message& msg) {
    const SessionHooks hooks = SessionHooks::Get();
    const bool meetingUser = hooks.isMeetingUser && hooks.isMeetingUser(msg.from());
    if (!meetingUser && !CheckContactSecurity(msg.from())) {
        zumiLog((ZumiFormat("Contact Security: Ignore Update Needed from %1%") % msg.from().bare()).str(), 1);
        return;
    }
    zumiLog((ZumiFormat("UpdateNeeded Chat Message received from |%1%| type %2%") % msg.from().bare() %
             static_cast<int>(ConvertMessageType(msg.subtype())))
                .str(),
            2);
    if (hooks.showNeedToUpdate) hooks.showNeedToUpdate(tr("Update Needed", "[updatedNeeded] Alert title"), msg.body());
    PushRequest(MessageEventReq{UID(msg.from().bareJID()), msg.id(), kEventDisplayed});
}

void State::handleTwoUserGroupChat(const gloox::Message& msg) {
    // In-call chat only from the peer of the current call or the meeting's participants.
    const SessionHooks hooks = SessionHooks::Get();
    const bool peer = (hooks.isCurrentCallPeer && hooks.isCurrentCallPeer(msg.from())) ||
                      (hooks.isMeetingUser && hooks.isMeetingUser(msg.from()));
    if (!peer) {
        zumiLog((ZumiFormat("Contact Security: Ignore in-call chat from %1%") % msg.from().bare()).str(), 1);
        return;
    }
    const std::string account = JidAccountName(msg.from());
    zumiLog((ZumiFormat("XMPP: got 2-user group chat from %1%") % account).str(), 2);
    if (hooks.inCallChat)
        hooks.inCallChat(account, BuildMessageRecv(msg, UID(msg.from().bareJID()), false, MessageTimeMs(msg)));
}

void State::handleMessageEvent(const gloox::JID& from, int event, const std::string& id) {
    // gloox counts the event's <id/> child as an "invalid" event beside the real one.
    if ((event & ~gloox::MessageEventInvalid) != 0) event &= ~gloox::MessageEventInvalid;
    zumiLog((ZumiFormat("XMPP: received MessageEventType: %d from: %s") % event % from.full()).str(), 2);
    if (event == gloox::MessageEventOffline) {
        bool pending;
        {
            std::lock_guard<std::mutex> g(presenceQueries_.lock);
            pending = presenceQueries_.entries.count(from.bare()) != 0;
        }
        if (pending) {
            finishPresenceQuery(from.bare(), from.resource(), PresenceKind::Unavailable);
            return;
        }
    }
    const MessageEvent kind = ConvertMessageEvent(event);
    if (const auto acked = SessionHooks::Get().setChatMessageAcked) acked(GetAccountName(from.bare()), id);
    events_.Push(MessageEventRecv{kind, UID(from), id});
}

void State::handleChatState(const gloox::JID& from, int state) {
    if (ZumiCommandLine().xmppVerbose)
        zumiLog((ZumiFormat("XMPP: received ChatStateType: %d from: %s") % state % from.full()).str(), 2);
    events_.Push(ChatStateRecv{UID(from), ChatStateFromLibrary(state)});
}

// ---- The message archive's answers ----

void State::OnArchivedMessage(const std::string& queryId, const MsgArchiveMessageResult& result) {
    // An invitation kept in an archive counts only while it is young (the invitation handler's
    // rule); it is no chat message.
    if (OnArchivedInvitation(result)) return;
    const std::string room = RoomOfArchiveQuery(queryId, false);
    if (!room.empty()) {
        OnArchivedRoomMessage(room, queryId, result);
        return;
    }
    if (result.messageKind() == gloox::Message::Chat) {
        if (const auto archived = SessionHooks::Get().archivedMessage)
            archived(queryId, result);
        else
            zumiLog("XMPP: archived chat messages go to the chat storage, not in this build", 2);
        return;
    }
    // Never a room made from an archive result.
    zumiLog((ZumiFormat("XMPP: archived message of kind %1% for query %2% not taken") % result.messageKind() % queryId)
                .str(),
            2);
}

void State::OnArchivePageEnd(const std::string& queryId, const ArchivePageEnd& end) {
    zumiLog((ZumiFormat("XMPP: archive page of query %1% ended (complete %2%, failed %3%)") % queryId % end.complete %
             end.failed)
                .str(),
            2);
    const std::string room = RoomOfArchiveQuery(queryId, true);
    if (room.empty()) {
        if (const auto pageEnd = SessionHooks::Get().archivePageEnd) pageEnd(queryId, end);
        return;
    }
    if (const auto pageEnd = GroupChatHooks::Get().roomArchivePageEnd) pageEnd(queryId, room, end);
}

void State::OnArchivePreferences(const MessageArchivePreference& preferences) {
    zumiLog((ZumiFormat("XMPP: archive preferences, default %1%") % preferences.defaultPolicy()).str(), 2);
}

void State::OnChatDeleted(const std::string& peer, bool deleted, const std::string& count) {
    zumiLog((ZumiFormat("XMPP: archive of %1% deleted: %2% (%3%)") % peer % deleted % count).str(), 2);
    if (const auto done = SessionHooks::Get().chatDeleted) done(peer, deleted, count);
}

}  // namespace XMPP
