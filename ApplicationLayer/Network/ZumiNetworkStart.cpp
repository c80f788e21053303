#include "ApplicationLayer/Network/ZumiNetworkStart.h"

#include <exception>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiSessionSettings.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Platform/Screen.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiProxyRules.h"

namespace {
std::mutex gStartedLock;
// Never deleted: the manager's statics may be reached until the process ends.
ZumiNetworkManager* gStarted = nullptr;
}  // namespace

ZumiNetworkSwitches ZumiNetworkSwitchesFromSettings() {
    const ZumiCommandLineOptions& o = ZumiCommandLine();
    ZumiNetworkSwitches s;
    s.noTurn = o.noTurn;
    s.forceTurn = o.forceTurn;
    s.turnOverTcp = o.forceHttp;
    s.turnOverTls = o.forceTls;
    // "-disable_p2p_webrtc" sends peer calls over the legacy transport.
    const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    s.disableP2PWebRTC = rs.enableP2PLegacy;
    s.forceTURNVideoBridge = rs.forceTURNVideoBridge;
    if (o.customTurn && o.turnServer) s.turnServerHost = o.turnServer->host;
    if (o.xmppServerAddress && !o.xmppServerAddress->host.empty())
        s.xmppServerHost = o.xmppServerAddress->host;
    else if (o.xmppServer)
        s.xmppServerHost = o.xmppServer->host;
    return s;
}

std::vector<std::string> ZumiNetworkWarmUpHosts(const std::string& xmppServerHost) {
    std::vector<std::string> hosts;
    auto add = [&hosts](const std::string& host) {
        if (host.empty()) return;
        for (const auto& known : hosts)
            if (known == host) return;
        hosts.push_back(host);
    };
    add(xmppServerHost.empty() ? CurrentXmppDomain() : xmppServerHost);
    const std::string webApiHost = ParseUrlTarget(ZumiRuntimeSettings::Instance().webApiBaseUrl.get()).host;
    add(webApiHost);
    // The analytics queue's host is the built-in one until the server's parameters name another,
    // which is only right for the service's own web API: a deployment of its own (or a test's)
    // must not send look-ups for the service's names.
    if (webApiHost == zumi::constants::kBuiltInWebServiceHost) add("zodezu." + GetZodeZUDomain());
    return hosts;
}

bool ZumiStartNetworkManager() {
    {
        std::lock_guard<std::mutex> g(gStartedLock);
        if (gStarted) {
            zumiLog("ZumiStartNetworkManager: the network manager already runs", 1);
            return true;
        }
        ZumiNetworkManagerConfig config;
        config.switches = ZumiNetworkSwitchesFromSettings();
        config.warmUpHosts = ZumiNetworkWarmUpHosts(config.switches.xmppServerHost);
        // Peers size what they send us by it; without a display it stays 0x0.
        zplat::VirtualScreenSize(config.screenWidth, config.screenHeight);
        try {
            gStarted = new ZumiNetworkManager(config);
        } catch (const std::exception& e) {
            zumiLog(std::string("ZumiStartNetworkManager: the network manager could not be set up: ") + e.what(), 0);
            return false;
        } catch (...) {
            zumiLog("ZumiStartNetworkManager: the network manager could not be set up", 0);
            return false;
        }
    }
    LoginCollaborators login = LoginCollaborators::Get();
    login.networkLogout = [] { ZumiNetworkManager::Logout(); };
    // A restored sign-in that fails leaves the settings as a sign-out does.
    login.resetSessionState = ResetSessionSettings;
    LoginCollaborators::Set(login);
    return true;
}

void ZumiStopNetworkManager() {
    ZumiNetworkManager* manager;
    {
        std::lock_guard<std::mutex> g(gStartedLock);
        manager = gStarted;
    }
    if (manager) manager->Shutdown();
}
