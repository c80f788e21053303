// The WebSocket client against a TLS WebSocket server of the test's own (Boost.Beast, its own
// test authority), and against a proxy that refuses the tunnel.
#include "Tools/URL/zumiWebSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPki.h"
#include "support/TestFolders.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using ServerStream = websocket::stream<beast::ssl_stream<tcp::socket>>;

// What the client tells, in order.
struct Recorder : ZumiWebSocketCallback {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;  // "connected", "closed <reason>", "message <text>", "error <text>"

    void Add(std::string e) {
        std::lock_guard g(lock);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    void onConnected() override { Add("connected"); }
    void onClosed(const std::string& reason) override { Add("closed " + reason); }
    void onMessage(const std::string& text) override { Add("message " + text); }
    void onError(const std::string& text) override { Add("error " + text); }

    // The first event that starts with `prefix`, waited for with a bound.
    std::string WaitFor(const std::string& prefix, std::chrono::seconds limit = 30s) {
        std::unique_lock g(lock);
        std::string found;
        changed.wait_for(g, limit, [&] {
            for (const auto& e : events)
                if (e.rfind(prefix, 0) == 0) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
};

// One TLS WebSocket connection served on a thread of its own by `behave`.
class Server {
public:
    // `beforeHandshake`, when given, runs once the client's connection is accepted and holds
    // the TLS handshake back until it returns.
    Server(const zumitest::TestPki& pki, std::function<void(ServerStream&)> behave,
           std::function<void()> beforeHandshake = nullptr)
        : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}), tls_(ssl::context::tlsv12_server) {
        tls_.use_certificate_chain(net::buffer(pki.certificatePem));
        tls_.use_private_key(net::buffer(pki.keyPem), ssl::context::pem);
        thread_ = std::thread([this, behave = std::move(behave), beforeHandshake = std::move(beforeHandshake)] {
            try {
                tcp::socket socket(io_);
                acceptor_.accept(socket);
                if (beforeHandshake) beforeHandshake();
                ServerStream ws(std::move(socket), tls_);
                ws.next_layer().handshake(ssl::stream_base::server);
                ws.accept();
                behave(ws);
            } catch (const std::exception&) {
            }
        });
    }
    ~Server() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        if (thread_.joinable()) thread_.join();
    }
    std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

private:
    net::io_context io_;
    tcp::acceptor acceptor_;
    ssl::context tls_;
    std::thread thread_;
};

class WebSocketClient : public ::testing::Test {
protected:
    void SetUp() override {
        pki_ = zumitest::MakeTestPki({"IP:127.0.0.1", "DNS:localhost"});
        caFile_ = folder_.path() + "/ca.pem";
        std::ofstream(caFile_) << pki_.caPem;
        // The web socket reads the variable at each connection; what the program named before
        // (tests/support/OneCaBundle.h) is put back after the case, for the other clients.
        const char* before = std::getenv("ZUMI_CA_BUNDLE");
        bundleBefore_ = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("ZUMI_CA_BUNDLE", caFile_.c_str(), 1);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
    void TearDown() override {
        if (bundleBefore_)
            setenv("ZUMI_CA_BUNDLE", bundleBefore_->c_str(), 1);
        else
            unsetenv("ZUMI_CA_BUNDLE");
        unsetenv("https_proxy");
    }

    std::optional<std::string> bundleBefore_;
    zumi_test::TempFolder folder_{"zumi-websocket"};
    zumitest::TestPki pki_;
    std::string caFile_;
};

TEST_F(WebSocketClient, TextsGoBothWaysInOrderAndBinaryMessagesAreSkipped) {
    std::mutex lock;
    std::vector<std::string> got;
    Server server(pki_, [&](ServerStream& ws) {
        for (int i = 0; i < 3; ++i) {
            beast::flat_buffer b;
            ws.read(b);
            std::lock_guard g(lock);
            got.push_back(beast::buffers_to_string(b.data()));
        }
        ws.binary(true);
        ws.write(net::buffer(std::string("binary")));
        ws.text(true);
        ws.write(net::buffer(std::string("hello")));
        beast::flat_buffer b;
        boost::system::error_code ec;
        ws.read(b, ec);  // until the client goes
    });
    auto recorder = std::make_shared<Recorder>();
    ZumiWebSocketManager manager;
    manager.Connect("127.0.0.1", server.Port(), "/colibri-ws/room/nick", recorder);
    ASSERT_EQ(recorder->WaitFor("connected"), "connected") << ::testing::PrintToString(recorder->events);
    for (const char* text : {"one", "two", "three"}) manager.Send(text);
    EXPECT_EQ(recorder->WaitFor("message "), "message hello");
    {
        std::lock_guard g(lock);
        EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    }
    {
        std::lock_guard g(recorder->lock);
        for (const auto& e : recorder->events) EXPECT_NE(e, "message binary");
    }
    manager.Close();
    EXPECT_EQ(recorder->WaitFor("closed "), "closed client side close");
}

// A text handed over while the connection is still being made is dropped, not kept for later:
// the server's first message is the one sent once the client was told it is connected.
TEST_F(WebSocketClient, ATextSentBeforeTheHandshakeIsDroppedAndTheNextOneArrivesFirst) {
    std::mutex lock;
    std::condition_variable changed;
    bool accepted = false, early = false;
    std::string first;
    Server server(
        pki_,
        [&](ServerStream& ws) {
            beast::flat_buffer b;
            ws.read(b);
            {
                std::lock_guard g(lock);
                first = beast::buffers_to_string(b.data());
                changed.notify_all();
            }
            boost::system::error_code ec;
            ws.read(b, ec);  // until the client goes
        },
        [&] {
            std::unique_lock g(lock);
            accepted = true;
            changed.notify_all();
            changed.wait_for(g, 30s, [&] { return early; });
        });
    auto recorder = std::make_shared<Recorder>();
    ZumiWebSocketManager manager;
    manager.Connect("127.0.0.1", server.Port(), "/", recorder);
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, 30s, [&] { return accepted; }));
    }
    manager.Send("too early");  // the TLS handshake has not even begun
    {
        std::lock_guard g(lock);
        early = true;
        changed.notify_all();
    }
    ASSERT_EQ(recorder->WaitFor("connected"), "connected") << ::testing::PrintToString(recorder->events);
    manager.Send("after the handshake");
    {
        std::unique_lock g(lock);
        changed.wait_for(g, 30s, [&] { return !first.empty(); });
        EXPECT_EQ(first, "after the handshake");
    }
    manager.Close();
    EXPECT_EQ(recorder->WaitFor("closed "), "closed client side close");
}

