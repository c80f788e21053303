#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

void LogNotAttached(const char* name, const std::string& why) {
    zumiLog((ZumiFormat("%1%::newInstance: not attached: %2%") % name % why).str(), 1);
}

}  // namespace XMPP
