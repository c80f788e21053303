#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"

#include <gloox/jid.h>

#include <chrono>
#include <thread>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/XMPP/xmppUserJid.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace XMPP {
namespace {

// Calls the service's entry when registered; otherwise says once that it is absent.
template <class F, class... A>
void CallService(const F& entry, const char* what, A&&... args) {
    if (ZumiHookPresent(static_cast<bool>(entry), what)) entry(std::forward<A>(args)...);
}

// True before the first connection event of the process; a later one re-signs in to the clinic
// instead of asking for a token again (unless the session came through the web API).
std::atomic<bool> gTokenRequestPending{true};

bool SameDomain(const std::string& server) {
    const std::string domain = CurrentXmppDomain();
    if (server.size() != domain.size()) return false;
    for (size_t i = 0; i < server.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(server[i])) != std::tolower(static_cast<unsigned char>(domain[i])))
            return false;
    return true;
}

// The account name of a sender: its node in the XMPP domain, else node "@" domain.
std::string AccountOf(const UID& peer) {
    const auto jid = peer.jid();
    return jid ? AccountNameFromJid(jid->bare()) : std::string();
}

// Account and room names are address nodes, which compare without regard to case.
bool SameNode(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// The server's own address (no user part, the XMPP domain): only it speaks for the service.
bool FromService(const UID& peer) { return peer.username().empty() && SameDomain(peer.server()); }

}  // namespace

MessageClass ClassifyMessage(const MessageRecv& message, bool fromService) {
    if (fromService && message.subject == "systemmessage")
        return message.thread == "waitingRoom" ? kClassWaitingRoom : kClassSystem;
    if (fromService && message.thread == "zumisys") return kClassService;
    return message.carbon ? kClassOwn : kClassChat;
}

VisitorServices VisitorServices::Defaults() {
    VisitorServices s;
    s.showMessage = [](const std::string& text, const std::string& title) {
        // The worker goes on at once; the box waits for the user on a worker of its own.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Message box display").submit([text, title] {
            ShowMessageBox(text, title, zplat::kBoxIconError | zplat::kBoxSystemModal | zplat::kBoxForeground);
        });
    };
    s.logout = [](bool clearSavedSignIn, bool deleteLocalData) { zumiDoLogout(clearSavedSignIn, deleteLocalData); };
    s.sendRoomMarker = [](const std::string& room, const std::string& marker, const std::string& markedId) {
        XmppGroupChatRoom::Instance().SendChatMarker(room, marker, markedId, std::string());
    };
    s.chatUnread = [](int count, uint64_t timeMs, bool isGroup, const UID& chat) {
        zumiUI::SetChatUnread(count, timeMs, isGroup, chat);
    };
    return s;
}

const std::string& LoginBoxTitle() {
    static const std::string title = [] {
        std::string t = tr("%1% Login", "[loginTitle] {App Name} Login");
        const size_t at = t.find("%1%");
        if (at != std::string::npos) t.replace(at, 3, "Zumi");
        return t;
    }();
    return title;
}

DisconnectNotice NoticeForDisconnect(uint32_t reason) {
    // Only a removal that the server confirmed deletes the account's local data; a kick or an
    // unknown stream error never does (the user could not get those data back).
    switch (reason) {
        case kDisconnectUserRemoved:
            return {tr("Your user account was deleted.", "[userRemoved] User was removed on server"), true};
        case kDisconnectMultipleLogin:
            return {tr("The user was logged in more than once on the same device. Please try to login again.",
                       "[moreThanOnePerDevice] User was logged in twice on same device"),
                    false};
        case kDisconnectTooManySessions:
            return {tr("There are too many logins of this user account at the same time. Please try to login again.",
                       "[tooManyLogins] User was disconnected with too many open login sessions"),
                    false};
        case kDisconnectPolicyViolation:
            return {tr("You were kicked from the server due to a policy violation.",
                       "[policyViolation] Kicked due to policy violation"),
                    false};
        case kDisconnectOtherConflict:
            return {tr("There was an unrecognized stream error.", "[streamError] Unrecognized stream error"), false};
        default:
            return {};
    }
}

// ---- Slot defaults ----

