// The service-discovery handlers on a real gloox client without a server: the queries they
// send, and what the answers (and forged answers) make of their callbacks.
#include "ApplicationLayer/XMPP/Extensions/DiscoHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch_test_util.h"
#include "Tools/dispatch/scheduler.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr char kInfo[] = "http://jabber.org/protocol/disco#info";
constexpr char kItems[] = "http://jabber.org/protocol/disco#items";

// The arguments are pasted in as they are, so they must already be valid inside single-quoted
// attributes and element text.
std::string Result(const std::string& id, const std::string& from, const std::string& ns, const std::string& body) {
    return "<iq type='result' id='" + id + "' from='" + from + "'><query xmlns='" + ns + "'>" + body + "</query></iq>";
}

// There is no query in it, so the id and the sender are all that link the error to a request.
std::string Error(const std::string& id, const std::string& from) {
    return "<iq type='error' id='" + id + "' from='" + from +
           "'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
}

class DiscoTest : public ::testing::Test {
protected:
    // (to, id, namespace) of each query the client sent since the last call.
    std::vector<std::tuple<std::string, std::string, std::string>> Sent() {
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        for (const auto& tag : harness.TakeSentTags()) {
            const gloox::Tag* query = tag->findChild("query");
            // A stanza without a query is still listed, with an empty namespace, so an unexpected
            // one shows up in the counts.
            out.emplace_back(tag->findAttribute("to"), tag->findAttribute("id"), query ? query->xmlns() : "");
        }
        return out;
    }
    gloox::Disco& disco() { return *harness.client().disco(); }

    xmpprig::OfflineHarness harness;
};

// Success and error are kept apart because a failure has two forms: an error from the peer comes
// with its error object, while an answer from the wrong address fails without one.
struct FeaturesAnswer {
    bool success;
    std::set<std::string> features;
    bool error;
};

TEST_F(DiscoTest, EachFeatureAnswerReachesItsOwnRequestOnceAndOnlyFromTheAddressAsked) {
    // Numbering goes on from the start value, so the four ids run from 65535 to 65538. That
    // crosses the 16-bit limit and shows that the counter does not wrap there.
    XMPP::UserFeaturesDiscoHandler handler(65534);
    // An empty optional means that the callback has not run. A second run would overwrite the
    // first result, which the late answer below would reveal.
    std::vector<std::optional<FeaturesAnswer>> answers(4);
    const std::string peers[] = {"ann@zumi.test/desk", "bob@zumi.test/pc", "cy@zumi.test/pc", "dee@zumi.test/pc"};
    for (int i = 0; i < 4; ++i)
        handler.Request(disco(), gloox::JID(peers[i]), [&answers, i](bool ok, const std::set<std::string>& f, const gloox::Error* e) {
            answers[i] = FeaturesAnswer{ok, f, e != nullptr};
        });
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<0>(sent[i]), peers[i]);
        EXPECT_EQ(std::get<1>(sent[i]), "reqUserFeat" + std::to_string(65535 + i));
        EXPECT_EQ(std::get<2>(sent[i]), kInfo);
    }
    // Out of order; duplicates counted once; an error; the right id from somebody else.
    harness.Feed(Result(std::get<1>(sent[1]), peers[1], kInfo, "<feature var='urn:b'/><feature var='urn:a'/><feature var='urn:b'/>"));
    harness.Feed(Result(std::get<1>(sent[0]), peers[0], kInfo, "<feature var='urn:x'/>"));
    harness.Feed(Error(std::get<1>(sent[2]), peers[2]));
    // Mallory has the right id but is not the address asked. The request still ends, as a failure
    // without features, because gloox has already matched the answer by its id.
    harness.Feed(Result(std::get<1>(sent[3]), "mallory@zumi.test/pc", kInfo, "<feature var='urn:evil'/>"));
    // This request was finished by the earlier answer, so its features must stay at urn:x.
    harness.Feed(Result(std::get<1>(sent[0]), peers[0], kInfo, "<feature var='urn:late'/>"));
    ASSERT_TRUE(answers[0] && answers[1] && answers[2] && answers[3]);
    EXPECT_TRUE(answers[0]->success);
    EXPECT_EQ(answers[0]->features, std::set<std::string>{"urn:x"});
    EXPECT_EQ(answers[1]->features, (std::set<std::string>{"urn:a", "urn:b"}));
    EXPECT_FALSE(answers[2]->success);
    EXPECT_TRUE(answers[2]->error);
    EXPECT_FALSE(answers[3]->success);
    EXPECT_FALSE(answers[3]->error);
    EXPECT_TRUE(answers[3]->features.empty());
    EXPECT_EQ(handler.Pending(), 0u);

    XMPP::UserFeaturesDiscoHandler fromZero(0);
    int context = 0;
    std::string id;
    // The context and the id are handed back through the last two arguments. Starting from 0, the
    // first number is 1.
    fromZero.registerResultCallback(gloox::JID("ann@zumi.test/desk"), [](bool, const std::set<std::string>&, const gloox::Error*) {}, context, id);
    EXPECT_EQ(id, "reqUserFeat1");
    EXPECT_LT(XMPP::DiscoRequestNumbers::RandomStart(), 65535u);
}

