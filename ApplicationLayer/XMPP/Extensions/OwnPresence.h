#pragma once
// The user's own presence, sent by us and not by gloox, which knows no invisible type.
//
// Invisibility goes out as a presence of type "invisible". A server that does not take it
// answers with an error and leaves the user as visible as before, while the status would say
// invisible: that refusal is reported (the caller shows the status as not applied) and
// invisibility is not sent again on this connection (Send refuses it, nothing is sent).
//
//   XMPP::OwnPresence::SuppressInitialPresence(client);   // before connecting
//   XMPP::OwnPresence own(client, [](XMPP::PresenceKind) { /* not applied */ });
//   … connected:
//   own.Send(XMPP::PresenceKind::Available);              // the initial presence, each connect
//   if (!own.Send(XMPP::PresenceKind::Invisible)) { /* not applied */ }
//
// Calls come from the sender thread and the receive thread; a lock of its own guards the state.
#include <gloox/gloox.h>
#include <gloox/presencehandler.h>

#include <functional>
#include <mutex>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"

namespace gloox {
class Client;
class ClientBase;
class JID;
}  // namespace gloox

namespace XMPP {

class OwnPresence : public gloox::PresenceHandler {
public:
    // Called on the receive thread when the server refused a presence of that kind.
    using NotApplied = std::function<void(PresenceKind)>;

    // Registers itself as a presence handler; must not outlive the client.
    OwnPresence(gloox::ClientBase& client, NotApplied notApplied);
    ~OwnPresence() override;
    OwnPresence(const OwnPresence&) = delete;
    OwnPresence& operator=(const OwnPresence&) = delete;

    // Before connecting: gloox then sends no initial presence of its own (it would be visible).
    static void SuppressInitialPresence(gloox::Client& client);

    // False once the server has refused an invisible presence of this client.
    bool InvisibleOffered() const;

    // Sends the own presence (available, chat, away, dnd, xa, unavailable or invisible) with
    // a fresh id. False, and nothing sent, for another kind, or for invisible once the server
    // has refused it.
    // With `idleSince` (XEP-0082 time) the presence carries an idle element.
    bool Send(PresenceKind kind, const std::string& status = {}, int priority = 0, const std::string& idleSince = {});

    void handlePresence(const gloox::Presence& presence) override;

private:
    // No from, the own server, the own bare or full JID.
    bool FromOwnServer(const gloox::JID& from) const;

    gloox::ClientBase& client_;
    NotApplied notApplied_;
    mutable std::mutex mutex_;
    bool invisibleOffered_ = true;
    std::string invisibleId_;  // the last invisible presence sent, until refused or replaced
};

}  // namespace XMPP
