// Remote tracks reported by the conference and the echo test become receivers on the
// remote users' feeds, in the order they were reported.
#include <gtest/gtest.h>

#include <future>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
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
