#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"

#include <algorithm>
#include <atomic>

#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/Extensions/DiscoHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

namespace XMPP {

namespace {
// A markable one-to-one message request.
ChatReq MessageTo(const UIDBare& to, const std::string& subject, const std::string& thread, std::string body,
                  const std::string& messageId) {
    ChatReq r;
    r.to = UID(to);
    r.subject = subject;
    r.body = std::move(body);
    r.thread = thread;
    r.messageId = messageId;
    r.markable = 1;
    return r;
}

// Seconds since 1970 as the text the peer reads. A time past the calendar's last second,
// whose milliseconds might not even fit in 64 bits (they would wrap round to 1970 and expire
// the message at once), is that last second: the caller asked for far away, never for past.
std::string ExpiryText(uint64_t seconds) {
    constexpr uint64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
    return IsoTimeToString(std::min(seconds, kLastSecond) * 1000);
}

}  // namespace

Processor::Processor(std::shared_ptr<State> session) : session_(std::move(session)) {}

void Processor::SetSession(std::shared_ptr<State> session) {
    std::lock_guard<std::mutex> g(lock_);
    session_ = std::move(session);
}

std::shared_ptr<State> Processor::Session() const {
    std::lock_guard<std::mutex> g(lock_);
    return session_;
}

bool Processor::Push(Request request) {
    const auto session = Session();
    if (!session) return false;
    session->PushRequest(std::move(request));
    return true;
}

void Processor::SendChat(const UIDBare& to, const std::string& subject, const std::string& thread,
                         const std::string& body, const std::string& messageId, const ChatMessageMarkup& markup,
                         bool priority, int32_t alertInterval, uint64_t expiry, const std::string& waitingRoom,
                         uint64_t waitingRoomTime) {
    if (body.empty()) {
        zumiLog((ZumiFormat("XMPP: SendChat to %1% with empty message ignored.") % to).str(), 1);
        return;
    }
    // Every chat send logs this line: put together directly, a format costs more than the
    // rest of the call.
    zumiLog("XMPP: SendChat to " + to.ToString() + " messageId |" + messageId + "|", 2);
    // "debug" to the demo contact also writes the peer connection table to the log, for support.
    if (body == "debug" && to.IsEchoDemo()) zumiLog(ZumiNetworkManager::NetworkDebugDump(), 2);
    ChatReq r = MessageTo(to, subject, thread, body, messageId);
    r.parts = MarkupToParts(markup);
    if (priority) {
        r.priority = 1;
        if (alertInterval == 0) alertInterval = 20;
        if (expiry == 0) expiry = SynchronizedTimeMs() / 1000 + 1200;  // 20 minutes
        r.alertIntervalSec = alertInterval;
        r.expiry = ExpiryText(expiry);
    }
    r.waitingRoomCallId = waitingRoom;
    if (waitingRoomTime != 0) r.waitingRoomExpiry = ExpiryText(waitingRoomTime);
    Push(std::move(r));
}

void Processor::SendImage(const UIDBare& to, const std::string& subject, const std::string& thread,
                          const std::string& source, const std::string& alt, const std::string& messageId) {
    zumiLog((ZumiFormat("XMPP: Send image to %1% messageId |%2%|") % to % messageId).str(), 2);
    ChatReq r = MessageTo(to, subject, thread, tr("Photo message", "photo message"), messageId);
    r.parts.push_back(ChatImagePart{source, alt});
    Push(std::move(r));
}

void Processor::SendFile(const UIDBare& to, const std::string& subject, const std::string& thread,
                         const std::string& link, const std::string& fileName, const std::string& mediaType,
                         int32_t size, const std::string& messageId) {
    zumiLog((ZumiFormat("XMPP: Send file to %1% messageId |%2%|") % to % messageId).str(), 2);
    ChatReq r = MessageTo(to, subject, thread, fileName, messageId);
    r.parts.push_back(ChatFilePart{link, fileName, mediaType, size});
    Push(std::move(r));
}

namespace {
// Queued behind the own marker or reactions, so the echo follows their send. The raw pointer
// is safe: the request runs on the session's own sender thread.
template <class Record>
void EchoAfterSend(State& session, Record record, const char* name) {
    State* raw = &session;
    session.PushRequest(FunctionReq{[raw, record]() mutable {
                                        record.time = TimeRecordFromMs(raw->SynchronizedTimeMs());
                                        raw->Events().Push(std::move(record));
                                    },
                                    name});
}
}  // namespace

bool Processor::SendChatMarker(const UIDBare& to, const std::string& markerType, const std::string& markedId,
                               const std::string& subject, const std::string& thread, bool notify) {
    const auto session = Session();
    if (to.IsNull() || !session) return true;
    const UID peer(to);
    session->QueueChatMarker(peer, markerType, markedId, subject, thread, NewMessageId());
    if (notify) EchoAfterSend(*session, ChatMarkerRecv{peer, subject, thread, markedId, true, {}, markerType}, "chat marker echo");
    return true;
}

bool Processor::SendReactions(const UIDBare& to, std::vector<std::string> reactions, const std::string& reactedId,
                              const std::string& subject, const std::string& thread, bool notify) {
    const auto session = Session();
    if (to.IsNull() || !session) return true;
    const UID peer(to);
    session->QueueReactions(peer, reactedId, reactions, subject, thread, NewMessageId());
    if (notify)
        EchoAfterSend(*session, ReactionsRecv{peer, subject, thread, reactedId, true, {}, std::move(reactions)},
                      "reactions echo");
    return true;
}

void Processor::PushMessageEvent(const UID& to, const std::string& messageId, int32_t kind) {
    // Receipts go to the sender's bare address, never to whichever resource it wrote from.
    const auto jid = to.jid();
    if (!jid || !*jid || messageId.empty()) return;
    Push(MessageEventReq{UID(gloox::JID(jid->bare())), messageId, kind});
}

void Processor::SendMessageDeliveredEvent(const UID& to, const std::string& messageId) {
    PushMessageEvent(to, messageId, kEventDelivered);
}

void Processor::SendMessageDisplayedEvent(const UID& to, const std::string& messageId) {
    PushMessageEvent(to, messageId, kEventDisplayed);
}

void Processor::Subscribe(const UIDBare& user, const std::string& group, const std::string& message) {
    Push(SubscribeReq{UID(user), group, message});
}

void Processor::Unsubscribe(const UIDBare& user, const std::string& group) { Push(UnsubscribeReq{UID(user), group}); }

void Processor::MoveContact(const UIDBare& user, const std::string& sourceGroup, const std::string& targetGroup) {
    Push(MoveReq{UID(user), targetGroup, sourceGroup});
}

void Processor::AnswerSubscription(const UIDBare& requester, bool accept) {
    const auto jid = UID(requester).jid();
    if (!jid || !*jid) return;
    Push(SubscriptionAckReq{*jid, accept});
}

bool Processor::SendChatState(const UIDBare& user, ChatState state) {
    if (!user.IsNull()) Push(ChatStateReq{UID(user), static_cast<int32_t>(state)});
    return true;
}

bool Processor::SendCallReject(const UIDBare& user, uint32_t myCallId, uint32_t remoteCallId) {
    Push(CallRejectReq{UID(user), myCallId, remoteCallId});
    return true;
}

bool Processor::SetArchivePreference(const std::string& defaultPolicy, std::vector<std::string> always,
                                     std::vector<std::string> never) {
    Push(ArchivePreferenceReq{defaultPolicy, std::move(always), std::move(never)});
    return true;
}

bool Processor::RequestArchiveContent(ArchiveChatContentReq query) {
    Push(std::move(query));
    return true;
}

void Processor::SetPresence(PresenceKind kind) {
    switch (kind) {
        case PresenceKind::Available:
        case PresenceKind::Chat:
        case PresenceKind::Away:
        case PresenceKind::Dnd:
        case PresenceKind::Xa:
        case PresenceKind::Unavailable:
        case PresenceKind::Probe:
        case PresenceKind::Invisible:
            break;
        default:
            zumiLog((ZumiFormat("XMPP: Cannot set presence to PresenceRecvType %1%") % static_cast<int>(kind)).str(), 0);
            return;
    }
    if (const auto session = Session()) session->SetOwnPresence(kind);
}

bool Processor::SendPresenceQuery(const UIDBare& user, PresenceCallback callback) {
    const auto session = Session();
    const auto jid = UID(user).jid();
    if (!session || !jid || !*jid) return false;
    return session->SendPresenceQuery(*jid, std::move(callback));
}

bool Processor::GetVCard(const UIDBare& user, VCardCallback callback) {
    const auto session = Session();
    const auto jid = UID(user).jid();
    if (!session || !jid || !*jid) return false;
    return session->GetVCard(*jid, std::move(callback));
}

void Processor::SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& chat) {
    // Only a peer's counter needs the chat; the other kinds ask for every chat of the kind.
    if (kind == UnreadCount::UNSET || (kind == UnreadCount::PEER && chat.empty())) return;
    PushWithSession(
        [kind, chat](State& session) { session.SendUnreadCountQuery(kind, chat); }, "unread count");
}

