// The patients' presence channel: its frames, and the service against a stand-in presence
// server over TLS, folding the entries into the address book.
#include <filesystem>
#include <thread>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Clinic/Service/ClinicPresenceFrames.h"
#include "ApplicationLayer/Clinic/Service/ClinicPresenceService.h"
#include "ApplicationLayer/Clinic/Service/ClinicWebSocketClient.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ClinicTestSupport.h"
#include "Platform/Registry.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/URL/zumiProxy.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"

namespace clinictest {
namespace {

Json::Value Entries(std::initializer_list<std::pair<const char*, const char*>> resources) {
    Json::Value e(Json::objectValue);
    for (const auto& [resource, state] : resources) e[resource]["state"] = state;
    return e;
}

std::string Frame(const std::string& path, const Json::Value& entries) {
    return zumitest::ClinicPresenceStandIn::DataFrame(path, entries);
}

TEST(ClinicPresenceFrames, KeysAreEscapedAndLowerCase) {
    EXPECT_EQ(ClinicPresence::DatabaseKey("Pa+Pat.One"), "pa%2bpat%2eone");
    EXPECT_EQ(ClinicPresence::DatabaseKey("a/b$c"), "a%2fb%24c");
    EXPECT_EQ(ClinicPresence::PresencePath("x"), "/presence/x");
}

TEST(ClinicPresenceFrames, ListenAndUnlistenCarryTheirRequestNumber) {
    Json::Value listen, unlisten;
    ASSERT_TRUE(Json::Reader().parse(ClinicPresence::ListenFrame(2, "/presence/x"), listen));
    ASSERT_TRUE(Json::Reader().parse(ClinicPresence::UnlistenFrame(3, "/presence/x"), unlisten));
    EXPECT_EQ(listen["d"]["r"].asUInt64(), 2u);
    EXPECT_EQ(listen["d"]["a"].asString(), "q");
    EXPECT_TRUE(listen["d"]["b"]["h"].isString());
    EXPECT_EQ(unlisten["d"]["a"].asString(), "n");
    EXPECT_FALSE(unlisten["d"]["b"].isMember("h"));
}

TEST(ClinicPresenceFrames, EntriesFoldIntoOneStatus) {
    struct Case {
        const char* name;
        Json::Value entries;
        int status;
    };
    const std::vector<Case> cases = {
        {"idle and available", Entries({{"r1", "idle"}, {"r2", "available"}}), 1},
        {"available and busy", Entries({{"r1", "available"}, {"r2", "busy"}}), 7},
        {"in a call wins", Entries({{"r1", "busy"}, {"r2", "inacall"}, {"r3", "available"}}), 4},
        {"idle alone", Entries({{"r1", "idle"}}), 2},
        {"zumiweb ignored", Entries({{"zumiweb-1", "inacall"}, {"r1", "idle"}}), 2},
        {"unknown state", Entries({{"r1", "sleeping"}}), 0},
        {"entry gone", Json::Value(), 0},
    };
    for (const Case& c : cases) {
        std::string user;
        int status = -1;
        ASSERT_TRUE(ClinicPresence::ParseFrame(Frame("presence/pa%2bpat%2eone", c.entries), user, status)) << c.name;
        EXPECT_EQ(user, "pa+pat.one") << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST(ClinicPresenceFrames, OtherFramesAreNoPresence) {
    std::string user;
    int status = 0;
    for (const char* text : {"0", "not json", R"({"t":"c","d":{"t":"h","d":{}}})", R"({"t":"d","d":{"r":2,"b":{"s":"ok"}}})",
                             R"({"d":{"b":{"p":5}}})"})
        EXPECT_FALSE(ClinicPresence::ParseFrame(text, user, status)) << text;
}

class ClinicPresenceChannel : public ::testing::Test {
protected:
    void SetUp() override {
        folder = ::testing::TempDir() + "clinic-presence-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        zplat::Registry::SetHivePathsForTesting(folder + "/machine.json", folder + "/user.json");
        zplat::Registry::Write(zplat::Hive::CurrentUser, kClientRegistryKey, "ClinicPresenceHost",
                               zplat::RegValue{zplat::RegType::String, "127.0.0.1:" + std::to_string(server.Port())});
        setenv("ZUMI_CA_BUNDLE", server.CaFile().c_str(), 1);
        // The socket takes the proxy the settings name: none but a case's own.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        for (const char* user : {"pa+pat1", "pa+pat2", "pa+other"})
            book->UpdateTemporaryContact(user, GetDefaultUserDomain(), "P", "Q", "api", false);
        ClinicPresenceService::StartService();
        service = ClinicPresenceService::Instance();
    }
    void TearDown() override {
        service.reset();
        if (auto s = ClinicPresenceService::Instance()) s->StopService();
        CAddressBookModel::SetInstance(nullptr);
        zplat::Registry::SetHivePathsForTesting("", "");
        std::filesystem::remove_all(folder);
    }
    int Status(const std::string& user) {
        return static_cast<int>(book->GetStatus(user, GetDefaultUserDomain()));
    }
    bool WaitReceived(const std::function<bool(const std::vector<std::string>&)>& done) {
        return zumi_test::WaitUntil([&] { return done(server.Received()); }, 30s, 5ms);
    }
    static size_t CountOf(const std::vector<std::string>& frames, const std::string& text) {
        size_t n = 0;
        for (const auto& f : frames) n += f == text;
        return n;
    }
    static std::vector<uint64_t> ListenNumbers(const std::vector<std::string>& frames) {
        std::vector<uint64_t> out;
        for (const auto& f : frames) {
            Json::Value v;
            if (Json::Reader().parse(f, v) && v.isObject() && v["d"]["a"] == "q") out.push_back(v["d"]["r"].asUInt64());
        }
        return out;
    }
    void Connect() {
        service->Init();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return service->connected(); }, 30s, 5ms));
        ASSERT_TRUE(WaitReceived([](const auto& f) { return CountOf(f, ClinicPresence::kConnectFrame) == 1; }));
    }

