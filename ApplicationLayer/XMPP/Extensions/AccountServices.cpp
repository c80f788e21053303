/*
 * Decides whether a stanza comes from the account's own server, sends requests there and matches
 * the answers to them. A handler can refuse a foreign IQ with RefusedNotOwnServer, or send through
 * OwnServerRequests and let Take accept the answer; the ids still waiting are shared under a
 * mutex.
 */
#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"

#include <gloox/clientbase.h>
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

bool IsFromOwnServer(gloox::ClientBase& client, const gloox::JID& from) {
    if (from.full().empty()) return true;
    const gloox::JID& self = client.jid();
    // The full address is compared, so the server's domain with a resource does not pass.
    if (from.full() == self.server()) return true;
    return from.resource().empty() && !from.username().empty() && from.bare() == self.bare();
}

bool RefusedNotOwnServer(gloox::ClientBase& client, const gloox::IQ& iq, const char* where) {
    if (IsFromOwnServer(client, iq.from())) return false;
    zumiLog((ZumiFormat("%1%: ignored, not from the own server: %2%") % where % iq.from().full()).str(), 1);
    AnswerForbidden(client, iq);
    return true;
}

std::string OwnServerRequests::Send(gloox::ClientBase& client, gloox::IQ::IqType type,
                                    gloox::StanzaExtension* extension) {
    auto iq = NewIq(client, type, gloox::JID(client.jid().server()), extension);
    {
        // The id is recorded before sending, because the answer could reach Take on another thread
        // before send returns.
        std::lock_guard<std::mutex> g(mutex_);
        pending_.insert(iq->id());
    }
    client.send(*iq);
    return iq->id();
}

bool OwnServerRequests::Take(gloox::ClientBase& client, const gloox::IQ& iq) {
    std::lock_guard<std::mutex> g(mutex_);
    // Testing and erasing under one lock lets an id succeed once. A foreign sender's answer
    // returns false and leaves the id waiting for the real one.
    if (IsRequest(iq) || pending_.count(iq.id()) == 0 || !IsFromOwnServer(client, iq.from())) return false;
    pending_.erase(iq.id());
    return true;
}

std::string SendServerIq(gloox::ClientBase& client, gloox::IQ::IqType type, gloox::StanzaExtension* extension) {
    auto iq = NewIq(client, type, gloox::JID(client.jid().server()), extension);
    client.send(*iq);
    return iq->id();
}

std::string AddressToUserId(const std::string& address, const std::string& domain) {
    const size_t at = address.find('@');
    if (at == std::string::npos) return address;
    std::string host = address.substr(at + 1);
    // Without "/" find gives npos and the host stays whole. With domain "d", "ann@d/phone" gives
    // "ann", while "ann@e/phone" keeps its full text.
    host = host.substr(0, host.find('/'));
    return !domain.empty() && host == domain ? address.substr(0, at) : address;
}

void RegisterAccountServiceExtensions(ExtensionRegistry& registry) {
    registry.Register<UnreadCount>();
    registry.Register<ExternalServiceDiscovery>();
    registry.Register<LoginToken>();
    registry.Register<InvalidateToken>();
    registry.Register<TestResponder>();
    registry.Register<PushReg>();
    registry.Register<PushEnable>();
}

}  // namespace XMPP
