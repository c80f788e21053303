// The description helpers between unified plan and the plan-B layout.
#include <gtest/gtest.h>

#include "Network/WebRTC/ZumiSdpConversions.h"
#include "support/LogCapture.h"

using namespace zrtc;

namespace {

// A description from short section specs: "audio 0 sendrecv s t 1234" and the like.
struct SdpSection {
    // "audio", "video" or "application"; the last gives a data channel section, for which the
    // direction, stream and codecs are not written.
    const char* media;
    // Also used for the ICE user name, "u" plus the mid, so a test can tell which section a copied
    // transport came from: "u1" comes from mid 1.
    const char* mid;
    const char* direction;
    const char* stream;  // "sid tid ssrc..." or ""
    // Items of the form "id:name" with spaces between, as in "96:VP8 97:rtx". Left empty, it
    // stands for opus with id 111 in audio and VP8 with id 96 otherwise.
    const char* codecs = "";
    // Written as port 0 in the m line, which is how SDP refuses a section.
    bool rejected = false;
    // The whole attribute without its leading "a=", or empty for none.
    const char* candidate = "";
};

// Writes SDP text by hand and leaves the reading to the parser, so the tests start from what a
// real description gives. There is no a=group line in it: the BUNDLE groups the tests find in
// results were not in this input. The version goes into the o= line as it is, which lets a test
// use one that is not a number.
std::string SdpText(const std::vector<SdpSection>& sections, const char* version = "2") {
    std::string t = std::string("v=0\r\no=- 42 ") + version + " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    for (auto& s : sections) {
        const std::string media = s.media;
        const bool data = media == "application";
        t += "m=" + media + (s.rejected ? " 0 " : " 9 ") +
             (data ? std::string("UDP/DTLS/SCTP webrtc-datachannel") : std::string("UDP/TLS/RTP/SAVPF"));
        std::vector<std::pair<std::string, std::string>> codecs;
        std::string spec = s.codecs[0] ? s.codecs : (media == "audio" ? "111:opus" : "96:VP8");
        if (!data) {
            // Splits the list at spaces. The last item has no space after it, so its end is the
            // end of the text, and setting at to end + 1 then finishes the loop. "96:VP8" gives
            // the id "96" and the name "VP8".
            for (size_t at = 0; at < spec.size();) {
                size_t end = spec.find(' ', at);
                if (end == std::string::npos) end = spec.size();
                const std::string item = spec.substr(at, end - at);
                codecs.emplace_back(item.substr(0, item.find(':')), item.substr(item.find(':') + 1));
                at = end + 1;
            }
            // The ids go on the m line in the order given, and that order is the codec preference.
            // The names follow further down, in the rtpmap lines.
            for (auto& c : codecs) t += " " + c.first;
        }
        t += "\r\nc=IN IP4 0.0.0.0\r\n";
        if (s.candidate[0]) t += std::string("a=") + s.candidate + "\r\n";
        t += std::string("a=ice-ufrag:u") + s.mid + "\r\na=ice-pwd:pwpwpwpwpwpwpwpwpwpwpw\r\na=mid:" + s.mid + "\r\n";
        if (!data) {
            // Two header extensions, so that dropping the mid one in the plan-B layout can be told
            // from having had no extensions at all.
            t += "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=extmap:5 urn:x:other\r\n";
            t += std::string("a=") + s.direction + "\r\na=rtcp-mux\r\n";
            // A clock rate of 90000 is written for audio as well; the tests compare codec names,
            // not rates.
            for (auto& c : codecs) t += "a=rtpmap:" + c.first + " " + c.second + "/90000\r\n";
            std::string stream = s.stream;
            if (!stream.empty()) {
                std::vector<std::string> parts;
                for (size_t at = 0; at < stream.size();) {
                    size_t end = stream.find(' ', at);
                    if (end == std::string::npos) end = stream.size();
                    parts.push_back(stream.substr(at, end - at));
                    at = end + 1;
                }
                // The first two parts are the stream and track ids and the rest are ssrcs: "s a
                // 11" gives "a=ssrc:11 msid:s a". With two parts alone there would be no line, and
                // so no stream.
                for (size_t i = 2; i < parts.size(); ++i)
                    t += "a=ssrc:" + parts[i] + " msid:" + parts[0] + " " + parts[1] + "\r\n";
            }
        } else {
            t += "a=sctp-port:5000\r\n";
        }
    }
    return t;
}

