// Remote tracks reported by the conference and the echo test become receivers on the
// remote users' feeds, in the order they were reported.
#include <gtest/gtest.h>

#include <future>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "Tools/dispatch/dispatch.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

class ObserverTestSource : public zrtc::AdaptedVideoTrackSource {};

void DrainQueue(zmt::dispatch::queue_base& q) {
    std::promise<void> done;
    auto f = done.get_future();
    q.submit([&done] { done.set_value(); });
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
}

class TrackObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_shared<zumi_test::RecordingVideoWindows>();
        zumiVideoUI::SetVideoWindowUI(windows);
        meetingQueue = std::make_shared<zmt::dispatch::sequential_queue>("ZumiMeetingUserUIService", 1);
        SetMeetingUserUIQueue(meetingQueue);
        ZumiMediaConnectionManager::StartService();
        ZumiVideoWindowService::StartService();
        ZumiVideoWindowService::Instance()->InitObservers();
        observer = ZumiVideoWindowService::Instance()->JitsiObserver();
        source = zrtc::scoped_refptr<ObserverTestSource>(new zrtc::RefCountedObject<ObserverTestSource>());
    }
    void TearDown() override {
        DrainQueue(*meetingQueue);
        DrainQueue(*zmt::dispatch::global_sequential_queue());
        observer.reset();
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        DrainQueue(*zmt::dispatch::global_sequential_queue());
        SetMeetingUserUIQueue(nullptr);
        zumiVideoUI::SetVideoWindowUI(nullptr);
        for (int h = 0; h < 32; ++h) GuiWindowDestroyed(h);
    }
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> Track(const std::string& id) {
        return zrtc::CreateVideoTrack(id, source);
    }
    std::shared_ptr<ZumiMediaUser> User(const UID& uid) { return ZumiMediaConnectionManager::Instance()->FindUser(uid); }

    std::shared_ptr<zumi_test::RecordingVideoWindows> windows;
    std::shared_ptr<zmt::dispatch::sequential_queue> meetingQueue;
    std::shared_ptr<VideoWindowServiceJitsiMeetObserver> observer;
    zrtc::scoped_refptr<ObserverTestSource> source;
    UID bob{"bob", "example.org", "desk"};
};

TEST_F(TrackObserverTest, AJoiningParticipantGetsAMainReceiverAndLaterTheirTrackOnIt) {
    observer->OnUserJoin({bob});
    DrainQueue(*meetingQueue);
    auto user = User(bob);
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->FindFeed(0));
    EXPECT_TRUE(user->FindFeed(0)->Renderer());
    EXPECT_TRUE(user->FindFeed(0)->Receivers().empty());
    auto track = Track("0_mABCDEF");
    observer->OnVideoTrackAdded(bob, track, 0, kFeedTypeMainCamera);
    DrainQueue(*meetingQueue);
    auto receivers = user->FindFeed(0)->Receivers();
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ((*receivers.begin())->Track().get(), track.get());
    EXPECT_EQ((*receivers.begin())->GetChannelType(), ZUMI_VIDEO_BY_ZUMI_TRANSPORT_CHANNEL);
    observer->OnVideoTrackRemoved(bob, track, 0, kFeedTypeMainCamera);
    DrainQueue(*meetingQueue);
    // The main feed stays, without receivers, for the user's next track.
    ASSERT_TRUE(user->FindFeed(0));
    EXPECT_TRUE(user->FindFeed(0)->Receivers().empty());
}

TEST_F(TrackObserverTest, ATrackReportedTwiceMakesOneReceiverAndARemovalUnderAnotherFeedIsIgnored) {
    observer->OnUserJoin({bob});
    auto track = Track("2_aABCDEF");
    observer->OnVideoTrackAdded(bob, track, 2, kFeedTypeAuxCamera);
    observer->OnVideoTrackAdded(bob, track, 3, kFeedTypeAuxCamera);
    observer->OnVideoTrackRemoved(bob, track, 2, kFeedTypeAuxCamera);
    DrainQueue(*meetingQueue);
    auto user = User(bob);
    ASSERT_TRUE(user && user->FindFeed(2));
    // Still attached: the entry now names feed 3, so the removal for 2 did nothing.
    EXPECT_EQ(user->FindFeed(2)->Receivers().size(), 1u);
    EXPECT_FALSE(user->FindFeed(3));
    EXPECT_GE(ZumiVideoWindowService::Instance()->FindVideoWindow(bob, 2), 0);
    observer->OnVideoTrackRemoved(bob, track, 3, kFeedTypeAuxCamera);
    DrainQueue(*meetingQueue);
    // Feed 3 never had the receiver: feed 2 keeps it, and the observer forgot the track.
    EXPECT_EQ(user->FindFeed(2)->Receivers().size(), 1u);
    user->RemoveWebrtcReceiver(*user->FindFeed(2)->Receivers().begin(), 2);
}

