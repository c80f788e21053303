// The RTC statistics stream: its connection, the order of what it sends, its pending queue,
// its messages and the statistics deltas.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Tools/Debug/zumiLog.h"

namespace {

using namespace zrtc;

// Stands in for the network: it records what the service asks for and wakes whoever waits. The
// service may call it from another thread, so its methods take the lock before touching the
// fields. It never reports a connection by itself; the test fires the stored events, and so
// decides how long the service has to queue its texts.
class FakeSocket : public ZumiRTCStatsService::Socket {
public:
    void Connect(const std::string& host, const std::string& port, const std::string& path, Events events,
                 const std::string& origin, const std::string& userAgent) override {
        std::lock_guard g(lock);
        this->host = host;
        this->port = port;
        this->path = path;
        this->origin = origin;
        this->userAgent = userAgent;
        // Kept and not called. A set onConnected therefore also tells a waiting test that Connect
        // has been called, and since the lock is held, that the other arguments are stored too.
        this->events = std::move(events);
        changed.notify_all();
    }
    void Send(const std::string& text) override {
        std::lock_guard g(lock);
        sent.push_back(text);
        changed.notify_all();
    }
    void Close() override {
        std::lock_guard g(lock);
        ++closes;
        changed.notify_all();
    }
    // Runs the condition with the lock held, so it may read the fields directly but must not call
    // Sent(), which would lock the same non-recursive mutex again. Gives false if the condition
    // still fails after 20 seconds, hence the ASSERT_TRUE around its calls.
    template <class P>
    bool Wait(P done) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), done);
    }
    // Returns a copy, so the test can index it without the lock while further texts arrive.
    std::vector<std::string> Sent() {
        std::lock_guard g(lock);
        return sent;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string host, port, path, origin, userAgent;
    Events events;
    std::vector<std::string> sent;
    int closes = 0;
};

Json::Value Read(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string error;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    // A text that does not parse fails the test with the parser's message, but the helper still
    // returns, so later checks on the value may fail as well.
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &error)) << error << text;
    return v;
}

// The inner array of a stats entry, which travels as a text.
Json::Value Entry(const std::string& message) {
    // Two parses are needed: the outer message is an object whose "data" is a string, and that
    // string is itself JSON. The entry read from it is an array with the name at 0, the peer
    // connection or null at 1 and the details at 2.
    const Json::Value m = Read(message);
    EXPECT_EQ(m["type"].asString(), "stats-entry");
    EXPECT_TRUE(m["data"].isString());
    // The inner text must be compact, without line breaks or tabs from a pretty-printing writer.
    EXPECT_EQ(m["data"].asString().find_first_of("\n\t"), std::string::npos);
    return Read(m["data"].asString());
}

// The service is used through static calls, so its settings outlast a test. The fixture sets them
// all before each test and undoes them afterwards; the socket and the log are new for each test.
class RTCStatsStream : public ::testing::Test {
protected:
    void SetUp() override {
        socket = std::make_shared<FakeSocket>();
        // The socket itself, not the test: a connect task of the service may still run after
        // the test has ended.
        ZumiRTCStatsService::SetSocketMaker([made = socket] { return made; });
        // The second argument marks the setting as given by command. Such a setting wins over a
        // later one that is not, so the fixture and the tests pass true whenever the change has to
        // take effect.
        ZumiRTCStatsService::SetEnabled(true, true);
        ZumiRTCStatsService::SetServer("stats.test");
        ZumiRTCStatsService::SetDefaultOrigin("meet.test");
        // The hook holds a bare pointer to the fixture, and lines may come from another thread,
        // hence the lock. It must be removed before the fixture is destroyed.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard g(logLock);
            log += line + "\n";
        });
    }
    void TearDown() override {
        // A test may end with the service off or a stream still open. Switching on, stopping and
        // switching off again leaves the next test the same starting point whichever it was. The
        // log hook goes last, so lines written while stopping still find a living fixture.
        ZumiRTCStatsService::SetEnabled(true, true);
        ZumiRTCStatsService::Stop();
        ZumiRTCStatsService::SetEnabled(false, true);
        ZumiRTCStatsService::SetSocketMaker(nullptr);
        zumiLogSetHook(nullptr);
    }
    void StartAndConnect(const std::string& meeting = "room42@conference.meet.test") {
        ZumiRTCStatsService::Start(meeting, "eu", "");
        // Start returns before the socket has necessarily been asked to connect, so the tests wait
        // for the handler to appear. Without this wait, Connect() could call an empty function,
        // which throws.
        ASSERT_TRUE(socket->Wait([&] { return static_cast<bool>(socket->events.onConnected); }));
    }
    // Plays the part of a socket that has just connected. It calls the handler on the test's own
    // thread and without the lock, so the service is free to call Send from inside it.
    void Connect() { socket->events.onConnected(); }
    size_t Count(const std::string& text) {
        std::lock_guard g(logLock);
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches would count too; for the
        // messages searched here this equals the number of times they were logged.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    static PeerConnectionInterface::RTCConfiguration Config() {
        PeerConnectionInterface::RTCConfiguration c;
        PeerConnectionInterface::IceServer s;
        // Two addresses for one server, so that the test of the create entry can see which of them
        // is reported.
        s.urls = {"turn:turn.test:3478?transport=udp", "turn:turn.test:443?transport=tcp"};
        s.username = "user-1";
        // An easily searched text: it must not turn up in anything that is sent.
        s.password = "very-secret-password";
        c.servers = {s};
        c.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
        return c;
    }

    std::shared_ptr<FakeSocket> socket;
    std::mutex logLock;
    std::string log;
};

