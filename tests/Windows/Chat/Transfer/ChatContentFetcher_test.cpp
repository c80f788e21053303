// Downloads of chat pictures and files against the HTTPS test server as the asset store.
#include "Windows/Chat/ChatContentFetcher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>

#include "ChatTransferTestSupport.h"
#include "Platform/Clock.h"
#include "Tools/URL/PeerAddress.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"

namespace {

using chat_test::Eventually;
using chat_test::FileMonitor;
using chat_test::ImageMonitor;

class FetcherTest : public chat_test::TransferFixture {
protected:
    void TearDown() override {
        if (virtualClock_) {
            zplat::SetSteadyClockForTesting(nullptr);
            zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        }
        chat_test::TransferFixture::TearDown();
    }
    // The clock (and the scheduler with it) reads offsetMs past now; the fetcher delays the
    // downloads of its first two seconds by two seconds.
    void DelayedStartsOnAVirtualClock() {
        virtualClock_ = true;
        const auto base = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this, base] { return base + std::chrono::milliseconds(offsetMs.load()); });
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(1));
        auto options = FetcherOptions();
        options.startDelay = std::chrono::milliseconds(2000);
        fetcher = std::make_shared<CChatContentFetcher>(options);
    }
    std::shared_ptr<ImageMonitor> Picture(const std::string& url, const std::string& tag) {
        auto m = std::make_shared<ImageMonitor>(fetcher, url, events, tag);
        fetcher->Fetch(url, "", kChatContentPicture, m, "");
        return m;
    }
    std::shared_ptr<FileMonitor> File(const std::string& url, const std::string& name, const std::string& tag) {
        auto m = std::make_shared<FileMonitor>(fetcher, url, events, tag);
        fetcher->Fetch(url, name, kChatContentFile, m, "");
        return m;
    }
    size_t RequestsFor(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.Requests()) n += r.Path() == path;
        return n;
    }
    bool Idle() {
        return Eventually([&] { return fetcher->ActiveCount() == 0 && fetcher->WaitingCount() == 0; });
    }
    std::string CacheName(const std::string& url) {
        return QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }

    std::shared_ptr<CChatContentFetcher> fetcher = std::make_shared<CChatContentFetcher>(FetcherOptions());
    std::atomic<int64_t> offsetMs{0};
    bool virtualClock_ = false;
};

// Three downloads at most; later ones start in the order they were asked for.
TEST_F(FetcherTest, AtMostThreeRunAndTheRestStartInOrder) {
    const std::string png = chat_test::PngBytes(4, 3);
    for (int i = 1; i <= 5; ++i) RouteHeld("/q" + std::to_string(i), png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 1; i <= 3; ++i) monitors.push_back(Picture(server.Url("/q" + std::to_string(i)), "m"));
    ASSERT_TRUE(gate.WaitEntered(3));
    for (int i = 4; i <= 5; ++i) {
        monitors.push_back(Picture(server.Url("/q" + std::to_string(i)), "m"));
        ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == static_cast<size_t>(i - 3); }));
    }
    EXPECT_EQ(3u, fetcher->ActiveCount());
    EXPECT_EQ(3u, server.Requests().size());
    gate.Release("/q2");
    ASSERT_TRUE(gate.WaitEntered(4));
    EXPECT_EQ("/q4", gate.Order()[3]);
    gate.Release("/q1");
    ASSERT_TRUE(gate.WaitEntered(5));
    EXPECT_EQ("/q5", gate.Order()[4]);
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("m:image:4x3", 5));
    EXPECT_EQ(3, gate.MaxInside());
    EXPECT_EQ(0u, events->Count("m:failed"));
}

// The 201st waiting request is refused at once rather than queued without bound.
TEST_F(FetcherTest, TheWaitingQueueHoldsTwoHundred) {
    const std::string png = chat_test::PngBytes(2, 2);
    server.Route("GET", "/held", [&](const zumitest::TestRequest& r) {
        gate.Enter(r.target);
        return zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png};
    });
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 0; i < 3; ++i) monitors.push_back(Picture(server.Url("/held?r=" + std::to_string(i)), "run"));
    ASSERT_TRUE(gate.WaitEntered(3));
    for (int i = 0; i < 200; ++i) monitors.push_back(Picture(server.Url("/held?w=" + std::to_string(i)), "wait"));
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 200; }));
    monitors.push_back(Picture(server.Url("/held?w=extra"), "extra"));
    ASSERT_TRUE(events->WaitFor("extra:failed"));
    EXPECT_EQ(200u, fetcher->WaitingCount());
    // Dropping the waiting requests keeps the test short: their monitors cancel.
    for (size_t i = 3; i < monitors.size(); ++i) monitors[i]->Cancel();
    EXPECT_EQ(0u, fetcher->WaitingCount());
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("run:image", 3));
}