// A track the conference reports before its participant's join made him a media user waits
// for the join and lands on its feed then, once; another participant's track stays where it was.
TEST_F(TrackObserverTest, ATrackThatCameBeforeItsParticipantIsAttachedWhenHeJoins) {
    const UID carol{"carol", "example.org", "desk"};
    auto early = Track("0_mEARLY");
    auto others = Track("0_mOTHER");
    observer->OnVideoTrackAdded(bob, early, 0, kFeedTypeMainCamera);
    observer->OnVideoTrackAdded(carol, others, 0, kFeedTypeMainCamera);
    DrainQueue(*meetingQueue);
    ASSERT_FALSE(User(bob));
    observer->OnUserJoin({bob});
    // A join reported twice attaches nothing more.
    observer->OnUserJoin({bob});
    DrainQueue(*meetingQueue);
    auto user = User(bob);
    ASSERT_TRUE(user && user->FindFeed(0));
    auto receivers = user->FindFeed(0)->Receivers();
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ((*receivers.begin())->Track().get(), early.get());
    EXPECT_FALSE(User(carol));
    observer->OnVideoTrackRemoved(bob, early, 0, kFeedTypeMainCamera);
    DrainQueue(*meetingQueue);
    EXPECT_TRUE(user->FindFeed(0)->Receivers().empty());
}

TEST_F(TrackObserverTest, WithoutTheMeetingQueueReportsAreDropped) {
    SetMeetingUserUIQueue(nullptr);
    observer->OnUserJoin({bob});
    EXPECT_FALSE(User(bob));
}

TEST_F(TrackObserverTest, EchoTestTracksLandOnTheFeedTheirIdNames) {
    auto manager = ZumiMediaConnectionManager::Instance();
    auto user = manager->GetOrCreateUser(bob);
    auto echo = ZumiVideoWindowService::EchoObserver();
    ASSERT_TRUE(echo);
    auto aux = Track("1_aXYZ123");
    auto plain = Track("camera");
    echo->OnVideoTrackAdded(bob, aux);
    echo->OnVideoTrackAdded(bob, aux);
    echo->OnVideoTrackAdded(bob, plain);
    DrainQueue(*zmt::dispatch::global_sequential_queue());
    ASSERT_TRUE(user->FindFeed(1));
    ASSERT_TRUE(user->FindFeed(0));
    EXPECT_EQ(user->FindFeed(1)->Receivers().size(), 1u);
    EXPECT_EQ((*user->FindFeed(1)->Receivers().begin())->GetFeedType(), kFeedTypeAuxCamera);
    EXPECT_EQ(user->FindFeed(1)->Renderer()->GetFeedType(), kFeedTypeAuxCamera);
    EXPECT_EQ((*user->FindFeed(0)->Receivers().begin())->GetFeedType(), kFeedTypeMainCamera);
    const int auxWindow = ZumiVideoWindowService::Instance()->FindVideoWindow(bob, 1);
    EXPECT_GE(auxWindow, 0);
    echo->OnVideoTrackRemoved(bob, aux);
    echo->OnVideoTrackRemoved(bob, plain);
    DrainQueue(*zmt::dispatch::global_sequential_queue());
    EXPECT_FALSE(user->FindFeed(1));
    ASSERT_TRUE(user->FindFeed(0)) << "the main feed stays";
    EXPECT_TRUE(user->FindFeed(0)->Receivers().empty());
    // The aux feed's renderer went with its feed and took the window with it.
    EXPECT_TRUE(windows->Get(auxWindow).closed);
}

