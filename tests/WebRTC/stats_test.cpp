// Statistics reports: typed look-up in report order and JSON with only the members present.
#include <gtest/gtest.h>

#include "Platform/WebRTC/Stats.h"

namespace zrtc {
namespace {

// Entries are added in the order V1, IT2, A1, IT1, unlike the order they are made in, so a list
// sorted by id or by creation would fail.
TEST(RTCStatsReport, TypedListsFollowTheClassInReportOrder) {
    auto report = RTCStatsReport::Create(1000);
    auto video = std::make_unique<RTCVideoSourceStats>("V1", 10);
    video->kind = "video";
    auto audio = std::make_unique<RTCAudioSourceStats>("A1", 10);
    audio->kind = "video";  // the class decides, not the member
    audio->echoReturnLoss = 3.5;
    auto in1 = std::make_unique<RTCInboundRtpStreamStats>("IT1", 10);
    in1->ssrc = 1111;
    auto in2 = std::make_unique<RTCInboundRtpStreamStats>("IT2", 10);
    ASSERT_TRUE(report->AddStats(std::move(video)));
    ASSERT_TRUE(report->AddStats(std::move(in2)));
    ASSERT_TRUE(report->AddStats(std::move(audio)));
    ASSERT_TRUE(report->AddStats(std::move(in1)));
    // Ids are unique across classes: a transport entry cannot take the id of an inbound stream,
    // and the refused entry leaves the size at 4.
    EXPECT_FALSE(report->AddStats(std::make_unique<RTCTransportStats>("IT1", 10)));  // id taken
    EXPECT_EQ(report->size(), 4u);
    auto inbound = report->GetStatsOfType<RTCInboundRtpStreamStats>();
    ASSERT_EQ(inbound.size(), 2u);
    EXPECT_EQ(inbound[0]->id(), "IT2");
    EXPECT_EQ(inbound[1]->ssrc, 1111u);
    EXPECT_EQ(report->GetStatsOfType<RTCAudioSourceStats>().size(), 1u);
    EXPECT_EQ(report->GetStatsOfType<RTCVideoSourceStats>().size(), 1u);
    // Asking for the base class also returns its derived entries, here one audio and one video
    // source.
    EXPECT_EQ(report->GetStatsOfType<RTCMediaSourceStats>().size(), 2u);
    EXPECT_EQ(report->GetStatsOfType<RTCOutboundRtpStreamStats>().size(), 0u);
    EXPECT_EQ(std::string(report->Get("A1")->type()), "media-source");
    EXPECT_FALSE(report->Get("nothing"));
}

// Members that were never set must not appear, not even as null or zero. The whole text is
// compared, so keys must come out in alphabetical order.
TEST(RTCStatsReport, JsonHoldsOnlyThePresentMembers) {
    RTCIceCandidatePairStats pair("CP1", 42);
    pair.state = "succeeded";
    pair.nominated = true;
    pair.currentRoundTripTime = 0.25;
    EXPECT_EQ(pair.ToJson(),
              R"({"currentRoundTripTime":0.25,"id":"CP1","nominated":true,"state":"succeeded","timestamp":42,"type":"candidate-pair"})");
    RTCMediaStreamStats stream("S", 1);
    // The JSON keys differ from the member names: this one is written as streamIdentifier, the
    // next as trackIds.
    stream.stream_identifier = "s";
    stream.track_identifiers = std::vector<std::string>{"a", "v"};
    auto report = RTCStatsReport::Create(1);
    RTCOutboundRtpStreamStats out("OT", 7);
    // Larger than 2^32 (4294967296), so a counter cut to 32 bits or written with an exponent would
    // show.
    out.packetsSent = 5000000000ull;
    EXPECT_NE(out.ToJson().find(R"("packetsSent":5000000000)"), std::string::npos);
    EXPECT_EQ(stream.ToJson(), R"({"id":"S","streamIdentifier":"s","timestamp":1,"trackIds":["a","v"],"type":"stream"})");
    EXPECT_EQ(report->ToJson(), "[]");
}

}  // namespace
}  // namespace zrtc
