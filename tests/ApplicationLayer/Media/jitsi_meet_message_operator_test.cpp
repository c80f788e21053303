// The bridge channel's messages as the operator reads and writes them, driven through a host
// of the test's own: hostile texts change nothing, pings are answered only with integer ids,
// the speaker and the last-N set reach the windows in the right order, statistics are kept
// per participant with their loss arithmetic, receive constraints go out at most once a
// second and again after the channel reopens, and source maps make the right source-add.
#include <gtest/gtest.h>

#include <gloox/tag.h>
#include <json/json.h>

#include <map>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Platform/Clock.h"
#include "support/LogCapture.h"

namespace {

// Stands in for the conference around the operator: lookups are answered from plain members a test
// can change at any moment, and the calls that report something are appended to lists in the order
// they came. Clock and timers move by hand, so no test has to wait for real time.
struct FakeHost : ZumiJitsiMeetMessageOperator::Host {
    // The room's roster. Adding an entry makes a participant known, but the operator hears nothing
    // of it until the test calls something like p_remapLastNNicks or
    // p_ReapplyVideoConstraintsForUser.
    std::map<std::string, UID> nicks;
    std::vector<std::string> sent;
    // While false, SendToBridge reports failure and records nothing, which is how a test plays a
    // closed channel.
    bool channelOpen = true;
    struct Status {
        UID uid;
        bool connected, dominant, inLastN;
    };
    std::vector<Status> statuses;
    // Work handed to After collects here with its delay and runs when the test calls RunTimers, so
    // the length of this list tells how many sends are scheduled.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::pair<unsigned char, int32_t>> senderHeights;
    std::vector<std::pair<UID, std::string>> protobufs;
    std::vector<std::pair<UID, bool>> connectivity;
    int sourceMaps = 0;
    // Two separate clocks: milliseconds feed the since time of a height constraint, while the
    // seconds below stamp the speaker history and statistics that came without a usable time.
    uint32_t nowMs = 5000;
    int64_t nowSeconds = 1700000000;
    UID self{"me", "zumi.example", "r"};

    // An unknown nick gives a null UID, the sign on which the operator keeps the nick pending
    // instead of acting on it.
    UID UidFromNick(const std::string& nick) override {
        auto it = nicks.find(nick);
        return it == nicks.end() ? UID() : it->second;
    }
    // Searches the roster backwards, from participant to nick. Someone not in the roster gives an
    // empty text, and SourceNameOf passes that emptiness on.
    std::string NickOf(const UID& uid) override {
        for (const auto& [nick, u] : nicks)
            if (u == uid) return nick;
        return {};
    }
    UID LocalUid() override { return self; }
    // Builds the names the tests expect, so feed 1 of alice is "alice-v1". It looks at the roster
    // alone and not at the unnamed set, so it returns a name even for a sender that
    // NamesItsSources denies.
    std::string SourceNameOf(const U_Feed_ID_type& feed) override {
        const std::string nick = NickOf(feed.uid);
        return nick.empty() ? std::string() : nick + "-v" + std::to_string(feed.feedId);
    }
    // The result matters to the operator: after a false the constraints stay dirty and go out at
    // the next chance.
    bool SendToBridge(const std::string& text) override {
        if (!channelOpen) return false;
        sent.push_back(text);
        return true;
    }
    std::set<UID> offBridge;  // participants in the room whose media does not go through the bridge
    // A null UID counts as not connected, although it is not listed in offBridge.
    bool IsConnectedToBridge(const UID& uid) override { return !uid.IsNull() && !offBridge.count(uid); }
    void WindowStatus(const UID& uid, bool connected, bool dominant, bool inLastN) override {
        statuses.push_back({uid, connected, dominant, inLastN});
    }
    void After(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.emplace_back(delay, std::move(work));
    }
    uint32_t NowMs() override { return nowMs; }
    int64_t NowSeconds() override { return nowSeconds; }
    void Connectivity(const UID& uid, bool active) override { connectivity.emplace_back(uid, active); }
    void Protobuf(const UID& uid, const std::string& bytes) override { protobufs.emplace_back(uid, bytes); }
    void SourceMap(const Json::Value&, bool) override { ++sourceMaps; }
    void SenderMaxHeight(unsigned char feed, int32_t height) override { senderHeights.emplace_back(feed, height); }
    std::set<std::string> unnamed;  // nicks of participants whose presence names no sources
    bool NamesItsSources(const UID& uid) override { return !unnamed.count(NickOf(uid)); }
    std::vector<UID> refreshed;  // participants whose window texts were to be checked again
    void RefreshWindowText(const UID& uid) override { refreshed.push_back(uid); }

    // Takes the whole list out before running it, because the work may call After again and grow
    // the vector being walked. Whatever is scheduled meanwhile waits for the next call. The delays
    // are not compared with a clock; everything queued is treated as due.
    void RunTimers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, work] : due) work();
    }
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// test goes on with whatever was read, and the offending text is printed.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << text;
    return v;
}

std::string Text(const Json::Value& v) { return Json::FastWriter().write(v); }

// Gives every test its own host and operator, so no state passes from one test to the next through
// them.
class MessageOperator : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs after all members are constructed, which is why it can use alice and bob although
        // they are declared below the host.
        host.nicks = {{"alice", alice}, {"bob", bob}, {"me", host.self}};
    }
    // Must stay above op: members are constructed in declaration order and destroyed in reverse,
    // so the host exists before the operator is given it and outlives it.
    FakeHost host;
    ZumiJitsiMeetMessageOperator op{host};
    UID alice{"alice", "zumi.example", "a"};
    UID bob{"bob", "zumi.example", "b"};
};

// ---- Hostile texts ----

struct Hostile {
    // Becomes the suffix of the test's name, so it must be unique in the table and consist of
    // letters and digits, as GoogleTest requires.
    const char* name;
    std::string text;
};

// Joins n copies with commas and none at the end, so Repeat("x", 3) is "x,x,x" and the result can
// be set between the brackets of a JSON array.
std::string Repeat(const std::string& element, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + element;
    return out;
}

class HostileMessage : public MessageOperator, public ::testing::WithParamInterface<Hostile> {};

// Runs once per row of the table with a fresh operator. It checks every list the host keeps for
// messages, as well as the operator's own state, since a message could be ignored towards the
// windows and still leave a pending nick behind.
TEST_P(HostileMessage, ChangesNothingAndLeavesTheOperatorWorking) {
    op.p_OnMessage(GetParam().text);
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.senderHeights.empty());
    EXPECT_TRUE(host.protobufs.empty());
    EXPECT_TRUE(host.connectivity.empty());
    EXPECT_EQ(host.sourceMaps, 0);
    EXPECT_TRUE(op.LastN().empty());
    EXPECT_TRUE(op.DominantSpeaker().IsNull());
    EXPECT_TRUE(op.PendingLastNNicks().empty());
    EXPECT_EQ(op.PendingDominantNick(), "");
    EXPECT_TRUE(op.ForwardedSources().empty());
    // Asks for alice because she is the known participant most rows name; a row taken for
    // statistics by mistake would leave a record under her.
    EXPECT_FALSE(op.GetParticipantStats(alice).has_value());
    // The next good message still takes effect.
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"alice"})");
    EXPECT_EQ(op.DominantSpeaker(), alice);
}

