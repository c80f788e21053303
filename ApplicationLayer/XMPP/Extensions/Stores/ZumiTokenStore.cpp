/*
 * Keeps the sign-in token pair in three places that are written separately. Store updates the
 * configuration and the runtime settings, Stored reads back from the configuration alone, and
 * KeepForCrashRestart passes the pair to the restart record through a hook.
 */
#include "ApplicationLayer/XMPP/Extensions/Stores/ZumiTokenStore.h"

#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

TokenPair ZumiTokenStore::Stored() {
    ZumiConfig& config = ZumiConfig::Instance();
    // The returned pair is built before the guard is released, so both fields are read under the
    // lock.
    std::lock_guard<std::recursive_mutex> g(config.lock);
    return {config.authtoken, config.authseries};
}

void ZumiTokenStore::Store(const TokenPair& pair) {
    ZumiConfig& config = ZumiConfig::Instance();
    config.SetAuthToken(pair.token);
    config.SetAuthSeries(pair.series);
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.loginToken = pair.token;
    rs.loginTokenSeries = pair.series;
}

void ZumiTokenStore::KeepForCrashRestart(const TokenPair& pair) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    // API and web logins leave the restart record untouched.
    if (rs.apiLogin || rs.webLogin) return;
    const LoginCollaborators hooks = LoginCollaborators::Get();
    // The runtime user name stands in only when the hook is unset; a hook that returns an empty
    // name ends in the skip below.
    const std::string account = hooks.signedInAccountName ? hooks.signedInAccountName() : rs.userName.get();
    if (!hooks.setRestartInfo) {
        zumiLog("XMPP::ZumiTokenStore: crash restart record not in this build, skipped", 2);
        return;
    }
    if (account.empty()) {
        zumiLog("XMPP::ZumiTokenStore: no signed-in account, crash restart record not updated", 1);
        return;
    }
    hooks.setRestartInfo(true, account, pair.token, pair.series);
}

}  // namespace XMPP
