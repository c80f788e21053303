#pragma once
// Receives Jingle IQs and keeps the sessions, keyed by (remote full JID, sid).
//
// - Only a session-initiate makes a session (handleIncomingSession, then its action), once the
//   handler admits it; one it refuses is answered "service-unavailable" and leaves nothing, and
//   a peer (bare JID) holds at most kMaxSessionsPerPeer sessions ("resource-constraint"). Any other
//   action on an unknown (sender, sid), or on a sid known for another peer, is answered with
//   item-not-found and <unknown-session/>: a third party cannot act on someone else's session.
// - A session that ends (terminate sent or received, an error answer to its session-initiate)
//   leaves the table; handlers may keep their shared pointer.
// - Requests are acknowledged with the request's id before the handler runs. Answers to the
//   actions we send are matched by id and, since gloox matches ids alone, by their sender.
//
// The table has its own lock; handlers are called without it, on the receive thread. The
// manager must not outlive the client, and registers the payload, its IQ handler and the
// feature "urn:xmpp:jingle:1" while it lives.
#include <gloox/gloox.h>
#include <gloox/iqhandler.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"

namespace gloox {
class ClientBase;
}

namespace XMPP {
class ExtensionRegistry;
}

namespace XMPP::Jingle {

class SessionManager : public gloox::IqHandler {
public:
    // A call has one session, two while offers cross; the rest are stale or a flood.
    static constexpr size_t kMaxSessionsPerPeer = 8;

    // `registry` registers the payload on `client`; both, and `handler`, must outlive the manager.
    SessionManager(gloox::ClientBase& client, ExtensionRegistry& registry, SessionHandler& handler);
    ~SessionManager() override;
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Takes a prototype (null is ignored) and announces its features.
    void registerPlugin(std::unique_ptr<Plugin> plugin);

    // The session with `callee` (a full JID: answers must come from the address asked) under
    // `sid`, made when there is none yet; null for an invalid callee or an empty sid. The
    // initiator defaults to our own JID.
    std::shared_ptr<Session> createSession(const gloox::JID& callee, const std::string& sid,
                                           const gloox::JID& initiator = gloox::JID());
    std::shared_ptr<Session> findSession(const gloox::JID& remote, const std::string& sid) const;
    // Drops the session from the table; it sends nothing afterwards.
    void discardSession(const gloox::JID& remote, const std::string& sid);
    size_t sessionCount() const;

    const PluginFactory& factory() const { return factory_; }

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    friend class Session;
    using Key = std::pair<std::string, std::string>;  // remote full JID, sid

    // Sends the action of `session` and tracks its answer.
    bool send(const std::shared_ptr<Session>& session, Action action, PluginList plugins);
    void drop(Session& session);
    void answerUnknownSession(const gloox::IQ& iq);
    void answerBadRequest(const gloox::IQ& iq);
    void answerError(const gloox::IQ& iq, gloox::StanzaErrorType type, gloox::StanzaError condition);

    gloox::ClientBase& client_;
    ExtensionRegistry& registry_;
    SessionHandler& handler_;
    bool registered_ = false;
    PluginFactory factory_;

    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Session>> sessions_;
    struct Pending {
        std::weak_ptr<Session> session;
        std::string remote;
        Action action = InvalidAction;
    };
    std::map<std::string, Pending> pending_;  // by IQ id
};

}  // namespace XMPP::Jingle