TEST_F(FetcherTest, MonitorsOfOneUrlShareOneRequest) {
    RouteHeld("/shared", chat_test::PngBytes(5, 7));
    auto a = Picture(server.Url("/shared"), "a");
    auto b = Picture(server.Url("/shared"), "b");  // possibly before the first is running
    ASSERT_TRUE(gate.WaitEntered(1));
    auto c = Picture(server.Url("/shared"), "c");  // certainly while it runs
    ASSERT_TRUE(Eventually([&] { return c.use_count() > 1; }));
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("", 3));
    EXPECT_EQ(1u, events->Count("a:image:5x7"));
    EXPECT_EQ(1u, events->Count("b:image:5x7"));
    EXPECT_EQ(1u, events->Count("c:image:5x7"));
    EXPECT_EQ(1u, RequestsFor("/shared"));
}

TEST_F(FetcherTest, CancellingDropsAWaitingRequestAndSilencesARunningOne) {
    const std::string png = chat_test::PngBytes(3, 3);
    for (const char* p : {"/r1", "/r2", "/r3", "/w"}) RouteHeld(p, png);
    auto r1 = Picture(server.Url("/r1"), "r1");
    auto r2 = Picture(server.Url("/r2"), "r2");
    auto r3 = Picture(server.Url("/r3"), "r3");
    ASSERT_TRUE(gate.WaitEntered(3));
    auto w = Picture(server.Url("/w"), "w");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 1; }));
    w->Cancel();
    EXPECT_EQ(0u, fetcher->WaitingCount());
    r1->Cancel();
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("r2:image"));
    ASSERT_TRUE(events->WaitFor("r3:image"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(0u, events->Count("r1:"));
    EXPECT_EQ(0u, events->Count("w:"));
    EXPECT_EQ(0u, RequestsFor("/w"));
    // The silenced download still finished and filled the cache.
    EXPECT_TRUE(std::filesystem::exists(ImagesFolder() + "/" + CacheName(server.Url("/r1")) + ".png"));
}

// A host of the internet, played by a second server on loopback: a name resolves (by the
// request's own resolve list) to the address a row gives, the address check sees that address
// on the socket, and only an address it allowed is then really connected to, at the second
// server's port. The asset store (the fixture's server, on loopback) is connected to as it is.
class PeerHostTest : public FetcherTest {
protected:
    void SetUp() override {
        FetcherTest::SetUp();
        std::ifstream a(server.CaFile()), b(peer.CaFile());
        std::stringstream both;
        both << a.rdbuf() << b.rdbuf();
        bundle = zumitest::WriteTempFile(both.str(), "zumi-test-bundle");
        fetcher = std::make_shared<CChatContentFetcher>(PeerOptions());
        const std::string png = chat_test::PngBytes(6, 4);
        for (const char* path : {"/p.png", "/landing"})
            peer.Route("GET", path, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    }
    void TearDown() override {
        FetcherTest::TearDown();
        ::unlink(bundle.c_str());
        curl_slist_free_all(resolve_);
    }
    CChatContentFetcher::Options PeerOptions() {
        auto o = FetcherOptions();
        o.prepareGetter = [this](zmt::URL_GETer& g) {
            curl_easy_setopt(g.handle, CURLOPT_CAINFO, bundle.c_str());
            std::lock_guard<std::mutex> l(lock_);
            curl_easy_setopt(g.handle, CURLOPT_RESOLVE, resolve_);
        };
        o.connectObserver = [this](curl_sockaddr& address, bool allowed) {
            const std::string text = zmt::PeerAddressText(&address.addr);
            {
                std::lock_guard<std::mutex> l(lock_);
                connects_.emplace_back(text, allowed);
            }
            if (!allowed) return false;
            if (text.rfind("127.", 0) == 0) return true;  // the asset store itself
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(peer.Port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.family = AF_INET;
            address.addrlen = sizeof to;
            std::memcpy(&address.addr, &to, sizeof to);
            return true;
        };
        return o;
    }
    // The names of the peer's host resolve to address from now on.
    void Resolve(const std::string& address) {
        const bool v6 = address.find(':') != std::string::npos;
        const std::string a = v6 ? "[" + address + "]" : address;
        std::lock_guard<std::mutex> l(lock_);
        curl_slist_free_all(resolve_);
        resolve_ = nullptr;
        for (const char* name : {"pics.example", "cdn.example"})
            resolve_ = curl_slist_append(resolve_, (std::string(name) + ":" + std::to_string(peer.Port()) + ":" + a).c_str());
    }
    std::string PeerUrl(const std::string& path, const std::string& name = "pics.example") {
        return "https://" + name + ":" + std::to_string(peer.Port()) + path;
    }
    std::vector<std::pair<std::string, bool>> TakeConnects() {
        std::lock_guard<std::mutex> l(lock_);
        return std::exchange(connects_, {});
    }

    zumitest::HttpsTestServer peer{zumitest::HttpsTestServer::Options{
        .certificateNames = {"DNS:pics.example", "DNS:cdn.example", "DNS:localhost", "IP:127.0.0.1"}}};
    std::string bundle;
    zumi_test::LogCapture log;

private:
    std::mutex lock_;
    curl_slist* resolve_ = nullptr;
    std::vector<std::pair<std::string, bool>> connects_;
};

// The addresses of this machine's interfaces, loopback left out.
std::vector<std::string> OwnAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
        const std::string text = zmt::PeerAddressText(i->ifa_addr);
        if (text.rfind("127.", 0) == 0 || text == "::1" || text.find('%') != std::string::npos) continue;
        out.push_back(text);
    }
    freeifaddrs(list);
    return out;
}

// A peer's picture at a name that resolves into the user's own machine or network is never
// connected to, whatever the range; public addresses are (the controls).
TEST_F(PeerHostTest, ANameResolvingToANonPublicAddressIsRefusedOnItsSocket) {
    struct Row {
        std::string address;
        std::string why;  // empty: allowed and fetched
    };
    std::vector<Row> rows = {
        {"93.184.216.34", ""},
        {"2606:4700::1111", ""},
        {"127.0.0.1", "loopback"},
        {"127.8.9.10", "loopback"},
        {"::1", "loopback"},
        {"::ffff:127.0.0.1", "loopback"},
        {"10.1.2.3", "private"},
        {"172.16.5.4", "private"},
        {"192.168.1.20", "private"},
        {"fd00::5", "private (unique local)"},
        {"169.254.169.254", "link-local"},
        {"fe80::1", "link-local"},
        {"100.64.0.7", "shared (carrier NAT)"},
        {"0.0.0.0", "unspecified (this network)"},
        {"::", "unspecified"},
        {"224.0.0.251", "multicast"},
        {"ff02::1", "multicast"},
        {"8.8.4.4", ""},
    };
    for (const std::string& own : OwnAddresses()) rows.push_back({own, "*"});
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        Resolve(row.address);
        peer.ClearRequests();
        log.Clear();
        const std::string url = PeerUrl("/p.png?row=" + std::to_string(++n));
        auto m = Picture(url, "r" + std::to_string(n));
        ASSERT_TRUE(events->WaitFor("r" + std::to_string(n) + ":"));
        const auto connects = TakeConnects();
        // Every socket the request opened went to the address the name gave (and was judged there).
        ASSERT_FALSE(connects.empty());
        for (const auto& c : connects) EXPECT_EQ(row.why.empty(), c.second) << c.first;
        if (row.why.empty()) {
            EXPECT_EQ(1u, events->Count("r" + std::to_string(n) + ":image:6x4"));
            EXPECT_EQ(1u, peer.Requests().size());
            EXPECT_FALSE(log.Has("CChatContentFetcher: refused"));
        } else {
            EXPECT_EQ(1u, events->Count("r" + std::to_string(n) + ":failed"));
            EXPECT_TRUE(peer.Requests().empty());
            const std::string line = "CChatContentFetcher: refused " + PeerUrl("/p.png<params_stripped>") + ": ";
            EXPECT_EQ(1u, log.Count(line)) << log.Text();
            if (row.why != "*") EXPECT_TRUE(log.Has(line + row.address + " is " + row.why)) << log.Text();
            EXPECT_FALSE(log.Has("Failed to download chat image")) << log.Text();
        }
    }
}

