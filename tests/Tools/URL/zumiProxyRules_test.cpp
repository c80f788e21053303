#include "Tools/URL/zumiProxyRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiProxy.h"

namespace {

TEST(ProxyRulesTest, ChoiceFromProxyListAndBypassList) {
    struct Case {
        std::string list;
        std::string bypass;
        std::string url;
        bool found;
        std::string host;
        int port;
        std::string handedBypass;
    };
    const Case cases[] = {
        // Scheme entries: the address's own scheme, else an entry for every scheme, else none.
        {"https=secure:8443;http=plain:8080", "", "https://a.example/", true, "secure", 8443, ""},
        {"https=secure:8443;http=plain:8080", "", "http://a.example/", true, "plain", 8080, ""},
        {"http=plain:8080 https=secure:8443", "", "HTTPS://a.example/", true, "secure", 8443, ""},
        {"ftp=f:21;any:3128;https=s:1", "", "https://a/", true, "s", 1, ""},
        {"ftp=f:21;any:3128", "", "https://a/", true, "any", 3128, ""},
        {"http=plain:8080", "", "https://a/", false, "", 0, ""},
        {"https=http://secure:8443/", "", "https://a/", true, "secure", 8443, ""},
        // Ports.
        {"myproxy:3128", "", "https://a/", true, "myproxy", 3128, ""},
        {"myproxy", "", "https://a/", true, "myproxy", 0, ""},
        {"myproxy:7", "", "https://a/", true, "myproxy", 7, ""},
        {"myproxy:99999", "", "https://a/", true, "myproxy", 0, ""},
        {"myproxy:31x", "", "https://a/", true, "myproxy", 0, ""},
        {"[::1]:3128", "", "https://a/", true, "[::1]", 3128, ""},
        // Malformed or unusable lists.
        {":", "", "https://a/", false, "", 0, ""},
        {"::", "", "https://a/", false, "", 0, ""},
        {":3128", "", "https://a/", false, "", 0, ""},
        {"", "", "https://a/", false, "", 0, ""},
        {" ; ", "", "https://a/", false, "", 0, ""},
        {"https=", "", "https://a/", false, "", 0, ""},
        {"socks5://s:1080", "", "https://a/", false, "", 0, ""},
        {"p:1", "", "not an address", true, "p", 1, ""},
        // Bypass lists: handed on with ","; a matching address goes direct.
        {"p:1", "a.example; b.example  c", "https://z/", true, "p", 1, "a.example,b.example,c"},
        {"p:1", "*.example.com", "https://www.example.com/x", true, "", 0, "*.example.com"},
        {"p:1", "*.example.com", "https://example.com/", true, "p", 1, "*.example.com"},
        {"p:1", "10.*", "https://10.1.2.3:8443/", true, "", 0, "10.*"},
        {"p:1", "example.com", "https://www.EXAMPLE.com/", true, "", 0, "example.com"},
        {"p:1", ".example.com", "https://example.com/", true, "", 0, ".example.com"},
        {"p:1", "example.com", "https://badexample.com/", true, "p", 1, "example.com"},
        {"p:1", "<local>", "https://intranet/", true, "", 0, "<local>"},
        {"p:1", "<local>", "https://intranet.example/", true, "p", 1, "<local>"},
        {"p:1", "<local>", "https://[::1]/", true, "p", 1, "<local>"},
        {"p:1", "[::1]", "https://[::1]:443/", true, "", 0, "[::1]"},
        {"p:1", "host:8443", "https://host:8443/", true, "", 0, "host:8443"},
        {"p:1", "host:8443", "https://host/", true, "p", 1, "host:8443"},
        {"p:1", "host:443", "https://user:pw@host/", true, "", 0, "host:443"},
        {"p:1", "*", "https://anything/", true, "", 0, "*"},
        // Networks, as the desktop's ignored hosts write them; a name is no address in one.
        {"p:1", "localhost,127.0.0.0/8,::1", "https://127.4.5.6:8443/", true, "", 0, "localhost,127.0.0.0/8,::1"},
        {"p:1", "localhost,127.0.0.0/8,::1", "https://128.0.0.1/", true, "p", 1, "localhost,127.0.0.0/8,::1"},
        {"p:1", "localhost,127.0.0.0/8,::1", "https://[::1]/", true, "", 0, "localhost,127.0.0.0/8,::1"},
        {"p:1", "10.1.0.0/16", "https://10.1.200.3/", true, "", 0, "10.1.0.0/16"},
        {"p:1", "10.1.0.0/16", "https://10.2.0.3/", true, "p", 1, "10.1.0.0/16"},
        {"p:1", "fd00::/8", "https://[fd12::5]/", true, "", 0, "fd00::/8"},
        {"p:1", "fd00::/8", "https://[fe80::5]/", true, "p", 1, "fd00::/8"},
        {"p:1", "10.0.0.0/8", "https://10.example/", true, "p", 1, "10.0.0.0/8"},
        {"p:1", "10.0.0.0/33", "https://10.0.0.1/", true, "p", 1, "10.0.0.0/33"},
        {"p:1", "0.0.0.0/0", "https://192.0.2.1/", true, "", 0, "0.0.0.0/0"},
        {"p:1", std::string(4096, 'b'), "https://a/", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list + " | " + c.bypass.substr(0, 40) + " | " + c.url);
        ProxySettingsInput in;
        in.proxyList = c.list;
        in.bypassList = c.bypass;
        const ProxyDecision d = DecideProxy(in, c.url);
        EXPECT_EQ(c.found, d.found);
        EXPECT_EQ(c.host, d.host);
        EXPECT_EQ(c.port, d.port);
        EXPECT_EQ(c.handedBypass, d.bypass);
    }
}

TEST(ProxyRulesTest, ScriptsAreNotRunAndTheFixedListDecides) {
    std::string logs;
    zumiLogSetHook([&](const std::string& line) { logs += line; });
    ProxySettingsInput in;
    in.autoDetect = true;
    in.scriptUrl = "file:///etc/proxy.pac";
    in.proxyList = "fixed:3128";
    for (int i = 0; i < 2; ++i) {
        const ProxyDecision d = DecideProxy(in, "https://a/");
        EXPECT_TRUE(d.found);
        EXPECT_EQ("fixed", d.host);
    }
    in.proxyList.clear();
    EXPECT_FALSE(DecideProxy(in, "https://a/").found);
    zumiLogSetHook(nullptr);
    // Logged at most once per process, whichever test came first.
    const std::string line = "configuration scripts are not run";
    size_t first = logs.find(line);
    EXPECT_EQ(std::string::npos, first == std::string::npos ? first : logs.find(line, first + 1));
}

TEST(ProxyRulesTest, AddressParts) {
    struct Case {
        const char* url;
        std::string scheme, host;
        int port;
    };
    const Case cases[] = {
        {"https://Host.Example/p?q", "https", "host.example", 443},
        {"http://h:8080#f", "http", "h", 8080},
        {"https://u:p@[2001:db8::1]:444/", "https", "2001:db8::1", 444},
        {"wss://h/", "wss", "h", 0},
        {"h/p", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlTarget t = ParseUrlTarget(c.url);
        EXPECT_EQ(c.scheme, t.scheme);
        EXPECT_EQ(c.host, t.host);
        EXPECT_EQ(c.port, t.port);
    }
}

class ProxyEnvironmentTest : public ::testing::Test {
protected:
    static void Clear() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
};

TEST_F(ProxyEnvironmentTest, VariablesFeedTheRules) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* url;
        bool found;
        std::string host;
        int port;
        std::string bypass;
    };
    const Case cases[] = {
        {{{"https_proxy", "http://user:pw@secure:8443/"}, {"http_proxy", "plain:8080"}}, "https://a/", true, "secure",
         8443, ""},
        {{{"https_proxy", "secure:8443"}, {"http_proxy", "plain:8080"}}, "http://a/", true, "plain", 8080, ""},
        {{{"HTTPS_PROXY", "upper:1"}}, "https://a/", true, "upper", 1, ""},
        {{{"https_proxy", "lower:2"}, {"HTTPS_PROXY", "upper:1"}}, "https://a/", true, "lower", 2, ""},
        // HTTP_PROXY may come from a request header under CGI; ALL_PROXY is not read.
        {{{"HTTP_PROXY", "cgi:1"}}, "http://a/", false, "", 0, ""},
        {{{"ALL_PROXY", "all:1"}}, "https://a/", false, "", 0, ""},
        {{{"https_proxy", "socks5h://s:1080"}}, "https://a/", false, "", 0, ""},
        {{{"https_proxy", "p:1"}, {"no_proxy", ".corp, 127.0.0.1"}}, "https://x.corp/", true, "", 0, ".corp,127.0.0.1"},
        {{{"https_proxy", "p:1"}, {"NO_PROXY", "other"}}, "https://a/", true, "p", 1, "other"},
        {{}, "https://a/", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + (c.vars.empty() ? "-" : c.vars[0].second));
        Clear();
        for (const auto& [name, value] : c.vars) setenv(name, value, 1);
        std::string host = "stale", bypass = "stale";
        int port = 99;
        EXPECT_EQ(c.found, GetProxyForUrl(c.url, host, port, bypass));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.bypass, bypass);
    }
}

