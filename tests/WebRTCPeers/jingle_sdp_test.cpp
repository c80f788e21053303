// The Jingle conversions on small fixtures: received elements read into descriptions, local
// descriptions written as Jingle, source changes both ways, the two description edits and the
// one-m-line-per-stream rewriting; and what is refused: descriptions without a usable
// fingerprint and elements with more sources than a call can carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "JingleWire.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace zrtc;
namespace J = XMPP::Jingle;

// A SHA-256 digest as SDP writes it: 32 bytes, so 32 pairs of hex digits and 31 colons, 95
// characters. It is in capitals because the tests compare it with the fingerprint read back, which
// comes out in capitals even for a lower-case input. The refusal test spoils single characters by
// index, so the pairs must begin at index 0 with a colon at every third place.
const char* const kJsdpFp =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

// An ICE-UDP transport whose children are the fingerprint and then the caller's own elements.
// Passing {} for the second argument is not the same as leaving it out: it replaces the default
// with an empty string and so gives a transport without a fingerprint, which the refusal tests
// need.
std::string JsdpTransport(
    const std::string& inner = {},
    const std::string& fingerprint =
        std::string("<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>") + kJsdpFp +
        "</fingerprint>") {
    return "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='uf' pwd='pwpwpwpwpwpwpwpwpwpwpwpw'>" +
           fingerprint + inner + "</transport>";
}

// The arguments are pasted into the XML unescaped. That lets a test put character references such
// as &#13;&#10; in a name, which the XML parser turns into real line breaks, and lets it leave out
// the senders attribute by passing empty attrs. A description is written even when the body is
// empty, so a test for a content without one has to spell its XML out.
std::string JsdpContent(const std::string& name, const std::string& media, const std::string& body,
                        const std::string& attrs = "senders='both'", const std::string& transport = JsdpTransport()) {
    return "<content creator='initiator' name='" + name + "' " + attrs +
           "><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" + media + "'>" + body + "</description>" +
           transport + "</content>";
}

// The action is only an attribute here. Which side wrote the element is told to the conversion by
// its own argument, so a test for a responder's description sets both.
std::string JsdpJingle(const std::string& inner, const std::string& action = "session-initiate") {
    return "<jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' initiator='a@zumi.test/x' sid='s1'>" + inner +
           "</jingle>";
}

// An empty cname or msid leaves its parameter out altogether instead of writing an empty value, so
// the tests can tell a source that lacks one from a source that has one. The default cname "c" is
// what shows up in the expected streams.
std::string JsdpSource(uint32_t ssrc, const std::string& msid, const std::string& cname = "c") {
    std::string s = "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + std::to_string(ssrc) + "'>";
    if (!cname.empty()) s += "<parameter name='cname' value='" + cname + "'/>";
    if (!msid.empty()) s += "<parameter name='msid' value='" + msid + "'/>";
    return s + "</source>";
}

// The description's own msid, as browser Jingle libraries write it.
std::string JsdpMsid(const std::string& stream, const std::string& track) {
    return "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='" + stream + "' track='" + track + "'/>";
}

// The members carry an SSRC and nothing else. An empty list gives a group element without
// children, the form that the "a group of no SSRC is dropped" case feeds in.
std::string JsdpGroup(const std::string& semantics, std::vector<uint32_t> ssrcs) {
    std::string s = "<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='" + semantics + "'>";
    for (auto x : ssrcs) s += "<source ssrc='" + std::to_string(x) + "'/>";
    return s + "</ssrc-group>";
}

// Reads an element the way a received one is read and converts it, as an offer when the initiator
// wrote it and as an answer otherwise. Null comes back both when the XML gives no Jingle and when
// the conversion refuses it. Only the conversion fills in the error, so a test that expects a
// refusal must also look at the error text, or a typing mistake in its XML would pass for one.
ZumiSdpPtr JsdpConvert(const std::string& xml, std::string* error = nullptr,
                       JingleRole writer = JingleRole::kInitiator) {
    auto jingle = jinglewire::FromXml(xml);
    if (!jingle) return nullptr;
    return JingleToSessionDescription(writer == JingleRole::kInitiator ? "offer" : "answer", *jingle, writer, error);
}

// The reference points into the description, so the caller has to keep d alive while using it. An
// index past the last m-line makes at() throw, which fails the test at that place instead of
// reading beyond the vector.
const MediaContentDescription& JsdpMedia(const ZumiSdpPtr& d, size_t i) {
    return *d->description()->contents.at(i).media_description();
}

// ---- Jingle to SDP ----

TEST(JingleToSdp, SourcesBecomeStreamsByMsid) {
    // The expected streams are written as StreamParams in the order track id, SSRCs, SSRC groups,
    // cname, stream ids. So {"b", {11}, {}, "c", {"a"}} is track b of stream a, with the one SSRC
    // 11, no group and the cname c.
    struct Case {
        const char* what;
        std::string body;
        std::vector<StreamParams> streams;
    };
    // Three rules meet in these rows. Sources with the same msid merge into one stream, the cname
    // is that of the first source listed, and a group held by a stream sets the order of its
    // SSRCs. In the row "one msid twice", sources 21 ("first") and 22 ("second") with the group
    // 22,21 give the SSRCs {22, 21} but still the cname "first".
    const std::vector<Case> cases = {
        {"two words: stream id, then track",
         JsdpSource(11, "stream-a track-a"),
         {{"track-a", {11}, {}, "c", {"stream-a"}}}},
        {"one word is both", JsdpSource(11, "single"), {{"single", {11}, {}, "c", {"single"}}}},
        // The layer tells a section's media by the SSRCs of its remote description.
        {"no msid: the SSRC stays, in the one stream of no id", JsdpSource(11, ""), {{"", {11}, {}, "c", {}}}},
        {"no msid, a group: one stream of no id holds it",
         JsdpSource(11, "", "first") + JsdpSource(12, "", "") + JsdpGroup("FID", {11, 12}),
         {{"", {11, 12}, {{"FID", {11, 12}}}, "first", {}}}},
        {"an msid without a track is none", JsdpSource(11, "s "), {{"", {11}, {}, "c", {}}}},
        // A browser library's form: the description's own msid names its sources.
        {"the description's msid element names the sources that have no msid",
         JsdpSource(11, "") + JsdpSource(12, "") + JsdpGroup("FID", {11, 12}) + JsdpMsid("s", "t"),
         {{"t", {11, 12}, {{"FID", {11, 12}}}, "c", {"s"}}}},
        {"a source's own msid goes before the element's", JsdpSource(11, "a b") + JsdpMsid("s", "t"),
         {{"b", {11}, {}, "c", {"a"}}}},
        {"the element alone is the section's track, of no SSRC", JsdpMsid("s", "t"), {{"t", {}, {}, "", {"s"}}}},
        {"an element without a track names nothing",
         JsdpSource(11, "") + "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='s'/>",
         {{"", {11}, {}, "c", {}}}},
        {"one msid twice: one stream, group order",
         JsdpSource(21, "s t", "first") + JsdpSource(22, "s t", "second") + JsdpGroup("FID", {22, 21}),
         {{"t", {22, 21}, {{"FID", {22, 21}}}, "first", {"s"}}}},
        {"a group of no SSRC is dropped", JsdpSource(51, "s t") + JsdpGroup("FID", {}), {{"t", {51}, {}, "c", {"s"}}}},
        {"a group goes to the first stream holding all of it",
         JsdpSource(41, "s u") + JsdpSource(42, "s v") + JsdpSource(43, "s v") + JsdpGroup("SIM", {43, 42}),
         {{"u", {41}, {}, "c", {"s"}}, {"v", {43, 42}, {{"SIM", {43, 42}}}, "c", {"s"}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = JsdpConvert(JsdpJingle(JsdpContent("0", "video", c.body)));
        ASSERT_TRUE(d);
        // The whole list is compared, so a stream too many, a stream too few or a changed order
        // fails as well as a wrong field.
        EXPECT_EQ(JsdpMedia(d, 0).streams, c.streams);
    }
}

// Header extensions are URIs (":" and "/" are theirs), not identifiers: XEP-0294's examples
// and the ones browsers offer all read.
TEST(JingleToSdp, HeaderExtensionUrisRead) {
    // The mix is deliberate: plain URNs, a URN with one part more, and http addresses with
    // slashes, dots and a "#". A check meant for identifiers would refuse some of them, and with
    // them the whole description.
    const std::vector<std::string> uris = {"urn:ietf:params:rtp-hdrext:toffset",
                                           "http://example.com/082005/ext.htm#ttime",
                                           "urn:ietf:params:rtp-hdrext:sdes:mid",
                                           "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
                                           "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"};
    std::string body = "<payload-type id='96' name='VP8' clockrate='90000'/>";
    // The ids count from 1, because RTP header extensions keep id 0 for padding.
    for (size_t i = 0; i < uris.size(); ++i)
        body += "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='" + std::to_string(i + 1) + "' uri='" +
                uris[i] + "'/>";
    std::string error;
    auto d = JsdpConvert(JsdpJingle(JsdpContent("0", "video", body)), &error);
    ASSERT_TRUE(d) << error;
    const auto& extensions = JsdpMedia(d, 0).rtp_header_extensions;
    // The sizes must agree before the loop indexes the list. ASSERT ends the test here, where
    // EXPECT would go on and read past the end.
    ASSERT_EQ(extensions.size(), uris.size());
    for (size_t i = 0; i < uris.size(); ++i) EXPECT_EQ(extensions[i].uri, uris[i]);
}

TEST(JingleToSdp, PayloadTypesBecomeCodecs) {
    struct Case {
        const char* what;
        std::string media, payload;
        std::map<std::string, std::string> params;
        int clockrate;
    };
    // The first three rows mark out when usedtx=1 is added: the name must be "opus" in exactly
    // this case, and the payload must bring parameters of its own. The channel count works
    // differently, as OpusHasTwoChannelsBothWays expects two channels whatever the case of the
    // name.
    const std::vector<Case> cases = {
        {"opus with two parameters gains usedtx",
         "audio",
         "<payload-type id='111' name='opus' clockrate='48000' channels='2'><parameter name='minptime' value='10'/>"
         "<parameter name='useinbandfec' value='1'/></payload-type>",
         {{"minptime", "10"}, {"useinbandfec", "1"}, {"usedtx", "1"}},
         48000},
        {"opus without parameters stays bare",
         "audio",
         "<payload-type id='111' name='opus' clockrate='48000'/>",
         {},
         48000},
        {"OPUS in capitals is not opus",
         "audio",
         "<payload-type id='111' name='OPUS' clockrate='48000'><parameter name='minptime' value='10'/></payload-type>",
         {{"minptime", "10"}},
         48000},
        {"video keeps its clockrate", "video", "<payload-type id='96' name='VP8' clockrate='90000'/>", {}, 90000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = JsdpConvert(JsdpJingle(JsdpContent("0", c.media, c.payload)));
        ASSERT_TRUE(d);
        // Exactly one codec must come out before codecs[0] is read. This also catches a conversion
        // that adds payloads of its own.
        ASSERT_EQ(JsdpMedia(d, 0).codecs.size(), 1u);
        EXPECT_EQ(JsdpMedia(d, 0).codecs[0].params, c.params);
        EXPECT_EQ(JsdpMedia(d, 0).codecs[0].clockrate, c.clockrate);
    }
}

// What the plugin factory never makes (it lists a description's sources before its groups,
// and payloads by the media), built by hand: a group before its sources, and a payload of the
// other kind, are both dropped.
TEST(JingleToSdp, GroupsBeforeSourcesAndPayloadsOfTheOtherKindAreDropped) {
    J::PluginList children;
    // The group goes in before the sources it names. When the list is read front to back, no
    // stream holds 31 and 32 yet at this point, so the group finds no place, and the expected
    // stream below has an empty group list.
    children.push_back(std::make_unique<J::SourceGroup>("FID", std::vector<uint32_t>{31, 32}));
    for (uint32_t ssrc : {31u, 32u}) {
        auto s = std::make_unique<J::Source>();
        s->setSsrc(ssrc);
        s->addParameter("msid", "s t");
        children.push_back(std::move(s));
    }
    auto video = std::make_unique<J::Description>("video", std::move(children), true);
    // An audio payload in a video description. Exactly one codec may be left afterwards, and it
    // must be the VP8 added next.
    video->addPayload(std::make_shared<J::Description::audioPayload_t>());
    auto vp8 = std::make_shared<J::Description::videoPayload_t>();
    vp8->id = 96;
    vp8->name = "VP8";
    video->addPayload(vp8);
    J::PluginList plugins;
    plugins.push_back(std::move(video));
    J::Content content("v", std::move(plugins));
    SessionDescription sd;
    // The content is added directly and not through JingleToSessionDescription, since it has no
    // transport and the full conversion refuses a description without one.
    AddJingleContent(sd, content, JingleRole::kInitiator);
    ASSERT_EQ(sd.contents.size(), 1u);
    const MediaContentDescription& m = *sd.contents[0].media_description();
    ASSERT_EQ(m.codecs.size(), 1u);
    EXPECT_EQ(m.codecs[0].name, "VP8");
    // Sources that name no cname take their msid's stream id as one, which ties them to the section.
    EXPECT_EQ(m.streams, (std::vector<StreamParams>{{"t", {31, 32}, {}, "s", {"s"}}}));
}

// "senders" names a side of the session; the description read is its writer's, so the same
// value is the initiator's sendonly and the responder's recvonly (XEP-0166, XEP-0167).
TEST(JingleToSdp, SendersGiveDirectionsAsTheWriterSeesThem) {
    using D = RtpTransceiverDirection;
    // Each row gives one attribute text and the direction it means in either side's description.
    // The last two rows fix the fallback: a missing attribute and a value that is not known both
    // read as "both", so neither silences the media.
    const struct {
        std::string attr;
        D initiators, responders;
    } cases[] = {
        {"senders='initiator'", D::kSendOnly, D::kRecvOnly},
        {"senders='responder'", D::kRecvOnly, D::kSendOnly},
        {"senders='both'", D::kSendRecv, D::kSendRecv},
        {"senders='none'", D::kInactive, D::kInactive},
        {"", D::kSendRecv, D::kSendRecv},
        {"senders='sideways'", D::kSendRecv, D::kSendRecv},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.attr);
        auto byInitiator = JsdpConvert(JsdpJingle(JsdpContent("0", "audio", "", c.attr)));
        auto byResponder =
            JsdpConvert(JsdpJingle(JsdpContent("0", "audio", "", c.attr), "session-accept"), nullptr,
                        JingleRole::kResponder);
        ASSERT_TRUE(byInitiator && byResponder);
        EXPECT_EQ(JsdpMedia(byInitiator, 0).direction, c.initiators);
        EXPECT_EQ(JsdpMedia(byResponder, 0).direction, c.responders);
    }
}

TEST(JingleToSdp, DataGroupsTransportsAndCandidates) {
    // The second candidate has a component ("x1") and a generation ("g") that are not numbers. It
    // is still expected in the list, with component 0, and the failures are logged, so one odd
    // attribute does not cost the call a relay address.
    const std::string candidates =
        "<candidate component='1' foundation='2' generation='0' id='c2' ip='198.51.100.7' network='1' port='61000' "
        "priority='1686052607' protocol='udp' rel-addr='192.0.2.10' rel-port='50000' type='srflx'/>"
        "<candidate component='x1' foundation='3' generation='g' id='c3' ip='203.0.113.5' port='3478' priority='7' "
        "protocol='udp' type='relay'/>"
        // No generation, as browser libraries write it (XEP-0371 makes it optional): the first.
        "<candidate component='1' foundation='4' ip='192.0.2.11' port='3479' priority='8' protocol='udp' type='host'/>";
    // The first content gets a passive setup while the second keeps the default actpass. The two
    // roles checked below differ only if each transport is read on its own.
    const std::string passive =
        std::string("<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='passive'>") + kJsdpFp +
        "</fingerprint>";
    // The capture has to exist before the conversion runs, because the log lines checked further
    // down are written during it.
    zumi_test::LogCapture log;
    auto d =
        JsdpConvert(JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport(candidates, passive)) +
                               JsdpContent("1", "application", "", "senders='both'",
                                           JsdpTransport("<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' "
                                                         "number='5000' protocol='webrtc-datachannel'/>")) +
                               "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content "
                               "name='0'/><content name='1'/></group>"
                               "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='LS'/>"));
    ASSERT_TRUE(d);
    const SessionDescription& sd = *d->description();
    // The LS group in the input has no members and must not appear, so BUNDLE is the only group
    // left.
    EXPECT_EQ(sd.content_groups, (std::vector<ContentGroup>{{"BUNDLE", {"0", "1"}}}));
    EXPECT_EQ(sd.msid_signaling, kMsidSignalingSsrcAttribute);
    EXPECT_EQ(sd.contents[1].type, MediaProtocolType::kSctp);
    EXPECT_EQ(JsdpMedia(d, 1).sctp_port, 5000);
    // The port came in an sctpmap element, yet the description must not be marked as the sctpmap
    // form: together with the protocol below, this makes the SDP text use the "a=sctp-port" line.
    EXPECT_FALSE(JsdpMedia(d, 1).sctpmap);
    EXPECT_EQ(JsdpMedia(d, 1).protocol, "UDP/DTLS/SCTP");
    EXPECT_EQ(sd.transport_infos[0].description.connection_role, ConnectionRole::PASSIVE);
    EXPECT_EQ(sd.transport_infos[1].description.connection_role, ConnectionRole::ACTPASS);
    EXPECT_EQ(sd.transport_infos[0].description.identity_fingerprint, (SSLFingerprint{"sha-256", kJsdpFp}));
    auto list = d->candidates(0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].candidate().type, "srflx");
    EXPECT_EQ(list[0].candidate().related_address, "192.0.2.10");
    EXPECT_EQ(list[0].candidate().related_port, 50000);
    // The candidate elements carry no user name. It is taken from the ufrag of the transport
    // around them.
    EXPECT_EQ(list[0].candidate().username(), "uf");
    EXPECT_EQ(list[1].candidate().type, "relay");
    EXPECT_EQ(list[1].candidate().component, 0);
    EXPECT_TRUE(log.Has("[jingle ice candidate] failed to convert component from string to int"));
    // Only the bad one's.
    EXPECT_EQ(log.Count("[jingle ice candidate] failed to convert generation from string to int"), 1u);
    const std::string third = list[2].candidate().ToString();
    // The text is searched because a generation that was left out must still be written, as 0.
    EXPECT_NE(third.find(" generation 0"), std::string::npos) << third;
    // The whole text reads back as the same description.
    std::string text;
    ASSERT_TRUE(d->ToString(&text));
    auto reread = CreateSessionDescription(SdpType::kOffer, text, nullptr);
    ASSERT_TRUE(reread);
    // This compares the m-line contents only. Fingerprints, roles and candidates are held outside
    // the contents and have their own checks above.
    EXPECT_EQ(reread->description()->contents, sd.contents);
}

