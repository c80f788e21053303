#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppAddressBookLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeetingLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeshLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"
#include "Tools/Debug/zumiLog.h"
#include "Platform/Thread.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {
// Debounced unread-count questions go to whichever Processor runs when they fall due.
struct ProcessorUnreadCountSender : UnreadCountRequestSender {
    void SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& jid) override {
        if (const auto processor = CurrentProcessor()) processor->SendUnreadCountRequest(kind, jid);
    }
};

std::mutex gLock;
std::shared_ptr<State> gSession;

// Sessions made here that have not ended yet. A session's last holder can be one of its own
// threads (a receiver callback that took it from the processor while shutdown let it go);
// it ends on a thread of its own then, and shutdown waits for that.
std::mutex gEndLock;
std::condition_variable gEnded;
int gSessionsLeft = 0;

void EndSession(State* session) {
    const auto end = [session] {
        delete session;
        std::lock_guard<std::mutex> g(gEndLock);
        --gSessionsLeft;
        gEnded.notify_all();
    };
    if (!session->OnOwnThread()) {
        end();
        return;
    }
    zumiLog("XMPP: the session ends on a thread of its own, its last holder was one of its threads", 2);
    std::thread(end).detach();
}

std::shared_ptr<State> MakeSession(const std::string& jid, const std::string& password, const std::string& identityType,
                                   const std::string& clientName, bool tokenLogin) {
    auto session = std::shared_ptr<State>(new State(jid, password, identityType, clientName, tokenLogin), EndSession);
    std::lock_guard<std::mutex> g(gEndLock);
    ++gSessionsLeft;
    return session;
}
// Made with the first session; owns the Processor. Ended (and joined) at shutdown.
std::unique_ptr<xmppWorker> gWorker;
// A test's own worker over its session, used in place of gWorker while set.
xmppWorker* gTestWorker = nullptr;
std::atomic<bool> gSetupDone{false};

class Directory : public XMPPContactDirInterface {
public:
    void SetStatusCallback(std::function<void(int)> callback) override {
        std::lock_guard<std::mutex> g(lock_);
        callback_ = std::move(callback);
    }
    int Login(const LoginData& record) override { return InitSession(record); }
    void RequestAccountInfo(const std::string& account, const std::string& server, bool temporary,
                            std::function<void(bool)> callback) override {
        AccountDirectory()->RequestAccountInfo(account, server, temporary, std::move(callback));
    }
    void Logout(bool wait) override {
        zumiLog("XMPP:  Logging out of the XMPP server", 2);
        if (auto session = Session()) {
            session->logout(wait);
            return;
        }
        zumiLog("XMPP: No XMPP state to logout of", 0);
    }
    int GetDefaultPort() override { return 5222; }
    std::string GetServer() override {
        static const std::string server = XmppDomain();
        return server;
    }
    void CheckAccountExists(const std::string& account, const std::string& server,
                            std::function<void(bool, bool)> callback) override {
        AccountDirectory()->CheckAccountExists(account, server, std::move(callback));
    }
    int GetConnectionStatus() override {
        auto session = Session();
        return session && session->IsConnected() ? 100 : 10;
    }

private:
    std::mutex lock_;
    std::function<void(int)> callback_;
};

class Provider : public XMPPSignInProvider {
public:
    void Setup() override {
        // "-xmpp_server" names the domain unless the service's pre-login settings did.
        const auto& given = ZumiCommandLine().xmppServer;
        if (given && !given->host.empty()) SetXmppDomainUnlessFromPreLogin(given->host);
        zumiLog("XMPP::Setup: the XMPP proxy follows the system proxy of each connection", 2);
        // Peer connections take the web proxy that serves the XMPP server.
        const std::string url = "https://" + XmppDomain();
        const ZumiNetworkProxySettings proxy = ZumiNetworkManager::SystemWebProxyFor(url);
        if (proxy.host.empty()) {
            zumiLog("XMPP::Setup: no web proxy for the XMPP server", 2);
        } else {
            zumiLog((ZumiFormat("(xmppAPI.cpp) Proxy for %1% is |%2%| port %3% exceptions |%4%|") % url % proxy.host %
                     proxy.port % proxy.bypass)
                        .str(),
                    2);
            zumiLog((ZumiFormat("XMPP::Setup: web proxy %1%:%2% for the XMPP server, credentials %3%") % proxy.host %
                     proxy.port % (proxy.username.empty() ? "none" : "given"))
                        .str(),
                    2);
        }
        ZumiNetworkManager::SetWebProxy(proxy);
        gSetupDone = true;
    }
    bool SetupDone() override { return gSetupDone; }
    std::shared_ptr<XMPPContactDirInterface> CreateDirectory() override { return CreateContactDirectory(); }
};

std::string UserJid(const std::string& account) { return EscapeJidNode(account) + "@" + XmppDomain(); }

}  // namespace

std::shared_ptr<XMPPContactDirInterface> CreateContactDirectory() { return std::make_shared<Directory>(); }

