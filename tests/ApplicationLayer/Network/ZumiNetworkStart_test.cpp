// The names the network manager looks up at once when it starts, so that the first sign-in and
// connection find them in the resolver's cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Network/ZumiNetworkStart.h"
#include "ApplicationLayer/ZodeZU.h"

namespace {

TEST(ZumiNetworkWarmUp, TheServiceOwnAnalyticsHostIsWarmedOnlyForTheServiceOwnWebApi) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const std::string savedBaseUrl = rs.webApiBaseUrl.get();
    const std::string savedDomain = GetZodeZUDomain();
    SetZodeZUDomain("zumi.com");
    struct Case {
        const char* webApiBaseUrl;
        const char* xmppServer;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"https://app.zumi.com", "xmpp.zumi.com", {"xmpp.zumi.com", "app.zumi.com", "zodezu.zumi.com"}},
        // A deployment of its own: its analytics host is not known yet, the service's is not asked for.
        {"https://zumi.example.org", "chat.example.org", {"chat.example.org", "zumi.example.org"}},
        {"https://127.0.0.1:8443", "127.0.0.1", {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webApiBaseUrl);
        rs.webApiBaseUrl = c.webApiBaseUrl;
        EXPECT_EQ(ZumiNetworkWarmUpHosts(c.xmppServer), c.hosts);
    }
    rs.webApiBaseUrl = savedBaseUrl;
    SetZodeZUDomain(savedDomain);
}

}  // namespace
