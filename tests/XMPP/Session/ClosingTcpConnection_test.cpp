// How the session's TCP connection ends a stream: whatever it wrote reaches the server, even
// when the server's own data still waits unread (a close that resets throws it away).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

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

}  // namespace