TEST_F(WebSocketClient, AMessageOverOneMebibyteClosesTheConnection) {
    Server server(pki_, [&](ServerStream& ws) {
        ws.text(true);
        ws.write(net::buffer(std::string(2 * 1024 * 1024, 'x')));
        beast::flat_buffer b;
        boost::system::error_code ec;
        ws.read(b, ec);
    });
    auto recorder = std::make_shared<Recorder>();
    ZumiWebSocketManager manager;
    manager.Connect("127.0.0.1", server.Port(), "/", recorder);
    // The close handshake that follows the refused message has the 30 s handshake bound.
    const std::string closed = recorder->WaitFor("closed ", 45s);
    EXPECT_EQ(closed.rfind("closed read: ", 0), 0u) << closed << ::testing::PrintToString(recorder->events);
    std::lock_guard g(recorder->lock);
    for (const auto& e : recorder->events) EXPECT_NE(e.rfind("message ", 0), 0u);
}

TEST_F(WebSocketClient, AServerOfAnotherAuthorityFailsTheTlsHandshake) {
    const auto other = zumitest::MakeTestPki({"IP:127.0.0.1"});
    Server server(other, [](ServerStream&) {});
    auto recorder = std::make_shared<Recorder>();
    ZumiWebSocketManager manager;
    manager.Connect("127.0.0.1", server.Port(), "/", recorder);
    const std::string closed = recorder->WaitFor("closed ");
    EXPECT_EQ(closed.rfind("closed ssl_handshake: ", 0), 0u) << closed;
}

// A proxy that answers the CONNECT with 407 and no body: the tunnel is not taken for open.
TEST_F(WebSocketClient, AProxyRefusingTheTunnelEndsTheAttempt) {
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    std::string request;
    std::thread proxy([&] {
        try {
            tcp::socket s(io);
            acceptor.accept(s);
            net::streambuf in;
            net::read_until(s, in, "\r\n\r\n");
            request.assign(net::buffers_begin(in.data()), net::buffers_end(in.data()));
            net::write(s, net::buffer(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                  "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n")));
            char c;
            boost::system::error_code ec;
            s.read_some(net::buffer(&c, 1), ec);
        } catch (const std::exception&) {
        }
    });
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    setenv("https_proxy", proxyUrl.c_str(), 1);
    auto recorder = std::make_shared<Recorder>();
    {
        ZumiWebSocketManager manager;
        manager.Connect("bridge.example", "443", "/colibri-ws/x", recorder);
        const std::string closed = recorder->WaitFor("closed ");
        EXPECT_EQ(closed.rfind("closed connect_proxy failed", 0), 0u) << closed;
        std::lock_guard g(recorder->lock);
        for (const auto& e : recorder->events) EXPECT_NE(e, "connected");
    }
    acceptor.close();
    proxy.join();
    EXPECT_EQ(request.rfind("CONNECT bridge.example:443 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
}

}  // namespace