TEST(JingleToSdp, TheLastContentsWebSocketIsTheBridgeChannel) {
    auto ws = [](const std::string& url) {
        return JsdpTransport("<web-socket xmlns='http://jitsi.org/protocol/colibri' url='" + url + "'/>");
    };
    auto jingle = jinglewire::FromXml(JsdpJingle(JsdpContent("audio", "audio", "", "senders='both'", ws("wss://one")) +
                                                 JsdpContent("video", "video", "", "senders='both'", ws("wss://two")) +
                                                 JsdpContent("data", "application", "")));
    ASSERT_TRUE(jingle);
    EXPECT_EQ(GetBridgeWebSocketUrl(*jingle), "wss://two");
    auto none = jinglewire::FromXml(JsdpJingle(JsdpContent("audio", "audio", "")));
    // Without a web-socket element the result is an empty string, which callers can take as "no
    // bridge channel".
    EXPECT_EQ(GetBridgeWebSocketUrl(*none), "");
}

// A description the layer cannot secure, or whose texts would add SDP lines of the sender's
// choosing, is refused with a reason, and nothing is made.
TEST(JingleToSdp, DescriptionsWithoutAUsableFingerprintAreRefused) {
    // Builds a fingerprint element with a chosen hash name and digest text, so each row can spoil
    // one of the two and leave the rest valid.
    auto fp = [](const std::string& hash, const std::string& text) {
        return "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='" + hash + "' setup='actpass'>" + text +
               "</fingerprint>";
    };
    // 29 characters are ten whole pairs with the nine colons between them (20 + 9). The text is
    // well formed and fails only because a SHA-256 digest needs 32 bytes, not 10.
    const std::string shortDigest = std::string(kJsdpFp).substr(0, 29);
    std::string badHex = kJsdpFp;
    // Index 4 is the second digit of the second pair: "AB:CD" becomes "AB:CG". The length and the
    // colons stay right, so only the check of the digits can refuse it.
    badHex[4] = 'G';
    std::string noColon = kJsdpFp;
    // Index 2 is the first colon. Here the digits and the length stay right and only the separator
    // is wrong.
    noColon[2] = '-';
    // The reason is a part of the error text, not the whole of it, so a message may also name the
    // content or the value it concerns.
    struct Case {
        const char* what;
        std::string xml;
        const char* reason;
    };
    // Each row breaks one thing in an otherwise valid element. For example, the digest under
    // "sha-1" is the good 32-byte one, which is wrong there because SHA-1 has 20 bytes. In the row
    // with &#13;&#10; the parser yields a real line break, so writing that name as a mid would
    // begin a fingerprint line of the sender's own.
    const std::vector<Case> cases = {
        {"no fingerprint", JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, {}))),
         "no fingerprint"},
        {"a digest too short",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("sha-256", shortDigest)))),
         "does not read"},
        {"a digest of the wrong hash",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("sha-1", kJsdpFp)))),
         "does not read"},
        {"an unknown hash",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("crc32", kJsdpFp)))),
         "does not read"},
        {"a digit that is no hex",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("sha-256", badHex)))),
         "does not read"},
        {"a wrong separator",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("sha-256", noColon)))),
         "does not read"},
        {"one of two transports without",
         JsdpJingle(JsdpContent("0", "audio", "") +
                    JsdpContent("1", "video", "", "senders='both'", JsdpTransport({}, {}))),
         "no fingerprint"},
        {"a content name that adds SDP lines",
         JsdpJingle(JsdpContent("0&#13;&#10;a=fingerprint:sha-1 00", "audio", "")), "content name"},
        {"an ICE ufrag with a space",
         JsdpJingle(
             "<content creator='initiator' name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
             "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u f' pwd='p'>" +
             fp("sha-256", kJsdpFp) + "</transport></content>"),
         "ICE ufrag"},
        {"a content with a transport and no description",
         JsdpJingle("<content creator='initiator' name='0'>"
                    "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'>" +
                    fp("sha-256", kJsdpFp) + "</transport></content>"),
         "carries no description"},
        {"a stream id with a space", JsdpJingle(JsdpContent("0", "video", JsdpSource(11, "a b c"))), "stream id"},
        {"a payload name with a line break",
         JsdpJingle(JsdpContent("0", "audio", "<payload-type id='1' name='x&#10;y' clockrate='8000'/>")),
         "payload name"},
        {"a candidate address with a line break",
         JsdpJingle(
             JsdpContent("0", "audio", "", "senders='both'",
                         JsdpTransport("<candidate component='1' foundation='1' generation='0' ip='1.2.3.4&#10;a=x' "
                                       "port='1' priority='1' protocol='udp' type='host'/>"))),
         "candidate address"},
        // Found by the fuzz target: each of these wrote SDP that does not read back as written.
        {"an SCTP map without port",
         JsdpJingle(JsdpContent(
             "0", "application", "", "senders='both'",
             JsdpTransport("<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' protocol='webrtc-datachannel'/>"))),
         "SCTP port out of range"},
        {"a header extension without URI",
         JsdpJingle(JsdpContent("0", "audio", "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='1'/>")),
         "empty header extension"},
        {"a group without semantics",
         JsdpJingle(JsdpContent("0", "audio", "") +
                    "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics=''><content name='0'/></group>"),
         "empty group"},
        {"two payload types of one number",
         JsdpJingle(JsdpContent("0", "video",
                                "<payload-type id='96' name='VP8' clockrate='90000'/><payload-type id='96' name='VP9' "
                                "clockrate='90000'/>")),
         "two payload types numbered 96"},
        {"two contents of one name", JsdpJingle(JsdpContent("0", "audio", "") + JsdpContent("0", "video", "")),
         "two contents named"},
        {"one track under two stream ids",
         JsdpJingle(JsdpContent("0", "video", JsdpSource(1, "s0 t") + JsdpSource(2, "s1 t"))), "two streams of track"},
        {"a payload name with a slash",
         JsdpJingle(JsdpContent("0", "video", "<payload-type id='118' name='re/d' clockrate='90000'/>")),
         "payload name"},
        {"one SSRC in two streams",
         JsdpJingle(JsdpContent("0", "video", JsdpSource(7, "s0 t0") + JsdpSource(7, "s0 t1"))),
         "SSRC 7 in two streams"},
        {"a candidate port out of range",
         JsdpJingle(JsdpContent("0", "audio", "", "senders='both'",
                                JsdpTransport("<candidate component='1' foundation='1' generation='0' ip='192.0.2.1' "
                                              "port='70000' priority='1' protocol='udp' type='host'/>"))),
         "candidate port out of range"},
        {"no transport at all",
         JsdpJingle("<content creator='initiator' name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                    "media='audio'/></content>"),
         "no transport"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        zumi_test::LogCapture log;
        std::string error;
        // Being refused is not enough. The reason must be the one the row is about, since a row
        // may otherwise be turned down by a different check, or by XML that did not parse, and
        // test nothing.
        EXPECT_FALSE(JsdpConvert(c.xml, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(log.Has("[jingle] refused the description"));
    }
    // Lower-case digests and hash names read, and come out as the layer writes them.
    std::string lower = kJsdpFp;
    // std::tolower is undefined for negative values, so the character goes through unsigned char
    // first.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The digest also gets a space before it and a line break after it, as pretty-printed XML
    // would have. Both must be ignored, while the same kind of characters inside a name or an
    // address lead to a refusal.
    auto d = JsdpConvert(JsdpJingle(
        JsdpContent("0", "audio", "", "senders='both'", JsdpTransport({}, fp("SHA-256", " " + lower + "\n")))));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->description()->transport_infos[0].description.identity_fingerprint,
              (SSLFingerprint{"sha-256", kJsdpFp}));
}

// Each remote source becomes an m-line of its own: a sender must not make us build thousands.
TEST(JingleToSdp, ElementsOverTheSourceBoundAreRefused) {
    // item(i) writes the i-th element of a row. With perContent false all items go into one video
    // description, otherwise each item is already a whole content.
    struct Case {
        const char* what;
        size_t count;
        std::function<std::string(size_t)> item;  // the i-th item of one content's description
        bool perContent;                          // each item a content of its own
        bool accepted;
    };
    // The bound is 64 and applies to sources, groups and contents separately. The first row sits
    // exactly on it and must pass. The rid-only row has 65, one too many, and shows that sources
    // without an SSRC count as well.
    const std::vector<Case> cases = {
        {"64 sources pass", 64, [](size_t i) { return JsdpSource(static_cast<uint32_t>(i + 1), "s t"); }, false, true},
        {"5,000 sources", 5000,
         [](size_t i) { return JsdpSource(static_cast<uint32_t>(i + 1), "s t" + std::to_string(i)); }, false, false},
        {"65 rid-only sources", 65,
         [](size_t i) { return "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' rid='r" + std::to_string(i) + "'/>"; },
         false, false},
        {"200 SSRC groups", 200,
         [](size_t i) {
             // Group i names the SSRCs i and i+1, and no source elements go with them. The groups
             // alone must therefore be enough to pass the bound.
             return JsdpGroup("FID", {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)});
         },
         false, false},
        {"200 contents", 200, [](size_t i) { return JsdpContent(std::to_string(i), "audio", ""); }, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string inner;
        for (size_t i = 0; i < c.count; ++i) inner += c.item(i);
        const std::string xml = JsdpJingle(c.perContent ? inner : JsdpContent("0", "video", inner));
        std::string error;
        auto d = JsdpConvert(xml, &error);
        EXPECT_EQ(static_cast<bool>(d), c.accepted) << error;
        if (!c.accepted) {
            // The text names the bound, so a refusal for some other reason, such as a repeated
            // name, does not count.
            EXPECT_NE(error.find("more than 64"), std::string::npos) << error;
        }
    }
    // Within every count, a description past its size bound (64 contents of 30 payload types
    // with long parameters, some 220 KB of SDP).
    {
        // Each count stays within its own bound: 64 contents, and the ids 0 to 29 used once in
        // each content. Only the size is too much, since the parameter values alone come to 64 *
        // 30 * 80 = 153,600 bytes.
        std::string contents;
        for (int c = 0; c < 64; ++c) {
            std::string payloads;
            for (int id = 0; id < 30; ++id)
                payloads += "<payload-type id='" + std::to_string(id) + "' name='VP8' clockrate='90000'><parameter "
                            "name='x-long' value='" + std::string(80, 'v') + "'/></payload-type>";
            contents += JsdpContent(std::to_string(c), "video", payloads);
        }
        std::string error;
        EXPECT_FALSE(JsdpConvert(JsdpJingle(contents), &error));
        // The message is compared in full and built from the constant, so the test follows when
        // the bound is changed, as long as the fixture above still exceeds it.
        EXPECT_EQ(error, "more than " + std::to_string(kMaxDescriptionBytes) + " bytes of description");
    }
    // So many candidates in one transport, and in a transport-info.
    std::string many;
    // The ports run from 1000 to 1199 and so remain valid. The number of candidates is then the
    // only thing that can be refused.
    for (int i = 0; i < 200; ++i)
        many += "<candidate component='1' foundation='" + std::to_string(i) + "' generation='0' ip='192.0.2.1' port='" +
                std::to_string(1000 + i % 60000) + "' priority='1' protocol='udp' type='host'/>";
    auto heavy = jinglewire::FromXml(
        JsdpJingle(JsdpContent("0", "audio", "", "senders='both'", JsdpTransport(many)), "transport-info"));
    ASSERT_TRUE(heavy);
    std::string error;
    EXPECT_FALSE(JingleToSessionDescription("offer", *heavy, JingleRole::kInitiator, &error));
    // An oversized list yields no candidates at all, not the first 64 of them.
    EXPECT_TRUE(JingleTransportCandidates(*heavy).empty());
}

// ---- SDP to Jingle ----

const char* const kJsdpLocal =
    "v=0\r\no=- 42 7 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE a v d\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ host\r\n"
    "a=candidate:2 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active\r\n"
    "a=candidate:3 1 UDP 1 host-name.local 9 typ host\r\n"
    "a=ice-ufrag:ufa\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
    "a=fingerprint:sha-256 "
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
    "a=setup:passive\r\na=mid:a\r\na=sendonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=ssrc:1 cname:cn\r\na=ssrc:1 msid:0_m 0_m-a\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:ufa\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
    "a=mid:v\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack pli\r\n"
    "a=ssrc-group:FID 10 11\r\na=ssrc:10 cname:cn\r\na=ssrc:10 msid:2_s 2_s-v\r\na=ssrc:11 cname:cn\r\na=ssrc:11 "
    "msid:2_s 2_s-v\r\n"
    "a=ssrc:20 cname:lonely\r\n"
    "a=rid:q send max-width=320\r\na=rid:h send\r\na=rid:r recv\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:d\r\na=sctp-port:5000\r\n";

// Parses SDP text for a test and reports where parsing stopped. It uses EXPECT because the ASSERT
// macros work only in functions that return void. After a failure the result is null, so callers
// that go on to use it check it with ASSERT_TRUE first.
ZumiSdpPtr JsdpParse(const std::string& text, SdpType type = SdpType::kOffer) {
    SdpParseError error;
    auto d = CreateSessionDescription(type, text, &error);
    EXPECT_TRUE(d) << error.line << ": " << error.description;
    return ZumiSdpPtr(std::move(d));
}

TEST(SdpToJingle, ALocalDescriptionIsWrittenAsContentsAndGroups) {
    auto d = JsdpParse(kJsdpLocal);
    ASSERT_TRUE(d);
    // The contents come in the order of the m-lines and the groups after them. Three m-lines and
    // one BUNDLE group make the four plugins, and the casts below rely on that order.
    auto plugins = SessionDescriptionToJingle(*d, JingleRole::kInitiator);
    ASSERT_EQ(plugins.size(), 4u);
    auto* audio = dynamic_cast<const J::Content*>(plugins[0].get());
    auto* video = dynamic_cast<const J::Content*>(plugins[1].get());
    auto* data = dynamic_cast<const J::Content*>(plugins[2].get());
    auto* group = dynamic_cast<const J::Group*>(plugins[3].get());
    ASSERT_TRUE(audio && video && data && group);
    // The audio m-line is sendonly and the initiator writes it, so the initiator sends. The video
    // m-line is recvonly, so the other side does.
    EXPECT_EQ(audio->senders(), J::Content::SInitiator);
    EXPECT_EQ(video->senders(), J::Content::SResponder);
    EXPECT_EQ(audio->disposition(), "session");
    EXPECT_EQ(group->semantics(), "BUNDLE");
    EXPECT_EQ(group->contents(), (std::vector<std::string>{"a", "v", "d"}));
    // Audio: the passive role and fingerprint, candidates by their own addresses.
    auto* ice = audio->findPlugin<J::ICEUDP>();
    ASSERT_TRUE(ice);
    auto* dtls = ice->findPlugin<J::DTLS>();
    ASSERT_TRUE(dtls);
    EXPECT_EQ(dtls->setup(), "passive");
    EXPECT_EQ(dtls->hash(), "sha-256");
    ASSERT_EQ(ice->candidates().size(), 3u);
    // SDP spells the transport "TCP" here, while Jingle gets it in lower case. The tcptype goes
    // along for this candidate and stays empty for the UDP one.
    EXPECT_EQ(ice->candidates()[1].protocol, "tcp");
    EXPECT_EQ(ice->candidates()[1].tcptype, "active");
    EXPECT_EQ(ice->candidates()[0].tcptype, "");
    EXPECT_EQ(ice->candidates()[2].ip, "");  // a host name is not an address
    // Video: no fingerprint of its own, so the session's (none) stands: no DTLS plugin.
    ASSERT_TRUE(video->findPlugin<J::ICEUDP>());
    // The video section has ICE credentials but no fingerprint line, and there is none at session
    // level either. The transport must be written anyway, only without the DTLS element.
    EXPECT_FALSE(video->findPlugin<J::ICEUDP>()->findPlugin<J::DTLS>());
    // Its sources: two SSRCs with one msid and their group, then the send rids; the stream
    // without msid yields nothing.
    auto* vd = video->findPlugin<J::Description>();
    ASSERT_TRUE(vd);
    // The description's children are flattened to short texts, so one comparison checks their
    // kind, their order and their values. An SSRC of 0 marks a source known by its rid.
    std::vector<std::string> seen;
    for (auto& p : vd->plugins()) {
        if (auto* s = dynamic_cast<const J::Source*>(p.get()))
            seen.push_back(s->ssrc() ? std::to_string(s->ssrc()) + " " + s->findParameter("msid") + " " +
                                           s->findParameter("cname")
                                     : "rid " + s->rid() + " " + s->findParameter("max-width"));
        else if (auto* g = dynamic_cast<const J::SourceGroup*>(p.get()))
            seen.push_back(g->semantics() + " " + std::to_string(g->ssrcs().size()));
    }
    // Of the three rids only the two "send" ones are written; "r" is for receiving. The blank at
    // the end of "rid h " is there because that rid has no max-width, so its parameter is empty.
    // SSRC 20 is missing because it has no msid.
    EXPECT_EQ(seen, (std::vector<std::string>{"10 2_s 2_s-v cn", "11 2_s 2_s-v cn", "FID 2", "rid q 320", "rid h "}));
    // Data: no description, the SCTP port as an sctpmap (XEP-0343).
    EXPECT_FALSE(data->findPlugin<J::Description>());
    auto* map = data->findPlugin<J::ICEUDP>() ? data->findPlugin<J::ICEUDP>()->findPlugin<J::DTLS_SCTP>() : nullptr;
    ASSERT_TRUE(map);
    EXPECT_EQ(map->number(), 5000);
    EXPECT_EQ(map->protocol(), "webrtc-datachannel");
    // The SDP gives a port but no number of streams, so 1024 is what gets written when the count
    // is not known.
    EXPECT_EQ(map->streams(), 1024);

    // Transports only, for the responder.
    auto transports = SessionDescriptionToJingleTransports(*d, false);
    ASSERT_EQ(transports.size(), 3u);
    for (auto& p : transports) {
        auto* c = dynamic_cast<const J::Content*>(p.get());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->creator(), J::Content::CResponder);
        // These contents carry transports only. Their senders stay "both" even for the audio
        // m-line, which is sendonly, so the value must not be read as a change of direction.
        EXPECT_EQ(c->senders(), J::Content::SBoth);
        EXPECT_FALSE(c->findPlugin<J::Description>());
        EXPECT_TRUE(c->findPlugin<J::ICEUDP>());
    }
}