// Only https is fetched, plain http only from an asset store named so; no other scheme, no
// user information: nothing is connected to, the monitors hear of the failure, and each
// refusal is in the log once with its reason, however often its picture is asked for.
TEST_F(PeerHostTest, OnlyHttpsIsFetchedAndEachRefusalIsLoggedOnce) {
    Resolve("93.184.216.34");
    zumitest::HttpsTestServer plain(zumitest::HttpsTestServer::Options{.tls = false});
    plain.Route("GET", "/v1/assets/a1", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    const std::string port = std::to_string(peer.Port());
    const std::string command = "%7D%7B%22type%22:%22command%22,%22command%22:%22start%20window%22,%22target%22:%22bob%22%7D";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"gopher://127.0.0.1:" + port + "/_" + command, "its scheme \"gopher\" is never fetched"},
        {"file:///etc/passwd", "its scheme \"file\" is never fetched"},
        {"ftp://pics.example:" + port + "/p.png", "its scheme \"ftp\" is never fetched"},
        {"dict://127.0.0.1:" + port + "/x", "its scheme \"dict\" is never fetched"},
        {"http://pics.example:" + port + "/p.png", "plain http is fetched only from the service's asset store"},
        {plain.Url("/v1/assets/a1"), "plain http is fetched only from the service's asset store"},
        {"https://alice:secret@pics.example:" + port + "/p.png", "it carries a user name or password"},
        {server.LocalhostUrl("/v1/assets/a1"), " is loopback"},  // another origin than the store's
    };
    server.Route("GET", "/v1/assets/a1", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    int n = 0;
    for (const auto& [url, why] : rows) {
        SCOPED_TRACE(url);
        const std::string tag = "s" + std::to_string(++n);
        for (int twice = 0; twice < 2; ++twice) {
            auto m = Picture(url, tag);
            ASSERT_TRUE(events->WaitFor(tag + ":failed", static_cast<size_t>(twice + 1)));
        }
        EXPECT_EQ(1u, log.Count("CChatContentFetcher: refused ")) << log.Text();
        EXPECT_TRUE(log.Has(why)) << log.Text();
        log.Clear();
    }
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(server.Requests().empty());
    for (const auto& c : TakeConnects()) EXPECT_FALSE(c.second) << c.first << " was allowed";

    // Controls: a public host over https, and the asset store's own origin.
    auto ok = Picture(PeerUrl("/p.png"), "peer");
    auto store = Picture(server.Url("/v1/assets/a1"), "store");
    EXPECT_TRUE(events->WaitFor("peer:image:6x4"));
    EXPECT_TRUE(events->WaitFor("store:image:2x2"));

    // A service whose asset store is plain http: its origin is fetched (without credentials,
    // which never travel in clear text), other plain http still is not.
    ServerParameters::Deliver("Chat.assetsURL", plain.Url("/v1/assets"));
    auto fromPlain = Picture(plain.Url("/v1/assets/a1"), "plain");
    ASSERT_TRUE(events->WaitFor("plain:image:2x2"));
    ASSERT_EQ(1u, plain.Requests().size());
    EXPECT_EQ("", plain.Requests()[0].Header("Authorization"));
    auto other = Picture("http://pics.example:" + port + "/p.png?again", "other");
    EXPECT_TRUE(events->WaitFor("other:failed"));
}