TEST(ProxyCredentialsTest, PromptBindingWaitsForTheAnswer) {
    int shown = 0;
    std::thread user;
    SetCreateProxyAuthWindow([&](const std::string& key, const std::string& text) {
        EXPECT_EQ("Zumi", key);
        EXPECT_EQ("sign in", text);
        ++shown;
        std::promise<std::optional<ProxyCredentials>> answer;
        std::shared_future<std::optional<ProxyCredentials>> future = answer.get_future().share();
        // The user answers later, on another thread.
        user = std::thread([p = std::move(answer)]() mutable { p.set_value(ProxyCredentials{"u", "pw"}); });
        return future;
    });
    auto got = GetProxyCredentials("sign in");
    user.join();
    ASSERT_TRUE(got);
    EXPECT_EQ("u", got->user);
    EXPECT_EQ("pw", got->password);
    // Stored under the key, whatever its letter case; not asked again.
    ASSERT_TRUE(FindProxyCredentials("ZUMI"));
    EXPECT_TRUE(GetProxyCredentials("sign in"));
    EXPECT_EQ(1, shown);

    // A prompt the user closes without credentials leaves the store unchanged.
    {
        std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
        EXPECT_EQ(1u, EraseProxyCredentials("zumi"));
    }
    SetCreateProxyAuthWindow([](const std::string&, const std::string&) {
        std::promise<std::optional<ProxyCredentials>> none;
        none.set_value(std::nullopt);
        return none.get_future().share();
    });
    EXPECT_FALSE(GetProxyCredentials("sign in"));
    EXPECT_FALSE(FindProxyCredentials("Zumi"));

    // Unbound: none, with the log line.
    std::string logs;
    zumiLogSetHook([&](const std::string& line) { logs += line; });
    SetCreateProxyAuthWindow(nullptr);
    EXPECT_FALSE(GetProxyCredentials("sign in"));
    zumiLogSetHook(nullptr);
    EXPECT_NE(std::string::npos, logs.find("no proxy sign-in prompt in this build"));
}

}  // namespace
