#pragma once
// The items of a publish-subscribe node as a PubSub service lists them (the "items" of an
// IQ answer) or announces them (the "items" of an event message): each item's id, the
// publisher the service names (Prosody does with expose_publisher) and its pin payload, and
// the ids of retracted items. Pins are read with Pin::fromTag; an item with any other
// payload is kept without a pin. At most kMaxItems items and retractions are read.
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

struct PinItem {
    std::string id;
    std::string publisher;  // as the service wrote it; empty when it names none
    std::shared_ptr<const Pin> pin;
};

class PinItems : public Extension<PinItems, kExtPinItems> {
public:
    static constexpr const char* kName = "XMPP::PinItems";
    static constexpr size_t kMaxItems = 256;
    static std::string BuildFilter();

    explicit PinItems(const gloox::Tag* tag = nullptr);

    // Received only.
    gloox::Tag* tag() const override { return nullptr; }

    // Empty when the element held no "items" child (a publish answer, for one).
    const std::string& node() const { return node_; }
    const std::vector<PinItem>& items() const { return items_; }
    const std::vector<std::string>& retracted() const { return retracted_; }

private:
    std::string node_;
    std::vector<PinItem> items_;
    std::vector<std::string> retracted_;
};

}  // namespace XMPP
