// One offer/answer cycle at a time on a call's connection: a source change that arrives while
// one runs waits, all that waited leave as one renegotiation, a refused hand-over keeps them
// all, and a sender flooding source changes resets the session instead of growing the queue.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshNegotiation.h"
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "JingleWire.h"
#include "support/LogCapture.h"

namespace {

namespace J = XMPP::Jingle;

const char* const kMnRemote =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:u0\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=setup:active\r\n"
    "a=mid:audio\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:u0\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=setup:active\r\n"
    "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n"
    "a=ssrc:7 cname:x\r\na=ssrc:7 msid:s t\r\n";

ZumiSdpPtr MnParse(const std::string& text) {
    zrtc::SdpParseError error;
    auto d = zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, text, &error);
    EXPECT_TRUE(d) << error.line << ": " << error.description;
    return ZumiSdpPtr(std::move(d));
}

std::unique_ptr<gloox::Tag> MnChange(const std::string& action, const std::vector<uint32_t>& ssrcs) {
    std::string sources;
    for (uint32_t ssrc : ssrcs)
        sources += "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + std::to_string(ssrc) +
                   "'><parameter name='cname' value='x'/><parameter name='msid' value='s" + std::to_string(ssrc) +
                   " t" + std::to_string(ssrc) + "'/></source>";
    std::unique_ptr<gloox::Tag> element;
    jinglewire::FromXml("<jingle xmlns='urn:xmpp:jingle:1' action='" + action +
                            "' sid='s1'><content name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                            "media='video'>" +
                            sources + "</description></content></jingle>",
                        &element);
    return element;
}

// The connection's side: what it was handed, and whether it takes the next one.
struct MnConnection {
    std::vector<std::string> sdps;
    bool accept = true;
    int resets = 0;
    std::vector<std::string> refusals;
    ZumiMeshNegotiation::Hooks Hooks() {
        return {[this](const std::string& message) {
                    Json::Value v;
                    EXPECT_TRUE(Json::Reader().parse(message, v));
                    EXPECT_EQ(v["type"].asString(), "offer");
                    if (!accept) return false;
                    sdps.push_back(v["sdp"].asString());
                    return true;
                },
                [this] { ++resets; },
                [this](const std::string& why) { refusals.push_back(why); }};
    }
};

bool MnHas(const std::string& sdp, uint32_t ssrc) {
    return sdp.find("a=ssrc:" + std::to_string(ssrc) + " ") != std::string::npos;
}

// The offer handed over keeps the DTLS roles the session set up, so that the connection's
// answer (the role opposite to the offer's) is the role it already has: a remote side that
// answered active stays active, one that offered actpass took the passive role.
TEST(MeshNegotiation, TheHandedOverOfferKeepsTheRemoteSidesRole) {
    const struct {
        const char* remote;
        const char* handed;
    } rows[] = {{"active", "active"}, {"actpass", "passive"}, {"passive", "passive"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.remote);
        std::string remote = kMnRemote;
        const std::string role = std::string("a=setup:") + row.remote;
        for (size_t at = 0; (at = remote.find("a=setup:active", at)) != std::string::npos; at += role.size())
            remote.replace(at, 14, role);
        MnConnection connection;
        ZumiMeshNegotiation n(connection.Hooks());
        n.SetRemoteDescription(MnParse(remote));
        ASSERT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {11})),
                  ZumiMeshNegotiation::kNegotiated);
        ASSERT_EQ(connection.sdps.size(), 1u);
        const std::string expected = row.handed;
        size_t lines = 0;
        for (size_t at = 0; (at = connection.sdps[0].find("a=setup:", at)) != std::string::npos; ++at, ++lines)
            EXPECT_EQ(connection.sdps[0].compare(at, 8 + expected.size() + 2, "a=setup:" + expected + "\r\n"), 0)
                << connection.sdps[0];
        EXPECT_EQ(lines, 2u);
    }
}