// A redirect is judged like the address it leads to: into loopback or to another scheme it
// is refused; to a public host it is followed without the credentials.
TEST_F(PeerHostTest, RedirectsAreCheckedLikeTheAddressTheyLeadTo) {
    const std::string port = std::to_string(peer.Port());
    server.Route("GET", "/v1/assets/moved", zumitest::HttpsTestServer::Redirect(302, PeerUrl("/landing", "cdn.example")));
    peer.Route("GET", "/to-gopher", zumitest::HttpsTestServer::Redirect(302, "gopher://127.0.0.1:" + port + "/_x"));
    peer.Route("GET", "/to-http", zumitest::HttpsTestServer::Redirect(302, "http://127.0.0.1:" + port + "/landing"));
    peer.Route("GET", "/to-store", zumitest::HttpsTestServer::Redirect(302, server.Url("/v1/assets/a1")));
    server.Route("GET", "/v1/assets/a1", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(3, 3)});
    const std::string basic = "Basic YWxpY2U6YWxpY2Vwdw==";  // alice:alicepw

    // From the asset store to a name that resolves to loopback: refused on the socket.
    Resolve("127.0.0.1");
    auto a = Picture(server.Url("/v1/assets/moved"), "a");
    ASSERT_TRUE(events->WaitFor("a:failed"));
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_TRUE(log.Has("CChatContentFetcher: refused " + server.Url("/v1/assets/moved") + ": 127.0.0.1 is loopback"))
        << log.Text();

    // The same to a public address: followed, and the credentials stay with the store.
    Resolve("93.184.216.34");
    server.ClearRequests();
    auto b = Picture(server.Url("/v1/assets/moved?public"), "b");
    ASSERT_TRUE(events->WaitFor("b:image:6x4"));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(basic, server.Requests()[0].Header("Authorization"));
    ASSERT_EQ(1u, peer.Requests().size());
    EXPECT_EQ("", peer.Requests()[0].Header("Authorization"));

    // From a public host to another scheme or to plain http: refused, nothing more is asked.
    for (const char* path : {"/to-gopher", "/to-http"}) {
        SCOPED_TRACE(path);
        peer.ClearRequests();
        auto m = Picture(PeerUrl(path), path);
        ASSERT_TRUE(events->WaitFor(std::string(path) + ":failed"));
        EXPECT_EQ(1u, peer.Requests().size());
    }
    // From a public host to the asset store: it is the store (reached), without the credentials.
    server.ClearRequests();
    auto c = Picture(PeerUrl("/to-store"), "c");
    ASSERT_TRUE(events->WaitFor("c:image:3x3"));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ("", server.Requests()[0].Header("Authorization"));
}

