#include "xmpp-rig/EveryExtension.h"

#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"

namespace xmpprig {

namespace {

// Admits every caller: the handlers then run their whole road.
struct OpenSession : XMPP::CallSignalSession {
    bool IsCallAllowedFrom(const gloox::JID&) override { return true; }
    void RefreshExternalServicesIfStale() override {}
};

// Takes every Jingle action and keeps few sessions, so a long fuzz run does not pile them up.
struct QuietJingle : XMPP::Jingle::SessionHandler {
    XMPP::Jingle::SessionManager* manager = nullptr;
    void handleSessionAction(XMPP::Jingle::Action, const std::shared_ptr<XMPP::Jingle::Session>& session,
                             const XMPP::Jingle::Session::Jingle&) override {
        if (manager && manager->sessionCount() > 16) manager->discardSession(session->remote(), session->sid());
    }
    void handleSessionActionError(XMPP::Jingle::Action, const std::shared_ptr<XMPP::Jingle::Session>&,
                                  const gloox::Error*) override {}
    void handleIncomingSession(const std::shared_ptr<XMPP::Jingle::Session>&) override {}
};

}  // namespace

struct EveryExtension::Parts {
    explicit Parts(gloox::ClientBase& client)
        : registry(client),
          legacy(client, session),
          response(client),
          reject(client),
          jingle(client, registry, jingleHandler) {
        XMPP::RegisterReceivedExtensions(registry);
        registry.Register<XMPP::EntityTimeStanza>();  // registered by the session's entity-time component
        jingleHandler.manager = &jingle;
        XMPP::Jingle::RegisterJinglePlugins(jingle);
    }
    XMPP::ExtensionRegistry registry;
    OpenSession session;
    XMPP::CallRequestLegacyIqHandler legacy;
    XMPP::CallResponseIqHandler response;
    XMPP::CallRejectIqHandler reject;
    QuietJingle jingleHandler;
    XMPP::Jingle::SessionManager jingle;
};

EveryExtension::EveryExtension(gloox::ClientBase& client) : parts_(std::make_unique<Parts>(client)) {}

EveryExtension::~EveryExtension() = default;

}  // namespace xmpprig
