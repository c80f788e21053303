/*
 * Converts gloox's message types, message events and chat states to the program's own enums, and
 * millisecond times to calendar records. The enum conversions take a plain int and name each known
 * value in a switch, so an unexpected number is logged and replaced by a fixed fallback instead of
 * being cast into the enum.
 */
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

#include <gloox/gloox.h>
#include <gloox/message.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

TimeRecord TimeRecordFromMs(uint64_t ms) {
    // Zeroed first, so no field is left indeterminate before the conversion fills the record
    // through the pointer.
    TimeRecord record{};
    MillisecondsToSystemTime(&record, ms);
    return record;
}

MessageRecvType ConvertMessageType(int libraryType) {
    switch (libraryType) {
        case gloox::Message::Chat: return kMessageChat;
        case gloox::Message::Error: return kMessageError;
        case gloox::Message::Groupchat: return kMessageGroupchat;
        case gloox::Message::Headline: return kMessageHeadline;
        case gloox::Message::Normal: return kMessageNormal;
        case gloox::Message::Invalid: return kMessageInvalid;
        default: break;
    }
    zumiLog((ZumiFormat("Unknown gloox MessageType %d") % libraryType).str(), 0);
    return kMessageInvalid;
}

// kEventServerAck (64) has no library counterpart and so no case: a 64 passed in here is logged
// and comes back as kEventInvalid.
MessageEvent ConvertMessageEvent(int libraryEvent) {
    switch (libraryEvent) {
        case gloox::MessageEventOffline: return kEventOffline;
        case gloox::MessageEventDelivered: return kEventDelivered;
        case gloox::MessageEventDisplayed: return kEventDisplayed;
        case gloox::MessageEventComposing: return kEventComposing;
        case gloox::MessageEventInvalid: return kEventInvalid;
        case gloox::MessageEventCancel: return kEventCancel;
        default: break;
    }
    zumiLog((ZumiFormat("Unknown gloox MessageEventType %d") % libraryEvent).str(), 0);
    return kEventInvalid;
}

// The opposite direction of ConvertChatState. The library's invalid state, 32, has no case either,
// so it is logged and read as kChatGone.
ChatState ChatStateFromLibrary(int libraryState) {
    switch (libraryState) {
        case gloox::ChatStateActive: return kChatActive;
        case gloox::ChatStateComposing: return kChatComposing;
        case gloox::ChatStatePaused: return kChatPaused;
        case gloox::ChatStateInactive: return kChatInactive;
        case gloox::ChatStateGone: return kChatGone;
        default: break;
    }
    zumiLog((ZumiFormat("Unknown gloox::ChatStateType %d") % libraryState).str(), 0);
    return kChatGone;
}

}  // namespace XMPP
