#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"

#include "UIAbstraction/zumiUILockGate.h"

namespace {

bool Accepted(const std::string& accountName, const ZumiAutoAcceptInputs& in) {
    if (!in.isContact || accountName.empty()) return false;
    // The web page's list stands on its own: a kiosk's page turns answering on without the
    // user's own switch.
    if (in.webAccepts && in.webAccepts()) return true;
    if (!in.userSwitchOn) return false;
    if (in.acceptAll) return true;
    return in.listed && in.listed();
}

}  // namespace

bool ZumiIsAutoAcceptCaller(const std::string& accountName, const ZumiAutoAcceptInputs& in) {
    // A call answered by itself sends the camera and the microphone: not behind the PIN lock,
    // whichever list would have let it through (the user's own switch is off while locked,
    // a web page's list is not).
    return Accepted(accountName, in) && zumiUI::LockGateAllows("answering the call of " + accountName + " by itself");
}
