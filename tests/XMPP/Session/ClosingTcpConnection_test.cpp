// How the session's TCP connection ends a stream: whatever it wrote reaches the server, even
// when the server's own data still waits unread (a close that resets throws it away).
#include <gloox/connectiondatahandler.h>
#include <gloox/logsink.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "ApplicationLayer/XMPP/Session/ClosingTcpConnection.h"

namespace {

using namespace std::chrono_literals;

struct Pair {
    int client = -1;
    int server = -1;
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

Pair Connected() {
    Pair p;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        p.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(p.client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) p.server = accept(listener, nullptr, nullptr);
    }
    close(listener);
    return p;
}

TEST(ClosingTcpConnection, EverythingSentArrivesThoughTheServersDataWasNeverRead) {
    Pair p = Connected();
    ASSERT_GE(p.server, 0);
    // The server has spoken (a peer's stanzas crossing the close); the client never reads it.
    const std::string unread(64 * 1024, 'x');
    ASSERT_EQ(ssize_t(unread.size()), send(p.server, unread.data(), unread.size(), 0));
    // Many small writes: what the kernel still holds back of them is sent by the orderly end.
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        const std::string stanza = "<iq id='" + std::to_string(i) + "'/>";
        ASSERT_EQ(ssize_t(stanza.size()), send(p.client, stanza.data(), stanza.size(), 0));
        sent += stanza;
    }
    // The server reads to the client's end, then ends its own side, as a server does on
    // "</stream:stream>".
    auto received = std::async(std::launch::async, [fd = p.server] {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) return std::string("error");
            if (n == 0) break;
            got.append(buffer, size_t(n));
        }
        shutdown(fd, SHUT_WR);
        return got;
    });
    EXPECT_TRUE(XMPP::EndStreamOf(p.client, 30s));
    ASSERT_EQ(std::future_status::ready, received.wait_for(30s));
    EXPECT_EQ(sent, received.get());
    close(p.client);
    p.client = -1;
}

TEST(ClosingTcpConnection, AServerThatNeverEndsItsSideIsWaitedForOnlyUpToTheLimit) {
    Pair p = Connected();
    ASSERT_GE(p.server, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(XMPP::EndStreamOf(p.client, 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // The server saw the client's end all the same.
    char c;
    EXPECT_EQ(0, recv(p.server, &c, 1, 0));
}

// What the connection hands on, as gloox's client takes it.
struct Handed : gloox::ConnectionDataHandler {
    void handleReceivedData(const gloox::ConnectionBase*, const std::string& data) override {
        std::lock_guard<std::mutex> g(lock);
        received += data;
    }
    void handleConnect(const gloox::ConnectionBase*) override {}
    void handleDisconnect(const gloox::ConnectionBase*, gloox::ConnectionError) override {
        std::lock_guard<std::mutex> g(lock);
        ++ends;
    }
    std::mutex lock;
    std::string received;
    int ends = 0;
};

// A server ends the stream with its reason and closes while a stanza of ours is under way:
// the connection is reset. The failed write is not the connection's end; the receive side
// reads the reason the server sent before its close, and then the end.
TEST(ClosingTcpConnection, AWriteThatMeetsTheServersCloseLeavesTheEndToTheReceiveSide) {
    signal(SIGPIPE, SIG_IGN);  // as the program does
    Pair p = Connected();
    ASSERT_GE(p.server, 0);
    Handed handed;
    gloox::LogSink log;
    XMPP::ClosingTcpConnection connection(&handed, log, "127.0.0.1", 0);
    const int client = p.client;
    connection.setSocket(std::exchange(p.client, -1));
    const std::string reason =
        "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>";
    ASSERT_EQ(ssize_t(reason.size()), send(p.server, reason.data(), reason.size(), 0));
    close(std::exchange(p.server, -1));
    // The first write reaches a closed socket, which answers with a reset.
    connection.send("<iq id='1'/>");
    pollfd reset{client, 0, 0};
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!(reset.revents & POLLERR) && std::chrono::steady_clock::now() < end) poll(&reset, 1, 100);
    ASSERT_TRUE(reset.revents & POLLERR) << "no reset from the closed socket";
    EXPECT_FALSE(connection.send("<iq id='2'/>"));
    EXPECT_EQ(0, handed.ends) << "the write ended the connection before its reason was read";
    for (int i = 0; i < 10 && handed.ends == 0; ++i) connection.recv(1000000);
    EXPECT_EQ(reason, handed.received);
    EXPECT_EQ(1, handed.ends);
}

}  // namespace