TEST_F(RTCStatsStream, AMeetingConnectsToItsPathAndSendsIdentityThenWhatWaitedInOrder) {
    StartAndConnect();
    EXPECT_EQ(socket->host, "stats.test");
    EXPECT_EQ(socket->port, "443");
    EXPECT_EQ(socket->path, "/room42");
    EXPECT_EQ(socket->origin, "https://meet.test/");
    EXPECT_EQ(socket->userAgent.find(':'), std::string::npos);
    // These three calls come before the connection is reported, so their entries have to wait in
    // the queue.
    ZumiRTCStatsService::CreatePeerConnection(7, Config());
    ZumiRTCStatsService::CreateOffer(7);
    ZumiRTCStatsService::OnSignalingStateChange(7, 4);
    Connect();
    // One identity and three waiting entries make four. Waiting for the exact number lets the test
    // index them below.
    ASSERT_TRUE(socket->Wait([&] { return socket->sent.size() == 4; }));
    const auto sent = socket->Sent();
    const Json::Value identity = Read(sent[0]);
    EXPECT_EQ(identity["type"].asString(), "identity");
    ASSERT_TRUE(identity["data"].isArray());
    EXPECT_EQ(identity["data"][0].asString(), "identity");
    // The second place belongs to a peer connection. The identity concerns none, so it is null
    // here, while the create entry below has "PC_7" for id 7.
    EXPECT_TRUE(identity["data"][1].isNull());
    const Json::Value details = identity["data"][2];
    EXPECT_EQ(details["confName"].asString(), "room42");
    EXPECT_EQ(details["confID"].asString(), "meet.test/room42");
    EXPECT_EQ(details["userRegion"].asString(), "eu");
    EXPECT_EQ(details["meetingUniqueId"].asString(), identity["statsSessionId"].asString());
    EXPECT_EQ(details["CPU"]["Bits"].asInt(), 0);
    EXPECT_FALSE(details.isMember("breakoutRoomName"));
    EXPECT_EQ(Entry(sent[1])[0].asString(), "create");
    EXPECT_EQ(Entry(sent[1])[1].asString(), "PC_7");
    EXPECT_EQ(Entry(sent[2])[0].asString(), "createOffer");
    // The state value 4 passed above travels as its text, in the third place of the entry.
    EXPECT_EQ(Entry(sent[3])[2].asString(), "have-remote-pr-offer");
    // Queued entries carry the session id of the meeting they are sent in, the same as its
    // identity.
    for (const auto& text : sent) EXPECT_EQ(Read(text)["statsSessionId"], identity["statsSessionId"]);
}

TEST_F(RTCStatsStream, TheThreeHundredAndSecondWaitingTextIsDropped) {
    // Started but never connected, so what follows stays in the queue.
    ZumiRTCStatsService::Start("room1@conference.meet.test", "eu", "");
    ZumiRTCStatsService::CreatePeerConnection(1, Config());  // 1
    // One create entry and 300 offers make 301 waiting texts, and none has been refused yet. The
    // next call, the 302nd, is the first to log that the queue is full, so the limit lets in one
    // more than 300.
    for (int i = 0; i < 300; ++i) ZumiRTCStatsService::CreateOffer(1);  // 301
    EXPECT_EQ(Count("Pending Queue Full"), 0u);
    ZumiRTCStatsService::CreateOffer(1);  // 302
    EXPECT_EQ(Count("Pending Queue Full"), 1u);
}

