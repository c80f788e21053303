#include "Tools/URL/URL_GETer.h"

#include <boost/system/system_error.hpp>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>

#include "Tools/URL/UrlTestFixture.h"
#include "Tools/URL/zumiURLDownload.h"
#include "Tools/URL/zumiVersion.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

using zumitest::HttpsTestServer;
using zumitest::TestRequest;
using zumitest::TestResponse;

namespace {

bool HasError(const zmt::URL_GETer& g, int value, const boost::system::error_category& category) {
    return g.error.value() == value && g.error.category() == category;
}

}  // namespace

class URL_GETerTest : public UrlTestFixture {};

TEST_F(URL_GETerTest, GetPostAndHeadCarryTheCommonHeaders) {
    server.Route("GET", "/data", Reply(200, "hello", {{"Content-Type", "text/plain; charset=utf-8"}}));
    server.Route("POST", "/data", Reply(201, "created"));
    server.Route("HEAD", "/data", Reply(200, "hello"));
    zmt::URL_GETer g;
    Trust(g);

    ASSERT_TRUE(g.Run(server.Url("/data?x=1")));
    EXPECT_EQ(200, g.http_status);
    EXPECT_EQ("hello", g.body.str());
    EXPECT_EQ((std::vector<std::string>{"text/plain", " charset=utf-8"}), g.content_type);

    g.SetPostData(std::string("a\0b", 3));
    ASSERT_TRUE(g.Run(server.Url("/data")));
    EXPECT_EQ("created", g.body.str());

    ASSERT_TRUE(g.RunHead(server.Url("/data")));
    EXPECT_EQ("", g.body.str());
    // Back to a body-carrying GET after the HEAD.
    ASSERT_TRUE(g.Run(server.Url("/data")));
    EXPECT_EQ("hello", g.body.str());

    auto requests = server.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/data?x=1", requests[0].target);
    EXPECT_EQ("POST", requests[1].method);
    EXPECT_EQ(std::string("a\0b", 3), requests[1].body);
    EXPECT_EQ("HEAD", requests[2].method);
    EXPECT_EQ("GET", requests[3].method);
    for (const TestRequest& r : requests) {
        EXPECT_EQ("no-cache", r.Header("Pragma"));
        EXPECT_EQ(GetAppVersion(), r.Header("X-Zumi-Version"));
        const std::string agent = r.Header("User-Agent");
        EXPECT_EQ(0u, agent.find(std::string("com.zumi.Zumi.Windows/") + GetAppVersion())) << agent;
        EXPECT_EQ(std::string::npos, agent.find(':')) << agent;
    }
}

TEST_F(URL_GETerTest, ResponseWithoutContentTypeGivesOneEmptyPart) {
    server.Route("GET", "/plain", Reply(200, "x"));
    zmt::URL_GETer g;
    Trust(g);
    ASSERT_TRUE(g.Run(server.Url("/plain")));
    EXPECT_EQ(std::vector<std::string>{""}, g.content_type);
}

TEST_F(URL_GETerTest, SetHeaderReplacesLinesOfTheSameCaseSensitiveName) {
    server.Route("GET", "/h", Reply(200, ""));
    zmt::URL_GETer g;
    Trust(g);
    g.SetHeader("X-Test: one");
    g.SetHeader("X-Test: two");
    g.SetHeader("x-test: three");
    ASSERT_TRUE(g.Run(server.Url("/h")));
    const auto headers = server.Requests().at(0).headers;
    std::vector<std::string> ours;
    for (const auto& h : headers)
        if (h.first == "Pragma" || h.first == "X-Zumi-Version" || h.first == "X-Test" || h.first == "x-test")
            ours.push_back(h.first + ": " + h.second);
    EXPECT_EQ((std::vector<std::string>{"Pragma: no-cache", std::string("X-Zumi-Version: ") + GetAppVersion(),
                                        "X-Test: two", "x-test: three"}),
              ours);
}