// The session's password goes to the asset store's origin over https, and nowhere else.
TEST_F(PeerHostTest, CredentialsGoOnlyToTheAssetStore) {
    Resolve("93.184.216.34");
    const std::string png = chat_test::PngBytes(2, 2);
    for (const char* p : {"/v1/assets/a1", "/other/a2"})
        server.Route("GET", p, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    peer.Route("GET", "/v1/assets/a1", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    const std::string basic = "Basic YWxpY2U6YWxpY2Vwdw==";  // alice:alicepw
    struct Row {
        std::string url;
        zumitest::HttpsTestServer* at;
        std::string path;
        std::string authorization;
    } rows[] = {
        {server.Url("/v1/assets/a1"), &server, "/v1/assets/a1", basic},
        {server.Url("/other/a2"), &server, "/other/a2", basic},  // same origin, other path
        {PeerUrl("/v1/assets/a1"), &peer, "/v1/assets/a1", ""},  // the same path on another host
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        server.ClearRequests();
        peer.ClearRequests();
        auto m = Picture(row.url, row.url);
        ASSERT_TRUE(events->WaitFor(row.url + ":image"));
        const auto requests = row.at->Requests();
        const auto it = std::find_if(requests.begin(), requests.end(),
                                     [&](const zumitest::TestRequest& r) { return r.Path() == row.path; });
        ASSERT_NE(requests.end(), it);
        EXPECT_EQ(row.authorization, it->Header("Authorization"));
    }
}

// Files follow the same rules as pictures: a refused one leaves nothing in Downloads.
TEST_F(PeerHostTest, ARefusedFileLeavesNothingBehind) {
    Resolve("10.0.0.8");
    auto m = File(PeerUrl("/p.png"), "p.png", "f");
    ASSERT_TRUE(events->WaitFor("f:failed"));
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_TRUE(FilesIn(downloads).empty());
    EXPECT_TRUE(log.Has("CChatContentFetcher: refused " + PeerUrl("/p.png") + ": 10.0.0.8 is private")) << log.Text();
}

// A peer's file name decides nothing but a harmless name inside Downloads.
TEST_F(FetcherTest, DownloadedFilesLandInsideDownloadsUnderSafeNames) {
    server.Route("GET", "/f", zumitest::TestResponse{200, {{"Content-Type", "text/plain"}}, "content"});
    std::ofstream(downloads + "/a.txt.download") << "someone else's";
    std::ofstream(downloads + "/b.txt") << "kept";
    const std::string longName = std::string(300, 'n') + ".pdf";
    const std::pair<std::string, std::string> rows[] = {
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"..", "download"},
        {"", "download (1)"},
        {"/etc/passwd", "passwd"},
        {"\xE2\x80\xAEtxt.exe", "txt.exe"},
        {"a.txt", "a (1).txt"},
        {"b.txt", "b (1).txt"},
        {longName, std::string(242, 'n') + ".pdf"},
    };
    int i = 0;
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(name);
        const std::string tag = "f" + std::to_string(i);
        auto m = File(server.Url("/f?i=" + std::to_string(i++)), name, tag);
        ASSERT_TRUE(events->WaitFor(tag + ":"));
        EXPECT_EQ(tag + ":file:" + downloads + "/" + expected, events->All().back());
        EXPECT_EQ("content", zumi_test::ReadFile(downloads + "/" + expected));
    }
    EXPECT_EQ("someone else's", zumi_test::ReadFile(downloads + "/a.txt.download"));
    EXPECT_EQ("kept", zumi_test::ReadFile(downloads + "/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/config/autostart"));
    for (const std::string& f : FilesIn(downloads))
        EXPECT_TRUE(f == "a.txt.download" || f.find(".download") == std::string::npos) << f;
}

TEST_F(FetcherTest, TwoDownloadsOfOneNameNeverShareAFile) {
    RouteHeld("/one", "first", "text/plain");
    RouteHeld("/two", "second", "text/plain");
    auto a = File(server.Url("/one"), "same.txt", "a");
    auto b = File(server.Url("/two"), "same.txt", "b");
    ASSERT_TRUE(gate.WaitEntered(2));
    // Both names are held while the transfers run.
    EXPECT_EQ((std::vector<std::string>{"same (1).txt.download", "same.txt.download"}), FilesIn(downloads));
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("a:file"));
    ASSERT_TRUE(events->WaitFor("b:file"));
    EXPECT_EQ((std::vector<std::string>{"same (1).txt", "same.txt"}), FilesIn(downloads));
    const std::string one = zumi_test::ReadFile(downloads + "/same.txt");
    const std::string two = zumi_test::ReadFile(downloads + "/same (1).txt");
    EXPECT_TRUE((one == "first" && two == "second") || (one == "second" && two == "first"));
}

// A file the caller names and that is already there is answered without a download.
TEST_F(FetcherTest, AnExistingTargetIsAnsweredFromDisk) {
    const std::string target = downloads + "/mine.bin";
    std::ofstream(target) << "here";
    auto m = std::make_shared<FileMonitor>(fetcher, server.Url("/x"), events, "t");
    fetcher->Fetch(server.Url("/x"), "mine.bin", kChatContentFile, m, target);
    ASSERT_TRUE(events->WaitFor("t:"));
    EXPECT_EQ("t:file:" + target, events->All()[0]);
    EXPECT_TRUE(server.Requests().empty());
}

