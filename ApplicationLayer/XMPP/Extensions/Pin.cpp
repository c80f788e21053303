/*
 * Translates a pinned message between its pin element and an object whose fields are kept as text,
 * apart from the message type. Received elements are checked for name and namespace before
 * anything is read: the constructor leaves the object empty on a mismatch, while fromTag returns
 * null so that callers can tell a foreign payload from a pin with no attributes. For sending, a
 * pin is built from values and tag() writes the fields that hold something.
 */
#include "ApplicationLayer/XMPP/Extensions/Pin.h"

#include <gloox/tag.h>

#include <algorithm>
#include <cctype>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

const std::string kPin = "pin";
const std::string kPinId = "pin-id";
const std::string kMsgId = "msg-id";
const std::string kPinnedBy = "pinned-by";
const std::string kPinnedAt = "pinned-at";
const std::string kMsgAt = "msg-at";
const std::string kMsgSender = "msg-sender";
const std::string kMsgType = "msg-type";
const std::string kMsgPreview = "msg-preview";
const std::string kMsgThumb = "msg-thumb";

// Takes its text by value because it lowercases it in place: "IMAGE" gives Image, while "video" or
// an empty text gives Unknown.
Pin::MessageType KindFromText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "text") return Pin::MessageType::Text;
    if (text == "image") return Pin::MessageType::Image;
    if (text == "file") return Pin::MessageType::File;
    return Pin::MessageType::Unknown;
}

const char* KindText(Pin::MessageType kind) {
    switch (kind) {
        case Pin::MessageType::Text: return "text";
        case Pin::MessageType::Image: return "image";
        case Pin::MessageType::File: return "file";
        // tag() doesn't call this for Unknown, so the text "unknown" isn't written into a pin
        // element.
        default: return "unknown";
    }
}

}  // namespace

std::string Pin::BuildFilter() {
    // A publish notification and an items result; nothing deeper, nothing at any depth.
    return FilterUnion({FilterPath("message", {"event", "items", "item"}, kPin, XMLNS_ZUMI_PINS),
                        FilterPath("iq", {"pubsub", "items", "item"}, kPin, XMLNS_ZUMI_PINS)});
}

bool Pin::IsPinElement(const gloox::Tag& tag) {
    // The namespace may be declared on an enclosing element, so looking only at the tag's own
    // xmlns could miss a valid pin.
    return tag.name() == kPin && OwnOrInheritedNamespace(tag) == XMLNS_ZUMI_PINS;
}

Pin::Pin(const gloox::Tag* tag) {
    // Returning here leaves the strings empty and the kind Unknown, as the default member values
    // set them.
    if (!tag || !IsPinElement(*tag)) return;
    pinId_ = tag->findAttribute(kPinId);
    messageId_ = tag->findAttribute(kMsgId);
    pinnedBy_ = tag->findAttribute(kPinnedBy);
    pinnedAt_ = tag->findAttribute(kPinnedAt);
    messageAt_ = tag->findAttribute(kMsgAt);
    messageSender_ = tag->findAttribute(kMsgSender);
    kind_ = KindFromText(tag->findAttribute(kMsgType));
    preview_ = tag->findAttribute(kMsgPreview);
    thumbnail_ = tag->findAttribute(kMsgThumb);
}

Pin::Pin(std::string pinId, std::string messageId, std::string pinnedBy, std::string pinnedAt, std::string messageAt,
         std::string messageSender, MessageType kind, std::string preview, std::string thumbnail)
    : pinId_(std::move(pinId)), messageId_(std::move(messageId)), pinnedBy_(std::move(pinnedBy)),
      pinnedAt_(std::move(pinnedAt)), messageAt_(std::move(messageAt)), messageSender_(std::move(messageSender)),
      kind_(kind), preview_(SanitizeOutgoingText(preview, "pin preview")), thumbnail_(std::move(thumbnail)) {}

std::unique_ptr<Pin> Pin::fromTag(const gloox::Tag* tag) {
    // The constructor repeats this check but can't report failure; without it here, a foreign tag
    // would come back as an empty pin instead of null.
    if (!tag || !IsPinElement(*tag)) return nullptr;
    return std::make_unique<Pin>(tag);
}

gloox::Tag* Pin::tag() const {
    gloox::Tag* t = NewElement(kPin, XMLNS_ZUMI_PINS);
    AddAttributeIfNotEmpty(*t, kPinId, pinId_);
    AddAttributeIfNotEmpty(*t, kMsgId, messageId_);
    AddAttributeIfNotEmpty(*t, kPinnedBy, pinnedBy_);
    AddAttributeIfNotEmpty(*t, kPinnedAt, pinnedAt_);
    AddAttributeIfNotEmpty(*t, kMsgAt, messageAt_);
    AddAttributeIfNotEmpty(*t, kMsgSender, messageSender_);
    // An unknown kind is left out, and reading the element back gives Unknown again. A type
    // received as "video" is therefore not passed on.
    if (kind_ != MessageType::Unknown) t->addAttribute(kMsgType, KindText(kind_));
    AddAttributeIfNotEmpty(*t, kMsgPreview, preview_);
    AddAttributeIfNotEmpty(*t, kMsgThumb, thumbnail_);
    return t;
}

}  // namespace XMPP