TEST(SdpToJingle, DirectionsAndRoles) {
    // Our sendonly is the side we are: as the responder, senders "responder".
    const struct {
        RtpTransceiverDirection direction;
        J::Content::Senders asInitiator, asResponder;
    } directions[] = {
        {RtpTransceiverDirection::kSendRecv, J::Content::SBoth, J::Content::SBoth},
        {RtpTransceiverDirection::kSendOnly, J::Content::SInitiator, J::Content::SResponder},
        {RtpTransceiverDirection::kRecvOnly, J::Content::SResponder, J::Content::SInitiator},
        {RtpTransceiverDirection::kInactive, J::Content::SNone, J::Content::SNone},
        {RtpTransceiverDirection::kStopped, J::Content::SNone, J::Content::SNone},
    };
    for (auto& c : directions) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        auto d = JsdpParse(kJsdpLocal);
        // The direction is set on the parsed description and not in the text, because SDP has no
        // attribute for "stopped".
        d->description()->contents[0].media_description()->direction = c.direction;
        for (auto role : {JingleRole::kInitiator, JingleRole::kResponder}) {
            auto plugins = SessionDescriptionToJingle(*d, role);
            const auto senders = dynamic_cast<const J::Content&>(*plugins[0]).senders();
            EXPECT_EQ(senders, role == JingleRole::kInitiator ? c.asInitiator : c.asResponder);
            // And back: the other side reads the direction we wrote.
            auto back = jinglewire::OverTheWire(
                role == JingleRole::kInitiator ? J::SessionInitiate : J::SessionAccept, std::move(plugins));
            ASSERT_TRUE(back && !back->plugins().empty());
            SessionDescription read;
            // The role passed is again the writer's. Reading with the writer's role gives back the
            // direction that was written; the other role would swap sendonly and recvonly.
            AddJingleContent(read, dynamic_cast<const J::Content&>(*back->plugins()[0]), role);
            ASSERT_EQ(read.contents.size(), 1u);
            // A stopped m-line is written as senders "none", exactly like an inactive one, so the
            // difference is lost on the way and it comes back inactive.
            const auto expected = c.direction == RtpTransceiverDirection::kStopped ? RtpTransceiverDirection::kInactive
                                                                                    : c.direction;
            EXPECT_EQ(read.contents[0].media_description()->direction, expected);
        }
    }
    EXPECT_EQ(ConnectionRoleToSetup(ConnectionRole::ACTIVE), "active");
    EXPECT_EQ(ConnectionRoleToSetup(ConnectionRole::PASSIVE), "passive");
    EXPECT_EQ(ConnectionRoleToSetup(ConnectionRole::ACTPASS), "actpass");
    EXPECT_EQ(ConnectionRoleToSetup(ConnectionRole::HOLDCONN), "holdconn");
    // A connection role that is not set has no setup value. The empty string stands for that case.
    EXPECT_EQ(ConnectionRoleToSetup(ConnectionRole::NONE), "");
}

