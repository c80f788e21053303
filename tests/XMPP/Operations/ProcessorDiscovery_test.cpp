// The Processor's discovery questions against a real server: every question hears the
// address it asked, a features question ends exactly once (answer, error, time-out or no
// session), and the PubSub host question fails at once without a session.
#include <gloox/client.h>
#include <gloox/iqhandler.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

// What one features question heard, and how often.
struct FeaturesAnswer {
    // The callback keeps a bare pointer to this object, which therefore has to stay in place until
    // the question has ended. A later call overwrites the values but still raises the count, so a
    // question that ends twice shows.
    Processor::UserFeaturesCallback Callback() {
        return [this](bool success, const std::set<std::string>& got, const gloox::Error* error) {
            std::lock_guard<std::mutex> g(lock);
            ok = success;
            features = got;
            hadError = error != nullptr;
            ++calls;
        };
    }
    int Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::mutex lock;
    bool ok = false;
    bool hadError = false;
    std::set<std::string> features;
    int calls = 0;
};

// Takes disco#info queries and never answers them.
struct SilentDisco : gloox::IqHandler {
    // Returning true tells gloox that the query is taken care of. With false, gloox would send an
    // error back by itself, and the question would end by that error instead of by the time-out.
    bool handleIq(const gloox::IQ&) override { return true; }
    void handleIqID(const gloox::IQ&, int) override {}
};

TEST(ProcessorDiscovery, QuestionsAreAnsweredByTheAddressAskedAndFeaturesEndExactlyOnce) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
                                   .modules = {"private"},
                                   .components = {"Component \"pubsub.localhost\" \"pubsub\""}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    xmpprig::XmppTestClient bob(server, "bob");
    xmpprig::XmppTestClient carol(server, "carol");
    SilentDisco silent;
    carol.WithClient([&](gloox::Client& c) {
        // The client's own disco handler would answer the query, so it has to go before the silent
        // one takes its place.
        c.removeIqHandler(c.disco(), gloox::ExtDiscoInfo);
        c.registerIqHandler(&silent, gloox::ExtDiscoInfo);
        return 0;
    });
    Processor processor(alice);

    // The two flags together tell the endings apart: an answer is true and false, an error from
    // the other side is false and true, and a time-out is false and false, since no error stanza
    // exists to hand over.
    const struct {
        const char* what;
        gloox::JID target;
        bool ok;
        bool hadError;
    } cases[] = {
        {"an online client", bob.jid(), true, false},
        {"a resource that is gone", gloox::JID("bob@localhost/gone"), false, true},
        {"a client that never answers", carol.jid(), false, false},
    };
    // Each answer has its own allocation because the callbacks hold its address: the vector may
    // move its elements when it grows, and an object with a mutex cannot be moved at all.
    std::vector<std::unique_ptr<FeaturesAnswer>> answers;
    for (const auto& c : cases) {
        answers.push_back(std::make_unique<FeaturesAnswer>());
        processor.GetUserFeatures(UID(c.target), answers.back()->Callback());
    }
    // Past the time-out: each question has ended once, the silent one by the time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(Processor::kUserFeaturesTimeoutMs + 700));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        FeaturesAnswer& a = *answers[i];
        // The wait above is a fixed one and does not stop at the first answer, so a time-out that
        // still fired for a question already answered would make this 2.
        EXPECT_EQ(a.Calls(), 1);
        EXPECT_EQ(a.ok, cases[i].ok);
        EXPECT_EQ(a.hadError, cases[i].hadError);
        EXPECT_EQ(a.features.count("http://jabber.org/protocol/disco#info"), cases[i].ok ? 1u : 0u);
    }
    EXPECT_TRUE(log.Has("Processor::GetUserFeatures " + bob.jid().full()));

    // The counters are atomic and are raised last in each callback: once the test thread reads 1,
    // the plain result written before it is complete and visible to that thread. Raising the
    // counter first would let the test read a half-written result.
    std::atomic<int> identities{0};
    bool isServer = false;
    processor.GetXMPPServerIdentities([&](bool ok, const gloox::Disco::IdentityList& list) {
        // A server may announce several identities, so one that matches is enough; the ok test
        // keeps a failed answer from counting.
        for (const gloox::Disco::Identity* id : list)
            if (ok && id->category() == "server" && id->type() == "im") isServer = true;
        ++identities;
    });
    std::atomic<int> hosts{0};
    std::string host;
    processor.GetPubSubServiceHost([&](bool ok, const std::string& found, const gloox::Error*) {
        // The marker makes a failed question show up as such in the comparison below, where an
        // empty host could also mean that the service was found without a name.
        host = ok ? found : "(failed)";
        ++hosts;
    });
    std::atomic<int> versions{0};
    bool versionOk = false;
    processor.GetClientSoftwareInfo(UID(bob.jid()), [&](bool ok, const std::string&, const std::string&,
                                                        const std::string&) {
        versionOk = ok;
        ++versions;
    });
    // All three must stand at exactly 1 at the same look, so a callback that runs twice early on
    // can end this wait in a failure.
    ASSERT_TRUE(WaitUntil([&] { return identities == 1 && hosts == 1 && versions == 1; }, 5s));
    EXPECT_TRUE(isServer);
    EXPECT_EQ(host, "pubsub.localhost");
    EXPECT_TRUE(versionOk);
}

TEST(ProcessorDiscovery, WithoutASessionFeaturesThePubSubHostAndTheConferenceFailAtOnce) {
    // With no session the callbacks run inside the calls themselves. That is why plain counters
    // are enough here and are checked right after each call, with no waiting.
    Processor processor(nullptr);
    FeaturesAnswer features;
    processor.GetUserFeatures(UID(gloox::JID("bob@localhost/rig")), features.Callback());
    EXPECT_EQ(features.Calls(), 1);
    EXPECT_FALSE(features.ok);
    // The failure comes without an error object, just as a time-out does, so a callback must not
    // count on one when ok is false.
    EXPECT_FALSE(features.hadError);
    int hosts = 0;
    processor.GetPubSubServiceHost([&](bool ok, const std::string& host, const gloox::Error* error) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(host.empty());
        EXPECT_EQ(error, nullptr);
        ++hosts;
    });
    EXPECT_EQ(hosts, 1);
    int failures = 0, ready = 0;
    // This operation has separate callbacks for being ready and for failing; exactly one failure
    // and no ready call are expected.
    processor.SendJitsiConferenceStart("meet_jitsi@conference.localhost", false, 2, [&](bool) { ++ready; },
                                       [&] { ++failures; });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(ready, 0);
}

}  // namespace
