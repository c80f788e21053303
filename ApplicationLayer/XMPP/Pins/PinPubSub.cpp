/*
 * Turns pin requests into PubSub IQs and their answers back into result calls. A request method
 * builds its element, Send wraps it in an IQ, notes it in pending_ under the IQ's id and sends it;
 * handleIqID later takes the note out, checks who answered and calls the matching method of
 * results_. Event messages bypass pending_ and go straight to OnEvent. pending_ is touched only
 * under mutex_, which is released before the client sends or results_ is called.
 */
#include "ApplicationLayer/XMPP/Pins/PinPubSub.h"

#include <gloox/clientbase.h>
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/message.h>
#include <gloox/tag.h>

#include <memory>
#include <optional>

#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// <pubsub xmlns='http://jabber.org/protocol/pubsub'> holding one request element; sent only.
class PubSubRequest : public gloox::StanzaExtension {
public:
    // Takes ownership of request, which the destructor deletes; every copy therefore needs a
    // request tag of its own.
    explicit PubSubRequest(gloox::Tag* request) : gloox::StanzaExtension(kExtPinItems), request_(request) {}
    ~PubSubRequest() override { delete request_; }
    const std::string& filterString() const override {
        static const std::string none;
        return none;
    }
    gloox::StanzaExtension* newInstance(const gloox::Tag*) const override { return nullptr; }
    // A deep copy: sharing request_ would have two destructors delete the same tag.
    gloox::StanzaExtension* clone() const override { return new PubSubRequest(request_->clone()); }
    gloox::Tag* tag() const override {
        auto* t = new gloox::Tag("pubsub");
        t->setXmlns(gloox::XMLNS_PUBSUB);
        // addChild hands the child over to the new tag, so a clone goes in and request_ stays
        // usable for the next call.
        t->addChild(request_->clone());
        return t;
    }

private:
    gloox::Tag* request_;
};

gloox::Tag* Element(const std::string& name, const std::string& node) {
    auto* t = new gloox::Tag(name);
    t->addAttribute("node", node);
    return t;
}

// Words for log lines. The case numbers follow the class's Kind enum, so 2 (kItems) falls to the
// default.
const char* KindName(int kind) {
    switch (kind) {
        case 0: return "publish";
        case 1: return "delete";
        default: return "items";
    }
}

}  // namespace

PinPubSub::PinPubSub(gloox::ClientBase& client, PinResults& results) : client_(client), results_(results) {}

// The client keeps this object as the handler of unanswered ids; without the removal a late answer
// would call a destroyed object.
PinPubSub::~PinPubSub() { client_.removeIDHandler(this); }

std::string PinPubSub::Publish(const std::string& node, const std::string& itemId, const Pin& pin) {
    gloox::Tag* publish = Element("publish", node);
    auto* item = new gloox::Tag(publish, "item");
    item->addAttribute("id", itemId);
    item->addChild(pin.tag());
    return Send(kPublish, node, itemId, publish);
}

std::string PinPubSub::Delete(const std::string& node, const std::string& itemId) {
    gloox::Tag* retract = Element("retract", node);
    retract->addAttribute("notify", "true");
    (new gloox::Tag(retract, "item"))->addAttribute("id", itemId);
    return Send(kDelete, node, itemId, retract);
}

std::string PinPubSub::RequestItems(const std::string& node, int maxItems) {
    gloox::Tag* items = Element("items", node);
    // The limit goes both to the service and into the pending request: a maxItems of 0 asks for
    // 20, and handleIqID then passes on 20 items at most.
    const int asked = maxItems > 0 ? maxItems : kDefaultMaxItems;
    items->addAttribute("max_items", asked);
    return Send(kItems, node, std::string(), items, static_cast<size_t>(asked));
}

