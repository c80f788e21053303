#pragma once
// Where the session hands the Jingle actions it receives. The session's manager is made with
// the client, before the owner of peer calls may exist: it forwards to whatever handler is
// registered when an action arrives, and drops the action (refuses a new session) while none is.
// A conference's sessions have a handler of their own: whatever comes from an address of the
// joined conference goes there, the rest to peer calls.
#include <gloox/jid.h>

#include <memory>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"

namespace XMPP::Jingle {

class PeerSessionHandler : public SessionHandler, public ZumiHookSlot<PeerSessionHandler> {};

class ConferenceSessionHandler : public SessionHandler, public ZumiHookSlot<ConferenceSessionHandler> {
public:
    // Whether `from` speaks for the joined conference (its room, its focus): its actions are
    // this handler's to take or refuse, never a peer call's.
    virtual bool ownsAddress(const gloox::JID& from) = 0;
};

class ForwardingSessionHandler : public SessionHandler {
public:
    void handleSessionAction(Action action, const std::shared_ptr<Session>& session, const Session::Jingle& jingle) override {
        if (!session) return;
        if (auto h = ForRemote(session->remote())) h->handleSessionAction(action, session, jingle);
    }
    void handleSessionActionError(Action action, const std::shared_ptr<Session>& session,
                                  const gloox::Error* error) override {
        if (!session) return;
        if (auto h = ForRemote(session->remote())) h->handleSessionActionError(action, session, error);
    }
    // Without a handler nothing can take a session.
    bool admitSession(const gloox::JID& from, const Session::Jingle& jingle) override {
        auto h = ForRemote(from);
        return h && h->admitSession(from, jingle);
    }
    void handleIncomingSession(const std::shared_ptr<Session>& session) override {
        if (!session) return;
        if (auto h = ForRemote(session->remote())) h->handleIncomingSession(session);
    }

private:
    static std::shared_ptr<SessionHandler> ForRemote(const gloox::JID& from) {
        if (auto c = ConferenceSessionHandler::Get(); c && c->ownsAddress(from)) return c;
        return PeerSessionHandler::Get();
    }
};

}  // namespace XMPP::Jingle
