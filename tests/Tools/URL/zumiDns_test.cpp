#include "Tools/URL/zumiDns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "Tools/Debug/zumiLog.h"

namespace {

class DnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(mutex_);
            logs_ += line;
        });
    }
    void TearDown() override {
        zumi::dns::SetLookupForTesting(nullptr);
        zumiLogSetHook(nullptr);
    }
    std::string Logs() {
        std::lock_guard<std::mutex> g(mutex_);
        return logs_;
    }

private:
    std::mutex mutex_;
    std::string logs_;
};

std::string Text(ZumiIPv4 address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

TEST_F(DnsTest, LocalNamesAndLiteralsResolve) {
    ZumiIPv4 address = 0;
    ASSERT_TRUE(getaddrbyname_timeout("127.0.0.1", address));
    EXPECT_EQ("127.0.0.1", Text(address));
    ASSERT_TRUE(getaddrbyname_timeout("localhost", address));
    EXPECT_EQ(127u, ntohl(address) >> 24);
    EXPECT_TRUE(ResolveWithRetries("localhost"));
}

TEST_F(DnsTest, ANameThatCannotResolveFailsWithTheErrorLine) {
    // ".invalid" names are refused by the resolver itself, never sent out.
    ZumiIPv4 address = 0x01020304;
    EXPECT_FALSE(getaddrbyname_timeout("no-such-host.invalid", address, std::chrono::milliseconds(1500)));
    EXPECT_EQ(0x01020304u, address);
    EXPECT_NE(std::string::npos, Logs().find("Error calling gethostbyname(\"no-such-host.invalid\")")) << Logs();
}

TEST_F(DnsTest, ASilentResolverIsAbandonedAtTheLimit) {
    // Shared with look-ups that outlive the test's wait.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> started{0}, finished{0};
    };
    auto gate = std::make_shared<Gate>();
    zumi::dns::SetLookupForTesting([gate](const std::string&) -> std::optional<ZumiIPv4> {
        ++gate->started;
        std::unique_lock<std::mutex> l(gate->m);
        gate->cv.wait(l, [&] { return gate->open; });
        ++gate->finished;
        return 0x0100007f;
    });
    EXPECT_FALSE(ResolveWithRetries("slow.invalid", std::chrono::milliseconds(20)));
    EXPECT_NE(std::string::npos, Logs().find("getaddrbyname_timeout failure: gethostbyname no response after "
                                             "0.02s for slow.invalid, no IP address is resolved"));
    {
        std::lock_guard<std::mutex> l(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // Each of the five attempts made its own look-up; the late answers are dropped.
    while (gate->finished.load() < 5) std::this_thread::yield();
    EXPECT_EQ(5, gate->started.load());
}

TEST_F(DnsTest, RetriesStopAtTheFirstAnswer) {
    std::atomic<int> calls{0};
    zumi::dns::SetLookupForTesting([&](const std::string&) -> std::optional<ZumiIPv4> {
        return ++calls < 3 ? std::nullopt : std::optional<ZumiIPv4>(0x0100007f);
    });
    EXPECT_TRUE(ResolveWithRetries("flaky.invalid"));
    EXPECT_EQ(3, calls.load());
}

}  // namespace
