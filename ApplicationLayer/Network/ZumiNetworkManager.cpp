/*
 * Runs the process-wide network manager: it starts the network, routes what arrives to processors
 * and answers static calls. Static calls reach the instance through a counted Ref, and Shutdown
 * empties the slot and waits for that count to reach zero before it frees the network. Messages go
 * from OnRecvMessage to Dispatch and on by channel, while protobuf envelopes meet in
 * OnRecvProtobufMessage and are processed by type on a queue of their own. Both processor tables
 * hold plain pointers, so a processor must leave its table before it is destroyed.
 */
#include "ApplicationLayer/Network/ZumiNetworkManager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "ApplicationLayer/Network/ProtobufNetProcessor.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Network/WebRTC/ZumiRTCStatsSocket.h"
#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"
#include "Network/WebRTC/ZumiWebrtcEngineHooks.h"
#include "Network/ZumiNetDebugVars.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackFormat.h"
#include "Network/ZumiTurnService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiDns.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/URL/zumiVersion.h"
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"

namespace {
// The process-wide manager and the static calls that use it right now.
std::mutex gSlotMutex;
// Signalled when the last Ref goes; Shutdown waits on it with gSlotMutex.
std::condition_variable gSlotIdle;
// Set by the constructor once the network runs and cleared by Shutdown, both under gSlotMutex.
ZumiNetworkManager* gManager = nullptr;
// Counts the live Refs, nested ones too: ConnectLocalUser holds one while GetOrCreateUserContext
// takes a second.
int gSlotUsers = 0;

// Appends the lowest bytes of the value, least significant first: 0x0C00 in 2 bytes becomes 00 0C.
void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
}  // namespace

// A use of the process-wide manager: taken under the slot's lock, and Shutdown waits until
// every use has ended before it releases what the static calls reach.
class ZumiNetworkManager::Ref {
public:
    // Without a published manager the Ref stays empty and counts nothing, so its holder must test
    // it before using the arrow.
    Ref() {
        std::lock_guard lock(gSlotMutex);
        if (!gManager) return;
        manager_ = gManager;
        ++gSlotUsers;
    }
    // An empty Ref took no count and gives none back. The waiter is woken when the count falls to
    // zero, not at each release.
    ~Ref() {
        if (!manager_) return;
        std::lock_guard lock(gSlotMutex);
        if (--gSlotUsers == 0) gSlotIdle.notify_all();
    }
    // A copy would lower the count a second time for a single increment, and Shutdown would stop
    // waiting too early.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    explicit operator bool() const { return manager_ != nullptr; }
    ZumiNetworkManager* operator->() const { return manager_; }

private:
    ZumiNetworkManager* manager_ = nullptr;
};

// What the protobuf sender needs of the manager; the conference service registers its
// bridge in ZumiHookSlot<ZumiProtoBufConference>.
class ZumiNetworkManager::Routes : public ZumiProtoBufRoutes {
public:
    // The resource is what follows the first slash: "a@b/c" gives "c". A user without a context
    // and an address without a slash both give an empty string.
    std::string GetUserResource(ZumiNetUID uid) override {
        Ref manager;
        auto context = manager ? manager->contexts_.Find(uid) : nullptr;
        if (!context) return {};
        const std::string address = context->GetAddress();
        const size_t slash = address.find('/');
        return slash == std::string::npos ? std::string() : address.substr(slash + 1);
    }
    // True means that the bytes were handed to a connected connection, not that they arrived. No
    // context or connection is created for a user who has none.
    bool SendIfConnected(ZumiNetUID uid, const std::string& bytes, const ZumiSendDescriptor& descriptor) override {
        Ref manager;
        auto context = manager ? manager->contexts_.Find(uid) : nullptr;
        if (!context) return false;
        // Adopt takes over the reference that FindConnection returns, so it is released on every
        // way out of the method.
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(manager->network_->FindConnection(context));
        if (!connection || !connection->IsConnected()) return false;
        connection->SendData(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), descriptor);
        return true;
    }
    bool IsConnected(ZumiNetUID uid) override {
        Ref manager;
        auto context = manager ? manager->contexts_.Find(uid) : nullptr;
        if (!context) return false;
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(manager->network_->FindConnection(context));
        return connection && connection->IsConnected();
    }
    std::shared_ptr<ZumiProtoBufConference> GetConference() override {
        return ZumiHookSlot<ZumiProtoBufConference>::Get();
    }
};