TEST_F(RTCStatsStream, EntriesOfAnEarlierOneToOneCallAreNotSentWithTheNextMeeting) {
    // No meeting has been started at this point, so these two entries belong to no stream.
    ZumiRTCStatsService::CreatePeerConnection(3, Config());
    ZumiRTCStatsService::CreateOffer(3);
    StartAndConnect();
    Connect();
    ASSERT_TRUE(socket->Wait([&] { return !socket->sent.empty(); }));
    // Something sent now arrives after the identity: the identity was the only thing before it.
    ZumiRTCStatsService::SetDevice("mic", "audioinput");
    // Two texts in total: had the earlier create and offer been kept, they would stand between the
    // identity and this device entry, and the checks below would find them.
    ASSERT_TRUE(socket->Wait([&] { return socket->sent.size() == 2; }));
    EXPECT_EQ(Read(socket->Sent()[0])["type"].asString(), "identity");
    EXPECT_EQ(Entry(socket->Sent()[1])[0].asString(), "setDevice");
    EXPECT_TRUE(Entry(socket->Sent()[1])[1].isNull());
}

// The sound starts, and lists and chooses its devices, before any meeting: the meeting's stream
// carries the newest entry of each device and of each choice after its identity, and a device
// listed again in the meeting is not reported twice.
TEST_F(RTCStatsStream, DevicesListedAndChosenBeforeTheMeetingAreReportedOnceInIt) {
    ZumiRTCStatsService::AddDevice("Speaker", "audiooutput", "spk-old");
    ZumiRTCStatsService::SetDevice("mic-1", "audioinput");
    ZumiRTCStatsService::AddDevice("", "audioinput", "nameless");
    ZumiRTCStatsService::AddDevice("Speaker", "audiooutput", "spk");
    ZumiRTCStatsService::SetDevice("mic-2", "audioinput");
    StartAndConnect();
    Connect();
    // The five calls before the meeting leave two entries: "spk" replaces "spk-old", "mic-2"
    // replaces "mic-1", and the device without a name is left out. With the identity that makes
    // three.
    ASSERT_TRUE(socket->Wait([&] { return socket->sent.size() >= 3; }));
    ZumiRTCStatsService::AddDevice("Speaker", "audiooutput", "spk");
    ZumiRTCStatsService::AddDevice("", "audioinput", "nameless");
    // The same name as another type is another device.
    ZumiRTCStatsService::AddDevice("Speaker", "audioinput", "spk-mic");
    // The marker: everything before it has been handed on when it arrives.
    ZumiRTCStatsService::SetDevice("spk", "audiooutput");
    // Both words are needed to know the marker. The listed speaker also contains "audiooutput" but
    // is an addDevice, and the earlier choice is a setDevice but for "audioinput". The last text
    // is examined, so the wait ends when the marker arrives.
    ASSERT_TRUE(socket->Wait([&] {
        return !socket->sent.empty() && socket->sent.back().find("audiooutput") != std::string::npos &&
               socket->sent.back().find("setDevice") != std::string::npos;
    }));
    const auto sent = socket->Sent();
    // Three texts from before, the speaker as an input, and the marker. The repeated speaker and
    // the repeated nameless device would each have made this six.
    ASSERT_EQ(sent.size(), 5u);
    const Json::Value identity = Read(sent[0]);
    EXPECT_EQ(identity["type"].asString(), "identity");
    const Json::Value listed = Entry(sent[1]), chosen = Entry(sent[2]), other = Entry(sent[3]);
    EXPECT_EQ(listed[0].asString(), "addDevice");
    EXPECT_TRUE(listed[1].isNull());
    EXPECT_EQ(listed[2]["deviceName"].asString(), "Speaker");
    EXPECT_EQ(listed[2]["deviceType"].asString(), "audiooutput");
    EXPECT_EQ(listed[2]["deviceId"].asString(), "spk");
    EXPECT_EQ(chosen[0].asString(), "setDevice");
    EXPECT_EQ(chosen[2]["deviceId"].asString(), "mic-2");
    EXPECT_EQ(other[0].asString(), "addDevice");
    EXPECT_EQ(other[2]["deviceType"].asString(), "audioinput");
    EXPECT_EQ(Entry(sent[4])[0].asString(), "setDevice");
    for (const auto& text : sent) EXPECT_EQ(Read(text)["statsSessionId"], identity["statsSessionId"]);
}