TEST_F(DiscoTest, ServerIdentitiesComeFromTheServersAnswer) {
    XMPP::XMPPServerIdentitiesDiscoHandler handler(10);
    std::vector<std::pair<bool, std::vector<std::string>>> answers;
    auto note = [&answers](bool ok, const gloox::Disco::IdentityList& identities) {
        std::vector<std::string> names;
        // The list holds pointers, so the names are copied into strings while the callback is
        // still running.
        for (const auto* identity : identities) names.push_back(identity->category() + "/" + identity->type());
        answers.emplace_back(ok, names);
    };
    handler.Request(disco(), gloox::JID("zumi.test"), note);
    // The same server is asked twice, so the id alone tells the two answers apart.
    handler.Request(disco(), gloox::JID("zumi.test"), note);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<1>(sent[0]), "reqServerIden11");
    harness.Feed(Result(std::get<1>(sent[0]), "zumi.test", kInfo,
                        "<identity category='server' type='im'/><identity category='pubsub' type='pep'/>"));
    harness.Feed(Error(std::get<1>(sent[1]), "zumi.test"));
    EXPECT_EQ(answers, (std::vector<std::pair<bool, std::vector<std::string>>>{
                           {true, {"server/im", "pubsub/pep"}}, {false, {}}}));
}

// Runs the lookup's time-out on a clock the test moves by hand. The time-out fires on another
// thread, so the answers are guarded by a mutex and the clock offset is atomic.
class PubSubTest : public DiscoTest {
protected:
    void SetUp() override {
        base_ = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); });
        // A jump of the test clock wakes nobody, so the scheduler's real waits are kept to 1 ms
        // for it to notice the new time soon.
        zmt::dispatch::internal::scheduler_set_max_wait(1ms);
    }
    void TearDown() override {
        // The clock function refers to this fixture, so it has to be removed before the fixture is
        // destroyed.
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }

    // Starts one lookup and returns the id of its items query. Later queries of the same lookup
    // are sent once the items arrive, so a test collects those itself through Sent.
    std::string Lookup() {
        handler->Request(&disco(), gloox::JID("zumi.test"), [this](bool ok, const std::string& host, const gloox::Error* e) {
            std::lock_guard<std::mutex> g(lock);
            answers.emplace_back(ok, host, e != nullptr);
        });
        const auto sent = Sent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_EQ(std::get<0>(sent[0]), "zumi.test");
        EXPECT_EQ(std::get<2>(sent[0]), kItems);
        return std::get<1>(sent[0]);
    }
    std::vector<std::tuple<bool, std::string, bool>> Answers() {
        // Returns a copy made under the lock, so a test can compare it while the scheduler thread
        // may still add to the original.
        std::lock_guard<std::mutex> g(lock);
        return answers;
    }

    std::shared_ptr<XMPP::PubSubServiceDiscoHandler> handler = std::make_shared<XMPP::PubSubServiceDiscoHandler>(41);
    std::mutex lock;
    std::vector<std::tuple<bool, std::string, bool>> answers;