// A bridge message a hundred thousand brackets deep, or of a million bytes, is refused with its
// cause in the log, and the next message reads.
TEST_F(MessageOperator, OutsizedMessagesAreRefusedWithTheirCause) {
    // The first text never closes its brackets and would be invalid at any depth, so failing to
    // parse proves little by itself. The expected cause shows that the depth limit stopped it. The
    // second is well-formed and names a known speaker, so its size alone is the reason for
    // refusal.
    const struct {
        std::string text;
        const char* cause;
    } rows[] = {
        {R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":)" + std::string(100000, '[') + "}",
         "JSON nesting deeper than 64"},
        {R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"alice","pad":")" +
             std::string(1000000, 'p') + R"("})",
         "over the limit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cause);
        // A capture per row keeps the log lines of the first message from satisfying the checks on
        // the second.
        zumi_test::LogCapture log;
        EXPECT_NO_THROW(op.p_OnMessage(row.text));
        // The log is cut in the failure output because the messages themselves run to a hundred
        // thousand bytes and more.
        EXPECT_TRUE(log.Has("Failed to parse bridge channel message")) << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Has(row.cause)) << log.Text().substr(0, 2000);
        EXPECT_TRUE(op.DominantSpeaker().IsNull());
        // A refused message isn't counted as received either.
        EXPECT_EQ(op.ReceivedCount(), 0u);
    }
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"alice"})");
    EXPECT_EQ(op.DominantSpeaker(), alice);
}

// 1 << 20 is 1,048,576 bytes, more than the padding that the test above shows to be over the size
// limit, so a message holding this name is oversized as well.
const std::string kHugeName(1 << 20, 'x');

// Most rows name participants who are in the roster, so a message taken by mistake would show. The
// big numbers are picked for their low 32 bits: 8589934592 is 2^33 and would shrink to height 0,
// 4294967297 is 2^32 + 1 and would be answered as ping 1. The lists of ten thousand repeat a valid
// element, so their length is what gets them refused. The closing lambda names each test after its
// row.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileMessage,
    ::testing::Values(
        Hostile{"InvalidJson", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent",)"},
        Hostile{"NotAnObject", R"([1,2,3])"},
        Hostile{"NoClass", R"({"dominantSpeakerEndpoint":"alice"})"},
        Hostile{"ClassIsAnObject", R"({"colibriClass":{"a":1},"dominantSpeakerEndpoint":"alice"})"},
        Hostile{"UnknownClass", R"({"colibriClass":"Nonsense","dominantSpeakerEndpoint":"alice"})"},
        Hostile{"SpeakerIsAnArray", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":["alice"]})"},
        Hostile{"SpeakerIsAnObject", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":{"n":"alice"}})"},
        Hostile{"SpeakerNameOfOneMiB", R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":")" +
                                           kHugeName + R"("})"},
        Hostile{"LastNIsAnObject", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":{"alice":1}})"},
        Hostile{"LastNOfTenThousand", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":[)" +
                                          Repeat(R"("alice")", 10000) + "]}"},
        Hostile{"LastNOfObjects", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":[{},[],null]})"},
        Hostile{"LastNNameOfOneMiB", R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":[")" + kHugeName +
                                         R"("]})"},
        Hostile{"ForwardedIsAText", R"({"colibriClass":"ForwardedSources","forwardedSources":"alice-v0"})"},
        Hostile{"ForwardedOfTenThousand", R"({"colibriClass":"ForwardedSources","forwardedSources":[)" +
                                              Repeat(R"("alice-v0")", 10000) + "]}"},
        Hostile{"SourceMapIsANumber", R"({"colibriClass":"VideoSourcesMap","mappedSources":7})"},
        Hostile{"SourceMapOfTenThousand", R"({"colibriClass":"AudioSourcesMap","mappedSources":[)" +
                                              Repeat(R"({"source":"alice-a0","owner":"alice","ssrc":"1"})", 10000) +
                                              "]}"},
        Hostile{"HeightBeyond32Bits", R"({"colibriClass":"SenderVideoConstraints","videoConstraints":{"idealHeight":8589934592}})"},
        Hostile{"HeightAsText", R"({"colibriClass":"SenderVideoConstraints","videoConstraints":{"idealHeight":"180"}})"},
        Hostile{"ConstraintsAreAText", R"({"colibriClass":"SenderVideoConstraints","videoConstraints":"x"})"},
        Hostile{"SourceHeightOfAnotherClient", R"({"colibriClass":"SenderSourceConstraints","sourceName":"alice-v0","maxHeight":180})"},
        Hostile{"SourceNameIsAnArray", R"({"colibriClass":"SenderSourceConstraints","sourceName":["me-v0"],"maxHeight":180})"},
        Hostile{"PingIdBeyond32Bits", R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":{"type":"e2e-ping-request","id":4294967297}})"},
        Hostile{"PingIdAsText", R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":{"type":"e2e-ping-request","id":"7"}})"},
        Hostile{"PayloadIsAnArray", R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":[1]})"},
        Hostile{"MessageFromNobody", R"({"colibriClass":"EndpointMessage","from":"nobody","msgPayload":{"type":"e2e-ping-request","id":7}})"},
        Hostile{"FromIsAnObject", R"({"colibriClass":"EndpointMessage","from":{"a":1},"msgPayload":{"type":"e2e-ping-request","id":7}})"},
        Hostile{"StatsFromNobody", R"({"colibriClass":"EndpointStats","from":"nobody","jvbRTT":5})"},
        Hostile{"ConnectivityOfNobody", R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":"nobody","active":"true"})"},
        Hostile{"ConnectivityOfAnArray", R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":[1],"active":true})"},
        Hostile{"ProtobufOfNoBytes", R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":{"type":"zumi_protobuf","values":{"data":"===="}}})"},
        Hostile{"ServerHello", R"({"colibriClass":"ServerHello","version":"x"})"}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// Statistics with members of the wrong kind or size keep a record of zeros, never a throw.
TEST_F(MessageOperator, StatisticsWithHostileMembersKeepZeros) {
    // Every figure here is unusable in its own way: 99999999999 and 1e300 are too big for their
    // fields, others are texts, arrays or objects where numbers belong, and the bitrate and the
    // time are negative. The sender is known, so a record must still appear.
    op.p_OnMessage(R"({"colibriClass":"EndpointStats","from":"alice","jvbRTT":99999999999,"packetLoss":"x",)"
                   R"("bitrate":{"upload":[1],"download":{"a":1},"availableIncoming":-5},"cpuLoad":"high",)"
                   R"("timestamp":-3,"useProxy":"yes","serverRegion":{"r":1},"networkCondition":1e300})");
    const auto s = op.GetParticipantStats(alice);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->rtt, 0);
    EXPECT_EQ(s->uploadBitrate, 0);
    EXPECT_EQ(s->downloadBitrate, 0);
    // The optional members end up empty instead of zero, so a reader can tell "not reported" from
    // a real figure.
    EXPECT_FALSE(s->availableIncoming.has_value());
    EXPECT_FALSE(s->cpuLoad.has_value());
    EXPECT_FALSE(s->useProxy.has_value());
    // The sender's -3 is not usable as a time, so the host's seconds are stored in its place.
    EXPECT_EQ(s->timestamp, uint64_t(host.nowSeconds));
    EXPECT_EQ(s->serverRegion, "");
    EXPECT_EQ(s->networkCondition, 0);
    // Fresh by the time it arrived, whatever time the sender wrote into it.
    EXPECT_TRUE(s->IsFresh(zplat::SteadyNow()));
    // Freshness is reckoned on the steady clock from the moment of arrival, apart from the
    // timestamp member. A record has gone stale 31 seconds later at the latest.
    EXPECT_FALSE(s->IsFresh(zplat::SteadyNow() + std::chrono::seconds(31)));
}

