#include "xmpp-rig/EveryExtension.h"

#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"

namespace xmpprig {

namespace {

// Admits every caller: the handlers then run their whole road.
struct OpenSession : XMPP::CallSignalSession {
    bool IsCallAllowedFrom(const gloox::JID&) override { return true; }
    void RefreshExternalServicesIfStale() override {}
};

}  // namespace

struct EveryExtension::Parts {
    explicit Parts(gloox::ClientBase& client)
        : registry(client), legacy(client, session), response(client), reject(client) {
        XMPP::RegisterReceivedExtensions(registry);
        registry.Register<XMPP::EntityTimeStanza>();  // registered by the session's entity-time component
    }
    XMPP::ExtensionRegistry registry;
    OpenSession session;
    XMPP::CallRequestLegacyIqHandler legacy;
    XMPP::CallResponseIqHandler response;
    XMPP::CallRejectIqHandler reject;
};

EveryExtension::EveryExtension(gloox::ClientBase& client) : parts_(std::make_unique<Parts>(client)) {}

EveryExtension::~EveryExtension() = default;

}  // namespace xmpprig
