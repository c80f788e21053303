// The performance sampler against stand-in sources: a bridge meeting with three bots, peers
// with their own transports, hostile figures, the peers' statistics records, the statistics
// file; the audio-loss view on a virtual clock.
#include <gtest/gtest.h>
#include <gloox/jid.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APDirectoryHooks.h"
#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Network/WebRTC/ZumiEchoStats.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Platform/Clock.h"
#include "support/LogCapture.h"

namespace apsample {
using namespace std::chrono_literals;

const UID kMe("me", "zumi.test", "desk");
const UID kBot1("bot1", "zumi.test", "r1");
const UID kBot2("bot2", "zumi.test", "r2");
const UID kBot3("bot3", "zumi.test", "r3");
const UID kStranger("stranger", "zumi.test", "r9");

template <class T>
bool WaitUntil(T condition, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::shared_ptr<ZumiWebRTCStats> BridgeStats() {
    auto s = std::make_shared<ZumiWebRTCStats>();
    s->audioSendTotals.sentKbps = 40;
    s->videoSendTotals.sentKbps = 900;
    s->audioRecvTotals.receivedKbps = 120;
    s->videoRecvTotals.receivedKbps = 2400;
    s->totalReceivedBytes = 5000;
    s->totalSentBytes = 7000;
    return s;
}

// A peer connection sending feed 0 on SSRC 1111 at 300 + 20 kbps and receiving one camera.
std::shared_ptr<ZumiWebRTCStats> PeerStats(int32_t rtt) {
    auto s = std::make_shared<ZumiWebRTCStats>();
    s->audioSendTotals.sentKbps = 32;
    s->audioRecvTotals.receivedKbps = 30;
    s->videoSendTotals.sentKbps = 320;
    s->videoRecvTotals.receivedKbps = 500;
    s->currentRoundTripTime = rtt;
    VideoSendTrackStats& send = s->videoSendStats["t1"];
    send.trackInfo.trackId = "0_m_camera";
    VideoLayerSendStats& layer = send.layers[1111];
    layer.codec = "VP8";
    layer.frameWidth = 640;
    layer.frameHeight = 360;
    layer.framesPerSecond = 30;
    layer.sentKbps = 300;
    layer.retransmitKbps = 20;
    VideoRecvTrackStats& recv = s->videoRecvStats["r1"];
    recv.trackInfo.trackId = "0_m_camera";
    VideoLayerStats& in = recv.layers[2222];
    in.codec = "VP8";
    in.frameWidth = 1280;
    in.frameHeight = 720;
    in.framesPerSecond = 30;
    in.framesReceived = 100;
    in.receivedKbps = 500;
    return s;
}

// Stand-in sources: a meeting whose users, bridge and transports the test sets.
struct Rig {
    std::mutex lock;
    std::vector<UID> users;
    bool conference = false;
    std::shared_ptr<ZumiWebRTCStats> bridge;
    std::map<UID, std::shared_ptr<ZumiWebRTCStats>> peers;
    std::map<UID, ZumiJitsiEndpointStats> reports;  // what each participant reported last
    std::map<UID, ClientInfo> clients;              // what each user's client told of itself
    std::map<UID, std::shared_ptr<ZumiWebRTCStats>> ofParticipant;  // the bridge's, kept to one participant
    std::vector<std::unique_ptr<CallQualityCommand>> posted;
    std::atomic<int> localPosts{0};

    Rig() {
        UID::SetMyself(kMe);
        APSampleSources s;
        s.conferenceConnected = [this] {
            std::lock_guard g(lock);
            return conference;
        };
        s.conferenceRunning = s.conferenceConnected;
        s.mediaManagerRunning = [] { return true; };
        s.meetingUsers = [this] {
            std::lock_guard g(lock);
            return users;
        };
        s.meetingUserKnown = [this](const UID& uid) {
            std::lock_guard g(lock);
            return std::find(users.begin(), users.end(), uid) != users.end();
        };
        s.conferenceStats = [this] {
            std::lock_guard g(lock);
            return conference ? bridge : nullptr;
        };
        s.isBridgeParticipant = [this](const UID& uid) {
            std::lock_guard g(lock);
            return conference && uid != kMe;
        };
        s.connection = [this](const UID& uid) {
            std::lock_guard g(lock);
            APSampleSources::Connection c;
            if (auto it = peers.find(uid); it != peers.end()) {
                c.present = true;
                c.description = "WebRTC";
                c.stats = it->second;
                c.connected = true;
            }
            return c;
        };
        s.displayName = [](const UID& uid) { return uid.account_name(); };
        s.participantReport = [this](const UID& uid) -> std::optional<ZumiJitsiEndpointStats> {
            std::lock_guard g(lock);
            auto it = reports.find(uid);
            if (it == reports.end()) return std::nullopt;
            return it->second;
        };
        s.clientInfo = [this](const UID& uid) -> std::optional<ClientInfo> {
            std::lock_guard g(lock);
            auto it = clients.find(uid);
            if (it == clients.end()) return std::nullopt;
            return it->second;
        };
        s.participantStats = [this](const UID& uid) -> std::shared_ptr<ZumiWebRTCStats> {
            std::lock_guard g(lock);
            auto it = ofParticipant.find(uid);
            return it == ofParticipant.end() ? nullptr : it->second;
        };
        s.processCpu = [] { return 12; };
        s.networkCondition = [] { return 1; };
        s.networkSection = [](APSystemSnapshot& snapshot) { snapshot.turnServerText = "turn.zumi.test"; };
        s.networkRates = [](int& send, int& receive) {
            send = 2048;
            receive = 4096;
        };
        s.post = [this](CallQualityCommand* command) {
            if (dynamic_cast<CallQualityCommands::LocalUserPerformanceData*>(command)) ++localPosts;
            std::lock_guard g(lock);
            posted.emplace_back(command);
        };
        s.meetingRoomText = [] { return std::string("not in a meeting\r\n"); };
        s.xmppConnected = [] { return true; };
        APSampleSources::Set(s);
        APSystem::StartService();
    }
    ~Rig() {
        if (auto sampler = APSystem::Instance()) sampler->StopService();
        APSampleSources::Set(APSampleSources::Defaults());
        UID::SetMyself(UID());
    }
    template <class T>
    std::vector<T> Taken() {
        std::lock_guard g(lock);
        std::vector<T> out;
        for (auto& c : posted)
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(*t);
        return out;
    }
    void Clear() {
        std::lock_guard g(lock);
        posted.clear();
    }
    std::shared_ptr<APSystem> Sampler() { return APSystem::Instance(); }
    APSystemSnapshot Snapshot() { return Sampler()->GetModel()->Snapshot(); }
};

void BridgeMeeting(Rig& rig) {
    std::lock_guard g(rig.lock);
    rig.users = {kMe, kBot1, kBot2, kBot3};
    rig.conference = true;
    rig.bridge = BridgeStats();
}

TEST(APSystemText, AFrameRateReadsAsItsNumber) {
    const std::pair<double, const char*> cases[] = {
        {30, "30"}, {10, "10"}, {60, "60"}, {20, "20"}, {29.97, "29.97"}, {0.5, "0.5"}, {0, "0"}, {15.000001, "15.000001"},
        {1e21, "1e+21"}, {-2.5, "-2.5"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"}, {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(APNumberText(value), text) << value;
}

TEST(APSystemSample, BridgeMeetingWithThreeBots) {
    Rig rig;
    BridgeMeeting(rig);
    auto sampler = rig.Sampler();
    ASSERT_TRUE(sampler->SamplePerformanceData());
    APSystemSnapshot s = rig.Snapshot();
    ASSERT_EQ(s.users.size(), 4u);
    // The own record mirrors the bridge traffic.
    const APUserPerformance& own = s.users.at(kMe);
    EXPECT_EQ(own.audioSent, 120);
    EXPECT_EQ(own.audioReceived, 40);
    EXPECT_EQ(own.videoSent, 2400);
    EXPECT_EQ(own.videoReceived, 900);
    EXPECT_EQ(own.cpu, 12);
    EXPECT_EQ(own.bytesSent, 7000u);
    EXPECT_EQ(s.bridgeUpload, 940);
    EXPECT_EQ(s.bridgeDownload, 2520);
    EXPECT_EQ(s.users.at(kBot1).outboundMediaFlow, kMediaFlowJitsiVideobridge);

    auto performances = rig.Taken<CallQualityCommands::UserPerformanceData>();
    ASSERT_EQ(performances.size(), 3u);
    std::set<UID> reported;
    for (const auto& p : performances) reported.insert(p.peer);
    EXPECT_EQ(reported, (std::set<UID>{kBot1, kBot2, kBot3}));
    auto locals = rig.Taken<CallQualityCommands::LocalUserPerformanceData>();
    ASSERT_EQ(locals.size(), 1u);
    EXPECT_EQ(locals[0].upKbps, 0.f);
    EXPECT_EQ(locals[0].downKbps, 0.f);
    EXPECT_EQ(rig.Taken<CallQualityCommands::JitsiPerformanceData>().size(), 1u);
    // Network 2048 >> 10 = 2, 4096 >> 10 = 4, plus the bridge.
    EXPECT_EQ(s.totalSent, 2 + 940);
    EXPECT_EQ(s.totalReceived, 4 + 2520);

    // The next sample's local command carries this sample's totals; a departed bot leaves.
    rig.Clear();
    {
        std::lock_guard g(rig.lock);
        rig.users = {kMe, kBot1, kBot3};
    }
    ASSERT_TRUE(sampler->SamplePerformanceData());
    locals = rig.Taken<CallQualityCommands::LocalUserPerformanceData>();
    ASSERT_EQ(locals.size(), 1u);
    EXPECT_EQ(locals[0].upKbps, 942.f);
    EXPECT_EQ(locals[0].downKbps, 2524.f);
    EXPECT_EQ(rig.Taken<CallQualityCommands::UserPerformanceData>().size(), 2u);
    s = rig.Snapshot();
    EXPECT_EQ(s.users.size(), 3u);
    EXPECT_EQ(s.users.count(kBot2), 0u);
}

// In a conference each participant's row carries what that participant last reported of its
// connection to the bridge, while the report is recent; the own row carries the figures this
// client last sent. Controls: a report older than 30 s changes nothing, a participant without
// one keeps zeros; a report's figures outside their fields are held to them.
TEST(APSystemSample, TheParticipantsOwnReportsGiveTheirBridgeFigures) {
    Rig rig;
    BridgeMeeting(rig);
    const auto now = zplat::SteadyNow();
    const UID kBot4("bot4", "zumi.test", "r4");
    {
        std::lock_guard g(rig.lock);
        rig.users.push_back(kBot4);
        ZumiJitsiEndpointStats own;
        own.rtt = 45, own.uploadLoss = 2, own.downloadLoss = 3, own.uploadBitrate = 940, own.downloadBitrate = 2500;
        own.received = now;
        rig.reports[kMe] = own;
        ZumiJitsiEndpointStats fresh;
        fresh.rtt = 80, fresh.uploadLoss = 1, fresh.downloadLoss = 4, fresh.uploadBitrate = 700, fresh.downloadBitrate = 1500;
        fresh.serverRegion = "eu-west";
        fresh.cpuLoad = 37.9;
        fresh.availableIncoming = 3000;
        fresh.availableOutgoing = 1200;
        fresh.useProxy = true;
        fresh.networkCondition = 2;
        fresh.received = now;
        rig.reports[kBot1] = fresh;
        ZumiJitsiEndpointStats stale = fresh;
        stale.received = now - std::chrono::seconds(31);
        rig.reports[kBot2] = stale;
        ZumiJitsiEndpointStats wild;
        wild.rtt = -5;
        wild.cpuLoad = std::numeric_limits<double>::infinity();
        wild.availableIncoming = std::numeric_limits<uint32_t>::max();
        wild.received = now;
        rig.reports[kBot4] = wild;
    }
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    const APSystemSnapshot s = rig.Snapshot();
    struct Row {
        const char* who;
        UID uid;
        uint32_t rtt;
        int upLoss, downLoss, up, down, cpu, availableIncoming, availableOutgoing, condition;
        const char* region;
        const char* proxy;
    };
    const int most = std::numeric_limits<int>::max();
    const Row rows[] = {
        {"own", kMe, 45, 2, 3, 940, 2500, 12, 0, 0, 1, "", ""},
        {"fresh report", kBot1, 80, 1, 4, 700, 1500, 37, 3000, 1200, 2, "eu-west", "(using proxy)"},
        {"stale report", kBot2, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"no report", kBot3, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"figures out of range", kBot4, 0, 0, 0, 0, 0, 0, most, 0, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        ASSERT_EQ(s.users.count(row.uid), 1u);
        const APUserPerformance& u = s.users.at(row.uid);
        EXPECT_EQ(u.bridgeRoundTrip, row.rtt);
        EXPECT_EQ(u.bridgeUploadLoss, row.upLoss);
        EXPECT_EQ(u.bridgeDownloadLoss, row.downLoss);
        EXPECT_EQ(u.bridgeUpload, row.up);
        EXPECT_EQ(u.bridgeDownload, row.down);
        EXPECT_EQ(u.cpu, row.cpu);
        EXPECT_EQ(u.availableIncoming, row.availableIncoming);
        EXPECT_EQ(u.availableOutgoing, row.availableOutgoing);
        EXPECT_EQ(u.networkCondition, row.condition);
        EXPECT_EQ(u.bridgeRegion, row.region);
        EXPECT_EQ(u.proxyText, row.proxy);
    }
}

// Each row names the operating system and version its user's client told of itself, a long
// text of the peer's cut at a character's end; the control: a client that told nothing reads
// "unknown" with no version, and a client that stops telling loses its figures again.
TEST(APSystemSample, EachRowNamesTheClientItsUserRuns) {
    Rig rig;
    BridgeMeeting(rig);
    const std::string longName = std::string(63, 'x') + "\u00e9" + std::string(40, 'y');  // é across byte 64
    {
        std::lock_guard g(rig.lock);
        rig.clients[kBot1] = ClientInfo{"Linux 6.1", "Zumi", "4.2.0"};
        rig.clients[kBot2] = ClientInfo{"Windows 11", longName, "1"};
    }
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    APSystemSnapshot s = rig.Snapshot();
    EXPECT_EQ(s.users.at(kBot1).os, "Linux 6.1");
    EXPECT_EQ(s.users.at(kBot1).version, "Zumi 4.2.0");
    EXPECT_EQ(s.users.at(kBot2).version, std::string(63, 'x') + " 1");
    EXPECT_EQ(s.users.at(kBot3).os, "unknown");
    EXPECT_EQ(s.users.at(kBot3).version, "");
    EXPECT_NE(s.GetUserText(kBot1, false).find("OS = Linux 6.1, version = Zumi 4.2.0"), std::string::npos)
        << s.GetUserText(kBot1, false);
    {
        std::lock_guard g(rig.lock);
        rig.clients.erase(kBot1);
    }
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    s = rig.Snapshot();
    EXPECT_EQ(s.users.at(kBot1).os, "unknown");
    EXPECT_EQ(s.users.at(kBot1).version, "");
}

// In a conference each participant's row carries what the bridge forwards of that participant:
// its audio and video rates, its camera's picture, its dropped frames and jitter, reached over
// the bridge. The control: a participant of whom the bridge forwards nothing keeps zeros.
TEST(APSystemSample, EachParticipantsRowCarriesWhatTheBridgeForwardsOfIt) {
    Rig rig;
    BridgeMeeting(rig);
    auto bot1 = std::make_shared<ZumiWebRTCStats>();
    bot1->audioRecvTotals.receivedKbps = 64;
    bot1->audioRecvTotals.jitter = 0.02;
    bot1->audioRecvTotals.totalBytesReceived = 1000;
    bot1->videoRecvTotals.receivedKbps = 800;
    bot1->videoRecvTotals.framesDropped = 5;
    bot1->videoRecvTotals.totalBytesReceived = 90000;
    VideoRecvTrackStats& camera = bot1->videoRecvStats["0_m_bot1"];
    camera.trackInfo.trackId = "0_m_bot1";
    VideoLayerStats& layer = camera.layers[3333];
    layer.codec = "VP8";
    layer.frameWidth = 1280;
    layer.frameHeight = 720;
    layer.framesPerSecond = 30;
    layer.framesReceived = 100;
    layer.receivedKbps = 800;
    {
        std::lock_guard g(rig.lock);
        rig.ofParticipant[kBot1] = bot1;
    }
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    const APSystemSnapshot s = rig.Snapshot();
    const APUserPerformance& forwarded = s.users.at(kBot1);
    EXPECT_EQ(forwarded.audioReceived, 64);
    EXPECT_EQ(forwarded.videoReceived, 800);
    EXPECT_EQ(forwarded.inboundMediaFlow, kMediaFlowJitsiVideobridge);
    ASSERT_EQ(forwarded.inboundFeeds.count(0), 1u);
    EXPECT_EQ(forwarded.inboundFeeds.at(0).stream.width, 1280);
    EXPECT_EQ(forwarded.inboundFeeds.at(0).stream.mediaFlow, kMediaFlowJitsiVideobridge);
    EXPECT_EQ(forwarded.framesDropped, 5);
    EXPECT_EQ(forwarded.participantJitter, 20);
    EXPECT_EQ(forwarded.bytesReceived, 91000u);
    const APUserPerformance& silent = s.users.at(kBot2);
    EXPECT_EQ(silent.audioReceived, 0);
    EXPECT_EQ(silent.videoReceived, 0);
    EXPECT_NE(silent.inboundMediaFlow, kMediaFlowJitsiVideobridge);
    EXPECT_TRUE(silent.inboundFeeds.empty());
    EXPECT_EQ(silent.framesDropped, 0);
}

// The program's source reads the reports of the running conference; none without one.
TEST(APSystemSources, TheProgramReadsTheReportsOfTheRunningConference) {
    const auto read = APSampleSources::Defaults().participantReport;
    ASSERT_TRUE(read);
    ZumiStartJitsiMeetService();
    ASSERT_TRUE(ZumiService<ZumiJitsiMeetService>::Instance());
    const ZumiConferenceBridgeHooks saved = ZumiConferenceBridgeHooks::Get();
    ZumiConferenceBridgeHooks hooks = saved;
    hooks.participantReport = [](const UID& uid) -> std::optional<ZumiJitsiEndpointStats> {
        if (uid != kBot1) return std::nullopt;
        ZumiJitsiEndpointStats r;
        r.rtt = 80;
        return r;
    };
    ZumiConferenceBridgeHooks::Set(hooks);
    const auto bot1 = read(kBot1);
    ASSERT_TRUE(bot1.has_value());
    EXPECT_EQ(bot1->rtt, 80);
    EXPECT_FALSE(read(kBot2).has_value());
    ZumiService<ZumiJitsiMeetService>::Instance()->StopService();
    EXPECT_FALSE(read(kBot1).has_value());
    ZumiConferenceBridgeHooks::Set(saved);
}

TEST(APSystemSample, StatsJsonOfTheBridgeMeetingAndOfPeers) {
    Rig rig;
    BridgeMeeting(rig);
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    Json::Value doc = rig.Snapshot().GetStatsJson();
    for (const UID& uid : {kMe, kBot1, kBot2, kBot3}) EXPECT_TRUE(doc.isMember(uid.jid()->full())) << uid;
    EXPECT_EQ(doc.size(), 7u);
    EXPECT_EQ(doc["turn_server"], "turn.zumi.test");
    EXPECT_EQ(doc["xmpp"]["connection_type"], "HTTP");
    EXPECT_EQ(doc["xmpp"]["host"], "zumi.test");
    EXPECT_TRUE(doc[kBot1.jid()->full()].isMember("videobridge_rtt"));

    // Three peers that each receive the same local stream: one stream, three receivers, the
    // send rates summed; each peer carries its own round trip.
    {
        std::lock_guard g(rig.lock);
        rig.conference = false;
        rig.peers = {{kBot1, PeerStats(40)}, {kBot2, PeerStats(50)}, {kBot3, PeerStats(60)}};
    }
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    doc = rig.Snapshot().GetStatsJson();
    const Json::Value& stream = doc[kMe.jid()->full()]["video"]["outbound_feeds"]["0"]["1111"];
    EXPECT_EQ(stream["send_to_num_users"], 3);
    EXPECT_EQ(stream["video_send_kbps"].asDouble(), 960.0);
    EXPECT_EQ(doc[kMe.jid()->full()]["video"].size(), 1u);
    const Json::Value& peer = doc[kBot2.jid()->full()];
    EXPECT_EQ(peer["p2p_rtt"], 50);
    EXPECT_FALSE(peer.isMember("videobridge_rtt"));
    EXPECT_EQ(peer["p2p_connection_type"], "WebRTC");
    ASSERT_EQ(peer["video"]["inbound_feeds"].size(), 1u);
    EXPECT_EQ(peer["video"]["inbound_feeds"][0]["width"], 1280);
    EXPECT_EQ(peer["video"]["inbound_feeds"][0]["media_flow"], "p2p_webrtc");
    // The peers' camera goes to the call-quality commands.
    for (const auto& c : rig.Taken<CallQualityCommands::UserPerformanceData>())
        if (c.peer == kBot2 && c.videoDelay == 50) EXPECT_EQ(c.width, 1280);
}

TEST(APSystemSample, BridgeLossFromTheCounters) {
    EXPECT_DOUBLE_EQ(APSystem::LossSince(10, 990, 0, 0), 0.01);
    EXPECT_DOUBLE_EQ(APSystem::LossSince(20, 1980, 10, 990), 0.01);
    EXPECT_EQ(APSystem::LossSince(10, 2000, 10, 990), 0.0);  // the lost counter did not grow
    EXPECT_EQ(APSystem::LossSince(20, 990, 10, 990), 0.0);   // nor the received one

    Rig rig;
    BridgeMeeting(rig);
    rig.bridge->audioRecvTotals.packetsLost = 10;
    rig.bridge->audioRecvTotals.packetsReceived = 990;
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    EXPECT_DOUBLE_EQ(rig.Snapshot().bridgeDownloadLoss, 0.01);
    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    EXPECT_EQ(rig.Snapshot().bridgeDownloadLoss, 0.0);
}

// The bridge's own statistics go to the log in each sample only when the command line asked
// for them; a sample without a conference writes none either way.
TEST(APSystemSample, BridgeStatisticsAreLoggedOnlyWhenAskedFor) {
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "asked for" : "not asked for");
        zumi_test::LogCapture log;
        settings.rtcstatsVerbose = verbose;
        Rig rig;
        ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
        EXPECT_FALSE(log.Has("APSystem::SampleStatisticsJitsi: "));
        BridgeMeeting(rig);
        ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
        // The statistics' own text (the log writes its line breaks as \n).
        EXPECT_EQ(log.Has("APSystem::SampleStatisticsJitsi: {"), verbose);
        EXPECT_EQ(log.Has("totalSentBytes: 7000,"), verbose);
    }
    settings.rtcstatsVerbose = false;
}

// The sampler asks the conference which feed a track of the bridge's digest is, while the
// conference's queue, holding the conference's lock, reads that digest (as its statistics
// broadcast does every three seconds). Were the digest's lock held across the question, each
// side would wait for the other for ever; the queue here gives up after a bound instead, so
// that the test ends either way, and says whether it got the digest.
TEST(APSystemSample, TheConferenceIsAskedAboutATrackWhileItsQueueReadsTheDigest) {
    Rig rig;
    BridgeMeeting(rig);
    // A received track whose id says nothing of its feed: only the conference knows it.
    const std::string track = "d41c9e-video";
    VideoLayerStats& layer = rig.bridge->videoRecvStats["r1"].layers[3333];
    rig.bridge->videoRecvStats["r1"].trackInfo.trackId = track;
    layer.frameWidth = 640;
    layer.frameHeight = 360;
    layer.framesReceived = 10;

    ZumiStartJitsiMeetService();
    const auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    struct Stop {
        std::shared_ptr<ZumiJitsiMeetService> service;
        ~Stop() { service->StopService(); }
    } stop{conference};
    ZumiJitsiParticipant bot;
    bot.uid = kBot1;
    bot.realJid = kBot1.jid()->full();
    bot.nick = "b1";
    bot.announcesSourceNames = true;
    ZumiJitsiParticipant::Feed feed;
    feed.feedId = 7;
    feed.feedType = kFeedTypeAuxCamera;
    feed.sourceName = "b1-v7";
    bot.feeds.push_back(feed);
    conference->p_StoreParticipant(bot);
    conference->p_SetMsidOwner("", track, kBot1, "b1-v7");

    const std::shared_ptr<ZumiWebRTCStats> digest = rig.bridge;
    const auto ask = APSampleSources::Defaults().trackFeed;
    std::atomic<int> asked{0}, readMeanwhile{0};
    APSampleSources sources = APSampleSources::Get();
    sources.trackFeed = [&](const std::string& trackId, unsigned char* feed, FeedType_t* type) {
        ++asked;
        auto holding = std::make_shared<std::promise<void>>();
        auto read = std::make_shared<std::promise<bool>>();
        auto readDone = read->get_future();
        conference->Post([digest, holding, read](ZumiJitsiMeetService&) {
            holding->set_value();
            const bool taken = WaitUntil([&] { return digest->Lock().try_lock(); }, 20s);
            if (taken) {
                (void)digest->GetVideoTotals();
                digest->Lock().unlock();
            }
            read->set_value(taken);
        });
        // The question comes once the queue holds the conference's lock; it is answered
        // when the queue's task is over.
        if (holding->get_future().wait_for(60s) != std::future_status::ready) return false;
        const bool known = ask(trackId, feed, type);
        if (readDone.wait_for(60s) == std::future_status::ready && readDone.get()) ++readMeanwhile;
        return known;
    };
    APSampleSources::Set(sources);

    ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(readMeanwhile.load(), asked.load());
    // The conference's answer places the track.
    const APUserPerformance own = rig.Snapshot().users.at(kMe);
    ASSERT_EQ(own.inboundFeeds.count(7), 1u);
    EXPECT_EQ(own.inboundFeeds.at(7).feedType, kFeedTypeAuxCamera);
    EXPECT_EQ(own.inboundFeeds.at(7).stream.width, 640);
}

// Records as they arrive, unchecked: each value stands in its unit as the peer sent it.
ZumiNetStats::ZumiPeerStats Record(std::map<int, int64_t> units) {
    ZumiNetStats::ZumiPeerStats r;
    for (const auto& [unit, value] : units) r[unit] = static_cast<uint64_t>(value);
    return r;
}

TEST(APSystemSample, ConnectionKindOfThePeersRecords) {
    // Each case follows a record that left "Relay HTTP" in the field.
    struct Case {
        std::map<int, int64_t> units;
        std::string expected;
    } cases[] = {
        {{{7, 3}}, ""},                               // direct empties the field
        {{{7, 10}, {9, 3}, {8, 1}}, "Relay UDP"},     // whatever the tunnel flag says
        {{{7, 10}, {8, 1}}, "Relay HTTPS"},
        {{{7, 12}}, "WebRTC"},
        {{{7, 5}}, "Relay HTTP"},                     // any other kind leaves it
    };
    for (const Case& c : cases) {
        Rig rig;
        {
            std::lock_guard g(rig.lock);
            rig.users = {kMe, kBot1};
        }
        auto sampler = rig.Sampler();
        ASSERT_TRUE(sampler->SamplePerformanceData());
        sampler->OnPeerStats(kBot1, Record({{7, 10}}));
        ASSERT_TRUE(sampler->SamplePerformanceData());
        ASSERT_EQ(rig.Snapshot().users.at(kBot1).remoteConnectionType, "Relay HTTP");
        rig.Clear();
        sampler->OnPeerStats(kBot1, Record(c.units));
        ASSERT_TRUE(sampler->SamplePerformanceData());
        EXPECT_EQ(rig.Snapshot().users.at(kBot1).remoteConnectionType, c.expected) << c.units.at(7);
        EXPECT_EQ(rig.Taken<CallQualityCommands::StatDataPacket>().size(), 1u);
    }
}

TEST(APSystemSample, RecordsOfAPeerOutsideTheMeetingChangeNothing) {
    Rig rig;
    {
        std::lock_guard g(rig.lock);
        rig.users = {kMe, kBot1};
    }
    auto sampler = rig.Sampler();
    ASSERT_TRUE(sampler->SamplePerformanceData());
    rig.Clear();
    sampler->OnPeerStats(kStranger, Record({{0, 50}, {7, 12}}));
    ASSERT_TRUE(sampler->SamplePerformanceData());
    const APSystemSnapshot s = rig.Snapshot();
    EXPECT_EQ(s.users.size(), 2u);
    EXPECT_EQ(s.users.count(kStranger), 0u);
    EXPECT_TRUE(rig.Taken<CallQualityCommands::StatDataPacket>().empty());
}

TEST(APSystemHostile, FiguresOutOfTheirFieldsAreClampedAndTheChainGoesOn) {
    Rig rig;
    auto bad = PeerStats(-1);
    bad->audioRecvTotals.receivedKbps = 70000;
    bad->audioRecvTotals.fractionLost = std::numeric_limits<double>::quiet_NaN();
    bad->audioRecvTotals.jitter = std::numeric_limits<double>::infinity();
    bad->audioSendTotals.remoteLossFraction = std::numeric_limits<double>::quiet_NaN();
    {
        std::lock_guard g(rig.lock);
        rig.users = {kMe, kBot1};
        rig.peers = {{kBot1, bad}};
    }
    auto sampler = rig.Sampler();
    sampler->StartSample();
    ASSERT_TRUE(WaitUntil([&] { return rig.localPosts.load() >= 1; }));
    sampler->OnPeerStats(kBot1, Record({{1, 70000}, {2, -1}, {0, 300}, {11, 70000}}));
    // The next sample still comes.
    ASSERT_TRUE(WaitUntil([&] { return rig.localPosts.load() >= 3; }));
    EXPECT_TRUE(sampler->IsSampling());
    const auto perf = rig.Taken<CallQualityCommands::UserPerformanceData>();
    ASSERT_FALSE(perf.empty());
    EXPECT_EQ(perf.back().audioKbps, 65535);
    EXPECT_EQ(perf.back().audioLoss, 0.0);
    const APSystemSnapshot s = rig.Snapshot();
    const APUserPerformance& peer = s.users.at(kBot1);
    EXPECT_EQ(peer.jitterBuffer, 0);
    EXPECT_EQ(peer.reportedAudioLoss.value_or(-1), 0.0);
    EXPECT_LE(peer.measuredUpload, 65535);
    EXPECT_GE(peer.measuredDownload, 0);
    EXPECT_LE(peer.cpu, 255);
    const auto stat = rig.Taken<CallQualityCommands::StatDataPacket>();
    ASSERT_FALSE(stat.empty());
    EXPECT_LE(stat.back().availableIncoming, 65535);
}

// The call report's available outgoing bitrate of the bridge transport is a 16-bit figure: an
// estimate beyond it (a fast LAN) reads as the most it holds, not as its low bits, while the
// own row of the statistics keeps the whole estimate. Controls: estimates that fit pass as they are.
TEST(APSystemHostile, ABridgeEstimateBeyondSixteenBitsReadsAsTheMostTheReportHolds) {
    const struct {
        int32_t estimate;
        int reported;
    } cases[] = {{1200, 1200}, {65535, 65535}, {65536, 65535}, {100000, 65535}, {3000000, 65535}};
    for (const auto& c : cases) {
        Rig rig;
        BridgeMeeting(rig);
        {
            std::lock_guard g(rig.lock);
            for (int i = 0; i < 5; ++i) rig.bridge->availableOutgoingBitrateCircBuffer.push_front(c.estimate);
        }
        ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
        const auto locals = rig.Taken<CallQualityCommands::LocalUserPerformanceData>();
        ASSERT_EQ(locals.size(), 1u);
        EXPECT_EQ(locals[0].availableOutgoing, c.reported) << c.estimate;
        EXPECT_EQ(rig.Snapshot().users.at(kMe).availableOutgoing, c.estimate);
    }
}

TEST(APSystemHostile, ThePeerRecordQueueStaysBoundedWhileNoChainDrainsIt) {
    Rig rig;
    auto sampler = rig.Sampler();
    for (int i = 0; i < 100000; ++i) {
        const UID peer("peer" + std::to_string(i % 500), "zumi.test", "r");
        sampler->OnPeerStats(peer, Record({{0, i % 100}}));
    }
    EXPECT_LE(sampler->QueuedPeerStats(), APSystem::kMaxQueuedPeerStats);
    // One peer sending again and again keeps one entry.
    for (int i = 0; i < 1000; ++i) sampler->OnPeerStats(kBot1, Record({{0, i % 100}}));
    EXPECT_LE(sampler->QueuedPeerStats(), APSystem::kMaxQueuedPeerStats);
}

TEST(APSystemChain, StartingTwiceRunsOneChainOnTheVirtualClock) {
    auto now = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
    zplat::SetSteadyClockForTesting([now] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
    });
    {
        Rig rig;
        {
            std::lock_guard g(rig.lock);
            rig.users = {kMe, kBot1};
        }
        auto sampler = rig.Sampler();
        sampler->StartSample();
        sampler->StartSample();
        ASSERT_TRUE(WaitUntil([&] { return rig.localPosts.load() >= 1; }));
        for (int step = 2; step <= 4; ++step) {
            // The chain schedules its next sample once the last one has ended: a clock moved on
            // before that leaves the next one a full period ahead, so it is moved on again after
            // a while without a sample.
            *now += 1000;
            auto pushed = std::chrono::steady_clock::now();
            ASSERT_TRUE(WaitUntil([&] {
                if (rig.localPosts.load() >= step) return true;
                if (std::chrono::steady_clock::now() - pushed > std::chrono::milliseconds(500)) {
                    *now += 1000;
                    pushed = std::chrono::steady_clock::now();
                }
                return false;
            })) << step;
            EXPECT_EQ(rig.localPosts.load(), step);
        }
    }
    zplat::SetSteadyClockForTesting(nullptr);
}

TEST(APSystemChain, WithoutAnOwnUserTheChainEndsAndStartsAgain) {
    Rig rig;
    UID::SetMyself(UID());
    auto sampler = rig.Sampler();
    sampler->StartSample();
    ASSERT_TRUE(WaitUntil([&] { return !sampler->IsSampling(); }));
    EXPECT_EQ(rig.localPosts.load(), 0);
    UID::SetMyself(kMe);
    {
        std::lock_guard g(rig.lock);
        rig.users = {kMe};
    }
    sampler->StartSample();
    EXPECT_TRUE(WaitUntil([&] { return rig.localPosts.load() >= 1; }));
}

// Each sample carries the service region the client was placed in and its public address as
// the region service saw it, as they stand at that sample; the control: before the region
// service answered both are empty.
TEST(APSystemSample, TheNetworkSectionCarriesTheServiceRegionAndThePublicAddress) {
    Rig rig;
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    const auto setRegion = [&](const std::string& region, const std::string& ip) {
        std::lock_guard<std::mutex> g(settings.regionLock);
        settings.region = region;
        settings.regionIp = ip;
    };
    const std::string savedRegion = settings.GetRegion(), savedIp = settings.GetRegionIp();
    const std::pair<const char*, const char*> cases[] = {{"", ""}, {"eu-west", "203.0.113.7"}, {"us-east", "198.51.100.2"}};
    for (const auto& [region, ip] : cases) {
        setRegion(region, ip);
        ASSERT_TRUE(rig.Sampler()->SamplePerformanceData());
        EXPECT_EQ(rig.Snapshot().region, region);
        EXPECT_EQ(rig.Snapshot().publicAddress, ip);
    }
    setRegion(savedRegion, savedIp);
}

TEST(APSystemFile, StatisticsFileOutsideAMeeting) {
    Rig rig;
    char dir[] = "/tmp/apstatsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/zumiStats.txt";
    auto sampler = rig.Sampler();
    sampler->RequestNetworkStats(path);
    ASSERT_TRUE(sampler->SamplePerformanceData());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = text.str();
    // Outside a meeting there is no own record and no local command, so no file yet.
    EXPECT_TRUE(file.empty());
    {
        std::lock_guard g(rig.lock);
        rig.users = {kMe};
    }
    ASSERT_TRUE(sampler->SamplePerformanceData());
    std::ifstream again(path, std::ios::binary);
    std::stringstream t2;
    t2 << again.rdbuf();
    const std::string written = t2.str();
    EXPECT_NE(written.find("relay not connected\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("TURN not connected \r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("(HTTP)"), std::string::npos) << written;
    EXPECT_NE(written.find("Meeting Mode\r\nnot in a meeting\r\n"), std::string::npos) << written;
    std::remove(path.c_str());
    ::rmdir(dir);
}

// ---- The audio-loss view ----

struct LossRig {
    std::shared_ptr<uint64_t> now = std::make_shared<uint64_t>(10'000'000);
    std::vector<std::pair<UID, bool>> mesh;
    std::vector<bool> conference;
    std::shared_ptr<APAudioLoss> view;
    LossRig() {
        APAudioCodecReceivers r;
        r.meshUser = [this](const UID& uid, bool prefer) {
            mesh.emplace_back(uid, prefer);
            return true;
        };
        r.conference = [this](bool prefer) {
            conference.push_back(prefer);
            return true;
        };
        APAudioCodecReceivers::Set(r);
        auto clock = now;
        view = std::make_shared<APAudioLoss>([clock] { return *clock; });
    }
    ~LossRig() { APAudioCodecReceivers::Set(APAudioCodecReceivers::Defaults()); }
    void Feed(std::optional<double> conferenceLoss, std::optional<double> peerLoss, double audioLoss = 0) {
        APSystemSnapshot s;
        s.conferenceReportedAudioLoss = conferenceLoss;
        s.users[kBot1].reportedAudioLoss = peerLoss;
        s.users[kBot1].audioLoss = audioLoss;
        const APModelChangeSystemUpdate change(s);
        view->OnSystemUpdate(&change);
    }
};

TEST(APAudioLossView, ConferenceBoundsAreExclusive) {
    struct Case {
        double loss;
        bool prefer;
    } cases[] = {{0.14, false}, {0.5, true}, {0.7, false}, {0.699, true}, {0.0, false}};
    for (const Case& c : cases) {
        LossRig rig;
        rig.Feed(c.loss, std::nullopt);
        ASSERT_EQ(rig.conference.size(), 1u) << c.loss;
        EXPECT_EQ(rig.conference[0], c.prefer) << c.loss;
        // At most once every 5000 ms.
        *rig.now += 4000;
        rig.Feed(c.loss, std::nullopt);
        EXPECT_EQ(rig.conference.size(), 1u);
        *rig.now += 1001;
        rig.Feed(c.loss, std::nullopt);
        EXPECT_EQ(rig.conference.size(), 2u);
    }
}

TEST(APAudioLossView, APeersFiveLossesDecideAndTheWindowMoves) {
    LossRig rig;
    const double first[] = {0.01, 0.02, 0.09, 0.03, 0.02};
    for (double loss : first) {
        EXPECT_TRUE(rig.mesh.empty());
        rig.Feed(std::nullopt, loss, loss);
        *rig.now += 1000;
    }
    ASSERT_EQ(rig.mesh.size(), 1u);
    EXPECT_EQ(rig.mesh[0], std::make_pair(kBot1, true));
    EXPECT_DOUBLE_EQ(rig.view->GetAudioLoss(kBot1), 0.02);
    EXPECT_EQ(rig.view->GetAudioLoss(kStranger), 0.0);
    // Two samples within 5 s add nothing, though the last loss follows every sample.
    rig.Feed(std::nullopt, 0.5, 0.3);
    *rig.now += 1000;
    rig.Feed(std::nullopt, 0.5, 0.4);
    EXPECT_EQ(rig.mesh.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.view->GetAudioLoss(kBot1), 0.4);
    // Values at 5 s intervals: 0.09 is the oldest but two; it leaves after three more.
    std::vector<bool> decisions;
    for (int i = 0; i < 3; ++i) {
        *rig.now += 5001;
        rig.Feed(std::nullopt, 0.02);
    }
    ASSERT_EQ(rig.mesh.size(), 4u);
    EXPECT_TRUE(rig.mesh[1].second);  // 0.02 0.09 0.03 0.02 0.02
    EXPECT_TRUE(rig.mesh[2].second);  // 0.09 0.03 0.02 0.02 0.02
    EXPECT_FALSE(rig.mesh[3].second);
}

TEST(APAudioLossView, ASampleWithoutAReportStartsTheCountAgain) {
    LossRig rig;
    for (int i = 0; i < 4; ++i) {
        rig.Feed(std::nullopt, 0.2);
        *rig.now += 1000;
    }
    rig.Feed(std::nullopt, std::nullopt);
    for (int i = 0; i < 4; ++i) {
        *rig.now += 1000;
        rig.Feed(std::nullopt, 0.2);
    }
    EXPECT_TRUE(rig.mesh.empty());
    *rig.now += 1000;
    rig.Feed(std::nullopt, 0.2);
    ASSERT_EQ(rig.mesh.size(), 1u);
    EXPECT_TRUE(rig.mesh[0].second);
    rig.view->OnSystemUpdate(nullptr);
}

// The program's network section takes the directory connection's address while it is up;
// down, or with nobody to tell, the sample has none.
TEST(APSystemSources, TheNetworkSectionTakesTheDirectoryAddressWhileConnected) {
    const APDirectoryHooks saved = APDirectoryHooks::Get();
    struct Case {
        bool hook, connected;
        const char* address;
    };
    for (const Case& c : {Case{true, true, "xmpp.zumi.test:5222"}, Case{true, false, ""}, Case{false, false, ""}}) {
        APDirectoryHooks hooks;
        if (c.hook) {
            hooks.connected = [connected = c.connected] { return connected; };
            hooks.address = [] { return std::string("xmpp.zumi.test:5222"); };
        }
        APDirectoryHooks::Set(hooks);
        APSystemSnapshot snapshot;
        snapshot.directoryAddress = "left from before";
        APSampleSources::Defaults().networkSection(snapshot);
        EXPECT_EQ(snapshot.directoryAddress, c.address) << c.hook << c.connected;
    }
    APDirectoryHooks::Set(saved);
}

}  // namespace