void Processor::SendUnreadCountRequestDebounced(UnreadCount::UnreadType kind, const std::string& chat) {
    XMPP::SendUnreadCountRequestDebounced(kind, chat);
}

void Processor::SetCurrentChat(const std::string& chatId, bool isGroup) {
    CurrentChat old, now;
    {
        std::lock_guard<std::mutex> g(lock_);
        old = currentChat_;
        if (old.id != chatId) {
            currentChat_.id = chatId;
            currentChat_.isGroup = isGroup;
        }
        now = currentChat_;
    }
    // The chats pane tells the current chat at every key the user types: only a change is news.
    if (old.id == chatId) return;
    zumiLog((ZumiFormat("Processor::SetCurrentChat(): new=%1%/%2% old=%3%/%4% vis=%5%") % chatId % int(isGroup) %
             old.id % int(old.isGroup) % int(old.visible))
                .str(),
            2);
    const auto visibleChat = SessionHooks::Get().archiveVisibleChat;
    if (!visibleChat || !visibleChat(now.visible ? chatId : std::string(), isGroup))
        zumiLog("Processor::SetCurrentChat(): Message archive service unavailble... skipping setting visible chat.", 1);
    auto& rooms = XmppGroupChatRoom::Instance();
    if (!rooms.Running()) {
        zumiLog("Processor::SetCurrentChat(): Group chat service unavailable... skipping setting displayed room code.",
                1);
        return;
    }
    // The room left on screen is left, the one shown entered.
    if (!old.id.empty() && old.isGroup) rooms.OnRoomNotDisplayed(old.id);
    if (!chatId.empty() && isGroup) rooms.OnDisplayRoom(chatId);
}