int XMPPEventVisitorInterface::operator()(const DisconnectionEvent& e) {
    const DisconnectNotice notice = NoticeForDisconnect(e.reason);
    if (notice.text.empty()) return 0;
    zumiLog((ZumiFormat("XMPPClientWorker: disconnected with reason %1%, signing out%2%") % e.reason %
             (notice.deleteLocalData ? " and deleting the account's local data" : ""))
                .str(),
            1);
    const VisitorServices services = VisitorServices::Get();
    // The user is told first; the data go only after the session has ended.
    CallService(services.showMessage, "message box", notice.text, LoginBoxTitle());
    CallService(services.logout, "sign-out", notice.deleteLocalData, notice.deleteLocalData);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const ConnectionEvent&) {
    // The call-quality report's sign-in time is taken where the session connects
    // (xmppStateConnect.cpp), which knows a resumed stream from a new sign-in.
    const VisitorServices services = VisitorServices::Get();
    const std::string token = LoginSettingsStore::Read(LoginSettingsStore::Key::AuthToken);
    const std::string series = LoginSettingsStore::Read(LoginSettingsStore::Key::AuthSeries);
    const bool webSignIn = ZumiRuntimeSettings::Instance().linkSession;
    if ((webSignIn || !gTokenRequestPending) && !token.empty() && !series.empty()) {
        CallService(services.clinicSignIn, "clinic presence");
    } else if (const auto processor = LockProcessor()) {
        const auto session = processor->Session();
        const std::string remembered = LoginSettingsStore::Read(LoginSettingsStore::Key::RememberedUsername);
        const bool same = session && !remembered.empty() && remembered == session->AccountName();
        zumiLog((ZumiFormat("XMPPClientWorker: asking for a login token (current %1%/%2%)") %
                 TokenFingerprint(same ? token : "") % TokenFingerprint(same ? series : ""))
                    .str(),
                2);
        processor->RequestLoginToken(same ? token : "", same ? series : "");
    }
    gTokenRequestPending = webSignIn;
    return 0;
}

