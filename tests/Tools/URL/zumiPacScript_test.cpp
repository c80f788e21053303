#include "Tools/URL/zumiPacScript.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/URL/UrlTestFixture.h"
#include "support/OneCaBundle.h"

using zumitest::HttpsTestServer;

namespace {

// The desktop's proxy settings, written into the test's own settings (the memory backend
// that every test program uses), never the user's.
class DesktopProxy {
public:
    DesktopProxy() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
        if (!schema) return;
        g_settings_schema_unref(schema);
        settings_ = g_settings_new("org.gnome.system.proxy");
        https_ = g_settings_new("org.gnome.system.proxy.https");
    }
    ~DesktopProxy() {
        if (!settings_) return;
        g_settings_reset(settings_, "mode");
        g_settings_reset(settings_, "autoconfig-url");
        g_settings_reset(https_, "host");
        g_settings_reset(https_, "port");
        g_object_unref(https_);
        g_object_unref(settings_);
    }
    bool Available() const { return settings_ != nullptr; }
    void Script(const std::string& url) {
        g_settings_set_string(settings_, "autoconfig-url", url.c_str());
        g_settings_set_string(settings_, "mode", "auto");
    }
    void Manual(const std::string& host, int port) {
        g_settings_set_string(https_, "host", host.c_str());
        g_settings_set_int(https_, "port", port);
        g_settings_set_string(settings_, "mode", "manual");
    }

private:
    GSettings* settings_ = nullptr;
    GSettings* https_ = nullptr;
};

// Sends the addresses of each kind somewhere of its own; the ports are filled in per test.
std::string Script(uint16_t first, uint16_t second) {
    return R"(function FindProxyForURL(url, host) {
  if (host == "one.example") return "PROXY 127.0.0.1:)" + std::to_string(first) + R"(; PROXY 127.0.0.1:)" +
           std::to_string(second) + R"(; DIRECT";
  if (host == "two.example") return "DIRECT; PROXY 127.0.0.1:)" + std::to_string(second) + R"(";
  if (host == "path.example") return url == "https://path.example/" ? "DIRECT" : "PROXY leaked.example:1";
  if (host == "port.example") return url == "https://port.example:8443/" ? "PROXY port-seen:3128" : "DIRECT";
  if (host == "socks.example") return "SOCKS 127.0.0.1:1080";
  if (host == "empty.example") return "";
  if (host == "throws.example") throw "no answer for this one";
  if (isPlainHostName(host) && dnsDomainIs("x.corp", ".corp")) return "PROXY plain-names:8080";
  return "DIRECT";
}
)";
}

struct Expect {
    bool found;
    std::string host;
    int port;
};

// A script's answer carries no bypass list; `bypass` is the one expected otherwise.
Expect ProxyFor(const std::string& url, const std::string& expectedBypass = "") {
    Expect e{false, "stale", 99};
    std::string bypass = "stale";
    e.found = GetProxyForUrl(url, e.host, e.port, bypass);
    EXPECT_EQ(expectedBypass, bypass) << url;
    return e;
}

}  // namespace

class PacScriptTest : public UrlTestFixture {
protected:
    static void SetUpTestSuite() {
        // Plain HTTP: the suite does not depend on which CA bundle the process read first (the
        // HTTPS suite below does).
        scriptServer_ = new HttpsTestServer(HttpsTestServer::Options{.tls = false});
    }
    static void TearDownTestSuite() {
        delete scriptServer_;
        scriptServer_ = nullptr;
    }
    void SetUp() override {
        UrlTestFixture::SetUp();
        if (!desktop_.Available()) GTEST_SKIP() << "the desktop's proxy schema (gsettings-desktop-schemas) is not installed";
    }

