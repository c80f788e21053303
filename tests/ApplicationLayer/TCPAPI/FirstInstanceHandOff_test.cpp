// The second launch's hand-off against running instances played on loopback: one naming itself
// "Zumi" in any letter case gets the link, else "start window" with the plain text; one of
// another product gets nothing and the user a box naming it twice; with nobody listening one
// log line ends the launch, and a running instance that never writes holds it at most for the
// receive's time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/TCPAPI/ZumiFirstInstanceHandOff.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "Platform/MessageBox.h"
#include "support/LogCapture.h"

namespace {

// A socket listening for one client on a free loopback port, and that port.
int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

using namespace std::chrono_literals;

// A running instance: accepts one client, sends `greeting`, reads what comes until the client
// closes, answering a command with `answer`.
class FakeInstance {
public:
    FakeInstance(std::string greeting, std::string answer) : greeting_(std::move(greeting)), answer_(std::move(answer)) {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeInstance() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    std::string Received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

private:
    void Serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        if (!greeting_.empty()) ::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received_.append(chunk, static_cast<size_t>(n));
            if (!answer_.empty()) ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }
    std::string greeting_, answer_, received_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string Status(const std::string& identifier) {
    return R"({"type":"notification","notification":"zumi status","identifier":")" + identifier +
           R"(","version":"1.0","logged in":true})";
}

struct Boxes {
    std::vector<std::string> shown;
    Boxes() {
        zplat::SetMessageBoxPresenter([this](unsigned, const std::string& text, const std::string& caption) {
            shown.push_back(caption + ": " + text);
            return static_cast<int>(zplat::kAnswerOk);
        });
    }
    ~Boxes() { zplat::SetMessageBoxPresenter(nullptr); }
};

TEST(FirstInstanceHandOff, TheRunningZumiGetsTheLinkElseStartWindowWithThePlainText) {
    struct Case {
        const char* name;
        std::string identifier, text, uri;
        std::string sent;  // what the running instance reads; empty: nothing
    } cases[] = {
        {"plain name", "Zumi", "bob", "", R"({"command":"start window","target":"bob","type":"command"})"},
        {"no argument, any letter case", "zUMI", "", "", R"({"command":"start window","target":"","type":"command"})"},
        {"a link and a plain token: the link only", "Zumi", "bob", "zumi:?a=k&q=1",
         R"({"URI":"zumi:?a=k&q=1","command":"use URI","type":"command"})"},
        // Nothing is handed over; the launch says the running one is still starting.
        {"no status notice: nothing", "", "bob", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes boxes;
        FakeInstance running(c.identifier.empty() ? std::string() : Status(c.identifier),
                             R"({"type":"response","command":"start window","success":true})");
        if (c.identifier.empty()) {
            // A running instance that says nothing: the launch ends at the receive's time-out.
            const auto start = std::chrono::steady_clock::now();
            SendCommandLineToFirstInstance(running.Port(), c.text, c.uri);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        } else {
            SendCommandLineToFirstInstance(running.Port(), c.text, c.uri);
        }
        EXPECT_EQ(running.Received(), c.sent);
        if (c.identifier.empty()) {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_NE(boxes.shown[0].find("Zumi is already running and still starting up"), std::string::npos)
                << boxes.shown[0];
        } else {
            EXPECT_TRUE(boxes.shown.empty());
        }
    }
}

TEST(FirstInstanceHandOff, AnotherProductGetsNothingAndTheBoxNamesItTwice) {
    Boxes boxes;
    FakeInstance running(Status("Other"), "");
    SendCommandLineToFirstInstance(running.Port(), "bob", "");
    EXPECT_EQ(running.Received(), "");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0],
              "Zumi startup error: Zumi cannot be used at the same time as this other product based on Zumi "
              "technology: Other.\r\nPlease exit Other to be able to run Zumi.");
}

