// The statistics digest: its averaged figures, the track pruning with the totals and the dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Network/WebRTC/ZumiWebRTCStats.h"

namespace {

// Concealment is set to half the loss, so a mix-up of the two averages shows: a loss of 0.2 goes
// with 0.1. Each track has 10 packets, which makes sums easy to read.
AudioRecvStats webrtcStatsAudioRecv(double jitter, double fractionLost, uint64_t samples, int32_t kbps) {
    AudioRecvStats a;
    a.jitter = jitter;
    a.fractionLost = fractionLost;
    a.audioConcealmentRate = fractionLost / 2;
    a.totalSamplesReceived = samples;
    a.receivedKbps = kbps;
    a.packetsReceived = 10;
    return a;
}

// The ring holds five values and gives 0 until it is full. The average is cut to a whole number:
// 5001 / 5 = 1000.2 and 5004 / 5 = 1000.8 both give 1000. Had the 7 stayed in the second of these,
// the result would be lower.
TEST(WebRTCStats, BitrateEstimateAveragesOnlyAFullRing) {
    struct Case {
        std::vector<int32_t> values;  // oldest first
        double expected;
    } cases[] = {
        {{}, 0},
        {{1000, 1000, 1000, 1000}, 0},
        {{1000, 1000, 1000, 1000, 1001}, 1000},
        {{7, 1000, 1000, 1000, 1000, 1004}, 1000},  // the oldest falls out of the ring
        {{1, 2, 3, 4, 5}, 3},
    };
    for (const auto& c : cases) {
        ZumiWebRTCStats s;
        for (int32_t v : c.values) {
            // Newest goes to the front, so the value that falls out is at the back.
            s.availableIncomingBitrateCircBuffer.push_front(v);
            s.availableOutgoingBitrateCircBuffer.push_front(v);
        }
        EXPECT_EQ(s.GetAvailableIncomingBitrate(), c.expected) << c.values.size();
        EXPECT_EQ(s.GetAvailableOutgoingBitrate(), c.expected) << c.values.size();
    }
}

TEST(WebRTCStats, AudioTotalsAverageOnlyTracksWithSamplesAndJitterTruncates) {
    ZumiWebRTCStats s;
    s.audioRecvStats["a"] = webrtcStatsAudioRecv(0.0239, 0.2, 480, 30);
    // "b" has received no samples, so its large jitter and loss must stay out of the averages; its
    // level, bitrate and packets still count.
    s.audioRecvStats["b"] = webrtcStatsAudioRecv(0.5, 0.9, 0, 2);
    s.audioRecvStats["b"].audioLevel = 0.7;
    // `KeepTracks` also rebuilds the totals the getters read, so it has to run after the maps are
    // filled.
    s.KeepTracks({"a", "b"});
    // 0.0239 s is 23.9 ms, cut to 23. Averaging in the 0.5 s of "b" would give about 261.
    EXPECT_EQ(s.GetAudioJitterMs(), 23);
    EXPECT_DOUBLE_EQ(s.GetAudioFractionLost(), 0.2);
    EXPECT_DOUBLE_EQ(s.GetAudioConcealmentRate(), 0.1);
    // Bitrates are summed over both tracks, 30 + 2, with or without samples.
    EXPECT_EQ(s.GetAudioReceivedKbps(), 32);
    EXPECT_DOUBLE_EQ(s.audioRecvTotals.audioLevel, 0.7);
    EXPECT_EQ(s.audioRecvTotals.packetsReceived, 20u);

    // No track with samples: the averages stay 0 rather than dividing by zero.
    s.KeepTracks({"b"});
    EXPECT_EQ(s.GetAudioJitterMs(), 0);
    EXPECT_EQ(s.GetAudioReceivedKbps(), 2);
}

// The jitter comes from the peer's timestamps at the peer's clock rate: whatever the value,
// the milliseconds stay a defined number (a cast of NaN or of 1e12 ms to int32 is undefined).
TEST(WebRTCStats, JitterMillisecondsOfAnyEstimateStayInRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 2147483.647 s is the int32 limit in milliseconds; 1e9 s is 1e12 ms and is held at that
    // limit. Infinities go to the limit of their sign and NaN reads 0.
    const struct {
        double jitter;
        int32_t ms;
    } rows[] = {
        {0.0239, 23},  // the control: truncated toward zero
        {0.0, 0},
        {2147483.647, 2147483647},
        {1e9, 2147483647},  // a peer's clock rate of 1 Hz
        {inf, 2147483647},
        {-inf, -2147483647 - 1},
        {std::nan(""), 0},
    };
    for (const auto& row : rows) {
        ZumiWebRTCStats s;
        // A sample count above zero is needed here, otherwise the track is left out of the average
        // and each row would read 0.
        s.audioRecvStats["a"] = webrtcStatsAudioRecv(row.jitter, 0.1, 480, 30);
        s.KeepTracks({"a"});
        EXPECT_EQ(s.GetAudioJitterMs(), row.ms) << row.jitter;
    }
}

TEST(WebRTCStats, KeepTracksDropsUnmentionedAndEndedTracksFromMapsAndTotals) {
    ZumiWebRTCStats s;
    AudioSendStats sent;
    sent.packetsSent = 5;
    sent.sentKbps = 40;
    sent.remotePacketsLost = 2;
    sent.roundTripTimeMS = 80;
    sent.remoteLossFraction = 0.25;
    s.audioSendStats["mic"] = sent;
    // Differs from "mic" in having sent nothing and in its longer round trip, which shows which
    // figures depend on packets sent and which do not.
    AudioSendStats silent = sent;
    silent.packetsSent = 0;  // its remote loss does not count
    silent.roundTripTimeMS = 120;
    silent.remoteLossFraction.reset();
    s.audioSendStats["mic2"] = silent;
    s.audioSendStats["old"] = sent;

    VideoSendTrackStats cam;
    // A track-level value that no layer backs. The track's figures are rebuilt from its layers, so
    // the 99 is replaced by their sum, 0.
    cam.retransmittedBytes = 99;
    cam.layers[1].sentKbps = 100;
    cam.layers[1].framesSent = 30;
    cam.layers[2].sentKbps = 300;
    cam.layers[2].framesSent = 30;
    s.videoSendStats["cam"] = cam;
    VideoRecvTrackStats remote;
    remote.layers[7].framesDropped = 3;
    remote.layers[7].receivedKbps = 500;
    remote.layers[8].framesDropped = 4;
    s.videoRecvStats["remote"] = remote;
    // A copy of "remote" that is listed below but has ended. If it were kept, the dropped frames
    // would be 14 instead of 7 and the bitrate 1000 instead of 500.
    VideoRecvTrackStats ended = remote;
    ended.trackInfo.ended = true;
    s.videoRecvStats["ended"] = ended;

    // "old" is the one left out. With it gone the audio bitrate is 40 + 40 = 80; keeping it would
    // make 120.
    s.KeepTracks({"mic", "mic2", "cam", "remote", "ended"});
    EXPECT_EQ(s.audioSendStats.size(), 2u);
    EXPECT_EQ(s.GetAudioSentKbps(), 80);
    // Just the 2 lost packets of "mic" count, since "mic2" sent none. The round trip is the larger
    // of 80 and 120, so there "mic2" does take part.
    EXPECT_EQ(s.audioSendTotals.remotePacketsLost, 2u);
    EXPECT_EQ(s.audioSendTotals.roundTripTimeMS, 120u);
    EXPECT_EQ(s.audioSendTotals.remoteLossFraction, 0.25);
    EXPECT_EQ(s.GetVideoSentKbps(), 400);
    // Layers add up within a track: 30 + 30 frames here, and 100 + 300 kbps in the total above.
    EXPECT_EQ(s.videoSendStats["cam"].framesSent, 60u);
    EXPECT_EQ(s.videoSendStats["cam"].retransmittedBytes, 0u);
    EXPECT_EQ(s.GetVideoFramesDropped(), 7u);
    EXPECT_EQ(s.GetVideoReceivedKbps(), 500);
    EXPECT_EQ(s.videoRecvStats.count("ended"), 0u);

    // A per-participant snapshot: the copy prunes, the original keeps its tracks.
    ZumiWebRTCStats snapshot;
    // The assignment must copy the maps themselves: pruning the snapshot to "remote" takes its
    // video send rate to 0, while the source still reads 400.
    snapshot = s;
    snapshot.KeepTracks({"remote"});
    EXPECT_EQ(snapshot.GetVideoSentKbps(), 0);
    EXPECT_EQ(snapshot.GetVideoFramesDropped(), 7u);
    EXPECT_EQ(s.GetVideoSentKbps(), 400);
}

TEST(WebRTCStats, DumpsOfAFreshAndAFilledObject) {
    ZumiWebRTCStats s;
    // The whole text is compared, so a renamed label, a changed order or a different separator
    // fails here.
    EXPECT_EQ(s.ToString(),
              "{\ntotalReceivedBytes: 0,\ntotalSentBytes: 0,\ncurrentRoundTripTime: 0,\n"
              "localIceCandidatesString: ,\nremoteIceCandidatesString: ,\n"
              "localIceCandidateIP: ,localIceCandidatePort: 0,localIceCandidateProtocol: ,"
              "localIceCandidateType: ,localIceCandidateRelayProtocol: ,\n"
              "remoteIceCandidateIP: ,remoteIceCandidatePort: 0,remoteIceCandidateProtocol: ,"
              "remoteIceCandidateType: ,\n"
              "availableOutgoingBitrateCircBuffer: [],\navailableIncomingBitrateCircBuffer: [],\n"
              "Audio Send Stats: []\nAudio Receive Stats: []\nVideo Send Stats: []\nVideo Receive Stats: []\n}");

    // This is 2^63 + 1; read as a signed 64-bit number it is -2^63 + 1, hence -9223372036854775807
    // below.
    s.totalSentBytes = 0x8000000000000001ull;  // prints signed
    s.availableIncomingBitrateCircBuffer.push_front(1);
    s.availableIncomingBitrateCircBuffer.push_front(2);
    AudioSendStats a;
    a.packetsSent = 3;
    a.targetBitrate = 32000.5;
    a.trackInfo.trackId = "mic";
    a.trackInfo.ended = true;
    s.audioSendStats["mic"] = a;
    VideoRecvTrackStats v;
    // Layer 20 is filled before layer 10, yet the dump lists 10 first: layers print in ascending
    // ssrc order, not in order of insertion.
    v.layers[20].frameWidth = 640;
    v.layers[20].codec = "video/VP8";
    v.layers[10].framesPerSecond = 29.97;
    s.videoRecvStats["v"] = v;
    const std::string dump = s.ToString();
    EXPECT_NE(dump.find("totalSentBytes: -9223372036854775807,\n"), std::string::npos);
    EXPECT_NE(dump.find("availableIncomingBitrateCircBuffer: [2, 1],\n"), std::string::npos);
    EXPECT_NE(dump.find("Audio Send Stats: [mic: {AudioSendStats: {{statsId=, packetsSent=3, totalBytesSent=0, "
                        "framesEncoded=0, targetBitrate=32000.5, roundTripTimeMS=0, remotePacketsLost=0, "
                        "sentKbps=0}}\nTrackInfo: {streamId=, trackId=mic, ended=1, kind=}}]\n"),
              std::string::npos)
        << dump;
    // `KeepTracks` is not called here, so the track's own figures still read 0 although layer 10
    // has a frame rate of 29.97. The expected text stops partway through layer 20.
    const std::string layers =
        "Video Receive Stats: [v: {VideoRecvTrackStats: {{statsId=, packetsReceived=0, totalBytesReceived=0, "
        "packetsLost=0, fractionLost=0, jitter=0, receivedKbps=0}, framesReceived=0, framesDecoded=0, "
        "framesDropped=0, framesPerSecond=0}\nTrackInfo:{streamId=, trackId=, ended=0, kind=}\n"
        "ssrc=10 -> {VideoLayerStats: {frameWidth=0, frameHeight=0, codec=}\nVideoRecvStats: {{statsId=, "
        "packetsReceived=0, totalBytesReceived=0, packetsLost=0, fractionLost=0, jitter=0, receivedKbps=0}, "
        "framesReceived=0, framesDecoded=0, framesDropped=0, framesPerSecond=29.97}}\n"
        "ssrc=20 -> {VideoLayerStats: {frameWidth=640, frameHeight=0, codec=video/VP8}\nVideoRecvStats: ";
    EXPECT_NE(dump.find(layers), std::string::npos) << dump;
}

TEST(WebRTCStats, CollectorKeepsEachDeliveredReport) {
    auto collector = zrtc::make_ref_counted<ZumiRTCStatsCollectorCallback>();
    auto stats = collector->GetStats();
    EXPECT_FALSE(stats->GetLatestReport());
    collector->OnStatsDelivered(zrtc::RTCStatsReport::Create(1000));
    // Held in a local so that the pointer can be compared afterwards: the digest must return this
    // very object, not an equal one. The latest report replaces the previous one, while the count
    // covers both.
    auto second = zrtc::RTCStatsReport::Create(2000);
    collector->OnStatsDelivered(second);
    EXPECT_EQ(stats->GetLatestReport().get(), second.get());
    EXPECT_EQ(collector->DeliveredCount(), 2);
}

}  // namespace