void Processor::SetCurrentChatVisible(bool visible) {
    bool old = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        old = currentChat_.visible;
        currentChat_.visible = visible;
    }
    if (old == visible) return;
    zumiLog((ZumiFormat("Processor::SetCurrentChatVisisble(): new=%1% old=%2%") % (visible ? "true" : "false") %
             (old ? "true" : "false"))
                .str(),
            2);
    CurrentChat now;
    {
        std::lock_guard<std::mutex> g(lock_);
        now = currentChat_;
    }
    const auto visibleChat = SessionHooks::Get().archiveVisibleChat;
    if (!visibleChat || !visibleChat(visible ? now.id : std::string(), now.isGroup))
        zumiLog("Processor::SetCurrentChatVisible(): Message archive service unavailble... skipping setting visible chat.",
                1);
}

Processor::CurrentChat Processor::GetCurrentChat() const {
    std::lock_guard<std::mutex> g(lock_);
    return currentChat_;
}

void SetCurrentChat(const std::string& chatId, bool isGroup) {
    if (const auto processor = CurrentProcessor()) processor->SetCurrentChat(chatId, isGroup);
}

void SetCurrentChatVisible(bool visible) {
    if (const auto processor = CurrentProcessor()) processor->SetCurrentChatVisible(visible);
}

bool RegisterPushWithLoginId(const std::string& service, const std::string& node, const std::string& secret) {
    const auto processor = CurrentProcessor();
    const auto session = processor ? processor->Session() : nullptr;
    if (!session) return false;
    session->EnablePush(service, node, secret);
    return true;
}

bool Processor::PushWithSession(std::function<void(State&)> work, const char* name) {
    const auto session = Session();
    if (!session) return false;
    // A raw pointer: the request runs on the session's own sender thread, and holding the
    // session from its own queue would keep it alive for ever.
    State* raw = session.get();
    session->PushRequest(FunctionReq{[raw, work = std::move(work)] { work(*raw); }, name});
    return true;
}

