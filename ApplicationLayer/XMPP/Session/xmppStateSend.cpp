// The sending of one-to-one chat messages with their rich parts, markers, reactions, events and chat states.
#include <gloox/carbons.h>
#include <gloox/chatstate.h>
#include <gloox/message.h>
#include <gloox/messageevent.h>
#include <gloox/xhtmlim.h>

#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

// Sends chats, markers, reactions, events and chat states to single peers, and follows them until
// the server has acknowledged them. SendMessage is the common path: it sends the stanza and, when
// asked to, notes it in unacked_ under the stream's stanza count. OnStanzasAcknowledged clears the
// entries up to the count the server names, while AckCounter decides when to ask for that count.
// What stays unacknowledged or queued is collected by TakeUndeliveredChats and TakeQueuedChats,
// and KeepOrFailChats queues it again or reports it failed. An entry's count must be read right
// after its send, before another stanza raises it.
const std::string kPresenceQuery = "presencequery";
const std::string kPresenceReply = "presencereply";

// gloox's message with the id we choose.
class OutgoingMessage : public gloox::Message {
public:
    OutgoingMessage(gloox::Message::MessageType type, const gloox::JID& to, const std::string& body,
                    const std::string& subject, const std::string& thread)
        : gloox::Message(type, to, body, subject, thread) {}
    // Writes the base class's protected id, and must be called before the message is sent.
    void setId(const std::string& id) { m_id = id; }
};

// What every chat message asks of the peer's client: the message events it reports.
constexpr int kRequestedEvents =
    gloox::MessageEventOffline | gloox::MessageEventDelivered | gloox::MessageEventDisplayed | gloox::MessageEventComposing;

}  // namespace

// Sessions are kept by bare address, so all devices of a peer share one chat state. An entry made
// here is also what lets SendMessageEvent send to that peer.
State::ChatSession& State::SessionFor(const gloox::JID& peer) {
    auto it = chatSessions_.find(peer.bare());
    if (it == chatSessions_.end()) {
        zumiLog((ZumiFormat("XMPP: Add new message session with %s") % peer.bare()).str(), 2);
        it = chatSessions_.emplace(peer.bare(), ChatSession{}).first;
    }
    return it->second;
}

// Needs a live client_. Returns the id actually used, which callers need for the archive when they
// passed an empty one.
std::string State::SendMessage(const gloox::JID& to, int type, const std::string& body, const std::string& subject,
                               const std::string& thread, const std::string& id,
                               gloox::StanzaExtensionList extensions, bool trackAck) {
    OutgoingMessage message(static_cast<gloox::Message::MessageType>(type), to, body, subject, thread);
    const std::string used = id.empty() ? client_->getID() : id;
    message.setId(used);
    // The message takes ownership of the extensions and deletes them with itself, so callers hand
    // over fresh objects and must not touch them afterwards.
    for (const gloox::StanzaExtension* extension : extensions) message.addExtension(extension);
    client_->send(message);
    // Stream management counts the stanzas; the server's acknowledgement names the count.
    if (trackAck && client_->CanResume()) unacked_[client_->StanzasSent()] = Unacked{to.full(), used, std::nullopt};
    return used;
}