// Little-endian layout: the text's length in 2 bytes, the text, width and height in 2 bytes each,
// then 13 fixed bytes. A 5-character text with 1920x1080 gives 05 00, the text, 80 07, 38 04 and
// the fixed part, 24 bytes in all.
std::vector<uint8_t> ZumiLocalDescription(const std::string& versionText, uint16_t width, uint16_t height) {
    std::vector<uint8_t> out;
    // The cut keeps the length within its 2-byte field: a text of 65536 characters would otherwise
    // be announced as 0 long.
    const std::string text = versionText.substr(0, 0xFFFF);
    PutLE(out, text.size(), 2);
    out.insert(out.end(), text.begin(), text.end());
    PutLE(out, width, 2);
    PutLE(out, height, 2);
    out.push_back(255);
    PutLE(out, 0xE004003Bu, 4);
    PutLE(out, 0x00FC001Fu, 4);
    PutLE(out, 0x0C00, 2);
    PutLE(out, 37, 2);
    return out;
}

// The network's objects show their fields in the variables window (which ignores them while
// it is off).
void ZumiNetworkManager::InstallNetDebugVars() {
    // These hooks hold no pointer to a manager and look the service up at each call, so they may
    // stay set after the manager has gone.
    ZumiNetDebugVars vars;
    vars.registerObject = [](const void* object, const std::string& typeName, const std::string& name) {
        ZumiVarsService::Instance()->RegisterObject(object, typeName, name);
    };
    // A type other than kInt32 is shown as an unsigned 32-bit number.
    vars.addVariable = [](const void* object, void* address, const std::string& name, ZumiNetDebugVars::Type type) {
        auto service = ZumiVarsService::Instance();
        // Tested before the allocation below, so no variable object is made while the window is
        // off.
        if (!service->Enabled()) return;
        // Shown, never set: the connection's own thread owns these fields, and a value typed
        // into the window would land in a live connection's state behind its back.
        if (type == ZumiNetDebugVars::Type::kInt32)
            service->AddVariable(address, new ZumiVarsService::concreteVariable<int32_t>(name, object, false));
        else
            service->AddVariable(address, new ZumiVarsService::concreteVariable<uint32_t>(name, object, false));
    };
    vars.unregisterObject = [](const void* object) { ZumiVarsService::Instance()->UnregisterObject(object); };
    ZumiNetDebugVars::Set(std::move(vars));
}

ZumiNetworkSettings ZumiNetworkManager::SettingsFor(const ZumiNetworkManagerConfig& config) {
    const ZumiNetworkSwitches& s = config.switches;
    ZumiNetworkSettings settings;
    // 0 allows the relay, 1 forbids it and 2 forces it, the same numbers the turnRelayPolicy
    // target computes. With both switches given, noTurn is tested first and wins.
    settings.relayMode = s.noTurn ? 1 : s.forceTurn ? 2 : 0;
    settings.turnOverTcp = s.turnOverTcp;
    settings.turnOverTls = s.turnOverTls;
    settings.allowP2PWebRTC = !s.disableP2PWebRTC;
    settings.localDescription = ZumiLocalDescription(GetAppVersionText(), config.screenWidth, config.screenHeight);
    settings.demoContact = config.demoContact;
    // The echo contact is read at each use: its address is in the user's domain, which is
    // known only once the pre-login parameters and the sign-in have named it.
    if (!config.demoContact) settings.currentDemoContact = [] { return UID::EchoDemo().id(); };
    return settings;
}

