#include "Tools/URL/PageTitle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "UrlTestFixture.h"

namespace {

using zmt::PeerAddressPolicy;
using zumitest::HttpsTestServer;

struct AddressCase {
    const char* address;
    bool publicOnly;     // allowed under the program's policy
    bool withLoopback;   // allowed under the tests' policy
};

bool Allowed(const std::string& text, PeerAddressPolicy policy) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return zmt::IsAllowedPeerAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4, policy);
    }
    EXPECT_EQ(1, inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr)) << text;
    v6.sin6_family = AF_INET6;
    return zmt::IsAllowedPeerAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6, policy);
}

TEST(PeerAddressPolicyTest, OnlyPublicUnicastIsReachableAndTestsAddOnlyLoopback) {
    const std::vector<AddressCase> cases = {
        {"93.184.216.34", true, true},
        {"8.8.8.8", true, true},
        {"172.32.0.1", true, true},
        {"127.0.0.1", false, true},
        {"127.8.9.10", false, true},
        {"10.0.0.1", false, false},
        {"172.16.0.1", false, false},
        {"172.31.255.255", false, false},
        {"192.168.1.1", false, false},
        {"169.254.169.254", false, false},
        {"100.64.0.1", false, false},
        {"0.0.0.0", false, false},
        {"224.0.0.251", false, false},
        {"255.255.255.255", false, false},
        {"2606:4700::1111", true, true},
        {"::1", false, true},
        {"::", false, false},
        {"fe80::1", false, false},
        {"fd00::1", false, false},
        {"fc00::1", false, false},
        {"ff02::1", false, false},
        {"::ffff:8.8.8.8", true, true},
        {"::ffff:10.0.0.1", false, false},
        {"::ffff:169.254.169.254", false, false},
        {"::ffff:127.0.0.1", false, true},
        {"::10.0.0.1", false, false},
        {"64:ff9b::a00:1", false, false},
        {"64:ff9b::808:808", true, true},
        {"2002:a00:1::1", false, false},
        {"2002:808:808::1", true, true},
        {"2001:db8::1", false, false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.publicOnly, Allowed(c.address, PeerAddressPolicy::PublicOnly));
        EXPECT_EQ(c.withLoopback, Allowed(c.address, PeerAddressPolicy::AllowLoopback));
    }
    EXPECT_FALSE(zmt::IsAllowedPeerAddress(nullptr, 0, PeerAddressPolicy::AllowLoopback));
}

TEST(PageTitleTextTest, TitleElementFirstThenOpenGraphDecodedAndPlain) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<html><head><title>Real</title><meta property=\"og:title\" content=\"Social\"></head>", "Real"},
        {"<title>  </title><meta property='og:title' content='Social &amp; more'>", "Social & more"},
        {"<meta content=\"Reversed\" property=\"og:title\">", "Reversed"},
        {"<TITLE lang=en>\n   A long\n\t  title\r\n  </TITLE>", "A long title"},
        {"<title>Fish &amp; Chips &lt;b&gt;bold&lt;/b&gt; &#x263A; &#39;q&#39; &bogus; &#0;</title>",
         "Fish & Chips <b>bold</b> \u263A 'q' &bogus; \uFFFD"},
        {"<titles>no</titles><title>yes", "yes"},
        {"<p>no title here</p>", ""},
        {"", ""},
    };
    for (const auto& [html, title] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(title, zmt::ExtractPageTitle(html));
    }
}

class PageTitleTest : public UrlTestFixture {
protected:
    // The tests' policy and the given timeouts; every connection is recorded, and nothing but
    // loopback is ever really connected to, whatever the policy says.
    zmt::PageTitleOptions Options(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        zmt::PageTitleOptions o;
        o.policy = PeerAddressPolicy::AllowLoopback;
        o.connectTimeout = timeout;
        o.headTimeout = timeout;
        o.getTimeout = timeout;
        o.caFile = server.CaFile();
        o.connectObserver = [this](const std::string& address, bool allowed) {
            std::lock_guard<std::mutex> g(connectLock_);
            connects_.emplace_back(address, allowed);
            return allowed && (address.rfind("127.", 0) == 0 || address == "::1");
        };
        return o;
    }
    std::vector<std::pair<std::string, bool>> Connects() {
        std::lock_guard<std::mutex> g(connectLock_);
        return connects_;
    }
    void Page(const std::string& path, const std::string& body, const std::string& type = "text/html; charset=utf-8") {
        server.Route("HEAD", path, Reply(200, body, {{"Content-Type", type}}));
        server.Route("GET", path, Reply(200, body, {{"Content-Type", type}}));
    }
    size_t Count(const std::string& method) {
        size_t n = 0;
        for (const auto& r : server.Requests()) n += r.method == method;
        return n;
    }

private:
    std::mutex connectLock_;
    std::vector<std::pair<std::string, bool>> connects_;
};