// Returns -1 when the peer has no usable address, otherwise 0. The request is changed in place:
// its body is cleaned, and for a first send of a user chat the thread and id are filled in for the
// archive.
int State::SendChatMessage(ChatReq& request) {
    zumiLog("Sending chat to " + request.to.ToString(), 2);  // built directly: a format costs more
    const auto peer = request.to.jid();
    if (!peer || !*peer) return -1;
    ChatSession& session = SessionFor(*peer);
    // A made-up thread is later written into the kept copy, so that a resend stays in the same
    // thread.
    const std::string thread = request.thread.empty() ? "gloox" + client_->getID() : request.thread;

    gloox::StanzaExtensionList extensions;
    if (auto html = BuildXhtmlContent(request.parts)) extensions.push_back(new gloox::XHtmlIM(html.get()));
    if (request.markable) extensions.push_back(new ChatMarker("markable", ""));
    if (request.priority) extensions.push_back(new MessagePriority(request.alertIntervalSec, request.expiry));
    if (!request.waitingRoomCallId.empty())
        extensions.push_back(new WaitingRoom(request.waitingRoomCallId, request.waitingRoomExpiry));
    // What the peer's client reports back, and that this one is active in the chat.
    extensions.push_back(new gloox::MessageEvent(kRequestedEvents));
    extensions.push_back(new gloox::ChatState(gloox::ChatStateActive));
    // Remembered here because the state travels inside the chat: a SendChatState with "active"
    // right after it is then recognised as a repeat.
    session.lastChatState = gloox::ChatStateActive;

    // Cleaned and cut in the request itself: the archive and a resend keep what the peer was
    // given. Cut after the cleaning, which may lengthen the text (a replacement character is
    // three bytes), so what is sent stays within the limit.
    request.body = BodyWithinLimit(SanitizeOutgoingText(request.body, "chat body"));
    // Presence queries and replies go out as normal messages and are neither archived nor kept for
    // a resend.
    const bool presenceMessage = !IsUserChat(request);
    const std::string used = SendMessage(*peer, presenceMessage ? gloox::Message::Normal : gloox::Message::Chat,
                                         request.body, SanitizeOutgoingText(request.subject, "chat subject"), thread,
                                         request.messageId, std::move(extensions), true);
    // The same condition as in SendMessage: without resumption there is no unacked_ entry to
    // complete. The entry is looked up by the current count, and its id is compared so that the
    // chat is never attached to another stanza.
    if (client_->CanResume()) {
        // Kept as sent until the server acknowledges it: a stream lost before that sends it again.
        if (!presenceMessage)
            if (auto it = unacked_.find(client_->StanzasSent()); it != unacked_.end() && it->second.id == used) {
                // A full copy with the id and thread really sent, so that the peer gets the same
                // id again if the chat has to be repeated.
                it->second.chat = request;
                it->second.chat->messageId = used;
                it->second.chat->thread = thread;
            }
        client_->reqStreamManagement();
    }
    // A resent chat was archived at its first sending, so it takes a hook of its own and skips
    // archiveOutgoing.
    if (request.resend) {
        zumiLog((ZumiFormat("XMPP: chat to %1% sent again, id %2%") % request.to % used).str(), 2);
        if (const auto resent = SessionHooks::Get().archiveResent) resent(request);
    } else if (!presenceMessage) {
        request.thread = thread;
        request.messageId = used;  // the archive keys its row and the acknowledgement by it
        const SessionHooks hooks = SessionHooks::Get();
        if (hooks.archiveOutgoing) hooks.archiveOutgoing(request);
        if (hooks.acknowledgePriorityMessages) hooks.acknowledgePriorityMessages(GetAccountName(peer->bare()));
    }
    return 0;
}

int State::SendMessageEvent(const MessageEventReq& request) {
    const auto peer = request.peer.jid();
    // Conversations are kept by bare address; the event goes to that address too.
    if (!peer || chatSessions_.find(peer->bare()) == chatSessions_.end()) {
        zumiLog((ZumiFormat("Sending MessageEvent to disconnected session to %1%") % request.peer).str(), 2);
        return 0;
    }
    // An unknown kind is logged and still sent, as kEventInvalid, unlike an unknown chat state,
    // which is not sent at all.
    int kind = request.kind;
    switch (kind) {
        case kEventOffline:
        case kEventDelivered:
        case kEventDisplayed:
        case kEventComposing:
        case kEventInvalid:
        case kEventCancel: break;
        default:
            zumiLog((ZumiFormat("Unknown XMPP::MessageEvent %d") % kind).str(), 0);
            kind = kEventInvalid;
    }
    // The request's messageId names the message reported on. The event itself gets a generated id
    // and is not tracked for acknowledgement.
    SendMessage(gloox::JID(peer->bare()), gloox::Message::Chat, "", "", "", "", {new gloox::MessageEvent(kind, request.messageId)},
                false);
    return 0;
}

int State::SendChatState(const ChatStateReq& request) {
    const auto peer = request.peer.jid();
    if (!peer || !*peer) return -1;
    switch (request.state) {
        case kChatActive:
        case kChatComposing:
        case kChatPaused:
        case kChatInactive:
        case kChatGone: break;
        default:
            // Not sent: the conversion's fallback, "gone", would tell the peer we left.
            zumiLog("Unknown XMPP::ChatState " + std::to_string(request.state), 0);
            return 0;
    }
    ChatSession& session = SessionFor(*peer);
    const gloox::ChatStateType state = ConvertChatState(request.state);
    // Only changes are sent. After a chat message "active" is skipped, "composing" goes out, a
    // second "composing" is skipped and "paused" goes out again.
    if (state == session.lastChatState) return 0;
    SendMessage(*peer, gloox::Message::Chat, "", "", "", "", {new gloox::ChatState(state)}, false);
    session.lastChatState = state;
    return 0;
}

void State::QueueChatMarker(const UID& peer, const std::string& marker, const std::string& markedId,
                            const std::string& subject, const std::string& thread, const std::string& id) {
    // Everything is captured by value because the work runs later from the request queue. The
    // client and the address are therefore checked then, not at the time of the call.
    PushRequest(FunctionReq{[this, peer, marker, markedId, subject, thread, id] {
                                const auto jid = peer.jid();
                                if (!client_ || !jid || !*jid) return;
                                // The marker has no body, so the "store" hint asks the server to
                                // keep it in the archive anyway. It is tracked, but its entry
                                // holds no chat, so it is not sent again after a lost stream.
                                const std::string used =
                                    SendMessage(*jid, gloox::Message::Chat, "", subject, thread, id,
                                                {new ChatMarker(marker, markedId), new MessageHints("store")}, true);
                                if (const auto archive = SessionHooks::Get().archiveOutgoingMarker)
                                    archive(peer, marker, used, markedId, thread);
                            },
                            "chat marker"});
}