// The order matters: the network and the protobuf processor are ready before gManager is set.
// Until then a target's callback that takes a Ref finds no manager and does nothing.
ZumiNetworkManager::ZumiNetworkManager(const ZumiNetworkManagerConfig& config) {
    // The resolver's cache is warm by the time the first sign-in and connections need it.
    PrefetchHosts(config.warmUpHosts);
    InstallNetDebugVars();
    // Routes keeps no manager pointer but takes a Ref at each call. A caller may therefore hold
    // the transport past Shutdown; it then finds no user connected.
    protobufTransport_ = std::make_shared<CZumiProtoBufTransport>(std::make_shared<Routes>());
    const ZumiNetworkSettings settings = SettingsFor(config);
    network_ = std::make_unique<ZumiNetwork>(settings);
    // The callback holds a plain this, so the network has to be gone before the manager is;
    // Shutdown resets it.
    network_->SetProtobufCallback([this](ZumiTransportInterface* t, ZumiNetUID sender, const uint8_t* bytes,
                                         int length) { OnRecvProtobufMessage(t, sender, bytes, length); });
    // The bridge's connection goes by the relay when the command line or the account's
    // "forceTURNVideoBridge" asks; the account's value comes with the parameters after sign-in,
    // long after the manager starts, so it is taken whenever it comes.
    forceTURNVideoBridgeSwitch_ = config.switches.forceTURNVideoBridge;
    {
        // Read directly, because a replay at registration would be lost: gManager is not set yet,
        // so the callback's Ref would be empty.
        const Json::Value kept = ServerParameters::DeliveredValue("ZumiNetworkManager.forceTURNVideoBridge");
        forceTURNVideoBridge_ = forceTURNVideoBridgeSwitch_ || (kept.isBool() && kept.asBool());
    }
    ServerParameters::RegisterTarget("ZumiNetworkManager.forceTURNVideoBridge", [](const Json::Value& value) {
        Ref manager;
        if (!manager || !value.isBool()) return;
        // The account can add to the command line's switch but not undo it: with the switch on, a
        // delivered false still leaves the relay forced.
        manager->forceTURNVideoBridge_ = manager->forceTURNVideoBridgeSwitch_ || value.asBool();
        zumiLog(std::string("ZumiNetworkManager: the video bridge's connection ") +
                    (manager->forceTURNVideoBridge_.load() ? "goes by the relay only" : "may go directly"),
                2);
    });
    // The account's switch for WebRTC peer-to-peer calls, likewise taken whenever it comes.
    {
        const Json::Value kept = ServerParameters::DeliveredValue("ZumiNetworkManager.webrtcP2P");
        // A missing value, or one that is not a boolean, leaves the member's initial value.
        if (kept.isBool()) webrtcP2P_ = kept.asBool();
    }
    ServerParameters::RegisterTarget("ZumiNetworkManager.webrtcP2P", [](const Json::Value& value) {
        Ref manager;
        if (!manager || !value.isBool()) return;
        // exchange returns the former value, so the log line appears on a change and not when the
        // same value comes again.
        if (manager->webrtcP2P_.exchange(value.asBool()) != value.asBool())
            zumiLog(std::string("ZumiNetworkManager: WebRTC peer-to-peer calls ") + (value.asBool() ? "on" : "off"), 2);
    });
    if (!config.switches.turnServerHost.empty()) ZumiTurnService::SetForcedTURNServer(config.switches.turnServerHost);
    ZumiMessage::SetReceiver(this);
    // The service gets a plain pointer, which Shutdown has to clear before it frees the network.
    ZumiStabilityTestService::Instance().SetNetwork(network_.get());
    // The statistics every peer receives carry the test's latest level.
    network_->SetStabilityLevelSource([] { return int(ZumiStabilityTestService::Instance().LastNetworkCondition()); });
    // The call-quality reports run the stability test around a call and carry its summary.
    CallQualityStability().start = [] { ZumiStabilityTestService::Instance().StartTest(); };
    CallQualityStability().stop = [] { ZumiStabilityTestService::Instance().StopTest(); };
    // Runs under the test's own lock from the check to the last field, so the summary is not mixed
    // with a change made by another thread that takes this lock.
    CallQualityStability().summarize = [] {
        ZumiStabilityTestService& test = ZumiStabilityTestService::Instance();
        std::lock_guard<std::recursive_mutex> g(test.Lock());
        CallQualityStabilitySummary out;
        // With the test disabled the caller gets the summary's default values.
        if (!test.IsEnabled()) return out;
        const StabilitySummary s = test.Summarize();
        out.hasResult = s.valid;
        out.errorMessage = s.errorText;
        out.excellentSeconds = s.excellentSeconds;
        out.goodSeconds = s.goodSeconds;
        out.fairSeconds = s.fairSeconds;
        out.poorSeconds = s.poorSeconds;
        out.badSeconds = s.badSeconds;
        out.startTime = s.startTime;
        out.senderIceCandidate = s.senderCandidates;
        out.receiverIceCandidate = s.receiverCandidates;
        out.summarization = s.verdict;
        return out;
    };
    // The account parameter "networkStabilityTest"; a value that came earlier is replayed.
    ServerParameters::RegisterTarget("ZumiStabilityTestService.enabled", [](const Json::Value& value) {
        // A value of another type is ignored and leaves the setting as it was; the targets
        // registered below check their types in the same way.
        if (value.isBool()) ZumiStabilityTestService::Instance().SetEnabled(value.asBool());
    });
    // The statistics stream's switch and addresses: "disableRTCStatsV2", "rtcStatsServer",
    // "rtcStatsOrigin".
    ZumiRTCStatsService::SetSocketMaker(MakeRTCStatsWebSocket);
    // Asked for at use, since the own address may not be known yet when the manager starts;
    // without one the result is empty.
    ZumiRTCStatsService::SetOwnAddressSource([] {
        const auto jid = UID::myself().jid();
        return jid ? jid->full() : std::string();
    });
    ServerParameters::RegisterTarget("ZumiRTCStatsService.enabled", [](const Json::Value& value) {
        if (value.isBool()) ZumiRTCStatsService::SetEnabled(value.asBool(), false);
    });
    ServerParameters::RegisterTarget("ZumiRTCStatsService.server", [](const Json::Value& value) {
        if (value.isString()) ZumiRTCStatsService::SetServer(value.asString());
    });
    ServerParameters::RegisterTarget("ZumiRTCStatsService.defaultOrigin", [](const Json::Value& value) {
        if (value.isString()) ZumiRTCStatsService::SetDefaultOrigin(value.asString());
    });
    // Set before the network starts: while it is false, OnRecvProtobufMessage drops what arrives
    // and GetTotalRates reports zeros.
    running_ = true;
    network_->StartProcessing();
    network_->StartRateTimer();
    network_->StartStatsTimer();
    // The member owns the processor, while the channel table gets just a plain pointer that the
    // processor's destructor takes out again.
    protobufNetProcessor_ = std::make_unique<ProtobufNetProcessor>(this);
    SetProcessor(kZumiChannelProtobuf, protobufNetProcessor_.get());
    {
        std::lock_guard lock(gSlotMutex);
        // From here on static calls find the manager. A Ref gives them direct use of network_, so
        // it must exist by now.
        gManager = this;
    }
    // The account's TURN parameters come after sign-in, long after the manager starts; each
    // is taken whenever it comes (one that came earlier is replayed here, now that the
    // manager can be found).
    ServerParameters::RegisterTarget("ZumiTurnService.forcedTURNServer", [](const Json::Value& value) {
        if (value.isString()) ZumiTurnService::SetForcedTURNServer(value.asString());
    });
    static constexpr std::pair<const char*, ZumiTurnService::Switch> kTurnSwitches[] = {
        {"ZumiTurnService.forceUDP", ZumiTurnService::kForceUDP},
        {"ZumiTurnService.forceTCP", ZumiTurnService::kForceTCP},
        {"ZumiTurnService.forceTLS", ZumiTurnService::kForceTLS},
        {"ZumiTurnService.noUDP", ZumiTurnService::kDisableUDP},
        {"ZumiTurnService.noTCP", ZumiTurnService::kDisableTCP},
        {"ZumiTurnService.noTLS", ZumiTurnService::kDisableTLS}};
    for (const auto& [target, which] : kTurnSwitches) {
        // The init-capture copies the switch into the callback, which can run long after this loop
        // has ended.
        ServerParameters::RegisterTarget(target, [which = which](const Json::Value& value) {
            // A false is ignored: it does not undo a switch that was set before.
            if (value.isBool() && value.asBool()) ZumiTurnService::SetSwitch(which, true);
        });
    }
    // The policy's bits: none set allows the relay, bit 1 forces it, bit 0 forbids it.
    ServerParameters::RegisterTarget("ZumiNetworkManager.turnRelayPolicy", [](const Json::Value& value) {
        Ref manager;
        if (!manager || !value.isInt()) return;
        const int bits = value.asInt();
        // Bit 0 is tested first and wins: 3 gives mode 1, 2 gives mode 2, and 0 or 4 gives mode 0.
        const int mode = (bits & 1) ? 1 : (bits & 2) ? 2 : 0;
        manager->network_->SetRelayMode(mode);
        zumiLog((ZumiFormat("ZumiNetworkManager: relay mode %1%") % mode).str(), 2);
    });
    ServerParameters::RegisterTarget("ZumiNetworkManager.forceWebRTCAllTURN", [](const Json::Value& value) {
        Ref manager;
        if (!manager || !value.isBool()) return;
        manager->network_->SetForceTURNForAllWebRTC(value.asBool());
        zumiLog(std::string("ZumiNetworkManager: WebRTC connections take every TURN server: ") +
                    (value.asBool() ? "on" : "off"),
                2);
    });
    auto onOff = [](bool on) { return on ? "on" : "off"; };
    // Shows the settings the manager was configured with; an account parameter replayed above is
    // not reflected here but has its own log line.
    zumiLog((ZumiFormat("ZumiNetworkManager: started: relay mode %1%, TURN over TCP %2%, TURN over TLS %3%, WebRTC "
                        "peer to peer %4%, TURN towards the video bridge %5%, screen %6%x%7%") %
             settings.relayMode % onOff(settings.turnOverTcp) % onOff(settings.turnOverTls) %
             onOff(settings.allowP2PWebRTC) % onOff(config.switches.forceTURNVideoBridge) % config.screenWidth %
             config.screenHeight)
                .str(),
            2);
}