// Parses the text and reports the parser's line and reason when that fails. The failure does not
// stop the test, so a null result is still returned to the caller.
ZumiSdpPtr SdpMake(const std::vector<SdpSection>& sections, SdpType type = SdpType::kOffer, const char* version = "2") {
    SdpParseError error;
    ZumiSdpPtr d(CreateSessionDescription(type, SdpText(sections, version), &error));
    EXPECT_TRUE(d) << error.line << ": " << error.description;
    return d;
}

std::vector<std::string> SdpNames(const std::vector<Codec>& codecs) {
    std::vector<std::string> out;
    for (auto& c : codecs) out.push_back(c.name);
    return out;
}

TEST(SdpConversions, AnswerGainsTheOffersExtraSection) {
    // The answer lists VP8 first and the offer's third section lists VP9 first, so the codec order
    // of the added section shows which of the two it was taken from.
    auto answer = SdpMake({{"audio", "0", "sendrecv", "s a 1"}, {"video", "1", "sendrecv", "s v 2", "96:VP8 97:rtx 98:VP9"}},
                          SdpType::kAnswer);
    auto offer = SdpMake({{"audio", "0", "sendrecv", ""},
                          {"video", "1", "sendrecv", ""},
                          {"video", "2", "sendrecv", "", "98:VP9 97:rtx 96:VP8"}});
    auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get());
    // The answer is changed in place and handed back, not copied. A caller that needs the earlier
    // answer has to clone it first.
    ASSERT_EQ(result, answer);
    const auto& d = *result->description();
    ASSERT_EQ(d.contents.size(), 3u);
    // Sections are matched by position, so the offer's third one, which has no partner, is added
    // at the end.
    const auto& added = d.contents[2];
    EXPECT_EQ(added.name, "2");
    EXPECT_EQ(added.media_description()->direction, RtpTransceiverDirection::kRecvOnly);
    // The section is modelled on one that sends, but nothing is sent on the new one, so the stream
    // must not come along.
    EXPECT_TRUE(added.media_description()->streams.empty());
    EXPECT_EQ(SdpNames(added.media_description()->codecs), (std::vector<std::string>{"VP9", "rtx", "VP8"}));
    ASSERT_TRUE(d.GetTransportInfoByName("2"));
    // The ICE data comes from the answer's own video section, mid 1. Using the offer's would give
    // "u2", which are the other side's credentials.
    EXPECT_EQ(d.GetTransportInfoByName("2")->description.ice_ufrag, "u1");
    // The group has to name the added section too, in the order of the sections.
    EXPECT_EQ(d.GetGroupByName("BUNDLE")->content_names, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(d.contents[1].media_description()->streams.size(), 1u);  // the copied section keeps its streams
}

// An extra section of the offer is answered receiving where the offer sends on it, and
// inactive where the offer only receives or does nothing: an answer that receives where the
// offer receives is refused by the media stack, and the connection with it.
TEST(SdpConversions, AnExtraSectionIsAnsweredByWhatTheOfferSendsOnIt) {
    const std::vector<std::pair<const char*, RtpTransceiverDirection>> rows = {
        {"sendrecv", RtpTransceiverDirection::kRecvOnly},
        {"sendonly", RtpTransceiverDirection::kRecvOnly},
        {"recvonly", RtpTransceiverDirection::kInactive},
        {"inactive", RtpTransceiverDirection::kInactive},
    };
    for (const auto& [offered, answered] : rows) {
        SCOPED_TRACE(offered);
        auto answer = SdpMake({{"audio", "0", "sendrecv", "s a 1"}, {"video", "1", "sendrecv", "s v 2"}}, SdpType::kAnswer);
        // The extra section is named "v2" and stands third, so a name made from the position would
        // be caught.
        auto offer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "1", "sendrecv", ""}, {"video", "v2", offered, ""}});
        auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get());
        ASSERT_TRUE(result);
        const auto& d = *result->description();
        ASSERT_EQ(d.contents.size(), 3u);
        EXPECT_EQ(d.contents[2].name, "v2");
        EXPECT_EQ(d.contents[2].media_description()->direction, answered);
        // The sections the answer had keep theirs.
        EXPECT_EQ(d.contents[1].media_description()->direction, RtpTransceiverDirection::kSendRecv);
    }
}

