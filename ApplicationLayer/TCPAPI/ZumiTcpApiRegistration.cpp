#include "ApplicationLayer/TCPAPI/ZumiTcpApiRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/TCPAPI/ZumiApiEnvelope.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"

void RegisterTcpApi() {
    ZumiHooks().startTcpApi = [](int listenSocket) {
        // The key is in place before the first connection can be accepted.
        ZumiApiLoadKey();
        ZumiApiManager::Start(listenSocket);
    };
    ZumiHooks().stopTcpApi = [] { ZumiApiManager::Stop(); };
}
