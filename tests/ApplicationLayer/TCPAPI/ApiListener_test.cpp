// The accept thread and the one client over real loopback connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ApiStream.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "support/ApiReadyWelcome.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"
#include "ApplicationLayer/TCPAPI/ZumiPeerUid.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"

namespace {

using zumi_test::ApiStream;

// Each test here gets a listening loopback socket with ZumiApiManager accepting on it, and plays
// the clients through ApiStream. A test sees the manager from two sides: over the wire, by what a
// stream reads, and inside the process, through Instance(), HasClient() and ClientProcessor(). The
// manager works on threads of its own, so what one side has done is waited for on the other, never
// assumed.
class ApiListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZumiRuntimeSettings::Instance().userName = "";
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        // The port stays zero, so bind() picks a free one and no fixed port has to be available on
        // the machine.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, SOMAXCONN), 0);
        // In and out: it must hold the buffer's size before getsockname() fills in the address
        // with the port that was picked.
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The manager only borrows the descriptor; the fixture still owns it and closes it in
        // TearDown().
        ZumiApiManager::Start(listener_);
    }
    void TearDown() override {
        // Stop comes before close: a descriptor closed under a running accept thread could be
        // reused for another socket. One test has already called Stop() by the time this runs, so
        // a second call has to be harmless.
        ZumiApiManager::Stop();
        close(listener_);
    }
    // The kernel completes a connection from the listen backlog, so a returned stream does not yet
    // mean that the manager has taken the client; tests wait for the first message to know that.
    // Resetting the returned pointer is how a test hangs up.
    std::unique_ptr<ApiStream> Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return std::make_unique<ApiStream>(fd);
    }
    // The connected client's processor, which the notifying threads get just after its greeting.
    static std::shared_ptr<ZumiAPIMessageProcessor> GreetedProcessor() {
        std::shared_ptr<ZumiAPIMessageProcessor> processor;
        // The predicate keeps the pointer it tested, so the processor that ended the wait is the
        // one returned; a second lookup could already find none. When the wait runs out the result
        // is null, which callers must check.
        zumi_test::WaitUntil([&] { return (processor = ZumiApiManager::Instance()->ClientProcessor()) != nullptr; });
        return processor;
    }
    // False also when there is no manager at all, so a wait on this cannot succeed just because
    // the manager is missing.
    static bool NoClient() {
        auto manager = ZumiApiManager::Instance();
        return manager && !manager->HasClient();
    }

    int listener_ = -1;
    // In host byte order: Connect() converts it back, and the Python client gets it as a decimal
    // number.
    uint16_t port_ = 0;
    // A member, so it is in place before SetUp() starts the manager and goes only after TearDown()
    // has stopped it.
    zumi_test::ReadyWelcome welcome_;
};

TEST_F(ApiListenerTest, OneClientAtATime) {
    auto first = Connect();
    // Waiting for the greeting also settles who came first: from here the first client holds the
    // only place, and the second is refused rather than racing for it.
    auto greeting = first->Next(1);
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(greeting[0]["notification"], "zumi status");
    EXPECT_EQ(greeting[0]["logged in"], false);
    EXPECT_EQ(greeting[0]["identifier"], "Zumi");

    auto second = Connect();
    auto refused = second->Next(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["notification"], "already connected");
    EXPECT_EQ(refused[0]["error"], "Already connected with API Client.");
    EXPECT_TRUE(second->WaitClosed());
    // No wait is needed once the connection has closed: the refusal was the only message.
    EXPECT_TRUE(second->Next(1, std::chrono::milliseconds(0)).empty());

    // The first client was not disturbed.
    first->Write("{\"type\":\"command\",\"command\":\"get zumi status\"}");
    // The command brings two messages, its own reply and then a status notification, in that
    // order.
    auto answer = first->Next(2);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["command"], "get zumi status");
    EXPECT_EQ(answer[0]["success"], true);
    EXPECT_EQ(answer[1]["notification"], "zumi status");

    first.reset();
    // The reset closes only this end. Until the manager has noticed, a new connection would still
    // be told "already connected".
    ASSERT_TRUE(zumi_test::WaitUntil(NoClient));
    auto next = Connect();
    auto welcome = next->Next(1);
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0]["notification"], "zumi status");
}