// Header values often come from a server's answer (tokens, keys). A line break in one would
// end the line early and start a header, or the body, of the sender's choosing: such a line is
// refused whole, and the line of that name given before stays.
TEST_F(URL_GETerTest, AHeaderLineWithALineBreakIsRefusedWhole) {
    struct Case {
        const char* name;
        std::string line;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"plain value (control)", "X-Token: abc-123", true},
        {"CR LF and a header", "X-Token: abc\r\nX-Injected: yes", false},
        {"bare LF and a header", "X-Token: abc\nX-Injected: yes", false},
        {"bare CR and a header", "X-Token: abc\rX-Injected: yes", false},
        {"a blank line and a body", "X-Token: abc\r\n\r\nGET /other HTTP/1.1", false},
    };
    server.Route("GET", "/h", Reply(200, ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        zmt::URL_GETer g;
        Trust(g);
        g.SetHeader("X-Token: before");
        g.SetHeader(c.line);
        ASSERT_TRUE(g.Run(server.Url("/h")));
        const auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_FALSE(requests[0].HasHeader("X-Injected"));
        EXPECT_EQ(c.taken ? "abc-123" : "before", requests[0].Header("X-Token"));
    }
}

TEST_F(URL_GETerTest, RedirectsRepeatTheRequestAndWarnOnlyWhenPermanent) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.ClearRequests();
        server.Route("POST", "/start", HttpsTestServer::Redirect(status, server.Url("/end?session=s3cr3t")));
        server.Route("POST", "/end", [](const TestRequest& r) { return Reply(200, "got " + r.body); });
        zmt::URL_GETer g;
        Trust(g);
        g.SetPostData("payload");
        const size_t logBefore = Logs().size();
        ASSERT_TRUE(g.Run(server.Url("/start?token=t0ps3cr3t")));
        EXPECT_EQ(1u, g.redirect_count);
        EXPECT_EQ("got payload", g.body.str());
        auto requests = server.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("POST", requests[1].method);
        EXPECT_EQ("payload", requests[1].body);

        const std::string log = Logs().substr(logBefore);
        if (status == 301 || status == 308) {
            EXPECT_NE(std::string::npos, log.find("permanent redirect followed from <" + server.Url("/start") +
                                                  "<params_stripped>> to <" + server.Url("/end") + "<params_stripped>>."))
                << log;
        } else {
            EXPECT_EQ("", log);
        }
        EXPECT_EQ(std::string::npos, log.find("s3cr3t"));
        EXPECT_EQ(std::string::npos, log.find("payload"));
    }
}

TEST_F(URL_GETerTest, FiveTransfersAtMostPerRequest) {
    for (int i = 0; i < 6; ++i)
        server.Route("GET", "/r" + std::to_string(i), HttpsTestServer::Redirect(302, "/r" + std::to_string(i + 1)));
    server.Route("GET", "/r6", Reply(200, "end"));
    zmt::URL_GETer g;
    Trust(g);

    // Four redirects: the fifth transfer is the answer.
    ASSERT_TRUE(g.Run(server.Url("/r2")));
    EXPECT_EQ(4u, g.redirect_count);
    EXPECT_EQ("end", g.body.str());

    server.ClearRequests();
    EXPECT_FALSE(g.Run(server.Url("/r0")));
    EXPECT_TRUE(HasError(g, CURLE_TOO_MANY_REDIRECTS, zmt::internal::curl_error_category()));
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(5u, server.Requests().size());
}

TEST_F(URL_GETerTest, RedirectWithoutLocationFailsWithItsStatus) {
    server.Route("GET", "/nowhere", Reply(302, "moved somewhere"));
    zmt::URL_GETer g;
    Trust(g);
    EXPECT_FALSE(g.Run(server.Url("/nowhere")));
    EXPECT_TRUE(HasError(g, 302, zmt::http_error_category()));
    EXPECT_EQ("http response code of 302", g.error.message());
    EXPECT_EQ(0u, g.redirect_count);
}

TEST_F(URL_GETerTest, RedirectFromHttpsToHttpIsRefused) {
    HttpsTestServer plain(HttpsTestServer::Options{.tls = false});
    plain.Route("GET", "/landing", Reply(200, "clear text"));
    server.Route("GET", "/downgrade", HttpsTestServer::Redirect(302, plain.Url("/landing?k=v")));
    zmt::URL_GETer g;
    Trust(g);
    g.SetCredentials("alice", "pa55word");
    EXPECT_FALSE(g.Run(server.Url("/downgrade")));
    EXPECT_TRUE(HasError(g, 302, zmt::http_error_category()));
    EXPECT_TRUE(plain.Requests().empty());
    const std::string log = Logs();
    EXPECT_NE(std::string::npos, log.find("redirect from https to http refused")) << log;
    EXPECT_NE(std::string::npos, log.find(plain.Url("/landing") + "<params_stripped>")) << log;
    EXPECT_EQ(std::string::npos, log.find("pa55word"));
}

