/*
 * Asks the account's server for its STUN and TURN services and passes the answer on. Request sends
 * the query through requests_, and handleIq later asks the same requests_ whether an incoming IQ
 * answers it. Only then does Apply read the services parsed by the ExternalServiceDiscovery
 * constructor, give them to ZumiTurnService and tell the session how long they last. IQs that
 * requests_ does not recognise are refused and change nothing.
 */
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"

#include <gloox/clientbase.h>
#include <gloox/tag.h>

#include <algorithm>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

const std::string kServices = "services";

// A missing attribute gives 0 silently and unreadable text gives 0 with a log line, so a bad
// number costs that one field and not the whole service.
int32_t StrictAttribute(const gloox::Tag& tag, const char* name) {
    const std::string& text = tag.findAttribute(name);
    if (text.empty()) return 0;
    if (auto value = ReadStrictInt32(text)) return *value;
    zumiLog((ZumiFormat("ExternalServiceDiscovery::ExternalServiceDiscovery invalid %1%: %2%") % name % text).str(), 1);
    return 0;
}

}  // namespace

std::string ExternalServiceDiscovery::BuildFilter() { return Filter("iq", kServices, XMLNS_EXTDISCO); }

ExternalServiceDiscovery::ExternalServiceDiscovery(const gloox::Tag* tag) {
    if (!tag) return;
    // Each child becomes one entry, whatever its element name, in the order of the answer. Absent
    // attributes leave empty strings, or 0 for port and ttl.
    for (const gloox::Tag* child : tag->children()) {
        ExternalService s;
        s.host = child->findAttribute("host");
        s.type = child->findAttribute("type");
        s.port = StrictAttribute(*child, "port");
        s.ttl = StrictAttribute(*child, "ttl");
        s.username = child->findAttribute("username");
        s.password = child->findAttribute("password");
        s.transport = child->findAttribute("transport");
        services_.push_back(std::move(s));
    }
}

gloox::Tag* ExternalServiceDiscovery::tag() const { return NewElement(kServices, XMLNS_EXTDISCO); }

// A ttl of 0 also stands for one that was missing or unreadable, so it has no say here. Lifetimes
// of 86400, 0 and 3600 give 3600; an empty list, or one with nothing but zeros, gives the cap of
// 604800.
uint32_t ExternalServiceDiscovery::ShortestLifetime(const std::vector<ExternalService>& services) {
    uint32_t shortest = kLongestRefreshSeconds;
    for (const auto& s : services)
        if (s.ttl != 0) shortest = std::min(shortest, static_cast<uint32_t>(s.ttl));
    return shortest;
}

ExternalServiceDiscoveryIqHandler::ExternalServiceDiscoveryIqHandler(gloox::ClientBase& client,
                                                                     AccountServicesSession& session)
    : ExtensionIqHandler(client, kExtExternalServiceDiscovery), session_(session) {}

std::string ExternalServiceDiscoveryIqHandler::Request() {
    zumiLog("XMPP: External Service Discovery Request", 2);
    return requests_.Send(client_, gloox::IQ::Get, new ExternalServiceDiscovery());
}

void ExternalServiceDiscoveryIqHandler::Apply(const gloox::IQ& iq) {
    const auto* answer = iq.findExtension<ExternalServiceDiscovery>(kExtExternalServiceDiscovery);
    if (iq.subtype() != gloox::IQ::Result || !answer) {
        zumiLog("XMPP::ExternalServiceDiscoveryIqHandler: the service discovery failed", 1);
        return;
    }
    const std::vector<ExternalService> services = answer->services();
    zumiLog((ZumiFormat("XMPP::ExternalServiceDiscoveryIqHandler::handleIq, %1% turn server(s)") % services.size()).str(),
            2);
    // An empty list leaves the servers set earlier in place and reports no lifetime to the
    // session.
    if (!services.empty()) {
        ZumiTurnService::SetIceServers(services);
        session_.UpdatedIceServers(ExternalServiceDiscovery::ShortestLifetime(services));
    }
}

bool ExternalServiceDiscoveryIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::ExternalServiceDiscoveryIqHandler::handleIq", [&] {
        // A failed query is taken too: Apply logs it and the IQ still counts as handled.
        if (requests_.Take(client_, iq)) {
            Apply(iq);
            return true;
        }
        // Services pushed, or answered without a query of ours or by anyone but the own
        // server, are never taken.
        zumiLog((ZumiFormat("XMPP::ExternalServiceDiscoveryIqHandler::handleIq: unrequested services from %1% ignored") %
                 iq.from().full())
                    .str(),
                1);
        AnswerForbidden(client_, iq);
        return true;
    });
}

// Goes through the same Take check as handleIq, so neither entry point can apply services that
// were not asked for. The context number is not used.
void ExternalServiceDiscoveryIqHandler::handleIqID(const gloox::IQ& iq, int) { handleIq(iq); }

}  // namespace XMPP