    void CheckAnswers() {
        struct Case {
            std::string url;
            Expect want;
        } const cases[] = {
            // The first PROXY entry of the answer, also when DIRECT comes before it.
            {"https://one.example/a", {true, "127.0.0.1", first.Port()}},
            {"http://one.example:8080/a", {true, "127.0.0.1", first.Port()}},
            {"https://two.example/", {true, "127.0.0.1", second.Port()}},
            // DIRECT alone: found, with no proxy.
            {"https://direct.example/", {true, "", 0}},
            // The script sees scheme, host and a port other than the scheme's own, nothing more.
            {"https://user:pw@path.example/secret?token=abc", {true, "", 0}},
            {"https://port.example:8443/x", {true, "port-seen", 3128}},
            {"https://intranet/", {true, "plain-names", 8080}},
            // Nothing usable: no proxy (the desktop names no fixed list beside a script).
            {"https://socks.example/", {false, "", 0}},
            {"https://empty.example/", {false, "", 0}},
            {"https://throws.example/", {false, "", 0}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url);
            const Expect got = ProxyFor(c.url);
            EXPECT_EQ(c.want.found, got.found);
            EXPECT_EQ(c.want.host, got.host);
            EXPECT_EQ(c.want.port, got.port);
        }
    }

    static HttpsTestServer* scriptServer_;
    DesktopProxy desktop_;
    HttpsTestServer first{HttpsTestServer::Options{.tls = false}};
    HttpsTestServer second{HttpsTestServer::Options{.tls = false}};
};
HttpsTestServer* PacScriptTest::scriptServer_ = nullptr;

TEST(PacAnswerTest, FirstProxyEntryDecides) {
    using K = PacAnswer::Kind;
    struct Case {
        std::string answer;
        K kind;
        std::string proxy;
    } const cases[] = {
        {"PROXY p1:8080; PROXY p2:8080; DIRECT", K::Proxy, "p1:8080"},
        {"DIRECT", K::Direct, ""},
        {" DIRECT ;", K::Direct, ""},
        {"DIRECT; PROXY p:1", K::Proxy, "p:1"},
        {"proxy  p:1", K::Proxy, "p:1"},
        {"PROXY\tp:1 trailing", K::Proxy, "p:1"},
        {"PROXY [::1]:3128", K::Proxy, "[::1]:3128"},
        {"SOCKS s:1080; PROXY p:2", K::Proxy, "p:2"},
        {"PROXY bad/host:1; PROXY good:1", K::Proxy, "good:1"},
        {"SOCKS s:1080", K::Failed, ""},
        {"", K::Failed, ""},
        {"PROXY", K::Failed, ""},
        {"PROXY ;DIRECTX", K::Failed, ""},
        {"garbage", K::Failed, ""},
        {"PROXY " + std::string(kPacProxyTextMax, 'a'), K::Proxy, std::string(kPacProxyTextMax, 'a')},
        {"PROXY " + std::string(kPacProxyTextMax + 1, 'a') + "; DIRECT", K::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 60));
        const PacAnswer a = ParsePacAnswer(c.answer);
        EXPECT_EQ(c.kind, a.kind);
        EXPECT_EQ(c.proxy, a.proxy);
        EXPECT_EQ(c.kind == K::Failed, !a.reason.empty());
    }
}

TEST_F(PacScriptTest, ScriptFromAWebServerDecidesAndIsFetchedOnce) {
    scriptServer_->Route("GET", "/web.pac", Reply(200, Script(first.Port(), second.Port()),
                                                  {{"Content-Type", "application/x-ns-proxy-autoconfig"}}));
    desktop_.Script(scriptServer_->Url("/web.pac"));
    CheckAnswers();
    int fetched = 0;
    for (const auto& r : scriptServer_->Requests()) fetched += r.Path() == "/web.pac";
    EXPECT_EQ(1, fetched);
    EXPECT_NE(std::string::npos, Logs().find("FindProxyForURL gave no answer")) << Logs();
}