TEST_F(ApiListenerTest, NotificationsFromManyThreadsArriveWhole) {
    auto client = Connect();
    ASSERT_EQ(client->Next(1).size(), 1u);
    auto processor = GreetedProcessor();
    ASSERT_TRUE(processor);
    // 6 threads with 40 notes each make 240 messages, about 4.8 MB of payload in all.
    constexpr int kThreads = 6, kEach = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([processor, t] {
            for (int i = 0; i < kEach; ++i) {
                Json::Value note(Json::objectValue);
                note["notification"] = "test";
                note["from"] = t;
                note["index"] = i;
                // Larger than a socket buffer's share: sends are partial, the lock keeps them whole.
                note["payload"] = std::string(20000, static_cast<char>('a' + t));
                processor->SendNotification(std::move(note));
            }
        });
    // Reading starts before the joins: a sender waiting for room in the socket would not finish
    // while nobody reads, and join() would then hang.
    auto received = client->Next(kThreads * kEach, std::chrono::seconds(60));
    for (auto& sender : senders) sender.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kThreads * kEach));
    // next[f] is the index due from thread f. Threads may interleave freely, but each one's notes
    // must arrive in order: 0/0, 3/0, 0/1 passes, while 0/1 ahead of 0/0 fails.
    std::vector<int> next(kThreads, 0);
    for (const Json::Value& note : received) {
        const int from = note["from"].asInt();
        // Checked before the number from the wire is used as an index into next.
        ASSERT_GE(from, 0);
        ASSERT_LT(from, kThreads);
        EXPECT_EQ(note["index"].asInt(), next[from]++);
        // The letter follows from the sender, 'c' for thread 2, so bytes mixed in from another
        // thread show up even where the JSON still parses.
        EXPECT_EQ(note["payload"].asString(), std::string(20000, static_cast<char>('a' + from)));
    }
}

