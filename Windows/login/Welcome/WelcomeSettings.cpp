/*
 * Builds the addresses the sign-in pages show from a host and a path. The user-services host comes
 * from the server if it has named one, then from the install value, then from the built-in
 * default; the support host has only the last two steps. The server's value arrives through a
 * registered target and is kept under a lock, because it can be delivered while a page asks for an
 * address.
 */
#include "Windows/login/Welcome/WelcomeSettings.h"

#include <json/value.h>

#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Windows/login/Welcome/WelcomeEvents.h"

namespace {
std::mutex gSettingsLock;
std::string gUserServicesHost;  // empty until the server names one

std::string WelcomeInstallValue(const char* name, const std::string& fallback) {
    std::string value;
    // An absent install value and an empty one both give the fallback.
    return ReadClientRegistryStringSilently(name, value) && !value.empty() ? value : fallback;
}

std::string HttpsUrl(const std::string& host, const std::string& path) {
    if (host.empty()) {
        zumiLog("WelcomeSettings: no host configured for " + path, 0);
        return {};
    }
    const std::string base = HttpsBaseUrl(host);
    if (base.empty()) {
        zumiLog("WelcomeSettings: host refused, it does not use https", 0);
        return {};
    }
    // Nothing is put between the two, so the path brings its own leading slash, as "/support"
    // does.
    return base + path;
}
}  // namespace

void WelcomeSettingsRegister() {
    // The running machine shows it on the splash; a machine that starts later asks for it.
    ServerParameters::RegisterTarget(kServiceUnreachableTarget, [](const Json::Value& value) {
        EventDataServiceUnreachable data;
        data.unreachable = value.asBool();
        DispatchWelcomeEvent(WelcomeEvent::ServiceUnreachable, &data);
    });
    ServerParameters::RegisterTarget("Welcome.userServicesUrl", [](const Json::Value& value) {
        // A value that is not a string leaves the earlier host in force, while an empty string
        // clears it and brings the install value back.
        if (!value.isString()) return;
        std::lock_guard<std::mutex> g(gSettingsLock);
        gUserServicesHost = value.asString();
    });
}

std::string WelcomeUserServicesUrl(const std::string& path) {
    std::string host;
    {
        std::lock_guard<std::mutex> g(gSettingsLock);
        host = gUserServicesHost;
    }
    if (host.empty()) host = WelcomeInstallValue("UserServicesHost", zumi::constants::kBuiltInWebServiceHost);
    return HttpsUrl(host, path);
}

std::string WelcomeSupportUrl(const std::string& path) {
    return HttpsUrl(WelcomeInstallValue("SupportHost", zumi::constants::kBuiltInWebServiceHost), path);
}

std::string WelcomeHelpUrl() {
    const std::string given = ZumiCommandLine().helpUrl;
    // A help address given at start is used as it stands; only the fallback is built from the
    // support host.
    return given.empty() ? WelcomeSupportUrl("/support") : given;
}

bool WelcomeServiceUnreachable() {
    const Json::Value value = ServerParameters::DeliveredValue(kServiceUnreachableTarget);
    // Until the server parameter has been delivered as a bool this reads as false, so a machine
    // starting early shows no warning.
    return value.isBool() && value.asBool();
}

std::string WelcomeSupportEmail() { return WelcomeInstallValue("SupportEmail", "support@zumi.com"); }

void WelcomeSettingsResetForTesting() {
    ServerParameters::UnregisterTarget("Welcome.userServicesUrl");
    std::lock_guard<std::mutex> g(gSettingsLock);
    gUserServicesHost.clear();
}