int XMPPEventVisitorInterface::operator()(const MUCPresence& e) {
    CallService(VisitorServices::Get().mucPresence, "meeting and conference rooms", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomInfo& e) {
    CallService(VisitorServices::Get().roomInfo, "group chat rooms", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const TerminationEvent&) { throw TerminationException(); }

int XMPPEventVisitorInterface::operator()(const TestResponderRecv& e) {
    if (const auto processor = LockProcessor())
        if (const auto session = processor->Session()) session->HandleTestResponder(e.text);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const SleepEvent&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
}

int XMPPEventVisitorInterface::operator()(const ChatMarkerRecv& e) {
    // A chat read on another device (or here) changes the server's unread count.
    if (e.carbon && LockProcessor())
        if (const auto jid = e.peer.jid()) SendUnreadCountRequestDebounced(UnreadCount::PEER, jid->bare());
    return ReceiveMarker(e);
}

int XMPPEventVisitorInterface::operator()(const SubscriptionRequestRecv& e) {
    const gloox::JID jid(e.jid);
    if (!jid || jid.username().empty()) return 0;
    if (const auto model = CAddressBookModel::Instance())
        model->AddSubscriptionRequest(AccountNameFromJid(e.jid), jid.server(), e.message);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const MessageRecv& e) {
    if (e.type != kMessageChat) {
        if (e.type == kMessageError)
            zumiLog((ZumiFormat("Failed to send message to %1% type %2%") % e.peer % static_cast<int>(e.type)).str(), 0);
        else
            zumiLog((ZumiFormat("Unhandled message from |%1%| type %2%") % UIDBare(e.peer) % static_cast<int>(e.type))
                        .str(),
                    0);
        return 0;
    }
    const std::string account = AccountOf(e.peer);
    const VisitorServices services = VisitorServices::Get();
    // Besides the server itself, a waiting room's patients tell their clinician they arrived;
    // anyone else's waiting-room notice is plain chat.
    const bool fromService =
        FromService(e.peer) || (!e.carbon && e.subject == "systemmessage" && e.thread == "waitingRoom" &&
                                services.clinicPatient && services.clinicPatient(account));
    const MessageClass messageClass = ClassifyMessage(e, fromService);
    zumiLog((ZumiFormat("XMPP_CHAT_MESSAGE_RECV from |%1%| type %2% message type: %3%") % UIDBare(e.peer) %
             static_cast<int>(e.type) % static_cast<int>(messageClass))
                .str(),
            2);
    const auto processor = LockProcessor();
    // Received here: a sender that asked learns it at once; "displayed" waits for the user to
    // see it.
    if (processor && !e.carbon && (e.eventsAsked & kEventDelivered))
        processor->SendMessageDeliveredEvent(e.peer, e.messageId);
    if (e.body.empty()) {
        if (services.tcpTextReceived) services.tcpTextReceived(account, e.body);
        return 0;
    }
    MessageRecv message = e;
    if (!fromService) {
        // Priority alerts and waiting-room data speak for the service: from anyone else they
        // are plain chat.
        message.priority = MessagePriorityInfo{};
        message.waitingRoom = WaitingRoomInfo{};
    }
    if (messageClass == kClassWaitingRoom) {
        if (!message.waitingRoom.callUuid.empty())
            CallService(services.waitingRoomTag, "waiting-room tag", account, message.waitingRoom.callUuid,
                        message.waitingRoom.expiryMs);
        if (message.priority.present) {
            const int64_t now = static_cast<int64_t>(processor ? processor->SynchronizedTimeMs() : NowMilliseconds(0));
            if (message.priority.expiryMs / 1000 - now / 1000 < 0) return 0;
        }
    }
    auto deliver = [this, message = std::move(message), messageClass](bool resolved) {
        DeliverResolvedMessage(message, messageClass, resolved);
    };
    if (!resolver_) {
        deliver(false);
        return 0;
    }
    resolver_(account, e.peer.server(), std::move(deliver));
    return 0;
}

void XMPPEventVisitorInterface::DeliverResolvedMessage(const MessageRecv& message, MessageClass messageClass,
                                                       bool resolved) {
    zumiLog((ZumiFormat("XMPPClientWorker: message %1% from %2% delivered after resolving its sender (%3%)") %
             message.messageId % UIDBare(message.peer) % (resolved ? "a contact" : "not a contact"))
                .str(),
            2);
    MessageRecvHook(message, messageClass);
    const VisitorServices services = VisitorServices::Get();
    const std::string account = AccountOf(message.peer);
    if (services.tcpTextReceived && !message.sentHere) services.tcpTextReceived(account, message.body);
    if (message.carbon) return;
    // Read at once only when the user has this one-to-one chat open on screen.
    const auto processor = LockProcessor();
    if (!processor) return;
    const Processor::CurrentChat open = processor->GetCurrentChat();
    if (!open.visible || open.isGroup || open.id != account) return;
    if (message.eventsAsked & kEventDisplayed) processor->SendMessageDisplayedEvent(message.peer, message.messageId);
    if (message.markable) processor->SendChatMarker(UIDBare(message.peer), "displayed", message.messageId, "", "", false);
    zumiUI::SetChatUnread(0, SystemTimeToMilliseconds(&message.time), false, UID(UIDBare(message.peer)));
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvRetractedPinnedMessage& e) {
    CallService(VisitorServices::Get().roomPinRetracted, "group chat pins", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvPublishedPinnedMessage& e) {
    CallService(VisitorServices::Get().roomPinPublished, "group chat pins", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvPinnedMessages& e) {
    CallService(VisitorServices::Get().roomPins, "group chat pins", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvReactions& e) {
    CallService(VisitorServices::Get().roomReactions, "group chat windows", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvChatMarker& e) {
    if (LockProcessor() && UnescapeJidNode(e.occupant) == UID::myself().account_name())
        if (const auto jid = e.room.jid()) SendUnreadCountRequestDebounced(UnreadCount::PEER, jid->bare());
    CallService(VisitorServices::Get().roomMarker, "group chat windows", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvMessage& e) {
    // A message into the room the user has open on screen is read as it arrives: its sender and
    // the user's other devices learn it, and no badge counts it. The user's own is no news (the
    // sender is the address node, escaped; the own account name is not).
    if (const auto processor = LockProcessor()) {
        const Processor::CurrentChat open = processor->GetCurrentChat();
        if (open.visible && open.isGroup && !e.room.empty() && SameNode(open.id, e.room) &&
            !SameNode(UnescapeJidNode(e.sender), UID::myself().account_name())) {
            const VisitorServices services = VisitorServices::Get();
            // The history a join hands over is marked once, by the archive, at its newest message:
            // not one marker per message of it.
            if (e.markable && !e.delayed && !e.messageId.empty())
                CallService(services.sendRoomMarker, "group chat markers", e.room, std::string("displayed"), e.messageId);
            CallService(services.chatUnread, "unread counts", 0, SystemTimeToMilliseconds(&e.time), true,
                        UID(gloox::JID(GroupChatRoomJid(e.room))));
        }
    }
    CallService(VisitorServices::Get().roomMessage, "group chat rooms", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvPresence& e) {
    // The room table keeps the occupants and tells the chats page of each change.
    XmppGroupChatRoom::Instance().HandlePresence(e, e.status);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const GroupChatRoomRecvEvent& e) {
    CallService(VisitorServices::Get().roomEvent, "group chat rooms", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const RosterItemRecv& e) {
    CallService(VisitorServices::Get().onRosterItem, "XMPP address book", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const RosterRecv& e) {
    CallService(VisitorServices::Get().onRoster, "XMPP address book", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const RosterPresenceRecv& e) {
    CallService(VisitorServices::Get().onRosterPresence, "XMPP address book", e);
    return 0;
}

int XMPPEventVisitorInterface::operator()(const FunctionEvent& e) {
    e.function();  // an empty one throws std::bad_function_call, which the worker logs
    return 0;
}

}  // namespace XMPP