// A second launch reads the first message as the greeting that names the running program: a
// notification (a call accepted, say) sent to the new client before it would make the launch
// drop the link it carries. Notifications go out all the time here, from another thread, to
// whichever client is connected; each new client's first message is still the greeting.
TEST_F(ApiListenerTest, ANewClientHearsTheGreetingBeforeAnyNotification) {
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread notifier([&] {
        while (!done) {
            auto manager = ZumiApiManager::Instance();
            // The shared pointer keeps the processor alive through the send even if the client
            // leaves in between; such a send returns a negative value and is not counted.
            if (auto processor = manager ? manager->ClientProcessor() : nullptr) {
                Json::Value note(Json::objectValue);
                note["notification"] = "call accepted";
                note["target"] = "bob";
                if (processor->SendNotification(std::move(note)) >= 0) ++sent;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // Many short connections, so that the notifier gets many chances to hit the moment between
    // connecting and greeting. The first failure ends the rounds.
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        auto client = Connect();
        auto first = client->Next(1);
        // No ASSERT while the notifier runs: returning early would destroy a joinable std::thread,
        // which terminates the whole program.
        EXPECT_FALSE(first.empty()) << "round " << round;
        if (!first.empty())
            EXPECT_EQ(first[0]["notification"], "zumi status") << "round " << round << ": " << first[0].toStyledString();
        client.reset();
        EXPECT_TRUE(zumi_test::WaitUntil(NoClient)) << "round " << round;
    }
    // Must precede the join, as the notifier loops until it sees the flag.
    done = true;
    notifier.join();
    // The control: notifications did go out to the connected clients all the while.
    EXPECT_GT(sent.load(), 0);
}

TEST_F(ApiListenerTest, AfterDisconnectNotificationsAreDropped) {
    auto client = Connect();
    ASSERT_EQ(client->Next(1).size(), 1u);
    // Held across the disconnect, so the -1 below comes from sending on an ended connection, not
    // from a missing object.
    auto processor = GreetedProcessor();
    ASSERT_TRUE(processor);
    client.reset();
    ASSERT_TRUE(zumi_test::WaitUntil(NoClient));
    // New lookups find no processor any more; only holders of an older pointer can still try to
    // send.
    EXPECT_FALSE(ZumiApiManager::Instance()->ClientProcessor());
    Json::Value note(Json::objectValue);
    note["notification"] = "late";
    EXPECT_EQ(processor->SendNotification(note), -1);
}

// A browser's request (a web page's fetch, a chat picture's GET) reaches the port, as anything
// on this computer can: it is closed unanswered and nothing of it is carried out, whether it
// arrives while the greeting still waits for the sign-in window or after the greeting. Beside
// it, the API's own client (the control) is greeted and its command carried out.
TEST_F(ApiListenerTest, ABrowsersRequestIsClosedAndNothingOfItRuns) {
    // Counts the calls of every replaced action below. It is atomic because the manager's threads
    // make the calls while the test reads the count.
    std::atomic<int> ran{0};
    std::atomic<bool> ready{false};
    // The services are shared by the whole process, so the previous set is kept to be put back at
    // the end.
    const ZumiApiServices saved = ZumiApiServices::Get();
    ZumiApiServices services = saved;
    services.readyForLogin = [&] { return ready.load(); };
    services.startLogin = [&](const std::string&, const std::string&, bool) { ++ran; };
    services.exitApplication = [&] { ++ran; };
    services.restoreWelcome = [&] { ++ran; };
    services.showMainWindow = [&](bool) { ++ran; };
    services.callTargets = [&](const std::string&) { ++ran; };
    ZumiApiServices::Set(std::move(services));
    // The leading "}" is the point: a reader that cut the stream at the first "}" and carried on
    // would find three well-formed commands right behind it.
    const std::string body = "}{\"type\":\"command\",\"command\":\"start window\",\"target\":\"mallory\"}"
                             "{\"type\":\"command\",\"command\":\"login\",\"username\":\"m\",\"password\":\"p\"}"
                             "{\"type\":\"command\",\"command\":\"exit\"}";
    const std::string post = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://pages.example\r\n"
                             "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    const struct {
        const char* name;
        bool signedIn;  // the greeting goes out at once; else it waits for the sign-in window
        std::string bytes;
    } cases[] = {
        {"a page's POST before sign-in", false, post},
        {"a page's POST, signed in", true, post},
        {"a picture's GET, signed in", true, "GET /" + body + " HTTP/1.1\r\nHost: 127.0.0.1:5500\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZumiRuntimeSettings::Instance().userName = c.signedIn ? "alice" : "";
        // The API stays disabled throughout; "start window" does not need it, as the control below
        // shows.
        ZumiRuntimeSettings::Instance().enableTcpApi = false;
        // Set before connecting, so that in the signed-out case the request arrives while the
        // greeting is still held back.
        ready = false;
        zumi_test::LogCapture log;
        auto browser = Connect();
        browser->Write(c.bytes);
        EXPECT_TRUE(browser->WaitClosed());
        EXPECT_TRUE(log.WaitFor("ZumiApiManager: connection closed, not a message of the local API: \""))
            << log.Text();
        if (!c.signedIn) EXPECT_EQ(browser->Raw(), "") << "a request that came first is not greeted";
        // When signed in, the greeting may already have gone out, so only the absence of a reply
        // is checked here.
        EXPECT_EQ(browser->Raw().find("\"response\""), std::string::npos) << browser->Raw();
        // Lets the signed-out control client be greeted further down.
        ready = true;
        // The count is read only once the connection is gone, when nothing from it can still be
        // about to run.
        EXPECT_TRUE(zumi_test::WaitUntil(NoClient));
        EXPECT_EQ(ran.load(), 0);

        // The control: the API's own client, on the same port, is greeted and carried out.
        auto program = Connect();
        const auto greeting = program->Next(1);
        ASSERT_EQ(greeting.size(), 1u) << program->Raw();
        EXPECT_EQ(greeting[0]["notification"], "zumi status");
        program->Write("{\"type\":\"command\",\"command\":\"start window\",\"target\":\"bob\"}");
        const auto reply = program->Next(1);
        ASSERT_EQ(reply.size(), 1u) << program->Raw();
        EXPECT_EQ(reply[0]["command"], "start window");
        // exchange() also sets the count back to zero, which the next case's check relies on.
        EXPECT_EQ(ran.exchange(0), c.signedIn ? 2 : 1) << "the window raised (and bob called when signed in)";
        program.reset();
        ASSERT_TRUE(zumi_test::WaitUntil(NoClient));
    }
    ZumiRuntimeSettings::Instance().userName = "";
    // The replaced services refer to this function's locals, so the manager has to stop and the
    // old set return before those go out of scope; TearDown() would be too late.
    ZumiApiManager::Stop();
    ZumiApiServices::Set(saved);
}

// A program of another local user reaches the port but is refused before anything is read.
TEST_F(ApiListenerTest, AnotherUsersConnectionIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv and python3";
    // The script sits inside double quotes on a shell command line, so its JSON quotes are escaped
    // once for C++ and once for the shell, and Python's own strings use single quotes. A reset
    // counts as the end of the stream, because closing a socket with unread input can send one
    // after the refusal.
    const std::string script =
        "import socket,sys\n"
        "s=socket.create_connection(('127.0.0.1'," + std::to_string(port_) + "),timeout=20)\n"
        "s.sendall(b'{\\\"type\\\":\\\"command\\\",\\\"command\\\":\\\"get zumi status\\\"}')\n"
        "d=b''\n"
        "while True:\n"
        "  try: b=s.recv(65536)\n"
        "  except ConnectionResetError: break\n"
        "  if not b: break\n"
        "  d+=b\n"
        "sys.stdout.write(d.decode())\n";
    const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" +
                                script + "\" 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), child)) output.append(buffer.data(), n);
    // A Python exception, such as the 20-second timeout, gives a non-zero exit status, and its
    // traceback is in the output through 2>&1.
    EXPECT_EQ(pclose(child), 0) << output;
    EXPECT_NE(output.find("Connection from another user refused."), std::string::npos) << output;
    // This text occurs both in the greeting and in a reply to the command sent, so its absence
    // rules out both.
    EXPECT_EQ(output.find("zumi status"), std::string::npos) << output;
    EXPECT_TRUE(NoClient());

    // The own user is still served.
    auto own = Connect();
    auto welcome = own->Next(1);
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0]["notification"], "zumi status");
}

}  // namespace

namespace {

TEST(ApiPeerUid, TheKernelNamesTheOwnerOfTheOtherEnd) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Completes from the backlog before accept() is called, so one thread can play both ends.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    const std::optional<uid_t> owner = ZumiPeerSocketUid(accepted);
    ASSERT_TRUE(owner.has_value());
    // Both ends belong to this process, so the owner must be its own user.
    EXPECT_EQ(*owner, getuid());
    close(client);
    close(accepted);
    close(listener);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A Unix socket pair has no TCP peer to look up: the answer is empty, not some default user.
    EXPECT_FALSE(ZumiPeerSocketUid(pair[0]).has_value());
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