// ---- Pings ----

TEST_F(MessageOperator, APingWithAnIntegerIdIsAnsweredToItsSender) {
    // The answer is addressed to bob alone and repeats his id as a number, which lets him match it
    // to his request.
    op.p_OnMessage(R"({"colibriClass":"EndpointMessage","from":"bob","msgPayload":{"type":"e2e-ping-request","id":7}})");
    ASSERT_EQ(host.sent.size(), 1u);
    const Json::Value answer = Parse(host.sent[0]);
    EXPECT_EQ(answer["colibriClass"], "EndpointMessage");
    EXPECT_EQ(answer["to"], "bob");
    EXPECT_EQ(answer["msgPayload"]["type"], "e2e-ping-response");
    EXPECT_EQ(answer["msgPayload"]["id"], 7);
    // The pings the client sends count up from 0 and go to everyone.
    op.SendPingRequest();
    op.SendPingRequest();
    ASSERT_EQ(host.sent.size(), 3u);
    // The client's own numbering is independent of the ids it answers: bob's 7 above did not move
    // it.
    EXPECT_EQ(Parse(host.sent[1])["msgPayload"]["id"], 0);
    EXPECT_EQ(Parse(host.sent[2])["msgPayload"]["id"], 1);
    EXPECT_EQ(Parse(host.sent[2])["to"], "");
}

// ---- Speaker and last-N ----

TEST_F(MessageOperator, TheSpeakerMovesTheOutlineAndTheSameSpeakerTwiceDoesNothing) {
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"alice"})");
    // A single call, since there was no earlier speaker whose outline had to be taken away.
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0].uid, alice);
    EXPECT_TRUE(host.statuses[0].dominant);
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"bob"})");
    // Two more calls for one change: alice is told she no longer speaks before bob is told that he
    // does, so at no point do two windows carry the outline.
    ASSERT_EQ(host.statuses.size(), 3u);
    EXPECT_EQ(host.statuses[1].uid, alice);
    EXPECT_FALSE(host.statuses[1].dominant);
    EXPECT_EQ(host.statuses[2].uid, bob);
    EXPECT_TRUE(host.statuses[2].dominant);
    // A nick not yet in the room waits; bob reported again changes nothing and keeps it waiting.
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"carol"})");
    op.p_OnMessage(R"({"colibriClass":"DominantSpeakerEndpointChangeEvent","dominantSpeakerEndpoint":"bob"})");
    // bob is already the speaker, so his repeat ends before it touches the waiting nick. If a
    // repeat cleared it, carol would not become the speaker on joining.
    EXPECT_EQ(host.statuses.size(), 3u);
    EXPECT_EQ(op.PendingDominantNick(), "carol");
    // carol joins: she becomes the speaker.
    const UID carol("carol", "zumi.example", "c");
    host.nicks["carol"] = carol;
    // The same call that resolves waiting last-N nicks also resolves the waiting speaker; being in
    // the roster is not enough without it.
    op.p_remapLastNNicks();
    EXPECT_EQ(op.DominantSpeaker(), carol);
    EXPECT_EQ(op.PendingDominantNick(), "");
    // The three earlier calls plus the usual pair, the old speaker off and then the new one on.
    ASSERT_EQ(host.statuses.size(), 5u);
    EXPECT_EQ(host.statuses[3].uid, bob);
    EXPECT_FALSE(host.statuses[3].dominant);
    EXPECT_EQ(host.statuses[4].uid, carol);
    EXPECT_TRUE(host.statuses[4].dominant);
}

// Fourteen speakers, p0 to p13, overfill the history, and then one who is still in it speaks
// again.
TEST_F(MessageOperator, SpeakerHistoryKeepsTheTenNewest) {
    std::vector<UID> speakers;
    for (int i = 0; i < 14; ++i) {
        const std::string nick = "p" + std::to_string(i);
        speakers.emplace_back(nick, "zumi.example", "r");
        host.nicks[nick] = speakers.back();
        // Each speaker gets a second of their own, so p9 first stands at 1009 and the later 2000
        // can be told apart from it.
        host.nowSeconds = 1000 + i;
        op.p_SetDominantSpeaker(speakers.back());
    }
    host.nowSeconds = 2000;
    op.p_SetDominantSpeaker(speakers[9]);
    const auto history = op.SpeakerHistory();
    ASSERT_EQ(history.size(), ZumiJitsiMeetMessageOperator::kSpeakerHistory);
    EXPECT_EQ(history.back(), std::make_pair(speakers[9], int64_t(2000)));
    // After fourteen speakers p4 to p13 remain. When p9 speaks again his old entry is moved to the
    // end and not added a second time, so p4 is still the oldest. Had a second entry been added,
    // p4 would have been pushed out and p5 would stand here.
    EXPECT_EQ(history.front().first, speakers[4]);
    for (const auto& e : history) EXPECT_NE(e.first, speakers[3]);
}

TEST_F(MessageOperator, ALastNSwapGivesTwoStatusCallsNewcomerFirst) {
    // alice is known and enters the set at once; carol is not in the roster, so her nick is put
    // aside.
    op.p_OnMessage(R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":["alice","carol"]})");
    EXPECT_EQ(op.LastN(), std::vector<UID>{alice});
    EXPECT_EQ(op.PendingLastNNicks(), std::set<std::string>{"carol"});
    // Drops the call about alice joining, so that the count below covers the swap alone.
    host.statuses.clear();
    op.p_OnMessage(R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":["bob"]})");
    // bob's arrival is reported before alice's departure, and code that listens to these calls may
    // count on that order.
    ASSERT_EQ(host.statuses.size(), 2u);
    EXPECT_EQ(host.statuses[0].uid, bob);
    EXPECT_TRUE(host.statuses[0].inLastN);
    EXPECT_EQ(host.statuses[1].uid, alice);
    EXPECT_FALSE(host.statuses[1].inLastN);
    // The later event without carol forgot her.
    EXPECT_TRUE(op.PendingLastNNicks().empty());
}

