// The echo test's statistics: samples from canned reports, per-second rates, the audio
// loss and the relayed path.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "Network/WebRTC/ZumiEchoStats.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "support/IdleConnection.h"

namespace {

using namespace zrtc;

std::unique_ptr<RTCLocalIceCandidateStats> Relay(const std::string& id, const std::string& ip,
                                                 const std::string& protocol, const char* network = nullptr) {
    auto c = std::make_unique<RTCLocalIceCandidateStats>(id, 1000);
    c->ip = ip;
    c->relayProtocol = protocol;
    if (network) c->networkType = network;
    return c;
}

TEST(EchoStatsSample, TheRelayPathPrefersUdpThenTcp) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> candidates;  // ip, protocol
        std::string path;
    };
    const std::vector<Case> cases = {
        {{{"10.0.0.1", "tls"}, {"10.0.0.2", "tcp"}, {"10.0.0.3", "tls"}}, "10.0.0.2 tcp "},
        {{{"10.0.0.1", "tcp"}, {"10.0.0.2", "udp"}, {"10.0.0.3", "tcp"}, {"10.0.0.4", "udp"}}, "10.0.0.2 udp "},
        {{{"10.0.0.1", "tls"}, {"10.0.0.2", "tls"}}, "10.0.0.2 tls "},
        {{}, ""},
    };
    for (const Case& c : cases) {
        auto report = RTCStatsReport::Create(1000);
        int n = 0;
        for (auto& [ip, protocol] : c.candidates) report->AddStats(Relay("c" + std::to_string(n++), ip, protocol));
        // A host candidate carries no relay protocol and is never the path.
        auto host = std::make_unique<RTCLocalIceCandidateStats>("host", 1000);
        host->ip = "192.168.1.5";
        report->AddStats(std::move(host));
        EXPECT_EQ(ExtractEchoSample(*report, true).relayPath, c.path);
    }
}

TEST(EchoStatsSample, TheNetworkTypeCompletesThePath) {
    auto report = RTCStatsReport::Create(1000);
    report->AddStats(Relay("c", "203.0.113.9", "udp", "ethernet"));
    EXPECT_EQ(ExtractEchoSample(*report, true).relayPath, "203.0.113.9 udp ethernet");
}

TEST(EchoStatsSample, SentBytesByKindAndRoundTrips) {
    auto report = RTCStatsReport::Create(1000);
    auto transport = std::make_unique<RTCTransportStats>("t", 1000);
    transport->bytesSent = 5000;
    transport->bytesReceived = 7000;
    report->AddStats(std::move(transport));
    auto video = std::make_unique<RTCOutboundRtpStreamStats>("ov", 1000);
    video->framesSent = 10;
    video->bytesSent = 3000;
    report->AddStats(std::move(video));
    auto audio = std::make_unique<RTCOutboundRtpStreamStats>("oa", 1000);
    audio->bytesSent = 1200;
    report->AddStats(std::move(audio));
    auto rttAudio = std::make_unique<RTCRemoteInboundRtpStreamStats>("ra", 1000);
    rttAudio->kind = "audio";
    rttAudio->roundTripTime = 0.0429;
    report->AddStats(std::move(rttAudio));
    auto rttVideo = std::make_unique<RTCRemoteInboundRtpStreamStats>("rv", 1000);
    rttVideo->kind = "video";  // no round trip: 0
    report->AddStats(std::move(rttVideo));
    const EchoStatsSample s = ExtractEchoSample(*report, true);
    EXPECT_EQ(s.transportBytesSent, 5000u);
    EXPECT_EQ(s.videoBytesSent, 3000u);
    EXPECT_EQ(s.audioBytesSent, 1200u);
    EXPECT_EQ(s.audioRoundTripMs, 42);
    EXPECT_EQ(s.videoRoundTripMs, 0);
}

EchoStatsSample Sent(uint64_t bytes) {
    EchoStatsSample s;
    s.sender = true;
    s.transportBytesSent = bytes;
    return s;
}