TEST_F(PacScriptTest, ScriptFromAFileDecides) {
    const std::filesystem::path file = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "proxy script.pac";
    std::ofstream(file) << Script(first.Port(), second.Port());
    desktop_.Script("file://" + std::string(std::getenv("XDG_CONFIG_HOME")) + "/proxy%20script.pac");
    CheckAnswers();
    std::string out;
    EXPECT_TRUE(GetProxyFromPacFile("file://" + file.string().replace(file.string().find(' '), 1, "%20"),
                                    "https://one.example/", out));
    EXPECT_EQ("127.0.0.1:" + std::to_string(first.Port()), out);
    EXPECT_FALSE(GetProxyFromPacFile("file://" + file.string().replace(file.string().find(' '), 1, "%20"),
                                     "https://direct.example/", out));
}

TEST_F(PacScriptTest, TheFetcherGoesThroughTheProxyTheScriptNames) {
    scriptServer_->Route("GET", "/fetch.pac",
                         Reply(200, "function FindProxyForURL(u, h) { return h == '127.0.0.1' ? 'PROXY 127.0.0.1:" +
                                        std::to_string(second.Port()) + "' : 'DIRECT'; }"));
    desktop_.Script(scriptServer_->Url("/fetch.pac"));
    server.Route("GET", "/through", Reply(200, "never seen"));
    zmt::URL_GETer g;
    Trust(g);
    // The stand-in proxy does not tunnel: the fetch fails, and the proxy saw the CONNECT.
    EXPECT_FALSE(g.Run(server.Url("/through")));
    EXPECT_EQ("127.0.0.1:" + std::to_string(second.Port()), g.proxy_in_use);
    ASSERT_FALSE(second.Requests().empty());
    EXPECT_EQ("CONNECT", second.Requests()[0].method);
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), second.Requests()[0].target);
    EXPECT_TRUE(first.Requests().empty());
    EXPECT_TRUE(server.Requests().empty());

    // Control: an address the script sends DIRECT is fetched directly.
    scriptServer_->Route("GET", "/direct.pac", Reply(200, "function FindProxyForURL(u, h) { return 'DIRECT'; }"));
    desktop_.Script(scriptServer_->Url("/direct.pac"));
    zmt::URL_GETer direct;
    Trust(direct);
    ASSERT_TRUE(direct.Run(server.Url("/through")));
    EXPECT_EQ("never seen", direct.body.str());
    EXPECT_EQ(1u, second.Requests().size());
}

