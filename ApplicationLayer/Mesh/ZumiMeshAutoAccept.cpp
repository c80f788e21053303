#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"

#include "Tools/Text/zumiStringUtils.h"

bool ZumiIsAutoAcceptCaller(const std::string& accountName, const ZumiAutoAcceptInputs& in) {
    if (!in.userSwitchOn || !in.isContact || accountName.empty()) return false;
    if (in.webListActive)
        for (const std::string& pattern : in.webPatterns)
            if (WildcardMatch(pattern, accountName, true)) return true;
    if (in.acceptAll) return true;
    return in.listed && in.listed();
}