// Switching off stops new work but must not strand an open stream: Stop still has to reach the
// socket, and close it once.
TEST_F(RTCStatsStream, StopAfterSwitchingOffStillCloses) {
    StartAndConnect();
    Connect();
    ZumiRTCStatsService::SetEnabled(false, true);
    ZumiRTCStatsService::Stop();
    ASSERT_TRUE(socket->Wait([&] { return socket->closes == 1; }));
    // Events of the closed stream change nothing.
    socket->events.onConnected();
    // The handler was called after the close, from a socket that does not know the stream is over.
    // It must be ignored quietly, without this log line.
    EXPECT_EQ(Count("after service stopped"), 0u);
}

TEST_F(RTCStatsStream, AStartWithoutAnAtOrWhileOffMakesNoStream) {
    ZumiRTCStatsService::Start("no-at-here", "eu", "");
    // The room and the domain are split at the at sign, so a name without one is refused and
    // logged, and no stream is made.
    EXPECT_EQ(Count("ZumiRTCStatsService::Start Error: no-at-here"), 1u);
    ZumiRTCStatsService::SetEnabled(false, true);
    ZumiRTCStatsService::Start("room@conference.meet.test", "eu", "");
    ZumiRTCStatsService::Stop();
    // Stop logs its line when there is a stream to stop. Its absence shows that neither start left
    // one behind.
    EXPECT_EQ(Count("ZumiRTCStatsService::Stop:"), 0u);
    // The handler is set by Connect alone, so an empty one means that the socket was not asked to
    // connect.
    EXPECT_FALSE(socket->events.onConnected);
}

TEST_F(RTCStatsStream, AServerParameterAfterTheCommandIsIgnored) {
    // SetUp has already switched the service on by command, so this call, which is not marked as a
    // command, is logged and dropped. The same value with the mark, further down, does switch it
    // off.
    ZumiRTCStatsService::SetEnabled(false, false);
    EXPECT_TRUE(ZumiRTCStatsService::IsEnabled());
    EXPECT_EQ(Count("ignore as previously being set by uri command"), 1u);
    ZumiRTCStatsService::SetEnabled(false, true);
    EXPECT_FALSE(ZumiRTCStatsService::IsEnabled());
}

TEST_F(RTCStatsStream, TheCreateEntryNeverCarriesCredentials) {
    StartAndConnect();
    ZumiRTCStatsService::CreatePeerConnection(9, Config());
    ZumiRTCStatsService::OnIceCandidate(9, "candidate:1 1 udp 1 10.0.0.1 5000 typ host", "0", 0);
    ZumiRTCStatsService::AddDevice("", "audioinput", "x");
    ZumiRTCStatsService::AddDevice("Mic", "audioinput", "m1");
    ZumiRTCStatsService::AddDevice("Mic", "audioinput", "m1");
    Connect();
    // Six calls are expected to leave four texts: identity, create, candidate and one device. The
    // nameless device gives nothing and the repeated one is reported once.
    ASSERT_TRUE(socket->Wait([&] { return socket->sent.size() == 4; }));
    const auto sent = socket->Sent();
    // Searches the raw messages, so the password would be found under any key and at any depth of
    // the nested text.
    for (const auto& text : sent) EXPECT_EQ(text.find("very-secret-password"), std::string::npos);
    const Json::Value create = Entry(sent[1])[2];
    EXPECT_EQ(create["bundlePolicy"].asString(), "max-bundle");
    EXPECT_EQ(create["sdpSemantics"].asString(), "unified-plan");
    ASSERT_EQ(create["iceServers"].size(), 1u);
    // The server has two addresses, but "urls" is a single text holding the first.
    EXPECT_EQ(create["iceServers"][0]["urls"].asString(), "turn:turn.test:3478?transport=udp");
    EXPECT_EQ(create["iceServers"][0]["username"].asString(), "user-1");
    EXPECT_FALSE(create["iceServers"][0].isMember("credential"));
    const Json::Value candidate = Entry(sent[2])[2];
    // The index is passed as the number 0 but has to travel as the text "0"; a JSON number would
    // fail here.
    EXPECT_TRUE(candidate["sdpMLineIndex"].isString());
    EXPECT_EQ(candidate["sdpMLineIndex"].asString(), "0");
    EXPECT_EQ(Entry(sent[3])[0].asString(), "addDevice");
}

