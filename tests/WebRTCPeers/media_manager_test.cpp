// The media manager without a call: camera send feeds follow the purposes that need them
// and sign-out, the mute state is read without waiting for the worker, and the local TCP
// API is told who receives the local video only when its client is authenticated.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "TestPatternCameras.h"
#include "support/LogCapture.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

class RecordingApi : public ZumiVideoSendingListener {
public:
    bool HasAuthenticatedClient() override { return authenticated; }
    void NotifyVideoSendingStart(const std::string& a, const std::string& f, const std::string& m) override {
        Add("start " + a + " " + f + " " + m);
    }
    void NotifyVideoSendingMethodChange(const std::string& a, const std::string& f, const std::string& m) override {
        Add("change " + a + " " + f + " " + m);
    }
    void NotifyVideoSendingStop(const std::string& a, const std::string& f) override { Add("stop " + a + " " + f); }
    void Add(const std::string& e) {
        std::lock_guard g(lock);
        events.push_back(e);
    }
    std::vector<std::string> Events() {
        std::lock_guard g(lock);
        return events;
    }
    std::atomic<bool> authenticated{false};
    std::mutex lock;
    std::vector<std::string> events;
};

class MediaManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testcams::InstallPatternCameras({{"cam-w", "white"}, {"cam-r", "red"}});
        testcams::CameraRig::Configure(0, "cam-w", 15);
        UID::SetMyself(self);
        ZumiMediaConnectionManager::StartService();
        ZumiMediaManager::StartService();
        manager = ZumiMediaManager::Instance();
        ZumiMediaManager::SetVideoSendingListener(api);
    }
    void TearDown() override {
        ZumiMediaManager::SetVideoSendingListener(nullptr);
        manager.reset();
        if (auto m = ZumiMediaManager::Instance()) m->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
    }
    // Every command posted so far, and those they posted in turn, have run.
    void Flush() {
        manager->Recipients();
        manager->Recipients();
    }

    testcams::CameraRig cameras;
    UID self{"self", "zumi.com", "desk"};
    UID alice{"alice", "zumi.com", "desk"};
    std::shared_ptr<ZumiMediaManager> manager;
    std::shared_ptr<RecordingApi> api = std::make_shared<RecordingApi>();
};

TEST_F(MediaManagerTest, TheApiHearsWhoReceivesVideoOnlyFromAnAuthenticatedClient) {
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    for (bool authenticated : {false, true}) {
        api->authenticated = authenticated;
        manager->StartMediaSending(alice);
        Flush();
        manager->StopMediaSending(alice);
        Flush();
        const std::vector<std::string> want =
            authenticated ? std::vector<std::string>{"start alice 0_main zumi", "stop alice 0_main"}
                          : std::vector<std::string>{};
        EXPECT_EQ(api->Events(), want) << "authenticated " << authenticated
                                       << ": without a peer connection the feed takes the pack transport's channel";
        api->events.clear();
    }
}

TEST_F(MediaManagerTest, FeedsLiveWhileAPurposeNeedsThemAndSignOutDropsThemAlone) {
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_LOCAL_VIDEO);
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    EXPECT_EQ(manager->FeedIds(), std::vector<uint8_t>{0});
    manager->StartMediaSending(alice);
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_LOCAL_VIDEO);
    EXPECT_EQ(manager->FeedIds(), std::vector<uint8_t>{0}) << "the meeting still needs them";
    manager->Reset();
    EXPECT_TRUE(manager->FeedIds().empty());
    EXPECT_EQ(manager->Recipients(), std::set<UID>{alice}) << "sign-out leaves the recipients";
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    EXPECT_TRUE(manager->FeedIds().empty()) << "an active purpose makes nothing again";
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    api->authenticated = true;
    api->events.clear();
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    EXPECT_EQ(manager->FeedIds(), std::vector<uint8_t>{0});
    Flush();
    EXPECT_EQ(api->Events(), std::vector<std::string>{"start alice 0_main zumi"})
        << "a new feed is offered to the current recipients at once";
}

// The own entry's call comes up at once in every meeting; it is no peer: nothing is sent to
// it, while a peer's call that rings out or comes up is sent to.
TEST_F(MediaManagerTest, TheOwnEntrysCallSendsNothingToTheOwnId) {
    using T = ZumiMeshCallTypes;
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->OnPeerCallState(self, T::CALL_STATE_ESTABLISHED, T::CALL_STATE_STARTING, false);
    manager->OnPeerCallState(self, T::CALL_STATE_RINGING, T::CALL_STATE_CONNECTING, true);
    manager->OnPeerCallState(alice, T::CALL_STATE_RINGING, T::CALL_STATE_CONNECTING, true);
    Flush();
    EXPECT_EQ(manager->Recipients(), std::set<UID>{alice});
    manager->OnPeerCallState(alice, T::CALL_STATE_ENDED, T::CALL_STATE_RINGING, true);
    Flush();
    EXPECT_TRUE(manager->Recipients().empty());
}

