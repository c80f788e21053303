#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
ZumiCommandLineOptions& Options() {
    static ZumiCommandLineOptions options;
    return options;
}
std::string& Pending() {
    static std::string pending;
    return pending;
}
}  // namespace

ZumiCommandLineOptions& ZumiCommandLine() { return Options(); }

void ZumiResetCommandLineForTesting() {
    Options() = ZumiCommandLineOptions{};
    Pending().clear();
}

const std::string& ZumiPendingCommandText() { return Pending(); }
void ZumiSetPendingCommandText(const std::string& text) { Pending() = text; }

void ZumiApplyInstallValues(const ZumiInstallValues& values) {
    ZumiCommandLineOptions& o = Options();
    o.videoQuality = 14;
    if (!values.urlHelp.empty()) {
        // Kept within the help link's 1023 bytes without splitting a letter.
        std::string url = values.urlHelp;
        Utf8CutAtCharacter(url, 1023);
        o.helpUrl = std::move(url);
    }
    if (values.udpPort && *values.udpPort > 65535)
        zumiLog((ZumiFormat("Illegal UDPPort reg entry %d\n") % *values.udpPort).str(), 2);
    if (values.xmppServer) {
        if (!o.xmppServer) o.xmppServer.emplace();
        o.xmppServer->host = *values.xmppServer;
    }
}