TEST(MeshNegotiation, ChangesWithinOneCycleLeaveAsOneOffer) {
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {11})), ZumiMeshNegotiation::kNegotiated);
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_TRUE(MnHas(connection.sdps[0], 11));
    // Handed over as the remote offer this side answers, in the role the remote side has.
    EXPECT_NE(connection.sdps[0].find("a=setup:active"), std::string::npos);
    EXPECT_EQ(connection.sdps[0].find("a=setup:actpass"), std::string::npos);

    // While that cycle runs, nothing more goes to the connection.
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {12})), ZumiMeshNegotiation::kQueued);
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {13, 14})), ZumiMeshNegotiation::kQueued);
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceRemove, *MnChange("source-remove", {11})),
              ZumiMeshNegotiation::kQueued);
    EXPECT_EQ(connection.sdps.size(), 1u);
    EXPECT_EQ(n.QueuedCount(), 3u);

    // The end of the cycle: all three in one hand-over, in arrival order.
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 2u);
    for (uint32_t ssrc : {12u, 13u, 14u, 7u}) EXPECT_TRUE(MnHas(connection.sdps[1], ssrc)) << ssrc;
    EXPECT_FALSE(MnHas(connection.sdps[1], 11));
    EXPECT_EQ(n.QueuedCount(), 0u);
    EXPECT_TRUE(n.OfferAnswerInProgress());

    // Nothing waits: the next end of a cycle hands nothing over.
    n.ApplyQueuedSourceAddRemove();
    EXPECT_EQ(connection.sdps.size(), 2u);
    EXPECT_FALSE(n.OfferAnswerInProgress());
}

TEST(MeshNegotiation, ARefusedHandOverKeepsEveryChangeForTheNextCycle) {
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    connection.accept = false;
    // Refused at once: it waits instead of being lost.
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {21})), ZumiMeshNegotiation::kQueued);
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {22})), ZumiMeshNegotiation::kQueued);
    n.ApplyQueuedSourceAddRemove();
    EXPECT_EQ(n.QueuedCount(), 2u);
    EXPECT_FALSE(MnHas([&] {
        std::string s;
        n.RemoteDescription()->ToString(&s);
        return s;
    }(), 21)) << "the remote description changes only once the connection took it";
    connection.accept = true;
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_TRUE(MnHas(connection.sdps[0], 21));
    EXPECT_TRUE(MnHas(connection.sdps[0], 22));
    EXPECT_EQ(n.QueuedCount(), 0u);
}

TEST(MeshNegotiation, AChangedRemoteDescriptionGoesFirstAndTheQueueWaits) {
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    n.SetOfferAnswerInProgress(true);
    n.SetRemoteDescriptionChanged(true);
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {31})), ZumiMeshNegotiation::kQueued);
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_FALSE(MnHas(connection.sdps[0], 31));
    EXPECT_FALSE(n.RemoteDescriptionChanged());
    EXPECT_EQ(n.QueuedCount(), 1u);
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 2u);
    EXPECT_TRUE(MnHas(connection.sdps[1], 31));
}

// 500 source-adds while a cycle never ends: the queue stays within its bound, the session is
// reset once, and what follows without a remote description is dropped. The log counts.
TEST(MeshNegotiation, AFloodOfSourceChangesResetsInsteadOfGrowing) {
    zumi_test::LogCapture log;
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    n.SetOfferAnswerInProgress(true);
    int resets = 0, dropped = 0;
    for (uint32_t i = 0; i < 500; ++i) {
        const auto r = n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {100 + i}));
        resets += r == ZumiMeshNegotiation::kReset;
        dropped += r == ZumiMeshNegotiation::kDropped;
        ASSERT_LE(n.QueuedCount(), kMaxQueuedSourceChanges);
    }
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(connection.resets, 1);
    EXPECT_EQ(dropped, 500 - int(kMaxQueuedSourceChanges) - 1);
    EXPECT_FALSE(n.RemoteDescription());
    EXPECT_TRUE(connection.sdps.empty());
    EXPECT_TRUE(log.Has("[Zumi Mesh] more than 32 source changes waiting"));
    EXPECT_FALSE(log.Has("<source"));
}

