// The real zumi program behind the desktop's proxy configuration script: the script decides
// whether its first HTTPS request (the pre-login settings) goes through a proxy, and which.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"
#include "support/WaitUntil.h"

namespace {

using namespace zumiproc;

void QuitBehindProxy(Child& zumi) {
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

int ProxyTestRequestsFor(const zumitest::HttpsTestServer& server, const std::string& method, const std::string& target) {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.method == method && (r.target == target || r.Path() == target);
    return n;
}

// The desktop's settings in the home's own key file (GLib's keyfile backend): mode "auto"
// with the script's address, as GNOME's settings panel writes them.
void UseDesktopScript(const Home& home, const std::string& scriptUrl) {
    ASSERT_TRUE(home.Write("config/glib-2.0/settings/keyfile",
                           "[system/proxy]\nmode='auto'\nautoconfig-url='" + scriptUrl + "'\n"));
}

TEST(ZumiProxyScriptProcess, TheDesktopsScriptSendsTheFirstRequestThroughItsProxy) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    // Counts what reaches it; it tunnels nothing, so a request sent through it goes no further.
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    zumitest::HttpsTestServer other(zumitest::HttpsTestServer::Options{.tls = false});
    server.Route("GET", "/through.pac",
                 zumitest::TestResponse{200, {}, "function FindProxyForURL(url, host) {\n"
                                                 "  if (host == '127.0.0.1') return 'PROXY 127.0.0.1:" +
                                                     std::to_string(proxy.Port()) + "; PROXY 127.0.0.1:" +
                                                     std::to_string(other.Port()) + "';\n  return 'DIRECT';\n}\n"});
    server.Route("GET", "/direct.pac",
                 zumitest::TestResponse{200, {}, "function FindProxyForURL(url, host) { return 'DIRECT'; }"});
    const std::string connect = "127.0.0.1:" + std::to_string(server.Port());

    const struct Row {
        const char* name;
        std::string scriptUrl;
        bool throughProxy;
    } rows[] = {
        {"the script names two proxies", server.Url("/through.pac"), true},
        // Controls: a script answering DIRECT, and one that cannot be fetched, leave the request
        // to go straight to the server.
        {"the script answers DIRECT", server.Url("/direct.pac"), false},
        {"the script cannot be fetched", "http://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) +
                                             "/gone.pac", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Home home;
        UseDesktopScript(home, row.scriptUrl);
        server.ClearRequests();
        proxy.ClearRequests();
        Child zumi(home, {"-webapiBaseUrl", server.Url("")},
                   {PortEnv(PortBase(0)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "GSETTINGS_BACKEND=keyfile", kNoLeakCheck});
        if (row.throughProxy) {
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return ProxyTestRequestsFor(proxy, "CONNECT", connect) > 0; }, 90s, 50ms))
                << ReadLog(home.Log());
            // The script came straight from the server; the settings did not.
            EXPECT_GE(ProxyTestRequestsFor(server, "GET", "/through.pac"), 1);
            EXPECT_EQ(0, ProxyTestRequestsFor(server, "GET", "/api/pre_settings"));
        } else {
            ASSERT_TRUE(zumi_test::WaitUntil(
                [&] { return ProxyTestRequestsFor(server, "GET", "/api/pre_settings") > 0; }, 90s, 50ms))
                << ReadLog(home.Log());
            EXPECT_EQ(0u, proxy.Requests().size());
        }
        EXPECT_EQ(0u, other.Requests().size());
        QuitBehindProxy(zumi);
    }
}

}  // namespace