TEST_F(MediaManagerTest, TheMuteStateIsReadWhileTheWorkerIsBusy) {
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->VideoMute(0, true);
    Flush();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    manager->PostCommand([released] { released.wait_for(30s); });
    auto answer = std::async(std::launch::async, [&] { return manager->IsVideoMute(0); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the reader waited for the worker";
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(manager->IsVideoMute(5)) << "no such feed";
    release->set_value();
    manager->VideoMuteAll(false);
    Flush();
    EXPECT_FALSE(manager->IsVideoMute(0));
}

// The user mutes the camera before anything started it (a meeting entered with the video
// muted): the feed the meeting then starts is muted; one muted and unmuted again starts live.
TEST_F(MediaManagerTest, AMuteAskedBeforeTheCameraStartsIsTheOneItStartsWith) {
    for (const bool unmutedAgain : {false, true}) {
        SCOPED_TRACE(unmutedAgain ? "muted, then unmuted" : "muted");
        manager->VideoMute(0, true);
        if (unmutedAgain) manager->VideoMute(0, false);
        Flush();
        EXPECT_TRUE(manager->FeedIds().empty());
        manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        Flush();
        ASSERT_EQ(manager->FeedIds(), std::vector<uint8_t>{0});
        EXPECT_EQ(manager->IsVideoMute(0), !unmutedAgain);
        manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        Flush();
        ASSERT_TRUE(manager->FeedIds().empty());
        EXPECT_FALSE(manager->IsVideoMute(0)) << "a gone feed is not muted";
    }
}

TEST_F(MediaManagerTest, APeerGetsTheLocalMediaFromOutgoingRingingOrEstablishmentUntilTheEnd) {
    using T = ZumiMeshCallTypes;
    struct Step {
        const char* name;
        int state, previous;
        bool outgoing;
        bool recipient;  // afterwards
    };
    const std::vector<Step> steps = {
        {"incoming ringing", T::CALL_STATE_RINGING, T::CALL_STATE_STARTING, false, false},
        {"established", T::CALL_STATE_ESTABLISHED, T::CALL_STATE_RINGING, false, true},
        {"ended", T::CALL_STATE_ENDED, T::CALL_STATE_ESTABLISHED, false, false},
        {"connecting", T::CALL_STATE_CONNECTING, T::CALL_STATE_STARTING, true, false},
        {"outgoing ringing", T::CALL_STATE_RINGING, T::CALL_STATE_CONNECTING, true, true},
        {"an error keeps the call", T::CALL_STATE_ERROR, T::CALL_STATE_RINGING, true, true},
        {"ended while ringing", T::CALL_STATE_ENDED, T::CALL_STATE_RINGING, true, false},
    };
    for (const Step& s : steps) {
        manager->OnPeerCallState(alice, s.state, s.previous, s.outgoing);
        Flush();
        EXPECT_EQ(manager->Recipients().count(alice), s.recipient ? 1u : 0u) << s.name;
    }
}

// A peer that already receives the local video (through the bridge of the conference both
// are in) and whose direct call comes up is told the cameras' capabilities again; outside a
// conference the establishment adds no such announcement.
TEST_F(MediaManagerTest, APeerCallEstablishedInAConferenceHearsTheCamerasCapabilitiesAgain) {
    using T = ZumiMeshCallTypes;
    ZumiStartJitsiMeetService();
    auto conference = ZumiJitsiMeetService::Instance();
    ASSERT_TRUE(conference);
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->StartMediaSending(alice);
    Flush();
    const std::string told = "[ZumiCameraSendFeed] send video capabilities " + alice.ToString();
    auto announcementsOnEstablishment = [&](const std::string& room) {
        conference->p_StoreConference(room, room.empty() ? "" : "me");
        zumi_test::LogCapture log;
        manager->OnPeerCallState(alice, T::CALL_STATE_ESTABLISHED, T::CALL_STATE_RINGING, false);
        Flush();
        Flush();
        const size_t n = log.Count(told);
        manager->OnPeerCallState(alice, T::CALL_STATE_CONNECTING, T::CALL_STATE_ESTABLISHED, false);
        Flush();
        return n;
    };
    const size_t outside = announcementsOnEstablishment("");
    const size_t inside = announcementsOnEstablishment("room_jitsi@conference.zumi.com");
    EXPECT_EQ(inside, outside + 1);
    conference->p_StoreConference("", "");
    conference->StopService();
}

TEST_F(MediaManagerTest, ACameraAddedOrRemovedWhileTheFeedsExistIsFollowed) {
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    Flush();
    auto feeds = ZumiVideoFeedService::Instance();
    feeds->CreateAuxCameraFeed("cam-r");
    EXPECT_TRUE(testcams::WaitFor([&] { return manager->FeedIds() == std::vector<uint8_t>{0, 1}; }));
    feeds->RemoveAuxCameraFeed(1);
    EXPECT_TRUE(testcams::WaitFor([&] { return manager->FeedIds() == std::vector<uint8_t>{0}; }));
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    Flush();
    feeds->CreateAuxCameraFeed("cam-r");
    Flush();
    EXPECT_TRUE(manager->FeedIds().empty()) << "no purpose: the cameras' changes are not followed";
}

// An extra camera switched on while the feeds exist opens its own window, which shows what
// the camera takes, as the main camera's window does; deleted, its window closes.
TEST_F(MediaManagerTest, AnExtraCamerasOwnWindowShowsItsPictureUntilTheCameraGoes) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    Flush();
    auto feeds = ZumiVideoFeedService::Instance();
    feeds->CreateAuxCameraFeed("cam-r");
    int own = -1;
    EXPECT_TRUE(windows->WaitFor([&](const std::map<int, zumi_test::RecordingVideoWindows::Window>& all) {
        for (const auto& [id, w] : all)
            if (w.feedId == 1 && w.feedType == kFeedTypeAuxCamera && w.uid == self && w.drawn.size() >= 3) own = id;
        return own >= 0;
    })) << "the extra camera's own window draws its frames";
    feeds->RemoveAuxCameraFeed(1);
    EXPECT_TRUE(windows->WaitFor([&](const auto& all) { return all.count(own) && all.at(own).closed; }));
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    Flush();
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
}

// The meeting is left while an extra camera is being switched on: the camera's news reaches
// the manager after the leave but before its worker stops following the cameras. Nothing is
// left of it: no feed that would keep the camera taking and sending with no one needing it,
// and its own window, opened for it meanwhile, is closed again. (That a camera switched on
// during the meeting is followed is shown above.)
TEST_F(MediaManagerTest, ACameraSwitchedOnAsTheLastPurposeGoesLeavesNoFeedNorWindow) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    Flush();
    ASSERT_EQ(manager->FeedIds(), std::vector<uint8_t>{0});
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    manager->PostCommand([released] { released.wait_for(30s); });
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    ZumiVideoFeedService::Instance()->CreateAuxCameraFeed("cam-r");
    int own = -1;
    const bool opened = windows->WaitFor([&](const std::map<int, zumi_test::RecordingVideoWindows::Window>& all) {
        for (const auto& [id, w] : all)
            if (w.feedId == 1 && w.uid == self) own = id;
        return own >= 0;
    });
    release->set_value();
    ASSERT_TRUE(opened) << "the camera's news did not reach the manager";
    Flush();
    EXPECT_TRUE(manager->FeedIds().empty()) << "a feed outlived the last purpose";
    EXPECT_TRUE(windows->WaitFor([&](const auto& all) { return all.count(own) && all.at(own).closed; }))
        << "the camera's own window stayed open";
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
}