namespace {
// Lets the first of the answer, the failure and the time-out through.
class OnceFeatures {
public:
    explicit OnceFeatures(Processor::UserFeaturesCallback callback) : callback_(std::move(callback)) {}
    void operator()(bool ok, const std::set<std::string>& features, const gloox::Error* error) {
        if (!called_.exchange(true) && callback_) callback_(ok, features, error);
    }

private:
    std::atomic<bool> called_{false};
    Processor::UserFeaturesCallback callback_;
};
}  // namespace

void Processor::GetUserFeatures(const UID& user, UserFeaturesCallback callback) {
    const auto jid = user.jid();
    const gloox::JID target = jid ? *jid : gloox::JID();
    zumiLog((ZumiFormat("Processor::GetUserFeatures %1%") % target.full()).str(), 2);
    auto once = std::make_shared<OnceFeatures>(std::move(callback));
    auto relay = [once](bool ok, const std::set<std::string>& features, const gloox::Error* error) {
        (*once)(ok, features, error);
    };
    // Held by the queued request alone: dropping the request unsent answers false.
    auto unhandled = std::make_shared<TriggerIfUnhandledCallback>(relay);
    if (!target) return;
    PushWithSession(
        [unhandled, relay, target](State& session) {
            unhandled->SetHandled();
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Processor::GetUserFeatures time-out")
                .after(std::chrono::milliseconds(kUserFeaturesTimeoutMs))
                .submit([relay] { relay(false, {}, nullptr); });
            session.AskUserFeatures(target, relay);
        },
        "user features");
}

void Processor::GetXMPPServerIdentities(ServerIdentitiesCallback callback) {
    zumiLog((ZumiFormat("Processor::GetXMPPServerFeatures %1%") % XmppDomain()).str(), 2);
    PushWithSession([callback = std::move(callback)](State& session) { session.AskServerIdentities(callback); },
                    "server identities");
}

void Processor::GetPubSubServiceHost(PubSubHostCallback callback) {
    zumiLog((ZumiFormat("Processor::GetPubSubServiceHost %1%") % XmppDomain()).str(), 2);
    auto shared = std::make_shared<PubSubHostCallback>(std::move(callback));
    if (!PushWithSession([shared](State& session) { session.AskPubSubServiceHost(*shared); }, "PubSub service host") &&
        *shared)
        (*shared)(false, std::string(), nullptr);
}

void Processor::GetClientSoftwareInfo(const UID& user, SoftwareInfoCallback callback) {
    PushWithSession(
        [user, callback = std::move(callback)](State& session) { session.RequestSoftwareVersion(user, callback); },
        "software version");
}

bool Processor::RequestChatMarkers(const std::string& peer, const std::string& queryId, int32_t maxResults) {
    Push(ChatMarkerQueryReq{queryId, {}, peer, maxResults});
    return true;
}

bool Processor::RequestMUCChatMarkers(const std::string& room, const std::string& queryId, int32_t maxResults) {
    // The archive synchronisation names a room by its address or by its name.
    const std::string address = room.find('@') == std::string::npos ? GroupChatRoomJid(room) : room;
    Push(ChatMarkerQueryReq{queryId, address, {}, maxResults});
    return true;
}

bool SendCallReject(const UIDBare& user, uint32_t myCallId, uint32_t remoteCallId) {
    if (const auto processor = CurrentProcessor()) return processor->SendCallReject(user, myCallId, remoteCallId);
    return true;
}

bool SetArchivePreference(const std::string& defaultPolicy, std::vector<std::string> always,
                          std::vector<std::string> never) {
    if (const auto processor = CurrentProcessor())
        return processor->SetArchivePreference(defaultPolicy, std::move(always), std::move(never));
    return true;
}

void Processor::RequestLoginToken(std::string token, std::string series) {
    Push(LoginTokenReq{std::move(token), std::move(series)});
}

void Processor::InvalidateLoginToken(std::string token, std::string series) {
    Push(InvalidateTokenReq{std::move(token), std::move(series)});
}

uint64_t Processor::GetSynchronizedTime() const {
    const auto session = Session();
    return session ? session->ServerTimeMs() : 0;
}

uint64_t Processor::SynchronizedTimeMs() const {
    const uint64_t server = GetSynchronizedTime();
    return server ? server : static_cast<uint64_t>(NowMilliseconds(0));
}

uint64_t GetSynchronizedTimeMs() {
    const auto processor = CurrentProcessor();
    return processor ? processor->SynchronizedTimeMs() : static_cast<uint64_t>(NowMilliseconds(0));
}

}  // namespace XMPP