// The answer this side makes for its own new section comes back in the other side's next
// offer: it carries the offer's codecs, not those the other side answered for a section it
// only received on, which no longer match the track's transceiver there.
TEST(SdpConversions, AddedSectionCarriesTheOffersCodecs) {
    // Both existing sections are inactive and have a single codec, so the longer lists expected
    // below can come from nowhere but the offer.
    auto answer = SdpMake({{"audio", "0", "inactive", "", "111:opus"}, {"video", "1", "inactive", "", "96:VP8"}},
                          SdpType::kAnswer);
    auto offer = SdpMake({{"audio", "0", "recvonly", "", "111:opus"},
                          {"video", "1", "recvonly", "", "96:VP8"},
                          {"audio", "3", "sendrecv", "s a 7", "111:opus 0:PCMU 8:PCMA"},
                          {"video", "4", "sendrecv", "s v 8", "96:VP8 97:rtx"}});
    auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get());
    ASSERT_TRUE(result);
    const auto& d = *result->description();
    ASSERT_EQ(d.contents.size(), 4u);
    const std::vector<std::vector<std::string>> expected{{"opus", "PCMU", "PCMA"}, {"VP8", "rtx"}};
    // The added sections are 2 and 3, and their expected codecs stand at i - 2.
    for (size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto* m = d.contents[i].media_description();
        EXPECT_EQ(SdpNames(m->codecs), expected[i - 2]);
        EXPECT_EQ(m->direction, RtpTransceiverDirection::kRecvOnly);
        // The offer's sections do carry streams, "s a 7" and "s v 8". They belong to the other
        // side and must not be echoed as ours.
        EXPECT_TRUE(m->streams.empty());
    }
    // The longer audio list of section 3 must not spread to the audio section that was already
    // there.
    EXPECT_EQ(SdpNames(d.contents[0].media_description()->codecs), (std::vector<std::string>{"opus"}));
}

// Two rules give the expected directions: the answer receives where the offer sends, and it sends
// where the offer receives and the answer wanted to send. For "sendrecv" against "inactive" the
// first holds and the second does not, so the result is receive only. A rejected offer section
// overrides both: the answer's becomes rejected and inactive.
TEST(SdpConversions, AnswerSectionsFollowTheOffer) {
    struct Case {
        const char* offerDirection;
        bool offerRejected;
        const char* answerDirection;
        RtpTransceiverDirection expected;
        bool rejected;
    } cases[] = {
        {"sendrecv", false, "sendonly", RtpTransceiverDirection::kSendRecv, false},
        {"sendrecv", false, "inactive", RtpTransceiverDirection::kRecvOnly, false},
        {"sendonly", false, "recvonly", RtpTransceiverDirection::kRecvOnly, false},
        {"recvonly", false, "sendonly", RtpTransceiverDirection::kSendOnly, false},
        // Never the offer's own direction back: two sides that only receive are inactive.
        {"recvonly", false, "recvonly", RtpTransceiverDirection::kInactive, false},
        {"recvonly", false, "sendrecv", RtpTransceiverDirection::kSendOnly, false},
        {"sendonly", false, "sendrecv", RtpTransceiverDirection::kRecvOnly, false},
        {"inactive", false, "sendrecv", RtpTransceiverDirection::kInactive, false},
        {"sendrecv", true, "sendrecv", RtpTransceiverDirection::kInactive, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.offerDirection) + (c.offerRejected ? " rejected" : "") + " / " + c.answerDirection);
        // The section is called "x" here and "1" in the offer, so matching by name would miss it.
        // It is paired by position and takes the offer's name.
        auto answer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "x", c.answerDirection, ""}}, SdpType::kAnswer);
        auto offer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "1", c.offerDirection, "", "", c.offerRejected}});
        auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get());
        ASSERT_TRUE(result);
        const auto& d = *result->description();
        EXPECT_EQ(d.contents[1].name, "1");
        EXPECT_EQ(d.contents[1].media_description()->direction, c.expected);
        EXPECT_EQ(d.contents[1].rejected, c.rejected);
        // The transport is looked up by name, so it has to be renamed along with its section. If
        // the old name stayed, the section would have no transport.
        EXPECT_TRUE(d.GetTransportInfoByName("1"));
        EXPECT_FALSE(d.GetTransportInfoByName("x"));
        // A rejected section has no transport to share and must leave the group, while the audio
        // section stays in it.
        const std::vector<std::string> bundled = c.rejected ? std::vector<std::string>{"0"}
                                                            : std::vector<std::string>{"0", "1"};
        EXPECT_EQ(d.GetGroupByName("BUNDLE")->content_names, bundled);
    }
}