    VirtualClock clock;
    zumitest::ClinicPresenceStandIn server;
    std::string folder;
    std::shared_ptr<CAddressBookModel> book;
    std::shared_ptr<ClinicPresenceService> service;
};

TEST_F(ClinicPresenceChannel, WatchedUsersAreListenedFromTwoAndTheirStatusReachesTheAddressBook) {
    server.SetPresence("pa%2bpat1", Entries({{"r1", "idle"}, {"r2", "available"}}));
    Connect();
    service->monitorPresence("pa", {"pa+pat1", "pa+pat2"});
    ASSERT_TRUE(WaitReceived([](const auto& f) { return ListenNumbers(f).size() == 2; }));
    EXPECT_EQ(ListenNumbers(server.Received()), (std::vector<uint64_t>{2, 3}));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat1") == 1; }, 30s, 5ms));
    server.SetPresence("pa%2bpat2", Entries({{"r1", "inacall"}}));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat2") == 4; }, 30s, 5ms));
    // The entry removed: no presence.
    server.SetPresence("pa%2bpat1", Json::Value());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat1") == 0; }, 30s, 5ms));
}

TEST_F(ClinicPresenceChannel, AFrameForAUserNotWatchedChangesNothing) {
    // The answer to the listen is read first (it could otherwise come after the frames below
    // and undo the watched user's).
    server.SetPresence("pa%2bpat1", Entries({{"r1", "idle"}}));
    Connect();
    service->monitorPresence("pa", {"pa+pat1"});
    ASSERT_TRUE(WaitReceived([](const auto& f) { return ListenNumbers(f).size() == 1; }));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat1") == 2; }, 30s, 5ms));  // idle: away
    const int before = Status("pa+other");
    server.Push(Frame("presence/pa%2bother", Entries({{"r1", "busy"}})));
    // A later frame for a watched user shows the earlier one was read.
    server.Push(Frame("presence/pa%2bpat1", Entries({{"r1", "busy"}})));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat1") == 7; }, 30s, 5ms));
    EXPECT_EQ(Status("pa+other"), before);
}

TEST_F(ClinicPresenceChannel, ADroppedSocketIsReconnectedFourSecondsLaterAndListensAgainFromTwo) {
    Connect();
    service->monitorPresence("pa", {"pa+pat1"});
    ASSERT_TRUE(WaitReceived([](const auto& f) { return ListenNumbers(f).size() == 1; }));
    server.DropConnections();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !service->connected(); }, 30s, 5ms));
    // The reconnect is scheduled by the step that saw the close: from then on the 4 s run.
    service->drainQueue();
    clock.Advance(3900ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.Connections(), 1u);
    clock.Advance(200ms);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return server.Connections() == 2 && service->connected(); }, 30s, 5ms));
    ASSERT_TRUE(WaitReceived([](const auto& f) { return ListenNumbers(f).size() >= 2; })) << [&] {
        std::string all;
        for (const auto& f : server.Received()) all += f + "\n";
        return all;
    }();
    // The new socket's first listen is numbered 2 again.
    EXPECT_EQ(ListenNumbers(server.Received())[1], 2u);
}