// With one-click mute-all a camera feed starts as the user last muted all cameras: the main
// camera of a meeting entered after a mute of all, and an extra camera switched on during it,
// go out muted, not live while the windows show them muted. Without the setting, or with all
// cameras last unmuted, they start live (the controls).
TEST_F(MediaManagerTest, WithOneClickMuteAllEveryNewFeedStartsAsAllCamerasWereLastMuted) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    struct Restore {
        ZumiRuntimeSettings& rs;
        bool oneClick, allMuted;
        ~Restore() {
            rs.oneClickMuteAll = oneClick;
            rs.allVideosMuted = allMuted;
        }
    } restore{rs, rs.oneClickMuteAll, rs.allVideosMuted};
    struct Row {
        const char* name;
        bool oneClick, allMuted, startsMuted;
    } const rows[] = {
        {"one click, all muted", true, true, true},
        {"one click, all unmuted", true, false, false},
        {"no one click, all muted", false, true, false},
    };
    auto feeds = ZumiVideoFeedService::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rs.oneClickMuteAll = row.oneClick;
        rs.allVideosMuted = row.allMuted;
        manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        Flush();
        ASSERT_EQ(manager->FeedIds(), std::vector<uint8_t>{0});
        EXPECT_EQ(manager->IsVideoMute(0), row.startsMuted);
        feeds->CreateAuxCameraFeed("cam-r");
        ASSERT_TRUE(testcams::WaitFor([&] { return manager->FeedIds() == std::vector<uint8_t>{0, 1}; }));
        EXPECT_EQ(manager->IsVideoMute(1), row.startsMuted);
        feeds->RemoveAuxCameraFeed(1);
        ASSERT_TRUE(testcams::WaitFor([&] { return manager->FeedIds() == std::vector<uint8_t>{0}; }));
        manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        Flush();
        ASSERT_TRUE(manager->FeedIds().empty());
    }
}

}  // namespace