TEST_F(PacScriptTest, AScriptThatCannotBeRunLeavesTheConnectionDirect) {
    scriptServer_->Route("GET", "/not-js.pac", Reply(200, "this is { not JavaScript"));
    scriptServer_->Route("GET", "/no-function.pac", Reply(200, "var x = 1;"));
    scriptServer_->Route("GET", "/gone.pac", Reply(404, "function FindProxyForURL(u, h) { return 'PROXY p:1'; }"));
    scriptServer_->Route("GET", "/huge.pac",
                         Reply(200, "function FindProxyForURL(u, h) { return 'PROXY p:1'; }\n//" +
                                        std::string(kPacScriptMaxBytes, 'x')));
    scriptServer_->Route("GET", "/empty.pac", Reply(200, " \n"));
    scriptServer_->Route("GET", "/good.pac", Reply(200, "function FindProxyForURL(u, h) { return 'PROXY good:3128'; }"));
    server.Route("GET", "/good.pac", Reply(200, "function FindProxyForURL(u, h) { return 'PROXY good:3128'; }"));
    const struct Case {
        std::string scriptUrl;
        std::string logged;
    } cases[] = {
        {scriptServer_->Url("/not-js.pac"), "not JavaScript"},
        {scriptServer_->Url("/no-function.pac"), "gave no answer"},
        {scriptServer_->Url("/gone.pac"), "answered 404"},
        {scriptServer_->Url("/huge.pac"), "larger than"},
        {scriptServer_->Url("/empty.pac"), "is empty"},
        {"http://127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort()) + "/refused.pac", "cannot be fetched"},
        // A server whose certificate the client does not trust.
        {server.Url("/good.pac"), "cannot be fetched"},
        {"file:///nonexistent/zumi.pac", "cannot be opened"},
        {"file:///", "not a regular file"},
        {"file://elsewhere/zumi.pac", "another host"},
        {"ftp://127.0.0.1/zumi.pac", "neither http"},
        // Control: the same server's good script is used.
        {scriptServer_->Url("/good.pac"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scriptUrl);
        desktop_.Script(c.scriptUrl);
        const auto started = std::chrono::steady_clock::now();
        const Expect got = ProxyFor("https://any.example/");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        if (c.logged.empty()) {
            EXPECT_TRUE(got.found);
            EXPECT_EQ("good", got.host);
            EXPECT_EQ(3128, got.port);
            continue;
        }
        EXPECT_FALSE(got.found);
        EXPECT_EQ("", got.host);
        EXPECT_EQ(0, got.port);
        EXPECT_NE(std::string::npos, Logs().find(c.logged)) << Logs();
    }
    // The reason reaches the log with the script's address.
    EXPECT_NE(std::string::npos, Logs().find("GetProxyForUrl: proxy script " + scriptServer_->Url("/gone.pac") +
                                             ": the script's server answered 404; using the fixed proxy list"))
        << Logs();
}

TEST_F(PacScriptTest, EnvironmentWinsOverTheDesktopAndManualListsApply) {
    scriptServer_->Route("GET", "/env.pac", Reply(200, "function FindProxyForURL(u, h) { return 'PROXY script:1'; }"));
    desktop_.Script(scriptServer_->Url("/env.pac"));
    setenv("https_proxy", "http://from-env:3128", 1);
    Expect got = ProxyFor("https://a.example/");
    EXPECT_EQ("from-env", got.host);
    EXPECT_EQ(3128, got.port);
    unsetenv("https_proxy");
    got = ProxyFor("https://a.example/");
    EXPECT_EQ("script", got.host);

    // The desktop's fixed list with the schema's own ignored hosts, handed on to libcurl.
    desktop_.Manual("desk-proxy", 8443);
    got = ProxyFor("https://a.example/", "localhost,127.0.0.0/8,::1");
    EXPECT_TRUE(got.found);
    EXPECT_EQ("desk-proxy", got.host);
    EXPECT_EQ(8443, got.port);
}

// A script that never returns keeps the engine for the rest of its process: the case runs in a
// child process of its own, so that the program's other cases (and later rounds) still have one.
class PacScriptHangTest : public PacScriptTest {
protected:
    void GivenUpOn() {
        scriptServer_->Route("GET", "/loop.pac", Reply(200, "function FindProxyForURL(u, h) { while (true) {} }"));
        desktop_.Script(scriptServer_->Url("/loop.pac"));
        auto started = std::chrono::steady_clock::now();
        Expect got = ProxyFor("https://any.example/");
        EXPECT_FALSE(got.found);
        EXPECT_EQ("", got.host);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_NE(std::string::npos, Logs().find("did not answer within")) << Logs();
        // Later addresses do not wait for it again.
        started = std::chrono::steady_clock::now();
        got = ProxyFor("https://other.example/");
        EXPECT_FALSE(got.found);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
};

TEST_F(PacScriptHangTest, AScriptThatNeverReturnsIsGivenUpOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's failures are on its error output, which the parent shows when the code is not 0.
    EXPECT_EXIT(
        {
            GivenUpOn();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Over HTTPS, the server's certificate checked against the CA bundle the client is given: the
// program's one bundle file, which holds this server's CA while the suite runs.
class PacScriptHttpsTest : public PacScriptTest {
protected:
    static void SetUpTestSuite() {
        scriptServer_ = new HttpsTestServer;
        setenv("ZUMI_CA_BUNDLE", HttpsTestServer::CaBundleFor(*scriptServer_).c_str(), 1);
    }
};

TEST_F(PacScriptHttpsTest, ScriptFromAnHttpsServerDecides) {
    scriptServer_->Route("GET", "/secure.pac", Reply(200, Script(first.Port(), second.Port())));
    desktop_.Script(scriptServer_->Url("/secure.pac"));
    ASSERT_EQ(0u, scriptServer_->Url("").rfind("https://", 0));
    CheckAnswers();
}