ZumiNetworkManager::~ZumiNetworkManager() { Shutdown(); }

// The temporary Ref ends with the expression, so the manager may be gone by the time the caller
// acts on the answer.
bool ZumiNetworkManager::Exists() { return static_cast<bool>(Ref()); }

std::string ZumiNetworkManager::NetworkDebugDump() {
    Ref manager;
    return manager ? manager->network_->DebugDump() : std::string();
}

// Envelopes from the bridge join those of the other transports here. The Ref lasts until the
// envelope is queued, not until it is processed.
void ZumiNetworkManager::OnRecvBridgeProtobuf(ZumiNetUID sender, const uint8_t* bytes, int length) {
    Ref ref;
    if (ref) ref->OnRecvProtobufMessage(nullptr, sender, bytes, length);
}

void ZumiNetworkManager::Shutdown() {
    // The exchange lets one call through, so the destructor's call after an explicit Shutdown
    // returns at once.
    if (!running_.exchange(false)) return;
    zumiLog("ZumiNetworkManager::Shutdown", 2);
    // Its destructor calls RemoveProcessor on this object, so it goes while the channel table is
    // still there.
    protobufNetProcessor_.reset();
    {
        std::unique_lock lock(gSlotMutex);
        if (gManager == this) gManager = nullptr;
        // With the slot empty no new Ref can be counted, so the number can only fall. Shutdown
        // must not be called by code that holds a Ref: it would wait for itself.
        gSlotIdle.wait(lock, [] { return gSlotUsers == 0; });
    }
    // The queued envelope tasks use this and its processor table, so their queue is stopped before
    // the teardown goes on.
    protobufQueue_->stop();
    // The diagnostics' own peer connections go before the engine does.
    ZumiStabilityTestService::Instance().ShutDown();
    ZumiTransportWebRTCEcho::Instance().StopNow();
    // Clears the plain pointer the constructor handed over, before network_ is reset below.
    ZumiStabilityTestService::Instance().SetNetwork(nullptr);
    network_->EndProcessing();
    network_.reset();
    // Every peer connection has gone with the network: the engine follows.
    if (const auto engine = ZumiWebrtcEngineHooks::Get(); engine.cleanup) engine.cleanup();
    ZumiMessage::SetReceiver(nullptr);
    contexts_.TakeAll();
    zumiLog("ZumiNetworkManager: stopped", 2);
}