// A direct call inside a conference: the conference's word on the peer's sources and video
// type moves the call's receivers between feeds. A standard peer's one track follows its video
// type between the camera's feed 0 and the desktop's feed 100, and leaves its feed while its
// source is muted (also across a type change); a zumi peer's tracks, which name their own
// feeds, keep them whatever the conference numbers its sources.
TEST_F(TrackObserverTest, TheConferencesSourceInformationMovesADirectCallsReceivers) {
    std::map<std::string, std::string> tracksByName = {
        {"bob-v0", "browser-video-1"}, {"carol-v2", "2_aXYZXYZ"}, {"carol-v0", "0_mABCABC"}};
    auto observerFor = [&](const UID& peer) {
        auto sources = ZumiMeshWebrtcStreamObserver::TrackIdSources();
        sources.trackIdBySourceName = [&tracksByName](const std::string& name) {
            auto it = tracksByName.find(name);
            return it == tracksByName.end() ? std::string() : it->second;
        };
        return std::make_shared<ZumiMeshWebrtcStreamObserver>(peer, sources);
    };
    const UID carol{"carol", "example.org", "zumi-desk"};
    auto browser = Track("browser-video-1");
    auto camera = Track("0_mABCABC");
    auto aux = Track("2_aXYZXYZ");
    auto bobStream = zrtc::CreateMediaStream("browser-stream");
    bobStream->AddTrack(browser);
    auto carolStream = zrtc::CreateMediaStream("carol-stream");
    carolStream->AddTrack(camera);
    carolStream->AddTrack(aux);
    auto atBob = observerFor(bob);
    auto atCarol = observerFor(carol);
    auto settle = [&] {
        DrainQueue(*zmt::dispatch::global_sequential_queue());
        DrainQueue(*MediaUserQueue());
    };
    // The feed whose receivers hold the track, -1 when none does.
    auto feedOf = [&](const UID& uid, const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track) {
        auto user = User(uid);
        if (!user) return -1;
        for (int id : {0, 2, 100}) {
            auto feed = user->FindFeed(uint8_t(id));
            if (!feed) continue;
            for (const auto& r : feed->Receivers())
                if (r->Track().get() == track.get()) return id;
        }
        return -1;
    };
    atBob->OnAddStream(nullptr, bobStream);
    atCarol->OnAddStream(nullptr, carolStream);
    settle();
    ASSERT_EQ(feedOf(bob, browser), 0);
    ASSERT_EQ(feedOf(carol, camera), 0);
    ASSERT_EQ(feedOf(carol, aux), 2);

    const struct Step {
        const char* what;
        std::function<void()> run;
        int bobAt, cameraAt, auxAt;
    } steps[] = {
        {"desktop: bob's one track shows his screen, carol's tracks stay",
         [&] {
             atBob->OnJitisiVideoTypeChanged(kFeedTypeScreenShare);
             atCarol->OnJitisiVideoTypeChanged(kFeedTypeScreenShare);
         },
         100, 0, 2},
        {"the desktop source muted", [&] { atBob->OnJitsiSourceInfo("bob-v0", 100, kFeedTypeScreenShare, true); }, -1, 0, 2},
        {"a type change keeps a muted track out",
         [&] { atBob->OnJitisiVideoTypeChanged(kFeedTypeMainCamera); }, -1, 0, 2},
        {"unmuted as the camera", [&] { atBob->OnJitsiSourceInfo("bob-v0", 0, kFeedTypeMainCamera, false); }, 0, 0, 2},
        {"a source the call does not know", [&] { atBob->OnJitsiSourceInfo("bob-v7", 100, kFeedTypeScreenShare, true); },
         0, 0, 2},
        {"carol's aux muted", [&] { atCarol->OnJitsiSourceInfo("carol-v2", 2, kFeedTypeAuxCamera, true); }, 0, 0, -1},
        {"carol's aux back under another number: her own holds",
         [&] { atCarol->OnJitsiSourceInfo("carol-v2", 100, kFeedTypeScreenShare, false); }, 0, 0, 2},
        {"the camera type again changes nothing", [&] {
             atBob->OnJitisiVideoTypeChanged(kFeedTypeMainCamera);
             atCarol->OnJitisiVideoTypeChanged(kFeedTypeMainCamera);
         }, 0, 0, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        settle();
        EXPECT_EQ(feedOf(bob, browser), step.bobAt);
        EXPECT_EQ(feedOf(carol, camera), step.cameraAt);
        EXPECT_EQ(feedOf(carol, aux), step.auxAt);
    }
    auto bobUser = User(bob);
    ASSERT_TRUE(bobUser);
    EXPECT_FALSE(bobUser->FindFeed(100)) << "the desktop feed went with its last receiver";
    atBob->CleanUp();
    atCarol->CleanUp();
    settle();
}

// A call's new video track joins its feed only as a source of the call: one whose msid the
// peer never announced stays out, and a named source stays out while the conference has it
// muted. The controls beside each: the announced track, the unmuted source, the source the
// conference does not know, and the named source without a conference.
TEST_F(TrackObserverTest, ACallsTrackJoinsItsFeedOnlyAsAnAnnouncedUnmutedSource) {
    const struct Case {
        const char* what;
        std::optional<std::string> announced;  // nullopt: never announced
        std::optional<bool> conferenceMuted;   // nullopt: no conference runs
        bool attached;
    } cases[] = {
        {"announced, no name", std::string(), std::nullopt, true},
        {"never announced", std::nullopt, std::nullopt, false},
        {"never announced, a conference runs", std::nullopt, false, false},
        {"named, the conference has it muted", std::string("bob-v0"), true, false},
        {"named, the conference has it unmuted", std::string("bob-v0"), false, true},
        {"named, no conference", std::string("bob-v0"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UID peer{"bob", "example.org", std::string("desk-") + std::to_string(&c - cases)};
        std::vector<std::string> askedNames;
        auto sources = ZumiMeshWebrtcStreamObserver::TrackIdSources();
        sources.announcedSource = [&](const std::string& streamId, const std::string& trackId) {
            EXPECT_EQ(streamId + " " + trackId, "bob-stream 0_mCAMERA");
            return c.announced;
        };
        sources.conferenceMuted = [&](const std::string& name) {
            askedNames.push_back(name);
            return c.conferenceMuted;
        };
        auto observer = std::make_shared<ZumiMeshWebrtcStreamObserver>(peer, sources);
        auto track = Track("0_mCAMERA");
        auto stream = zrtc::CreateMediaStream("bob-stream");
        stream->AddTrack(track);
        observer->OnAddStream(nullptr, stream);
        // Seen again: the decision made for the new track holds.
        observer->OnStreamChanged(nullptr, stream);
        DrainQueue(*zmt::dispatch::global_sequential_queue());
        DrainQueue(*MediaUserQueue());
        auto user = User(peer);
        auto feed = user ? user->FindFeed(0) : nullptr;
        const bool attached = feed && feed->Receivers().size() == 1 && (*feed->Receivers().begin())->Track() == track;
        EXPECT_EQ(attached, c.attached);
        if (c.announced && !c.announced->empty())
            EXPECT_FALSE(askedNames.empty());
        else
            EXPECT_TRUE(askedNames.empty()) << "a source without a name is not the conference's";
        observer->CleanUp();
        DrainQueue(*zmt::dispatch::global_sequential_queue());
        DrainQueue(*MediaUserQueue());
    }
}

TEST(TrackFeedIds, TheNumberBeforeTheLetterIsTheFeed) {
    struct Case {
        const char* id;
        bool parsed;
        int feed;
        FeedType_t type;
    };
    const Case cases[] = {{"0_mAAAAAA", true, 0, kFeedTypeMainCamera}, {"3_aBBBBBB", true, 3, kFeedTypeAuxCamera},
                          {"260_s", true, 4, kFeedTypeScreenShare},     {"camera", false, 9, kFeedTypeAuxCamera},
                          {"5_x", false, 9, kFeedTypeAuxCamera},        {"5", false, 9, kFeedTypeAuxCamera}};
    for (const Case& c : cases) {
        unsigned char feed = 9;
        FeedType_t type = kFeedTypeAuxCamera;
        EXPECT_EQ(ParseTrackFeedId(c.id, &feed, &type), c.parsed) << c.id;
        EXPECT_EQ(feed, c.feed) << c.id;
        EXPECT_EQ(type, c.type) << c.id;
    }
}

}  // namespace