std::string PinPubSub::Send(Kind kind, const std::string& node, const std::string& itemId, gloox::Tag* payload,
                            size_t maxItems) {
    const gloox::JID service(results_.PubSubHost());
    if (!service) {
        // Send owns payload from its entry on; on this path no PubSubRequest takes it over, so it
        // is deleted here.
        delete payload;
        zumiLog((ZumiFormat("[PubSub] %1% on node %2%: no PubSub service known, nothing sent") % KindName(kind) % node)
                    .str(),
                1);
        return std::string();
    }
    auto iq = NewIq(client_, kind == kItems ? gloox::IQ::Get : gloox::IQ::Set, service, new PubSubRequest(payload));
    {
        std::lock_guard lock(mutex_);
        PruneLocked();
        // Noted before the send: the answer comes on another thread and could otherwise arrive
        // before its id is in the map.
        pending_[iq->id()] = Request{kind, service, node, itemId, zplat::SteadyNow(), maxItems};
    }
    client_.send(*iq, this, kind);
    return iq->id();
}

// The caller holds mutex_. Running before each insertion keeps pending_ at 64 entries or fewer;
// the late answer to a dropped request finds no entry and is ignored.
void PinPubSub::PruneLocked() {
    const auto now = zplat::SteadyNow();
    for (auto it = pending_.begin(); it != pending_.end();)
        it = now - it->second.sent >= kPendingLifetime ? pending_.erase(it) : std::next(it);
    // With 64 fresh requests the one sent first goes, which leaves 63 and room for the new one.
    while (pending_.size() >= kMaxPending) {
        auto oldest = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->second.sent < oldest->second.sent) oldest = it;
        pending_.erase(oldest);
    }
}

size_t PinPubSub::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void PinPubSub::handleIqID(const gloox::IQ& iq, int context) {
    if (iq.subtype() != gloox::IQ::Result && iq.subtype() != gloox::IQ::Error) return;
    std::optional<Request> request;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(iq.id());
        // The kind given to the client's send comes back as context; an unknown id or a different
        // kind answers no request held here.
        if (it == pending_.end() || it->second.kind != context) return;
        // Copied and erased under the lock, so a repeated answer finds nothing and results_ can be
        // called without mutex_ held.
        request = it->second;
        pending_.erase(it);
    }
    if (iq.from().full() != request->service.full()) {
        // Someone who guessed the id: the query stays pending and is asked again.
        zumiLog((ZumiFormat("[PubSub] %1% answer for node %2% not from the PubSub service: ignored") %
                 KindName(request->kind) % request->node)
                    .str(),
                1);
        return;
    }
    const gloox::Error* error = iq.subtype() == gloox::IQ::Error ? iq.error() : nullptr;
    // An error answer without an error element is still a failure.
    static const gloox::Error unspecified(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorUndefinedCondition);
    if (iq.subtype() == gloox::IQ::Error && !error) error = &unspecified;
    switch (request->kind) {
        case kPublish: results_.OnPublished(request->node, request->itemId, error); break;
        case kDelete: results_.OnDeleted(request->node, request->itemId, error); break;
        case kItems: {
            std::vector<PinItem> items;
            if (!error) {
                // Without a list for the node asked about, items stays empty and error null, which
                // OnItems receives as a fetch without pins.
                const auto* list = iq.findExtension<PinItems>(kExtPinItems);
                if (list && list->node() == request->node) items = list->items();
                // A server that ignores the limit asked for does not make the chat hold every
                // pin of the node: the pins beyond it are not read.
                if (request->maxItems && items.size() > request->maxItems) items.resize(request->maxItems);
            }
            results_.OnItems(request->node, items, error);
            break;
        }
    }
}

bool PinPubSub::HandleEventMessage(const gloox::Message& message) {
    const auto* event = message.findExtension<PinItems>(kExtPinItems);
    if (!event) return false;
    const std::string host = results_.PubSubHost();
    if (host.empty() || message.from().full() != gloox::JID(host).full()) return false;
    if (!event->node().empty()) results_.OnEvent(*event);
    return true;
}

}  // namespace XMPP
