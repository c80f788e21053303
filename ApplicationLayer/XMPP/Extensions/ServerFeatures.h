#pragma once
// Asking a service for its features with an IQ of our own. gloox's Disco hands an answer
// back by context only, and from whoever sent a result with the right id: with our own IQ
// the handler sees the id and compares `from` with the service asked.
//
//   auto iq = XMPP::NewIq(client, gloox::IQ::Get, service, new XMPP::DiscoInfoQuery());
//   client.send(*iq, this, context);
//   … handleIqID(answer): XMPP::ListsFeature(XMPP::FeaturesOf(answer), feature)
#include <gloox/gloox.h>
#include <gloox/stanzaextension.h>

#include <string>

namespace gloox {
class IQ;
}

namespace XMPP {

// <query xmlns='http://jabber.org/protocol/disco#info'/>, for sending only (the answer is
// read through gloox's own disco#info extension).
class DiscoInfoQuery : public gloox::StanzaExtension {
public:
    DiscoInfoQuery() : gloox::StanzaExtension(gloox::ExtDiscoInfo) {}
    const std::string& filterString() const override;
    gloox::StanzaExtension* newInstance(const gloox::Tag*) const override { return nullptr; }
    gloox::Tag* tag() const override;
    gloox::StanzaExtension* clone() const override { return new DiscoInfoQuery(); }
};

// The features a disco#info answer lists; empty when it carries none.
gloox::StringList FeaturesOf(const gloox::IQ& answer);

// Compares whole texts: "urn:xmpp:mucsub:0" is neither "urn:xmpp:mucsub:0-beta" nor part of it.
bool ListsFeature(const gloox::StringList& features, const std::string& feature);

}  // namespace XMPP