void RegisterSessionSignIn() {
    XMPPSignInProvider::Register(std::make_shared<Provider>());
    RegisterAddressBookLink();
    RegisterMeshLink();
    RegisterMeetingLink();
    // The account's parameters are fetched while the session is connected.
    SetDirectoryConnectedSource([] {
        auto session = Session();
        return session && session->IsConnected();
    });
    // The features the account's parameters switch on and off.
    for (const std::string feature : {zumi::constants::kNsP2pWebrtc, zumi::constants::kNsJitsiSsrcRewriting})
        ServerParameters::RegisterTarget("XMPP.feature." + feature, [feature](const Json::Value& on) {
            if (auto session = Session()) session->SetDiscoFeature(feature, on.isBool() && on.asBool());
        });
    // The archive preferences that come with every answer of the account's parameters: the
    // server keeps (default "always") or drops ("never") the account's messages.
    ServerParameters::RegisterTarget("XMPP.archivePreferences", [](const Json::Value& request) {
        if (!request.isObject() || !request["default"].isString()) return;
        const auto texts = [&](const char* key) {
            std::vector<std::string> out;
            for (const Json::Value& v : request[key])
                if (v.isString()) out.push_back(v.asString());
            return out;
        };
        SetArchivePreference(request["default"].asString(), texts("always"), texts("never"));
    });
}

int InitSession(const LoginData& record) {
    // Room addresses stay readable in the log.
    zumiLogSetScrubException("conference hostname", ConferenceHostName());
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const std::string jid = UserJid(record.userName);
    std::string password;
    bool tokenLogin = false;
    std::string identityType, clientName;
    const std::string currentToken = rs.loginToken.get(), currentSeries = rs.loginTokenSeries.get();
    if (!currentToken.empty() && !currentSeries.empty()) {
        password = currentToken + " " + currentSeries;
    } else {
        const bool staySignedIn = LoginSettingsStore::ReadStaySignedIn();
        const std::string remembered = LoginSettingsStore::Read(LoginSettingsStore::Key::RememberedUsername);
        // A crash restart signs in with the pair the crashed client kept, whatever the
        // stay-signed-in choice and the remembered name (a "-login" sign-in remembers none).
        const bool keptPair = rs.restartAfterCrash && record.password.empty();
        const bool usePassword =
            record.xmppToken.empty() || record.xmppSerial.empty() || rs.linkSession ||
            (!keptPair && staySignedIn && (!record.password.empty() || remembered != record.userName)) ||
            (!staySignedIn && !rs.restoreLastLogin && !rs.restartAfterCrash);
        if (usePassword) {
            password = record.password;
            if (password.empty()) {
                zumiLog("XMPP::Init: Empty password is not permitted", 0);
                if (auto login = LoginService::Instance()) login->OnFailed(LoginEvents::FailedReason::IncorrectCredentials);
                return 0;
            }
        } else {
            password = record.xmppToken + " " + record.xmppSerial;
            tokenLogin = true;
        }
        identityType = record.extra1;
        clientName = record.extra2;
    }
    std::shared_ptr<State> session;
    bool made = false;
    {
        std::lock_guard<std::mutex> g(gLock);
        session = gSession;
        if (!session) {
            zumiLog("XMPP: Initializing XMPP", 2);
            session = gSession = MakeSession(jid, password, identityType, clientName, tokenLogin);
            gWorker = std::make_unique<xmppWorker>(std::make_shared<Processor>(session));
            gWorker->Start();
            if (!UnreadCountRequestSender::Get()) UnreadCountRequestSender::Set(std::make_shared<ProcessorUnreadCountSender>());
            StartAddressBookService();
            made = true;
        }
    }
    if (made) {
        // Outside the sign-in's lock: the session's threads take that lock (for the processor)
        // while they hold the session's own, which starting the session takes.
        session->StartSession();
        return 0;
    }
    zumiLog("XMPP: Init re-entered, just setting login credentials", 2);
    session->Login(jid, password);
    return 0;
}

std::shared_ptr<State> Session() {
    std::lock_guard<std::mutex> g(gLock);
    return gSession;
}

void ReconnectNow() {
    zumiLog("XMPP::Reconnect Now", 2);
    if (auto session = Session()) session->PushRequest(NoopReq{});
}

void ShutdownSession() {
    std::shared_ptr<State> session;
    std::unique_ptr<xmppWorker> worker;
    {
        std::lock_guard<std::mutex> g(gLock);
        session.swap(gSession);
        worker.swap(gWorker);
    }
    if (!session) return;
    zumiLog("XMPP: We want to shutdown here", 2);
    // Every event queued before this one is still visited; the worker then ends.
    session->Events().Push(TerminationEvent{});
    if (worker) {
        worker->Join();
        worker->GetProcessor()->SetSession(nullptr);
    }
    worker.reset();
    session.reset();
    // Its last holder may still be finishing a callback on one of its threads.
    std::unique_lock<std::mutex> g(gEndLock);
    if (!gEnded.wait_for(g, std::chrono::seconds(10), [] { return gSessionsLeft == 0; }))
        zumiLog("XMPP: the session had not ended 10 s after shutdown", 1);
}

std::shared_ptr<Processor> CurrentProcessor() {
    std::lock_guard<std::mutex> g(gLock);
    if (gTestWorker) return gTestWorker->GetProcessor();
    return gWorker ? gWorker->GetProcessor() : nullptr;
}

bool WithWorker(const std::function<void(xmppWorker&)>& work) {
    std::lock_guard<std::mutex> g(gLock);
    xmppWorker* worker = gTestWorker ? gTestWorker : gWorker.get();
    if (!worker) return false;
    work(*worker);
    return true;
}

void SetWorkerForTesting(xmppWorker* worker) {
    std::lock_guard<std::mutex> g(gLock);
    gTestWorker = worker;
}

}  // namespace XMPP
