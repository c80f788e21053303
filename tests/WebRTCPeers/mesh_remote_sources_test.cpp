// The remote source table of a call: announced sources (from the element as it comes over the
// wire) lead remote tracks to their feeds, a source-remove forgets them, and a sender cannot
// make the table grow past its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "JingleWire.h"
#include "support/LogCapture.h"

namespace {

std::string RsSource(uint32_t ssrc, const std::string& name, const std::string& msid, const std::string& videoType) {
    std::string s = "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + std::to_string(ssrc) + "'";
    if (!name.empty()) s += " name='" + name + "'";
    if (!videoType.empty()) s += " videoType='" + videoType + "'";
    s += ">";
    if (!msid.empty()) s += "<parameter name='msid' value='" + msid + "'/>";
    return s + "</source>";
}

std::unique_ptr<XMPP::Jingle::Session::Jingle> RsElement(const std::string& sources,
                                                          const std::string& action = "source-add") {
    return jinglewire::FromXml("<jingle xmlns='urn:xmpp:jingle:1' action='" + action +
                               "' sid='s1'><content creator='initiator' name='video'>"
                               "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>" +
                               sources + "</description></content></jingle>");
}

TEST(MeshRemoteSources, AnnouncedSourcesGiveTheirTracksFeeds) {
    struct Case {
        std::string name, videoType, streamId, trackId;
        bool meetingResource;
        bool found;
        int feedId, feedType;
    } cases[] = {
        {"abc-video", "camera", "s1", "t1", false, true, 0, kRemoteFeedMainCamera},
        {"abc-1", "camera", "s1", "t1", false, true, 1, kRemoteFeedAuxCamera},
        {"abc-0", "desktop", "s1", "t1", false, true, 100, kRemoteFeedScreenShare},
        {"abc-2", "other", "s1", "t1", false, true, 2, kRemoteFeedUnknown},
        // A meeting's resource: its video types are not consulted, the name's index decides.
        {"abc-0", "desktop", "s1", "t1", true, true, 0, kRemoteFeedMainCamera},
        {"abc-3", "desktop", "s1", "t1", true, true, 3, kRemoteFeedAuxCamera},
        {"abc", "desktop", "s1", "t1", true, false, 0, kRemoteFeedMainCamera},
        // An index past a feed id's range is capped, not wrapped.
        {"abc-300", "camera", "s1", "t1", false, true, 255, kRemoteFeedAuxCamera},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.videoType + (c.meetingResource ? " meeting" : ""));
        ZumiMeshRemoteSources table;
        std::vector<std::string> video;
        auto add = RsElement(RsSource(11, c.name, c.streamId + " " + c.trackId, c.videoType));
        ASSERT_TRUE(add);
        ASSERT_TRUE(table.Add(add->plugins(), &video));
        EXPECT_EQ(video, std::vector<std::string>{c.name});
        EXPECT_EQ(table.GetSourceNameByMsid(c.streamId, c.trackId), c.name);
        EXPECT_EQ(table.GetTrackIdBySourceName(c.name), c.trackId);
        uint8_t feedId = 77;
        int feedType = 77;
        EXPECT_EQ(table.GetRemoteFeedInfo(c.streamId, c.trackId, c.meetingResource, feedId, feedType), c.found);
        EXPECT_EQ(feedId, c.feedId);
        EXPECT_EQ(feedType, c.feedType);

        auto remove = RsElement(RsSource(11, c.name, c.streamId + " " + c.trackId, c.videoType), "source-remove");
        table.Remove(remove->plugins());
        EXPECT_FALSE(table.HasMsid(c.streamId + " " + c.trackId));
        EXPECT_EQ(table.GetSourceNameByMsid(c.streamId, c.trackId), "");
        EXPECT_EQ(table.SourceCount(), 0u);
    }
}

TEST(MeshRemoteSources, UnknownTracksFallBackToOurTrackIds) {
    ZumiMeshRemoteSources table;
    struct Case {
        std::string trackId;
        bool found;
        int feedId, feedType;
    } cases[] = {
        {"3_s", true, 3, kRemoteFeedScreenShare}, {"0_m", true, 0, kRemoteFeedMainCamera},
        {"7_a", true, 7, kRemoteFeedAuxCamera},   {"3_x", false, 0, 0},
        {"_s", false, 0, 0},                      {"300_s", false, 0, 0},
        {"3_ss", false, 0, 0},                    {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint8_t feedId = 0;
        int feedType = 0;
        EXPECT_EQ(table.GetRemoteFeedInfo("s", c.trackId, false, feedId, feedType), c.found) << c.trackId;
        EXPECT_EQ(int(feedId), c.feedId) << c.trackId;
        EXPECT_EQ(feedType, c.feedType) << c.trackId;
    }
}

TEST(MeshRemoteSources, SourcesWithoutNameOrTypeAreKeptOnlyAsFarAsTheyGo) {
    ZumiMeshRemoteSources table;
    std::vector<std::string> video;
    auto add = RsElement(RsSource(1, "", "s0 t0", "camera") + RsSource(2, "n-1", "s1 t1", "") +
                         RsSource(3, "n-2", "", "camera"));
    ASSERT_TRUE(table.Add(add->plugins(), &video));
    EXPECT_EQ(video, std::vector<std::string>{"n-2"});  // only a named source with a type
    EXPECT_TRUE(table.HasMsid("s0 t0"));
    EXPECT_TRUE(table.HasMsid(""));
    EXPECT_EQ(table.GetSourceNameByMsid("s1", "t1"), "n-1");
    EXPECT_EQ(table.GetTrackIdBySourceName("n-2"), "");  // its msid has no track
    uint8_t feedId = 0;
    int feedType = 0;
    // Named but without a type: the name's index decides.
    EXPECT_TRUE(table.GetRemoteFeedInfo("s1", "t1", false, feedId, feedType));
    EXPECT_EQ(int(feedId), 1);
    EXPECT_EQ(feedType, kRemoteFeedAuxCamera);
}

// 500 source-adds of fresh sources: the table never holds more than its bound; an element
// over the bound by itself is refused and changes nothing.
TEST(MeshRemoteSources, ManySourceAddsKeepTheTableBounded) {
    zumi_test::LogCapture log;
    ZumiMeshRemoteSources table;
    size_t resets = 0;
    for (uint32_t i = 0; i < 500; ++i) {
        auto add = RsElement(RsSource(i + 1, "x-" + std::to_string(i), "s t" + std::to_string(i), "camera"));
        if (!table.Add(add->plugins())) ++resets;
        ASSERT_LE(table.SourceCount(), kMaxJingleSources);
    }
    EXPECT_EQ(resets, 500 / (kMaxJingleSources + 1));
    EXPECT_TRUE(log.Has("[Zumi Mesh] remote sources over 64"));

    table.Clear();
    auto kept = RsElement(RsSource(1, "k-1", "k t", "camera"));
    ASSERT_TRUE(table.Add(kept->plugins()));
    std::string many;
    for (uint32_t i = 0; i <= kMaxJingleSources; ++i) many += RsSource(i + 10, "", "m t" + std::to_string(i), "");
    auto big = RsElement(many);
    EXPECT_FALSE(table.Add(big->plugins()));
    EXPECT_EQ(table.SourceCount(), 1u);
    EXPECT_EQ(table.GetSourceNameByMsid("k", "t"), "k-1");
    // The log tells how many, never the element.
    EXPECT_FALSE(log.Has("<source"));
}

}  // namespace