TEST_F(PageTitleTest, TitlesOfPagesAndNoneForOtherContent) {
    Page("/page", "<html><title>Zumi &amp; friends</title></html>");
    Page("/xhtml", "<title>Strict</title>", "application/xhtml+xml");
    Page("/picture", "\x89PNG....", "image/png");
    EXPECT_EQ("Zumi & friends", zmt::FetchPageTitle(server.Url("/page"), Options()));
    EXPECT_EQ("Strict", zmt::FetchPageTitle(server.Url("/xhtml"), Options()));

    server.ClearRequests();
    EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/picture"), Options()));
    EXPECT_EQ(1u, Count("HEAD"));
    EXPECT_EQ(0u, Count("GET")) << "no GET for a picture";

    // No user information, no other scheme: nothing is requested.
    server.ClearRequests();
    const std::string withUser = "https://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/page";
    EXPECT_EQ("", zmt::FetchPageTitle(withUser, Options()));
    EXPECT_EQ("", zmt::FetchPageTitle("ftp://127.0.0.1/page", Options()));
    EXPECT_EQ("", zmt::FetchPageTitle("file:///etc/passwd", Options()));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(PageTitleTest, OnlyTheFirstQuarterMebibyteOfABigBodyIsRead) {
    const std::string filler(3 * 1024 * 1024, 'x');
    Page("/early", "<html>" + std::string(200 * 1024, ' ') + "<title>Early</title>" + filler);
    Page("/late", "<html>" + std::string(300 * 1024, ' ') + "<title>Late</title>" + filler);
    EXPECT_EQ("Early", zmt::FetchPageTitle(server.Url("/early"), Options()));
    EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/late"), Options()));
}

TEST_F(PageTitleTest, NonPublicAddressesAreRefusedAlsoAfterRedirects) {
    Page("/page", "<title>Local page</title>");
    const std::string port = std::to_string(server.Port());

    // Under the program's own policy the test server (loopback) is never reached, neither by
    // its address nor by a name that resolves to it.
    zmt::PageTitleOptions program = Options();
    program.policy = PeerAddressPolicy::PublicOnly;
    EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/page"), program));
    EXPECT_EQ("", zmt::FetchPageTitle(server.LocalhostUrl("/page"), program));
    EXPECT_TRUE(server.Requests().empty());

    const std::vector<std::string> targets = {"https://10.0.0.1:" + port + "/page",
                                              "https://169.254.169.254/latest/meta-data/",
                                              "https://[fe80::1]:" + port + "/page"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        server.Route("HEAD", "/away", HttpsTestServer::Redirect(302, target));
        server.Route("GET", "/away", HttpsTestServer::Redirect(302, target));
        const size_t before = Connects().size();
        EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/away"), Options()));
        const auto connects = Connects();
        bool refused = false;
        for (size_t i = before; i < connects.size(); ++i) {
            if (connects[i].first.rfind("127.", 0) == 0) continue;
            EXPECT_FALSE(connects[i].second) << connects[i].first << " was allowed";
            refused = true;
        }
        EXPECT_TRUE(refused) << "the redirect target was never asked for";
    }
}

TEST_F(PageTitleTest, AtMostThreeRedirects) {
    for (int i = 0; i < 4; ++i) {
        const std::string from = "/r" + std::to_string(i), to = "/r" + std::to_string(i + 1);
        server.Route("HEAD", from, HttpsTestServer::Redirect(302, to));
        server.Route("GET", from, HttpsTestServer::Redirect(302, to));
    }
    Page("/r4", "<title>End</title>");
    EXPECT_EQ("End", zmt::FetchPageTitle(server.Url("/r1"), Options()));
    EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/r0"), Options()));
}

TEST_F(PageTitleTest, NoCookiesAndNoClientHeadersTravel) {
    zumitest::TestResponse first = Reply(302, "", {{"Location", "/page"}, {"Set-Cookie", "id=secret; Path=/"}});
    server.Route("HEAD", "/start", first);
    server.Route("GET", "/start", first);
    Page("/page", "<title>Page</title>");
    EXPECT_EQ("Page", zmt::FetchPageTitle(server.Url("/start"), Options()));
    for (const auto& request : server.Requests()) {
        SCOPED_TRACE(request.method + " " + request.target);
        EXPECT_FALSE(request.HasHeader("Cookie"));
        EXPECT_FALSE(request.HasHeader("Authorization"));
        EXPECT_FALSE(request.HasHeader("X-Zumi-Version"));
    }
}

TEST_F(PageTitleTest, ASilentServerEndsWithTheGivenTimeout) {
    zumitest::TestResponse silent = Reply(200, "<title>Too late</title>", {{"Content-Type", "text/html"}});
    silent.delay = std::chrono::seconds(60);
    server.Route("HEAD", "/silent", silent);
    server.Route("GET", "/silent", silent);
    EXPECT_EQ("", zmt::FetchPageTitle(server.Url("/silent"), Options(std::chrono::milliseconds(300))));
}

}  // namespace