TEST(MeshNegotiation, AnElementOverTheSourceBoundNeverWaits) {
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    n.SetOfferAnswerInProgress(true);
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i <= kMaxJingleSources; ++i) many.push_back(1000 + i);
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", many)), ZumiMeshNegotiation::kDropped);
    EXPECT_EQ(n.QueuedCount(), 0u);
    // Another action, or no remote description yet: nothing to apply it to.
    EXPECT_EQ(n.OnRemoteSourceChange(J::TransportInfo, *MnChange("transport-info", {1})),
              ZumiMeshNegotiation::kDropped);
    n.Reset();
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {1})), ZumiMeshNegotiation::kDropped);
}

// A source-add built tag by tag, so that any byte reaches the reader as it would from the
// wire's character references.
std::unique_ptr<gloox::Tag> MnSourceAdd(const std::string& action, const std::string& content, uint32_t ssrc,
                                       const std::string& msid, const std::string& cname = "x",
                                       const std::string& semantics = {}) {
    auto jingle = std::make_unique<gloox::Tag>("jingle");
    jingle->setXmlns("urn:xmpp:jingle:1");
    jingle->addAttribute("action", action);
    jingle->addAttribute("sid", "s1");
    auto* c = new gloox::Tag(jingle.get(), "content");
    c->addAttribute("name", content);
    auto* d = new gloox::Tag(c, "description");
    d->setXmlns("urn:xmpp:jingle:apps:rtp:1");
    d->addAttribute("media", "video");
    auto* source = new gloox::Tag(d, "source");
    source->setXmlns("urn:xmpp:jingle:apps:rtp:ssma:0");
    source->addAttribute("ssrc", std::to_string(ssrc));
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"cname", cname}, {"msid", msid}}) {
        if (value.empty()) continue;
        auto* p = new gloox::Tag(source, "parameter");
        p->addAttribute("name", name);
        p->addAttribute("value", value);
    }
    if (!semantics.empty()) {
        auto* g = new gloox::Tag(d, "ssrc-group");
        g->setXmlns("urn:xmpp:jingle:apps:rtp:ssma:0");
        g->addAttribute("semantics", semantics);
        (new gloox::Tag(g, "source"))->addAttribute("ssrc", std::to_string(ssrc));
    }
    return jingle;
}

size_t MnSections(const std::string& sdp) {
    size_t n = 0;
    for (size_t at = sdp.find("\r\nm="); at != std::string::npos; at = sdp.find("\r\nm=", at + 1)) ++n;
    return n;
}