TEST_F(URL_GETerTest, CredentialsStayWithTheirOrigin) {
    server.Route("GET", "/same", HttpsTestServer::Redirect(302, server.Url("/final")));
    server.Route("GET", "/other", HttpsTestServer::Redirect(307, server.LocalhostUrl("/final")));
    server.Route("GET", "/final", Reply(200, "ok"));

    struct Case {
        const char* name;
        bool userAndPassword;
        const char* start;
        bool crossesOrigin;
    };
    for (const Case& c : {Case{"password, same origin", true, "/same", false},
                          Case{"password, other origin", true, "/other", true},
                          Case{"header, same origin", false, "/same", false},
                          Case{"header, other origin", false, "/other", true}}) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        zmt::URL_GETer g;
        Trust(g);
        if (c.userAndPassword)
            g.SetCredentials("alice", "pa55word");
        else
            g.SetHeader("Authorization: Bearer t0ken");
        ASSERT_TRUE(g.Run(server.Url(c.start)));
        // The reused getter sends them again to the origin they were given for.
        ASSERT_TRUE(g.Run(server.Url("/final")));
        auto requests = server.Requests();
        ASSERT_EQ(3u, requests.size());
        EXPECT_TRUE(requests[0].HasHeader("Authorization"));
        EXPECT_EQ(!c.crossesOrigin, requests[1].HasHeader("Authorization"));
        EXPECT_EQ(c.crossesOrigin ? "localhost:" + std::to_string(server.Port())
                                  : "127.0.0.1:" + std::to_string(server.Port()),
                  requests[1].Header("Host"));
        EXPECT_TRUE(requests[2].HasHeader("Authorization"));
    }
}

TEST_F(URL_GETerTest, BodyIsNeverRedirectedToAnotherOrigin) {
    server.Route("POST", "/upload", HttpsTestServer::Redirect(307, server.LocalhostUrl("/elsewhere")));
    server.Route("POST", "/elsewhere", Reply(200, "taken"));
    zmt::URL_GETer g;
    Trust(g);
    g.SetPostData("private body");
    EXPECT_FALSE(g.Run(server.Url("/upload")));
    EXPECT_TRUE(HasError(g, 307, zmt::http_error_category()));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(std::string::npos, Logs().find("private body"));
}

TEST_F(URL_GETerTest, CredentialsAreNotSentInClearText) {
    HttpsTestServer plain(HttpsTestServer::Options{.tls = false});
    plain.Route("GET", "/p", Reply(200, ""));
    zmt::URL_GETer g;
    g.SetCredentials("alice", "pa55word");
    g.SetHeader("Authorization: Bearer t0ken");
    ASSERT_TRUE(g.Run(plain.Url("/p")));
    EXPECT_FALSE(plain.Requests().at(0).HasHeader("Authorization"));
}

