#include "xmpp-rig/EveryExtension.h"

#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"

namespace xmpprig {

namespace {

// Admits every caller: the handlers then run their whole road.
struct OpenSession : XMPP::CallSignalSession {
    bool IsCallAllowedFrom(const gloox::JID&) override { return true; }
    void RefreshExternalServicesIfStale() override {}
};

// Account services that take everything and keep nothing.
struct QuietAccount : XMPP::AccountServicesSession, XMPP::TokenStore, XMPP::ArchiveSink {
    void SetTokenPassword(const std::string&, bool) override {}
    void InvalidateLoginToken(const std::string&, const std::string&) override {}
    void InitClinicPresence() override {}
    void EnablePush(const std::string&, const std::string&, const std::string&) override {}
    void UpdatedIceServers(uint32_t) override {}
    void OnTestResponder(const std::string&) override {}
    XMPP::TokenPair Stored() override { return {}; }
    void Store(const XMPP::TokenPair&) override {}
    void KeepForCrashRestart(const XMPP::TokenPair&) override {}
    void OnArchivedMessage(const std::string&, const XMPP::MsgArchiveMessageResult&) override {}
    void OnArchivePageEnd(const std::string&, const XMPP::ArchivePageEnd&) override {}
    void OnArchivePreferences(const XMPP::MessageArchivePreference&) override {}
    void OnChatDeleted(const std::string&, bool, const std::string&) override {}
};

}  // namespace

struct EveryExtension::Parts {
    explicit Parts(gloox::ClientBase& client)
        : base(client), registry(client), legacy(client, session), response(client), reject(client) {
        XMPP::RegisterReceivedExtensions(registry);
        registry.Register<XMPP::EntityTimeStanza>();  // registered by the session's entity-time component
        XMPP::RegisterAccountServiceExtensions(registry);
    }
    gloox::ClientBase& base;
    XMPP::ExtensionRegistry registry;
    OpenSession session;
    XMPP::CallRequestLegacyIqHandler legacy;
    XMPP::CallResponseIqHandler response;
    XMPP::CallRejectIqHandler reject;
    QuietAccount account;
    XMPP::LoginTokenIqHandler loginToken{base, account, account};
    XMPP::ExternalServiceDiscoveryIqHandler turn{base, account};
    XMPP::TestResponderIqHandler testResponder{base, account};
    XMPP::SoftwareVersionIqHandler version{base};
    XMPP::PushRegIqHandler pushReg{base, account};
    XMPP::PushEnableIqHandler pushEnable{base};
    XMPP::UnreadCountIqHandler unread{base};
    XMPP::MessageArchive archive{base, registry, account};
    XMPP::DirectorySearch directory{base};
};

EveryExtension::EveryExtension(gloox::ClientBase& client) : parts_(std::make_unique<Parts>(client)) {}

EveryExtension::~EveryExtension() = default;

}  // namespace xmpprig
