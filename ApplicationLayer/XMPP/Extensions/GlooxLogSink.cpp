/*
 * Forwards gloox's log messages to zumiLog from construction to destruction, which register and
 * remove the object at the client's log instance.
 */
#include "ApplicationLayer/XMPP/Extensions/GlooxLogSink.h"

#include <gloox/clientbase.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

GlooxLogSink::GlooxLogSink(gloox::ClientBase& client, gloox::LogLevel level) : client_(client) {
    client_.logInstance().registerLogHandler(level, kAreas, this);
}

GlooxLogSink::~GlooxLogSink() { client_.logInstance().removeLogHandler(this); }

void GlooxLogSink::handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) {
    if ((area & kAreas) == 0) return;  // never the XML areas, whoever registered us
    // Errors become level 0, warnings 1 and the rest 2.
    const int ourLevel = level == gloox::LogLevelError ? 0 : level == gloox::LogLevelWarning ? 1 : 2;
    zumiLog((ZumiFormat("gloox(%1%): %2%") % static_cast<int>(area) % message).str(), ourLevel);
}

}  // namespace XMPP