TEST_F(ClinicPresenceChannel, AWebApiAtAnAddressNamesNoPresenceHostAndNothingIsRetried) {
    zumi_test::LogCapture log;
    zplat::Registry::Write(zplat::Hive::CurrentUser, kClientRegistryKey, "ClinicPresenceHost",
                           zplat::RegValue{zplat::RegType::String, ""});
    ZumiRuntimeSettings::Instance().webApiBaseUrl = "https://127.0.0.1:" + std::to_string(server.Port()) + "/api/";
    service->Init();
    service->drainQueue();
    ASSERT_TRUE(log.WaitFor("set the install value \"ClinicPresenceHost\""));
    service->refreshPresences();
    service->drainQueue();
    clock.Advance(20000ms);
    service->drainQueue();
    EXPECT_EQ(log.Count("ClinicPresenceService start reconnecting"), 0u);
    EXPECT_EQ(log.Count("WebSocket connecting to"), 0u);
    EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(ClinicPresenceChannel, ALateCloseOfAReplacedSocketLeavesTheCurrentOneUp) {
    Connect();
    const uint64_t current = service->generation();
    service->setConnected(current - 1, false);
    service->onMessage(current - 1, Frame("presence/pa%2bpat1", Entries({{"r1", "busy"}})));
    service->drainQueue();
    clock.Advance(5000ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(service->connected());
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_EQ(service->generation(), current);
}

TEST_F(ClinicPresenceChannel, AKeepAliveGoesEveryFiftySeconds) {
    Connect();
    service->drainQueue();
    clock.Advance(49000ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CountOf(server.Received(), "0"), 0u);
    clock.Advance(1500ms);
    ASSERT_TRUE(WaitReceived([](const auto& f) { return CountOf(f, "0") == 1; }));
    clock.Advance(50000ms);
    ASSERT_TRUE(WaitReceived([](const auto& f) { return CountOf(f, "0") == 2; }));
}

// Behind a proxy the channel goes through the proxy's tunnel, with the user's saved proxy
// credentials, and the presence still reaches the address book.
TEST_F(ClinicPresenceChannel, BehindAProxyTheChannelTakesTheProxysTunnel) {
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    proxy.SetProxyAcceptedAuthorization("Basic Y2xpbmljLXVzZXI6czNjcmV0");  // clinic-user:s3cret
    SetProxyCredentialsProvider([](const std::string&, const std::string&) {
        return std::optional<ProxyCredentials>(ProxyCredentials{"clinic-user", "s3cret"});
    });
    ASSERT_TRUE(GetProxyCredentials("proxy sign-in"));  // saved, as after the user's answer
    SetProxyCredentialsProvider(nullptr);
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    struct Cleanup {
        ~Cleanup() {
            unsetenv("https_proxy");
            std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
            EraseProxyCredentials(kProxyCredentialsKey);
        }
    } cleanup;

    server.SetPresence("pa%2bpat1", Entries({{"r1", "busy"}}));
    Connect();
    service->monitorPresence("pa", {"pa+pat1"});
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Status("pa+pat1") == 7; }, 30s, 5ms));
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    std::vector<std::string> connects;
    for (const auto& r : proxy.Requests())
        if (r.method == "CONNECT") connects.push_back(r.target + " " + r.Header("Proxy-Authorization"));
    EXPECT_EQ(connects, std::vector<std::string>{target + " Basic Y2xpbmljLXVzZXI6czNjcmV0"});
}

TEST(ClinicPresenceHost, TheInstallValueWinsAndOtherwiseTheWebApiHostGivesIt) {
    const std::string folder = ::testing::TempDir() + "clinic-host-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    zplat::Registry::SetHivePathsForTesting(folder + "/machine.json", folder + "/user.json");
    using Server = std::pair<std::string, std::string>;
    const std::pair<const char*, Server> derived[] = {
        {"https://client.zumi.example/api/", {"presence.zumi.example", "443"}},
        {"https://client.zumi.example:8443/api/", {"presence.zumi.example", "443"}},
        {"https://zumi/api/", {"presence.zumi.com", "443"}},
        // An address has no domain to derive a host in: no presence host at all.
        {"https://127.0.0.1:8443/api/", {}},
        {"https://10.1.2.3/", {}},
        {"https://[::1]:8443/api/", {}},
    };
    for (const auto& [base, server] : derived) {
        ZumiRuntimeSettings::Instance().webApiBaseUrl = base;
        EXPECT_EQ(ClinicPresenceService::PresenceServer(), server) << base;
    }
    zplat::Registry::Write(zplat::Hive::CurrentUser, kClientRegistryKey, "ClinicPresenceHost",
                           zplat::RegValue{zplat::RegType::String, "127.0.0.1:8443"});
    EXPECT_EQ(ClinicPresenceService::PresenceServer(), (std::pair<std::string, std::string>{"127.0.0.1", "8443"}));
    zplat::Registry::SetHivePathsForTesting("", "");
    std::filesystem::remove_all(folder);
}

struct SilentSocketCallback : ClinicWebSocketCallback {
    void onConnected() override {}
    void onClosed(const std::string&) override {}
    void onMessage(const std::string&) override {}
    void onError(const std::string&) override {}
};

// The service closes its socket from one thread while another may still be connecting it; a
// close that lands first must keep the connect from starting an I/O thread nobody stops, or
// the program hangs at exit joining it.
TEST(ClinicWebSocket, ACloseBeforeOrDuringConnectLetsTheClientGo) {
    {
        ClinicWebSocketClient client;
        client.Close();
        client.Connect("127.0.0.1", "1", "/", std::make_shared<SilentSocketCallback>());
    }
    for (int i = 0; i < 40; ++i) {
        ClinicWebSocketClient client;
        std::thread closer([&client] { client.Close(); });
        client.Connect("127.0.0.1", "1", "/", std::make_shared<SilentSocketCallback>());
        closer.join();
    }
}

}  // namespace
}  // namespace clinictest