// Replies beyond their cap fail while they stream, and leave nothing behind.
TEST_F(FetcherTest, OversizedRepliesFailWithNothingOnDisk) {
    auto options = FetcherOptions();
    options.pictureMaxBytes = 2000;
    options.fileMaxBytes = 1000;
    fetcher = std::make_shared<CChatContentFetcher>(options);
    QImage noise(64, 64, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) noise.setPixel(x, y, random() & 0xFFFFFF);
    const std::string bigPng = chat_test::EncodeImage(noise, "png").toStdString();
    ASSERT_GT(bigPng.size(), 2000u);
    server.Route("GET", "/big.png", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, bigPng});
    server.Route("GET", "/big.bin", zumitest::TestResponse{200, {}, std::string(1001, 'x')});
    server.Route("GET", "/fits.bin", zumitest::TestResponse{200, {}, std::string(1000, 'x')});

    auto p = Picture(server.Url("/big.png"), "p");
    auto f = File(server.Url("/big.bin"), "big.bin", "f");
    ASSERT_TRUE(events->WaitFor("p:"));
    ASSERT_TRUE(events->WaitFor("f:"));
    EXPECT_EQ(1u, events->Count("p:failed"));
    EXPECT_EQ(1u, events->Count("f:failed"));
    EXPECT_TRUE(FilesIn(ImagesFolder()).empty());
    EXPECT_TRUE(FilesIn(downloads).empty());

    auto ok = File(server.Url("/fits.bin"), "fits.bin", "ok");
    ASSERT_TRUE(events->WaitFor("ok:"));
    EXPECT_EQ("ok:file:" + downloads + "/fits.bin", events->All().back());
}

// The cache file's extension says what the bytes are, not what the server called them;
// bytes that are no picture the chat takes are neither shown nor kept.
TEST_F(FetcherTest, CacheExtensionsComeFromTheDecodedFormat) {
    const QByteArray bmp = [] {
        QImage i(3, 2, QImage::Format_RGB32);
        i.fill(Qt::blue);
        return chat_test::EncodeImage(i, "bmp");
    }();
    server.Route("GET", "/png-called-gif",
                 zumitest::TestResponse{200, {{"Content-Type", "image/gif"}}, chat_test::PngBytes(6, 2)});
    server.Route("GET", "/bmp-untyped", zumitest::TestResponse{200, {}, bmp.toStdString()});
    server.Route("GET", "/svg", zumitest::TestResponse{200, {{"Content-Type", "image/png"}},
                                                       "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>"});
    auto a = Picture(server.Url("/png-called-gif"), "a");
    auto b = Picture(server.Url("/bmp-untyped"), "b");
    auto c = Picture(server.Url("/svg"), "c");
    ASSERT_TRUE(events->WaitFor("a:image:6x2"));
    ASSERT_TRUE(events->WaitFor("b:image:3x2"));
    ASSERT_TRUE(events->WaitFor("c:failed"));
    ASSERT_TRUE(Idle());
    const std::vector<std::string> files = FilesIn(ImagesFolder());
    EXPECT_EQ((std::set<std::string>{CacheName(server.Url("/bmp-untyped")) + ".bmp",
                                     CacheName(server.Url("/png-called-gif")) + ".png"}),
              std::set<std::string>(files.begin(), files.end()));
    // The next request is answered from the cache.
    server.ClearRequests();
    auto again = Picture(server.Url("/png-called-gif"), "again");
    ASSERT_TRUE(events->WaitFor("again:image:6x2"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FetcherTest, WithoutHistoryPicturesAreShownButNotKept) {
    ZumiRuntimeSettings::Instance().disableHistory = true;
    server.Route("GET", "/p", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    auto m = Picture(server.Url("/p"), "m");
    ASSERT_TRUE(events->WaitFor("m:image:2x2"));
    EXPECT_TRUE(FilesIn(ImagesFolder()).empty());
    ZumiRuntimeSettings::Instance().disableHistory = false;
}

// A picture answered after its account signed out (and the next one signed in) goes into no
// account's cache; answered while the same account is still in, it is kept as ever.
TEST_F(FetcherTest, APictureAnsweredAfterSignOutIsKeptForNoAccount) {
    struct Case {
        const char* accountAtAnswer;
        bool keptForAlice;
    };
    const std::vector<Case> cases{{"alice", true}, {"bob", false}, {"", false}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.accountAtAnswer);
        zumi_test::LogCapture log;
        ZumiRuntimeSettings::Instance().signedInAccount = "alice";
        const std::string path = std::string("/late-") + (*c.accountAtAnswer ? c.accountAtAnswer : "none");
        RouteHeld(path, chat_test::PngBytes(3, 3));
        const std::string tag = "late" + std::to_string(i);
        auto m = Picture(server.Url(path), tag);
        ASSERT_TRUE(gate.WaitEntered(i + 1));
        ZumiRuntimeSettings::Instance().signedInAccount = c.accountAtAnswer;
        gate.Release(path);
        ASSERT_TRUE(events->WaitFor(tag + ":image:3x3"));
        ASSERT_TRUE(Idle());
        const std::string cached = CacheName(server.Url(path)) + ".png";
        const std::vector<std::string> alice = FilesIn(ImagesFolder());
        EXPECT_EQ(c.keptForAlice, std::find(alice.begin(), alice.end(), cached) != alice.end());
        EXPECT_TRUE(FilesIn(root.path() + "/cache/zumi/bob/images").empty());
        EXPECT_EQ(!c.keptForAlice, log.Text().find("came after its account signed out") != std::string::npos);
    }
}

// A download that still waited for a free slot when its account signed out is never started:
// it would go out with the next account's credentials. One of the same account starts as ever.
TEST_F(FetcherTest, ADownloadWaitingAtSignOutIsNeverStarted) {
    const std::string png = chat_test::PngBytes(2, 2);
    for (int i = 1; i <= 3; ++i) RouteHeld("/busy" + std::to_string(i), png);
    server.Route("GET", "/same", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    server.Route("GET", "/left", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    std::vector<std::shared_ptr<ImageMonitor>> busy;
    for (int i = 1; i <= 3; ++i) busy.push_back(Picture(server.Url("/busy" + std::to_string(i)), "busy"));
    ASSERT_TRUE(gate.WaitEntered(3));
    auto same = Picture(server.Url("/same"), "same");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 1; }));
    ZumiRuntimeSettings::Instance().signedInAccount = "bob";
    auto left = Picture(server.Url("/left"), "bob-asked");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 2; }));
    ZumiRuntimeSettings::Instance().signedInAccount = "alice";
    // alice's own waiting download goes; bob's, asked before his sign-out, does not.
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("same:image:2x2"));
    ASSERT_TRUE(events->WaitFor("bob-asked:failed"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1u, RequestsFor("/same"));
    EXPECT_EQ(0u, RequestsFor("/left"));
}

