// The remote source table of a call: announced sources (from the element as it comes over the
// wire) lead remote tracks to their feeds, a source-remove forgets them, and a sender cannot
// make the table grow past its bound.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <future>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteFeed.h"
#include "ApplicationLayer/Mesh/Jingle/ZumiMeshRemoteSources.h"
#include "JingleWire.h"
#include "Tools/dispatch/dispatch.h"
#include "support/LogCapture.h"
#include "support/RecordingVideoWindows.h"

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
        {"", false, 0, 0},
        // Our senders add characters of their own to keep ids unique.
        {"3_ss", true, 3, kRemoteFeedScreenShare}, {"2_aXyZ09", true, 2, kRemoteFeedAuxCamera},
        {"2_xXyZ09", false, 0, 0},                 {"2a_m", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint8_t feedId = 0;
        int feedType = 0;
        EXPECT_EQ(table.GetRemoteFeedInfo("s", c.trackId, false, feedId, feedType), c.found) << c.trackId;
        EXPECT_EQ(int(feedId), c.feedId) << c.trackId;
        EXPECT_EQ(feedType, c.feedType) << c.trackId;
    }
}

// Where the table cannot tell, a running conference that knows the peer's feeds does: a
// meeting resource's named source takes the conference's feed for that name, an unannounced
// track the conference's feed for its msid, else the feed of the peer's current video type.
// Without a conference, or where it knows nothing, the table's own answer stands.
TEST(MeshRemoteSources, TheConferenceFillsWhatTheTableCannotTell) {
    ZumiMeshRemoteSources table;
    auto add = RsElement(RsSource(11, "ep-v1", "s1 t1", "desktop") + RsSource(12, "ep-2", "s2 t2", "camera"));
    ASSERT_TRUE(table.Add(add->plugins()));
    struct Conference {
        bool name, msid, current;
    };
    const Conference knowsAll{true, true, true}, knowsCurrent{false, false, true}, knowsNothing{false, false, false};
    struct Case {
        const char* what;
        std::string streamId, trackId;
        bool meetingResource;
        const Conference* conference;
        bool found;
        int feedId, feedType;
    } cases[] = {
        // Named sources: the table's video type first, the conference only for a meeting resource.
        {"typed source, not asked", "s1", "t1", false, &knowsAll, true, 100, kRemoteFeedScreenShare},
        {"meeting resource: the conference's feed", "s1", "t1", true, &knowsAll, true, 7, kRemoteFeedScreenShare},
        {"meeting resource, name unknown: the name's index", "s2", "t2", true, &knowsCurrent, true, 2,
         kRemoteFeedAuxCamera},
        {"meeting resource, no conference", "s1", "t1", true, nullptr, true, 0, kRemoteFeedMainCamera},
        // Tracks nobody announced.
        {"our own id, not asked", "x", "2_aQwErT", false, &knowsAll, true, 2, kRemoteFeedAuxCamera},
        {"the conference knows the msid", "x", "browser-video", false, &knowsAll, true, 9, kRemoteFeedAuxCamera},
        {"the peer's current video type", "x", "browser-video", false, &knowsCurrent, true, 100,
         kRemoteFeedScreenShare},
        {"the conference knows nothing", "x", "browser-video", false, &knowsNothing, false, -1, -1},
        {"no conference", "x", "browser-video", false, nullptr, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        ZumiMeshRemoteSources::ConferenceFeeds feeds;
        if (c.conference) {
            const Conference k = *c.conference;
            feeds.bySourceName = [&asked, k](const std::string& name, uint8_t& id, int& type) {
                asked.push_back("name " + name);
                if (!k.name) return false;
                id = 7;
                type = kRemoteFeedScreenShare;
                return true;
            };
            feeds.byMsid = [&asked, k](const std::string& stream, const std::string& track, uint8_t& id, int& type) {
                asked.push_back("msid " + stream + " " + track);
                if (!k.msid) return false;
                id = 9;
                type = kRemoteFeedAuxCamera;
                return true;
            };
            feeds.current = [&asked, k](uint8_t& id, int& type) {
                asked.push_back("current");
                if (!k.current) return false;
                id = 100;
                type = kRemoteFeedScreenShare;
                return true;
            };
        }
        uint8_t feedId = 255;
        int feedType = -1;
        EXPECT_EQ(table.GetRemoteFeedInfo(c.streamId, c.trackId, c.meetingResource, feedId, feedType,
                                          c.conference ? &feeds : nullptr),
                  c.found)
            << ::testing::PrintToString(asked);
        if (c.found) {
            EXPECT_EQ(int(feedId), c.feedId);
            EXPECT_EQ(feedType, c.feedType);
        }
        if (std::string(c.what).find("not asked") != std::string::npos) EXPECT_TRUE(asked.empty());
    }
}

void DrainQueue(zmt::dispatch::queue_base& q) {
    std::promise<void> done;
    auto f = done.get_future();
    q.submit([&done] { done.set_value(); });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

class ObserverTestSource : public zrtc::AdaptedVideoTrackSource {};

// The program's observer of a call's remote streams: a browser's screen share, announced by
// its source, shows in the peer's screen-share feed at once, its camera in the main feed; our
// own peers' tracks (announced without names) keep the feeds their ids carry, and a track
// nobody announced still shows as the peer's main camera.
TEST(MeshRemoteSources, ACallsRemoteTracksTakeTheFeedsTheirSourcesAnnounce) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiMediaConnectionManager::StartService();
    ZumiVideoWindowService::StartService();
    ZumiMeshRemoteSources table;
    auto add = RsElement(RsSource(11, "ep-v0", "bs cam", "camera") + RsSource(12, "ep-v1", "bs desk", "desktop") +
                         RsSource(13, "", "zs 2_aXYZXYZ", ""));
    ASSERT_TRUE(table.Add(add->plugins()));
    ZumiSetPeerCallRemoteFeedLookup([&table](const UID& peer, const std::string& s, const std::string& t) {
        return ZumiMeshRemoteFeed(table, peer, s, t);
    });
    const UID bob{"bob", "example.org", "browser"};
    auto source = zrtc::scoped_refptr<ObserverTestSource>(new zrtc::RefCountedObject<ObserverTestSource>());
    auto camera = zrtc::CreateVideoTrack("cam", source);
    auto desktop = zrtc::CreateVideoTrack("desk", source);
    auto aux = zrtc::CreateVideoTrack("2_aXYZXYZ", source);
    auto stray = zrtc::CreateVideoTrack("not-announced", source);
    auto browserStream = zrtc::CreateMediaStream("bs");
    browserStream->AddTrack(camera);
    browserStream->AddTrack(desktop);
    browserStream->AddTrack(stray);
    auto zumiStream = zrtc::CreateMediaStream("zs");
    zumiStream->AddTrack(aux);
    auto observer = ZumiPeerCallStreamObserver(bob);
    observer->OnAddStream(nullptr, browserStream);
    observer->OnAddStream(nullptr, zumiStream);
    DrainQueue(*zmt::dispatch::global_sequential_queue());
    DrainQueue(*MediaUserQueue());
    auto feedOf = [&](const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track) {
        auto user = ZumiMediaConnectionManager::Instance()->FindUser(bob);
        if (!user) return std::string("no user");
        std::string at;
        for (int id : {0, 1, 2, 100}) {
            auto feed = user->FindFeed(uint8_t(id));
            if (!feed) continue;
            for (const auto& r : feed->Receivers())
                if (r->Track().get() == track.get()) at += (at.empty() ? "" : ",") + std::to_string(id);
        }
        return at;
    };
    EXPECT_EQ(feedOf(camera), "0");
    EXPECT_EQ(feedOf(desktop), "100");
    EXPECT_EQ(feedOf(aux), "2");
    EXPECT_EQ(feedOf(stray), "0");
    observer->CleanUp();
    ZumiPeerCallMediaEnded(bob);
    DrainQueue(*zmt::dispatch::global_sequential_queue());
    DrainQueue(*MediaUserQueue());
    ZumiSetPeerCallRemoteFeedLookup(nullptr);
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
    DrainQueue(*zmt::dispatch::global_sequential_queue());
    zumiVideoUI::SetVideoWindowUI(nullptr);
    for (int h = 0; h < 32; ++h) GuiWindowDestroyed(h);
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

// Which remote video tracks are the call's sources: an announced one (with its name, or
// none), and any track of a peer that announces no video source of its own (sources are
// optional in Jingle); a track whose msid was never announced beside announced video is none.
TEST(MeshRemoteSources, AVideoTrackIsASourceOfTheCallOnlyWhereItsMsidWasAnnouncedOrNoVideoWas) {
    const std::string audioOnly =
        "<jingle xmlns='urn:xmpp:jingle:1' action='source-add' sid='s1'><content creator='initiator' name='audio'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>" +
        RsSource(5, "p-a0", "s9 a9", "") + "</description></content></jingle>";
    const struct Case {
        const char* what;
        std::vector<std::string> adds, removes;
        std::string streamId, trackId;
        std::optional<std::string> source;
    } cases[] = {
        {"announced with a name", {RsSource(1, "p-v0", "s1 t1", "camera")}, {}, "s1", "t1", std::string("p-v0")},
        {"announced without a name", {RsSource(1, "", "s1 t1", "")}, {}, "s1", "t1", std::string()},
        {"never announced beside announced video", {RsSource(1, "p-v0", "s1 t1", "camera")}, {}, "s1", "t2",
         std::nullopt},
        {"no video source at all", {}, {}, "s1", "t2", std::string()},
        {"only audio announced", {"audio"}, {}, "s1", "t2", std::string()},
        {"video sources without an msid", {RsSource(1, "p-v0", "", "camera")}, {}, "s1", "t2", std::string()},
        {"the one video source removed", {RsSource(1, "p-v0", "s1 t1", "camera")}, {RsSource(1, "p-v0", "s1 t1", "camera")},
         "s1", "t1", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZumiMeshRemoteSources table;
        for (const std::string& add : c.adds) {
            auto element = add == "audio" ? jinglewire::FromXml(audioOnly) : RsElement(add);
            ASSERT_TRUE(element);
            ASSERT_TRUE(table.Add(element->plugins()));
        }
        for (const std::string& remove : c.removes) {
            auto element = RsElement(remove, "source-remove");
            ASSERT_TRUE(element);
            table.Remove(element->plugins());
        }
        EXPECT_EQ(table.VideoTrackSource(c.streamId, c.trackId), c.source);
    }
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

// One stream renamed by 500 source-adds, each of a fresh name: the table keeps the feed of the
// name the stream has now and no more. The names asked for are each source's once, however
// many of its layers and repair streams an element lists: a sender filling an element with one
// name is asked once, a sender of two named sources twice.
TEST(MeshRemoteSources, RenamedStreamsAndRepeatedNamesKeepTheTableAndTheAsksBounded) {
    ZumiMeshRemoteSources table;
    for (uint32_t i = 0; i < 500; ++i) {
        auto add = RsElement(RsSource(i + 1, "x-" + std::to_string(i % 7 + 1), "s t", "desktop") +
                             RsSource(i + 1000, "x-" + std::to_string(i), "s t", "camera"));
        ASSERT_TRUE(table.Add(add->plugins()));
        ASSERT_LE(table.NamedSourceCount(), 1u) << "after add " << i;
    }
    uint8_t feedId = 0;
    int feedType = 0;
    ASSERT_TRUE(table.GetRemoteFeedInfo("s", "t", false, feedId, feedType));
    EXPECT_EQ(int(feedId), 255);  // "x-499": the index past a feed id's range is capped
    EXPECT_EQ(feedType, kRemoteFeedAuxCamera);

    const struct {
        const char* what;
        std::string sources;
        std::vector<std::string> asked;
    } cases[] = {
        {"a camera and its repair stream, a screen", RsSource(1, "b-v0", "s c", "camera") +
             RsSource(2, "b-v0", "s c", "camera") + RsSource(3, "b-v1", "s d", "desktop"),
         {"b-v0", "b-v1"}},
        {"an element full of one name", [] {
             std::string all;
             for (uint32_t i = 0; i < kMaxJingleSources; ++i) all += RsSource(10 + i, "b-v0", "s c", "camera");
             return all;
         }(),
         {"b-v0"}},
    };
    for (const auto& c : cases) {
        ZumiMeshRemoteSources fresh;
        std::vector<std::string> asked;
        auto add = RsElement(c.sources);
        ASSERT_TRUE(fresh.Add(add->plugins(), &asked)) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

}  // namespace
