// The descriptions a content-add and a content-accept make: a received content joins the
// session's bundle on its transport (or keeps a transport of its own), a content that cannot
// join is refused with a reason and nothing is built, and the answer to an offer of ours
// holds the other side's sections as they stand, the accepted ones, and the refused ones out
// of the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshContentChanges.h"
#include "JingleWire.h"

namespace {

namespace J = XMPP::Jingle;

// The other side's description: its answer to our first offer (one audio section, bundled).
const char* const kCcPeer =
    "v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:8hhy\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"
    "a=fingerprint:sha-256 02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:A2:7D:F9:B0:7F:"
    "46:19:B2\r\na=setup:active\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 8998 typ host\r\n";

ZumiSdpPtr CcParse(const std::string& text, zrtc::SdpType type) {
    zrtc::SdpParseError error;
    auto d = zrtc::CreateSessionDescription(type, text, &error);
    EXPECT_TRUE(d) << error.line << ": " << error.description;
    return ZumiSdpPtr(std::move(d));
}

std::unique_ptr<J::Session::Jingle> CcAction(const std::string& action, const std::string& contents) {
    return jinglewire::FromXml("<jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='s1'>" + contents +
                               "</jingle>");
}

// A video content as XEP-0167 adds one, with a transport element of its own choice.
std::string CcVideo(const std::string& name, const std::string& transport) {
    return "<content creator='initiator' name='" + name +
           "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
           "<payload-type id='96' name='VP8' clockrate='90000'/></description>" +
           transport + "</content>";
}

const char* const kCcOwnTransport =
    "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='other' pwd='anotherpasswordofitsown'>"
    "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='actpass'>"
    "AA:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:A2:7D:F9:B0:7F:46:19:B2"
    "</fingerprint></transport>";

TEST(MeshContentChanges, AnAddedContentJoinsTheBundleOnItsTransportOrKeepsItsOwn) {
    struct Case {
        const char* name;
        std::string transport;
        const char* ufrag;  // the new section's
        bool inBundle;
    };
    const Case cases[] = {
        {"empty ICE transport (XEP-0167's example)", "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/>",
         "8hhy", true},
        {"no transport at all", "", "8hhy", true},
        {"a transport of another version", "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:0'/>", "8hhy", true},
        {"a transport of its own", kCcOwnTransport, "other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto add = CcAction("content-add", CcVideo("webcam", c.transport));
        ASSERT_TRUE(add);
        std::string error;
        auto d = DescriptionWithJingleContents(CcParse(kCcPeer, zrtc::SdpType::kAnswer), add->plugins(),
                                               JingleRole::kResponder, zrtc::SdpType::kOffer, &error);
        ASSERT_TRUE(d && d->description()) << error;
        const auto& s = *d->description();
        ASSERT_EQ(s.contents.size(), 2u);
        EXPECT_EQ(s.contents[1].name, "webcam");
        const auto t = s.EffectiveTransport("webcam");
        EXPECT_EQ(t.ice_ufrag, c.ufrag);
        EXPECT_TRUE(t.identity_fingerprint);
        if (std::string(c.ufrag) == "8hhy") EXPECT_EQ(t.connection_role, zrtc::ConnectionRole::ACTIVE);
        ASSERT_TRUE(s.GetGroupByName("BUNDLE"));
        EXPECT_EQ(s.GetGroupByName("BUNDLE")->HasContentName("webcam"), c.inBundle);
        // The other side's section keeps its candidate.
        EXPECT_EQ(d->candidates(0).size(), 1u);
        EXPECT_EQ(d->session_id(), "7");
    }
}

TEST(MeshContentChanges, AContentThatCannotJoinIsRefusedWithItsReason) {
    const std::string unbundled =
        std::string(kCcPeer).replace(std::string(kCcPeer).find("a=group:BUNDLE 0\r\n"), 18, "");
    struct Case {
        const char* name;
        std::string base;
        std::string contents;
        const char* why;
    };
    const Case cases[] = {
        {"a name the session has", kCcPeer, CcVideo("0", ""), "is not a new content"},
        {"no name", kCcPeer, CcVideo("", ""), "is not a new content"},
        {"no transport and no bundle", unbundled, CcVideo("webcam", ""), "has no transport and no group to join"},
        {"no description", kCcPeer,
         "<content creator='initiator' name='x'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>",
         "does not read as one media section"},
        {"nothing to add", kCcPeer, "", "no content to add"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto add = CcAction("content-add", c.contents);
        ASSERT_TRUE(add);
        std::string error;
        EXPECT_FALSE(DescriptionWithJingleContents(CcParse(c.base, zrtc::SdpType::kAnswer), add->plugins(),
                                                   JingleRole::kResponder, zrtc::SdpType::kOffer, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// Our offer after the first exchange adds two video sections; the other side accepts the
// first. The answer: its audio section as it stands (sending only what the offer receives),
// the accepted one, and the other one refused (port 0), out of the bundle, in offer order.
TEST(MeshContentChanges, TheAnswerHoldsTheOtherSidesSectionsTheAcceptedOnesAndRefusesTheRest) {
    auto peer = CcParse(kCcPeer, zrtc::SdpType::kAnswer);
    auto ours = CcAction("content-add", CcVideo("cam2", "") + CcVideo("screen", ""));
    std::string error;
    auto offer =
        DescriptionWithJingleContents(peer, ours->plugins(), JingleRole::kInitiator, zrtc::SdpType::kOffer, &error);
    ASSERT_TRUE(offer) << error;
    offer->description()->contents[0].media_description()->direction = zrtc::RtpTransceiverDirection::kRecvOnly;
    auto accept = CcAction("content-accept", CcVideo("cam2", "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/>"));
    auto answer = AnswerWithAcceptedContents(peer, accept->plugins(), JingleRole::kResponder, *offer,
                                             zrtc::ConnectionRole::ACTIVE, &error);
    ASSERT_TRUE(answer && answer->description()) << error;
    EXPECT_EQ(answer->GetType(), zrtc::SdpType::kAnswer);
    const auto& s = *answer->description();
    ASSERT_EQ(s.contents.size(), 3u);
    EXPECT_EQ(s.contents[0].name, "0");
    EXPECT_EQ(s.contents[0].media_description()->direction, zrtc::RtpTransceiverDirection::kSendOnly);
    EXPECT_EQ(s.contents[1].name, "cam2");
    EXPECT_FALSE(s.contents[1].rejected);
    EXPECT_EQ(s.contents[2].name, "screen");
    EXPECT_TRUE(s.contents[2].rejected);
    ASSERT_TRUE(s.GetGroupByName("BUNDLE"));
    EXPECT_EQ(s.GetGroupByName("BUNDLE")->content_names, (std::vector<std::string>{"0", "cam2"}));
    for (const auto& c : s.contents) {
        SCOPED_TRACE(c.name);
        const auto t = s.EffectiveTransport(c.name);
        EXPECT_TRUE(t.identity_fingerprint);
        EXPECT_EQ(t.connection_role, zrtc::ConnectionRole::ACTIVE);
    }
    // Written and read back, the refused section is still refused.
    std::string text;
    ASSERT_TRUE(answer->ToString(&text));
    auto again = CcParse(text, zrtc::SdpType::kAnswer);
    ASSERT_TRUE(again && again->description());
    EXPECT_TRUE(again->description()->contents[2].rejected) << text;
    EXPECT_EQ(again->candidates(0).size(), 1u);
}

TEST(MeshContentChanges, NewContentsAreTheSectionsTheOtherSideNeverHad) {
    auto peer = CcParse(kCcPeer, zrtc::SdpType::kAnswer);
    auto ours = CcAction("content-add", CcVideo("cam2", "") + CcVideo("screen", ""));
    std::string error;
    auto offer =
        DescriptionWithJingleContents(peer, ours->plugins(), JingleRole::kInitiator, zrtc::SdpType::kOffer, &error);
    ASSERT_TRUE(offer) << error;
    EXPECT_EQ(NewContentNames(*offer, peer.get()), (std::vector<std::string>{"cam2", "screen"}));
    EXPECT_EQ(NewContentNames(*offer, offer.get()), std::vector<std::string>{});
    offer->description()->contents[2].rejected = true;
    EXPECT_EQ(NewContentNames(*offer, nullptr), (std::vector<std::string>{"0", "cam2"}));
}

}  // namespace
