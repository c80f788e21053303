// The statistics texts and JSON of canned snapshots.
#include <gtest/gtest.h>
#include <gloox/jid.h>

#include <functional>
#include <string>

#include "ApplicationLayer/AutoPerformance/APModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"

namespace aptext {

// Builds snapshots by hand and compares the texts and JSON made from them with exact expectations.
// Own, Peer and Stream supply base records; a case puts them into a fresh APSystemSnapshot,
// changes a few figures and asks for one user's text. Which user counts as the own one, and
// whether account names show, is global state, which OwnUser sets up or restores around a test.
// The other tests check single pieces: stream and feed lines, the cut of long printf-style texts,
// and the JSON members of own and peer records.
const UID kMe("me", "zumi.test", "desk");
const UID kBot("bot1", "zumi.test", "r1");

// Makes kMe the own user for the scope of a test. The destructor also runs when a test returns
// early, so neither the identity nor a hidden-names setting reaches the next test.
struct OwnUser {
    OwnUser() { UID::SetMyself(kMe); }
    ~OwnUser() {
        UID::SetMyself(UID());
        ZumiRuntimeSettings::Instance().hideAccountNames = false;
    }
};

// The own record fills the sent figures, because the own text shows those: audio 40kbps comes from
// audioSent. With no bridge round trip set, the delay reads N/A.
APUserPerformance Own() {
    APUserPerformance u;
    u.displayName = "Me";
    u.localConnectionType = "WebRTC";
    u.audioSent = 40;
    u.sampleRate = 48;
    // The fraction shows that the text drops it: 900.4 reads as "video 900 kbps".
    u.videoSent = 900.4;
    u.cpu = 12;
    u.measuredUpload = 100;
    u.measuredDownload = 200;
    return u;
}

// A peer's text shows the received figures instead, here audio 30 and video 500. The cpu and the
// measured rates stay at their defaults, which is why kPeerTail ends in zeros.
APUserPerformance Peer() {
    APUserPerformance u;
    u.displayName = "Bot";
    u.os = "linux";
    u.version = "1.2 3";
    u.bridgeRegion = "eu";
    u.networkCondition = 2;
    u.localConnectionType = "WebRTC";
    u.remoteConnectionType = "Relay UDP";
    u.audioReceived = 30;
    u.sampleRate = 48;
    u.videoReceived = 500;
    u.p2pRoundTrip = 45;
    // The outbound flow picks the round trip to show: this one takes p2pRoundTrip, the bridge flow
    // takes bridgeRoundTrip.
    u.outboundMediaFlow = kMediaFlowP2PWebRTC;
    return u;
}

// Feed lines add the resent rate to the media rate, so one such stream counts as 300 + 20 =
// 320kbps.
APSsrcStats Stream(int flow) {
    APSsrcStats s;
    s.ssrc = 1111;
    s.codec = "VP8";
    s.width = 640;
    s.height = 360;
    s.fps = 30;
    s.mediaFlow = flow;
    s.mediaKbps = 300;
    s.resentKbps = 20;
    return s;
}

// Shared by the peer cases. It contains the account name in parentheses, so the case with hidden
// names has to spell out its own head.
const char kPeerHead[] = "Bot (bot1)\n\nWebRTC - Relay UDP\nOS = linux, version = 1.2 3\nregion = eu\nnetwork condition = Good\n\n";
const char kPeerTail[] = "\ncpu 0%\nmeasured upload: 0kbps, download: 0kbps";

TEST(APModelText, GoldenUserTexts) {
    OwnUser own;
    struct Case {
        const char* name;
        std::function<void(APSystemSnapshot&)> fill;
        UID who;
        bool detailed;
        bool hideAccountNames;
        std::string expected;
    } cases[] = {
        {"short own", [](APSystemSnapshot& s) { s.users[kMe] = Own(); }, kMe, false, false,
         "Me (me)\n\nWebRTC - \n\naudio 40kbps (48kHz)\nvideo 900 kbps\nappshare 0 kbps\ndelay N/A\ncpu 12%\n"
         "measured upload: 100kbps, download: 200kbps"},
        {"short own with a bridge round trip",
         [](APSystemSnapshot& s) {
             s.users[kMe] = Own();
             // The same field is labelled "server round trip" in the own text and "round trip
             // videobridge" in a peer's.
             s.users[kMe].bridgeRoundTrip = 33;
         },
         kMe, false, false,
         "Me (me)\n\nWebRTC - \n\naudio 40kbps (48kHz)\nvideo 900 kbps\nappshare 0 kbps\n"
         "delay 33 msec (server round trip)\ncpu 12%\nmeasured upload: 100kbps, download: 200kbps"},
        {"short peer to peer", [](APSystemSnapshot& s) { s.users[kBot] = Peer(); }, kBot, false, false,
         std::string(kPeerHead) + "audio 30kbps (48kHz)\nvideo 500 kbps\nappshare 0 kbps\ndelay 45 msec (round trip p2p)" +
             kPeerTail},
        {"peer round trip unknown",
         [](APSystemSnapshot& s) {
             s.users[kBot] = Peer();
             // -1 stands for an unknown round trip and reads as N/A, not as a negative delay.
             s.users[kBot].p2pRoundTrip = -1;
         },
         kBot, false, false,
         std::string(kPeerHead) + "audio 30kbps (48kHz)\nvideo 500 kbps\nappshare 0 kbps\ndelay N/A" + kPeerTail},
        {"peer over the bridge",
         [](APSystemSnapshot& s) {
             s.users[kBot] = Peer();
             // The peer to peer figure of 45 is still set, yet the text must show 80: the flow
             // decides, not which figure is present.
             s.users[kBot].outboundMediaFlow = kMediaFlowJitsiVideobridge;
             s.users[kBot].bridgeRoundTrip = 80;
         },
         kBot, false, false,
         std::string(kPeerHead) +
             "audio 30kbps (48kHz)\nvideo 500 kbps\nappshare 0 kbps\ndelay 80 msec (round trip videobridge)" + kPeerTail},
        {"account names hidden", [](APSystemSnapshot& s) { s.users[kBot] = Peer(); }, kBot, false, true,
         std::string("Bot\n\nWebRTC - Relay UDP\nOS = linux, version = 1.2 3\nregion = eu\nnetwork condition = Good\n\n") +
             "audio 30kbps (48kHz)\nvideo 500 kbps\nappshare 0 kbps\ndelay 45 msec (round trip p2p)" + kPeerTail},
        {"detailed own without outgoing video", [](APSystemSnapshot& s) { s.users[kMe] = Own(); }, kMe, true, false,
         "Me (me)\n\nWebRTC - \n\naudio 40 kbps (48 kHz) [delay 0ms] [jitter 0ms] [loss 0.0%] [discard 0.0%] "
         "[expand 0.0] [preemptive 0.0] [accelerate 0.0] [playoutBufferSize 0ms]\n\noutbound video stream\n"
         "no_outgoing_video_feeds\n\ndelay N/A\ncpu 12%\nmeasured upload: 100kbps, download: 200kbps\n"
         "------------------\nendpoint total received: 0, sent: 0 bytes"},
        {"detailed own sending one stream to two peers",
         [](APSystemSnapshot& s) {
             s.users[kMe] = Own();
             APOutboundFeed feed;
             feed.feedId = 0;
             feed.feedType = 1;
             feed.ssrcs[1111] = Stream(kMediaFlowP2PWebRTC);
             s.users[kBot] = Peer();
             // The own record holds no outgoing feeds; its detailed text gathers them from the
             // peers' records. Both peers carry SSRC 1111, so they merge into one line: 2 x 320 =
             // 640kbps to 2 endpoints, of which 2 x 20 = 40kbps resent.
             s.users[kBot].outboundFeeds[0] = feed;
             const UID other("bot2", "zumi.test", "r2");
             s.users[other] = Peer();
             s.users[other].outboundFeeds[0] = feed;
         },
         kMe, true, false,
         "Me (me)\n\nWebRTC - \n\naudio 40 kbps (48 kHz) [delay 0ms] [jitter 0ms] [loss 0.0%] [discard 0.0%] "
         "[expand 0.0] [preemptive 0.0] [accelerate 0.0] [playoutBufferSize 0ms]\n\noutbound video stream\n"
         "#0 main_camera\n   ssrc:1111 VP8 640x360 30fps p2p_webrtc total 640kbps to 2 endpoint(s). [40kbps resent ]\n"
         "\ndelay N/A\ncpu 12%\nmeasured upload: 100kbps, download: 200kbps\n"
         "------------------\nendpoint total received: 0, sent: 0 bytes"},
        {"detailed peer on the bridge without a remote round trip",
         [](APSystemSnapshot& s) {
             s.bridgeUpload = 940;
             s.bridgeUploadAudio = 40;
             s.bridgeUploadVideo = 900;
             s.bridgeDownload = 2520;
             s.bridgeDownloadAudio = 120;
             s.bridgeDownloadVideo = 2400;
             // Losses are fractions here and percentages in the text: 0.01 reads as 1%, and the
             // audio loss of 0.015 below as 1.5%.
             s.bridgeUploadLoss = 0.01;
             APUserPerformance u = Peer();
             // No bridge round trip is set, and a peer on the bridge then shows "delay 0 msec",
             // where the own text would show N/A.
             u.inboundMediaFlow = u.outboundMediaFlow = kMediaFlowJitsiVideobridge;
             u.delayEstimate = 10;
             u.jitterBuffer = 20;
             u.audioLoss = 0.015;
             APInboundFeed in;
             in.feedId = 0;
             in.feedType = 1;
             // The inbound line shows this 500kbps, not the 300 + 20 of the stream it holds.
             in.recvKbps = 500;
             in.stream = Stream(kMediaFlowJitsiVideobridge);
             in.stream.width = 1280;
             in.stream.height = 720;
             u.inboundFeeds[0] = in;
             s.users[kBot] = u;
         },
         kBot, true, false,
         std::string(kPeerHead) +
             "audio 30 kbps (48 kHz) [delay 10ms] [jitter 20ms] [loss 1.5%] [discard 0.0%] [expand 0.0] "
             "[preemptive 0.0] [accelerate 0.0]\n\ninbound video streams 500 kbps\n"
             "#0 main_camera VP8 1280x720 30fps jitsi_videobridge 500kbps\n\noutbound video streams 0 kbps\n"
             "\ndelay 0 msec (round trip videobridge)" +
             kPeerTail +
             "\n------------------\nendpoint total received: 0, sent: 0 bytes"
             "\n\ninbound_media_flow: jitsi_videobridge\noutbound_media_flow: jitsi_videobridge"
             "\n\n------------------\nlocal_to_videobridge_stats:\n* upload: 940kbps (audio: 40kbps, video: 900kbps)"
             "\n* upload loss: 1%\n* download: 2520kbps (audio: 120 kbps, video: 2400 kbps)\n* download loss: 0%"
             "\n\n------------------\nsimulcast_stats:\n"},
    };
    for (const Case& c : cases) {
        // The setting is global and must be set for every case, or the hidden names would carry
        // over to the cases after it.
        ZumiRuntimeSettings::Instance().hideAccountNames = c.hideAccountNames;
        APSystemSnapshot s;
        c.fill(s);
        EXPECT_EQ(s.GetUserText(c.who, c.detailed), c.expected) << c.name;
    }
}

TEST(APModelText, StreamAndFeedPieces) {
    APSsrcStats s = Stream(kMediaFlowP2PWebRTC);
    s.width = 1280;
    s.height = 720;
    EXPECT_EQ(s.Text(), "VP8 1280x720 30fps p2p_webrtc");
    APOutboundFeed empty;
    // A feed without any stream has a text of its own rather than an empty line.
    EXPECT_EQ(empty.Text(), "No Feed");
    APOutboundFeed feed;
    feed.feedId = 2;
    feed.feedType = 4;
    // Inserted as 7 before 5, but listed by ascending SSRC.
    feed.ssrcs[7] = Stream(kMediaFlowJitsiVideobridge);
    feed.ssrcs[5] = Stream(kMediaFlowJitsiVideobridge);
    EXPECT_EQ(feed.Text(),
              "#2 screen_share\n   ssrc:5 VP8 640x360 30fps jitsi_videobridge 320kbps\n"
              "   ssrc:7 VP8 640x360 30fps jitsi_videobridge 320kbps");
    // A flow number without a name still gives a printable text.
    EXPECT_EQ(MediaFlowName(9), "unknown_media_flow");
    // A piece is cut at 512 characters.
    const std::string longCodec(2000, 'x');
    s.codec = longCodec;
    // One of the 512 places goes to the terminating zero, which leaves 511 characters.
    EXPECT_EQ(s.Text().size(), 511u);
}

// A printf-style piece longer than its buffer is cut there, at the last whole character: a
// room or server named in a non-Latin script never ends in half a letter. Controls: ASCII is
// cut at 511 bytes exactly, and a text that fits is kept whole.
TEST(APModelText, APieceIsCutAtTheLastWholeCharacter) {
    const auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // The bytes are the expected length of the whole text, including the 6 of "Room: ". For the
    // three-byte letters, 505 bytes remain, which hold 168 letters: 6 + 504 = 510.
    const struct {
        std::string room;
        size_t bytes;
    } cases[] = {
        {std::string(600, 'r'), 511},
        {repeat("\xC3\xA9", 300), 510},          // 6 + 2k: 511 would end inside the 253rd letter
        {repeat("\xE4\xBC\x9A", 200), 510},      // 6 + 3k
        {"xy" + repeat("\xE4\xBC\x9A", 200), 509}, // 8 + 3k: two bytes of a letter left over
        {repeat("\xF0\x9F\x98\x80", 150), 510},  // 6 + 4k
        {repeat("\xC3\xA9", 10), 28},             // fits: whole, with its line end
    };
    for (const auto& c : cases) {
        const std::string full = "Room: " + c.room + "\r\n";
        const std::string text = APPrintf("Room: %s\r\n", c.room.c_str());
        EXPECT_EQ(text.size(), c.bytes) << c.room.substr(0, 8);
        // The cut text must be an exact beginning of the full one, so nothing is replaced or
        // appended at the cut.
        EXPECT_EQ(full.compare(0, text.size(), text), 0);
        // What is left decodes: it ends before a character's first byte, or at the end.
        EXPECT_TRUE(text.size() == full.size() || (static_cast<unsigned char>(full[text.size()]) & 0xC0) != 0x80)
            << c.room.substr(0, 8);
    }
}

TEST(APModelJson, EmptyUnknownAndPeerDocuments) {
    OwnUser own;
    APSystemSnapshot s;
    s.turnServerText = "turn.zumi.test";
    Json::Value doc = s.GetStatsJson();
    // Without users the document has three members. They are counted before the lookups below,
    // since operator[] on a non-const Json::Value adds a missing key.
    EXPECT_EQ(doc.size(), 3u);
    EXPECT_TRUE(doc.isMember("xmpp"));
    EXPECT_EQ(doc["turn_server"], "turn.zumi.test");
    // An unknown user is no error: the JSON is null and the text empty.
    EXPECT_TRUE(s.GetUserJson(kBot).isNull());
    EXPECT_EQ(s.GetUserText(kBot, true), "");

    APUserPerformance peer = Peer();
    peer.p2pRoundTrip = -1;
    s.users[kBot] = peer;
    s.users[kMe] = Own();
    doc = s.GetStatsJson();
    const Json::Value& p = doc[kBot.jid()->full()];
    // The JSON passes the unknown round trip on as -1, where the text says N/A.
    EXPECT_EQ(p["p2p_rtt"], -1);
    EXPECT_EQ(p["p2p_remote_connection_type"], "Relay UDP");
    EXPECT_EQ(p["display_name"], "Bot (bot1)");
    EXPECT_EQ(p["network_condition"], "Good");
    EXPECT_EQ(p["audio"]["percent_loss"].asDouble(), 0.0);
    // Only the own record has a playout buffer size, as in the detailed texts.
    EXPECT_FALSE(p["audio"].isMember("playout_buffer_size_ms"));
    const Json::Value& me = doc[kMe.jid()->full()];
    EXPECT_TRUE(me["audio"].isMember("playout_buffer_size_ms"));
    // The type is checked as well because a null value also converts to 0, so the value alone
    // would not show that the member exists.
    EXPECT_TRUE(me["videobridge_rtt"].isUInt());
    EXPECT_EQ(me["videobridge_rtt"].asUInt(), 0u);
    // No peer has an outgoing feed here, and the member is still an object, so a reader need not
    // handle null.
    EXPECT_TRUE(me["video"]["outbound_feeds"].isObject());
}

}  // namespace