TEST(FirstInstanceHandOff, NobodyListeningIsOneLogLineAndAnUnexpectedRefusalIsLogged) {
    Boxes boxes;
    {
        zumi_test::LogCapture log;
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(probe);  // the port is free again: nothing listens there
        SendCommandLineToFirstInstance(ntohs(a.sin_port), "", "");
        EXPECT_EQ(log.Count("TCP client can't connect to 127.0.0.1:" + std::to_string(ntohs(a.sin_port))), 1u);
    }
    {
        zumi_test::LogCapture log;
        FakeInstance running(Status("Zumi"), R"({"type":"response","command":"start window","success":false,"error":"Busy."})");
        SendCommandLineToFirstInstance(running.Port(), "", "");
        running.Received();
        EXPECT_EQ(log.Count("Another instance of Zumi is running but is not responding as expected"), 1u);
    }
    {
        zumi_test::LogCapture log;
        FakeInstance running(Status("Zumi"),
                             R"({"type":"response","command":"start window","success":false,"error":"Local client not logged in."})");
        SendCommandLineToFirstInstance(running.Port(), "", "");
        running.Received();
        EXPECT_EQ(log.Count("not responding as expected"), 0u);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// Whatever listens on the saved port (a stale port another program took, or a running instance
// gone wrong) greets as Zumi, takes the command and then writes without end: messages that are
// no answer, or one message that never ends. The launch ends all the same, within its bound,
// and an unfinished message is not gathered past an answer's size.
class FloodingInstance {
public:
    // `greets` false: the flood starts at once, before any greeting (a port some other program took).
    FloodingInstance(std::string opening, std::string chunk, bool greets = true)
        : opening_(std::move(opening)), chunk_(std::move(chunk)), greets_(greets) {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingInstance() {
        Stop();
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    // Ends the flood from this side: a launch still reading gets the end of the stream.
    void Stop() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        std::lock_guard<std::mutex> g(clientLock_);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }

private:
    void Serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        {
            std::lock_guard<std::mutex> g(clientLock_);
            client_ = client;
        }
        const std::string greeting = Status("Zumi");
        char command[4096];
        const bool opened = greets_ ? ::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL) > 0 &&
                                          ::recv(client, command, sizeof command, 0) > 0
                                    : true;
        if (opened && ::send(client, opening_.data(), opening_.size(), MSG_NOSIGNAL) >= 0) {
            while (!stop_ && ::send(client, chunk_.data(), chunk_.size(), MSG_NOSIGNAL) > 0) {
            }
        }
        std::lock_guard<std::mutex> g(clientLock_);
        client_ = -1;
        ::close(client);
    }
    std::string opening_, chunk_;
    bool greets_ = true;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex clientLock_;  // the accepted socket is shut down only while it is open
    int client_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(FirstInstanceHandOff, APeerThatWritesWithoutEverAnsweringDoesNotHoldTheLaunch) {
    std::string notices;
    while (notices.size() < 8192) notices += Status("Zumi");
    struct Case {
        const char* name;
        std::string opening, chunk;  // what follows the command: `opening` once, then `chunk` for ever
        const char* logged;
    };
    const Case cases[] = {
        {"notices and never an answer", "", notices, "the running instance did not answer"},
        {"one message that never ends", R"({"type":"response","error":")", std::string(8192, 'x'),
         "bytes without the end of a message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes boxes;
        zumi_test::LogCapture log;
        FloodingInstance flooding(c.opening, c.chunk);
        auto launch = std::async(std::launch::async, [&] { SendCommandLineToFirstInstance(flooding.Port(), "bob", ""); });
        // The launch's own bound is a few seconds; this one only keeps a failing case from
        // holding the test.
        const bool ended = launch.wait_for(60s) == std::future_status::ready;
        flooding.Stop();
        launch.get();
        EXPECT_TRUE(ended);
        EXPECT_EQ(log.Count(c.logged), 1u);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// The probe before a launch waits on the saved port: what listens there may write without ever
// greeting, in messages that never end. The probe says no within an answer's bytes, while a
// greeting after any number of complete other messages is still heard.
TEST(FirstInstanceHandOff, TheProbeGathersNoMoreThanAnAnswersBytesWithoutAGreeting) {
    struct Case {
        const char* name;
        std::string opening, chunk;  // `opening` once, then `chunk` for ever
    };
    const Case cases[] = {
        {"one notice that never ends", R"({"type":"notification","notification":")", std::string(8192, 'x')},
        {"white space without end", "", std::string(8192, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zumi_test::LogCapture log;
        FloodingInstance flooding(c.opening, c.chunk, /*greets=*/false);
        auto probe = std::async(std::launch::async, [&] { return FirstInstanceAnswers(flooding.Port()); });
        // Only keeps a failing case from holding the test.
        const bool ended = probe.wait_for(60s) == std::future_status::ready;
        flooding.Stop();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(probe.get());
        EXPECT_EQ(log.Count("bytes without the end of a message on port"), 1u);
    }

    // Control: more than an answer's bytes of other notices, each complete, then the greeting.
    std::string notices;
    while (notices.size() < 3 * ZumiApiReceiver::kMaxPending) notices += R"({"type":"notification","notification":"contact status"})";
    zumi_test::LogCapture log;
    FakeInstance instance(notices + Status("Zumi"), "");
    EXPECT_TRUE(FirstInstanceAnswers(instance.Port()));
    EXPECT_EQ(log.Count("bytes without the end of a message"), 0u);
    EXPECT_EQ(log.Count("greets"), 1u);
}

}  // namespace
