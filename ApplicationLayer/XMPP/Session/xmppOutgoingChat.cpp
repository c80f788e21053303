/*
 * Prepares the pieces of an outgoing chat message: it turns markup into content parts, cuts an
 * overlong body and makes random message ids. The functions do not depend on each other and share
 * no state.
 */
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

std::vector<ChatContentPart> MarkupToParts(const ChatMessageMarkup& markup) {
    std::vector<ChatContentPart> parts;
    for (const auto& r : markup.dataReferences) parts.push_back(ChatReferencePart{"", r.begin, r.end, r.uri, "data"});
    for (const auto& m : markup.mentions) parts.push_back(ChatReferencePart{m.jid, m.begin, m.end, "", "mention"});
    for (const auto& r : markup.replies) parts.push_back(r);
    return parts;
}

std::string BodyWithinLimit(std::string body) {
    if (body.size() <= kMaxMessageBodyBytes) return body;
    zumiLog((ZumiFormat("Exceed max message body length: %1% > %2%") % body.size() % kMaxMessageBodyBytes).str(), 1);
    return TruncateUtf8(std::move(body));
}

std::string NewMessageId() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a message id");
    // These two lines set the UUID's version and variant bits and leave the rest random: 0xAB in
    // b[6] becomes 0x4B, and 0xFF in b[8] becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace XMPP
