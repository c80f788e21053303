#include "ApplicationLayer/Network/ZumiNetworkChecker.h"

#include <atomic>

#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace NetworkChecker {

namespace {

std::atomic<bool> gAdviceShown{false};

// A widely available public site: reachable whenever the Internet is.
constexpr const char* kDefaultPublicSite = "https://www.wikipedia.org/";

// Only the status counts. A page is read no further than this, and a site that stops
// answering lets go of the check: it runs on a thread of the shared pool, which the pin and
// vCard answers need too, and a site that streams or stalls would keep that thread for good.
constexpr uint32_t kPageBytesRead = 64 * 1024;
constexpr long kConnectLimitS = 10;
constexpr long kTransferLimitS = 30;

int32_t Get(const char* name, const std::string& url) {
    try {
        zmt::URL_GETer getter;
        getter.label = name;
        getter.max_body = kPageBytesRead;
        curl_easy_setopt(getter.handle, CURLOPT_CONNECTTIMEOUT, kConnectLimitS);
        curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, kTransferLimitS);
        getter.Run(url);
        return getter.http_status;
    } catch (const std::exception& e) {
        zumiLog(std::string("NetworkChecker: ") + name + ": " + e.what(), 1);
        return -1;
    }
}

}  // namespace

std::string PublicSiteUrl() {
    const char* configured = GetInstallSettings().networkCheckUrl;
    return configured[0] ? std::string(configured) : std::string(kDefaultPublicSite);
}

bool CheckWeb() {
    const int32_t status = Get("generic website", PublicSiteUrl());
    zumiLog((ZumiFormat("NetworkChecker: web check %1%") % status).str(), 2);
    return status == 200;
}

bool CheckServer() {
    const int32_t status = Get("zumi webserver", "https://" + CurrentXmppDomain() + "/http-bind");
    zumiLog((ZumiFormat("NetworkChecker: zumi check %1%") % status).str(), 2);
    return status == 200;
}

void FirewallAdvice() {
    if (gAdviceShown.load()) return;
    if (!CheckWeb()) return;
    const std::string text =
        (ZumiFormat(tr("You appear to be behind a firewall. Please check with a network administrator to ensure %1% is "
                       "accessible.\n\n",
                       "[inaccessibleCheckFirewall] Likely behind a firewall, check with administrator message (with "
                       "extra line space for additional trailing message)")) %
         "Zumi")
            .str();
    // Two checks may overlap (a slow one and the next reconnect's): one advice only.
    if (gAdviceShown.exchange(true)) return;
    zumiUI::SetFirewallMessage(text);
    CheckServer();
    zumiLog("NetworkChecker: Behind a firewall", 1);
}

void CheckFirewall() {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::State::ReconnectWorker").submit([] {
        FirewallAdvice();
    });
}

void ClearFirewallAdvice() {
    if (gAdviceShown.exchange(false)) zumiUI::SetFirewallMessage("");
}

bool FirewallAdviceShown() { return gAdviceShown.load(); }

}  // namespace NetworkChecker