// Gives empty settings when no proxy is found for the address or the host is empty; a bypass list
// without a host is dropped with it.
ZumiNetworkProxySettings ZumiNetworkManager::SystemWebProxyFor(const std::string& url) {
    ZumiNetworkProxySettings proxy;
    if (!GetProxyForUrl(url, proxy.host, proxy.port, proxy.bypass) || proxy.host.empty()) return {};
    // Missing credentials are not a failure: the proxy is returned without them.
    if (const auto credentials = FindProxyCredentials(kProxyCredentialsKey)) {
        proxy.username = credentials->user;
        proxy.password = credentials->password;
    }
    return proxy;
}

void ZumiNetworkManager::SetWebProxy(const ZumiNetworkProxySettings& proxy) {
    Ref manager;
    if (!manager) return;
    manager->network_->SetProxySettings(proxy);
}

ZumiNetworkProxySettings ZumiNetworkManager::GetWebProxy() {
    Ref manager;
    return manager ? manager->network_->GetProxySettings() : ZumiNetworkProxySettings{};
}

// Finds the context by the user's id and makes it when there is none. Without a running manager
// the result is null, which callers have to check.
std::shared_ptr<ZumiConnectionContextImpl> ZumiNetworkManager::GetOrCreateUserContext(const UID& uid) {
    Ref manager;
    if (!manager) return nullptr;
    return manager->contexts_.GetOrCreate(uid.id(), uid.id(), uid.user_with_resource());
}

// The caller receives a reference and has to release it, as SendToUser does by adopting it.
// Nothing is created: a user without a context or connection gives null.
ZumiConnectionInterface* ZumiNetworkManager::GetUserConnection(const UID& uid) {
    Ref manager;
    if (!manager) return nullptr;
    auto context = manager->contexts_.Find(uid.id());
    return context ? manager->network_->FindConnection(context) : nullptr;
}

