#pragma once
// The objects of the session that live exactly as long as one gloox client.
#include <gloox/privacymanager.h>
#include <gloox/privatexml.h>
#include <gloox/pubsubmanager.h>
#include <gloox/search.h>
#include <gloox/vcardmanager.h>

#include <functional>
#include <memory>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"

namespace XMPP {

// What the call handlers ask of the session. Contact security is not in this build: calls are
// refused until it is.
struct CallGate : CallSignalSession {
    explicit CallGate(std::function<void()> refresh) : refresh_(std::move(refresh)) {}
    bool IsCallAllowedFrom(const gloox::JID&) override { return false; }
    void RefreshExternalServicesIfStale() override { refresh_(); }

private:
    std::function<void()> refresh_;
};

// Destroyed before the client; the handlers (which unregister themselves) before the registry.
struct ClientObjects {
    ClientObjects(gloox::ClientBase& client, std::function<void()> refreshServices, const gloox::JID& roomService)
        : registry(client), gate(std::move(refreshServices)), callRequestLegacy(client, gate),
          callResponse(client), callReject(client), unreadCount(client), softwareVersion(client),
          pushEnable(client), mucSub(client, registry, roomService) {}

    ExtensionRegistry registry;
    CallGate gate;
    CallRequestLegacyIqHandler callRequestLegacy;
    CallResponseIqHandler callResponse;
    CallRejectIqHandler callReject;
    UnreadCountIqHandler unreadCount;
    SoftwareVersionIqHandler softwareVersion;
    PushEnableIqHandler pushEnable;
    MucSub::Manager mucSub;
    std::unique_ptr<gloox::PubSub::Manager> pubSub;
    std::unique_ptr<gloox::PrivateXML> privateXml;
    std::unique_ptr<gloox::VCardManager> vcards;
    std::unique_ptr<gloox::Search> search;
    std::unique_ptr<gloox::PrivacyManager> privacy;
};

}  // namespace XMPP
