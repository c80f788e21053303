// The session's gloox client and the objects that live as long as it; the transport of
// each connect.
#include <gloox/connectionbosh.h>
#include <gloox/disco.h>

#include <memory>

#include <mutex>
#include <string>

#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include <gloox/carbons.h>
#include <gloox/chatstate.h>
#include <gloox/delayeddelivery.h>
#include <gloox/forward.h>
#include <gloox/messageevent.h>
#include <gloox/xhtmlim.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"
#include "ApplicationLayer/XMPP/Extensions/PrivateStorage.h"
#include "ApplicationLayer/XMPP/Extensions/VCardType.h"
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Session/ClosingTcpConnection.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace XMPP {

namespace {
std::mutex& ResourceLock() {
    static std::mutex lock;
    return lock;
}
std::string& CachedResource() {
    static std::string resource;
    return resource;
}
}  // namespace

std::string GetXmppResource() {
    std::lock_guard<std::mutex> g(ResourceLock());
    std::string& resource = CachedResource();
    if (resource.empty()) {
        const ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        if (!s.multiLogin)
            resource = EquipmentResource::kPlainDesktop;
        else if (s.fixedResource)
            resource = EquipmentResource::TestResource();
        else
            resource = EquipmentResource::Generate(ProbeEquipmentDescription());
    }
    return resource;
}

void ResetXmppResource() {
    std::lock_guard<std::mutex> g(ResourceLock());
    CachedResource().clear();
}

void RegisterSessionExtensions(ExtensionRegistry& registry) {
    // gloox's own readers of what a chat message carries.
    registry.Register<gloox::XHtmlIM>();
    registry.Register<gloox::DelayedDelivery>();
    registry.Register(std::make_unique<gloox::ChatState>(gloox::ChatStateInvalid));
    registry.Register(std::make_unique<gloox::MessageEvent>(gloox::MessageEventCancel));
    registry.Register<gloox::Forward>();
    registry.Register<gloox::Carbons>();
    registry.Register<RosterQuery>();
    registry.Register<PrivateStorage>();
    registry.Register<VCardType>();
    registry.Register<EntityTimeStanza>();
    registry.Register<ShareDesktopRequest>();
    registry.Register<ShareDesktopResponse>();
    registry.Register<MeetingLeave>();
    registry.Register<MeetingRequest>();
    registry.Register<MeetingResponse>();
    RegisterJitsiPresenceExtensions(registry);
    RegisterMeetingControlExtensions(registry);
}

void MuteByFocus(const gloox::JID& from, const gloox::JID& actor) {
    const MeetingHooks hooks = MeetingHooks::Get();
    if (MeetingHookPresent(hooks.audioMuteByFocus, "mute by the focus")) hooks.audioMuteByFocus(from, actor);
}

void State::CreateNewClient() {
    zumiLog("XMPP::State::SessionWorker: Starting new server connection", 2);
    StampConnectionMilestone(ConnectionMilestone::SessionWorker);
    ZUMI_ASSERT(connected_ == false);
    ZUMI_ASSERT(client_ == nullptr);
    if (client_) DeleteClient(UndeliveredChats::kKeep);

    gloox::JID jid(jid_);
    jid.setResource(std::string());
    client_ = std::make_unique<ZumiClient>(jid, password_);
    ackCounter_.Restart();
    reportedHandled_.reset();
    const ServerAddress address = ServerAddressOverride();
    if (!address.host.empty()) {
        client_->setServer(address.host);
        client_->setPort(address.port);
    }
    objects_ = std::make_unique<ClientObjects>(
        *client_, *this, [this](const gloox::JID& caller) { return IsCallAllowed(caller); },
        [this] { RequestExternalServices(); }, gloox::JID(ConferenceHostName()), [](PresenceKind kind) {
            zumiLog((ZumiFormat("XMPP: the server did not apply the own presence %1%") % static_cast<int>(kind)).str(), 1);
        });

    objects_->jingle = std::make_unique<Jingle::SessionManager>(*client_, objects_->registry, objects_->jingleHandler);
    Jingle::RegisterJinglePlugins(*objects_->jingle);
    // The roster is the session's own (RosterManager): the library's would ask for it by
    // itself and accept pushes from anyone.
    client_->disableRoster();
    // The own presence goes out once the roster is known, never as gloox's default.
    OwnPresence::SuppressInitialPresence(*client_);
    client_->registerConnectionListener(this);
    // Every message reaches the session: one-to-one conversations are kept by the session.
    client_->registerMessageHandler(this);
    client_->SetAckHandler([this](uint32_t handled) { OnStanzasAcknowledged(handled); });

    char system[512] = "";
    GetWindowsVersionText(system, sizeof system);
    client_->disco()->setVersion(clientName_, GetAppVersionText(), system);
    objects_->softwareVersion.Answer(clientName_, GetAppVersionText(), system,
                                     [this](const gloox::JID& asker) { return IsRosterContact(asker); });
    client_->disco()->setIdentity("client", identityType_, clientName_);
    client_->disco()->addFeature(gloox::XMLNS_CHAT_STATES);
    client_->setResource(GetXmppResource());
    client_->setCACerts({CaBundle()});
    // Never the XML areas: whole stanzas carry SASL data, tokens and message texts.
    client_->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAllClasses | gloox::LogAreaUser,
                                              this);
    client_->setSASLMechanisms(gloox::SaslMechScramSha1 | gloox::SaslMechScramSha1Plus);
    client_->setStreamManagement(true, true);

    // The extensions and IQ handlers of ours that are in this build, and the features we announce.
    RegisterReceivedExtensions(objects_->registry);
    RegisterAccountServiceExtensions(objects_->registry);
    RegisterSessionExtensions(objects_->registry);
    const ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    FeatureSwitches switches;
    switches.enableP2PLegacy = s.enableP2PLegacy;
    switches.enableP2PPlanB = s.enableP2PPlanB;
    switches.enableSsrcRewriting = s.enableSsrcRewriting;
    for (const std::string& feature : AnnouncedFeatures(switches)) client_->disco()->addFeature(feature);
    CreateRoomObjects();
    CreatePinPubSub();
    objects_->privateXml = std::make_unique<gloox::PrivateXML>(client_.get());
    objects_->vcards = std::make_unique<gloox::VCardManager>(client_.get());
    objects_->search = std::make_unique<DirectorySearch>(*client_);
    objects_->privacy = std::make_unique<gloox::PrivacyManager>(client_.get());
    objects_->privacy->registerPrivacyListHandler(this);
}

