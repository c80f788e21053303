// The echo demo's test responder: while it answers "unavailable" the session asks the server
// again, four times; the fifth such answer tells the user that the demo is busy (one box) and
// starts the count again; an answer naming the test user places the echo call and also starts
// the count again; an empty answer (the server's error) shows the box too and calls no one.
// The questions are read from the server's own log.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "Platform/MessageBox.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace sessiontest;

// What the user was shown and which echo calls were placed, in order.
class Seen {
public:
    Seen() : saved_(XMPP::SessionHooks::Get()) {
        zplat::SetMessageBoxPresenter([this](unsigned, const std::string& text, const std::string& caption) {
            Add(caption + ": " + text);
            return 1;
        });
        XMPP::SessionHooks hooks = saved_;
        hooks.callTestUser = [this](const std::string& account) { Add("call " + account); };
        XMPP::SessionHooks::Set(std::move(hooks));
    }
    ~Seen() {
        XMPP::SessionHooks::Set(saved_);
        zplat::SetMessageBoxPresenter(nullptr);
    }
    std::vector<std::string> Items() {
        std::lock_guard<std::mutex> g(lock_);
        return items_;
    }

private:
    void Add(std::string item) {
        std::lock_guard<std::mutex> g(lock_);
        items_.push_back(std::move(item));
    }
    XMPP::SessionHooks saved_;
    std::mutex lock_;
    std::vector<std::string> items_;
};

// The test-responder questions the server received from the client.
size_t Questions(const xmpprig::ProsodyServer& server) {
    size_t n = 0;
    std::istringstream lines(server.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("test_iq_record:") != std::string::npos && line.find("zumi:test-responder") != std::string::npos)
            ++n;
    return n;
}

TEST(SessionTestResponder, FourQuestionsMoreThenTheBusyBoxOnceAndTheCountStartsAgain) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private", "test_iq_record"}});
    SessionSettings settings(server);
    Seen seen;
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    const std::string busy = "Busy: Demo is busy. Please try again later.";
    const auto unavailable = [&](int times) {
        for (int i = 0; i < times; ++i) session->HandleTestResponder("unavailable");
    };

    unavailable(5);
    ASSERT_TRUE(WaitUntil([&] { return !seen.Items().empty(); })) << log.Text();
    ASSERT_TRUE(WaitUntil([&] { return Questions(server) == 4; })) << Questions(server);
    EXPECT_EQ(seen.Items(), std::vector<std::string>{busy});
    EXPECT_TRUE(log.Has("HandleTestResponder: giving up after 5 tries")) << log.Text();

    // Counted from the start again: one more "unavailable" asks once more, no box.
    unavailable(1);
    ASSERT_TRUE(WaitUntil([&] { return Questions(server) == 5; })) << Questions(server);
    // The responder names the test user: the echo call, and again a fresh count.
    session->HandleTestResponder("echo-test");
    ASSERT_TRUE(WaitUntil([&] { return seen.Items().size() == 2; }));
    EXPECT_EQ(seen.Items(), (std::vector<std::string>{busy, "call echo-test"}));
    unavailable(4);
    ASSERT_TRUE(WaitUntil([&] { return Questions(server) == 9; })) << Questions(server);
    EXPECT_EQ(seen.Items().size(), 2u) << "four answers in a row are not yet five";
    unavailable(1);
    ASSERT_TRUE(WaitUntil([&] { return seen.Items().size() == 3; }));
    EXPECT_EQ(seen.Items().back(), busy);
    EXPECT_EQ(Questions(server), 9u);

    // An error answer names nobody: no call to an empty name, no question more, the box.
    session->HandleTestResponder("");
    ASSERT_TRUE(WaitUntil([&] { return seen.Items().size() == 4; })) << log.Text();
    EXPECT_EQ(seen.Items().back(), busy);
    EXPECT_EQ(Questions(server), 9u);
}

}  // namespace
