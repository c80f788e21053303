#pragma once
// gloox's log lines into the client's log. Only gloox's own class areas and user lines are
// taken: the XML areas carry whole stanzas, and with them sign-in tokens, TURN passwords and
// push secrets, so they never reach the log, at any verbosity.
#include <gloox/gloox.h>
#include <gloox/loghandler.h>

namespace gloox {
class ClientBase;
}

namespace XMPP {

class GlooxLogSink : public gloox::LogHandler {
public:
    static constexpr int kAreas = gloox::LogAreaAllClasses | gloox::LogAreaUser;

    // Registers itself with the client's log for `level` and above; must not outlive the client.
    explicit GlooxLogSink(gloox::ClientBase& client, gloox::LogLevel level = gloox::LogLevelDebug);
    ~GlooxLogSink() override;
    GlooxLogSink(const GlooxLogSink&) = delete;
    GlooxLogSink& operator=(const GlooxLogSink&) = delete;

    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;

private:
    gloox::ClientBase& client_;
};

}  // namespace XMPP