// One value is looked up in four lists of different length. Past the end of a list the text is
// "error": 3 is already too large for gathering but is "disconnected" for the connection. The rows
// 8 and -1 cover values outside every list, on both sides.
TEST(RTCStatsTexts, TheStateTable) {
    struct Row {
        int value;
        const char *connection, *ice, *gathering, *signaling;
    };
    const Row rows[] = {
        {0, "new", "new", "new", "stable"},
        {1, "connecting", "checking", "gathering", "have-local-offer"},
        {2, "connected", "connected", "complete", "have-local-pr-answer"},
        {3, "disconnected", "completed", "error", "have-remote-offer"},
        {4, "failed", "failed", "error", "have-remote-pr-offer"},
        {5, "closed", "disconnected", "error", "closed"},
        {6, "error", "closed", "error", "error"},
        {7, "error", "max", "error", "error"},
        {8, "error", "error", "error", "error"},
        {-1, "error", "error", "error", "error"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ZumiRTCStatsService::ConnectionStateText(r.value), r.connection) << r.value;
        EXPECT_EQ(ZumiRTCStatsService::IceConnectionStateText(r.value), r.ice) << r.value;
        EXPECT_EQ(ZumiRTCStatsService::IceGatheringStateText(r.value), r.gathering) << r.value;
        EXPECT_EQ(ZumiRTCStatsService::SignalingStateText(r.value), r.signaling) << r.value;
    }
}

// Builds a report with one transport, one inbound stream and one codec, with the same time on the
// report and its objects. Just the time, the sent bytes and the packet count vary; the 500
// received bytes and the jitter stay fixed, so they must vanish from a later delta.
scoped_refptr<RTCStatsReport> Report(int64_t timeUs, uint64_t bytesSent, uint32_t packets) {
    auto report = RTCStatsReport::Create(timeUs);
    auto transport = std::make_unique<RTCTransportStats>("T01", timeUs);
    transport->bytesSent = bytesSent;
    transport->bytesReceived = 500;
    report->AddStats(std::move(transport));
    auto inbound = std::make_unique<RTCInboundRtpStreamStats>("IA1", timeUs);
    inbound->kind = "audio";
    inbound->packetsReceived = packets;
    inbound->jitter = 0.25;
    report->AddStats(std::move(inbound));
    auto codec = std::make_unique<RTCCodecStats>("C1", timeUs);
    codec->mimeType = "audio/opus";
    report->AddStats(std::move(codec));
    return report;
}

TEST(RTCStatsDelta, TheFirstHoldsEverythingAndLaterOnesOnlyWhatChanged) {
    auto first = Report(5000000, 100, 10);
    Json::Value delta;
    // A null earlier report means there is nothing to compare with, so the values are written in
    // full.
    ASSERT_TRUE(ZumiRTCStatsService::StatsDelta(*first, nullptr, delta));
    // Report times are in microseconds and the message is in milliseconds: 5000000 becomes 5000.
    EXPECT_EQ(delta["timestamp"].asInt64(), 5000);
    EXPECT_FALSE(delta.isMember("C1")) << "codec objects stay out";
    EXPECT_EQ(delta["T01"]["bytesSent"].asUInt64(), 100u);
    EXPECT_EQ(delta["T01"]["bytesReceived"].asUInt64(), 500u);
    EXPECT_EQ(delta["T01"]["type"].asString(), "transport");
    // The objects have the report's own time, and theirs is written as 0. The id is not repeated
    // inside, since it is already the key.
    EXPECT_EQ(delta["T01"]["timestamp"].asInt(), 0);
    EXPECT_FALSE(delta["T01"].isMember("id"));
    EXPECT_EQ(delta["IA1"]["packetsReceived"].asUInt(), 10u);

    auto second = Report(6000000, 250, 10);
    // The same delta value is passed again on purpose. The exact comparisons below fail if
    // anything of the first call, such as the 500 received bytes, is left in it.
    ASSERT_TRUE(ZumiRTCStatsService::StatsDelta(*second, first.get(), delta));
    EXPECT_EQ(delta["timestamp"].asInt64(), 6000);
    EXPECT_EQ(delta["T01"], Read(R"({"bytesSent": 250, "timestamp": 0})"));
    // The packet count is 10 in both reports, so nothing but the time remains. The object itself
    // still appears.
    EXPECT_EQ(delta["IA1"], Read(R"({"timestamp": 0})"));
}

TEST(RTCStatsDelta, AReportWithoutTimesSendsNothing) {
    // A time of 0 counts as no time, and the function returns false although the objects hold
    // values.
    auto report = Report(0, 1, 1);
    Json::Value delta;
    EXPECT_FALSE(ZumiRTCStatsService::StatsDelta(*report, nullptr, delta));
}

}  // namespace