EchoStatsSample Received(uint64_t packets, int64_t lost) {
    EchoStatsSample s;
    s.audioPacketsReceived = packets;
    s.audioPacketsLost = lost;
    return s;
}

TEST(EchoStatsRecord, RatesComeFromTheSecondSample) {
    EchoStatsRecord r;
    r.Apply(Sent(10000), 5000);
    EXPECT_EQ(r.sendKbps, 0u);
    r.Apply(Sent(135000), 6000);
    EXPECT_EQ(r.sendKbps, 976u);  // (125000 * 8000 / 1000) >> 10
    EXPECT_EQ(r.transportBytesSentTotal, 135000u);
}

TEST(EchoStatsRecord, ASampleInTheSameMillisecondKeepsTheRateButMovesTheBaseline) {
    EchoStatsRecord r;
    r.Apply(Sent(0), 5000);
    r.Apply(Sent(125000), 6000);
    ASSERT_EQ(r.sendKbps, 976u);
    r.Apply(Sent(500000), 6000);
    EXPECT_EQ(r.sendKbps, 976u);
    EXPECT_EQ(r.transportBytesSentTotal, 500000u);
    r.Apply(Sent(625000), 7000);
    EXPECT_EQ(r.sendKbps, 976u);
}

TEST(EchoStatsRecord, ACounterSteppingBackGivesZero) {
    EchoStatsRecord r;
    r.Apply(Sent(900000), 5000);
    r.Apply(Sent(1000), 6000);
    EXPECT_EQ(r.sendKbps, 0u);
    r.Apply(Received(100, 5), 5000);
    r.Apply(Received(50, 2), 6000);
    EXPECT_EQ(r.audioLoss, -1.0);
}

TEST(EchoStatsRecord, AudioLossOfEachInterval) {
    EchoStatsRecord r;
    r.Apply(Received(0, 0), 1000);
    EXPECT_EQ(r.audioLoss, -1.0);  // the first sample counts too
    r.Apply(Received(90, 10), 2000);
    EXPECT_DOUBLE_EQ(r.audioLoss, 0.1);
    r.Apply(Received(90, 10), 3000);
    EXPECT_EQ(r.audioLoss, -1.0);
}

// The echo transport's owning connection: only what it is told is kept.
using EchoOwner = zumi_test::IdleConnection;

// A report that was asked for while the test ran and is delivered after it stopped (the
// statistics come back on WebRTC's thread, the stop runs on the transport's queue).
TEST(EchoTransportStatistics, AReportDeliveredAfterTheTestStoppedChangesNothing) {
    auto& echo = ZumiTransportWebRTCEcho::Instance();
    EchoOwner owner;
    echo.SetOwner(&owner);
    EchoStatsSample sent;
    sent.sender = true;
    sent.transportBytesSent = 125000;
    sent.audioBytesSent = 5000;
    sent.audioRoundTripMs = 40;
    sent.relayPath = "127.0.0.1 udp ethernet";
    EchoStatsSample received;
    received.transportBytesReceived = 90000;
    received.audioPacketsReceived = 90;
    received.audioPacketsLost = 10;
    std::promise<void> done;
    echo.PostTask([&] {
        echo.OnSample(sent);
        echo.OnSample(received);
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const EchoStatsRecord r = echo.Statistics();
    EXPECT_EQ(r.transportBytesSentTotal, 0u);
    EXPECT_EQ(r.transportBytesReceivedTotal, 0u);
    EXPECT_EQ(r.lastSenderTime, 0u) << "the next test's first sample would be a rate over the pause";
    EXPECT_EQ(r.lastReceiverTime, 0u);
    EXPECT_EQ(r.audioRoundTripMs, 0);
    EXPECT_EQ(echo.GetBytesSent(), 0);
    EXPECT_TRUE(echo.GetDescription().empty());
    {
        std::lock_guard g(owner.lock);
        EXPECT_TRUE(owner.statuses.empty()) << "reported connected while stopped";
    }
    echo.SetOwner(nullptr);
}

}  // namespace