// Every text of a source-add that becomes SDP (the content name as the m-line's media id, the
// msid's stream and track ids, the cname, an SSRC group's semantics) is checked: one that
// would break its line or add lines of the sender's choosing is refused, whether a cycle runs
// or not, and nothing of it reaches the connection.
TEST(MeshNegotiation, TextsThatCannotStandInSdpNeverReachTheConnection) {
    const std::string crlf = "9\r\na=x-injected:1", lf = "9\na=x-injected:1", eq = "a=x-injected:1", big(4096, 'k');
    // A NUL never comes out of the XML stack (an attribute holding one is dropped): the check
    // itself refuses it in each field.
    const std::string nul = std::string("9\0a", 3);
    for (int field = 0; field < 5; ++field) {
        SourceChanges e;
        e.mid = field == 0 ? nul : "7";
        e.sources.push_back(SourceEntry{70, field == 3 ? nul : "x", field == 2 ? nul : "t", field == 1 ? nul : "s"});
        if (field == 4) e.ssrcGroups.push_back(SsrcGroupEntry{nul, {70}});
        EXPECT_TRUE(SourceChangesUnfitForSdp({{e.mid, e}})) << field;
    }
    struct Row {
        const char* what;
        std::string content, msid, cname, semantics;
    };
    std::vector<Row> rows;
    for (const auto& [name, bad] : std::vector<std::pair<std::string, std::string>>{
             {"CR LF", crlf}, {"LF", lf}, {"a=", eq}, {"4 KB", big}}) {
        rows.push_back({"content name", bad, "s t", "x", ""});
        rows.push_back({"msid stream", "7", bad + " t", "x", ""});
        rows.push_back({"msid track", "7", "s " + bad, "x", ""});
        rows.push_back({"SSRC group", "7", "s t", "x", bad});
        if (name != "a=") rows.push_back({"cname", "7", "s t", bad, ""});
    }
    for (const auto& row : rows) {
        for (bool cycleRuns : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + " " + testing::PrintToString(row.content + "|" + row.msid + "|" +
                                                                             row.cname + "|" + row.semantics) +
                         (cycleRuns ? " while a cycle runs" : ""));
            zumi_test::LogCapture log;
            MnConnection connection;
            ZumiMeshNegotiation n(connection.Hooks());
            n.SetRemoteDescription(MnParse(kMnRemote));
            n.SetOfferAnswerInProgress(cycleRuns);
            const auto element = MnSourceAdd("source-add", row.content, 70, row.msid, row.cname, row.semantics);
            EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *element), ZumiMeshNegotiation::kDropped);
            EXPECT_EQ(n.QueuedCount(), 0u);
            n.ApplyQueuedSourceAddRemove();
            EXPECT_TRUE(connection.sdps.empty());
            EXPECT_TRUE(log.Has("[Zumi Mesh] source change refused: a")) << log.Text();
            // Applied directly, the description stays as it was.
            auto copy = CloneSessionDescription(n.RemoteDescription().get());
            std::string before, after;
            copy->ToString(&before);
            EXPECT_FALSE(SdpAddSource(element.get(), copy));
            copy->ToString(&after);
            EXPECT_EQ(after, before);
        }
    }
    // The same change with fitting texts goes over.
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnSourceAdd("source-add", "7", 70, "s t", "x", "FID")),
              ZumiMeshNegotiation::kNegotiated);
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_NE(connection.sdps[0].find("a=mid:7\r\n"), std::string::npos);
}

// Rounds of source-add and source-remove, each with a new content name (a new m-line that the
// removal only empties): the description handed over never passes its bound of sections, and
// the change that would take it past ends the session, once. A source without an msid adds no
// m-line at all.
TEST(MeshNegotiation, SourceChangesThatWouldGrowTheDescriptionPastItsBoundsEndTheSession) {
    zumi_test::LogCapture log;
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetRemoteDescription(MnParse(kMnRemote));
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnSourceAdd("source-add", "quiet", 60, "")),
              ZumiMeshNegotiation::kNegotiated);
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_EQ(MnSections(connection.sdps[0]), 2u) << connection.sdps[0];
    n.ApplyQueuedSourceAddRemove();
    int round = 0;
    for (; round < 100 && n.RemoteDescription(); ++round) {
        const std::string name = "n" + std::to_string(round);
        const uint32_t ssrc = 1000 + uint32_t(round);
        const auto added = n.OnRemoteSourceChange(J::SourceAdd, *MnSourceAdd("source-add", name, ssrc, "s t"));
        if (added == ZumiMeshNegotiation::kReset) break;
        ASSERT_EQ(added, ZumiMeshNegotiation::kNegotiated) << round;
        n.ApplyQueuedSourceAddRemove();
        ASSERT_EQ(n.OnRemoteSourceChange(J::SourceRemove, *MnSourceAdd("source-remove", name, ssrc, "s t")),
                  ZumiMeshNegotiation::kNegotiated)
            << round;
        n.ApplyQueuedSourceAddRemove();
    }
    for (const auto& sdp : connection.sdps) ASSERT_LE(MnSections(sdp), kMaxDescriptionSections);
    EXPECT_EQ(MnSections(connection.sdps.back()), kMaxDescriptionSections);
    EXPECT_EQ(round, int(kMaxDescriptionSections) - 2);
    ASSERT_EQ(connection.refusals.size(), 1u);
    EXPECT_EQ(connection.refusals[0], "more than 64 media sections");
    EXPECT_TRUE(log.Has("[Zumi Mesh] the remote description would hold more than 64 media sections")) << log.Text();
    EXPECT_FALSE(n.RemoteDescription());
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnSourceAdd("source-add", "late", 9, "s t")),
              ZumiMeshNegotiation::kDropped);
}

}  // namespace

