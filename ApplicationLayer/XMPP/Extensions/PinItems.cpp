/*
 * Reads the items list of a publish-subscribe result or event into pins and retracted ids. Both
 * stanza kinds wrap the same items element, so one constructor serves both. Published items and
 * retractions go into separate lists, which keep the order within each list but not between them.
 */
#include "ApplicationLayer/XMPP/Extensions/PinItems.h"

#include <gloox/gloox.h>
#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {
const std::string kIq = "iq";
const std::string kMessage = "message";
const std::string kPubSub = "pubsub";
const std::string kEvent = "event";
const std::string kItems = "items";
const std::string kPinItem = "item";
const std::string kRetract = "retract";
const std::string kNode = "node";
const std::string kPinItemId = "id";
const std::string kPublisher = "publisher";
}  // namespace

std::string PinItems::BuildFilter() {
    return FilterUnion({Filter(kIq, kPubSub, gloox::XMLNS_PUBSUB), Filter(kMessage, kEvent, gloox::XMLNS_PUBSUB_EVENT)});
}

PinItems::PinItems(const gloox::Tag* tag) {
    if (!tag) return;
    const gloox::Tag* items = tag->findChild(kItems);
    if (!items) return;
    // Read before the loop, since the log line there names the node.
    node_ = items->findAttribute(kNode);
    size_t read = 0;
    for (const gloox::Tag* child : items->children()) {
        // Items and retractions share this one limit; children with other names aren't counted.
        if (read == kMaxItems) {
            zumiLog((ZumiFormat("XMPP::PinItems: node %1% lists more than %2% items, the rest is ignored") % node_ %
                     kMaxItems)
                        .str(),
                    1);
            break;
        }
        if (child->name() == kPinItem) {
            PinItem item;
            item.id = child->findAttribute(kPinItemId);
            item.publisher = child->findAttribute(kPublisher);
            // Only the first child element is taken as the payload, and front() needs the check
            // for an empty list. An item whose payload isn't a pin is still kept, with its id and
            // publisher.
            if (!child->children().empty()) item.pin = Pin::fromTag(child->children().front());
            items_.push_back(std::move(item));
            ++read;
        } else if (child->name() == kRetract) {
            retracted_.push_back(child->findAttribute(kPinItemId));
            ++read;
        }
    }
}

}  // namespace XMPP
