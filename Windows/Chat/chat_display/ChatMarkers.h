#pragma once
// The per-message state beside the rows: read markers, reaction sets and pin records.
#include <QDateTime>
#include <QMetaType>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/ChatTypes.h"

// One read marker as the chat UI passes it; messageSender is null when the marker does not
// name the marked message's sender. chat is the conversation it belongs to (the pane routes by
// it).
struct chatMarker_t {
    UIDBare from;
    UIDBare messageSender;
    std::string msgId;
    std::string marker;
    QDateTime time;
    ChatItemId_t chat;
};

// One user's complete current reaction set for one message.
// chat is the conversation; receiver the other side of a one-to-one chat (null in a room).
struct reactions_t {
    UIDBare from;
    std::string msgId;
    std::vector<std::string> emojis;
    QDateTime time;
    ChatItemId_t chat;
    UIDBare receiver;
};

struct MarkerRecord {
    UIDBare messageSender;
    std::string msgId;
    QDateTime time;
};

struct UserReactions {
    std::vector<std::string> emojis;
    QDateTime time;
};

struct ReactionState {
    std::map<UIDBare, UserReactions> byUser;
    std::map<std::string, std::vector<UIDBare>> reactors;
    std::map<std::string, int> counts;
};

// The kind a pin item names for its message.
enum PinnedMessageKind : uint8_t {
    kPinnedText = 0,
    kPinnedImage = 1,
    kPinnedFile = 2,
    kPinnedUnknown = 255,
};

struct pinnedMessage {
    std::string msgId;
    std::string pinnedBy;
    QDateTime pinnedAt;
    QDateTime msgAt;
    std::string msgSender;
    uint8_t msgType = kPinnedUnknown;
    std::string msgPreview;
    std::string msgThumb;
};

// A reaction set keeps at most this many distinct emojis of at most kMaxEmojiBytes each.
constexpr size_t kMaxReactionEmojis = 20;
constexpr size_t kMaxEmojiBytes = 64;

Q_DECLARE_METATYPE(pinnedMessage)
