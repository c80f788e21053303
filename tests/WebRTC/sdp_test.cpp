// The SDP model: files read, written and read again; malformed text names its line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/WebRTC/Jsep.h"

namespace zrtc {
namespace {

// Binary mode hands the stored line ends to the parser unchanged. A file that cannot be opened
// gives an empty string, not an error, so the table-driven cases assert on non-empty text before
// they parse.
std::string SdpTestFile(const std::string& name) {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/sdp/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns null when the text is refused. The model is made as an offer whatever the fixture holds,
// so answer files read through here carry the offer type too; cases that check the type go through
// CreateSessionDescription instead.
std::unique_ptr<JsepSessionDescription> SdpTestParse(const std::string& text, SdpParseError* error = nullptr) {
    auto d = std::make_unique<JsepSessionDescription>(SdpType::kOffer);
    SdpParseError local;
    // The parser gets an error object to fill even when the caller passed none.
    if (!SdpDeserialize(text, d.get(), error ? error : &local)) return nullptr;
    return d;
}

// The parameter is a file name inside the sdp folder of the test data.
class SdpFileTest : public ::testing::TestWithParam<const char*> {};

// Follows one file through read, write, read and write. The byte comparison is between the two
// written texts, not with the file, so the writer may order or format lines its own way as long as
// it then repeats itself.
TEST_P(SdpFileTest, ReadsBackEqualAndWritesByteExact) {
    const std::string text = SdpTestFile(GetParam());
    ASSERT_FALSE(text.empty());
    SdpParseError error;
    auto first = SdpTestParse(text, &error);
    ASSERT_TRUE(first) << error.line << ": " << error.description;
    const std::string written = SdpSerialize(*first);
    auto second = SdpTestParse(written, &error);
    ASSERT_TRUE(second) << error.line << ": " << error.description << "\n" << written;
    // The second model comes from the written text alone, so a field that the reader takes and the
    // writer drops makes the two differ here.
    EXPECT_TRUE(*first == *second) << written;
    EXPECT_EQ(SdpSerialize(*second), written);
}

// A new fixture listed here gets the whole round trip; its file must exist, or the non-empty
// assertion fails.
INSTANTIATE_TEST_SUITE_P(Files, SdpFileTest,
                         ::testing::Values("browser-offer.sdp", "webrtcbin-offer.sdp", "webrtcbin-answer-rejected.sdp",
                                           "planb-bridge-offer.sdp", "unknown-lines.sdp", "munge-offer.sdp",
                                           "msid-lines-beside-another-ssrc-stream.sdp"));

TEST(SdpParse, MalformedFilesNameTheirLine) {
    struct Case {
        const char* file;
        const char* line;
    } cases[] = {
        {"no-version.sdp", "o=- 1 1 IN IP4 127.0.0.1"},
        {"short-origin.sdp", "o=- 1 IN IP4 127.0.0.1"},
        {"bad-port.sdp", "m=audio nine UDP/TLS/RTP/SAVPF 111"},
        {"bad-rtpmap.sdp", "a=rtpmap:111 opus"},
        {"duplicate-payload.sdp", "m=audio 9 UDP/TLS/RTP/SAVPF 111 111"},
        {"duplicate-mid.sdp", "a=mid:0"},
        {"ssrc-range.sdp", "a=ssrc:4294967296 cname:x"},
        {"bad-candidate.sdp", "a=candidate:1 1 udp 2130706431 10.0.0.1 port typ host"},
        {"bad-setup.sdp", "a=setup:sometimes"},
        {"garbage-line.sdp", "garbage"},
        {"bad-simulcast.sdp", "a=simulcast:send h;;l"},
        {"session-name-late.sdp", "t=0 0"},
    };
    for (const auto& c : cases) {
        // Adds the file name to failure messages, as the checks below are the same for each case.
        SCOPED_TRACE(c.file);
        const std::string text = SdpTestFile(std::string("malformed/") + c.file);
        // Without this a missing file would reach the parser as empty text, and its refusal could
        // pass for the one under test. Being an ASSERT, it also ends the remaining cases.
        ASSERT_FALSE(text.empty());
        SdpParseError error;
        // Goes through the public creation call and not the helper above, so it also shows that
        // the parse error gets out to that call's user.
        EXPECT_FALSE(CreateSessionDescription(SdpType::kOffer, text, &error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_FALSE(error.description.empty());
    }
}

// In Plan B one media section carries several tracks, told apart by their ssrc attributes. The
// reader has to gather the scattered ssrc lines into one stream for each track.
TEST(SdpParse, PlanBBridgeOfferGroupsStreamsByTrack) {
    auto d = SdpTestParse(SdpTestFile("planb-bridge-offer.sdp"));
    ASSERT_TRUE(d);
    const SessionDescription& s = *d->description();
    // An exact comparison, not a bit test: the section-level flag must be absent for this file.
    EXPECT_EQ(s.msid_signaling, kMsidSignalingSsrcAttribute);
    ASSERT_EQ(s.contents.size(), 3u);
    const auto& video = *s.contents[1].media_description();
    EXPECT_TRUE(video.conference_mode);
    ASSERT_EQ(video.streams.size(), 2u);
    EXPECT_EQ(video.streams[0].id, "videoA");
    EXPECT_EQ(video.streams[0].first_stream_id(), "streamA");
    // The order counts: first the three numbers of the SIM group, then the partners that FID
    // groups tie to them. That makes four groups, one SIM and three FID, the last pairing 3003
    // with 3103.
    EXPECT_EQ(video.streams[0].ssrcs, (std::vector<uint32_t>{3001, 3002, 3003, 3101, 3102, 3103}));
    ASSERT_EQ(video.streams[0].ssrc_groups.size(), 4u);
    EXPECT_EQ(video.streams[0].ssrc_groups[0], (SsrcGroup{"SIM", {3001, 3002, 3003}}));
    EXPECT_EQ(video.streams[0].ssrc_groups[3], (SsrcGroup{"FID", {3003, 3103}}));
    EXPECT_EQ(video.streams[1].ssrc_groups, (std::vector<SsrcGroup>{{"FID", {4001, 4002}}}));
    const auto& data = *s.contents[2].media_description();
    EXPECT_EQ(s.contents[2].type, MediaProtocolType::kSctp);
    // Has to hold before the next lines dereference it. This file describes its data channel by
    // sctpmap, while the browser offer below fills sctp_port.
    ASSERT_TRUE(data.sctpmap);
    EXPECT_EQ(data.sctpmap->port, 5000);
    EXPECT_EQ(data.sctpmap->streams, 1024);
    // Transport details are looked up by content name, not by section index.
    EXPECT_EQ(s.GetTransportInfoByName("data")->description.connection_role, ConnectionRole::HOLDCONN);
    EXPECT_EQ(d->candidates(0).size(), 1u);
    EXPECT_EQ(d->candidates(0)[0].sdp_mid(), "audio");
}

TEST(SdpParse, BrowserOfferFields) {
    auto d = SdpTestParse(SdpTestFile("browser-offer.sdp"));
    ASSERT_TRUE(d);
    const SessionDescription& s = *d->description();
    EXPECT_EQ(d->session_id(), "4611731400430051336");
    EXPECT_EQ(d->session_version(), "2");
    // Both flags together mean that the file gives the msid on the section's own line and on ssrc
    // lines.
    EXPECT_EQ(s.msid_signaling, kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute);
    EXPECT_TRUE(s.extmap_allow_mixed);
    EXPECT_EQ(s.GetGroupByName("BUNDLE")->content_names, (std::vector<std::string>{"0", "1", "2"}));
    const auto& audio = *s.contents[0].media_description();
    ASSERT_EQ(audio.codecs.size(), 8u);
    EXPECT_EQ(audio.codecs[0].name, "opus");
    EXPECT_EQ(audio.codecs[0].channels, 2);
    EXPECT_EQ(audio.codecs[0].params.at("useinbandfec"), "1");
    // A format parameter that is not a name=value pair is kept whole under the empty key, here
    // 111/111.
    EXPECT_EQ(audio.codecs[1].params.at(""), "111/111");
    EXPECT_TRUE(audio.rtp_header_extensions_set);
    EXPECT_EQ(audio.rtp_header_extensions[3].uri, "urn:ietf:params:rtp-hdrext:sdes:mid");
    // Guards the index 1 used below; that entry is the TCP candidate, with its rport and tcptype.
    ASSERT_EQ(d->candidates(0).size(), 2u);
    EXPECT_EQ(d->candidates(0)[1].candidate().related_port, 46243);
    EXPECT_EQ(d->candidates(0)[1].candidate().tcptype, "active");
    const auto& video = *s.contents[1].media_description();
    EXPECT_TRUE(video.rtp_header_extensions[2].encrypt);
    EXPECT_EQ(video.rtp_header_extensions[2].direction, "sendonly");
    ASSERT_EQ(video.streams.size(), 1u);
    EXPECT_EQ(video.streams[0].ssrc_groups, (std::vector<SsrcGroup>{{"FID", {2001, 2002}}}));
    // The apt parameter gives the payload type that a retransmission codec repeats, so this entry
    // belongs to payload 96.
    EXPECT_EQ(video.codecs[1].params.at("apt"), "96");
    // A feedback line is split into its kind and its parameter: "nack pli" becomes the pair nack
    // and pli.
    EXPECT_EQ(video.codecs[0].feedback_params[4], (FeedbackParam{"nack", "pli"}));
    const auto& data = *s.contents[2].media_description();
    EXPECT_EQ(data.sctp_port, 5000);
    EXPECT_EQ(data.max_message_size, 262144);
    EXPECT_EQ(s.EffectiveTransport("2").identity_fingerprint->algorithm, "sha-256");
}

// SDP writes port 0 both for a rejected section and for a bundle-only one, and the bundle-only
// attribute tells them apart. Mixing them up would drop a section that is meant to share another's
// transport.
TEST(SdpParse, BundleOnlyAndRejectedSections) {
    auto offer = SdpTestParse(SdpTestFile("webrtcbin-offer.sdp"));
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->description()->contents[1].bundle_only);
    EXPECT_FALSE(offer->description()->contents[1].rejected);
    EXPECT_EQ(offer->description()->contents[1].media_description()->direction, RtpTransceiverDirection::kRecvOnly);
    // Session-level ice-options stay there; a section reads them through its effective transport.
    EXPECT_EQ(offer->description()->EffectiveTransport("video0").transport_options, (std::vector<std::string>{"trickle"}));
    auto answer = SdpTestParse(SdpTestFile("webrtcbin-answer-rejected.sdp"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->description()->contents[1].rejected);
    EXPECT_FALSE(answer->description()->contents[2].rejected);
}

// Lines the model has no field for must survive a read and a write, each in its old place.
TEST(SdpWrite, UnknownLinesStayVerbatimAfterTheLineTheyFollowed) {
    const std::string text = SdpTestFile("unknown-lines.sdp");
    auto d = SdpTestParse(text);
    ASSERT_TRUE(d);
    const std::string out = SdpSerialize(*d);
    for (const char* line : {"i=session info stays", "a=ice-lite", "b=AS:2500", "a=x-unknown-before-direction:1",
                             "a=x-after-vp8", "a=ssrc:5 x-custom:value", "a=end-of-candidates"})
        EXPECT_NE(out.find(std::string(line) + "\r\n"), std::string::npos) << line;
    // Offsets of first occurrences show the order: the i= line has to land between s= and t=, not
    // be gathered at the end of the session part.
    EXPECT_LT(out.find("s=-"), out.find("i=session info stays"));
    EXPECT_LT(out.find("i=session info stays"), out.find("t=0 0"));
    EXPECT_LT(out.find("c=IN IP4 0.0.0.0"), out.find("b=AS:2500"));
    const auto& video = *d->description()->contents[0].media_description();
    EXPECT_EQ(video.simulcast.send_layers.size(), 3u);
    // The outer index is the simulcast layer, the inner one an alternative within that layer. Here
    // the third layer's first choice starts paused.
    EXPECT_TRUE(video.simulcast.send_layers[2][0].is_paused);
    // A rid is split into its id, its direction and the restrictions left as text.
    EXPECT_EQ(video.rids[0], (RidDescription{"h", "send", "max-width=1280"}));
}

// Changes fields after parsing and looks for them in the output, which shows that the writer works
// from the model and not from remembered text.
TEST(SdpWrite, EditedModelWritesMsidBothWays) {
    auto d = SdpTestParse(SdpTestFile("webrtcbin-offer.sdp"));
    ASSERT_TRUE(d);
    auto& s = *d->description();
    s.msid_signaling = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
    auto& video = *s.contents[0].media_description();
    // The per-ssrc msid line contains this number, so setting it makes the expected text exact.
    video.streams[0].ssrcs = {11111111};
    video.conference_mode = true;
    const std::string out = SdpSerialize(*d);
    EXPECT_NE(out.find("a=msid:user3570614545@host-7e5fe6b1 webrtctransceiver0\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=ssrc:11111111 msid:user3570614545@host-7e5fe6b1 webrtctransceiver0\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=x-google-flag:conference\r\n"), std::string::npos);
    auto again = SdpTestParse(out);
    ASSERT_TRUE(again);
    // The msid now stands in the text twice, on the section's line and on the ssrc's, yet must
    // read back as the same single stream and not as two.
    EXPECT_EQ(again->description()->contents[0].media_description()->streams, video.streams);
}

// A track of an empty stream id (a Jingle msid whose stream part is missing) goes out as the
// "no stream" dash on the section's line too, as the reader takes that line back.
TEST(SdpWrite, AnEmptyStreamIdWritesTheDashOnBothMsidLines) {
    auto d = SdpTestParse(SdpTestFile("webrtcbin-offer.sdp"));
    ASSERT_TRUE(d);
    auto& s = *d->description();
    s.msid_signaling = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
    auto& video = *s.contents[0].media_description();
    video.streams[0].ssrcs = {11111111};
    // One stream id that is empty, which is not the same as an empty list.
    video.streams[0].stream_ids = {""};
    const std::string out = SdpSerialize(*d);
    EXPECT_NE(out.find("a=msid:- webrtctransceiver0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a=ssrc:11111111 msid:- webrtctransceiver0\r\n"), std::string::npos) << out;
    auto again = SdpTestParse(out);
    ASSERT_TRUE(again);
    // Compares text and not models: the dash has to be written again as a dash, whatever the model
    // holds for it.
    EXPECT_EQ(SdpSerialize(*again), out);
}

// A codec parameter with neither name nor value (a Jingle one without its attributes) is
// written as nothing, as the reader skips it, so what is written reads back the same.
TEST(SdpWrite, AnEmptyCodecParameterWritesNothing) {
    auto d = SdpTestParse(SdpTestFile("webrtcbin-offer.sdp"));
    ASSERT_TRUE(d);
    // A reference into the model, so each edit below shows in the next write.
    auto& codec = d->description()->contents[0].media_description()->codecs[0];
    // The space after the payload number keeps a longer number with the same first digits from
    // matching.
    const std::string pt = "a=fmtp:" + std::to_string(codec.id) + " ";
    // Alone, the empty parameter must leave no format line at all. Beside apt the line must be
    // there and hold just apt=100.
    for (const bool alone : {true, false}) {
        codec.params.clear();
        codec.params[""] = "";
        if (!alone) codec.params["apt"] = "100";
        const std::string out = SdpSerialize(*d);
        // One check for both rounds: with alone true the search must fail, with alone false it
        // must succeed.
        EXPECT_EQ(out.find(pt + (alone ? "" : "apt=100") + "\r\n") == std::string::npos, alone) << out;
        // A semicolon straight after the payload would mean that the empty parameter had been
        // joined to the next one.
        EXPECT_EQ(out.find(pt + ";"), std::string::npos);
        auto again = SdpTestParse(out);
        ASSERT_TRUE(again);
        EXPECT_EQ(SdpSerialize(*again), out);
    }
}

TEST(SdpCandidate, RoundTripAndPlacement) {
    const char* lines[] = {
        "candidate:1467250027 1 udp 2122260223 192.168.0.196 46243 typ host generation 0 ufrag 8hhY network-id 1",
        "candidate:842163049 1 udp 1677729535 203.0.113.7 50000 typ srflx raddr 10.0.0.2 rport 46243 generation 0",
        "candidate:3 1 tcp 1518280447 10.0.0.2 9 typ host tcptype active",
        "candidate:4 2 udp 41885439 198.51.100.9 3478 typ relay raddr 0.0.0.0 rport 0",
    };
    for (const char* line : lines) {
        SdpParseError error;
        auto c = CreateIceCandidate("0", 0, line, &error);
        ASSERT_TRUE(c) << line << ": " << error.description;
        std::string out;
        c->ToString(&out);
        EXPECT_EQ(out, line);
    }
    // A null error pointer is accepted. The ufrag token of the line becomes the candidate's user
    // name.
    auto c = CreateIceCandidate("0", 0, lines[0], nullptr);
    EXPECT_EQ(c->candidate().username(), "8hhY");
    // In turn: the typ keyword is missing, the priority is not a number, raddr has no value, and
    // the prefix is wrong.
    for (const char* bad : {"candidate:1 1 udp 1 10.0.0.1 9 host", "candidate:1 1 udp x 10.0.0.1 9 typ host",
                            "candidate:1 1 udp 1 10.0.0.1 9 typ host raddr", "foo:1 1 udp 1 10.0.0.1 9 typ host"}) {
        SdpParseError error;
        EXPECT_FALSE(CreateIceCandidate("0", 0, bad, &error)) << bad;
        EXPECT_EQ(error.line, bad);
    }
    auto d = SdpTestParse(SdpTestFile("webrtcbin-offer.sdp"));
    ASSERT_TRUE(d);
    // The mid outranks the index: this one says audio1 and index 0, and must land in section 1,
    // leaving section 0 empty.
    JsepIceCandidate byMid("audio1", 0, c->candidate());
    EXPECT_TRUE(d->AddCandidate(&byMid));
    EXPECT_FALSE(d->AddCandidate(&byMid));  // the same candidate twice
    EXPECT_EQ(d->candidates(1).size(), 1u);
    EXPECT_EQ(d->candidates(0).size(), 0u);
    // With an empty mid the index decides, and the stored copy takes the mid of the section it
    // lands in. The same candidate was already added to section 1, so duplicates are judged within
    // a section and not across the description.
    JsepIceCandidate byIndex("", 2, c->candidate());
    EXPECT_TRUE(d->AddCandidate(&byIndex));
    EXPECT_EQ(d->candidates(2)[0].sdp_mid(), "application2");
    // An unknown mid is refused although index 0 exists; there is no fall back to the index.
    JsepIceCandidate nowhere("nosuchmid", 0, c->candidate());
    EXPECT_FALSE(d->AddCandidate(&nowhere));
    JsepIceCandidate beyond("", 3, c->candidate());
    EXPECT_FALSE(d->AddCandidate(&beyond));
    EXPECT_NE(SdpSerialize(*d).find("a=mid:audio1"), std::string::npos);
}

TEST(SdpCreate, TypesAndClone) {
    const std::string text = SdpTestFile("browser-offer.sdp");
    // The type comes from the caller, not from the text, so a text made as an offer can be read as
    // an answer. An unknown type word is refused even with good text.
    auto d = CreateSessionDescription("answer", text, nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type(), "answer");
    EXPECT_EQ(d->number_of_mediasections(), 3u);
    SdpParseError error;
    EXPECT_FALSE(CreateSessionDescription("sideways", text, &error));
    auto clone = d->Clone();
    std::string a, b;
    d->ToString(&a);
    clone->ToString(&b);
    EXPECT_EQ(a, b);
    // Equal text alone would not show a deep copy; changing the clone and finding the source
    // unchanged does.
    clone->description()->contents[0].rejected = true;
    EXPECT_FALSE(d->description()->contents[0].rejected);
}

TEST(IPIsPrivate, RangeEdges) {
    struct Case {
        // May also be a host name: names ending in .local count as private in either letter case,
        // other names and the empty string do not. An IPv4 address mapped into IPv6 is judged by
        // its IPv4 part.
        const char* address;
        bool isPrivate;
    } cases[] = {
        {"10.0.0.0", true},          {"9.255.255.255", false},    {"11.0.0.0", false},
        {"172.16.0.0", true},        {"172.31.255.255", true},    {"172.15.255.255", false},
        {"172.32.0.0", false},       {"192.168.0.1", true},       {"192.169.0.1", false},
        {"100.64.0.0", true},        {"100.127.255.255", true},   {"100.63.255.255", false},
        {"100.128.0.0", false},      {"127.0.0.1", true},         {"169.254.1.1", true},
        {"8.8.8.8", false},          {"::1", true},               {"fe80::1", true},
        {"febf::1", true},           {"fec0::1", false},          {"fc00::1", true},
        {"fdff::1", true},           {"fe00::1", false},          {"2001:db8::1", false},
        {"::ffff:10.1.2.3", true},   {"::ffff:8.8.8.8", false},   {"a1b2c3.local", true},
        {"HOST.LOCAL", true},        {"example.com", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IPIsPrivate(c.address), c.isPrivate) << c.address;
}

}  // namespace
}  // namespace zrtc
