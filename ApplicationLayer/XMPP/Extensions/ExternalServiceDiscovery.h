#pragma once
// STUN and TURN servers with their short-lived credentials, learnt from the account's server
// (XEP-0215, urn:xmpp:extdisco:2). The empty <services/> is the query; the answer lists the
// services, which go to the TURN service. Passwords stay in memory and out of the log.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Network/ZumiTurnService.h"

namespace XMPP {

class AccountServicesSession;

// One discovered service: host, type, port, ttl, username, password, transport.
using ExternalService = ZumiIceServer;

class ExternalServiceDiscovery : public Extension<ExternalServiceDiscovery, kExtExternalServiceDiscovery> {
public:
    static constexpr const char* kName = "XMPP::ExternalServiceDiscovery";
    static std::string BuildFilter();
    // Credentials older than this are renewed even when every service's ttl is longer.
    static constexpr uint32_t kLongestRefreshSeconds = 604800;

    // Null: the empty instance (prototype and query).
    explicit ExternalServiceDiscovery(const gloox::Tag* tag = nullptr);

    // Always the bare query, whatever the instance holds.
    gloox::Tag* tag() const override;

    const std::vector<ExternalService>& services() const { return services_; }

    // The shortest non-zero ttl (read as unsigned, so a negative one never wins), at most
    // kLongestRefreshSeconds.
    static uint32_t ShortestLifetime(const std::vector<ExternalService>& services);

private:
    std::vector<ExternalService> services_;
};

// Asks the account's own server for its services and hands the answer to the TURN service and
// its shortest lifetime to the session. Only the own server's answer to a query of ours
// counts: anyone else could point the calls at a relay of theirs.
class ExternalServiceDiscoveryIqHandler : public ExtensionIqHandler {
public:
    ExternalServiceDiscoveryIqHandler(gloox::ClientBase& client, AccountServicesSession& session);
    // The query, on the session's sender thread: IQ get to the account's server, tracked.
    // Returns its id.
    std::string Request();
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    void Apply(const gloox::IQ& iq);

    AccountServicesSession& session_;
    OwnServerRequests requests_;
};

}  // namespace XMPP
