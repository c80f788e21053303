#include "ApplicationLayer/XMPP/Extensions/CountedStanza.h"

#include <gloox/clientbase.h>
#include <gloox/message.h>
#include <gloox/tag.h>

namespace XMPP {
namespace {

// gloox counts and keeps what it sends as a typed stanza, taking the element from its tag():
// a message whose element is the whole given stanza. Of gloox's typed sends the message's adds
// nothing (the presence's adds the client-wide presence extensions).
class WholeStanza : public gloox::Message {
public:
    explicit WholeStanza(std::unique_ptr<gloox::Tag> stanza)
        : gloox::Message(gloox::Message::Normal, gloox::JID()), stanza_(std::move(stanza)) {}
    gloox::Tag* tag() const override { return stanza_->clone(); }

private:
    std::unique_ptr<gloox::Tag> stanza_;
};

}  // namespace

void SendCountedStanza(gloox::ClientBase& client, std::unique_ptr<gloox::Tag> stanza) {
    if (!stanza) return;
    const WholeStanza whole(std::move(stanza));
    client.send(static_cast<const gloox::Message&>(whole));
}

}  // namespace XMPP
