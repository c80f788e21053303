// Statistics reports folded into the digest on a hand-driven clock: rates and their intervals,
// staleness, the remote loss window, the selected pair and the candidate lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Tools/Debug/zumiLog.h"

namespace {

using namespace zrtc;

// Builds one report whose objects all carry the report's time.
class ReportMaker {
public:
    // Times are given in milliseconds, while a report and its objects are stamped in microseconds,
    // so both places multiply by 1000: 10500 becomes 10500000.
    explicit ReportMaker(uint64_t ms) : ms_(ms), report_(RTCStatsReport::Create(static_cast<int64_t>(ms) * 1000)) {}
    template <class T>
    T& Add(const std::string& id) {
        auto object = std::make_unique<T>(id, static_cast<int64_t>(ms_) * 1000);
        // The reference is taken before the move, because `object` is null afterwards. It stays
        // usable while the report holds the object, so callers can go on filling in fields after
        // `Add` returns.
        T& ref = *object;
        report_->AddStats(std::move(object));
        return ref;
    }
    // The id is derived from the track name, so one report takes one inbound stream per track. The
    // returned reference lets a case add samples or the ended flag before delivery.
    RTCInboundRtpStreamStats& Inbound(const std::string& track, const char* kind, uint64_t bytes) {
        auto& in = Add<RTCInboundRtpStreamStats>("IT" + track);
        in.trackIdentifier = track;
        in.kind = kind;
        in.ssrc = 7;
        in.bytesReceived = bytes;
        return in;
    }
    // A send stream does not carry its track itself: it names a media source by id, and the source
    // carries the track and kind. Both objects are therefore added together, tied by "S" + track.
    // The ssrc of 9 is what remote reports must repeat to be matched to this stream, and the key
    // its video layer is found under.
    RTCOutboundRtpStreamStats& Outbound(const std::string& track, uint64_t bytes, bool video = false) {
        auto& src = video ? static_cast<RTCMediaSourceStats&>(Add<RTCVideoSourceStats>("S" + track))
                          : static_cast<RTCMediaSourceStats&>(Add<RTCAudioSourceStats>("S" + track));
        src.trackIdentifier = track;
        src.kind = video ? "video" : "audio";
        auto& out = Add<RTCOutboundRtpStreamStats>("OT" + track);
        out.mediaSourceId = "S" + track;
        out.ssrc = 9;
        out.bytesSent = bytes;
        if (video) out.framesSent = 0;
        return out;
    }
    scoped_refptr<const RTCStatsReport> Done() { return scoped_refptr<const RTCStatsReport>(report_.get()); }

private:
    uint64_t ms_;
    scoped_refptr<RTCStatsReport> report_;
};

// Declaration order matters: `stats` is initialised from `callback`, so it must come after it.
struct Digest {
    uint64_t now = 100000;
    scoped_refptr<ZumiRTCStatsCollectorCallback> callback = make_ref_counted<ZumiRTCStatsCollectorCallback>();
    std::shared_ptr<ZumiWebRTCStats> stats = callback->GetStats();
    Digest() {
        // The lambda holds `this`, so a Digest must stay where it was built; a copy or a moved
        // object would leave the clock reading the first one's `now`. Cases set `now` in
        // milliseconds, apart from the time a report carries.
        stats->clock = [this] { return now; };
    }
    void Deliver(ReportMaker& r) { callback->OnStatsDelivered(r.Done()); }
};

TEST(WebRTCStatsReport, ReceiveRatesUpdateFromOneSecondSendRatesOnlyAfterIt) {
    // Reports every 500 ms, each adding 1000 bytes both ways: the receive rate is recomputed on
    // every second report (an interval of exactly 1000 ms counts), the send rate on every third.
    Digest d;
    std::vector<int> recvUpdates, sendUpdates;
    uint64_t lastRecvTime = 0, lastSendTime = 0;
    for (int i = 1; i <= 7; ++i) {
        // The first report is at 10500 ms and the last at 13500 ms, with clock and report time
        // equal throughout.
        const uint64_t t = 10000 + 500 * static_cast<uint64_t>(i);
        d.now = t;
        ReportMaker r(t);
        r.Inbound("a1", "audio", 1000u * i);
        r.Outbound("s1", 1000u * i);
        d.Deliver(r);
        const auto& in = d.stats->audioRecvStats.at("a1");
        const auto& out = d.stats->audioSendStats.at("s1");
        // An update is recognised by `lastRateTime` moving, not by the rate, since the rate is 16
        // at each later update and would hide it. The first report counts as one because the time
        // leaves 0.
        if (in.lastRateTime != lastRecvTime) recvUpdates.push_back(i);
        if (out.lastRateTime != lastSendTime) sendUpdates.push_back(i);
        lastRecvTime = in.lastRateTime;
        lastSendTime = out.lastRateTime;
        if (i == 3) {
            EXPECT_EQ(in.receivedKbps, 16);  // 2000 bytes over 1000 ms
        }
        if (i == 4) {
            EXPECT_EQ(out.sentKbps, 16);  // 3000 bytes over 1500 ms
        }
    }
    EXPECT_EQ(recvUpdates, (std::vector<int>{1, 3, 5, 7}));
    // The third report comes exactly 1000 ms after the first, which is not enough for the send
    // side; the fourth, at 1500 ms, is.
    EXPECT_EQ(sendUpdates, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(d.stats->GetAudioReceivedKbps(), 16);
}

TEST(WebRTCStatsReport, ARateNotUpdatedForMoreThanTwoSecondsOfClockReadsZero) {
    Digest d;
    for (uint64_t t : {10000u, 11000u}) {
        d.now = t;
        ReportMaker r(t);
        // The time doubles as the byte counter: 11000 - 10000 = 1000 bytes over 1000 ms gives 8
        // kbps.
        r.Inbound("a1", "audio", t);  // 1000 bytes a second
        d.Deliver(r);
    }
    EXPECT_EQ(d.stats->audioRecvStats.at("a1").receivedKbps, 8);
    // The stack's report time stands still while the clock runs on.
    for (uint64_t now : {12500u, 13001u, 13002u}) {
        // The last update was at 11000. At 12500 the rate is 1500 ms old and stays 8; at 13001 it
        // is 2001 ms old and reads 0.
        d.now = now;
        // Report time and byte count repeat the last delivery, so no new interval opens and only
        // the clock can age the rate.
        ReportMaker r(11000);
        r.Inbound("a1", "audio", 11000);
        d.Deliver(r);
        EXPECT_EQ(d.stats->audioRecvStats.at("a1").receivedKbps, now > 13000 ? 0 : 8) << now;
    }
}

TEST(WebRTCStatsReport, RemoteLossWindowNeedsMoreThanAHundredPacketsSent) {
    // Both rows start from 1000 packets sent and 10 lost. Reaching 1100 adds exactly 100 and
    // yields no fraction; reaching 1101 adds 101, with 15 - 10 = 5 lost, so the fraction is 5/101.
    struct Case {
        uint64_t secondSent;
        bool hasFraction;
        float fraction;
    } cases[] = {{1100, false, 0}, {1101, true, 5.0f / 101}};
    for (const auto& c : cases) {
        Digest d;
        uint64_t t = 20000;
        for (auto [sent, lost] : {std::pair<uint64_t, int32_t>{1000, 10}, {c.secondSent, 15}}) {
            t += 1500;
            d.now = t;
            ReportMaker r(t);
            r.Outbound("s1", sent * 100).packetsSent = sent;
            auto& remote = r.Add<RTCRemoteInboundRtpStreamStats>("RI");
            // Equals the ssrc set by `Outbound`, which is how the remote report finds its send
            // stream.
            remote.ssrc = 9;
            remote.packetsLost = lost;
            remote.roundTripTime = 0.0456;
            d.Deliver(r);
        }
        const auto& s = d.stats->audioSendStats.at("s1");
        EXPECT_EQ(s.remoteLossFraction.has_value(), c.hasFraction) << c.secondSent;
        if (c.hasFraction) {
            EXPECT_FLOAT_EQ(*s.remoteLossFraction, c.fraction);
        }
        // 0.0456 s is 45.6 ms, cut to 45 rather than rounded. This and the lost count follow the
        // latest report even when the window gives no fraction.
        EXPECT_EQ(s.roundTripTimeMS, 45u);
        EXPECT_EQ(s.remotePacketsLost, 15u);
    }
}

TEST(WebRTCStatsReport, TheLaterOfTwoNominatedPairsNamesThePathAndTheLargerEstimatesArePushed) {
    Digest d;
    ReportMaker r(5000);
    for (auto [id, ip, type] : {std::tuple{"L1", "10.0.0.1", "host"}, std::tuple{"L2", "127.0.0.1", "relay"}}) {
        auto& c = r.Add<RTCLocalIceCandidateStats>(id);
        c.ip = ip;
        c.port = 5000;
        c.protocol = "udp";
        c.candidateType = type;
    }
    auto& rc = r.Add<RTCRemoteIceCandidateStats>("R1");
    rc.ip = "127.0.0.1";
    rc.port = 6000;
    rc.candidateType = "srflx";
    // P1 has the larger incoming estimate and P2 the larger outgoing one, so taking both from a
    // single pair would fail. P3 has the shortest time and by far the largest estimates, but is
    // still in progress, so nothing of it may show up.
    struct P {
        const char* id;
        const char* local;
        double rtt, in, out;
        const char* state;
        bool nominated;
    } pairs[] = {{"P1", "L1", 0.020, 900000, 300000, "succeeded", true},
                 {"P2", "L2", 0.031, 500000, 700000, "succeeded", true},
                 {"P3", "L1", 0.001, 9e9, 9e9, "in-progress", true}};
    for (const auto& p : pairs) {
        auto& pair = r.Add<RTCIceCandidatePairStats>(p.id);
        pair.state = p.state;
        pair.nominated = p.nominated;
        pair.currentRoundTripTime = p.rtt;
        pair.availableIncomingBitrate = p.in;
        pair.availableOutgoingBitrate = p.out;
        pair.localCandidateId = p.local;
        pair.remoteCandidateId = "R1";
    }
    d.Deliver(r);
    // P2 comes after P1 both in insertion and by id, so its 0.031 s and its relay candidate L2
    // describe the path.
    EXPECT_EQ(d.stats->GetCurrentRoundTripTime(), 31);
    EXPECT_EQ(d.stats->GetLocalIceCandidateIP(), "127.0.0.1");
    EXPECT_EQ(d.stats->GetLocalIceCandidateType(), "relay");
    EXPECT_EQ(d.stats->GetRemoteIceCandidateType(), "srflx");
    // One report pushes one value per direction, however many pairs it holds. The values are in
    // kbps: 900000 from P1 gives 900 and 700000 from P2 gives 700.
    ASSERT_EQ(d.stats->availableIncomingBitrateCircBuffer.size(), 1u);
    EXPECT_EQ(d.stats->availableIncomingBitrateCircBuffer.front(), 900);
    EXPECT_EQ(d.stats->availableOutgoingBitrateCircBuffer.front(), 700);
}

TEST(WebRTCStatsReport, FiguresOutOfRangeNeverOverflowACast) {
    // A round-trip time of 1e12 s, a NaN one and huge estimates: the last good time stays, the
    // others are clamped (the sanitizer build would flag a cast that overflows).
    Digest d;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The good value must come first: 0.012 s sets 12 ms, and each of the three unusable ones that
    // follow has to leave it standing in the same digest.
    for (double rtt : {0.012, 1e12, nan, -1e12}) {
        ReportMaker r(5000);
        auto& pair = r.Add<RTCIceCandidatePairStats>("P");
        pair.state = "succeeded";
        pair.nominated = true;
        pair.currentRoundTripTime = rtt;
        pair.availableIncomingBitrate = 1e30;
        auto& out = r.Outbound("s1", 1);
        (void)out;
        auto& remote = r.Add<RTCRemoteInboundRtpStreamStats>("RI");
        remote.ssrc = 9;
        remote.roundTripTime = rtt;
        d.Deliver(r);
        EXPECT_EQ(d.stats->GetCurrentRoundTripTime(), 12) << rtt;
    }
    // 1e30 bit/s is still 1e27 after the division to kbps, so it ends at the int32 limit.
    EXPECT_EQ(d.stats->availableIncomingBitrateCircBuffer.front(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(d.stats->audioSendStats.at("s1").roundTripTimeMS, 0u);  // the last one, negative
}

TEST(WebRTCStatsReport, VideoLayersTakeTheirRateFromFramesSentWhenTheEncoderGivesNone) {
    Digest d;
    for (auto [t, frames] : {std::pair<uint64_t, uint32_t>{3000, 60}, {4000, 90}}) {
        d.now = t;
        ReportMaker r(t);
        auto& codec = r.Add<RTCCodecStats>("C1");
        codec.mimeType = "video/VP8";
        // `Outbound` sets the frame count to 0 for video, so the real count is assigned after the
        // call. The encoder's own frame rate is left unset, which is what makes the digest derive
        // one.
        auto& out = r.Outbound("v1", frames * 1000, true);
        out.framesSent = frames;
        out.codecId = "C1";
        out.frameWidth = 640;
        d.Deliver(r);
    }
    // Layers are keyed by ssrc. The rate is 90 - 60 = 30 frames over the 1000 ms between the
    // reports, and the codec name is reached through the stream's codec id.
    const auto& layer = d.stats->videoSendStats.at("v1").layers.at(9);
    EXPECT_FLOAT_EQ(static_cast<float>(layer.framesPerSecond), 30.0f);
    EXPECT_EQ(layer.framesSent, 90u);
    EXPECT_EQ(layer.codec, "video/VP8");
    EXPECT_EQ(layer.frameWidth, 640u);
    EXPECT_EQ(d.stats->GetVideoTotals().second.framesSent, 90u);
}

TEST(WebRTCStatsReport, SendStreamsWithoutAKnownMediaSourceAndTracksNotReportedAreDropped) {
    Digest d;
    {
        ReportMaker r(1000);
        r.Outbound("s1", 100);
        r.Inbound("a1", "audio", 100);
        auto& orphan = r.Add<RTCOutboundRtpStreamStats>("OT-orphan");
        // No source in the report has this id, so there is no track to file the stream under and
        // the map holds just "s1".
        orphan.mediaSourceId = "nowhere";
        d.Deliver(r);
    }
    EXPECT_EQ(d.stats->audioSendStats.count("s1"), 1u);
    EXPECT_EQ(d.stats->audioSendStats.size(), 1u);
    EXPECT_EQ(d.stats->audioRecvStats.count("a1"), 1u);
    {
        ReportMaker r(2000);
        // The two tracks go for different reasons: "s1" is no longer mentioned, while "a1" is
        // still reported but marked as ended.
        r.Inbound("a1", "audio", 200).ended = true;
        d.Deliver(r);
    }
    EXPECT_TRUE(d.stats->audioSendStats.empty());
    EXPECT_TRUE(d.stats->audioRecvStats.empty());
}

TEST(WebRTCStatsReport, AudioConcealmentNeedsAFullRingOfChangingSamples) {
    Digest d;
    for (int i = 0; i < 6; ++i) {
        ReportMaker r(1000 + 1000u * i);
        auto& in = r.Inbound("a1", "audio", 10);
        in.totalSamplesReceived = 48000u * i;
        in.concealedSamples = 480u * i;
        d.Deliver(r);
        // The first five reports read 0. At the sixth, 2400 of 240000 samples have been concealed
        // since the first, which is 0.01.
        EXPECT_DOUBLE_EQ(d.stats->audioRecvStats.at("a1").audioConcealmentRate, i < 5 ? 0.0 : 0.01) << i;
    }
    // The received count stands still while the concealed one grows. Seven reports are more than
    // the six that gave a rate above, so the 0 comes from the unchanged total, by which nothing
    // can be divided, and not from too few reports.
    Digest still;
    for (int i = 0; i < 7; ++i) {
        ReportMaker r(1000 + 1000u * i);
        auto& in = r.Inbound("a1", "audio", 10);
        in.totalSamplesReceived = 48000;
        in.concealedSamples = 480u * i;
        still.Deliver(r);
    }
    EXPECT_DOUBLE_EQ(still.stats->audioRecvStats.at("a1").audioConcealmentRate, 0.0);
}

TEST(WebRTCStatsReport, CandidateListsKeepAddressesOutOfTheEverydayLog) {
    zumiLogResetForTesting();
    std::vector<std::string> lines;
    // The hook writes to the local `lines`, so the reset at the end must run before that vector
    // goes away.
    zumiLogSetHook([&](const std::string& l) { lines.push_back(l); });
    Digest d;
    ReportMaker r(1000);
    auto& c = r.Add<RTCLocalIceCandidateStats>("L1");
    c.ip = "192.0.2.7";
    c.port = 50000;
    c.networkType = "ethernet";
    c.protocol = "udp";
    c.candidateType = "relay";
    c.relayProtocol = "tcp";
    c.relatedAddress = "198.51.100.1";
    c.relatedPort = 4000;
    d.Deliver(r);
    EXPECT_EQ(d.stats->localIceCandidatesString, "192.0.2.7:50000 ethernet,udp,relay(tcp)(198.51.100.1:4000);");
    bool summary = false;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("192.0.2.7"), std::string::npos) << l;
        if (l.find("Local Ice Candidates: 1 relay=1") != std::string::npos) summary = true;
    }
    EXPECT_TRUE(summary);

    // Emptied so that the second half sees just the lines of the next delivery. At verbosity 4 the
    // address is expected in the log, where before it had to be absent.
    lines.clear();
    zumiLogSetVerbosity(4);
    ReportMaker again(2000);
    auto& c2 = again.Add<RTCLocalIceCandidateStats>("L2");
    c2.ip = "192.0.2.8";
    c2.port = 1;
    d.Deliver(again);
    bool verbose = false;
    for (const auto& l : lines) verbose = verbose || l.find("192.0.2.8:1") != std::string::npos;
    EXPECT_TRUE(verbose);
    zumiLogResetForTesting();
}

TEST(WebRTCStatsReport, TheStatisticsStreamGetsAReportAtMostEveryTenSeconds) {
    std::vector<int32_t> sent;
    ZumiRTCStatsService::SetSink([&](int32_t index, const scoped_refptr<const RTCStatsReport>&) { sent.push_back(index); });
    Digest d;
    d.callback->SetStatsIndex(3);
    // The gap must exceed 10000 ms: 110000 is exactly that far from the first and is held back,
    // 110001 passes. The next gap counts from 110001, so 120002 passes with 10001.
    for (uint64_t now : {100000u, 105000u, 110000u, 110001u, 115000u, 120002u}) {
        d.now = now;
        ReportMaker r(now);
        d.Deliver(r);
    }
    // The sink refers to the local `sent`, so it is removed before the case returns.
    ZumiRTCStatsService::SetSink(nullptr);
    EXPECT_EQ(sent, (std::vector<int32_t>{3, 3, 3}));  // at 100000, 110001 and 120002
    // Holding a report back from the stream does not keep it from the digest: all six deliveries
    // are counted.
    EXPECT_EQ(d.callback->DeliveredCount(), 6);
}

}  // namespace