namespace {

// The remote side offers opus first and RED beside it.
const char* const kMnRemoteWithRed =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:u0\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=setup:active\r\n"
    "a=mid:audio\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:u0\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=setup:active\r\n"
    "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n"
    "a=ssrc:7 cname:x\r\na=ssrc:7 msid:s t\r\n";

// The payload type listed first on the audio m-line.
std::string MnFirstAudioPayload(const std::string& sdp) {
    const size_t line = sdp.find("m=audio ");
    if (line == std::string::npos) return {};
    const size_t end = sdp.find("\r\n", line);
    std::string text = sdp.substr(line, end - line);
    // "m=audio <port> <proto> <first> ..."
    size_t at = 0;
    for (int field = 0; field < 3; ++field) at = text.find(' ', at) + 1;
    return text.substr(at, text.find(' ', at) - at);
}

}  // namespace

// The call's audio loss switches the preferred codec: each change hands the remote
// description over again with that codec first, a repeat changes nothing, and before the
// call negotiated (or after a reset) nothing is kept.
TEST(MeshNegotiation, TheAudioCodecSwitchRenegotiatesWithThatCodecFirst) {
    zumi_test::LogCapture log;
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());

    // No description yet: not recorded, so the first rating after negotiation still switches.
    EXPECT_FALSE(n.SetPreferAudioRed(true, "peer@x/r"));
    EXPECT_FALSE(n.PreferAudioRed());
    EXPECT_TRUE(connection.sdps.empty());

    n.SetRemoteDescription(MnParse(kMnRemoteWithRed));
    const struct {
        bool prefer;
        bool changes;
        const char* first;  // payload first in the handed-over audio section; "" nothing handed
        const char* line;
    } rows[] = {
        {true, true, "63", "[ZumiMeshUser] peer@x/r switching to audio red codec"},
        {true, false, "", nullptr},
        {false, true, "111", "[ZumiMeshUser] peer@x/r switching to audio opus codec"},
        {false, false, "", nullptr},
        {true, true, "63", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.prefer ? "red" : "opus") + (row.changes ? " change" : " repeat"));
        const size_t before = connection.sdps.size();
        EXPECT_EQ(n.SetPreferAudioRed(row.prefer, "peer@x/r"), row.changes);
        EXPECT_EQ(n.PreferAudioRed(), row.prefer);
        if (!row.changes) {
            EXPECT_EQ(connection.sdps.size(), before);
            continue;
        }
        ASSERT_EQ(connection.sdps.size(), before + 1);
        EXPECT_EQ(MnFirstAudioPayload(connection.sdps.back()), row.first) << connection.sdps.back();
        EXPECT_TRUE(n.OfferAnswerInProgress());
        // The connection's view is the remote description from now on: a later re-apply
        // (or source change) keeps the codec first.
        std::string stored;
        n.RemoteDescription()->ToString(&stored);
        EXPECT_EQ(MnFirstAudioPayload(stored), row.first);
        if (row.line) EXPECT_TRUE(log.Has(row.line));
        n.ApplyQueuedSourceAddRemove();  // the cycle ends
    }

    // Control: a source change after the switch keeps RED first and still carries the change.
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {41})), ZumiMeshNegotiation::kNegotiated);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps.back()), "63");
    EXPECT_TRUE(MnHas(connection.sdps.back(), 41));
    n.ApplyQueuedSourceAddRemove();

    // A refused hand-over keeps the new preference; nothing changes on the connection's side.
    connection.accept = false;
    const size_t handed = connection.sdps.size();
    EXPECT_TRUE(n.SetPreferAudioRed(false, "peer@x/r"));
    EXPECT_FALSE(n.PreferAudioRed());
    EXPECT_EQ(connection.sdps.size(), handed);
    std::string stored;
    n.RemoteDescription()->ToString(&stored);
    EXPECT_EQ(MnFirstAudioPayload(stored), "63");
    connection.accept = true;

    // A reset forgets the preference: the next session starts with opus.
    n.SetPreferAudioRed(true, "peer@x/r");
    n.ApplyQueuedSourceAddRemove();
    ASSERT_TRUE(n.PreferAudioRed());
    n.Reset();
    EXPECT_FALSE(n.PreferAudioRed());
    n.SetRemoteDescription(MnParse(kMnRemoteWithRed));
    EXPECT_TRUE(n.SetPreferAudioRed(true, "peer@x/r"));
}

