#pragma once
// IQs the way every handler and sender of ours uses them.
// - Sending: NewIq gives the IQ a fresh id (Prosody refuses IQs without one). An answer is
//   matched by gloox on the id alone, so a tracked handler compares `from` with the address
//   asked.
// - Receiving: a handler that takes a get or set answers it (empty result, or forbidden when
//   it refuses the sender); results and errors are never answered.
#include <gloox/iq.h>
#include <gloox/iqhandler.h>

#include <exception>
#include <memory>
#include <string>

namespace gloox {
class ClientBase;
class JID;
class StanzaExtension;
}  // namespace gloox

namespace XMPP {

// An IQ of `type` to `to` with the client's next id, carrying `extension` (owned by the IQ).
std::unique_ptr<gloox::IQ> NewIq(gloox::ClientBase& client, gloox::IQ::IqType type, const gloox::JID& to,
                gloox::StanzaExtension* extension);

bool IsRequest(const gloox::IQ& iq);  // get or set

// Both do nothing for a result or an error.
void AnswerResult(gloox::ClientBase& client, const gloox::IQ& iq);
void AnswerForbidden(gloox::ClientBase& client, const gloox::IQ& iq);

void LogHandlerException(const char* where, const std::string& what);

// Runs a handler body; an exception never reaches gloox's receive loop: it is logged and the
// IQ counts as handled.
template <class Body>
bool HandleGuarded(const char* where, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        LogHandlerException(where, e.what());
    } catch (...) {
        LogHandlerException(where, "unknown exception");
    }
    return true;
}

// An IqHandler registered with one client for one extension type while it lives. It must not
// outlive the client.
class ExtensionIqHandler : public gloox::IqHandler {
public:
    ExtensionIqHandler(gloox::ClientBase& client, int extensionType);
    ~ExtensionIqHandler() override;
    ExtensionIqHandler(const ExtensionIqHandler&) = delete;
    ExtensionIqHandler& operator=(const ExtensionIqHandler&) = delete;

protected:
    gloox::ClientBase& client_;

private:
    int type_;
};

}  // namespace XMPP