TEST(SdpToJingle, SourcesAreNamedForTheBridge) {
    // One source with the given msid goes through the naming. An empty expected name or videoType
    // means that the field stays unset.
    struct Case {
        const char* media;
        const char* msid;
        const char* name;
        const char* videoType;
    };
    // A name is the endpoint, a dash, "a" or "v" for the media and the number that begins the
    // msid. "2_s 2_s-v" in a video section gives "ep-v2" and counts as desktop. An msid that
    // begins with no number gives 0, and 258 gives 2, since only the remainder by 256 is kept. A
    // section of media "application" gets no name.
    const std::vector<Case> cases = {
        {"audio", "0_m 0_m-a", "ep-a0", ""},     {"video", "2_s 2_s-v", "ep-v2", "desktop"},
        {"video", "1_a x", "ep-v1", "camera"},   {"video", "single", "ep-v0", "camera"},
        {"video", "258_m t", "ep-v2", "camera"}, {"video", "x_q t", "ep-v0", "camera"},
        {"application", "0_m t", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.media) + " " + c.msid);
        J::PluginList described;
        auto source = std::make_unique<J::Source>();
        source->setSsrc(5);
        source->addParameter("msid", c.msid);
        J::PluginList children;
        children.push_back(std::move(source));
        // A second source without an msid stands next to the first. It must keep its empty name,
        // so the naming may not rely on every source having one.
        children.push_back(std::make_unique<J::Source>("no-msid"));
        described.push_back(std::make_unique<J::Description>(c.media, std::move(children), true));
        J::PluginList contents;
        contents.push_back(std::make_unique<J::Content>("0", std::move(described)));
        SetJitsiSourceNames("ep", contents);
        const auto& list = contents[0]->findPlugin<J::Description>()->plugins();
        // The pointer leads into the contents, which are edited in place, so the second call
        // further down can be checked through it.
        auto* named = dynamic_cast<const J::Source*>(list[0].get());
        EXPECT_EQ(named->name(), c.name);
        EXPECT_EQ(named->videoType(), c.videoType);
        EXPECT_EQ(dynamic_cast<const J::Source*>(list[1].get())->name(), "");
        SetJitsiSourceNames("", contents);  // no endpoint: nothing changes
        EXPECT_EQ(named->name(), c.name);
    }
}

// ---- The standards' own examples ----
//
// Stanzas copied from the XEPs (tests/data/jingle/xep*.xml): what we read from them, and what we
// write for the same description compared with what the standard wrote.

// The <jingle/> of an example IQ, read as received; `iq` keeps the parsed stanza.
std::unique_ptr<J::Session::Jingle> JsdpExample(const std::string& file, std::unique_ptr<gloox::Tag>* iq = nullptr) {
    // Problems are reported with EXPECT, and null comes back when there is no jingle element, so
    // callers check the result themselves. The stanza is handed over through iq only after it has
    // been read, and only when that element was found. A caller that keeps raw tags from the
    // stanza must keep iq as long.
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/jingle/" + file);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto tag = xmpprig::ParseXml(xml);
    EXPECT_TRUE(tag) << file;
    const gloox::Tag* jingle = tag ? tag->findChild("jingle") : nullptr;
    EXPECT_TRUE(jingle) << file;
    if (!jingle) return nullptr;
    auto out = jinglewire::Received(*jingle);
    if (iq) *iq = std::move(tag);
    return out;
}

// Copied into a map so that two elements can be compared whatever the order of their attributes.
std::map<std::string, std::string> JsdpAttributes(const gloox::Tag& t) {
    std::map<std::string, std::string> out;
    for (const gloox::Tag::Attribute* a : t.attributes()) out[a->name()] = a->value();
    return out;
}

std::string JsdpSdpText(const ZumiSdpPtr& d) {
    std::string text;
    EXPECT_TRUE(d->ToString(&text));
    return text;
}

// The line break pins the end of the line, so "a=mid:1" is not found in "a=mid:10". The start is
// not pinned, which is why callers pass the line from its "a=" or "m=" on.
bool JsdpHasLine(const std::string& sdp, const std::string& line) {
    return sdp.find(line + "\r\n") != std::string::npos;
}

// XEP-0320's session-initiate and session-accept (audio per XEP-0167, ICE-UDP per XEP-0176):
// read as the initiator's offer and the responder's answer; the payload types without a clock
// rate are static ones of RFC 3551.
TEST(JingleStandardExamples, Xep0320SessionReadsAsOfferAndAnswer) {
    auto offer = JsdpExample("xep0320-session-initiate.xml");
    auto accept = JsdpExample("xep0320-session-accept.xml");
    ASSERT_TRUE(offer && accept);
    std::string error;
    auto d = JingleToSessionDescription("offer", *offer, JingleRole::kInitiator, &error);
    ASSERT_TRUE(d) << error;
    const SessionDescription& sd = *d->description();
    ASSERT_EQ(sd.contents.size(), 1u);
    EXPECT_EQ(sd.contents[0].name, "voice");
    const MediaContentDescription& m = JsdpMedia(d, 0);
    EXPECT_EQ(m.type, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(m.direction, RtpTransceiverDirection::kSendRecv);  // no senders: both
    // Each codec becomes "id name/clockrate/channels", which checks the list and its order in one
    // comparison. The element for G729 gives no clock rate, so its 8000 comes from the static
    // payload type 18, and a codec that names no channels has one.
    std::vector<std::string> codecs;
    for (auto& c : m.codecs)
        codecs.push_back(std::to_string(c.id) + " " + c.name + "/" + std::to_string(c.clockrate) + "/" +
                         std::to_string(c.channels));
    EXPECT_EQ(codecs, (std::vector<std::string>{"96 speex/16000/1", "97 speex/8000/1", "18 G729/8000/1",
                                                "103 L16/16000/2", "98 x-ISAC/8000/1"}));
    const TransportDescription& t = sd.transport_infos.at(0).description;
    EXPECT_EQ(t.ice_ufrag, "8hhy");
    EXPECT_EQ(t.ice_pwd, "asd88fgpdd777uzjYhagZg");
    EXPECT_EQ(t.connection_role, ConnectionRole::ACTPASS);
    EXPECT_EQ(t.identity_fingerprint,
              (SSLFingerprint{"sha-256", "02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:A2:7D:"
                                         "F9:B0:7F:46:19:B2"}));
    // The candidates are checked in the SDP text because that is where the ufrag of the transport
    // and the generation are added to each line.
    const std::string sdp = JsdpSdpText(d);
    for (const char* line : {"a=candidate:1 1 udp 2130706431 10.0.1.1 8998 typ host generation 0 ufrag 8hhy",
                             "a=candidate:2 1 udp 1694498815 192.0.2.3 45664 typ srflx raddr 10.0.1.1 rport 8998 "
                             "generation 0 ufrag 8hhy",
                             "a=rtpmap:18 G729/8000/1", "a=rtpmap:103 L16/16000/2", "a=setup:actpass", "a=mid:voice"})
        EXPECT_TRUE(JsdpHasLine(sdp, line)) << line << "\n" << sdp;
    auto reread = CreateSessionDescription(SdpType::kOffer, sdp, nullptr);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->description()->contents, sd.contents);

    auto a = JingleToSessionDescription("answer", *accept, JingleRole::kResponder, &error);
    ASSERT_TRUE(a) << error;
    // The responder's setup is "active", the definite answer to the offer's "actpass", and it must
    // be read as such.
    EXPECT_EQ(a->description()->transport_infos.at(0).description.connection_role, ConnectionRole::ACTIVE);
    ASSERT_EQ(JsdpMedia(a, 0).codecs.size(), 2u);
    EXPECT_EQ(JsdpMedia(a, 0).codecs[1].clockrate, 8000);  // G729
    // XEP-0167's own example offers no DTLS fingerprint: a call cannot be secured, and says so.
    auto plain = JsdpExample("xep0167-session-initiate.xml");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(JingleToSessionDescription("offer", *plain, JingleRole::kInitiator, &error));
    // The message names the content concerned, so a log shows which part of a larger offer could
    // not be used.
    EXPECT_NE(error.find("content \"voice\" has no fingerprint"), std::string::npos) << error;
}