private:
    std::chrono::steady_clock::time_point base_;
    std::atomic<int64_t> offsetMs_{0};
};

TEST_F(PubSubTest, TheFirstItemWithThePubSubServiceIdentityIsTheHost) {
    const std::string items = Lookup();
    harness.Feed(Result(items, "zumi.test", kItems,
                        "<item jid='upload.zumi.test'/><item jid='pubsub.zumi.test'/><item jid='pubsub2.zumi.test'/>"));
    const auto info = Sent();
    ASSERT_EQ(info.size(), 3u);
    // Each item's query extends the lookup's id with the item's position, counted from 1: the
    // start value 41 gives lookup 42, and its first item is info1.
    EXPECT_EQ(info[0], std::make_tuple(std::string("upload.zumi.test"), std::string("reqPubSubHost42:info1"), std::string(kInfo)));
    EXPECT_EQ(std::get<1>(info[2]), "reqPubSubHost42:info3");

    harness.Feed(Result(std::get<1>(info[0]), "upload.zumi.test", kInfo, "<identity category='store' type='file'/>"));
    // The identity is the wanted one but comes from an address other than the item asked, so it
    // neither names a host nor ends the lookup.
    harness.Feed(Result(std::get<1>(info[1]), "mallory.zumi.test", kInfo, "<identity category='pubsub' type='service'/>"));
    EXPECT_TRUE(Answers().empty());
    harness.Feed(Result(std::get<1>(info[2]), "pubsub2.zumi.test", kInfo, "<identity category='pubsub' type='service'/>"));
    harness.Feed(Result(std::get<1>(info[1]), "pubsub.zumi.test", kInfo, "<identity category='pubsub' type='service'/>"));
    // The winner is the first item to answer with the identity, not the first in the list: pubsub2
    // is third there. The valid answer for pubsub comes after the lookup has ended and causes no
    // second callback.
    EXPECT_EQ(Answers(), (std::vector<std::tuple<bool, std::string, bool>>{{true, "pubsub2.zumi.test", false}}));
    EXPECT_EQ(handler->Pending(), 0u);
}

// A server's list of items is its own to make long: only the first ones are asked, and the
// lookup still ends once those have answered (a short list is asked whole, as above).
TEST_F(PubSubTest, OnlyTheFirstItemsOfALongListAreAsked) {
    zumi_test::LogCapture log;
    std::string list;
    for (int i = 1; i <= 1000; ++i) list += "<item jid='c" + std::to_string(i) + ".zumi.test'/>";
    harness.Feed(Result(Lookup(), "zumi.test", kItems, list));
    const auto info = Sent();
    // The cap applies to the queries sent, and the items past it are just counted in the log. A
    // short list, as in the test before, is asked whole.
    ASSERT_EQ(info.size(), XMPP::PubSubServiceDiscoHandler::kMaxItemsAsked);
    EXPECT_EQ(std::get<0>(info.front()), "c1.zumi.test");
    EXPECT_EQ(std::get<0>(info.back()), "c" + std::to_string(info.size()) + ".zumi.test");
    EXPECT_TRUE(log.Has("PubSubServiceDiscoHandler: " + std::to_string(1000 - info.size()) + " items past the first " +
                        std::to_string(info.size()) + " not asked"))
        << log.Text();
    // None of the items asked serves, so the last of these answers ends the lookup. Items that
    // were never asked must not keep it open.
    for (const auto& [to, id, ns] : info) harness.Feed(Result(id, to, kInfo, "<identity category='store' type='file'/>"));
    EXPECT_EQ(Answers(), (std::vector<std::tuple<bool, std::string, bool>>{{false, "", false}}));
    EXPECT_EQ(handler->Pending(), 0u);
}