// A section the connection negotiated before keeps its direction, within what the offer allows,
// unless the answer makes it inactive: the media stack refuses any other change. Our offer may
// say more for such a section than was agreed (a track's transceiver that a section of the
// other side's offer, sent to us only, took is offered as sending there).
TEST(SdpConversions, ANegotiatedSectionKeepsItsDirectionUnlessItGoesInactive) {
    struct Case {
        const char* negotiated;  // the other side's, in the description the connection has; "" none
        // A section that was refused does not count as negotiated, so its old direction binds
        // nothing.
        bool negotiatedRejected;
        const char* offerDirection;
        const char* answerDirection;
        RtpTransceiverDirection expected;
    } cases[] = {
        // The other side sent to us only there: still so, though both would send now.
        {"sendonly", false, "sendrecv", "sendrecv", RtpTransceiverDirection::kSendOnly},
        {"sendonly", false, "sendrecv", "inactive", RtpTransceiverDirection::kSendOnly},
        {"recvonly", false, "sendrecv", "sendrecv", RtpTransceiverDirection::kRecvOnly},
        {"sendrecv", false, "sendrecv", "sendrecv", RtpTransceiverDirection::kSendRecv},
        // The other side no longer sends there: it stays as agreed, or our side would only
        // send where it sent and received.
        {"sendrecv", false, "sendrecv", "inactive", RtpTransceiverDirection::kSendRecv},
        // To inactive it may go.
        {"sendonly", false, "inactive", "sendrecv", RtpTransceiverDirection::kInactive},
        // New to the connection, or refused before: the offer alone decides.
        {"", false, "sendrecv", "sendrecv", RtpTransceiverDirection::kSendRecv},
        {"sendonly", true, "sendrecv", "sendrecv", RtpTransceiverDirection::kSendRecv},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.negotiated) + (c.negotiatedRejected ? " rejected" : "") + " / " + c.offerDirection +
                     " / " + c.answerDirection);
        std::vector<SdpSection> before{{"audio", "0", "sendrecv", ""}};
        // An empty direction leaves the video section out altogether, so the connection knows the
        // audio section and nothing at position 1.
        if (c.negotiated[0]) before.push_back({"video", "1", c.negotiated, "", "", c.negotiatedRejected});
        auto negotiated = SdpMake(before);
        auto answer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "x", c.answerDirection, ""}}, SdpType::kAnswer);
        auto offer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "1", c.offerDirection, ""}});
        // The optional third argument is the description already in force. The tests above leave
        // it out, and then the offer and the answer decide by themselves.
        auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get(), negotiated.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->description()->contents[1].media_description()->direction, c.expected);
        // Audio is the same in the three descriptions and must come through unchanged, whatever
        // happens to video.
        EXPECT_EQ(result->description()->contents[0].media_description()->direction, RtpTransceiverDirection::kSendRecv);
    }
}

