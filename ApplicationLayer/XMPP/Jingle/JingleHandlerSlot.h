#pragma once
// Where the session hands the Jingle actions it receives. The session's manager is made with
// the client, before the owner of peer calls may exist: it forwards to whatever handler is
// registered when an action arrives, and drops the action (refuses a new session) while none is.
#include <memory>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"

namespace XMPP::Jingle {

class PeerSessionHandler : public SessionHandler, public ZumiHookSlot<PeerSessionHandler> {};

class ForwardingSessionHandler : public SessionHandler {
public:
    void handleSessionAction(Action action, const std::shared_ptr<Session>& session, const Session::Jingle& jingle) override {
        if (auto h = PeerSessionHandler::Get()) h->handleSessionAction(action, session, jingle);
    }
    void handleSessionActionError(Action action, const std::shared_ptr<Session>& session,
                                  const gloox::Error* error) override {
        if (auto h = PeerSessionHandler::Get()) h->handleSessionActionError(action, session, error);
    }
    // Without a handler nothing can take a session.
    bool admitSession(const gloox::JID& from, const Session::Jingle& jingle) override {
        auto h = PeerSessionHandler::Get();
        return h && h->admitSession(from, jingle);
    }
    void handleIncomingSession(const std::shared_ptr<Session>& session) override {
        if (auto h = PeerSessionHandler::Get()) h->handleIncomingSession(session);
    }
};

}  // namespace XMPP::Jingle