void State::DeleteClient(UndeliveredChats chats) {
    ZUMI_ASSERT(connected_ == false);
    if (!client_) {
        objects_.reset();
        // No message written while signed out goes out under the next sign-in.
        if (chats == UndeliveredChats::kFail) KeepOrFailChats(TakeQueuedChats(true), chats, "signed out");
        return;
    }
    zumiLog("XMPP::State: Cleaning up old gloox::Client", 2);
    // The user's messages are never dropped unnoticed: they wait for the next stream or are
    // reported failed; the other requests of the old client go.
    KeepOrFailChats(TakeUndeliveredChats(true), chats,
                    chats == UndeliveredChats::kKeep ? "" : "the session ended before the server took it");
    if (currentRequest_.index() != 0) currentRequest_ = NoopReq{};
    client_->removeConnectionListener(this);
    client_->removeMessageHandler(this);
    client_->SetAckHandler(nullptr);
    client_->logInstance().removeLogHandler(this);
    chatSessions_.clear();
    // Room queries of the old client never get their answer: their callers learn it now.
    std::map<std::string, std::function<void(bool)>> pending;
    {
        std::lock_guard<std::mutex> g(roomAnswersLock_);
        pending.swap(pendingRoomAnswers_);
    }
    if (!pending.empty())
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::State::DeleteClient").submit([pending] {
            for (const auto& [id, callback] : pending)
                if (callback) callback(false);
        });
    objects_.reset();
    client_.reset();
    boshGroup_.reset();
}

void State::PrepareTransport() {
    const std::string domain = XmppDomain();
    if (method_ == kMethodBosh) {
        zumiLog("XMPP: Trying to connect with BOSH_TLS_443", 2);
        const int port = BoshPort();
        boshGroup_ = std::make_shared<ConnectionCURL::Group>(CaBundle(), ServerAddressOverride().host);
        auto* http = new ConnectionCURL(nullptr, client_->logInstance(), domain, port, boshGroup_);
        auto* bosh = new gloox::ConnectionBOSH(client_.get(), http, client_->logInstance(), domain, domain, port);
        bosh->setMode(gloox::ConnectionBOSH::ModePersistentHTTP);
        client_->setConnectionImpl(bosh);
        // The link is HTTPS already; gloox's own TLS stays off on it.
        client_->setEncryptionImpl(nullptr);
        client_->setTls(gloox::TLSDisabled);
        client_->SetTransportEncrypted(true);
        return;
    }
    client_->setConnectionImpl(
        new ClosingTcpConnection(client_.get(), client_->logInstance(), client_->server(), client_->port()));
    client_->SetTransportEncrypted(false);
    const bool required = TcpTlsRequired();
    zumiLog((ZumiFormat("XMPP: Trying to connect with TCP using TLS Encryption: %d") % required).str(), 2);
    if (!required) {
        client_->setEncryptionImpl(nullptr);
        client_->setTls(gloox::TLSDisabled);
        return;
    }
    // A fresh TLS object per connect (the one it replaces goes with its session), checking the
    // certificate against the XMPP domain (not the address connected to) and trusting only the
    // configured authorities.
    auto* tls = new ZumiTls(client_.get(), domain);
    tls->init();
    tls->setCACerts({CaBundle()});
    client_->setEncryptionImpl(tls);
    client_->setTls(gloox::TLSRequired);
}

}  // namespace XMPP
