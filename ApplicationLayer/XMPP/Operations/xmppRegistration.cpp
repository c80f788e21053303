#include "ApplicationLayer/XMPP/Operations/xmppRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Operations/xmppOwnStatusLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"

namespace XMPP {

void RegisterXmpp() {
    RegisterSessionSignIn();
    ZumiHooks().xmppShutdown = ShutdownSession;
    RegisterOwnStatusLink();
}

}  // namespace XMPP