void State::QueueReactions(const UID& peer, const std::string& reactedId, const std::vector<std::string>& reactions,
                           const std::string& subject, const std::string& thread, const std::string& id) {
    PushRequest(FunctionReq{[this, peer, reactedId, reactions, subject, thread, id] {
                                const auto jid = peer.jid();
                                if (!client_ || !jid || !*jid) return;
                                // The cleaned list goes both to the peer and to the archive, so
                                // the two agree. An empty list is sent as well.
                                std::vector<std::string> clean;
                                for (const std::string& r : reactions) clean.push_back(SanitizeOutgoingText(r, "reaction"));
                                const std::string used = SendMessage(
                                    *jid, gloox::Message::Chat, "", subject, thread, id,
                                    {new Reactions(reactedId, clean), new MessageHints("store")}, true);
                                if (const auto archive = SessionHooks::Get().archiveOutgoingReactions)
                                    archive(peer, clean, used, reactedId, thread);
                            },
                            "reactions"});
}

namespace {
// How far count `a` is ahead of count `b` (negative: behind), counts wrapping at 2^32.
int64_t CountAhead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
}  // namespace

// True when at least backlog stanzas are unacknowledged and no question is open, or when the open
// one has waited too long. With acked 5, askedAt 10 and backlog 5, the question is repeated only
// once sent reaches 10 + 5 * kAckPatience.
bool AckRequestDue(uint32_t sent, uint32_t acked, uint32_t askedAt, uint32_t backlog) {
    // The difference survives the wrap: sent 3 and acked 4294967294 give 5, not a huge negative
    // number.
    if (CountAhead(sent, acked) < backlog) return false;
    // The answer to a question names at least the count it was asked at.
    const bool unanswered = CountAhead(askedAt, acked) > 0;
    // Without the second condition, one question that is never answered would stop all further
    // asking.
    return !unanswered || CountAhead(sent, askedAt) >= int64_t{backlog} * kAckPatience;
}

// The sent count only grows within a stream, so falling behind an earlier mark means that a new
// stream has begun counting. With acked_ 40 and sent 2 the difference is -38 and the counter
// restarts.
void AckCounter::Follow(uint32_t sent) {
    if (CountAhead(sent, acked_) < 0 || CountAhead(sent, askedAt_) < 0) Restart();
}

void AckCounter::Answered(uint32_t handled, uint32_t sent) {
    Follow(sent);
    // A count beyond what was sent is cut to sent: handled 12 with sent 10 becomes 10. Otherwise
    // the next Follow would take acked_ being ahead for a new stream and restart.
    const uint32_t acked = CountAhead(handled, sent) > 0 ? sent : handled;
    // Answers come in order; one that names less than an earlier one takes nothing back.
    if (CountAhead(acked, acked_) > 0) acked_ = acked;
}

// True obliges the caller to send the question, since it is already recorded as asked.
bool AckCounter::AskNow(uint32_t sent) {
    Follow(sent);
    if (!AckRequestDue(sent, acked_, askedAt_, backlog_)) return false;
    askedAt_ = sent;
    return true;
}

void State::RequestAckWhenBacklogged() {
    if (!client_ || !client_->CanResume()) return;
    // The cast gives the 32-bit form whose wrapping CountAhead relies on.
    if (ackCounter_.AskNow(static_cast<uint32_t>(client_->StanzasSent()))) client_->reqStreamManagement();
}

// Handles a count from the server, which covers all stanzas up to it: with entries at 3, 5 and 8,
// a count of 5 reports the first two and keeps the third.
void State::OnStanzasAcknowledged(uint32_t handled) {
    if (reportedHandled_ != handled)
        zumiLog((ZumiFormat("XMPP: the server has handled %1% stanzas of this stream") % handled).str(), 2);
    reportedHandled_ = handled;
    if (client_) ackCounter_.Answered(handled, static_cast<uint32_t>(client_->StanzasSent()));
    const SessionHooks hooks = SessionHooks::Get();
    // gloox's own queue goes by the server's count as it stands; the chats kept beside it too.
    while (!unacked_.empty() && static_cast<int64_t>(unacked_.begin()->first) <= int64_t{handled}) {
        // Copied first, because the erase destroys the entry while the event and the hook still
        // need both strings.
        const std::string to = unacked_.begin()->second.to, id = unacked_.begin()->second.id;
        unacked_.erase(unacked_.begin());
        zumiLog((ZumiFormat("XMPP server message ack received for chat to %1%, id %2%") % to % id).str(), 2);
        const gloox::JID recipient(to);
        events_.Push(MessageEventRecv{kEventServerAck, UID(recipient), id});
        if (hooks.setChatMessageAcked) hooks.setChatMessageAcked(GetAccountName(recipient.bare()), id);
    }
}

