// The Processor's pinned-message operations: the session's pin queries do the work (merging a
// repeated question, re-sending, timing out); these only name the conversation.
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"

namespace XMPP {
namespace {

// The conversation's JID: the room's for a group, else the peer's bare address.
gloox::JID PinTarget(const std::string& chat, bool isGroup) {
    // The group test comes first, so a group's chat name is never read as a peer address.
    if (isGroup) return gloox::JID(GroupChatRoomJid(chat));
    // A bare name gets the current domain: "peer7" becomes "peer7@" followed by that domain.
    if (chat.find('@') == std::string::npos) return gloox::JID(chat + "@" + CurrentXmppDomain());
    // Drops a resource, so "peer7@host/phone" and "peer7@host" name the same conversation.
    return gloox::JID(gloox::JID(chat).bare());
}

// Returns a shared pointer, so the pins object outlives the call even if the session goes away
// meanwhile.
std::shared_ptr<PinnedMessages> PinsOf(const std::shared_ptr<State>& session) {
    return session ? session->Pins() : nullptr;
}

}  // namespace

// Calls the pin queries directly on the calling thread instead of queuing a closure.
bool Processor::PublishPinnedMessage(const std::string& chat, bool isGroup, const std::string& messageId,
                                     const std::string& messageTime, const std::string& messageSender,
                                     PinnedMessageType type, const std::string& preview, const std::string& thumbnail,
                                     PinCallback callback) {
    const auto pins = PinsOf(Session());
    const gloox::JID target = PinTarget(chat, isGroup);
    // The chat is tested separately because PinTarget adds text to an empty name, so the target
    // alone may not reveal it. On false the callback has not been handed over and will not be
    // called.
    if (!pins || !target || chat.empty()) return false;
    return pins->PublishPinnedMessage(target, isGroup, messageId, messageTime, messageSender, type, preview, thumbnail,
                                      std::move(callback));
}

bool Processor::RetractPinnedMessage(const std::string& chat, bool isGroup, const std::string& messageId,
                                     PinCallback callback) {
    const auto pins = PinsOf(Session());
    const gloox::JID target = PinTarget(chat, isGroup);
    if (!pins || !target || chat.empty()) return false;
    // The callback is moved only after the checks have passed, so the pins object becomes its
    // owner.
    return pins->RetractPinnedMessage(target, isGroup, messageId, std::move(callback));
}

bool Processor::GetAllPinnedMessages(const std::string& chat, bool isGroup, PinListCallback callback, int maxItems) {
    const auto pins = PinsOf(Session());
    const gloox::JID target = PinTarget(chat, isGroup);
    if (!pins || !target || chat.empty()) return false;
    // maxItems is passed through without a range check here.
    return pins->GetAllPinnedMessages(target, isGroup, std::move(callback), maxItems);
}

}  // namespace XMPP