TEST(SdpConversions, AllRejectedLeavesNoBundleAndMismatchFails) {
    auto answer = SdpMake({{"audio", "0", "sendrecv", ""}}, SdpType::kAnswer);
    auto offer = SdpMake({{"audio", "0", "sendrecv", "", "", true}});
    auto result = EnsureUnifiedPlanMLinesMatchOffer(answer, offer.get());
    ASSERT_TRUE(result);
    // With no section left to bundle the group is gone, not present and empty.
    EXPECT_FALSE(result->description()->HasGroup("BUNDLE"));

    zumi_test::LogCapture log;
    auto videoAnswer = SdpMake({{"audio", "0", "sendrecv", ""}, {"video", "1", "sendrecv", ""}}, SdpType::kAnswer);
    auto audioOffer = SdpMake({{"audio", "0", "sendrecv", ""}, {"audio", "1", "sendrecv", ""}});
    // The second sections are video and audio. Sections are paired by position, so this cannot be
    // repaired by reordering, and the result is null with a logged error.
    EXPECT_FALSE(EnsureUnifiedPlanMLinesMatchOffer(videoAnswer, audioOffer.get()));
    EXPECT_TRUE(log.Has("EnsureUnifiedPlanMLinesMatchOffer: Error. media type did not match"));
}

TEST(SdpConversions, PlanBTakesTheFirstSectionOfEachKind) {
    // Three sections with different ssrcs, 11, 22 and 33, and different candidate ports, so
    // whatever is taken from the wrong video section shows up in a number.
    auto source = SdpMake({{"audio", "0", "sendrecv", "s a 11", "", false,
                            "candidate:1 1 udp 2130706431 10.0.0.1 5000 typ host"},
                           {"video", "1", "sendrecv", "s v 22", "", false,
                            "candidate:2 1 udp 2130706431 10.0.0.1 5002 typ host"},
                           {"video", "2", "recvonly", "s w 33", "", false,
                            "candidate:3 1 udp 2130706431 10.0.0.1 5004 typ host"}});
    auto planB = ConvertToPlanB(source.get());
    ASSERT_TRUE(planB);
    const auto& d = *planB->description();
    ASSERT_EQ(d.contents.size(), 2u);
    EXPECT_EQ(d.contents[0].name, "audio");
    EXPECT_EQ(d.contents[1].name, "video");
    // The plan-B layout gives the stream ids on the ssrc lines, so the signaling mark has to say
    // so or the ids would be written in the other form.
    EXPECT_EQ(d.msid_signaling, kMsidSignalingSsrcAttribute);
    ASSERT_EQ(d.contents[1].media_description()->streams.size(), 1u);
    // Ssrc 22 is from mid 1. Mid 2 is left out, not merged, so 33 must not be here.
    EXPECT_EQ(d.contents[1].media_description()->streams[0].ssrcs, (std::vector<uint32_t>{22}));
    for (auto& c : d.contents) {
        for (auto& e : c.media_description()->rtp_header_extensions) EXPECT_NE(e.uri, "urn:ietf:params:rtp-hdrext:sdes:mid");
        // Removing an extension must leave the list marked as set, so that it is still seen as a
        // list that was given.
        EXPECT_TRUE(c.media_description()->rtp_header_extensions_set);
    }
    EXPECT_EQ(d.GetGroupByName("BUNDLE")->content_names, (std::vector<std::string>{"audio", "video"}));
    // The source's version is "2", which reads as a number, and any such version becomes "1".
    EXPECT_EQ(planB->session_version(), "1");
    ASSERT_EQ(planB->candidates(0).size(), 1u);
    // Candidates are tied to their section by mid, so "0" has to become "audio" along with the
    // section's name.
    EXPECT_EQ(planB->candidates(0)[0].sdp_mid(), "audio");
    ASSERT_EQ(planB->candidates(1).size(), 1u);
    // Port 5002 belongs to the first video section; 5004, from the one that was dropped, must not
    // be carried over.
    EXPECT_EQ(planB->candidates(1)[0].candidate().port, 5002);
    EXPECT_TRUE(d.GetTransportInfoByName("audio"));
    EXPECT_TRUE(d.GetTransportInfoByName("0"));  // the source's stay
    // The plan-B text reads back.
    EXPECT_TRUE(CloneSessionDescription(planB.get()));
}