// The same description written back as Jingle says what XEP-0320's example says: every attribute
// the example gives, with the same value, except a candidate's "id" and "network" (ours, not
// carried in SDP). What we add: disposition, senders "both", and the clock rate of G729.
TEST(JingleStandardExamples, Xep0320SessionIsWrittenAsTheStandardWroteIt) {
    std::unique_ptr<gloox::Tag> iq;
    auto example = JsdpExample("xep0320-session-initiate.xml", &iq);
    ASSERT_TRUE(example);
    auto d = JingleToSessionDescription("offer", *example, JingleRole::kInitiator);
    ASSERT_TRUE(d);
    std::unique_ptr<gloox::Tag> wire;
    // The description is sent through the wire form before the comparison. What is compared is
    // thus the XML a peer would receive and not the plugin objects.
    ASSERT_TRUE(jinglewire::OverTheWire(J::SessionInitiate, SessionDescriptionToJingle(*d, JingleRole::kInitiator),
                                        &wire));
    const gloox::Tag* theirs = iq->findChild("jingle")->findChild("content");
    const gloox::Tag* ours = wire->findChild("content");
    ASSERT_TRUE(theirs && ours);
    // Walks both trees together. It works in one direction only: what the example has must be in
    // ours with the same value, while ours may have more. A std::function is used because a lambda
    // cannot call itself by its own name. The traces nest, so a failure shows the path of elements
    // down to it.
    std::function<void(const gloox::Tag&, const gloox::Tag&)> compare = [&](const gloox::Tag& t, const gloox::Tag& o) {
        SCOPED_TRACE(t.xml());
        EXPECT_EQ(t.name(), o.name());
        EXPECT_EQ(t.xmlns(), o.xmlns());
        auto ta = JsdpAttributes(t), oa = JsdpAttributes(o);
        if (t.name() == "candidate") ta.erase("id"), ta.erase("network");
        // oa[name] yields an empty string for an attribute we did not write, so a missing
        // attribute fails here as a difference from the example's value.
        for (auto& [name, value] : ta) EXPECT_EQ(oa[name], value) << name;
        // The example may break its digest over lines, while ours is written without white space.
        // The blanks are therefore taken out of the example's text before comparing.
        if (t.name() == "fingerprint") {
            std::string text = t.cdata();
            text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
                       text.end());
            EXPECT_EQ(o.cdata(), text);
        }
        // Children by name, in the example's order among those of one name.
        std::map<std::string, size_t> seen;
        // seen counts how many children of a name have been met. The third payload-type of the
        // example is thus compared with our third, even if other elements stand between ours.
        for (const gloox::Tag* child : t.children()) {
            const gloox::TagList same = o.findChildren(child->name());
            const size_t i = seen[child->name()]++;
            // Inside the lambda ASSERT leaves only this level of the comparison. Its siblings
            // further up are still compared, so one run can report several differences.
            ASSERT_LT(i, same.size()) << child->name();
            compare(*child, **std::next(same.begin(), static_cast<long>(i)));
        }
    };
    compare(*theirs, *ours);
    EXPECT_EQ(ours->findAttribute("senders"), "both");
    // The example leaves out the clock rate of payload type 18. We know it from reading and write
    // it, which the one-way comparison above would not notice.
    EXPECT_EQ(ours->findChild("description")->findChild("payload-type", "id", "18")->findAttribute("clockrate"), "8000");
}