namespace {

// A conference's endpoint gets the focus's Plan B offer rewritten to one m-line per stream,
// laid out on the sections it already holds. The codec switch the audio loss asks for must
// reach those sections: at once when no cycle runs, at the cycle's end when one does, and
// with the codec asked for last.
TEST(MeshNegotiation, AConferenceCodecSwitchReachesTheSectionsTheEndpointHolds) {
    MnConnection connection;
    ZumiMeshNegotiation n(connection.Hooks());
    n.SetPlanB(true);
    ASSERT_TRUE(n.Negotiate(MnParse(kMnRemoteWithRed), "session-initiate"));
    ASSERT_EQ(connection.sdps.size(), 1u);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps[0]), "111");
    n.ApplyQueuedSourceAddRemove();  // the session's first cycle ends

    // No cycle runs: RED goes over at once, first in the endpoint's audio section.
    n.ReapplyWithAudioCodec(true);
    ASSERT_EQ(connection.sdps.size(), 2u);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps[1]), "63") << connection.sdps[1];
    EXPECT_TRUE(n.OfferAnswerInProgress());

    // During that cycle opus is asked for: nothing goes over until the cycle ends, then opus.
    n.ReapplyWithAudioCodec(false);
    EXPECT_EQ(connection.sdps.size(), 2u);
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 3u);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps[2]), "111") << connection.sdps[2];

    // Asked for RED during a cycle: the re-application at its end carries RED, not the codec
    // the negotiation last had.
    n.ReapplyWithAudioCodec(true);
    EXPECT_EQ(connection.sdps.size(), 3u);
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), 4u);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps[3]), "63") << connection.sdps[3];
    n.ApplyQueuedSourceAddRemove();

    // A source change after the switch keeps RED first and carries the change.
    EXPECT_EQ(n.OnRemoteSourceChange(J::SourceAdd, *MnChange("source-add", {51})), ZumiMeshNegotiation::kNegotiated);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps.back()), "63");
    EXPECT_TRUE(MnHas(connection.sdps.back(), 51));
    n.ApplyQueuedSourceAddRemove();

    // Refused by the endpoint: nothing changes now; the switch goes over at the next cycle's end.
    connection.accept = false;
    const size_t handed = connection.sdps.size();
    n.ReapplyWithAudioCodec(false);
    EXPECT_EQ(connection.sdps.size(), handed);
    EXPECT_FALSE(n.OfferAnswerInProgress());
    connection.accept = true;
    n.ApplyQueuedSourceAddRemove();
    ASSERT_EQ(connection.sdps.size(), handed + 1);
    EXPECT_EQ(MnFirstAudioPayload(connection.sdps.back()), "111");
}

}  // namespace