TEST(SdpConversions, PlanBOfVideoOnlyPutsAnEmptyAudioFirst) {
    // The source is a temporary. It lives to the end of this statement, which covers the call, and
    // the result is then used without it.
    auto planB = ConvertToPlanB(SdpMake({{"video", "0", "sendrecv", "s v 5"}}).get());
    ASSERT_TRUE(planB);
    const auto& d = *planB->description();
    ASSERT_EQ(d.contents.size(), 2u);
    // Without audio in the source, an empty audio section is put in front, so one section becomes
    // two and video stands second.
    EXPECT_EQ(d.contents[0].name, "audio");
    EXPECT_TRUE(d.contents[0].media_description()->streams.empty());
    EXPECT_EQ(d.contents[1].name, "video");
    // When audio is there, nothing is inserted and the source's order is kept, even with video
    // first. The application section is renamed to "data".
    auto videoFirst = ConvertToPlanB(SdpMake({{"video", "0", "sendrecv", ""}, {"audio", "1", "sendrecv", ""},
                                              {"application", "2", "", ""}})
                                         .get());
    ASSERT_EQ(videoFirst->description()->contents.size(), 3u);
    EXPECT_EQ(videoFirst->description()->contents[0].name, "video");
    EXPECT_EQ(videoFirst->description()->contents[2].name, "data");
    EXPECT_EQ(videoFirst->description()->contents[2].type, MediaProtocolType::kSctp);
}

// The version is "1" if the text starts with a number that fits 64 bits and "2" if it does not.
// Leading spaces, a plus sign and trailing letters are accepted. 18446744073709551615 is the
// largest unsigned 64-bit value and still fits; one more overflows and counts as no number.
TEST(SdpConversions, SessionVersionReading) {
    struct {
        const char* text;
        const char* version;
    } cases[] = {{"5", "1"}, {" 5", "1"}, {"5x", "1"}, {"+5", "1"}, {"", "2"}, {"x5", "2"},
                 {"18446744073709551615", "1"}, {"18446744073709551616", "2"}, {"-", "2"}};
    for (auto& c : cases) EXPECT_EQ(ConvertedSessionVersion(c.text), c.version) << "'" << c.text << "'";
}