// XEP-0338: a BUNDLE group's members are written in the group's namespace, as in its example.
TEST(JingleStandardExamples, Xep0338GroupIsWrittenAsTheStandardWroteIt) {
    auto d = JsdpParse(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE voice webcam\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:voice\r\na=rtpmap:111 opus/48000/2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:webcam\r\na=rtpmap:96 VP8/90000\r\n");
    ASSERT_TRUE(d);
    std::unique_ptr<gloox::Tag> wire;
    auto back = jinglewire::OverTheWire(J::SessionInitiate, SessionDescriptionToJingle(*d, JingleRole::kInitiator), &wire);
    ASSERT_TRUE(back);
    ASSERT_TRUE(wire->findChild("group"));
    // Comparing the text also shows what is not there: the members have no xmlns of their own and
    // so belong to the group's namespace.
    EXPECT_EQ(wire->findChild("group")->xml(),
              "<group xmlns='urn:xmpp:jingle:apps:grouping:0' semantics='BUNDLE'><content name='voice'/>"
              "<content name='webcam'/></group>");
}

// XEP-0343: the data channel is a content whose ICE-UDP transport carries an <sctpmap/>. Read:
// the example's (its description is the application's, here file transfer), one with no
// description at all (as browsers' Jingle libraries write it), and one with an RTP description
// of media "application" (the focus's and our older peers' form); all give one data m-line of
// RFC 8841's form.
TEST(JingleStandardExamples, Xep0343DataChannelsRead) {
    const std::string transport =
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='8hhy' pwd='asd88fgpdd777uzjYhagZg'>"
        "<sctpmap xmlns='urn:xmpp:jingle:transports:dtls-sctp:1' number='5000' protocol='webrtc-datachannel' "
        "streams='1024'/><fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>" +
        std::string(kJsdpFp) + "</fingerprint></transport>";
    // Each row holds a function that makes its element and not the element itself. Reading then
    // happens inside the row's trace, and a file that cannot be read is reported under the right
    // name.
    const struct {
        const char* what;
        std::function<std::unique_ptr<J::Session::Jingle>()> jingle;
        std::string name;
    } rows[] = {
        {"XEP-0343's session-initiate", [] { return JsdpExample("xep0343-session-initiate.xml"); },
         "file-552da749930852c69ae5d2141d3766b1"},
        {"XEP-0343's session-accept", [] { return JsdpExample("xep0343-session-accept.xml"); },
         "file-552da749930852c69ae5d2141d3766b1"},
        {"no description",
         [&] { return jinglewire::FromXml(JsdpJingle("<content creator='initiator' name='data'>" + transport +
                                                     "</content>")); },
         "data"},
        {"an RTP description of media application",
         [&] {
             return jinglewire::FromXml(JsdpJingle("<content creator='initiator' name='data'><description "
                                                   "xmlns='urn:xmpp:jingle:apps:rtp:1' media='application'/>" +
                                                   transport + "</content>"));
         },
         "data"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto jingle = r.jingle();
        ASSERT_TRUE(jingle);
        std::string error;
        // The rows are read as the initiator's offer throughout, the session-accept included. Only
        // the form of the data m-line is looked at here, and the role does not enter into that.
        auto d = JingleToSessionDescription("offer", *jingle, JingleRole::kInitiator, &error);
        ASSERT_TRUE(d) << error;
        ASSERT_EQ(d->description()->contents.size(), 1u);
        EXPECT_EQ(d->description()->contents[0].name, r.name);
        EXPECT_EQ(d->description()->contents[0].type, MediaProtocolType::kSctp);
        const MediaContentDescription& m = JsdpMedia(d, 0);
        EXPECT_EQ(m.type, MEDIA_TYPE_DATA);
        EXPECT_EQ(m.sctp_port, 5000);
        EXPECT_FALSE(m.sctpmap);
        const std::string sdp = JsdpSdpText(d);
        // Checked in the text too, as this is the form another SDP reader gets: the port stands in
        // a line of its own, not in the m-line.
        EXPECT_TRUE(JsdpHasLine(sdp, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel")) << sdp;
        EXPECT_TRUE(JsdpHasLine(sdp, "a=sctp-port:5000")) << sdp;
    }
}

// Written: a data m-line, of RFC 8841's form or the older "DTLS/SCTP <port>" with an sctpmap
// line, goes out as XEP-0343 has it: no description, the example's <sctpmap/> in the transport.
// Only for the focus does the RTP description of media "application" stay beside it.
TEST(JingleStandardExamples, Xep0343DataChannelsAreWrittenAsTheStandardWroteThem) {
    std::unique_ptr<gloox::Tag> iq;
    ASSERT_TRUE(JsdpExample("xep0343-session-initiate.xml", &iq));
    // The element the standard wrote, taken from the raw stanza. It belongs to iq, which has to
    // live as long as it is used below.
    const gloox::Tag* theirs = iq->findChild("jingle")->findChild("content")->findChild("transport")->findChild("sctpmap");
    ASSERT_TRUE(theirs);
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    // The lines both SDP forms share. What differs between the rows is then only the m-line and
    // the way the port is given.
    const std::string ice = "c=IN IP4 0.0.0.0\r\na=ice-ufrag:8hhy\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"
                            "a=fingerprint:sha-256 " + std::string(kJsdpFp) + "\r\na=setup:actpass\r\na=mid:data\r\n";
    const struct {
        const char* what;
        std::string sdp;
        JingleDataContent form;
        bool rtpDescription;
    } rows[] = {
        {"RFC 8841", head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" + ice + "a=sctp-port:5000\r\n",
         JingleDataContent::kStandard, false},
        {"the older sctpmap form", head + "m=application 9 DTLS/SCTP 5000\r\n" + ice +
                                       "a=sctpmap:5000 webrtc-datachannel 1024\r\n",
         JingleDataContent::kStandard, false},
        {"for the focus", head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" + ice + "a=sctp-port:5000\r\n",
         JingleDataContent::kFocus, true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto d = JsdpParse(r.sdp);
        ASSERT_TRUE(d);
        std::unique_ptr<gloox::Tag> wire;
        // The last argument chooses the form. It affects only whether the RTP description is
        // written beside the transport; the sctpmap is expected in each row.
        auto back = jinglewire::OverTheWire(J::SessionInitiate,
                                            SessionDescriptionToJingle(*d, JingleRole::kInitiator, r.form), &wire);
        ASSERT_TRUE(back);
        const gloox::Tag* content = wire->findChild("content");
        ASSERT_TRUE(content);
        const gloox::Tag* description = content->findChild("description");
        EXPECT_EQ(description != nullptr, r.rtpDescription) << content->xml();
        if (description) {
            EXPECT_EQ(description->xmlns(), "urn:xmpp:jingle:apps:rtp:1");
            EXPECT_EQ(description->findAttribute("media"), "application");
        }
        const gloox::Tag* transport = content->findChild("transport");
        ASSERT_TRUE(transport && transport->findChild("sctpmap")) << content->xml();
        EXPECT_EQ(transport->findChild("sctpmap")->xmlns(), "urn:xmpp:jingle:transports:dtls-sctp:1");
        // All attributes are compared at once, including the number of streams, which the
        // "a=sctp-port" rows do not give and which must therefore be filled in.
        EXPECT_EQ(JsdpAttributes(*transport->findChild("sctpmap")), JsdpAttributes(*theirs));
        // And it reads back as the same data m-line.
        auto read = JingleToSessionDescription("offer", *back, JingleRole::kInitiator);
        ASSERT_TRUE(read);
        // This holds for the focus row too: the added RTP description must not hide the port in
        // the transport when the element is read again.
        EXPECT_EQ(JsdpMedia(read, 0).sctp_port, 5000);
    }
}

// Opus is "opus/48000/2" in SDP (RFC 7587) and carries channels='2' in Jingle: XEP-0167 takes a
// payload type without channels for one. Both ways, whatever the case of its name.
TEST(JingleStandardExamples, OpusHasTwoChannelsBothWays) {
    // Reading corrects the channels of opus even where the element says channels='1'. PCMU gets
    // one channel, and its clock rate of 8000 comes from the static payload type 0.
    const struct {
        const char* payload;
        const char* rtpmap;
    } in[] = {
        {"<payload-type id='111' name='opus' clockrate='48000'/>", "a=rtpmap:111 opus/48000/2"},
        {"<payload-type id='111' name='opus' clockrate='48000' channels='2'/>", "a=rtpmap:111 opus/48000/2"},
        {"<payload-type id='111' name='OPUS' clockrate='48000' channels='1'/>", "a=rtpmap:111 OPUS/48000/2"},
        {"<payload-type id='0' name='PCMU'/>", "a=rtpmap:0 PCMU/8000/1"},  // XEP-0167's example
    };
    for (auto& r : in) {
        SCOPED_TRACE(r.payload);
        auto d = JsdpConvert(JsdpJingle(JsdpContent("0", "audio", r.payload)));
        ASSERT_TRUE(d);
        EXPECT_TRUE(JsdpHasLine(JsdpSdpText(d), r.rtpmap)) << JsdpSdpText(d);
    }
    // Writing follows the same rule: "opus/48000" means one channel by SDP's default but goes out
    // with channels='2'. For other codecs the attribute is written when there are several channels
    // and left out for one, which is what Jingle assumes anyway.
    const struct {
        const char* rtpmap;
        const char* channels;  // the attribute written; "" none
    } out[] = {
        {"opus/48000", "2"}, {"OPUS/48000/2", "2"}, {"opus/48000/1", "2"}, {"PCMU/8000", ""}, {"L16/16000/2", "2"},
    };
    for (auto& r : out) {
        SCOPED_TRACE(r.rtpmap);
        auto d = JsdpParse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                           "c=IN IP4 0.0.0.0\r\na=mid:0\r\na=rtpmap:111 " + std::string(r.rtpmap) + "\r\n");
        ASSERT_TRUE(d);
        std::unique_ptr<gloox::Tag> wire;
        ASSERT_TRUE(jinglewire::OverTheWire(J::SessionInitiate, SessionDescriptionToJingle(*d, JingleRole::kInitiator),
                                            &wire));
        const gloox::Tag* pt = wire->findChild("content")->findChild("description")->findChild("payload-type");
        ASSERT_TRUE(pt);
        EXPECT_EQ(pt->findAttribute("channels"), r.channels) << pt->xml();
    }
}

// Returns the text as it stands in the file, without parsing it, because the fixtures read this
// way are fragments that are put into a larger element first. A file that does not open is
// reported by name.
std::string JsdpDataFile(const std::string& file) {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/jingle/" + file);
    EXPECT_TRUE(in) << file;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// XEP-0339's examples (tests/data/jingle/xep0339-*.xml), each Jingle half read as our SDP reader
// reads the SDP half the XEP gives beside it. The first names its source's stream and track.
// The second has two video sources with their retransmissions, by cname only: all four SSRCs
// and both groups stay, in the one stream of no id, as in the SDP reader's (it tells streams
// by their track, and these have none), and so the layer can tell the section's media by them.
TEST(JingleStandardExamples, Xep0339SourcesReadAsTheSdpBesideThem) {
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    // Each row pairs a Jingle content with SDP text for the same section. The SDP reader's result
    // is the expected value, so no list of streams is written by hand.
    const struct {
        const char* what;
        std::string content;
        std::string sdp;
    } rows[] = {
        {"the ssrc attribute",
         "<content creator='initiator' name='webcam'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
         "<payload-type id='100' name='VP8' clockrate='90000'/>" +
             JsdpDataFile("xep0339-source.xml") + "</description></content>",
         head + "m=video 1 RTP/SAVPF 100\r\na=mid:webcam\r\na=rtpmap:100 VP8/90000\r\n"
                "a=ssrc:1656081975 cname:Yv/wvbCdsDW2Prgd\r\n"
                "a=ssrc:1656081975 msid:MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIv "
                "MLTJKIHilGn71fNQoszkQ4jlPTuS5vJyKVIva0\r\n"},
        {"the example", JsdpDataFile("xep0339-content.xml"),
         head + "m=video 1 RTP/SAVPF 100\r\na=mid:webcam\r\na=rtpmap:100 VP8/90000\r\n"
                "a=ssrc-group:FID 2301230316 386328120\r\n"
                "a=ssrc:2301230316 cname:T5qvrIZj42v//eYQ\r\n"
                "a=ssrc:386328120 cname:uEYgNtStZyTF74sM\r\n"
                "a=ssrc-group:FID 3139499595 2613715171\r\n"
                "a=ssrc:3139499595 cname:re8jhxkly9bxzuxr\r\n"
                "a=ssrc:2613715171 cname:f83avsiw6n1m7vi\r\n"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto jingle = jinglewire::FromXml(JsdpJingle(r.content));
        ASSERT_TRUE(jingle);
        const J::Content* content = jingle->findPlugin<J::Content>();
        ASSERT_TRUE(content);
        SessionDescription read;
        // Added directly, as the first row's content has no transport and the full conversion
        // would refuse it before its sources could be compared.
        AddJingleContent(read, *content, JingleRole::kInitiator);
        ASSERT_EQ(read.contents.size(), 1u);
        auto sdp = JsdpParse(r.sdp);
        ASSERT_TRUE(sdp);
        EXPECT_EQ(read.contents[0].media_description()->streams, JsdpMedia(sdp, 0).streams);
        // Without this line two readers that both found nothing would count as agreeing.
        EXPECT_FALSE(read.contents[0].media_description()->streams.empty());
    }
}

// A browser's Jingle library (StanzaJS, on the interop test's Chromium), as it answered our
// offer and offered its own (tests/data/jingle/stanzajs-*.xml): in its session-accept the
// sources have a cname only and the msid stands in the description's <stream/>; its
// session-initiate has both. Each section keeps its SSRC and the browser's own stream and track
// ids, in the description and in its SDP text as the layer reads that again; the peer's source
// table counts the msids announced, and the video track, whose id is none of ours, is the peer's
// main camera feed. Its candidates leave out the generation, which is then the first, unlogged.
TEST(JingleStandardPeer, ABrowsersDescriptionsKeepItsSsrcsAndIdsAndItsVideoIsTheMainFeed) {
    // What one m-line must keep of the browser's own values. The video flag marks the section
    // whose track is also looked up as a camera feed.
    struct Section {
        std::string mid;
        uint32_t ssrc;
        std::string stream, track;
        bool video;
    };
    // The two files differ in where the msid stands. In the accept only the description's element
    // has it, and the section's own "a=msid:" line is expected in the text. In the initiate the
    // sources name it themselves, and that line is expected to be absent.
    const struct {
        const char* file;
        const char* type;
        JingleRole writer;
        bool ownMsidLine;  // the section's own "a=msid:" line is written
        std::vector<Section> sections;
    } rows[] = {
        {"stanzajs-session-accept.xml", "answer", JingleRole::kResponder, true,
         {{"audio0", 3904934164u, "c3ece982-b08c-4528-be8a-2e29e4f12bb7", "72a0aafb-8607-4bb2-b5de-35850c0bf4f7",
           false},
          {"video1", 436515060u, "c3ece982-b08c-4528-be8a-2e29e4f12bb7", "3584f94c-3b20-422e-90bf-85b6755bddbe",
           true}}},
        {"stanzajs-session-initiate.xml", "offer", JingleRole::kInitiator, false,
         {{"0", 235367824u, "7e1590c9-0e47-46f0-8066-f3f5273b54ab", "b3d30e51-22c7-4cd2-b63b-a1f0df019154", false},
          {"1", 1939593051u, "7e1590c9-0e47-46f0-8066-f3f5273b54ab", "e9336466-077f-4ac3-90e2-e3ed31d7a5b1", true}}},
    };
    const auto observed = ZumiMeshWebrtcStreamObserver::TrackIdSources();
    for (auto& r : rows) {
        SCOPED_TRACE(r.file);
        auto jingle = JsdpExample(r.file);
        ASSERT_TRUE(jingle);
        std::string error;
        auto d = JingleToSessionDescription(r.type, *jingle, r.writer, &error);
        ASSERT_TRUE(d) << error;
        const std::string text = JsdpSdpText(d);
        // The optional is dereferenced without a check because both type names in the table are
        // valid SDP types.
        auto reread = JsdpParse(text, *SdpTypeFromString(r.type));
        ASSERT_TRUE(reread);
        // A new table for each file, so the msids of one session cannot answer for those of the
        // other.
        ZumiMeshRemoteSources table;
        ASSERT_TRUE(table.Add(jingle->plugins()));
        for (auto& s : r.sections) {
            SCOPED_TRACE(s.mid);
            const ContentInfo* content = reread->description()->GetContentByName(s.mid);
            ASSERT_TRUE(content && content->media_description());
            const auto& streams = content->media_description()->streams;
            ASSERT_FALSE(streams.empty()) << text;
            // What the layer names the remote track and its stream by.
            EXPECT_EQ(streams.front().id, s.track);
            EXPECT_EQ(streams.front().stream_ids, std::vector<std::string>{s.stream});
            EXPECT_TRUE(streams.front().has_ssrc(s.ssrc)) << text;
            EXPECT_TRUE(JsdpHasLine(text, "a=ssrc:" + std::to_string(s.ssrc) + " msid:" + s.stream + " " + s.track))
                << text;
            // Looking for "a=msid:" cannot hit the per-source lines, since those begin with
            // "a=ssrc:" and have the msid after a blank.
            EXPECT_EQ(JsdpHasLine(text, "a=msid:" + s.stream + " " + s.track), r.ownMsidLine) << text;
            EXPECT_TRUE(table.HasMsid(s.stream + " " + s.track));
            EXPECT_TRUE(observed.announcedSource(s.stream, s.track).has_value());
            // Only the video track is looked up as a feed. For audio the check ends with the
            // source having been announced.
            if (!s.video) continue;
            const auto feed = observed.feedInfo(s.stream, s.track);
            ASSERT_TRUE(feed);
            EXPECT_EQ(feed->feedId, 0);
            EXPECT_EQ(feed->feedType, kFeedTypeMainCamera);
        }
    }

    // Capturing starts before the file is read, so a complaint about the missing generation would
    // be seen whether it came from reading the element or from converting the candidate.
    zumi_test::LogCapture log;
    auto info = JsdpExample("stanzajs-transport-info.xml");
    ASSERT_TRUE(info);
    const auto candidates = JingleTransportCandidates(*info);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].candidate().type, "relay");
    EXPECT_NE(candidates[0].candidate().ToString().find(" generation 0"), std::string::npos);
    EXPECT_FALSE(log.Has("generation")) << log.Text();
}

// ---- Local source changes ----

const char* const kJsdpTwoLines =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 "
    "opus/48000/2\r\n"
    "a=ssrc:1 cname:cn\r\na=ssrc:1 msid:0_m 0_m-a\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=sendrecv\r\na=rtpmap:96 VP8/90000\r\n"
    "a=ssrc-group:SIM 10 11\r\na=ssrc:10 cname:cn\r\na=ssrc:10 msid:0_m 0_m-v\r\na=ssrc:11 cname:cn\r\na=ssrc:11 "
    "msid:0_m 0_m-v\r\n";

// Writes contents as one line for comparing. "1[video 12/0_m 0_m-v SIM:10,11,12,]" is content 1 of
// media video with the source 12, its msid and a SIM group of three SSRCs. "+mux" follows the
// media when rtcp-mux is set. The order is that of the plugins, and the contents must each have a
// description.
std::string JsdpSourcesText(const J::PluginList& contents) {
    std::string out;
    for (auto& p : contents) {
        auto* c = dynamic_cast<const J::Content*>(p.get());
        out += c->name() + "[";
        auto* d = c->findPlugin<J::Description>();
        out += d->media() + (d->rtcpMux() ? "+mux" : "");
        for (auto& child : d->plugins()) {
            if (auto* s = dynamic_cast<const J::Source*>(child.get()))
                out +=
                    " " + (s->ssrc() ? std::to_string(s->ssrc()) : "rid:" + s->rid()) + "/" + s->findParameter("msid");
            else if (auto* g = dynamic_cast<const J::SourceGroup*>(child.get())) {
                out += " " + g->semantics() + ":";
                for (auto x : g->ssrcs()) out += std::to_string(x) + ",";
            } else if (auto* r = dynamic_cast<const J::RIDGroup*>(child.get())) {
                out += " rids-" + r->semantics() + ":" + std::to_string(r->rids().size());
            }
        }
        out += "]";
    }
    return out;
}

TEST(SourceChanges, WhatOneLocalDescriptionHasBeyondTheOther) {
    // One edit is looked at from both sides. "added" is what the newer description has beyond the
    // older one, and "removed" is the comparison with the two swapped.
    struct Case {
        const char* what;
        std::function<void(SessionDescription&)> edit;  // applied to the newer description
        std::string added, removed;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SessionDescription&) {}, "", ""},
        {"a simulcast layer more: only the new SSRC, the longer group in full",
         [](SessionDescription& d) {
             // The stream and its group both grow from 10,11 to 10,11,12. SSRCs are compared one
             // by one, so just 12 is new. A group is compared as a whole, so the long one is added
             // and the short one removed.
             auto& s = d.contents[1].media_description()->streams[0];
             s.ssrcs.push_back(12);
             s.ssrc_groups[0].ssrcs.push_back(12);
         },
         "1[video 12/0_m 0_m-v SIM:10,11,12,]", "1[video SIM:10,11,]"},
        {"a screen share on a new m-line",
         [](SessionDescription& d) {
             ContentInfo c = d.contents[1];
             c.name = "2";
             c.media_description()->streams = {{"1_s-v", {30}, {}, "cn", {"1_s"}}};
             c.media_description()->rids = {{"f", "send", "max-width=1920"}};
             d.contents.push_back(c);
         },
         "2[video 30/1_s 1_s-v rid:f/1_s 1_s-v rids-SIM:1]", ""},
        {"the same track on another m-line counts as new there and gone here",
         [](SessionDescription& d) {
             d.contents.push_back(d.contents[0]);
             d.contents.back().name = "2";
             d.contents[0].media_description()->streams.clear();
         },
         "2[audio+mux 1/0_m 0_m-a]", "0[audio+mux 1/0_m 0_m-a]"},
        {"a stream id of \"-\" gives no source, its groups stay",
         [](SessionDescription& d) {
             d.contents.push_back(d.contents[1]);
             d.contents.back().name = "2";
             // The reference is taken after the push_back, which may move the vector's elements;
             // one taken before could point to freed memory.
             auto& s = d.contents.back().media_description()->streams[0];
             s.stream_ids = {"-"};
             s.ssrcs = {40, 41};
             s.ssrc_groups = {{"FID", {40, 41}}};
         },
         "2[video FID:40,41,]", ""},
        {"an inactive m-line without SSRCs is ignored; a recvonly one with them is compared",
         [](SessionDescription& d) {
             // The first added m-line is inactive and its stream has no SSRC, so there is nothing
             // to announce. The second is recvonly but does have one, 50, and must be reported.
             ContentInfo idle = d.contents[1];
             idle.name = "2";
             idle.media_description()->direction = RtpTransceiverDirection::kInactive;
             idle.media_description()->streams = {{"t", {}, {}, "cn", {"s"}}};
             d.contents.push_back(idle);
             ContentInfo recv = d.contents[0];
             recv.name = "3";
             recv.media_description()->direction = RtpTransceiverDirection::kRecvOnly;
             recv.media_description()->streams = {{"t", {50}, {}, "cn", {"s"}}};
             d.contents.push_back(recv);
         },
         "3[audio+mux 50/s t]", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both descriptions come from the same text, so whatever is found between them is the work
        // of the row's edit.
        auto before = JsdpParse(kJsdpTwoLines);
        auto after = JsdpParse(kJsdpTwoLines);
        c.edit(*after->description());
        EXPECT_EQ(JsdpSourcesText(SourceChangesToJingle(after, before, false)), c.added);
        EXPECT_EQ(JsdpSourcesText(SourceChangesToJingle(before, after, false)), c.removed);
    }
    // Against a description without m-lines everything is new, so both sections appear. The last
    // argument says that we are the initiator, which becomes the creator of the contents.
    auto added = SourceChangesToJingle(JsdpParse(kJsdpTwoLines),
                                       JsdpParse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"), true);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(dynamic_cast<const J::Content&>(*added[0]).creator(), J::Content::CInitiator);
}

// ---- Remote source changes ----

const char* const kJsdpRemote =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 10000 typ "
    "host\r\na=ice-ufrag:u0\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
    "a=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 10001 typ "
    "host\r\na=ice-ufrag:u1\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
    "a=mid:1\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n"
    "a=ssrc:7 cname:x\r\na=ssrc:7 msid:s t\r\na=ssrc:8 cname:x\r\na=ssrc:8 msid:s t\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\na=sctp-port:5000\r\n";

std::string JsdpChange(const std::string& action, const std::string& contents) {
    return "<jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='s1'>" + contents + "</jingle>";
}

// A content as a source change carries it: a name, a media and sources, with no transport. A new
// m-line must therefore get its transport from one that is already in the description.
std::string JsdpChangeContent(const std::string& name, const std::string& media, const std::string& body) {
    return "<content name='" + name + "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" + media + "'>" +
           body + "</description></content>";
}

// Parses the change and applies it to d in place. The raw element is passed on, not the parsed
// Jingle, and is owned here until the call is over. The result tells whether the change was
// accepted, but d may have been changed in part even when it is false.
bool JsdpApply(bool add, const std::string& xml, const ZumiSdpPtr& d) {
    std::unique_ptr<gloox::Tag> element;
    EXPECT_TRUE(jinglewire::FromXml(xml, &element));
    return add ? SdpAddSource(element.get(), d) : SdpRemoveSource(element.get(), d);
}

TEST(RemoteSourceChanges, SourceAddBuildsStreamsAndM_lines) {
    {
        SCOPED_TRACE("content video: one stream of two SSRCs in group order, with its group");
        auto d = JsdpParse(kJsdpRemote);
        // The name decides what a source-add does. A section called "video" collects the streams
        // of many senders, so a new one is added beside those it has. A numbered section belongs
        // to one sender and has its streams replaced, and a name not found makes a new m-line.
        d->description()->contents[1].name = "video";
        ASSERT_TRUE(
            JsdpApply(true,
                      JsdpChange("source-add", JsdpChangeContent("video", "video",
                                                                 JsdpSource(31, "s2 t2") + JsdpSource(32, "s2 t2") +
                                                                     JsdpGroup("FID", {32, 31}))),
                      d));
        auto& streams = JsdpMedia(d, 1).streams;
        ASSERT_EQ(streams.size(), 2u);
        // The sources were announced as 31, 32, but the group says 32, 31. The group's order
        // holds, as its first SSRC is the primary one of an FID pair.
        EXPECT_EQ(streams[1], (StreamParams{"t2", {32, 31}, {{"FID", {32, 31}}}, "c", {"s2"}}));
    }
    {
        SCOPED_TRACE("a source announced again under another track takes its SSRC over; the same one twice adds nothing");
        auto d = JsdpParse(kJsdpRemote);
        d->description()->contents[1].name = "video";
        const auto add = [&](const std::string& sources) {
            return JsdpApply(true, JsdpChange("source-add", JsdpChangeContent("video", "video", sources)), d);
        };
        ASSERT_TRUE(add(JsdpSource(31, "s2 t2")));
        ASSERT_TRUE(add(JsdpSource(31, "s2 t2")));
        // SSRC 31 moves from t2 to t9. The stream t2 is left without an SSRC and must go, so there
        // are still two streams: the one from the start and t9. Keeping both would put one SSRC in
        // two streams, which the reader of received Jingle refuses.
        ASSERT_TRUE(add(JsdpSource(31, "s2 t9")));
        auto& streams = JsdpMedia(d, 1).streams;
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[1], (StreamParams{"t9", {31}, {}, "c", {"s2"}}));
        // Read back as the peer reads it: one stream per SSRC.
        std::string text;
        ASSERT_TRUE(d->ToString(&text));
        EXPECT_TRUE(JsdpParse(text)) << text;
    }
    {
        SCOPED_TRACE("content 3 of media video: a copy of m-line 1 in transport, bundle and candidates");
        auto d = JsdpParse(kJsdpRemote);
        ASSERT_TRUE(
            JsdpApply(true, JsdpChange("source-add", JsdpChangeContent("3", "video", JsdpSource(41, "s3 t3"))), d));
        const SessionDescription& sd = *d->description();
        ASSERT_EQ(sd.contents.size(), 4u);
        EXPECT_EQ(sd.contents[3].name, "3");
        EXPECT_EQ(JsdpMedia(d, 3).type, MEDIA_TYPE_VIDEO);
        // The section copied is recvonly and has no rtcp-mux line. The new one is sendrecv with
        // rtcp-mux all the same, so these two are set and not copied.
        EXPECT_EQ(JsdpMedia(d, 3).direction, RtpTransceiverDirection::kSendRecv);
        EXPECT_TRUE(JsdpMedia(d, 3).rtcp_mux);
        EXPECT_EQ(JsdpMedia(d, 3).streams, (std::vector<StreamParams>{{"t3", {41}, {}, "c", {"s3"}}}));
        ASSERT_TRUE(sd.GetTransportInfoByName("3"));
        // The audio section has "u0" and the video one "u1", with the ports 10000 and 10001. These
        // values therefore show that the copy was made from the section of the same media and not
        // simply from the first.
        EXPECT_EQ(sd.GetTransportInfoByName("3")->description.ice_ufrag, "u1");
        EXPECT_TRUE(sd.GetGroupByName("BUNDLE")->HasContentName("3"));
        ASSERT_EQ(d->candidates(3).size(), 1u);
        EXPECT_EQ(d->candidates(3)[0].candidate().port, 10001);
        // A copied candidate must name the new m-line, or it would be given to the section it came
        // from.
        EXPECT_EQ(d->candidates(3)[0].sdp_mid(), "3");
        EXPECT_EQ(JsdpMedia(d, 1).streams.size(), 1u);  // the copied m-line keeps its own
    }
    {
        SCOPED_TRACE("an empty name takes the first free mid from the count upwards");
        auto d = JsdpParse(kJsdpRemote);
        // The names are now 0, 1 and 3, and the search begins at the number of m-lines, which is
        // 3. That name is taken, so 4 is next. Using the count alone would make two sections
        // called "3".
        d->description()->contents[2].name = "3";
        ASSERT_TRUE(
            JsdpApply(true, JsdpChange("source-add", JsdpChangeContent("", "audio", JsdpSource(51, "s t"))), d));
        EXPECT_EQ(d->description()->contents.back().name, "4");
    }
    {
        SCOPED_TRACE("existing m-lines: streams replaced; recvonly audio becomes sendrecv, video keeps");
        auto d = JsdpParse(kJsdpRemote);
        ASSERT_TRUE(JsdpApply(true,
                              JsdpChange("source-add", JsdpChangeContent("0", "audio", JsdpSource(61, "a b")) +
                                                           JsdpChangeContent("1", "video", JsdpSource(62, "c d"))),
                              d));
        // Audio and video differ here. A recvonly audio section that gets a source becomes
        // sendrecv, while a recvonly video section keeps its direction although its streams are
        // replaced in the same way.
        EXPECT_EQ(JsdpMedia(d, 0).direction, RtpTransceiverDirection::kSendRecv);
        EXPECT_EQ(JsdpMedia(d, 1).direction, RtpTransceiverDirection::kRecvOnly);
        EXPECT_EQ(JsdpMedia(d, 1).streams, (std::vector<StreamParams>{{"d", {62}, {}, "c", {"c"}}}));
    }
    {
        SCOPED_TRACE("an unknown media copies a video m-line, and says so");
        zumi_test::LogCapture log;
        auto d = JsdpParse(kJsdpRemote);
        ASSERT_TRUE(
            JsdpApply(true, JsdpChange("source-add", JsdpChangeContent("5", "hologram", JsdpSource(71, "s t"))), d));
        EXPECT_TRUE(log.Has("[webrtc] SdpAddSource unknown media type: hologram, defaulting to video type"));
        EXPECT_EQ(JsdpMedia(d, 3).type, MEDIA_TYPE_VIDEO);
    }
    {
        SCOPED_TRACE("a Plan B name without its m-line stops the source-add there");
        zumi_test::LogCapture log;
        auto d = JsdpParse(kJsdpRemote);
        // The contents are applied in order. "0" is found and changed, "audio" is no name in this
        // description and ends the work, and "video" is not reached. What was done before the
        // error is not undone.
        EXPECT_FALSE(JsdpApply(true,
                               JsdpChange("source-add", JsdpChangeContent("0", "audio", JsdpSource(81, "s t")) +
                                                            JsdpChangeContent("audio", "audio", JsdpSource(82, "u v")) +
                                                            JsdpChangeContent("video", "video", JsdpSource(83, "w x"))),
                               d));
        EXPECT_TRUE(log.Has("[webrtc] SdpAddSource error, cannot find media content with id audio to add source to"));
        EXPECT_EQ(JsdpMedia(d, 0).streams.size(), 1u);  // "0" comes before "audio" and stays
    }
}

TEST(RemoteSourceChanges, SourceRemoveAndTheBound) {
    auto d = JsdpParse(kJsdpRemote);
    d->description()->contents[1].name = "video";
    ASSERT_TRUE(
        JsdpApply(false, JsdpChange("source-remove", JsdpChangeContent("video", "video", JsdpSource(7, ""))), d));
    // The source is removed by its SSRC alone, the element having no msid. The stream stays, with
    // the SSRC 8 that is left.
    EXPECT_EQ(JsdpMedia(d, 1).streams[0].ssrcs, (std::vector<uint32_t>{8}));
    ASSERT_TRUE(
        JsdpApply(false, JsdpChange("source-remove", JsdpChangeContent("video", "video", JsdpSource(8, ""))), d));
    ASSERT_EQ(JsdpMedia(d, 1).streams.size(), 1u);
    // Taking away the last SSRC leaves an empty stream in the list and does not erase it, so code
    // that reads these streams must cope with one that has no SSRC.
    EXPECT_TRUE(JsdpMedia(d, 1).streams[0].ssrcs.empty());
    // A numbered m-line is emptied and keeps its direction; a missing one is skipped.
    auto e = JsdpParse(kJsdpRemote);
    // SSRC 99 is not in section 1, yet the section is emptied: for a numbered m-line a removal
    // clears its streams whichever SSRCs it names. The unknown section "9" does not make the call
    // fail.
    ASSERT_TRUE(JsdpApply(false,
                          JsdpChange("source-remove", JsdpChangeContent("1", "video", JsdpSource(99, "")) +
                                                          JsdpChangeContent("9", "video", JsdpSource(7, ""))),
                          e));
    EXPECT_TRUE(JsdpMedia(e, 1).streams.empty());
    EXPECT_EQ(JsdpMedia(e, 1).direction, RtpTransceiverDirection::kRecvOnly);

    // Over the bound: refused as a whole, the description unchanged.
    std::string many;
    for (uint32_t i = 0; i < 5000; ++i) many += JsdpSource(1000 + i, "s t" + std::to_string(i));
    auto f = JsdpParse(kJsdpRemote);
    // A copy by value, so that the comparison below sees any trace a refused change has left.
    const SessionDescription before = *f->description();
    // The bound is checked before anything is applied. That differs from the unknown Plan B name
    // above, where the earlier contents stay changed.
    EXPECT_FALSE(JsdpApply(true, JsdpChange("source-add", JsdpChangeContent("", "video", many)), f));
    EXPECT_EQ(*f->description(), before);
    // Many single additions stop at the bound too.
    int accepted = 0;
    for (uint32_t i = 0; i < 100; ++i)
        accepted += JsdpApply(
            true,
            JsdpChange("source-add", JsdpChangeContent("", "video", JsdpSource(5000 + i, "s t" + std::to_string(i)))),
            f);
    // The description starts with the SSRCs 7 and 8, so 64 - 2 = 62 more fit and the other 38 are
    // refused. The bound thus holds for the description as it grows and not only for a single
    // element.
    EXPECT_EQ(accepted, 62);  // the two SSRCs already there count
}

TEST(DescriptionEdits, PreferredCodecAndContentModify) {
    const char* text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 126\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=rtpmap:63 red/48000/2\r\na=rtpmap:126 telephone-event/8000\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 63\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:63 "
        "red/90000\r\n";
    auto names = [](const ZumiSdpPtr& d, size_t i) {
        std::string out;
        for (auto& c : JsdpMedia(d, i).codecs) out += c.name + " ";
        return out;
    };
    auto d = JsdpParse(text);
    PreferRedCodec(d);
    // Payload type 63 is called "red" in both sections, but only the audio one is reordered. The
    // chosen codec moves to the front and the others keep their order.
    EXPECT_EQ(names(d, 0), "red opus telephone-event ");
    EXPECT_EQ(names(d, 1), "VP8 red ");
    PreferOpusCodec(d);
    EXPECT_EQ(names(d, 0), "opus red telephone-event ");
    // The name is compared with its case, so "RED" matches nothing and the order stays as it was.
    PreferAudioCodec(d, "RED");
    EXPECT_EQ(names(d, 0), "opus red telephone-event ");

    // "initiator" says which side's view is wanted: senders='initiator' gives sendonly when it is
    // true and recvonly when it is false. "changed" is the expected return value, and "video" the
    // direction the video m-line has afterwards.
    struct Case {
        std::string contents;
        bool initiator;
        bool changed;
        RtpTransceiverDirection video;
    };
    // The content is found by the name "video", although the m-line's mid is "1"; a content named
    // "0" is ignored and the result is false. When the name comes twice the last one decides. With
    // "none" the result is true and the direction stays sendrecv, which it was from the start.
    const std::vector<Case> cases = {
        {"<content name='video' senders='initiator'/>", false, true, RtpTransceiverDirection::kRecvOnly},
        {"<content name='video' senders='initiator'/>", true, true, RtpTransceiverDirection::kSendOnly},
        {"<content name='video' senders='responder'/>", false, true, RtpTransceiverDirection::kSendOnly},
        {"<content name='video' senders='none'/>", false, true, RtpTransceiverDirection::kSendRecv},
        {"<content name='video' senders='initiator'/><content name='video' senders='responder'/>", true, true,
         RtpTransceiverDirection::kRecvOnly},
        {"<content name='0' senders='initiator'/>", false, false, RtpTransceiverDirection::kSendRecv},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.contents);
        auto e = JsdpParse(text);
        auto jingle = jinglewire::FromXml(JsdpChange("content-modify", c.contents));
        ASSERT_TRUE(jingle);
        EXPECT_EQ(ApplyContentModifyDirections(e, *jingle, c.initiator), c.changed);
        EXPECT_EQ(JsdpMedia(e, 1).direction, c.video);
        // The audio section keeps its direction in each row, so a content-modify for video must
        // not touch it.
        EXPECT_EQ(JsdpMedia(e, 0).direction, RtpTransceiverDirection::kSendRecv);
    }
}

// ---- One m-line per remote stream ----

std::string JsdpPlanB(const std::string& audioStreams, const std::string& videoStreams,
                      const char* names[3] = nullptr) {
    // These three names are what marks the description as Plan B. The parameter defaults to null
    // because an array cannot be a default argument; other names are passed to get a description
    // that must not be rewritten.
    static const char* kNames[3] = {"audio", "video", "data"};
    if (!names) names = kNames;
    // The fixture fixes some values the tests look for later: session version 3 in the "o=" line,
    // candidate port 1 for audio and 2 for video, and no "a=group" line.
    return std::string("v=0\r\no=- 9 3 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=candidate:1 1 udp 9 127.0.0.1 1 typ host\r\n"
           "a=ice-ufrag:u\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=mid:" +
           names[0] + "\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n" + audioStreams +
           "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=candidate:1 1 udp 9 127.0.0.1 2 typ host\r\n"
           "a=ice-ufrag:u\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=mid:" +
           names[1] + "\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n" + videoStreams +
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:u\r\n"
           "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=mid:" +
           names[2] + "\r\na=sctp-port:5000\r\n";
}

std::string JsdpSsrc(uint32_t ssrc, const std::string& msid) {
    return "a=ssrc:" + std::to_string(ssrc) + " cname:c\r\na=ssrc:" + std::to_string(ssrc) + " msid:" + msid + "\r\n";
}

std::string JsdpLines(const ZumiSdpPtr& d) {
    // Indexed by the numeric value of the direction, so the order must be that of the enum. A
    // value added in its middle would make the texts below wrong without any compile error.
    static const char* kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive", "stopped"};
    std::string out;
    for (auto& c : d->description()->contents) {
        const auto& m = *c.media_description();
        out += c.name + ":" + MediaTypeToString(m.type) + ":" + kDirections[static_cast<int>(m.direction)];
        for (auto& s : m.streams) {
            out += ":" + s.id;
            for (auto x : s.ssrcs) out += "/" + std::to_string(x);
        }
        out += " ";
    }
    return out;
}

TEST(UnifiedPlan, RewritesOnlyPlanBAndKeepsStreamsInPlace) {
    // There is no earlier description here, so the m-lines are laid out afresh. The names audio,
    // video and data become 0, 1 and 2.
    auto first = ConvertToUnifiedPlan(JsdpParse(JsdpPlanB("", JsdpSsrc(10, "s v1"))), nullptr);
    ASSERT_TRUE(first);
    // No audio stream: a receive-only line to send on; the first video stream's line is also
    // where this side sends its video.
    EXPECT_EQ(JsdpLines(first), "0:audio:recvonly 1:video:sendrecv:v1/10 2:data:sendrecv ");
    EXPECT_EQ(first->session_version(), "3");
    // A stream that comes back with new SSRCs takes its m-line again.
    auto second = ConvertToUnifiedPlan(JsdpParse(JsdpPlanB(JsdpSsrc(20, "s a1"), JsdpSsrc(11, "s v1"))), first);
    ASSERT_TRUE(second);
    // The receive-only audio m-line is not free (only inactive ones are): a new one comes.
    EXPECT_EQ(JsdpLines(second), "0:audio:recvonly 1:video:sendrecv:v1/11 2:data:sendrecv 3:audio:sendonly:a1/20 ");
    // With an earlier description given, the version is expected to be "1", although the text just
    // parsed says 3.
    EXPECT_EQ(second->session_version(), "1");
    // The text has no group line, so the BUNDLE group is made by the rewriting. It must include
    // the m-line that was added last, as that line shares the transport of the others.
    EXPECT_EQ(second->description()->content_groups, (std::vector<ContentGroup>{{"BUNDLE", {"0", "1", "2", "3"}}}));
    ASSERT_EQ(second->candidates(3).size(), 1u);
    // Port 1 is the candidate of the Plan B audio section, which shows that the new audio line
    // took its transport from there and not from video.
    EXPECT_EQ(second->candidates(3)[0].candidate().port, 1);
    EXPECT_EQ(second->candidates(3)[0].sdp_mid(), "3");
    ASSERT_TRUE(second->description()->GetTransportInfoByName("3"));
    // Numbered m-lines pass unchanged apart from the msid style; so do four m-lines.
    const char* numbered[3] = {"0", "1", "2"};
    auto plain = JsdpParse(JsdpPlanB(JsdpSsrc(20, "s a1"), "", numbered));
    // Set to the other style beforehand, so the check below proves that the conversion sets the
    // msid style itself, even on a description it otherwise leaves alone.
    plain->description()->msid_signaling = kMsidSignalingMediaSection;
    auto passed = ConvertToUnifiedPlan(plain, nullptr);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->description()->msid_signaling, kMsidSignalingSsrcAttribute);
    EXPECT_EQ(passed->description()->contents, plain->description()->contents);
    // The first three names are those of Plan B, but there is a fourth m-line. The rewriting
    // applies only to exactly three, so the names stay as they are.
    auto four = JsdpParse(JsdpPlanB("", ""));
    four->description()->contents.push_back(four->description()->contents[0]);
    four->description()->contents.back().name = "extra";
    auto notRewritten = ConvertToUnifiedPlan(four, nullptr);
    ASSERT_TRUE(notRewritten);
    EXPECT_EQ(notRewritten->description()->contents.size(), 4u);
    EXPECT_EQ(notRewritten->description()->contents[0].name, "audio");
    // More remote streams than a call carries: refused.
    std::string many;
    // 65 streams of one SSRC each, one more than the 64 a call may have. Each would become an
    // m-line of its own, so the answer is null and not a shortened description.
    for (uint32_t i = 0; i < 65; ++i) many += JsdpSsrc(100 + i, "s v" + std::to_string(i));
    EXPECT_FALSE(ConvertToUnifiedPlan(JsdpParse(JsdpPlanB("", many)), nullptr));
    // A description without m-lines is not an error: it comes back as an empty description and not
    // as null.
    auto empty = ConvertToUnifiedPlan(JsdpParse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->number_of_mediasections(), 0u);
}

}  // namespace
