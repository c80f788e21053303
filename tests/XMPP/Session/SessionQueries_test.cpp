// Questions with time-outs, in virtual time and without a server: a vCard or presence query
// is sent again at its interval a fixed number of times and then times out; a second one
// within the merge window waits with the first; answers reach every waiting caller; nothing
// is sent or called once the application quits.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace sessiontest;

// What the callbacks were called with, as text, in order.
class Calls {
public:
    XMPP::State::VCardCallback VCard() {
        return [this](bool ok, std::string user, std::string, std::string, std::string error) {
            Add(user + (ok ? " ok " : " failed ") + error);
        };
    }
    XMPP::State::PresenceCallback Presence() {
        return [this](std::string user, std::string resource, int status) {
            Add(user + " " + resource + " " + std::to_string(status));
        };
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(calls_, {});
    }
    // The calls once there are `count` of them: a timed-out query logs before it calls back.
    std::vector<std::string> TakeWhen(size_t count) {
        WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock_);
            return calls_.size() >= count;
        });
        return Take();
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(std::move(call));
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

class SessionQueries : public ::testing::Test {
protected:
    // Moves the clock on and waits until the checks due have run (each writes `line`).
    void Step(std::chrono::milliseconds by, const std::string& line, size_t count) {
        clock.Advance(by);
        ASSERT_TRUE(WaitUntil([&] { return log.Count(line) >= count; }, 5s)) << line << " x" << count << "\n" << log.Text();
    }

    SessionSettings settings{"zumi.test", 5222, ""};
    TestClock clock;  // frozen until moved on
    zumi_test::LogCapture log;
    XMPP::State session{"alice@zumi.test", "pw", "pc", "Zumi", false};
    Calls calls;
};

TEST_F(SessionQueries, AVCardQueryIsSentFourTimesMoreThenTimesOutForEveryWaitingCaller) {
    session.GetVCard(gloox::JID("bob@zumi.test"), calls.VCard());
    clock.Advance(1000ms);
    session.GetVCard(gloox::JID("bob@zumi.test/pc"), calls.VCard());  // within 3000 ms: merged
    EXPECT_TRUE(log.Has("XMPP: vcardRequest already pending on"));
    Step(1000ms, "send vcard query again", 1);
    for (size_t resend = 2; resend <= 4; ++resend) Step(2000ms, "send vcard query again", resend);
    EXPECT_TRUE(calls.Take().empty());
    Step(2000ms, "XMPP: timeout on vcard req", 5);
    EXPECT_EQ(calls.TakeWhen(2), (std::vector<std::string>{"bob failed timed_out", "bob failed timed_out"}));
    EXPECT_EQ(log.Count("send vcard query again"), 4u);
}

TEST_F(SessionQueries, APresenceQueryIsSentSixTimesMoreThenTimesOut) {
    session.SendPresenceQuery(gloox::JID("carol@zumi.test"), calls.Presence());
    clock.Advance(4000ms);
    session.SendPresenceQuery(gloox::JID("carol@zumi.test"), calls.Presence());  // within 5000 ms: merged
    EXPECT_TRUE(log.Has("XMPP: presenceRequest already pending on"));
    for (size_t resend = 1; resend <= 6; ++resend) Step(resend == 1 ? 0ms : 3000ms, "send presence query again", resend);
    EXPECT_TRUE(calls.Take().empty());
    Step(3000ms, "XMPP: timeout on presence req", 7);
    EXPECT_EQ(calls.TakeWhen(2), (std::vector<std::string>{"carol  0", "carol  0"}));
}

TEST_F(SessionQueries, PresenceAnswersReachEveryCallerPerResourceUntilTheContactGoesAway) {
    ASSERT_TRUE(session.setPresenceQuery(gloox::JID("dave@zumi.test"), calls.Presence()));
    session.finishPresenceQuery("dave@zumi.test", "pc", XMPP::PresenceKind::Available);
    session.finishPresenceQuery("dave@zumi.test", "tablet", XMPP::PresenceKind::Dnd);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"dave pc 1", "dave tablet 7"}));
    // A second caller within the window hears what the first did, at once.
    EXPECT_FALSE(session.setPresenceQuery(gloox::JID("dave@zumi.test"), calls.Presence()));
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"dave pc 1", "dave tablet 7"}));
    // Extended away is reported as unavailable, and ends the query.
    session.finishPresenceQuery("dave@zumi.test", "pc", XMPP::PresenceKind::Xa);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"dave pc 0", "dave pc 0"}));
    session.finishPresenceQuery("dave@zumi.test", "pc", XMPP::PresenceKind::Available);
    EXPECT_TRUE(calls.Take().empty());
    // The own account is reported with the session's own presence (none sent yet).
    ASSERT_TRUE(session.setPresenceQuery(gloox::JID("alice@zumi.test"), calls.Presence()));
    session.finishPresenceQuery("alice@zumi.test", "phone", XMPP::PresenceKind::Available);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"alice phone 0"}));
}

TEST_F(SessionQueries, QuittingStopsTheResends) {
    session.GetVCard(gloox::JID("erin@zumi.test"), calls.VCard());
    Step(2000ms, "send vcard query again", 1);
    gApplicationQuitting = true;
    for (int i = 0; i < 5; ++i) {
        clock.Advance(2000ms);
        std::this_thread::sleep_for(20ms);
    }
    gApplicationQuitting = false;
    EXPECT_EQ(log.Count("timeout on vcard req"), 1u);
    EXPECT_TRUE(calls.Take().empty());
}

}  // namespace