// An endpoint named before its participant is known joins the last N when the participant
// does; one whose media does not reach the bridge is shown as forwarded whatever the bridge says.
TEST_F(MessageOperator, ANickNamedBeforeItsParticipantJoinsTheLastNWhenItArrives) {
    const UID carol("carol", "zumi.example", "c");
    const UID dave("dave", "zumi.example", "d");
    // One known endpoint and two unknown ones, so that one of the two can arrive while the other
    // goes on waiting.
    op.p_OnMessage(R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":["alice","carol","dave"]})");
    EXPECT_EQ(op.PendingLastNNicks(), (std::set<std::string>{"carol", "dave"}));
    host.statuses.clear();
    host.nicks["carol"] = carol;
    op.p_remapLastNNicks();
    std::vector<UID> expected{alice, carol};
    // LastN is returned in the order of the UIDs, not in the order the bridge named them, so the
    // expected list has to be sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(op.LastN(), expected);
    EXPECT_EQ(op.PendingLastNNicks(), std::set<std::string>{"dave"});
    EXPECT_TRUE(op.IsInLastN(carol));
    // Only the newcomer is announced. alice was in the set before and her window gets no second
    // call.
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0].uid, carol);
    EXPECT_TRUE(host.statuses[0].connected);
    EXPECT_TRUE(host.statuses[0].inLastN);
    // A second join of someone else leaves carol alone.
    host.statuses.clear();
    op.p_remapLastNNicks();
    EXPECT_TRUE(host.statuses.empty());

    // The bridge drops alice and bob from its set: bob's window is told; alice, whose media
    // does not go through the bridge, is still shown as forwarded.
    op.p_OnMessage(R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":["alice","bob"]})");
    host.statuses.clear();
    // Done after alice has entered the set, so the next event finds her leaving it with media that
    // does not pass through the bridge.
    host.offBridge.insert(alice);
    op.p_OnMessage(R"({"colibriClass":"LastNEndpointsChangeEvent","lastNEndpoints":["carol"]})");
    // carol comes in first, then the two who leave. The order between alice and bob is left open,
    // which is why the loop below takes them either way round.
    ASSERT_EQ(host.statuses.size(), 3u);
    EXPECT_EQ(host.statuses[0].uid, carol);
    EXPECT_TRUE(host.statuses[0].inLastN);
    for (size_t i = 1; i < host.statuses.size(); ++i) {
        const auto& s = host.statuses[i];
        SCOPED_TRACE(s.uid.ToString());
        EXPECT_TRUE(s.uid == alice || s.uid == bob);
        // For bob the window hears connected and not in the last N. For alice it hears the
        // opposite: not connected to the bridge, yet flagged as in the last N, so her picture
        // isn't treated as held back.
        EXPECT_EQ(s.connected, s.uid == bob);
        EXPECT_EQ(s.inLastN, s.uid == alice);
    }
    // The flag given to alice's window differs from the set itself, which follows the bridge and
    // no longer holds her.
    EXPECT_FALSE(op.IsInLastN(alice));
    // dave's nick was dropped by the event that named alice and bob: each event replaces the
    // waiting nicks instead of adding to them.
    EXPECT_TRUE(op.PendingLastNNicks().empty());
}

TEST_F(MessageOperator, ForwardedSourcesMakeTheLastNSetOfTheirOwners) {
    // alice's two video sources count as one member. bob is named through an audio source and so
    // isn't in the set, nobody has no participant, and the empty name is discarded. The set of
    // forwarded names is kept apart and retains even those that led to no owner.
    op.p_OnMessage(R"({"colibriClass":"ForwardedSources","forwardedSources":["alice-v0","alice-v1","bob-a0","nobody-v0",""]})");
    EXPECT_EQ(op.LastN(), std::vector<UID>{alice});
    EXPECT_EQ(op.ForwardedSources(), (std::set<std::string>{"alice-v0", "alice-v1", "bob-a0", "nobody-v0"}));
    host.statuses.clear();
    op.p_OnMessage(R"({"colibriClass":"ForwardedSources","forwardedSources":["bob-v0"]})");
    // The order is the same as for a LastNEndpointsChangeEvent: the newcomer first, then the one
    // who left.
    ASSERT_EQ(host.statuses.size(), 2u);
    EXPECT_EQ(host.statuses[0].uid, bob);
    EXPECT_EQ(host.statuses[1].uid, alice);
}

// A sender that named no sources is forwarded under its endpoint id: it counts as its owner's
// as a named source does (an unknown endpoint and an audio source name count for nobody).
TEST_F(MessageOperator, ForwardedSourcesInTheEndpointFormCountForTheirEndpoints) {
    // bob is taken as a whole endpoint because the text is exactly his nick. "alice-a0" is no
    // endpoint and names audio, so alice stays out.
    op.p_OnMessage(R"({"colibriClass":"ForwardedSources","forwardedSources":["bob","nobody","alice-a0"]})");
    EXPECT_EQ(op.LastN(), std::vector<UID>{bob});
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0].uid, bob);
    EXPECT_TRUE(host.statuses[0].inLastN);
    // Both forms together, and the endpoint form gone: its owner leaves the set.
    op.p_OnMessage(R"({"colibriClass":"ForwardedSources","forwardedSources":["bob","alice-v0"]})");
    // min and max put the two in UID order without assuming which of them sorts first.
    EXPECT_EQ(op.LastN(), (std::vector<UID>{std::min(alice, bob), std::max(alice, bob)}));
    op.p_OnMessage(R"({"colibriClass":"ForwardedSources","forwardedSources":["alice-v0"]})");
    EXPECT_EQ(op.LastN(), std::vector<UID>{alice});
}

TEST_F(MessageOperator, SenderConstraintsReachTheLocalFeedsOnly) {
    // A constraint without a source name applies to feed 0 of the local user. With a source name,
    // the feed number comes from the name, so "me-v1" is feed 1. The height 360.0 is a real with a
    // whole value and is accepted, while bob's source is someone else's and is passed over.
    op.p_OnMessage(R"({"colibriClass":"SenderVideoConstraints","videoConstraints":{"idealHeight":180}})");
    op.p_OnMessage(R"({"colibriClass":"SenderSourceConstraints","sourceName":"me-v1","maxHeight":360.0})");
    op.p_OnMessage(R"({"colibriClass":"SenderSourceConstraints","sourceName":"bob-v0","maxHeight":90})");
    EXPECT_EQ(host.senderHeights, (std::vector<std::pair<unsigned char, int32_t>>{{0, 180}, {1, 360}}));
}

TEST_F(MessageOperator, ConnectivityIsActiveOnlyForTheTextTrue) {
    // These are pieces of JSON, not values: the first is the quoted text and the second the bare
    // boolean, and both count as active. The rest, null included, count as inactive.
    for (const char* active : {"\"true\"", "true", "\"false\"", "false", "null"})
        op.p_OnMessage(std::string(R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":"bob","active":)") +
                       active + "}");
    // With the member left out the change is still reported, as inactive. That makes six calls in
    // all, one for each message.
    op.p_OnMessage(R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":"bob"})");
    EXPECT_EQ(host.connectivity, (std::vector<std::pair<UID, bool>>{
                                     {bob, true}, {bob, true}, {bob, false}, {bob, false}, {bob, false}, {bob, false}}));
}

TEST_F(MessageOperator, ProtobufEnvelopesGoBothWays) {
    // The payload is decoded from base64 before the host gets it, so the host sees the five bytes
    // of "hello".
    op.p_OnMessage(R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":{"type":"zumi_protobuf","values":{"data":"aGVsbG8="}}})");
    ASSERT_EQ(host.protobufs.size(), 1u);
    EXPECT_EQ(host.protobufs[0], std::make_pair(alice, std::string("hello")));
    const UID gone("gone", "zumi.example", "g");
    // Going out, the text is already encoded and is passed on as it is. gone has no nick and is
    // skipped; a message with an empty "to" in his place would reach everyone.
    op.SendProtobufMessage("aGk=", {alice, gone, bob}, "zumi_protobuf");
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(Parse(host.sent[0])["to"], "alice");
    EXPECT_EQ(Parse(host.sent[1])["to"], "bob");
    EXPECT_EQ(Parse(host.sent[1])["msgPayload"]["values"]["data"], "aGk=");
    // An empty list of recipients means everyone: one message with an empty "to", not zero
    // messages.
    op.SendProtobufMessage("aGk=", {}, "zumi_protobuf");
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(Parse(host.sent[2])["to"], "");
}

TEST_F(MessageOperator, SourceVideoTypesAndAnUnknownOne) {
    op.SendSourceVideoTypeMessage("me-v0", ZumiJitsiMeetMessageOperator::kDesktop);
    // 3 is not a type the operator has a name for, so nothing is sent, and the count below stays
    // at one.
    op.SendSourceVideoTypeMessage("me-v0", 3);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0])["videoType"], "desktop");
}

// ---- Statistics ----