std::optional<ClientInfo> ZumiNetworkManager::GetUserClientInfo(const UID& uid) {
    Ref manager;
    if (!manager) return std::nullopt;
    auto context = manager->contexts_.Find(uid.id());
    if (!context) return std::nullopt;
    ClientInfo info = context->GetClientInfo();
    // One known field is enough for a result; all three empty counts as no information.
    if (info.os.empty() && info.name.empty() && info.version.empty()) return std::nullopt;
    return info;
}

// Creates the context and the connection when they are missing, where GetUserConnection just looks
// them up.
ZumiConnectionInterface* ZumiNetworkManager::FindOrCreateUserConnection(const UID& uid) {
    Ref manager;
    if (!manager) return nullptr;
    auto context = manager->contexts_.GetOrCreate(uid.id(), uid.id(), uid.user_with_resource());
    if (!context) return nullptr;
    // A call's peer is reached over the WebRTC transport its signalling sets up.
    context->SetFeatures({"zumi:p2p:webrtc"});
    return manager->network_->FindOrCreateConnection(context);
}

int ZumiNetworkManager::SendToUser(const UID& uid, const std::shared_ptr<PackBuffer>& pack) {
    // The Ref inside GetUserConnection has already ended here; the adopted reference is what this
    // method holds on the connection while it sends. Without a connection the pack is not sent and
    // the result is -1.
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetUserConnection(uid));
    if (!connection) return -1;
    return connection->SendPack(nullptr, pack);
}

void ZumiNetworkManager::DisconnectUser(const UID& uid) {
    Ref manager;
    if (!manager) return;
    // Removes the connection but leaves the context in the table, where a later call can find it.
    if (auto context = manager->contexts_.Find(uid.id())) manager->network_->RemoveConnection(context);
}

void ZumiNetworkManager::AddUserConnectionObserver(const UID& uid,
                                                   const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    Ref manager;
    if (!manager) return;
    // The context is made if needed, so an observer can be added before the user has a connection.
    manager->network_->AddConnectionObserver(GetOrCreateUserContext(uid), observer);
}

void ZumiNetworkManager::RemoveUserConnectionObserver(const UID& uid,
                                                      const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    Ref manager;
    if (!manager) return;
    // Looks up without creating: a user who has no context has no observer to remove.
    if (auto context = manager->contexts_.Find(uid.id())) manager->network_->RemoveConnectionObserver(context, observer);
}

// False means that no manager was running and the observer was not kept, so the caller has to add
// it again later.
bool ZumiNetworkManager::AddPeerStatsObserver(const std::string& name, ZumiNetStats::Observer observer) {
    Ref manager;
    if (!manager) return false;
    manager->network_->Stats().AddObserver(name, std::move(observer));
    return true;
}

void ZumiNetworkManager::RemovePeerStatsObserver(const std::string& name) {
    Ref manager;
    if (manager) manager->network_->Stats().RemoveObserver(name);
}

std::shared_ptr<ConnectContextInterface> ZumiNetworkManager::ConnectLocalUser(const UID& uid) {
    Ref manager;
    if (!manager) return nullptr;
    // LostNetwork compares each context with this id to spare the own connection.
    ZumiNetSetOwnUID(uid.id());
    auto context = GetOrCreateUserContext(uid);
    manager->network_->AcquireClientConnection(context);
    return context;
}

void ZumiNetworkManager::PostStopProcessing() {
    Ref manager;
    if (!manager) return;
    // The task captures the network itself, because this Ref ends when the method returns,
    // possibly before the task runs.
    ZumiNetwork* network = manager->network_.get();
    // Shutdown waits for this use to end, and the network runs what is queued on its
    // connecting queue before it goes.
    zmt::dispatch::mouth(*network->GetConnectingQueue(), "ZumiNetwork::StopProcessing").submit([network] {
        network->StopProcessing();
    });
}

std::shared_ptr<ZumiProtoBufTransportInterface> ZumiNetworkManager::GetProtobufTransport() {
    Ref manager;
    return manager ? manager->protobufTransport_ : nullptr;
}

// The bridge's relay setting is read at creation and handed over, so a parameter that comes later
// counts for the next transport made here.
ZumiTransportInterface* ZumiNetworkManager::CreateBridgeTransport() {
    Ref manager;
    auto factory = ZumiWebRTCTransportFactory::Get();
    if (!manager || !factory || !manager->network_) return nullptr;
    return factory->CreateTransport(manager->network_.get(), manager->ForceTURNVideoBridge(), false);
}

