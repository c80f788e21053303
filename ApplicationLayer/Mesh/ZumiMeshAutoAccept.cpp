#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"

#include "Tools/Text/zumiStringUtils.h"

bool ZumiIsAutoAcceptCaller(const std::string& accountName, const ZumiAutoAcceptInputs& in) {
    if (!in.isContact || accountName.empty()) return false;
    // The web page's list stands on its own: a kiosk's page turns answering on without the
    // user's own switch.
    if (in.webListActive)
        for (const std::string& pattern : in.webPatterns)
            if (WildcardMatch(pattern, accountName, true)) return true;
    if (!in.userSwitchOn) return false;
    if (in.acceptAll) return true;
    return in.listed && in.listed();
}