struct LossCase {
    const char* name;
    // The first two counters of each set are for download, packets received and packets lost; the
    // last two are for upload, packets sent and packets lost. They are running totals, so a figure
    // is worked out from the difference between the two sets.
    ZumiJitsiLossCounters previous, now;
    // Whole percentages from 0 to 100, with the fraction dropped.
    int32_t download, upload;
};

// Needs no operator or host, because the arithmetic is a free function of two sets of counters.
class Loss : public ::testing::TestWithParam<LossCase> {};

TEST_P(Loss, FollowsTheCountersSinceTheLastPass) {
    const auto& c = GetParam();
    const ZumiJitsiLoss loss = ComputeJitsiLoss(c.previous, c.now);
    EXPECT_EQ(loss.download, c.download);
    EXPECT_EQ(loss.upload, c.upload);
}

// Download loss is measured against received plus lost: 60 of 1060 is 5.66, hence 5, and 10 of
// 1010 is below 1, hence 0. Upload loss is measured against sent: 3 new losses in 200 packets are
// 1.5, hence 1. 50 losses in 10 packets would be 500 and are capped at 100. Where counters fell,
// or nothing was sent since the last pass, the figure is 0, which avoids a negative result and a
// division by zero.
INSTANTIATE_TEST_SUITE_P(
    Table, Loss,
    ::testing::Values(LossCase{"FirstPassSmallLoss", {}, {1000, 10, 0, 0}, 0, 0},
                      LossCase{"FirstPassFivePercent", {}, {1000, 60, 0, 0}, 5, 0},
                      LossCase{"NoNewLoss", {1000, 60, 0, 0}, {5000, 60, 0, 0}, 0, 0},
                      LossCase{"UploadOneAndAHalf", {0, 0, 100, 2}, {0, 0, 300, 5}, 0, 1},
                      LossCase{"UploadBeyondAllSent", {0, 0, 100, 0}, {0, 0, 110, 50}, 0, 100},
                      LossCase{"CountersWentBack", {1000, 60, 500, 10}, {10, 1, 5, 1}, 0, 0},
                      LossCase{"NothingSent", {0, 0, 100, 2}, {0, 0, 100, 9}, 0, 0},
                      LossCase{"AllLost", {0, 0, 0, 0}, {0, 40, 0, 0}, 100, 0}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

// Clients send some figures as reals (the available bitrates are means of samples, this
// client's own among them): each counts by its whole part, and one that no integer of its
// kind holds counts as none.
TEST_F(MessageOperator, FiguresSentAsRealsCountByTheirWholePart) {
    struct Row {
        const char* name;
        const char* members;
        int32_t rtt, upload;
        // For the available bitrates a missing figure is distinct from a number, whereas the round
        // trip and the upload fall back to 0.
        std::optional<uint32_t> incoming, outgoing;
    };
    // In the last two rows 0.9 has the whole part 0, which counts as no estimate. 2147483648.5 is
    // just past the largest signed 32-bit number and 4294967296.5 just past the largest unsigned
    // one, so both are dropped. 4294967295.5 loses its fraction and just fits.
    for (const Row& row : std::vector<Row>{
             {"whole numbers", R"("jvbRTT":41,"bitrate":{"upload":800,"availableIncoming":1534,"availableOutgoing":2})",
              41, 800, 1534u, 2u},
             {"reals", R"("jvbRTT":41.9,"bitrate":{"upload":800.5,"availableIncoming":1534.7,"availableOutgoing":2.2})",
              41, 800, 1534u, 2u},
             {"below one, or negative", R"("jvbRTT":-0.5,"bitrate":{"availableIncoming":0.9,"availableOutgoing":-3.5})",
              0, 0, std::nullopt, std::nullopt},
             {"beyond the range", R"("jvbRTT":2147483648.5,"bitrate":{"upload":-3e9,"availableIncoming":4294967296.5,)"
                                  R"("availableOutgoing":4294967295.5})",
              0, 0, std::nullopt, 4294967295u},
         }) {
        // All rows write to alice's record. The third has no upload figure and expects 0 although
        // the second left 800, so a new message replaces the record as a whole and does not merge
        // into it.
        op.p_OnMessage(std::string(R"({"colibriClass":"EndpointStats","from":"alice",)") + row.members + "}");
        const auto s = op.GetParticipantStats(alice);
        ASSERT_TRUE(s.has_value()) << row.name;
        EXPECT_EQ(s->rtt, row.rtt) << row.name;
        EXPECT_EQ(s->uploadBitrate, row.upload) << row.name;
        EXPECT_EQ(s->availableIncoming, row.incoming) << row.name;
        EXPECT_EQ(s->availableOutgoing, row.outgoing) << row.name;
    }
}

// A message the log quotes is cut to its first 512 bytes where a letter ends: a letter across
// the bound is left out whole; one that ends on it stays (the control).
TEST_F(MessageOperator, LoggedMessagesAreCutAtAWholeLetter) {
    const std::string letter = "\xE5\x8C\x97";  // three bytes
    const struct {
        // The three ways a message can end up quoted in the log. The first has no closing quote or
        // brace and can't be parsed; the others parse but carry no class or one that isn't known.
        const char* kind;
        std::string head, tail;
    } kinds[] = {
        {"unreadable", R"({"name":")", ""},
        {"no colibri class", R"({"name":")", R"("})"},
        {"an unknown class", R"({"colibriClass":"Nope","name":")", R"("})"},
    };
    const struct {
        const char* where;
        // The byte at which the letter starts, counted from the beginning of the message. At 511
        // it covers bytes 511 to 513 and crosses the bound of 512, at 510 it crosses it by one
        // byte, and at 509 its last byte is 511, so all of it fits.
        size_t letterAt;
        size_t kept;
    } places[] = {
        {"bound after its first byte", 511, 511},
        {"bound after its second byte", 510, 510},
        {"letter ends on the bound", 509, 512},
    };
    for (const auto& k : kinds)
        for (const auto& p : places) {
            SCOPED_TRACE(std::string(k.kind) + ", " + p.where);
            // The filling makes up for heads of different length, so the letter starts at the
            // wanted byte for every kind. The "tail" makes each message longer than the bound, the
            // control included.
            const std::string message = k.head + std::string(p.letterAt - k.head.size(), 'n') + letter + "tail" + k.tail;
            zumi_test::LogCapture log;
            op.p_OnMessage(message);
            EXPECT_TRUE(log.Has(message.substr(0, p.kept))) << log.Text().substr(0, 2000);
            // One byte more than expected must be absent. Together with the line above this fixes
            // the exact place of the cut, where the first check alone would also pass for an uncut
            // message.
            EXPECT_FALSE(log.Has(message.substr(0, p.kept + 1))) << log.Text().substr(0, 2000);
        }
}

// A participant's bridge region longer than a name is cut where a letter ends (it goes on into
// the performance report); one that fits stays whole.
TEST_F(MessageOperator, AnOverlongServerRegionIsCutAtAWholeLetter) {
    const std::string letter = "\xE5\x8C\x97";  // three bytes
    // Taken from the operator's own constant, so the cases move along if the bound is changed.
    const size_t bound = ZumiJitsiMeetMessageOperator::kMaxName;
    // The second case is the control: its letter ends right at the bound and stays, and just the
    // "x" after it goes. In the last two the letter would end two bytes or one byte past the
    // bound, so it is dropped whole.
    const struct {
        const char* name;
        std::string region;
        std::string kept;
    } cases[] = {
        {"fits", "eu-" + letter, "eu-" + letter},
        {"ends exactly at the bound", std::string(bound - 3, 'r') + letter + "x", std::string(bound - 3, 'r') + letter},
        {"bound after its first byte", std::string(bound - 1, 'r') + letter, std::string(bound - 1, 'r')},
        {"bound after its second byte", std::string(bound - 2, 'r') + letter, std::string(bound - 2, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op.p_OnMessage(R"({"colibriClass":"EndpointStats","from":"alice","jvbRTT":1,"serverRegion":")" + c.region +
                       R"("})");
        const auto s = op.GetParticipantStats(alice);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->serverRegion, c.kept);
    }
}

TEST_F(MessageOperator, ParticipantStatisticsAreKeptUnderTheirParticipant) {
    // bob's message carries the values that stand for "not known": 0 for the available incoming
    // rate, -1 for the processor load, false for the proxy and 0 for the time.
    op.p_OnMessage(R"({"colibriClass":"EndpointStats","from":"bob","jvbRTT":42,"packetLoss":{"upload":3,"download":4},)"
                   R"("bitrate":{"upload":500,"download":900,"availableIncoming":0,"availableOutgoing":7000},)"
                   R"("cpuLoad":-1,"useProxy":false,"serverRegion":"eu","timestamp":0,"networkCondition":2})");
    // alice's figures arrive by the other route, wrapped in an EndpointMessage of type "stats"
    // with the figures under "values", and must end up in the same kind of record.
    op.p_OnMessage(R"({"colibriClass":"EndpointMessage","from":"alice","msgPayload":{"type":"stats","values":)"
                   R"({"jvbRTT":7,"cpuLoad":12.5,"useProxy":true,"timestamp":1600000000}}})");
    const auto b = op.GetParticipantStats(bob);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->rtt, 42);
    EXPECT_EQ(b->uploadLoss, 3);
    EXPECT_EQ(b->downloadLoss, 4);
    EXPECT_EQ(b->uploadBitrate, 500);
    EXPECT_EQ(b->downloadBitrate, 900);
    EXPECT_FALSE(b->availableIncoming.has_value());
    EXPECT_EQ(b->availableOutgoing, 7000u);
    EXPECT_FALSE(b->cpuLoad.has_value());
    // A false proxy flag is stored as absent, so for a reader of the record "no proxy" and "not
    // reported" are the same.
    EXPECT_FALSE(b->useProxy.has_value());
    EXPECT_EQ(b->serverRegion, "eu");
    // The time 0 is replaced by the host's seconds, whereas alice's positive timestamp below is
    // kept as sent.
    EXPECT_EQ(b->timestamp, uint64_t(host.nowSeconds));
    EXPECT_EQ(b->networkCondition, 2);
    const auto a = op.GetParticipantStats(alice);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->rtt, 7);
    EXPECT_EQ(a->cpuLoad, 12.5);
    EXPECT_EQ(a->useProxy, true);
    EXPECT_EQ(a->timestamp, 1600000000u);
    // The broadcast is the object with its class added.
    Json::Value stats;
    stats["jvbRTT"] = 3;
    op.p_BroadcastStats(stats);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0])["colibriClass"], "EndpointStats");
    // Unlike an EndpointMessage, the broadcast has no "to" member at all, not even an empty one.
    EXPECT_FALSE(Parse(host.sent[0]).isMember("to"));
}

