#pragma once
// Stored messages as the archive hands them out (ResultChatMessage, ResultChatMarker), the
// rich content parsed from a stored markup, and the markup the archive stores for a message:
// one XHTML "body" element with an img, a, reference or reply child per rich part.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"

struct ArchivedFile {
    std::string href, download, type;
    int64_t size = 0;  // files pass 2 GiB
};
struct ArchivedImage {
    std::string src, alt;
};
struct ArchivedMention {
    std::string jid;
    int32_t begin = 0;
    int32_t end = 0;
};
struct ArchivedReply {
    std::string id, to, originalSenderName, originalMessageType, originalMessagePreview, originalMessageThumbnail;
};
struct ArchivedStyling {
    std::vector<ArchivedMention> mentions;
    std::vector<ArchivedReply> replies;
};
// Index 0 none, 1 file, 2 image, 3 styling: the chat windows switch on it.
using ArchivedMessageContent = std::variant<std::monostate, ArchivedFile, ArchivedImage, ArchivedStyling>;

// The content of a stored markup. Markup from outside may be anything: text that is no
// well-formed XML or nesting deeper than a message has gives no content and the reason in
// *error; a number attribute (size, begin, end) that is missing or not a plain decimal number
// reads as 0 and keeps its file or mention. Nothing else is examined, nothing throws.
ArchivedMessageContent ParseArchivedContent(const std::string& markup, std::string* error = nullptr);

// The markup stored for a received message's content and for the parts of a sent one; empty
// when there is no rich part.
std::string ArchiveMarkup(const XMPP::ReceivedContent& content);
std::string ArchiveMarkup(const std::vector<XMPP::ChatContentPart>& parts);

struct ResultChatMessagePriority {
    int32_t AlertInterval = 0;
    int64_t AlertExpireUTCTime = 0;
    bool Acknowledged = false;
};
struct ResultChatMessageWaitingRoom {
    std::string CallId;
    int64_t ExpireUTCTime = 0;
};
struct ResultChatMessage {
    int64_t MessageId = 0;
    std::string ImageSrc, ImageAlt, Body;
    int32_t Direction = 0;
    int64_t UTCTime = 0;
    ArchivedMessageContent Content;
    // The stored markup could not be read (the message still shows its body).
    std::string ContentError;
    int32_t IsGroupChat = 0;
    std::string SenderMessageId, ZumiId;
    bool ServerAcked = false;
    int64_t UTCTimeSeconds = 0;
    int64_t ArrivalOrder = 0;  // the stored order among messages of one time (0: not stored)
    // The archive's id of the message, on a page read straight from the archive: the place
    // the next older page goes on from.
    std::string ArchiveId;
    bool IsWaitingRoom = false;
    bool IsSystemMessage = false;
    std::string SenderZumiId, RoomName;
    std::shared_ptr<ResultChatMessagePriority> Priority;
    std::shared_ptr<ResultChatMessageWaitingRoom> WaitingRoom;
};
struct ResultChatMarker {
    int64_t MessageId = 0;
    int32_t Direction = 0;
    int64_t UTCTime = 0;
    int32_t MessageOrder = 0;
    std::string Thread, MarkMessageId, ZumiId, Marker;
    bool ServerAcked = false;
};