TEST(SdpConversions, UnifiedPlanFinishUsesTheReferenceVersionAndCandidates) {
    // The source's version "abc" is no number, while the reference's "5x" starts with one. The
    // result "1" can therefore come from the reference alone.
    auto source = SdpMake({{"audio", "audio", "sendrecv", ""}, {"video", "video", "sendrecv", ""}}, SdpType::kOffer, "abc");
    auto reference = SdpMake({{"audio", "0", "sendrecv", "", "", false, "candidate:1 1 udp 1 10.0.0.1 1 typ host"}},
                             SdpType::kOffer, "5x");
    auto built = std::make_unique<SessionDescription>(*reference->description());
    Candidate extra;
    extra.foundation = "9";
    extra.address = "10.0.0.9";
    extra.port = 9;
    extra.type = "host";
    // The built description is handed over by move, so it must not be used after this call.
    auto result = FinishUnifiedPlanConversion(source.get(), reference.get(), std::move(built), {JsepIceCandidate("0", 0, extra)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->session_version(), "1");
    // The reference brings one candidate and the list another. The reference's comes first, so the
    // extra one, with port 9, is at index 1.
    ASSERT_EQ(result->candidates(0).size(), 2u);
    EXPECT_EQ(result->candidates(0)[1].candidate().port, 9);
    auto withoutReference =
        FinishUnifiedPlanConversion(source.get(), nullptr, std::make_unique<SessionDescription>(*source->description()), {});
    // With no reference the source's version is kept as it stands. It does not go through the
    // number reading, which would have given "2".
    EXPECT_EQ(withoutReference->session_version(), "abc");
}

TEST(SdpConversions, OrderCodecsLikeOfferAndMissingSections) {
    auto codecs = [](std::initializer_list<const char*> names) {
        std::vector<Codec> out;
        // Ids are given by position from 96, so VP8 is 96, the first rtx 97, VP9 98 and the second
        // rtx 99. They tell the two rtx entries apart.
        int id = 96;
        for (auto* n : names) out.push_back(Codec{.id = id++, .name = n, .params = {}, .feedback_params = {}});
        return out;
    };
    auto list = codecs({"VP8", "rtx", "VP9", "rtx"});
    // Codecs are matched by name in the offer's order. VP9 is taken first, then the first rtx
    // still unplaced; H264 is not in the list and is not added. VP8 and the second rtx match
    // nothing and follow in their old order.
    OrderCodecsLikeOffer(list, codecs({"VP9", "rtx", "H264"}));
    EXPECT_EQ(SdpNames(list), (std::vector<std::string>{"VP9", "rtx", "VP8", "rtx"}));
    EXPECT_EQ(list[1].id, 97);  // the first rtx

    auto base = SdpMake({{"audio", "0", "sendrecv", "s a 1", "", false, "candidate:1 1 udp 1 10.0.0.1 1 typ host"}});
    auto reference = SdpMake({{"audio", "0", "sendrecv", ""}, {"audio", "1", "sendonly", "s b 2"}, {"video", "2", "sendrecv", ""}});
    // Sections of the reference that the base lacks are built into a description of their own. The
    // base has "0", so the result holds "1" and "2".
    auto missing = BuildMissingMediaSections(base.get(), reference.get());
    ASSERT_TRUE(missing);
    const auto& d = *missing->description();
    ASSERT_EQ(d.contents.size(), 2u);
    EXPECT_EQ(d.contents[0].name, "1");
    // The reference sends on this section, so the built one receives. Its stream "s b 2" is not
    // taken over.
    EXPECT_EQ(d.contents[0].media_description()->direction, RtpTransceiverDirection::kRecvOnly);
    EXPECT_TRUE(d.contents[0].media_description()->streams.empty());
    // The transport is the base's, taken from a section of the same kind where there is one. Audio
    // "1" takes it from audio "0".
    EXPECT_EQ(d.GetTransportInfoByName("1")->description.ice_ufrag, "u0");
    EXPECT_EQ(d.GetTransportInfoByName("2")->description.ice_ufrag, "u0");  // no video in base: its first
    ASSERT_EQ(missing->candidates(0).size(), 1u);
    // The base's candidate is copied along and renamed to the new section. The video section,
    // which borrows the transport of another kind, gets none.
    EXPECT_EQ(missing->candidates(0)[0].sdp_mid(), "1");
    EXPECT_EQ(missing->candidates(1).size(), 0u);
    EXPECT_EQ(d.GetGroupByName("BUNDLE")->content_names, (std::vector<std::string>{"1", "2"}));
}

TEST(SdpConversions, SummaryIsOneJsonLine) {
    auto d = SdpMake({{"audio", "0", "sendrecv", "s t 1234"}});
    // Sections are keyed by mid and streams by "stream track". The exact text also fixes the
    // compact form, without spaces or line breaks.
    EXPECT_EQ(SummarizeSessionDescription(d.get()), R"({"0":{"s t":{"ssrc":[1234]},"type":"audio"}})");
    // A stream without ssrcs must still be listed, but as null and not as an object with an empty
    // list.
    d->description()->contents[0].media_description()->streams[0].ssrcs.clear();
    EXPECT_EQ(SummarizeSessionDescription(d.get()), R"({"0":{"s t":null,"type":"audio"}})");
    // The verbose setting is not part of the description: it changes what later calls return, here
    // the full SDP text. It has to be switched back before the test ends, or other tests would get
    // the long form.
    SetSdpVerbose(true);
    std::string text;
    d->ToString(&text);
    EXPECT_EQ(SummarizeSessionDescription(d.get()), text);
    SetSdpVerbose(false);
    EXPECT_EQ(MediaTypeName(MEDIA_TYPE_DATA), "data");
    // A kind without a name gives an empty text and not an error.
    EXPECT_EQ(MediaTypeName(MEDIA_TYPE_UNSUPPORTED), "");
}

}  // namespace
