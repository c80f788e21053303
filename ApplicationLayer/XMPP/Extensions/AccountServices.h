#pragma once
// What the account-service handlers (sign-in token, TURN discovery, test responder, push,
// unread counters, archive deletion) share: the rule for "sent by the account's own server",
// the session interface through which they act, and the address helpers they use.
#include <gloox/iq.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "ApplicationLayer/XMPP/xmppRoomNames.h"

namespace gloox {
class ClientBase;
class JID;
class StanzaExtension;
}  // namespace gloox

namespace XMPP {

class ExtensionRegistry;

// True for a stanza the account's own server sent: no `from` (the server speaks for the
// account), exactly the server's domain, or the account's bare JID without a resource.
// Another resource of the same account, another user or a component does not count: any of
// them can address an IQ to us with a guessed id.
bool IsFromOwnServer(gloox::ClientBase& client, const gloox::JID& from);

// For a handler that acts only on the own server's IQs: true (after a log line naming `where`
// and, for a get or set, a forbidden answer) when someone else sent `iq`.
bool RefusedNotOwnServer(gloox::ClientBase& client, const gloox::IQ& iq, const char* where);

// The requests a handler sent to the own server and still waits for. Sent without gloox's
// tracking, which ends with the first answer carrying the id whoever sent it: an id stays
// ours until the own server answers it.
class OwnServerRequests {
public:
    // Sends an IQ of `type` with `extension` to the account's server; returns its id.
    std::string Send(gloox::ClientBase& client, gloox::IQ::IqType type, gloox::StanzaExtension* extension);
    // True, once, for the own server's answer to one of the requests; false for anything else.
    bool Take(gloox::ClientBase& client, const gloox::IQ& iq);

private:
    std::mutex mutex_;
    std::set<std::string> pending_;
};

// What the handlers need of the XMPP session. Each call returns at once: the session queues
// requests for its sender thread.
class AccountServicesSession {
public:
    virtual ~AccountServicesSession() = default;
    // The XMPP client signs in with `password` from its next sign-in on; with `isTokenPair`
    // the text is "token series".
    virtual void SetTokenPassword(const std::string& password, bool isTokenPair) = 0;
    // Queues the invalidation of a replaced pair (SendInvalidateToken).
    virtual void InvalidateLoginToken(const std::string& token, const std::string& series) = 0;
    // A new pair is in place: the clinic services sign in again with it.
    virtual void InitClinicPresence() = 0;
    // Takes the login UUID (made and saved first when there is none) and queues the enabling
    // request (SendPushEnable).
    virtual void EnablePush(const std::string& jid, const std::string& node, const std::string& secret) = 0;
    // The shortest credential lifetime of a TURN discovery answer, in seconds: times the next query.
    virtual void UpdatedIceServers(uint32_t seconds) = 0;
    // The test-responder event for the session's worker: a user id, or "unavailable".
    virtual void OnTestResponder(const std::string& responder) = 0;
};

// Sends an IQ of `type` carrying `extension` (owned by the IQ) to the account's server, with
// a fresh id and no result handler: the answer reaches the handler of the extension's type.
// Returns the id. Run on the session's sender thread.
std::string SendServerIq(gloox::ClientBase& client, gloox::IQ::IqType type, gloox::StanzaExtension* extension);

// The user id of an XMPP address: "name@<domain>" gives "name"; a text without "@" is kept;
// any other address is kept whole.
std::string AddressToUserId(const std::string& address, const std::string& domain);

// The received extensions of the account services, registered once per client (the archive
// registers its own, see MessageArchive.h).
void RegisterAccountServiceExtensions(ExtensionRegistry& registry);

}  // namespace XMPP
