#pragma once
// A pinned message: one <pin xmlns='urn:x-zumi:pins:0'/> element, carried as the payload of a
// publish-subscribe item. The session turns item payloads into pins with Pin::fromTag. The
// registered prototype matches only explicit PubSub paths (an event notification, an items
// result): a filter at any depth would let a deeply nested stanza stall the receive thread.
#include <cstdint>
#include <memory>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class Pin : public Extension<Pin, kExtPin> {
public:
    static constexpr const char* kName = "XMPP::Pin";
    static std::string BuildFilter();

    enum class MessageType : uint8_t { Text = 0, Image = 1, File = 2, Unknown = 255 };

    // Reads the element when it is named "pin" in the pins namespace; otherwise the pin stays
    // empty with kind Unknown.
    explicit Pin(const gloox::Tag* tag = nullptr);
    Pin(std::string pinId, std::string messageId, std::string pinnedBy, std::string pinnedAt,
        std::string messageAt, std::string messageSender, MessageType kind, std::string preview,
        std::string thumbnail);

    // A new pin when the tag is a pin element in the pins namespace, else null.
    static std::unique_ptr<Pin> fromTag(const gloox::Tag* tag);

    gloox::Tag* tag() const override;

    const std::string& pinId() const { return pinId_; }
    const std::string& messageId() const { return messageId_; }
    const std::string& pinnedBy() const { return pinnedBy_; }
    const std::string& pinnedAt() const { return pinnedAt_; }
    const std::string& messageAt() const { return messageAt_; }
    const std::string& messageSender() const { return messageSender_; }
    MessageType messageType() const { return kind_; }
    const std::string& preview() const { return preview_; }
    const std::string& thumbnail() const { return thumbnail_; }

private:
    static bool IsPinElement(const gloox::Tag& tag);

    std::string pinId_;
    std::string messageId_;
    std::string pinnedBy_;
    std::string pinnedAt_;
    std::string messageAt_;
    std::string messageSender_;
    MessageType kind_ = MessageType::Unknown;
    std::string preview_;
    std::string thumbnail_;
};

}  // namespace XMPP
