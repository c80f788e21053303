#pragma once
// What a caller gives for an outgoing chat message, one-to-one or to a room: the rich parts it
// describes (mentions, replies, links) and the fresh ids of the messages the client makes up
// itself (markers, reactions, new rooms).
#include <cstdint>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppRequests.h"

namespace XMPP {

// The rich parts a caller describes for a text message.
struct ChatMessageMarkup {
    struct Mention {
        std::string jid;
        int32_t begin = 0;
        int32_t end = 0;
    };
    struct DataReference {
        int32_t begin = 0;
        int32_t end = 0;
        std::string uri;
    };
    std::vector<Mention> mentions;
    std::vector<ChatReplyPart> replies;
    std::vector<DataReference> dataReferences;
};

// The body parts of a markup, in the order the peer reads them: data references, mentions,
// replies.
std::vector<ChatContentPart> MarkupToParts(const ChatMessageMarkup& markup);

// A body within the message size limit: a longer one is cut at a character boundary (logged).
std::string BodyWithinLimit(std::string body);

// A new random (version 4) UUID, 36 lower-case characters.
std::string NewMessageId();

}  // namespace XMPP