TEST_F(URL_GETerTest, BodyBoundKeepsTheFirstBytesAndSucceeds) {
    const std::string hundred(100, 'x');
    server.Route("GET", "/100", Reply(200, "0123456789" + hundred.substr(10)));
    server.Route("GET", "/10", Reply(200, "0123456789"));
    server.Route("GET", "/big", Reply(200, std::string(4 << 20, 'b')));
    zmt::URL_GETer g;
    Trust(g);
    g.max_body = 10;
    for (const char* path : {"/100", "/10"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(g.Run(server.Url(path)));
        EXPECT_EQ("0123456789", g.body.str());
        EXPECT_FALSE(g.error.failed());
    }
    ASSERT_TRUE(g.Run(server.Url("/big")));
    EXPECT_EQ(std::string(10, 'b'), g.body.str());
}

TEST_F(URL_GETerTest, FailuresFallIntoTheirCategories) {
    zumitest::TestResponse slow = Reply(200, "late");
    slow.delay = std::chrono::milliseconds(3000);
    server.Route("GET", "/slow", slow);
    server.Route("GET", "/missing-page", Reply(404, "no"));
    HttpsTestServer wrongName(HttpsTestServer::Options{.certificateNames = {"DNS:wrong.example"}});

    struct Case {
        const char* name;
        std::string url;
        bool trust;
        int value;
        const boost::system::error_category& category;
    };
    const std::vector<Case> cases = {
        {"refused", "https://127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort()) + "/", true,
         CURLE_COULDNT_CONNECT, zmt::internal::curl_error_category()},
        {"unknown CA", server.Url("/missing-page"), false, CURLE_PEER_FAILED_VERIFICATION,
         zmt::internal::curl_error_category()},
        {"wrong host name", wrongName.Url("/"), true, CURLE_PEER_FAILED_VERIFICATION,
         zmt::internal::curl_error_category()},
        {"time-out", server.Url("/slow"), true, CURLE_OPERATION_TIMEDOUT, zmt::internal::curl_error_category()},
        {"status", server.Url("/missing-page"), true, 404, zmt::http_error_category()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zmt::URL_GETer g;
        if (c.trust) Trust(g, c.url == wrongName.Url("/") ? wrongName : server);
        // Short only where the time limit is the point: loading the system CAs can be slow.
        curl_easy_setopt(g.handle, CURLOPT_TIMEOUT_MS, c.value == CURLE_OPERATION_TIMEDOUT ? 300L : 20000L);
        EXPECT_FALSE(g.Run(c.url));
        EXPECT_FALSE(g.ok);
        EXPECT_TRUE(HasError(g, c.value, c.category)) << g.error.message();
    }
    EXPECT_STREQ("curl error", zmt::internal::curl_error_category().name());
    EXPECT_EQ("(7) Couldn't connect to server",
              boost::system::error_code(7, zmt::internal::curl_error_category()).message());
}

TEST_F(URL_GETerTest, EmptyAddressFailsWithoutAnError) {
    zmt::URL_GETer g;
    EXPECT_FALSE(g.Run(""));
    EXPECT_TRUE(g.ok);
    EXPECT_FALSE(g.error.failed());
}

TEST_F(URL_GETerTest, ProxyDemandingCredentialsWithoutAPromptFailsWith407) {
    HttpsTestServer proxy(HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    zmt::URL_GETer g;
    Trust(g);
    EXPECT_FALSE(g.Run(server.Url("/via-proxy")));
    EXPECT_EQ("127.0.0.1:" + std::to_string(proxy.Port()), g.proxy_in_use);
    EXPECT_TRUE(HasError(g, 407, zmt::http_error_category())) << g.error.message();
    // The first transfer and the one more after the empty answer.
    auto requests = proxy.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("CONNECT", requests[0].method);
    EXPECT_NE(std::string::npos, Logs().find("no proxy sign-in prompt in this build"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(URL_GETerTest, ProxyPromptIsAskedAgainAfterEach407) {
    HttpsTestServer proxy(HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    int asked = 0;
    SetProxyCredentialsProvider([&](const std::string& key, const std::string&) -> std::optional<ProxyCredentials> {
        EXPECT_EQ("Zumi", key);
        // The entry of the previous answer was erased before asking again.
        EXPECT_FALSE(FindProxyCredentials("zumi"));
        if (++asked == 1) return ProxyCredentials{"proxyuser", "proxypass"};
        return std::nullopt;
    });
    zmt::URL_GETer g;
    Trust(g);
    g.proxy_host_override = "127.0.0.1";
    g.proxy_port_override = proxy.Port();
    EXPECT_FALSE(g.Run(server.Url("/via-proxy")));
    EXPECT_EQ(2, asked);
    EXPECT_TRUE(HasError(g, 407, zmt::http_error_category()));
    // libcurl probes the proxy's methods before it sends the answer (any method is allowed).
    auto requests = proxy.Requests();
    ASSERT_EQ(4u, requests.size());
    std::vector<std::string> sent;
    for (const auto& r : requests) sent.push_back(r.Header("Proxy-Authorization"));
    EXPECT_EQ((std::vector<std::string>{"", "", "Basic cHJveHl1c2VyOnByb3h5cGFzcw==", ""}), sent);
    EXPECT_EQ(std::string::npos, Logs().find("proxypass"));
}

// A request the proxy refuses drops from the shared store only the credentials it offered
// itself. While it was on its way (the proxy holds its 407 meanwhile), the user may have
// answered the prompt of another connection (the XMPP session's): the request retries with that
// answer and nobody is asked again. Credentials it offered itself are dropped when refused, and
// the user is asked (the controls). The web requests and the downloads alike.
TEST_F(URL_GETerTest, AProxyRefusalDropsOnlyTheCredentialsTheRequestOffered) {
    HttpsTestServer proxy(HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    // "proxy-user:pr0xy-pw" in base64.
    const std::string accepted = "Basic cHJveHktdXNlcjpwcjB4eS1wdw==";
    proxy.SetProxyAcceptedAuthorization(accepted);
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    server.Route("GET", "/through", Reply(200, "through the proxy"));
    SetDownloadCaFileForTesting(server.CaFile());
    const zumi_test::TempFolder folder{"zumi-proxy-refusal"};

    // What the user types at each prompt, in turn; at a prompt beyond them he cancels.
    std::mutex answersLock;
    std::deque<ProxyCredentials> answers;
    std::atomic<int> asked{0};
    SetProxyCredentialsProvider([&](const std::string&, const std::string&) -> std::optional<ProxyCredentials> {
        ++asked;
        std::lock_guard<std::mutex> g(answersLock);
        if (answers.empty()) return std::nullopt;
        ProxyCredentials next = answers.front();
        answers.pop_front();
        return next;
    });
    const auto willAnswer = [&](const ProxyCredentials& c) {
        std::lock_guard<std::mutex> g(answersLock);
        answers.assign({c});
    };
    const ProxyCredentials right{"proxy-user", "pr0xy-pw"};
    const ProxyCredentials old{"proxy-user", "old-pw"};
    const auto stored = [] {
        const auto c = FindProxyCredentials(kProxyCredentialsKey);
        return c ? c->user + ":" + c->password : std::string("none");
    };

    struct Transport {
        const char* name;
        std::function<bool()> fetch;
    };
    const std::vector<Transport> transports = {
        {"web request",
         [&] {
             zmt::URL_GETer g;
             Trust(g);
             return g.Run(server.Url("/through")) && g.body.str() == "through the proxy";
         }},
        {"download",
         [&] {
             const std::string path = folder.path() + "/through";
             ::unlink(path.c_str());
             return zumiURLDownloadFile(server.Url("/through"), path) == int(std::string("through the proxy").size());
         }},
    };
    struct Case {
        const char* name;
        std::optional<ProxyCredentials> offered;  // stored when the request starts
        bool answeredMeanwhile;
    };
    const std::vector<Case> cases = {
        {"it offered none and the user answered meanwhile", std::nullopt, true},
        {"it offered old ones and the user answered meanwhile", old, true},
        {"control: it offered none and nobody answered", std::nullopt, false},
        {"control: it offered wrong ones and nobody answered", old, false},
    };
    for (const Transport& t : transports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.name);
            {
                std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
                EraseProxyCredentials(kProxyCredentialsKey);
            }
            if (c.offered) {
                willAnswer(*c.offered);
                ASSERT_TRUE(GetProxyCredentials(""));
            }
            asked = 0;
            willAnswer(right);
            proxy.ClearRequests();
            proxy.HoldProxyRefusals(true);
            std::future<bool> fetched = std::async(std::launch::async, t.fetch);
            // The request is at the proxy, its refusal held.
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return !proxy.Requests().empty(); }));
            if (c.answeredMeanwhile) {
                // The XMPP connection, refused when it offered what the request offers, has
                // the user asked; he answers before the request hears of its refusal.
                RequestProxyCredentials("", c.offered);
                ASSERT_TRUE(zumi_test::WaitUntil([&] { return stored() == "proxy-user:pr0xy-pw"; })) << stored();
            }
            proxy.HoldProxyRefusals(false);
            ASSERT_EQ(fetched.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_TRUE(fetched.get());
            EXPECT_EQ(asked.load(), 1) << "the user is asked once, by whoever was refused first";
            EXPECT_EQ(stored(), "proxy-user:pr0xy-pw");
            bool tunnelled = false;
            for (const auto& r : proxy.Requests())
                tunnelled = tunnelled || (r.method == "CONNECT" && r.Header("Proxy-Authorization") == accepted);
            EXPECT_TRUE(tunnelled);
        }
    }
    SetDownloadCaFileForTesting("");
}

TEST_F(URL_GETerTest, BypassListAndEmptyProxyConnectDirectly) {
    server.Route("GET", "/direct", Reply(200, "direct"));
    setenv("https_proxy", ("127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort())).c_str(), 1);
    setenv("no_proxy", "localhost; 127.0.0.1", 1);
    zmt::URL_GETer g;
    Trust(g);
    ASSERT_TRUE(g.Run(server.Url("/direct")));
    EXPECT_EQ("direct", g.body.str());

    // Without a proxy setting, a proxy that only libcurl would read from the environment is off too.
    unsetenv("no_proxy");
    unsetenv("https_proxy");
    setenv("ALL_PROXY", ("127.0.0.1:" + std::to_string(HttpsTestServer::UnusedPort())).c_str(), 1);
    ASSERT_TRUE(g.Run(server.Url("/direct")));
    EXPECT_EQ("", g.proxy_in_use);
}

TEST(ProxySettingsTest, ProxyForAddressFromTheEnvironment) {
    struct Case {
        const char* https;
        const char* http;
        const char* noProxy;
        const char* url;
        bool found;
        std::string host;
        int port;
        std::string bypass;
    };
    const Case cases[] = {
        {"http://secure:8443/", "plain:8080", nullptr, "https://a.example/", true, "secure", 8443, ""},
        {"http://secure:8443/", "plain:8080", nullptr, "http://a.example/", true, "plain", 8080, ""},
        {"myproxy:3128", nullptr, nullptr, "https://a/", true, "myproxy", 3128, ""},
        {"myproxy", nullptr, nullptr, "https://a/", true, "myproxy", 0, ""},
        {"http://user:pw@myproxy:7", nullptr, nullptr, "https://a/", true, "myproxy", 7, ""},
        {":", nullptr, nullptr, "https://a/", false, "", 0, ""},
        {"p:1", nullptr, "a.example;b.example, c", "https://a/", true, "p", 1, "a.example,b.example,c"},
        {nullptr, nullptr, nullptr, "https://a/", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.https ? c.https : "-") + " " + c.url);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"}) unsetenv(name);
        if (c.https) setenv("https_proxy", c.https, 1);
        if (c.http) setenv("http_proxy", c.http, 1);
        if (c.noProxy) setenv("no_proxy", c.noProxy, 1);
        std::string host = "stale", bypass = "stale";
        int port = 99;
        EXPECT_EQ(c.found, GetProxyForUrl(c.url, host, port, bypass));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.bypass, bypass);
    }
    for (const char* name : {"https_proxy", "http_proxy", "no_proxy"}) unsetenv(name);
}

TEST(URL_GETerTextTest, QueryStrippingEscapingAndNames) {
    EXPECT_EQ("https://h/p<params_stripped>", zmt::URL_GETer::StripQuery("https://h/p?token=abc?x"));
    EXPECT_EQ("https://h/p", zmt::URL_GETer::StripQuery("https://h/p"));
    EXPECT_EQ("aZ09-._~%20%2F%3F%C3%A9", zmt::URL_GETer::UrlEscape("aZ09-._~ /?\xC3\xA9"));
    zmt::URL_GETer g;
    EXPECT_EQ("class zmt::URL_GETer", g.Describe());
    g.label = "getPreLoginParameters";
    EXPECT_EQ("class zmt::URL_GETer{getPreLoginParameters}", g.Describe());
    EXPECT_EQ("Cannot parse the fetched document", zmt::URL_GETer::error_category().message(1001));
    EXPECT_EQ("Unknown error", zmt::URL_GETer::error_category().message(1002));
}

TEST(URL_GETerTextTest, OverlongProxyOverrideThrows) {
    zmt::URL_GETer g;
    curl_easy_setopt(g.handle, CURLOPT_URL, "https://127.0.0.1:1/");
    g.proxy_host_override = std::string(4096, 'p');
    EXPECT_THROW(g.ConfigureProxy(), std::overflow_error);
}

TEST(VersionTest, VersionTextsAndUserAgent) {
    EXPECT_EQ("4.12.3.5012", NormalizeVersion("4, 12, 3, 5012"));
    EXPECT_EQ("1.0.0.0", NormalizeVersion("1.0.0"));
    EXPECT_EQ("4.12.3 (5012)", VersionDisplayText("4.12.3.5012"));
    EXPECT_EQ("4.12 (5012)", VersionDisplayText("4.12.0.5012"));
    EXPECT_EQ(NormalizeVersion(GetAppVersion()), GetAppVersion());
    EXPECT_EQ("com.zumi.Zumi.Windows/1.2.3.4 Win 10.0, build 5 Win",
              BuildUserAgent("com.zumi.Zumi.Windows", "1.2.3.4", "Win: 10.0, build 5", "Win"));
}