TEST_F(PubSubTest, ALookupFailsOnceWhenNoItemServesOrNothingAnswersInTime) {
    // No items: at once.
    harness.Feed(Result(Lookup(), "zumi.test", kItems, ""));
    // Every item answered without the identity, or with an error.
    harness.Feed(Result(Lookup(), "zumi.test", kItems, "<item jid='a.zumi.test'/><item jid='b.zumi.test'/>"));
    const auto info = Sent();
    ASSERT_EQ(info.size(), 2u);
    // The first failure leaves the lookup waiting for the second item, and only the last answer
    // settles it.
    harness.Feed(Error(std::get<1>(info[0]), "a.zumi.test"));
    harness.Feed(Result(std::get<1>(info[1]), "b.zumi.test", kInfo, "<identity category='server' type='im'/>"));
    // The items query fails.
    harness.Feed(Error(Lookup(), "zumi.test"));
    // Only the third result carries an error, because there the items query itself failed. An
    // error from a single item, as in the second lookup, is not handed on.
    EXPECT_EQ(Answers(), (std::vector<std::tuple<bool, std::string, bool>>{
                             {false, "", false}, {false, "", false}, {false, "", true}}));

    // Items from someone else are ignored: the lookup ends by its time-out.
    harness.Feed(Result(Lookup(), "mallory@zumi.test/pc", kItems, "<item jid='pubsub.mallory.test'/>"));
    EXPECT_TRUE(Sent().empty());
    // Stops 2 ms short of the time-out. The real sleep then gives the scheduler plenty of passes
    // in which a timer firing too early would show up as a fourth answer.
    Advance(std::chrono::milliseconds(XMPP::PubSubServiceDiscoHandler::kTimeoutMs - 2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Answers().size(), 3u);
    Advance(2ms);
    // The answer comes from the scheduler's thread, so the test has to wait for it and cannot
    // check right after moving the clock.
    ASSERT_TRUE(dispatch_test::WaitUntil([&] { return Answers().size() == 4; }));
    EXPECT_EQ(Answers().back(), std::make_tuple(false, std::string(), false));
    EXPECT_EQ(handler->Pending(), 0u);

    // Without the client's Disco the answer is at once.
    handler->Request(nullptr, gloox::JID("zumi.test"), [this](bool ok, const std::string& host, const gloox::Error*) {
        std::lock_guard<std::mutex> g(lock);
        answers.emplace_back(ok, host, false);
    });
    // Nothing was fed and no time was moved, so this answer must have been given inside Request
    // itself.
    EXPECT_EQ(Answers().size(), 5u);
}

}  // namespace

namespace {

// With the client's guard, a forged answer carrying the right id never reaches gloox: the
// real answer that follows still completes the request, and each callback runs once.
TEST_F(PubSubTest, WithTheClientsGuardAForgedAnswerChangesNothing) {
    // The harness's client has to be a guarded one here; passing its guard to Request is what sets
    // this test apart from the earlier ones.
    auto* guard = dynamic_cast<XMPP::GuardedClient*>(&harness.client());
    ASSERT_TRUE(guard);

    XMPP::UserFeaturesDiscoHandler features(100);
    int calls = 0;
    std::set<std::string> got;
    features.Request(
        disco(), gloox::JID("bob@zumi.test/pc"),
        [&](bool ok, const std::set<std::string>& f, const gloox::Error*) {
            ++calls;
            if (ok) got = f;
        },
        guard);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<1>(sent[0]), "reqUserFeat101");
    // Without the guard an answer like this would use up the request and end it as a failure. Now
    // it is dropped, and the request stays open for the real one.
    harness.Feed(Result("reqUserFeat101", "mallory@zumi.test/pc", kInfo, "<feature var='urn:evil'/>"));
    harness.Feed(Error("reqUserFeat101", "bob@zumi.test"));
    EXPECT_EQ(calls, 0);
    harness.Feed(Result("reqUserFeat101", "bob@zumi.test/pc", kInfo, "<feature var='urn:real'/>"));
    harness.Feed(Result("reqUserFeat101", "bob@zumi.test/pc", kInfo, "<feature var='urn:again'/>"));
    // The second real answer finds the request finished, so the callback does not run again and
    // urn:again is not seen.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, std::set<std::string>{"urn:real"});