// The exclusive lock waits for a Process call that runs under the shared lock, so after the return
// the processor is no longer called. It must not be used from inside Process, which would wait for
// itself.
void ZumiNetworkManager::RemoveProtobufProcessor(int type) {
    Ref manager;
    if (!manager) return;
    std::unique_lock lock(manager->protobufMutex_);
    manager->protobufProcessors_.erase(type);
}

bool ZumiNetworkManager::SetChannelProcessor(uint8_t channel, ZumiNetProcessor* processor) {
    Ref manager;
    if (!manager || !processor) return false;
    manager->SetProcessor(channel, processor);
    return true;
}

// Erases the entry only while it still belongs to this processor: if A was replaced by B, A's late
// removal leaves B registered.
void ZumiNetworkManager::RemoveProcessorIf(uint8_t channel, ZumiNetProcessor* processor) {
    Ref manager;
    if (!manager) return;
    std::unique_lock lock(manager->channelMutex_);
    auto it = manager->channelProcessors_.find(channel);
    if (it != manager->channelProcessors_.end() && it->second == processor) manager->channelProcessors_.erase(it);
}

bool ZumiNetworkManager::SetTypeProcessor(int type, ZumiProtobufProcessorInterface* processor) {
    Ref manager;
    if (!manager || !processor) return false;
    manager->SetProtobufProcessor(type, processor);
    return true;
}

// The counterpart of RemoveProcessorIf for envelope types. It also waits for a running Process, so
// it must not be called from within one.
void ZumiNetworkManager::RemoveTypeProcessorIf(int type, ZumiProtobufProcessorInterface* processor) {
    Ref manager;
    if (!manager) return;
    std::unique_lock lock(manager->protobufMutex_);
    auto it = manager->protobufProcessors_.find(type);
    if (it != manager->protobufProcessors_.end() && it->second == processor) manager->protobufProcessors_.erase(it);
}

// A second registration for a type replaces the first. The table does not own the processor, which
// has to be removed before it is destroyed.
void ZumiNetworkManager::SetProtobufProcessor(int type, ZumiProtobufProcessorInterface* processor) {
    std::unique_lock lock(protobufMutex_);
    protobufProcessors_[type] = processor;
}

void ZumiNetworkManager::SetProcessor(uint8_t channel, ZumiNetProcessor* processor) {
    ZUMI_ASSERT(processor);
    std::unique_lock lock(channelMutex_);
    channelProcessors_[channel] = processor;
}

void ZumiNetworkManager::RemoveProcessor(uint8_t channel) {
    std::unique_lock lock(channelMutex_);
    channelProcessors_.erase(channel);
}

// Takes ownership of the instruction: a message passes it on to Dispatch, and another kind is
// logged and deleted here.
void ZumiNetworkManager::OnRecvMessage(ZumiNetInstr* instruction) {
    if (!instruction) return;
    if (instruction->IsMessage()) {
        Dispatch(static_cast<ZumiMessage*>(instruction));
        return;
    }
    zumiLog((ZumiFormat("Cannot read message: %d") % instruction->Kind()).str(), 1);
    delete instruction;
}

void ZumiNetworkManager::Dispatch(ZumiMessage* message) {
    // Frees the message on each early return; release hands it to the mesh or to the channel's
    // processor.
    std::unique_ptr<ZumiMessage> owned(message);
    // Channel 126 wraps a pack whose own channel is its payload's third byte.
    const auto route = message->GetRouteChannel();
    if (!route) return;
    const uint8_t c = *route;
    // The mask drops the top bit, which marks the acknowledged form, so 109 and 237 (109 + 128)
    // both go to the mesh.
    if ((c & 0x7F) == 109) {
        if (auto mesh = ZumiMeshInterface::Get()) {
            mesh->Process(owned.release());
            return;
        }
        zumiLog("ZumiNetworkManager::Dispatch: call control not in this build", 1);
        return;
    }
    // Network control (127) and its acknowledged form (255) belong to the connections.
    if ((c & 0x7F) == 127) return;
    // Held until Enqueue has returned, so a processor cannot leave the table and be destroyed in
    // the middle of the call.
    std::shared_lock lock(channelMutex_);
    // The lookup uses the whole byte, top bit included: 61 and its acknowledged form 189 are
    // separate keys.
    auto it = channelProcessors_.find(c);
    if (it == channelProcessors_.end()) {
        zumiLog("ZumiNetworkManager::Dispatch iter == channelProcessors.end()", 0);
        return;
    }
    ZUMI_ASSERT(it->second);
    if (it->second) it->second->Enqueue(owned.release());
}

