// The real zumi program's local API: a local program connects to the port published in
// ".app_port", hears "zumi status", a second program hears "already connected", and a quit
// ends the conversation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "process/ProcessHarness.h"
#include "support/ApiStream.h"

namespace {

using namespace zumiproc;

std::unique_ptr<zumi_test::ApiStream> ConnectApi(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return std::make_unique<zumi_test::ApiStream>(fd);
}

TEST(ZumiTcpApi, LocalProgramIsGreetedAndASecondOneRefused) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(3))});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
    ASSERT_GT(port, 0);

    auto client = ConnectApi(port);
    auto greeting = client->Next(1);
    ASSERT_EQ(greeting.size(), 1u) << client->Raw();
    EXPECT_EQ(greeting[0]["notification"], "zumi status");
    EXPECT_EQ(greeting[0]["logged in"], false);

    auto second = ConnectApi(port);
    auto refused = second->Next(1);
    ASSERT_EQ(refused.size(), 1u) << second->Raw();
    EXPECT_EQ(refused[0]["notification"], "already connected");
    EXPECT_TRUE(second->WaitClosed());

    // Before sign-in only the sign-in commands are carried out.
    client->Write("{\"type\":\"command\",\"command\":\"call\",\"target\":\"bob\"}");
    auto reply = client->Next(1);
    ASSERT_EQ(reply.size(), 1u) << client->Raw();
    EXPECT_EQ(reply[0]["error"], "Invalid command while not logged in (only login command available).");

    zumi.Signal(SIGTERM);
    EXPECT_TRUE(client->WaitClosed());
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("ZumiNetworkLocalManager: not in this build"), std::string::npos);
    EXPECT_NE(log.find("Exit TCPClientSocketWorker .."), std::string::npos);
}

}  // namespace
