// Calls whose offer and answer cross as Jingle: real offers and answers of two loopback peers
// go to Jingle, over the wire and back to descriptions equal field by field, and the peers
// connect on them; a conference focus's one-m-line-per-kind offer is rewritten with one m-line
// per remote stream, which a real peer answers through a run of source additions and removals.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "JingleWire.h"
#include "PeerHarness.h"

namespace peertest {
namespace {

using XMPP::Jingle::Action;

std::string JinglePeersLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Every field that Jingle carries, section by section.
void ExpectCarried(const SessionDescriptionInterface& sent, const SessionDescriptionInterface& got) {
    const SessionDescription& a = *sent.description();
    const SessionDescription& b = *got.description();
    ASSERT_EQ(a.contents.size(), b.contents.size());
    EXPECT_EQ(a.content_groups, b.content_groups);
    EXPECT_EQ(got.GetType(), sent.GetType());
    for (size_t i = 0; i < a.contents.size(); ++i) {
        SCOPED_TRACE("m-line " + std::to_string(i));
        const ContentInfo& ca = a.contents[i];
        const ContentInfo& cb = b.contents[i];
        EXPECT_EQ(ca.name, cb.name);
        const MediaContentDescription& ma = *ca.media_description();
        const MediaContentDescription& mb = *cb.media_description();
        EXPECT_EQ(ma.type, mb.type);
        EXPECT_EQ(ma.rtcp_mux, mb.rtcp_mux);
        if (ma.type != MEDIA_TYPE_DATA) {
            EXPECT_EQ(ma.direction, mb.direction);
            // An audio codec without a channel count has one.
            std::vector<Codec> codecs = ma.codecs;
            if (ma.type == MEDIA_TYPE_AUDIO)
                for (auto& c : codecs) c.channels = std::max(c.channels, 1);
            EXPECT_EQ(codecs, mb.codecs);
            EXPECT_EQ(ma.rtp_header_extensions, mb.rtp_header_extensions);
            std::vector<StreamParams> withIds;
            for (auto& s : ma.streams)
                if (!s.stream_ids.empty()) withIds.push_back(s);
            EXPECT_EQ(withIds, mb.streams);
            std::vector<RidDescription> sendRids;
            for (auto& r : ma.rids)
                if (r.direction == "send") sendRids.push_back(r);
            EXPECT_EQ(sendRids, mb.rids);
        } else {
            EXPECT_EQ(ma.sctp_port.value_or(ma.sctpmap ? ma.sctpmap->port : -1), mb.sctp_port.value_or(-1));
            EXPECT_FALSE(mb.sctpmap);
        }
        const TransportDescription ta = a.EffectiveTransport(ca.name);
        const TransportDescription tb = b.EffectiveTransport(cb.name);
        EXPECT_EQ(ta.ice_ufrag, tb.ice_ufrag);
        EXPECT_EQ(ta.ice_pwd, tb.ice_pwd);
        EXPECT_EQ(ta.identity_fingerprint, tb.identity_fingerprint);
        EXPECT_EQ(ta.connection_role, tb.connection_role);
        const auto ka = sent.candidates(i);
        const auto kb = got.candidates(i);
        ASSERT_EQ(ka.size(), kb.size());
        for (size_t k = 0; k < ka.size(); ++k) {
            const Candidate& x = ka[k].candidate();
            const Candidate& y = kb[k].candidate();
            EXPECT_EQ(kb[k].sdp_mid(), ca.name);
            EXPECT_EQ(kb[k].sdp_mline_index(), static_cast<int>(i));
            EXPECT_EQ(x.foundation, y.foundation);
            EXPECT_EQ(x.component, y.component);
            EXPECT_EQ(JinglePeersLower(x.protocol), y.protocol);
            EXPECT_EQ(x.priority, y.priority);
            EXPECT_EQ(x.address, y.address);
            EXPECT_EQ(x.port, y.port);
            EXPECT_EQ(x.type, y.type);
            EXPECT_EQ(x.related_address, y.related_address);
            if (!x.related_address.empty()) {
                EXPECT_EQ(x.related_port, y.related_port);
            }
            EXPECT_EQ(x.tcptype, y.tcptype);
            EXPECT_EQ(y.username(), tb.ice_ufrag);
        }
    }
}

class JinglePeers : public PeerFixture {
protected:
    // The candidates a peer gathered so far for the other side (signaling thread's list).
    std::vector<JsepIceCandidate> Gathered(Peer& p) {
        return signaling->BlockingCall([&] { return p.pending; });
    }
    // Polled outside the waiter's lock: the signaling thread takes that lock in its callbacks.
    bool WaitGathered(Peer& p) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (Gathered(p).empty()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static ZumiSdpPtr Shared(std::unique_ptr<SessionDescriptionInterface> d) { return ZumiSdpPtr(std::move(d)); }
    // `d` as Jingle and back, as the other side reads it: a session-initiate the initiator's, a
    // session-accept the responder's.
    static ZumiSdpPtr ThroughJingle(const SessionDescriptionInterface& d, Action action, std::string* error = nullptr) {
        const JingleRole writer = action == Action::SessionAccept ? JingleRole::kResponder : JingleRole::kInitiator;
        auto received = jinglewire::OverTheWire(action, SessionDescriptionToJingle(d, writer));
        if (!received) return nullptr;
        return JingleToSessionDescription(d.type(), *received, writer, error);
    }
    // What a peer would hand to the layer: the text of `d` read again.
    static std::unique_ptr<SessionDescriptionInterface> Applied(const ZumiSdpPtr& d) { return Copy(*d); }

    void AddMedia(Peer& p, const char* stream) {
        auto audio =
            factory->CreateAudioTrack(std::string(stream) + "-mic", factory->CreateAudioSource(AudioOptions()).get());
        ASSERT_TRUE(p.pc->AddTrack(audio, {stream}).ok());
        source = scoped_refptr<AdaptedVideoTrackSource>(new RefCountedObject<AdaptedVideoTrackSource>());
        ASSERT_TRUE(p.pc->AddTrack(factory->CreateVideoTrack(source, std::string(stream) + "-cam"), {stream}).ok());
    }
    scoped_refptr<AdaptedVideoTrackSource> source;
};

TEST_F(JinglePeers, RealOfferAndAnswerCrossAsJingleFieldByFieldAndTheCallConnects) {
    AddMedia(*a, "stream-a");
    auto channel = a->pc->CreateDataChannelOrError("jingle", nullptr);
    ASSERT_TRUE(channel.ok());

    auto offer = Create(*a, true);
    ASSERT_FALSE(offer->failed);
    auto offerCopy = Shared(Copy(*offer->result));
    ASSERT_FALSE(Apply(*a, true, std::move(offer->result))->failed);
    ASSERT_TRUE(WaitGathered(*a));
    for (auto& c : Gathered(*a)) offerCopy->AddCandidate(&c);

    // What the loopback run does not make: a server-reflexive and a relayed candidate, an RTX
    // group and simulcast rids. They go into a copy that is compared only.
    {
        auto rich = Shared(offerCopy->Clone());
        SessionDescription& d = *rich->description();
        const int video = [&] {
            for (size_t i = 0; i < d.contents.size(); ++i)
                if (d.contents[i].media_description()->type == MEDIA_TYPE_VIDEO) return static_cast<int>(i);
            return -1;
        }();
        ASSERT_GE(video, 0);
        MediaContentDescription& m = *d.contents[static_cast<size_t>(video)].media_description();
        ASSERT_FALSE(m.streams.empty());
        StreamParams& s = m.streams.front();
        ASSERT_TRUE(s.has_ssrcs());
        s.ssrcs.push_back(s.first_ssrc() + 1);
        s.ssrc_groups.push_back(SsrcGroup{"FID", {s.ssrcs[0], s.ssrcs[1]}});
        m.rids = {RidDescription{"q", "send", "max-height=180;max-width=320"}, RidDescription{"f", "send", ""}};
        Candidate srflx;
        srflx.foundation = "7";
        srflx.protocol = "udp";
        srflx.priority = 1686052607;
        srflx.address = "198.51.100.7";
        srflx.port = 61000;
        srflx.type = "srflx";
        srflx.related_address = "192.0.2.10";
        srflx.related_port = 50000;
        Candidate relay = srflx;
        relay.foundation = "8";
        relay.type = "relay";
        relay.address = "203.0.113.5";
        relay.port = 3478;
        relay.priority = 41885439;
        Candidate tcp = srflx;
        tcp.foundation = "9";
        tcp.type = "host";
        tcp.protocol = "TCP";
        tcp.related_address.clear();
        tcp.related_port = -1;
        tcp.tcptype = "passive";
        for (auto* c : {&srflx, &relay, &tcp}) {
            JsepIceCandidate added(d.contents[0].name, 0, *c);
            ASSERT_TRUE(rich->AddCandidate(&added));
        }
        auto back = ThroughJingle(*rich, Action::SessionInitiate);
        ASSERT_TRUE(back);
        ExpectCarried(*rich, *back);
    }

    // The real call: each side applies only what came out of Jingle.
    std::string error;
    auto remoteOffer = ThroughJingle(*offerCopy, Action::SessionInitiate, &error);
    ASSERT_TRUE(remoteOffer) << error;
    ExpectCarried(*offerCopy, *remoteOffer);
    // The layer offers Opus as RFC 7587 has it: "opus/48000/2".
    int opus = 0;
    for (auto& c : offerCopy->description()->contents)
        for (auto& codec : c.media_description()->codecs)
            if (JingleIsOpus(codec.name)) {
                EXPECT_EQ(codec.channels, 2);
                ++opus;
            }
    EXPECT_GT(opus, 0);
    ASSERT_FALSE(Apply(*b, false, Applied(remoteOffer))->failed);
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed);
    auto answerBare = Shared(Copy(*answer->result));
    ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);
    ASSERT_TRUE(WaitGathered(*b));
    auto answerCopy = Shared(answerBare->Clone());
    // b may still be gathering: what is compared below is what went into the copy.
    const auto gatheredByB = Gathered(*b);
    for (auto& c : gatheredByB) answerCopy->AddCandidate(&c);
    auto remoteAnswer = ThroughJingle(*answerCopy, Action::SessionAccept, &error);
    ASSERT_TRUE(remoteAnswer) << error;
    ExpectCarried(*answerCopy, *remoteAnswer);
    // The answerer's setup role arrives as it chose it.
    EXPECT_NE(
        remoteAnswer->description()->EffectiveTransport(remoteAnswer->description()->contents[0].name).connection_role,
        ConnectionRole::ACTPASS);
    // The answer goes without candidates; they follow in a transport-info, as a call trickles them.
    auto bareAnswer = ThroughJingle(*answerBare, Action::SessionAccept, &error);
    ASSERT_TRUE(bareAnswer) << error;
    ASSERT_FALSE(Apply(*a, false, Applied(bareAnswer))->failed);
    auto info = jinglewire::OverTheWire(Action::TransportInfo, SessionDescriptionToJingleTransports(*answerCopy, false));
    ASSERT_TRUE(info);
    const auto trickled = JingleTransportCandidates(*info);
    EXPECT_EQ(trickled.size(), gatheredByB.size());
    const int refused = signaling->BlockingCall([&] {
        int n = 0;
        for (auto& c : trickled) n += a->pc->AddIceCandidate(&c) ? 0 : 1;
        a->pending.clear();
        b->pending.clear();
        return n;
    });
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(w.WaitFor([&] { return channel.value()->state() == DataChannelInterface::kOpen; }));
}

// The video bridge's offer kept among the Jingle fixtures, which the fuzz target starts from
// too: one m-line per kind, each carrying two participants' streams.
std::string JinglePeersFocusOffer() {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/jingle/focus-session-initiate.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    while (!xml.empty() && std::isspace(static_cast<unsigned char>(xml.back()))) xml.pop_back();
    return xml;
}

std::string JinglePeersSourceXml(const char* action, const char* content, const char* media, uint32_t ssrc,
                                 const std::string& msid) {
    return std::string("<jingle xmlns='urn:xmpp:jingle:1' action='") + action + "' sid='f1'><content name='" + content +
           "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" + media +
           "'><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + std::to_string(ssrc) +
           "'><parameter name='cname' value='c'/><parameter name='msid' value='" + msid +
           "'/></source></description></content></jingle>";
}

struct JinglePeersLine {
    std::string mid;
    MediaType type;
    RtpTransceiverDirection direction;
    std::string track;  // the first stream's id, empty for none
};

std::vector<JinglePeersLine> JinglePeersLines(const SessionDescriptionInterface& d) {
    std::vector<JinglePeersLine> out;
    for (auto& c : d.description()->contents) {
        const MediaContentDescription& m = *c.media_description();
        out.push_back({c.name, m.type, m.direction, m.streams.empty() ? std::string() : m.streams.front().id});
    }
    return out;
}

std::string JinglePeersText(const std::vector<JinglePeersLine>& lines) {
    static const char* kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive", "stopped"};
    std::string out;
    for (auto& l : lines)
        out += l.mid + ":" + MediaTypeToString(l.type) + ":" + kDirections[static_cast<int>(l.direction)] + ":" +
               l.track + " ";
    return out;
}

TEST_F(JinglePeers, AFocusOfferGetsAnM_linePerStreamThatARealPeerAnswersThroughSourceChanges) {
    using D = RtpTransceiverDirection;
    auto offer = jinglewire::FromXml(JinglePeersFocusOffer());
    ASSERT_TRUE(offer);
    std::string error;
    ZumiSdpPtr planB = JingleToSessionDescription("offer", *offer, JingleRole::kInitiator, &error);
    ASSERT_TRUE(planB) << error;
    ZumiSdpPtr unified = ConvertToUnifiedPlan(planB, nullptr);
    ASSERT_TRUE(unified);
    // The first line of each kind is also where this side sends (the focus's Plan B line
    // takes media both ways): two others' streams leave the answer a section to send in.
    const std::vector<JinglePeersLine> first = {{"0", MEDIA_TYPE_AUDIO, D::kSendRecv, "ep-a-a0"},
                                                {"1", MEDIA_TYPE_AUDIO, D::kSendOnly, "ep-b-a0"},
                                                {"2", MEDIA_TYPE_VIDEO, D::kSendRecv, "ep-a-v0"},
                                                {"3", MEDIA_TYPE_VIDEO, D::kSendOnly, "ep-b-v0"},
                                                {"4", MEDIA_TYPE_DATA, D::kSendRecv, ""}};
    EXPECT_EQ(JinglePeersText(JinglePeersLines(*unified)), JinglePeersText(first));
    ASSERT_EQ(unified->description()->content_groups.size(), 1u);
    EXPECT_EQ(unified->description()->content_groups[0].content_names,
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(unified->candidates(i).size(), 1u) << i;
        EXPECT_EQ(unified->candidates(i)[0].sdp_mid(), std::to_string(i));
        ASSERT_TRUE(unified->description()->GetTransportInfoByName(std::to_string(i))) << i;
    }
    auto applied = Apply(*b, false, Applied(unified));
    ASSERT_FALSE(applied->failed) << applied->error.message();
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed) << answer->error.message();
    EXPECT_EQ(answer->result->number_of_mediasections(), 5u);
    ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);

    // Each step edits the focus's description, is rewritten against the previous result and
    // offered again to the real peer, which must answer it.
    struct Step {
        const char* what;
        std::string xml;
        bool add;
        std::vector<JinglePeersLine> lines;
    };
    const std::vector<Step> steps = {
        {"a video stream leaves: its m-line stays as negotiated, without a stream",
         JinglePeersSourceXml("source-remove", "video", "video", 2101, "ep-b-video ep-b-v0"),
         false,
         {first[0], first[1], first[2], {"3", MEDIA_TYPE_VIDEO, D::kSendOnly, ""}, first[4]}},
        {"a new video stream reuses the freed m-line",
         JinglePeersSourceXml("source-add", "video", "video", 3101, "ep-c-video ep-c-v0"),
         true,
         {first[0], first[1], first[2], {"3", MEDIA_TYPE_VIDEO, D::kSendOnly, "ep-c-v0"}, first[4]}},
        {"a third audio stream gets a new m-line with the next free mid",
         JinglePeersSourceXml("source-add", "audio", "audio", 3001, "ep-c-audio ep-c-a0"),
         true,
         {first[0],
          first[1],
          first[2],
          {"3", MEDIA_TYPE_VIDEO, D::kSendOnly, "ep-c-v0"},
          first[4],
          {"5", MEDIA_TYPE_AUDIO, D::kSendOnly, "ep-c-a0"}}},
        {"an audio stream leaves and keeps its mid",
         JinglePeersSourceXml("source-remove", "audio", "audio", 1001, "ep-a-audio ep-a-a0"),
         false,
         {{"0", MEDIA_TYPE_AUDIO, D::kSendRecv, ""},
          first[1],
          first[2],
          {"3", MEDIA_TYPE_VIDEO, D::kSendOnly, "ep-c-v0"},
          first[4],
          {"5", MEDIA_TYPE_AUDIO, D::kSendOnly, "ep-c-a0"}}},
    };
    ZumiSdpPtr previous = unified;
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        std::unique_ptr<gloox::Tag> element;
        ASSERT_TRUE(jinglewire::FromXml(step.xml, &element));
        ASSERT_TRUE(step.add ? SdpAddSource(element.get(), planB) : SdpRemoveSource(element.get(), planB));
        ZumiSdpPtr next = ConvertToUnifiedPlan(planB, previous);
        ASSERT_TRUE(next);
        EXPECT_EQ(JinglePeersText(JinglePeersLines(*next)), JinglePeersText(step.lines));
        // The peer that answered the first offer takes each rewritten one as a renegotiation
        // (webrtcbin refuses one that changes a negotiated line's direction).
        auto again = Apply(*b, false, Applied(next));
        ASSERT_FALSE(again->failed) << again->error.message();
        auto reanswer = Create(*b, false);
        ASSERT_FALSE(reanswer->failed) << reanswer->error.message();
        EXPECT_EQ(reanswer->result->number_of_mediasections(), step.lines.size());
        auto applied = Apply(*b, true, std::move(reanswer->result));
        ASSERT_FALSE(applied->failed) << applied->error.message();
        previous = next;
    }
}