// Goes by the exact subject alone, so a chat that carries one of these two subjects is treated as
// a presence message everywhere.
bool State::IsUserChat(const ChatReq& chat) { return chat.subject != kPresenceQuery && chat.subject != kPresenceReply; }

// Empties unacked_ and returns the chats to send again, the already sent ones before those still
// waiting in the queue. With queued set, the other waiting requests are discarded.
std::vector<ChatReq> State::TakeUndeliveredChats(bool queued) {
    std::vector<ChatReq> chats;
    for (auto& [count, sent] : unacked_) {
        // Markers, reactions and presence messages are tracked without a chat, so they end here.
        if (!sent.chat) continue;
        // A chat is repeated once at most. If the repeat is not acknowledged either, it is
        // reported as failed instead of going round again.
        if (sent.chat->resend) {
            ReportChatFailed(*sent.chat, "sent twice without an acknowledgement");
            continue;
        }
        sent.chat->resend = true;
        chats.push_back(std::move(*sent.chat));
    }
    unacked_.clear();
    if (queued) {
        std::vector<ChatReq> waiting = TakeQueuedChats(false);
        chats.insert(chats.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    }
    return chats;
}

std::vector<ChatReq> State::TakeQueuedChats(bool keepOthers) {
    std::vector<ChatReq> chats;
    // Held apart until the queue is empty: pushing them back inside the loop would make it pop
    // them again without end. They return in their old order.
    std::vector<Request> others;
    while (auto request = requests_.TryPop()) {
        if (auto* chat = std::get_if<ChatReq>(&*request); chat && IsUserChat(*chat))
            chats.push_back(std::move(*chat));
        else if (keepOthers)
            others.push_back(std::move(*request));
    }
    for (Request& request : others) requests_.Push(std::move(request));
    return chats;
}

// Either reports each chat as failed with the given reason or puts it back into the request queue.
// A chat not yet sent may have no id, which the log allows for.
void State::KeepOrFailChats(std::vector<ChatReq> chats, UndeliveredChats fate, const char* why) {
    for (ChatReq& chat : chats) {
        if (fate == UndeliveredChats::kFail) {
            ReportChatFailed(chat, why);
            continue;
        }
        zumiLog((ZumiFormat("XMPP: chat to %1% (id %2%) queued again for the next stream") % chat.to %
                 (chat.messageId.empty() ? std::string("not yet given") : chat.messageId))
                    .str(),
                2);
        // Straight into the queue: the sender of the next stream takes it.
        requests_.Push(std::move(chat));
    }
}

// The failure reaches the receiver of events as an error message carrying the chat's own peer,
// thread, id and text, so it can be matched to what was sent. Its time is that of the failure, not
// of the sending.
void State::ReportChatFailed(const ChatReq& chat, const char* why) {
    zumiLog((ZumiFormat("XMPP: chat to %1% (id %2%) could not be sent: %3%") % chat.to % chat.messageId % why).str(), 1);
    MessageRecv failed;
    failed.type = kMessageError;
    failed.peer = chat.to;
    failed.subject = chat.subject;
    failed.body = chat.body;
    failed.thread = chat.thread;
    failed.messageId = chat.messageId;
    failed.time = TimeRecordFromMs(SynchronizedTimeMs());
    events_.Push(std::move(failed));
}

// Without a hook to ask, the user counts as available.
PresenceKind State::ChosenPresence() {
    const auto chosen = SessionHooks::Get().ownPresence;
    return chosen ? chosen() : PresenceKind::Available;
}

PresenceKind State::OwnPresence() { return static_cast<PresenceKind>(ownPresence_.load()); }

// Before the roster is there the wish is dropped, not remembered, so it has to be made again
// later. Otherwise it is queued, and nothing has changed yet when this returns.
void State::SetOwnPresence(PresenceKind kind) {
    if (!rosterDownloaded_) {
        zumiLog((ZumiFormat("XMPP: Roster not downloaded, don't set presence to %1% yet") % static_cast<int>(kind)).str(),
                2);
        return;
    }
    PushRequest(SetPresenceReq{kind});
}

// Sends the current presence to this one address; without a client the probe goes unanswered.
void State::AnswerPresenceProbe(const gloox::JID& to) {
    if (client_) client_->send(OutgoingPresence(OwnPresence(), to));
}

}  // namespace XMPP