// A monitor may cancel itself from its own progress callback: no deadlock, no later call,
// and the other monitors of the transfer still get their answer.
TEST_F(FetcherTest, AMonitorCancelsFromItsProgressCallback) {
    const std::string png = chat_test::PngBytes(300, 300);
    server.Route("GET", "/c", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    auto quitter = std::make_shared<ImageMonitor>(fetcher, server.Url("/c"), events, "quitter");
    std::atomic<int> progressCalls{0};
    quitter->onProgress = [&](ImageMonitor& self) {
        if (progressCalls++ == 0) self.Cancel();
    };
    auto stayer = std::make_shared<ImageMonitor>(fetcher, server.Url("/c"), events, "stayer");
    fetcher->Fetch(server.Url("/c"), "", kChatContentPicture, quitter, "");
    fetcher->Fetch(server.Url("/c"), "", kChatContentPicture, stayer, "");
    ASSERT_TRUE(events->WaitFor("stayer:image:300x300"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(0u, events->Count("quitter:"));
}

// Downloads asked for in the first two seconds after the first one start two seconds late;
// later ones at once. The clock is virtual.
TEST_F(FetcherTest, EarlyDownloadsStartTwoSecondsLate) {
    DelayedStartsOnAVirtualClock();
    for (const char* p : {"/d1", "/d2", "/d3"})
        server.Route("GET", p, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});

    auto d1 = Picture(server.Url("/d1"), "d1");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 1; }));
    offsetMs = 1999;
    auto d2 = Picture(server.Url("/d2"), "d2");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 2; }));
    offsetMs = 2000;
    ASSERT_TRUE(events->WaitFor("d1:image"));
    EXPECT_EQ(0u, RequestsFor("/d2"));  // due at 3999
    offsetMs = 3999;
    ASSERT_TRUE(events->WaitFor("d2:image"));
    auto d3 = Picture(server.Url("/d3"), "d3");  // two seconds after the first: no delay
    ASSERT_TRUE(events->WaitFor("d3:image"));
    ASSERT_TRUE(Idle());
}