// ---- Receive constraints ----

// The windows' helpers reach the operator through the running conference service: a window's
// height and a fifth more, truncated; on stage and off; the own feeds never; nothing at all
// without the service.
TEST_F(MessageOperator, TheWindowHelpersAskForTheWindowsHeightAndAFifthAndPutFeedsOnStage) {
    // The identity and the hooks set here are global to the process, so they have to be put back
    // at the end of the test.
    UID::SetMyself(host.self);
    ZumiConferenceBridgeHooks hooks;
    // Runs the work at once on this fixture's operator, so its effect can be checked right after
    // the helper returns.
    hooks.run = [this](ZumiConferenceBridgeHooks::Work work) { work(op); };
    ZumiConferenceBridgeHooks::Set(hooks);
    AddOnstageVideoFeed(alice, 0);  // no service yet: nothing
    EXPECT_TRUE(op.Constraints().onStageSources.empty());
    ZumiStartJitsiMeetService();
    auto service = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(service);
    const struct {
        // 360 gives 432 and 240 gives 288 exactly. 101 gives 121.2 and is cut to 121, the row that
        // tells truncation from rounding up. 0 stays 0, and it is still stored as a constraint,
        // not left out.
        int height;
        int32_t maxHeight;
    } rows[] = {{360, 432}, {0, 0}, {240, 288}, {101, 121}, {1080, 1296}};
    for (const auto& row : rows) {
        SetVideoFeedMaxHeight(alice, 1, row.height);
        ASSERT_TRUE(op.Constraints().constraints.count("alice-v1")) << row.height;
        EXPECT_EQ(op.Constraints().constraints.at("alice-v1").maxHeight, row.maxHeight) << row.height;
    }
    // Without the identity set at the top of the test the helper could not recognise this feed as
    // the user's own.
    SetVideoFeedMaxHeight(host.self, 0, 360);
    EXPECT_FALSE(op.Constraints().constraints.count("me-v0"));
    AddOnstageVideoFeed(alice, 1);
    AddOnstageVideoFeed(bob, 0);
    EXPECT_EQ(op.Constraints().onStageSources, (std::unordered_set<std::string>{"alice-v1", "bob-v0"}));
    RemoveOnstageVideoFeed(alice, 1);
    EXPECT_EQ(op.Constraints().onStageSources, (std::unordered_set<std::string>{"bob-v0"}));
    // The default: nothing for a feed without a constraint of its own, then back to no limit
    // (the merged windows' reset), and nothing again.
    const struct {
        // The helpers take no arguments, so plain function pointers are enough. The order matters:
        // going from 0 to -1 and back to 0 shows that each call really changes the value the one
        // before it left.
        void (*helper)();
        int32_t maxHeight;
    } defaults[] = {{&ResetDefaultVideoConstraints, 0}, {&ResetVideoConstraints, -1}, {&ResetDefaultVideoConstraints, 0}};
    for (const auto& row : defaults) {
        row.helper();
        EXPECT_EQ(op.Constraints().defaultConstraints.maxHeight, row.maxHeight);
    }
    // The service is stopped and the hooks cleared before the fixture goes away, because the hook
    // holds a pointer to it and would otherwise reach a destroyed operator from a later test.
    service->StopService();
    ZumiConferenceBridgeHooks::Set({});
    UID::SetMyself(UID());
}