// A conference endpoint makes its sending sections before the focus's offer and answers it
// before its camera is on; the bridge numbers VP8 otherwise than we do. The camera then goes
// on the negotiated video section, and the offer that tells the focus of it can be made.
TEST_F(JinglePeers, ACameraPutOnASectionAnsweredBeforeItCameIsOfferedUnderTheFocussNumber) {
    std::string xml = JinglePeersFocusOffer();
    const std::string ours = "id='96' name='VP8'";
    ASSERT_NE(xml.find(ours), std::string::npos);
    xml.replace(xml.find(ours), ours.size(), "id='100' name='VP8'");
    // No data section: nobody is there to open its channel, without which no offer is made.
    const size_t data = xml.find("<content creator='initiator' name='data'");
    ASSERT_NE(data, std::string::npos);
    xml.erase(data, xml.find("</content>", data) + 10 - data);
    xml.erase(xml.find("<content name='data'/>"), 22);
    auto element = jinglewire::FromXml(xml);
    ASSERT_TRUE(element);
    std::string error;
    ZumiSdpPtr planB = JingleToSessionDescription("offer", *element, JingleRole::kInitiator, &error);
    ASSERT_TRUE(planB) << error;
    ZumiSdpPtr unified = ConvertToUnifiedPlan(planB, nullptr);
    ASSERT_TRUE(unified);
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendRecv;
    init.stream_ids = {"s-b"};
    for (auto kind : {MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO}) ASSERT_TRUE(b->pc->AddTransceiver(kind, init).ok());
    ASSERT_FALSE(Apply(*b, false, Applied(unified))->failed);
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed) << answer->error.message();
    ASSERT_FALSE(Apply(*b, true, std::move(answer->result))->failed);

    auto camera = factory->CreateVideoTrack(
        scoped_refptr<AdaptedVideoTrackSource>(new RefCountedObject<AdaptedVideoTrackSource>()), "camera-b");
    bool put = false;
    for (auto& t : b->pc->GetTransceivers())
        if (!put && t->media_type() == MEDIA_TYPE_VIDEO && t->mid() && t->current_direction() &&
            RtpTransceiverDirectionHasSend(*t->current_direction()))
            put = t->sender()->SetTrack(camera.get());
    ASSERT_TRUE(put);
    auto offer = Create(*b, true);
    ASSERT_FALSE(offer->failed) << offer->error.message();
    std::string sdp;
    offer->result->ToString(&sdp);
    EXPECT_NE(sdp.find("a=rtpmap:100 VP8/90000"), std::string::npos) << sdp;
}

}  // namespace
}  // namespace peertest