    // The PubSub lookup: forged items and a forged identity are dropped before gloox.
    handler->Request(&disco(), gloox::JID("zumi.test"), [this](bool ok, const std::string& host, const gloox::Error* e) {
        std::lock_guard<std::mutex> g(lock);
        answers.emplace_back(ok, host, e != nullptr);
    }, guard);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::string items = std::get<1>(sent[0]);
    EXPECT_FALSE(items.empty());
    harness.Feed(Result(items, "mallory@zumi.test/pc", kItems, "<item jid='pubsub.mallory.test'/>"));
    // No item queries went out, so the forged list was not taken. Unlike the lookup without a
    // guard, this one can still be completed by the real list and need not run into its time-out.
    EXPECT_TRUE(Sent().empty());
    harness.Feed(Result(items, "zumi.test", kItems, "<item jid='pubsub.zumi.test'/>"));
    const auto info = Sent();
    ASSERT_EQ(info.size(), 1u);
    // This is the lookup's only item, so if the forged error counted, the lookup would end here
    // without a host.
    harness.Feed(Error(std::get<1>(info[0]), "mallory.zumi.test"));
    EXPECT_TRUE(Answers().empty());
    harness.Feed(Result(std::get<1>(info[0]), "pubsub.zumi.test", kInfo, "<identity category='pubsub' type='service'/>"));
    EXPECT_EQ(Answers(), (std::vector<std::tuple<bool, std::string, bool>>{{true, "pubsub.zumi.test", false}}));
}

}  // namespace

namespace {

// The object reports failure from its destructor unless it was marked as handled, so a request
// that is thrown away unrun still gets its answer.
TEST(TriggerIfUnhandledCallback, ADroppedRequestAnswersFalseOnceAHandledOneNeverAndAThrowingCallbackStaysInside) {
    int calls = 0;
    // Starts as true, so that the false seen below must have come from the callback.
    bool success = true;
    auto count = [&](bool ok, const std::set<std::string>& features, const gloox::Error* error) {
        ++calls;
        success = ok;
        EXPECT_TRUE(features.empty());
        EXPECT_EQ(error, nullptr);
    };
    {
        auto holder = std::make_shared<XMPP::TriggerIfUnhandledCallback>(count);
        // The queued function has its own share of the object, as a task waiting in a queue would.
        // Resetting the holder therefore destroys nothing; the callback runs when the function
        // goes at the end of this block.
        std::function<void()> queued = [holder] {};
        holder.reset();
        EXPECT_EQ(calls, 0);  // the queued request still holds it
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
    {
        XMPP::TriggerIfUnhandledCallback handled(count);
        // Marked before it is destroyed, so the count must stay at 1.
        handled.SetHandled();
    }
    EXPECT_EQ(calls, 1);
    // The callback throws while the destructor runs. Destructors are noexcept by default, so an
    // exception that left it would end the whole test program; it has to be caught inside.
    EXPECT_NO_THROW({
        XMPP::TriggerIfUnhandledCallback throwing(
            [](bool, const std::set<std::string>&, const gloox::Error*) { throw std::runtime_error("boom"); });
    });
}

}  // namespace