TEST_F(MessageOperator, ConstraintChangesWithinASecondGoOutOnceAndAgainAfterReopening) {
    // Two wishes for the same feed in a row: the second replaces the first, and the message that
    // goes out knows only 360.
    op.VideoConstraintsSet(U_Feed_ID_type{alice, 0}, VideoConstraints{216, 0});
    op.VideoConstraintsSet(U_Feed_ID_type{alice, 0}, VideoConstraints{360, 0});
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 1}, VideoConstraints{144, 0});
    op.VideoConstraintsAddOnstageSources({U_Feed_ID_type{alice, 0}});
    // The local user's own feeds are never asked for.
    op.VideoConstraintsSet(U_Feed_ID_type{host.self, 0}, VideoConstraints{999, 0});
    // Four changes share a single timer. Even the first change isn't sent directly, so there is
    // still nothing on the channel at this point.
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].first, std::chrono::seconds(1));
    EXPECT_TRUE(host.sent.empty());
    host.RunTimers();
    ASSERT_EQ(host.sent.size(), 1u);
    Json::Value m = Parse(host.sent[0]);
    EXPECT_EQ(m["colibriClass"], "ReceiverVideoConstraints");
    EXPECT_EQ(m["constraints"]["alice-v0"]["maxHeight"], 360);
    EXPECT_EQ(m["constraints"]["bob-v1"]["maxHeight"], 144);
    EXPECT_FALSE(m["constraints"].isMember("me-v0"));
    EXPECT_EQ(m["onStageSources"], Parse(R"(["alice-v0"])"));
    EXPECT_EQ(m["lastN"], -1);
    // The dirty bits are cleared once the channel has accepted the message, not when the timer
    // fires.
    EXPECT_EQ(op.Dirty(), 0u);
    // Nothing changed: nothing goes out; after the channel closes and reopens it goes again.
    EXPECT_FALSE(op.SendReceiverVideoConstraints(op.Constraints()));
    // Closing makes the operator forget what it sent last. If it did not, the comparison above
    // would hold the message back and the reopened channel would carry no constraints.
    op.OnChannelClosed();
    op.OnChannelConnected();
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1], host.sent[0]);
    // A closed window's constraint leaves the next message.
    op.VideoConstraintsRemove(U_Feed_ID_type{bob, 1});
    op.VideoConstraintsRemoveOnstageSources({U_Feed_ID_type{alice, 0}});
    host.RunTimers();
    ASSERT_EQ(host.sent.size(), 3u);
    m = Parse(host.sent[2]);
    EXPECT_FALSE(m["constraints"].isMember("bob-v1"));
    EXPECT_TRUE(m["constraints"].isMember("alice-v0"));
    // The entry kept per endpoint goes together with bob's last source; if it stayed, he would
    // still be limited there without any open window.
    EXPECT_FALSE(op.Constraints().endpointConstraints.count("bob"));
    // With no on-stage source and one constrained source, that source is on stage.
    EXPECT_EQ(m["onStageSources"], Parse(R"(["alice-v0"])"));
}

// A sender that named no sources is asked for by its endpoint alone, in the form keyed by
// endpoint ids (the one the conference's browser clients speak for such senders), never by a
// source name it does not have; one that named its sources is asked for by them alone.
TEST_F(MessageOperator, ASenderWithoutSourceNamesIsAskedForByItsEndpointAlone) {
    // The host would still return "alice-v0" as the source name, so the operator has to ask
    // NamesItsSources before using it.
    host.unnamed = {"alice"};
    op.VideoConstraintsSet(U_Feed_ID_type{alice, 0}, VideoConstraints{360, 0});
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 1}, VideoConstraints{144, 0});
    op.VideoConstraintsAddOnstageSources({U_Feed_ID_type{alice, 0}});
    host.RunTimers();
    ASSERT_EQ(host.sent.size(), 1u);
    const Json::Value m = Parse(host.sent[0]);
    EXPECT_EQ(m["constraints"]["alice"]["maxHeight"], 360);
    EXPECT_FALSE(m["constraints"].isMember("alice-v0")) << host.sent[0];
    // The endpoint form is used just for the sender that needs it; bob appears by his source
    // alone.
    EXPECT_FALSE(m["constraints"].isMember("bob"));
    EXPECT_EQ(m["constraints"]["bob-v1"]["maxHeight"], 144);
    EXPECT_EQ(m["onStageEndpoints"], Parse(R"(["alice"])"));
    EXPECT_EQ(m["onStageSources"], Parse("[]"));
    EXPECT_TRUE(m["selectedEndpoints"].isArray());
    // Searches the raw text, so a made-up source name would be found in any member, including
    // those the checks above don't look at.
    EXPECT_EQ(host.sent[0].find("alice-v"), std::string::npos) << host.sent[0];
    // Alone in the constraints, the unnamed sender is on stage by its endpoint only.
    op.VideoConstraintsRemoveOnstageSources({U_Feed_ID_type{alice, 0}});
    op.VideoConstraintsRemove(U_Feed_ID_type{bob, 1});
    host.RunTimers();
    ASSERT_EQ(host.sent.size(), 2u);
    const Json::Value alone = Parse(host.sent[1]);
    EXPECT_EQ(alone["onStageEndpoints"], Parse(R"(["alice"])")) << host.sent[1];
    EXPECT_EQ(alone["onStageSources"], Parse("[]")) << host.sent[1];
    EXPECT_EQ(host.sent[1].find("alice-v"), std::string::npos) << host.sent[1];
    // Everyone naming sources: no endpoint form at all.
    host.unnamed.clear();
    // Emptying the set tells the operator nothing. A changed height is needed to schedule a send,
    // and how each sender is addressed is decided anew when that message is built.
    op.VideoConstraintsSet(U_Feed_ID_type{alice, 0}, VideoConstraints{180, 0});
    host.RunTimers();
    ASSERT_EQ(host.sent.size(), 3u);
    const Json::Value named = Parse(host.sent[2]);
    EXPECT_FALSE(named["constraints"].isMember("alice"));
    EXPECT_FALSE(named.isMember("onStageEndpoints"));
}

TEST_F(MessageOperator, ASendThatCannotGoKeepsTheDirtyBitsUntilOneDoes) {
    host.channelOpen = false;
    op.VideoConstraintsSet(U_Feed_ID_type{alice, 0}, VideoConstraints{180, 0});
    host.RunTimers();
    // The send was tried and refused, so the change is still marked as owed.
    EXPECT_NE(op.Dirty(), 0u);
    host.channelOpen = true;
    // Opening the channel sends what is owed right away, without another timer.
    op.OnChannelConnected();
    EXPECT_EQ(op.Dirty(), 0u);
    ASSERT_EQ(host.sent.size(), 1u);
}

TEST_F(MessageOperator, HeightsKeepTheirTimeAndEndpointsMatchByAsciiCase) {
    const UID jimbob("jimbob", "zumi.example", "j");
    const UID upper("BOB", "zumi.example", "B");
    host.nicks["jimbob"] = jimbob;
    host.nicks["BOB"] = upper;
    host.nowMs = 100;
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 0}, VideoConstraints{180, 0});
    host.nowMs = 200;
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 0}, VideoConstraints{360, 0});
    // Going from 180 to 360 keeps the time of the first request: since tells how long video has
    // been asked for without a break, not when the height last changed.
    EXPECT_EQ(op.Constraints().constraints.at("bob-v0").since, 100u);
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 0}, VideoConstraints{0, 0});
    // Height 0 asks for no video and resets the time, so the request for 90 that follows starts
    // counting anew at 200.
    EXPECT_EQ(op.Constraints().constraints.at("bob-v0").since, 0u);
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 0}, VideoConstraints{90, 0});
    EXPECT_EQ(op.Constraints().constraints.at("bob-v0").since, 200u);
    op.VideoConstraintsSet(U_Feed_ID_type{jimbob, 0}, VideoConstraints{720, 0});
    op.VideoConstraintsSet(U_Feed_ID_type{upper, 2}, VideoConstraints{480, 0});
    op.VideoConstraintsSet(U_Feed_ID_type{bob, 0}, VideoConstraints{90, 0});
    EXPECT_EQ(op.Constraints().endpointConstraints.at("bob").maxHeight, 720);
}

