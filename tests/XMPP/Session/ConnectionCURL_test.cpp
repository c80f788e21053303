/*
 * Runs XMPP::ConnectionCURL against servers on the loopback address and checks what it returns and
 * what it tells its data handler and its group. A test gives the connection a Recorder, calls
 * connect(), then drives send() and recv() itself and compares the recorded bytes and losses.
 * HttpsTestServer plays the peer or the proxy where the answer matters, SlowTlsServer where a send
 * has to meet a full buffer. The proxy test and the time limit test change state of the whole
 * process (environment, stored credentials, steady clock), so such tests cannot run side by side
 * in one process.
 */
#include "ApplicationLayer/XMPP/Session/ConnectionCURL.h"

#include <arpa/inet.h>
#include <gloox/logsink.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Tools/URL/zumiProxy.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"

namespace {

using namespace std::chrono_literals;

// What the connection told its data handler.
struct Recorder : gloox::ConnectionDataHandler {
    void handleReceivedData(const gloox::ConnectionBase*, const std::string& data) override {
        std::lock_guard<std::mutex> g(lock);
        received += data;
    }
    void handleConnect(const gloox::ConnectionBase*) override { ++connects; }
    void handleDisconnect(const gloox::ConnectionBase*, gloox::ConnectionError reason) override {
        std::lock_guard<std::mutex> g(lock);
        lost.push_back(reason);
    }
    // Returns a copy made under the lock, so a test can search it while more data is being
    // appended.
    std::string Received() {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    std::vector<gloox::ConnectionError> Lost() {
        std::lock_guard<std::mutex> g(lock);
        return lost;
    }
    // Guards received and lost; connects is atomic and is counted without it.
    std::mutex lock;
    std::string received;
    std::vector<gloox::ConnectionError> lost;
    std::atomic<int> connects{0};
};

// A TLS server on 127.0.0.1 for one connection: after the handshake it waits until told,
// then reads everything and counts the bytes.
class SlowTlsServer {
public:
    explicit SlowTlsServer(const zumitest::TestCa& ca) {
        const auto issued = ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cert = BIO_new_mem_buf(issued.certificatePem.data(), static_cast<int>(issued.certificatePem.size()));
        BIO* key = BIO_new_mem_buf(issued.keyPem.data(), static_cast<int>(issued.keyPem.size()));
        X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(ctx_, x);
        SSL_CTX_use_PrivateKey(ctx_, k);
        // The context holds its own references to the certificate and the key, so the local ones
        // can be released here.
        X509_free(x);
        EVP_PKEY_free(k);
        BIO_free(cert);
        BIO_free(key);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind() picks a free one, and getsockname() below reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters. stop_ is set before StartReading(), so a thread still waiting for
    // permission to read wakes up and finds that it has to end. The join comes before the listener
    // and the context are released, since Serve() uses both.
    ~SlowTlsServer() {
        stop_ = true;
        StartReading();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    int Port() const { return port_; }
    // Until this is called the server takes nothing off its socket after the handshake, so the
    // buffers between the two sides fill up and the client's writes stall.
    void StartReading() { reading_ = true; }
    size_t BytesRead() const { return read_; }

private:
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        // Waits in slices of 50 ms, so that a test that never connects can still end the thread
        // through stop_. A result other than 0, be it a client or an error, leaves the loop.
        while (!stop_ && ::poll(&p, 1, 50) == 0) {
        }
        if (stop_) return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        // A failed handshake goes straight to the release of the session and the socket, without
        // waiting for reading_.
        if (SSL_accept(ssl) == 1) {
            while (!reading_) std::this_thread::sleep_for(5ms);
            char buffer[65536];
            pollfd r{fd, POLLIN, 0};
            while (!stop_) {
                // The accepted socket is a blocking one, so this waits for data, and stop_ is
                // looked at between reads. The client's close or an error ends the loop through
                // the check below.
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n > 0) {
                    read_ += static_cast<size_t>(n);
                    continue;
                }
                if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
                ::poll(&r, 1, 50);
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // stop_ and reading_ are set by the test's thread and polled by Serve(); read_ goes the other
    // way.
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{false};
    std::atomic<size_t> read_{0};
};

// The CA file decides which servers connect() accepts. The tests pass the server's own CA, a
// stranger's, or an empty path where the attempt already ends at the proxy, before a certificate
// is seen.
std::shared_ptr<XMPP::ConnectionCURL::Group> GroupTrusting(const std::string& caFile) {
    return std::make_shared<XMPP::ConnectionCURL::Group>(caFile);
}

TEST(ConnectionCURL, ConnectsOnlyToACertifiedServerAndHandsOnWhatArrives) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/hello", zumitest::TestResponse{200, {}, "<body/>"});
    gloox::LogSink log;
    {
        Recorder handler;
        auto group = GroupTrusting(server.CaFile());
        XMPP::ConnectionCURL connection(&handler, log, "127.0.0.1", server.Port(), group);
        ASSERT_EQ(connection.connect(), gloox::ConnNoError);
        EXPECT_EQ(handler.connects, 1);
        EXPECT_EQ(connection.state(), gloox::StateConnected);
        // The group lists the socket while the connection is up; after cleanup() below the list is
        // empty again.
        EXPECT_EQ(group->Sockets(), std::vector<int>{connection.socket()});
        EXPECT_GT(connection.localPort(), 0);
        EXPECT_EQ(connection.localInterface(), "127.0.0.1");
        // The connection carries raw bytes, so the test writes the HTTP request itself and later
        // finds the status line and headers among the received data.
        ASSERT_TRUE(connection.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
        const auto end = std::chrono::steady_clock::now() + 10s;
        // One recv() may bring only part of the answer, or nothing yet, so it is repeated until
        // the body is there or 10 s have passed.
        while (handler.Received().find("<body/>") == std::string::npos && std::chrono::steady_clock::now() < end)
            ASSERT_EQ(connection.recv(100000), gloox::ConnNoError);
        // rfind with position 0 can match only at the start, so this checks that the data begins
        // with the status line.
        EXPECT_EQ(handler.Received().rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_NE(handler.Received().find("<body/>"), std::string::npos);
        EXPECT_EQ(group->Received(), static_cast<int64_t>(handler.Received().size()));
        connection.cleanup();
        EXPECT_TRUE(group->Sockets().empty());
        // Closing by cleanup() is the caller's own act and is not reported to the handler as a
        // loss.
        EXPECT_TRUE(handler.Lost().empty());
    }
    {
        // The same server again, but the group trusts a different CA. connect() must fail, tell
        // the handler exactly once, and leave a connection that refuses to send.
        const zumitest::TestCa stranger("Another CA");
        const std::string otherCa = zumitest::WriteTempFile(stranger.CertificatePem());
        Recorder handler;
        XMPP::ConnectionCURL connection(&handler, log, "127.0.0.1", server.Port(), GroupTrusting(otherCa));
        EXPECT_EQ(connection.connect(), gloox::ConnNotConnected);
        EXPECT_EQ(handler.connects, 0);
        EXPECT_EQ(handler.Lost(), std::vector<gloox::ConnectionError>{gloox::ConnNotConnected});
        EXPECT_FALSE(connection.send("x"));
        ::unlink(otherCa.c_str());
    }
}

// A web proxy that refuses the XMPP tunnel until it has credentials: the user is asked (the
// connect itself does not wait for him), what he gives goes to the proxy on the next attempt,
// and a proxy that refuses those too makes him be asked again. A failure of another kind asks
// nobody.
TEST(ConnectionCURL, AProxyThatDemandsCredentialsForTheTunnelHasTheUserAskedAndTheNextAttemptUsesThem) {
    // Atomic because the provider may run on another thread than the one that called connect().
    std::atomic<int> asked{0};
    SetProxyCredentialsProvider([&asked](const std::string&, const std::string&) {
        ++asked;
        return std::optional<ProxyCredentials>(ProxyCredentials{"proxy-user", "pr0xy-pw"});
    });
    gloox::LogSink log;
    {
        // Control: no proxy, a server whose certificate is not trusted.
        zumitest::HttpsTestServer server;
        const zumitest::TestCa stranger("Another CA");
        const std::string otherCa = zumitest::WriteTempFile(stranger.CertificatePem());
        Recorder handler;
        XMPP::ConnectionCURL connection(&handler, log, "127.0.0.1", server.Port(), GroupTrusting(otherCa));
        EXPECT_EQ(connection.connect(), gloox::ConnNotConnected);
        ::unlink(otherCa.c_str());
    }
    // The proxy itself speaks plain HTTP; only the tunnel through it would carry TLS.
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ::setenv("https_proxy", proxyUrl.c_str(), 1);
    ::setenv("no_proxy", "", 1);
    ::setenv("NO_PROXY", "", 1);
    // Every attempt gets a new handler, connection and group, so the stored proxy credentials are
    // what one attempt can pass to the next.
    const auto connectOnce = [&] {
        Recorder handler;
        XMPP::ConnectionCURL connection(&handler, log, "xmpp.example.org", 443, GroupTrusting(""));
        EXPECT_EQ(connection.connect(), gloox::ConnNotConnected);
        EXPECT_EQ(handler.Lost(), std::vector<gloox::ConnectionError>{gloox::ConnNotConnected});
    };
    // Asks the condition once more after the deadline, so the result is the state at the end of
    // the wait.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return done();
    };
    connectOnce();
    ASSERT_TRUE(waitFor([&] { return FindProxyCredentials(kProxyCredentialsKey).has_value(); }));
    EXPECT_EQ(asked.load(), 1) << "the control's failure asked nobody, the proxy's 407 once";
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_EQ(proxy.Requests().front().method, "CONNECT");
    // The proxy is given the host name and port as they stand. It refuses the tunnel, so the test
    // needs no such host to exist.
    EXPECT_EQ(proxy.Requests().front().target, "xmpp.example.org:443");
    for (const auto& r : proxy.Requests()) EXPECT_FALSE(r.HasHeader("Proxy-Authorization"));

    // The next attempt: the user's credentials go to the proxy ("proxy-user:pr0xy-pw").
    connectOnce();
    bool sent = false;
    // Requests() still holds those of the first attempt, which carried no credentials, so one
    // match anywhere in the list is enough.
    for (const auto& r : proxy.Requests())
        sent = sent || (r.method == "CONNECT" && r.Header("Proxy-Authorization") == "Basic cHJveHktdXNlcjpwcjB4eS1wdw==");
    EXPECT_TRUE(sent);
    // Refused again: asked again.
    EXPECT_TRUE(waitFor([&] { return asked.load() == 2; })) << asked.load();
    // The provider counts before it returns its answer, so asked can be 2 while the answer is not
    // stored yet. The next steps need it stored.
    ASSERT_TRUE(waitFor([&] { return FindProxyCredentials(kProxyCredentialsKey).has_value(); }));
    // An attempt that began before the user answered (it offered none, or others) is refused
    // after his answer was stored: the answer stays for the next attempt, nobody is asked.
    RequestProxyCredentials("", std::nullopt);
    RequestProxyCredentials("", ProxyCredentials{"proxy-user", "an-older-pw"});
    EXPECT_TRUE(FindProxyCredentials(kProxyCredentialsKey).has_value());
    // This attempt offers the stored answer itself, so its refusal does count, unlike the two late
    // ones above.
    connectOnce();
    EXPECT_TRUE(waitFor([&] { return asked.load() == 3; })) << "the answer itself refused: asked again";
    // The sum is exact: one for the first 407, one for the refused answer, none for the two late
    // refusals, one for the last attempt.
    EXPECT_EQ(asked.load(), 3);
    // Waits for the last answer to be stored before the clean-up; stored later, it would outlive
    // the erase below and reach other tests.
    ASSERT_TRUE(waitFor([&] { return FindProxyCredentials(kProxyCredentialsKey).has_value(); }));

    ::unsetenv("https_proxy");
    // The provider refers to the local variable asked, so it has to be gone before the test
    // returns.
    SetProxyCredentialsProvider(nullptr);
    {
        // The caller holds the mutex around the erase, while FindProxyCredentials is called above
        // without it.
        std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
        EraseProxyCredentials(kProxyCredentialsKey);
    }
}

// A BOSH answer with a stanza beyond the bounds would reach gloox's BOSH parser before the
// client's guard: the connection closes instead and the transport is marked.
TEST(ConnectionCURL, AnAnswerBeyondTheStanzaBoundsClosesTheConnection) {
    // The answer is deep rather than long: 80 elements inside one another take only 80 * 3 + 80 *
    // 4 = 560 characters.
    std::string deep;
    for (int i = 0; i < 80; ++i) deep += "<a>";
    for (int i = 0; i < 80; ++i) deep += "</a>";
    zumitest::HttpsTestServer server;
    server.Route("POST", "/http-bind/",
                 zumitest::TestResponse{200, {}, "<body xmlns='http://jabber.org/protocol/httpbind'>" + deep + "</body>"});
    gloox::LogSink log;
    Recorder handler;
    auto group = GroupTrusting(server.CaFile());
    XMPP::ConnectionCURL connection(&handler, log, "127.0.0.1", server.Port(), group);
    ASSERT_EQ(connection.connect(), gloox::ConnNoError);
    ASSERT_TRUE(connection.send("POST /http-bind/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
    gloox::ConnectionError result = gloox::ConnNoError;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (result == gloox::ConnNoError && std::chrono::steady_clock::now() < end) result = connection.recv(100000);
    EXPECT_EQ(result, gloox::ConnParseError);
    // The mark is kept in the group, which the test still holds, so the cause can be told apart
    // from an ordinary loss.
    EXPECT_TRUE(group->BoundsExceeded());
    EXPECT_EQ(handler.Lost(), std::vector<gloox::ConnectionError>{gloox::ConnParseError});
    // Nothing of the nested elements was handed on: the check comes before the handler, not after
    // it.
    EXPECT_EQ(handler.Received().find("<a>"), std::string::npos);
    EXPECT_EQ(connection.state(), gloox::StateDisconnected);
}

TEST(ConnectionCURL, ASendThatWouldBlockWaitsForTheSocketInsteadOfDropping) {
    const zumitest::TestCa ca;
    const std::string caFile = zumitest::WriteTempFile(ca.CertificatePem());
    SlowTlsServer server(ca);
    gloox::LogSink log;
    Recorder handler;
    XMPP::ConnectionCURL connection(&handler, log, "localhost", server.Port(), GroupTrusting(caFile));
    ASSERT_EQ(connection.connect(), gloox::ConnNoError);
    // Far more than the socket buffers hold: the first sends meet a full buffer.
    const std::string big(16 * 1024 * 1024, 'x');
    // send() blocks this thread, so the server has to be released from another one. The 300 ms
    // give the send time to fill the buffers first.
    std::thread reader([&] {
        std::this_thread::sleep_for(300ms);
        server.StartReading();
    });
    EXPECT_TRUE(connection.send(big));
    reader.join();
    EXPECT_TRUE(handler.Lost().empty());
    long in = 0, out = 0;
    connection.getStatistics(in, out);
    // The count is of the caller's bytes, 16 * 1024 * 1024 = 16777216, without what TLS adds on
    // the wire.
    EXPECT_EQ(out, static_cast<long>(big.size()));
    ::unlink(caFile.c_str());
}

TEST(ConnectionCURL, ASendStillBlockedAfterTheLimitIsALostConnection) {
    const zumitest::TestCa ca;
    const std::string caFile = zumitest::WriteTempFile(ca.CertificatePem());
    SlowTlsServer server(ca);  // never told to read
    gloox::LogSink log;
    Recorder handler;
    XMPP::ConnectionCURL connection(&handler, log, "localhost", server.Port(), GroupTrusting(caFile));
    ASSERT_EQ(connection.connect(), gloox::ConnNoError);
    // Time runs 50 times faster: the 3 s limit passes in about 60 ms.
    const auto start = std::chrono::steady_clock::now();
    // The fast clock starts from the same point as the real one, so it runs ahead without a jump
    // at the switch.
    zplat::SetSteadyClockForTesting([start] { return start + (std::chrono::steady_clock::now() - start) * 50; });
    const bool sent = connection.send(std::string(16 * 1024 * 1024, 'x'));
    // The real clock is put back before the checks, so a failing one cannot leave the fast clock
    // to later tests.
    zplat::SetSteadyClockForTesting(nullptr);
    EXPECT_FALSE(sent);
    EXPECT_EQ(handler.Lost(), std::vector<gloox::ConnectionError>{gloox::ConnIoError});
    // Measured in real time: less than 3 s shows that the limit followed the replaced clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::unlink(caFile.c_str());
}

// With no group and no connect() call, each operation must fail quietly: an error or false is
// returned, and the handler hears of no loss.
TEST(ConnectionCURL, WithoutAHandleNothingIsReadOrSent) {
    gloox::LogSink log;
    Recorder handler;
    XMPP::ConnectionCURL connection(&handler, log, "xmpp.example", 443, nullptr);
    // The default port 443 is left out of the URL.
    EXPECT_EQ(connection.Url(), "https://xmpp.example");
    EXPECT_EQ(connection.recv(0), gloox::ConnNotConnected);
    EXPECT_FALSE(connection.send("<x/>"));
    connection.disconnect();
    EXPECT_EQ(connection.receive(), gloox::ConnNotConnected);
    connection.cleanup();
    EXPECT_EQ(connection.recv(-1), gloox::ConnNotConnected);
    EXPECT_EQ(connection.localPort(), -1);
    EXPECT_EQ(connection.localInterface(), "");
    EXPECT_TRUE(handler.Lost().empty());

    // A host name of 1024 characters is not taken at all, rather than cut to a shorter name that
    // could belong to another host.
    XMPP::ConnectionCURL tooLong(&handler, log, std::string(1024, 'a'), -1, nullptr);
    EXPECT_EQ(tooLong.server(), "");
    EXPECT_EQ(tooLong.Url(), "https://");
    // The caller owns what newInstance() returns. It takes over server and port but starts
    // disconnected.
    std::unique_ptr<gloox::ConnectionBase> copy(connection.newInstance());
    EXPECT_EQ(copy->server(), "xmpp.example");
    EXPECT_EQ(copy->port(), 443);
    EXPECT_EQ(copy->state(), gloox::StateDisconnected);
}

}  // namespace
