#pragma once
// The web service a "-login" of the real program needs to reach a test Prosody: the pre-login
// settings name the server's domain, the account's parameters give consent, and one CA bundle
// holds both authorities. The arguments and environment start zumi signed in as `user`.
// SignedInDesktop is where such a zumi shows its chats: an X server and a session bus of the
// test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <json/json.h>

#include <QCoreApplication>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/AnalyticsStandIn.h"
#include "support/DBusTestServices.h"
#include "support/HttpsTestServer.h"
#include "support/PhoneBridgeRoutes.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace zumiproc {

class XmppSignInService {
public:
    explicit XmppSignInService(const xmpprig::ProsodyServer& prosody) : prosody_(prosody) {
        // The analytics records and the log uploads come to this server's stand-in.
        pre_ = analytics.PreLoginParameters();
        pre_["winMinVersion"] = 1;
        pre_["xmppServer"] = prosody.domain();
        RoutePreLogin();
        Json::Value post = analytics.PostLoginParameters();
        post["gdpr_accepted"] = true;
        // The conference phone bridge's lookups are this server's (below).
        post["phoneNumberListUrl"] = web.Url("/phonenumber/list");
        post["dialInPinUrl"] = web.Url("/api/mapConference");
        post_ = post;
        RoutePostLogin();
        // The conference phone bridge's lookups, the PIN for an account signed in here only.
        zumitest::RoutePhoneBridge(web, [this](const std::string& user, const std::string& password) {
            std::lock_guard g(accountsLock_);
            const auto it = accounts_.find(user);
            return it != accounts_.end() && it->second == password;
        });
        bundle_ = zumitest::WriteTempFile(zumi_test::ReadFile(web.CaFile()) + zumi_test::ReadFile(prosody.caFile()),
                                          "zumi-bundle");
    }
    ~XmppSignInService() { ::unlink(bundle_.c_str()); }
    XmppSignInService(const XmppSignInService&) = delete;
    XmppSignInService& operator=(const XmppSignInService&) = delete;

    std::vector<std::string> Arguments(const std::string& user, const std::string& password) {
        {
            std::lock_guard g(accountsLock_);
            accounts_[user] = password;
        }
        return {"-webapiBaseUrl", web.Url(""), "-xmpp_server_address",
                "127.0.0.1:" + std::to_string(prosody_.c2sPort()), "-login", user, password, "-fixed_resource"};
    }
    // One more of the account's parameters, for the sign-ins from now on.
    void SetPostLoginParameter(const std::string& key, const Json::Value& value) {
        post_[key] = value;
        RoutePostLogin();
    }
    // The pre-login settings name also the server's hidden domain, where the conference's
    // recorder and transcriber sign in.
    void NameHiddenDomain(const std::string& hidden) {
        pre_["hiddenDomain"] = hidden;
        RoutePreLogin();
    }
    // The chat's asset store on this server, named in the pre-login settings: an upload is
    // answered with the id of the first asset whose upload name its form carries, and a GET of
    // /v1/assets/<id> gives that asset's body.
    struct ChatAsset {
        std::string id;
        std::string uploadName;  // the form part's file name
        std::string contentType;
        std::string body;
    };
    void ServeChatAssets(const std::vector<ChatAsset>& assets) {
        pre_["assetsURL"] = web.Url("/v1/assets");
        RoutePreLogin();
        web.Route("POST", "/v1/assets", [assets](const zumitest::TestRequest& r) {
            for (const ChatAsset& a : assets)
                if (r.body.find("filename=\"" + a.uploadName + "\"") != std::string::npos)
                    return zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                  "{\"asset_id\":\"" + a.id + "\"}"};
            return zumitest::TestResponse{400, {}, "unknown upload"};
        });
        for (const ChatAsset& a : assets)
            web.Route("GET", "/v1/assets/" + a.id, zumitest::TestResponse{200, {{"Content-Type", a.contentType}}, a.body});
    }
    // The TLS library's per-thread state outlives a worker of the global queues at exit.
    std::vector<std::string> Environment(int portSlot) {
        return {PortEnv(PortBase(portSlot)), "ZUMI_CA_BUNDLE=" + bundle_, "ASAN_OPTIONS=detect_leaks=0"};
    }

    zumitest::HttpsTestServer web{
        zumitest::HttpsTestServer::Options{.certificateNames = zumitest::AnalyticsStandIn::CertificateNames()}};
    zumitest::AnalyticsStandIn analytics{web};

private:
    void RoutePostLogin() {
        web.Route("GET", "/api/settings",
                  zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(Compact(), post_)});
    }
    static Json::StreamWriterBuilder Compact() {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return builder;
    }
    void RoutePreLogin() {
        web.Route("GET", "/api/pre_settings",
                  zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(Compact(), pre_)});
    }
    const xmpprig::ProsodyServer& prosody_;
    Json::Value pre_;
    std::string bundle_;
    Json::Value post_;
    std::mutex accountsLock_;
    std::map<std::string, std::string> accounts_;  // signed in through Arguments
};

// The test's own X server and session bus with a notification server, under a Qt application.
struct SignedInDesktop {
    SignedInDesktop() = default;
    explicit SignedInDesktop(zumi_test::PrivateXServer::TwoScreens two) : x(two) {}
    // The X server started with these arguments (e.g. "-extension", "Composite").
    explicit SignedInDesktop(const std::vector<std::string>& xArgs) : x(xArgs) {}

    int argc = 1;
    char name[14] = "process_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    zumi_test::DBusTestHost host{bus.address()};
    zumi_test::TestNotificationServer* notifications = new zumi_test::TestNotificationServer;  // the host's

    bool Ready() {
        EXPECT_FALSE(x.display().empty()) << "Xvfb did not start";
        EXPECT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        return !x.display().empty() && !bus.address().empty() &&
               host.Serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications);
    }
    // What alice's zumi runs with on this desktop, showing the chats page once signed in: the
    // service's entries, this desktop's, then `extra`.
    std::vector<std::string> Environment(XmppSignInService& service, int slot, std::vector<std::string> extra) {
        std::vector<std::string> env = service.Environment(slot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                               "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
};

}  // namespace zumiproc