void ZumiNetworkManager::OnRecvProtobufMessage(ZumiTransportInterface* transport, ZumiNetUID sender,
                                               const uint8_t* bytes, int length) {
    // Parsed before queuing, so the task holds the envelope and the caller's bytes need not
    // outlive this call. A negative length counts as 0.
    auto envelope = ZumiParseProtobufEnvelope(bytes, size_t(std::max(length, 0)));
    // Bytes that do not parse are dropped, and so is an envelope that comes once Shutdown has
    // begun.
    if (!envelope || !running_) return;
    // Not the processing queue: its loop holds that queue for the whole session.
    zmt::dispatch::mouth(*protobufQueue_, "ZumiNetworkManager::OnRecvProtobufMessage")
        .submit([this, envelope, sender] {
            // Processing under the shared lock: a processor that has left is never called.
            std::shared_lock lock(protobufMutex_);
            auto it = protobufProcessors_.find(int(envelope->type()));
            // A type without a processor is dropped silently. The others are processed with the
            // lock held, so a long Process delays anyone who registers or removes a type.
            if (it != protobufProcessors_.end() && it->second) it->second->Process(sender, envelope);
        });
}

void ZumiNetworkManager::LostNetwork() {
    if (!running_) return;
    if (auto mesh = ZumiMeshInterface::Get())
        mesh->LostNetworkAccess();
    else
        zumiLog("ZumiNetworkManager::LostNetwork: call mesh not in this build", 1);
    for (auto& context : contexts_.ReadAll()) {
        // The own context stands for the client connection that ConnectLocalUser acquired; the
        // loop is for the connections to other users.
        if (context->GetUID() == ZumiNetOwnUID()) continue;
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network_->FindConnection(context));
        if (connection) connection->Disconnect(true);
    }
}

void ZumiNetworkManager::LostNetworkAccess() {
    Ref manager;
    if (manager) manager->LostNetwork();
}

void ZumiNetworkManager::GetTotalRates(int& send, int& receive) {
    // Zeroed first, so a stopped manager reports no traffic rather than the caller's old values.
    send = receive = 0;
    if (!running_) return;
    // Turns bytes into bits: a rate of 1000 from the network is reported as 8000.
    send = network_->GetTotalSendRate() * 8;
    receive = network_->GetTotalReceiveRate() * 8;
}

void ZumiNetworkManager::SetConferenceBandwidth(std::optional<std::pair<uint16_t, uint16_t>> pair) {
    Ref manager;
    if (manager && manager->network_) manager->network_->SetBandwidthPair(pair);
}

void ZumiNetworkManager::CurrentTotalRates(int& send, int& receive) {
    send = receive = 0;
    Ref manager;
    if (manager) manager->GetTotalRates(send, receive);
}

// Gives 0 whenever there is nothing to report: no manager, context or mesh, no call, an ended
// call, or no connection.
int ZumiNetworkManager::GetUserConnectionStatus(const UID& uid) {
    {
        // This Ref ends with the block, so the call into the mesh below does not hold up a
        // Shutdown.
        Ref manager;
        if (!manager || !manager->contexts_.Find(uid.id())) return 0;
    }
    auto mesh = ZumiMeshInterface::Get();
    if (!mesh) {
        zumiLog("ZumiNetworkManager::GetUserConnectionStatus: call mesh not in this build", 1);
        return 0;
    }
    const auto state = mesh->GetUserCallState(uid);
    if (!state || *state == CALL_STATE_ENDED) return 0;
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetUserConnection(uid));
    return connection ? int(connection->GetStatus()) : 0;
}

// Adds to the two sets without clearing them. When the equipment service is absent both stay as
// they were, so the recipients appear in neither.
void ZumiNetworkManager::SplitRecipientsByProtobuf(const std::vector<UID>& recipients, ZumiUIDSet& protobuf,
                                                   ZumiUIDSet& legacy) {
    auto equipment = ZumiUserEquipmentInterface::Get();
    if (!equipment) {
        zumiLog("ZumiNetworkManager::SplitRecipientsByProtobuf: meetings not in this build", 1);
        return;
    }
    // The capability bit decides for each recipient: set goes to protobuf, clear to legacy. A user
    // listed twice is still held once.
    for (const auto& uid : recipients)
        (equipment->GetUserCapabilities(uid) & kZumiCapabilityProtobuf ? protobuf : legacy).insert(uid);
}

