#pragma once
// The rich parts of a one-to-one chat message (an image, a file, mentions, a reply) travel as
// children of an XHTML-IM body (XEP-0071): written from the parts of a ChatReq, read back
// into one ReceivedContent.
#include <gloox/tag.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"

namespace gloox {
class Message;
}

namespace XMPP {

// <html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>
// with one element per part, in order; null for no parts. Texts the library could not write
// are made writable first.
std::unique_ptr<gloox::Tag> BuildXhtmlContent(const std::vector<ChatContentPart>& parts);

// A number attribute of a received rich part that is not a decimal integer.
struct ContentNumberError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The rich content of a received message: its first image, else its first file, else its
// mentions (references not of type "data") and replies; none without an XHTML-IM body.
// Throws ContentNumberError for a size, begin or end that is not a decimal integer.
ReceivedContent ParseReceivedContent(const gloox::Message& message);

}  // namespace XMPP