// Bubbles let go of their monitors while downloads run; the transfers end on their own.
TEST_F(FetcherTest, MonitorsReleasedWhileTransfersRun) {
    const std::string png = chat_test::PngBytes(20, 20);
    for (int i = 0; i < 8; ++i) RouteHeld("/rel" + std::to_string(i), png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(gate.WaitEntered(std::min(i, 3)));  // the first three run, in order
        monitors.push_back(Picture(server.Url("/rel" + std::to_string(i)), "rel" + std::to_string(i)));
    }
    ASSERT_TRUE(gate.WaitEntered(3));
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 5; }));
    for (size_t i = 1; i < monitors.size(); i += 2) monitors[i]->Cancel();
    monitors.clear();
    gate.ReleaseAll();
    for (int i : {0, 2, 4, 6}) ASSERT_TRUE(events->WaitFor("rel" + std::to_string(i) + ":image:20x20"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(4u, events->All().size());
    for (int i : {3, 5, 7}) EXPECT_EQ(0u, RequestsFor("/rel" + std::to_string(i)));
}

// At exit the fetcher stops before curl goes: every download that is waiting, running or only
// just asked for ends as failed, none still runs when Stop returns, and later requests fail at
// once without reaching the server.
TEST_F(FetcherTest, StopEndsEveryDownloadAndRefusesLaterOnes) {
    const std::string png = chat_test::PngBytes(3, 3);
    for (const char* p : {"/s1", "/s2", "/s3", "/s4", "/s5", "/late"}) RouteHeld(p, png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (const char* p : {"/s1", "/s2", "/s3"}) monitors.push_back(Picture(server.Url(p), "run"));
    ASSERT_TRUE(gate.WaitEntered(3));
    auto file = std::make_shared<FileMonitor>(fetcher, server.Url("/s4"), events, "wait");
    fetcher->Fetch(server.Url("/s4"), "s4.bin", kChatContentFile, file, "");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 1; }));
    monitors.push_back(Picture(server.Url("/s5"), "just"));  // its cache step may run after the stop
    fetcher->Stop();
    EXPECT_EQ(0u, fetcher->ActiveCount());
    EXPECT_EQ(0u, fetcher->WaitingCount());
    EXPECT_EQ(1u, events->Count("wait:failed"));
    EXPECT_EQ(3u, events->Count("run:failed"));
    ASSERT_TRUE(events->WaitFor("just:failed"));
    monitors.push_back(Picture(server.Url("/late"), "late"));
    EXPECT_EQ(1u, events->Count("late:failed"));  // in Fetch itself
    // A running download stays stopped when its held answer comes after all.
    gate.ReleaseAll();
    fetcher->Stop();
    EXPECT_EQ(6u, events->All().size());
    for (const char* p : {"/s4", "/s5", "/late"}) EXPECT_EQ(0u, RequestsFor(p)) << p;
    EXPECT_TRUE(FilesIn(downloads).empty());
}

// A download whose start is delayed (the first seconds of the process) is answered by the stop
// and its task, when it comes due, asks nothing of the network. The clock is virtual.
TEST_F(FetcherTest, StopAnswersADelayedDownloadThatThenNeverStarts) {
    DelayedStartsOnAVirtualClock();
    server.Route("GET", "/d", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    auto d = Picture(server.Url("/d"), "d");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 1; }));
    fetcher->Stop();
    EXPECT_EQ(1u, events->Count("d:failed"));
    EXPECT_EQ(0u, fetcher->ActiveCount());
    offsetMs = 5000;
    // The due task held the fetcher; it has run once it lets go.
    ASSERT_TRUE(Eventually([&] { return fetcher.use_count() == 1; }));
    EXPECT_EQ(0u, RequestsFor("/d"));
    EXPECT_EQ(1u, events->All().size());
}

// A file monitor whose first look at its type (by the task that admits its download and
// schedules the start) waits until the test lets it go on: that task comes as late as the
// test makes it.
class LateFileMonitor : public FileMonitor {
public:
    using FileMonitor::FileMonitor;
    int GetContentType() const override {
        std::unique_lock<std::mutex> l(lock_);
        if (!asked_) {
            asked_ = true;
            changed_.notify_all();
            changed_.wait_for(l, std::chrono::seconds(60), [this] { return released_; });
        }
        return FileMonitor::GetContentType();
    }
    bool WaitAsked() {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(60), [this] { return asked_; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool asked_ = false;
    bool released_ = false;
};

// A delayed start is due two seconds after the download was asked for, however late the task
// that admits it came to schedule it. The clock is virtual.
TEST_F(FetcherTest, DelayedStartCountsFromTheRequestNotFromItsScheduling) {
    struct Case {
        const char* tag;
        int64_t lateMs;  // virtual time between the request and its scheduling
    };
    for (const Case& c : {Case{"prompt", 0}, Case{"late", 1500}}) {
        SCOPED_TRACE(c.tag);
        offsetMs = 0;
        DelayedStartsOnAVirtualClock();
        const std::string path = std::string("/") + c.tag + ".bin";
        server.Route("GET", path, zumitest::TestResponse{200, {{"Content-Type", "application/octet-stream"}}, "bytes"});
        auto m = std::make_shared<LateFileMonitor>(fetcher, server.Url(path), events, c.tag);
        fetcher->Fetch(server.Url(path), std::string(c.tag) + ".bin", kChatContentFile, m,
                       downloads + "/" + c.tag + ".bin");
        ASSERT_TRUE(m->WaitAsked());
        offsetMs = c.lateMs;
        m->Release();
        ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 1; }));
        offsetMs = 2000;
        ASSERT_TRUE(events->WaitFor(std::string(c.tag) + ":file:"));
        EXPECT_EQ(1u, RequestsFor(path));
        ASSERT_TRUE(Idle());
    }
}

}  // namespace