TEST_F(MessageOperator, AWishBeforeTheSourceNameIsKnownWaitsForIt) {
    const UID dave("dave", "zumi.example", "d");
    // dave is not in the roster, so his feed has no source name yet. The wish is kept aside and
    // must not appear under an empty name in the constraints.
    op.VideoConstraintsSet(U_Feed_ID_type{dave, 0}, VideoConstraints{240, 0});
    EXPECT_TRUE(op.Constraints().constraints.empty());
    EXPECT_TRUE(host.refreshed.empty()) << "nothing asked of dave's video yet";
    host.nicks["dave"] = dave;
    // Looks up the source names again for this participant and moves his waiting wishes into the
    // constraints.
    op.p_ReapplyVideoConstraintsForUser(dave);
    EXPECT_EQ(op.Constraints().constraints.at("dave-v0").maxHeight, 240);
    // What is asked of his video changed: his windows' texts are checked at once.
    EXPECT_EQ(host.refreshed, std::vector<UID>{dave});
    // The participant leaves: its names go from the state and a send is asked for.
    host.RunTimers();
    // The source names are passed in by the caller, so the removal doesn't depend on the roster
    // still holding the participant.
    op.p_RemoveUserVideoConstraints(dave, {"dave-v0"});
    EXPECT_TRUE(op.Constraints().constraints.empty());
    EXPECT_EQ(host.timers.size(), 1u);
}

TEST_F(MessageOperator, OffStageKeepsTheEndpointWhileAnotherOfItsSourcesIsOnStage) {
    op.VideoConstraintsAddOnstageSources({U_Feed_ID_type{bob, 0}, U_Feed_ID_type{bob, 1}});
    // The endpoint set follows from the source set: bob may leave it only when none of his sources
    // is on stage any more, and feed 1 still is.
    op.VideoConstraintsRemoveOnstageSources({U_Feed_ID_type{bob, 0}});
    EXPECT_EQ(op.Constraints().onStageSources, std::unordered_set<std::string>{"bob-v1"});
    EXPECT_EQ(op.Constraints().onStageEndpoints, std::unordered_set<std::string>{"bob"});
}

// ---- Source maps ----

TEST(FabricatedSourceAdd, VideoWithRtxHasTheRtxSourceFirstAndAnFidGroup) {
    // The counter belongs to the caller and is raised before use, so starting from 2 the new
    // stream is number 3. Sharing one counter over several calls keeps the stream names distinct.
    int32_t counter = 2;
    // The members of a mapped source are given in the order source name, owner, ssrc and rtx, so
    // 111 is the video itself and 222 its retransmission.
    const auto tag = FabricateJitsiSourceAdd({{"bob-v0", "bob", "111", "222"}}, false, counter);
    ASSERT_TRUE(tag);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(tag->findAttribute("action"), "source-add");
    EXPECT_EQ(tag->findAttribute("sid"), "fabricated_sid");
    const gloox::Tag* content = tag->findChild("content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->findAttribute("name"), "video");
    const gloox::Tag* description = content->findChild("description");
    ASSERT_TRUE(description);
    const auto sources = description->findChildren("source");
    ASSERT_EQ(sources.size(), 2u);
    // The two orders differ on purpose: the retransmission comes first among the sources, but in
    // the FID group below the video comes first, since the position in such a group says which
    // ssrc repeats which.
    EXPECT_EQ(sources.front()->findAttribute("ssrc"), "222");
    EXPECT_EQ(sources.back()->findAttribute("ssrc"), "111");
    for (const gloox::Tag* s : sources) {
        EXPECT_EQ(s->findAttribute("name"), "bob-v0");
        ASSERT_TRUE(s->findChild("parameter"));
        // Both sources carry the same stream and track label with the new number, which ties the
        // retransmission to its video.
        EXPECT_EQ(s->findChild("parameter")->findAttribute("value"), "remote-video-3 remote-video-3");
        ASSERT_TRUE(s->findChild("ssrc-info"));
        EXPECT_EQ(s->findChild("ssrc-info")->findAttribute("owner"), "bob");
    }
    const gloox::Tag* group = description->findChild("ssrc-group");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->findAttribute("semantics"), "FID");
    const auto members = group->findChildren("source");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.front()->findAttribute("ssrc"), "111");
    EXPECT_EQ(members.back()->findAttribute("ssrc"), "222");
}

// A map element's members are read as texts, an over-long one cut where a letter ends (a
// name cut inside one would go on into the source-add as broken UTF-8).
TEST(FabricatedSourceAdd, MapElementsAreReadAsTextsCutWhereALetterEnds) {
    const size_t max = ZumiJitsiMeetMessageOperator::kMaxName;
    const std::string e = "\xC3\xA9";  // one letter of two bytes
    Json::Value plain;
    plain["source"] = "bob-v0";
    plain["owner"] = "bob";
    // Given as a JSON number to show that an integer is turned into its decimal text, while the
    // rtx beside it is already a text.
    plain["ssrc"] = 111;
    plain["rtx"] = "222";
    const ZumiBridgeMappedSource read = ReadBridgeMappedSource(plain);
    EXPECT_EQ(read.source, "bob-v0");
    EXPECT_EQ(read.owner, "bob");
    EXPECT_EQ(read.ssrc, "111");
    EXPECT_EQ(read.rtx, "222");
    const struct {
        std::string owner, kept;
    } cases[] = {
        {std::string(max - 1, 'a') + e, std::string(max - 1, 'a')},  // the letter would end past the bound
        {std::string(max - 2, 'a') + e, std::string(max - 2, 'a') + e},  // it ends at the bound: kept whole
        {std::string(max + 5, 'a'), std::string(max, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner.size());
        // Starts from the good element, so that the length of the owner is the one thing that
        // varies.
        Json::Value element = plain;
        element["owner"] = c.owner;
        EXPECT_EQ(ReadBridgeMappedSource(element).owner, c.kept);
    }
    // An array and a fraction can't stand for a name or an ssrc and come out empty, just like the
    // two members that are missing altogether.
    Json::Value odd;
    odd["source"] = Json::Value(Json::arrayValue);
    odd["ssrc"] = 1.5;
    const ZumiBridgeMappedSource empty = ReadBridgeMappedSource(odd);
    EXPECT_TRUE(empty.source.empty() && empty.owner.empty() && empty.ssrc.empty() && empty.rtx.empty());
    // An element that isn't an object has no members to look up, and asking jsoncpp for one by
    // name on a text would raise an error, so it has to be caught earlier.
    EXPECT_TRUE(ReadBridgeMappedSource(Json::Value("text")).source.empty());
}

TEST(FabricatedSourceAdd, AudioIgnoresRtxAndBadNumbersAbandonTheWhole) {
    int32_t counter = 0;
    // An rtx of 6 is supplied, but for audio it gives neither a second source nor a group.
    const auto audio = FabricateJitsiSourceAdd({{"bob-a0", "bob", "5", "6"}}, true, counter);
    ASSERT_TRUE(audio);
    const gloox::Tag* description = audio->findChild("content")->findChild("description");
    EXPECT_EQ(description->findChildren("source").size(), 1u);
    EXPECT_FALSE(description->findChild("ssrc-group"));
    // An ssrc is an unsigned 32-bit number, so 4294967296 is one too many. "-1" and "12 " are
    // there because the C number functions would accept both, the first by wrapping round and the
    // second by stopping at the space.
    for (const char* bad : {"x1", "-1", "4294967296", "", "12 "}) {
        SCOPED_TRACE(bad);
        // The first element is good on purpose: one bad number gives no tag at all, not a tag with
        // just the good source in it.
        EXPECT_FALSE(FabricateJitsiSourceAdd({{"a-v0", "a", "7", ""}, {"b-v0", "b", bad, ""}}, false, counter));
    }
}

}  // namespace
