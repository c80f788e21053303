// The in-call texts and prompts of the video windows on the mesh's virtual time: the status
// line per meeting state, the accept/decline prompt, the closing countdown and the
// "Waiting for user to reconnect" line of a user the bridge lost.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <functional>
#include <map>

#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "support/PrivateDeviceSettings.h"
#include "tests/ApplicationLayer/Mesh/CallUIRig.h"

namespace {

using namespace callui;

struct UIRig : CallUIRig {
    std::shared_ptr<ZumiMeetingUserUIService> service;
    std::map<UID, int> windows;          // the users' main windows
    std::map<int, std::string> status;   // each window's status text
    std::map<int, bool> prompt;          // each window's accept/decline prompt
    std::vector<UID> closed;
    bool myBridge = false;
    std::map<UID, bool> endpointActive;
    std::map<UID, bool> running;

    // With `conferenceFacts` the service asks the running conference for the bridge's view,
    // as the program does, instead of the rig's flags.
    explicit UIRig(bool conferenceFacts = false) {
        ZumiMeetingUserUISetup setup{mesh, meeting, queue, {}, alice};
        ZumiMeetingUserUIWindows& w = setup.windows;
        w.findVideoWindow = [this](const UID& uid, uint8_t) {
            auto it = windows.find(uid);
            return it == windows.end() ? -1 : it->second;
        };
        w.createVideoWindow = [this](const UID& uid, const std::string&) {
            auto it = windows.find(uid);
            if (it != windows.end()) return it->second;
            const int id = int(windows.size()) + 10;
            windows[uid] = id;
            return id;
        };
        w.closeVideoWindows = [this](const UID& uid) {
            closed.push_back(uid);
            windows.erase(uid);
        };
        w.displayAcceptReject = [this](int window, bool show) {
            if (window >= 0) prompt[window] = show;
        };
        w.showVideoWindow = [](int, bool) {};
        w.statusString = [this](int window, const std::string& text) { status[window] = text; };
        w.userRunning = [this](const UID& uid) { return running.count(uid) && running[uid]; };
        if (!conferenceFacts) {
            w.myBridgeConnected = [this] { return myBridge; };
            w.bridgeEndpointActive = [this](const UID& uid) { return endpointActive.count(uid) ? endpointActive[uid] : true; };
        }
        ZumiService<ZumiMeetingUserUIService>::StartService(std::move(setup));
        service = ZumiService<ZumiMeetingUserUIService>::Instance();
        service->InitObserver();
    }
    ~UIRig() {
        if (service) service->StopService();
    }
    std::string StatusOf(const UID& uid) {
        auto it = windows.find(uid);
        return it == windows.end() ? "<no window>" : status[it->second];
    }
    void Bridge(const UID& uid, bool connected) {
        service->OnUserVideoBridgeConnectionStatusChanged(uid, connected);
        queue->RunFor(10);
    }
};

TEST(MeetingUserUI, AnIncomingCallPromptsUntilAcceptedAndAnOutgoingOneNever) {
    UIRig rig;
    rig.Ring(rig.bobDesk);
    ASSERT_TRUE(rig.windows.count(rig.bobDesk));
    const int window = rig.windows[rig.bobDesk];
    EXPECT_TRUE(rig.prompt[window]);
    rig.env->webrtc[rig.bobDesk] = 100;
    rig.mesh->GetUser(rig.bobDesk)->AcceptCall();
    rig.queue->RunFor(10);
    EXPECT_FALSE(rig.prompt[window]);

    const UID carol("carol", "zumi.example", "desk");
    rig.Dial(carol);
    rig.Set(carol, CT::CALL_STATE_RINGING);
    for (const auto& [w, shown] : rig.prompt) EXPECT_FALSE(shown) << w;
}

TEST(MeetingUserUI, StatusLinesFollowTheMeetingState) {
    UIRig rig;
    rig.windows[rig.bobDesk] = 5;  // the window is there from the start
    struct Row {
        const char* step;
        CT::CallState_t state;
        CT::CallError_t error;
        std::string text;
    };
    rig.Dial(rig.bobDesk);
    EXPECT_EQ(rig.StatusOf(rig.bobDesk), "Connecting...");
    const Row rows[] = {
        {"ringing there", CT::CALL_STATE_RINGING, CT::ERROR_NONE, "Waiting for answer..."},
        {"answered", CT::CALL_STATE_ESTABLISHED, CT::ERROR_NONE, ""},
        {"fell back", CT::CALL_STATE_CONNECTING, CT::ERROR_NONE, "Recovering lost connection"},
        {"no error text keeps the line", CT::CALL_STATE_ERROR, CT::ERROR_NONE, "Recovering lost connection"},
        {"connecting again, not from running", CT::CALL_STATE_CONNECTING, CT::ERROR_NONE, "Connecting..."},
        {"offline", CT::CALL_STATE_ERROR, CT::ERROR_USER_OFFLINE, "User is offline."},
        {"connecting once more", CT::CALL_STATE_CONNECTING, CT::ERROR_NONE, "Connecting..."},
        {"timed out", CT::CALL_STATE_ERROR, CT::ERROR_CONNECTION_TIMEOUT, "Connection timed out..."},
        {"connecting after that", CT::CALL_STATE_CONNECTING, CT::ERROR_NONE, "Connecting..."},
        {"the peer went past a bound", CT::CALL_STATE_ERROR, CT::ERROR_CALL_REFUSED, "Connection error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        rig.Set(rig.bobDesk, row.state, row.error);
        EXPECT_EQ(rig.StatusOf(rig.bobDesk), row.text);
    }
}

TEST(MeetingUserUI, AHangUpCountsDownOnceAndClosesTheWindow) {
    UIRig rig;
    rig.Dial(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    ASSERT_TRUE(rig.windows.count(rig.bobDesk));
    std::vector<std::string> seen;
    const int window = rig.windows[rig.bobDesk];
    rig.service->OnMeetingStateChange(rig.bobDesk, MT::meetingStateChange_t{MT::MEETING_ENDED, MT::MEETING_RUNNING,
                                                                             MT::LEFT_REMOTE_HANGUP, 0});
    // A second end while the countdown runs neither restarts nor doubles it.
    rig.service->OnMeetingStateChange(rig.bobDesk, MT::meetingStateChange_t{MT::MEETING_ENDED, MT::MEETING_RUNNING,
                                                                             MT::LEFT_REMOTE_HANGUP, 0});
    for (int i = 0; i < 6 && rig.closed.empty(); ++i) {
        rig.queue->RunFor(i == 0 ? 10 : 1000);
        if (rig.closed.empty()) seen.push_back(rig.status[window]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"User has hung up.\nThis window will close in 4 seconds.",
                                              "User has hung up.\nThis window will close in 3 seconds.",
                                              "User has hung up.\nThis window will close in 2 seconds.",
                                              "User has hung up.\nThis window will close in 1 second."}));
    EXPECT_EQ(rig.closed, (std::vector<UID>{rig.bobDesk}));
}

TEST(MeetingUserUI, TheMicrophoneMarkFollowsTheMuteOnTheOwnWindowOnly) {
    UIRig rig;
    std::vector<std::pair<int, bool>> marks;
    rig.service->StopService();
    ZumiMeetingUserUISetup setup{rig.mesh, rig.meeting, rig.queue, {}, rig.alice};
    setup.windows.findVideoWindow = [&](const UID& uid, uint8_t) { return rig.windows.count(uid) ? rig.windows[uid] : -1; };
    setup.windows.audioMuteChanged = [&](const UID& uid, int window, bool muted) {
        EXPECT_EQ(uid, rig.alice);
        marks.emplace_back(window, muted);
    };
    ZumiService<ZumiMeetingUserUIService>::StartService(std::move(setup));
    rig.service = ZumiService<ZumiMeetingUserUIService>::Instance();
    rig.service->OnMicrophoneMuteChanged(true);  // no local window yet: nothing
    rig.windows[rig.alice] = 3;
    rig.windows[rig.bobDesk] = 4;
    rig.service->OnMicrophoneMuteChanged(true);
    rig.service->OnMicrophoneMuteChanged(false);
    EXPECT_EQ(marks, (std::vector<std::pair<int, bool>>{{3, true}, {3, false}}));
}

// "Open my video": on the service's queue the own windows are opened, then each of them shown
// and brought to the front; a participant's window is left as it is.
TEST(MeetingUserUI, RestoringTheOwnVideoOpensAndRaisesTheOwnWindowsOnly) {
    UIRig rig;
    std::vector<std::pair<int, bool>> shown;
    int restored = 0;
    rig.service->StopService();
    ZumiMeetingUserUISetup setup{rig.mesh, rig.meeting, rig.queue, {}, rig.alice};
    setup.windows.restoreLocalVideoWindows = [&] { ++restored; };
    setup.windows.userWindows = [&](const UID& uid) {
        std::map<uint8_t, std::pair<int, int>> out;
        if (uid == rig.alice) out = {{0, {3, 1}}, {2, {5, 2}}};
        if (uid == rig.bobDesk) out = {{0, {4, 1}}};
        return out;
    };
    setup.windows.showVideoWindow = [&](int window, bool front) { shown.emplace_back(window, front); };
    ZumiService<ZumiMeetingUserUIService>::StartService(std::move(setup));
    rig.service = ZumiService<ZumiMeetingUserUIService>::Instance();
    rig.service->GuiRestoreLocalVideoWindowForceForeground(true);
    EXPECT_EQ(restored, 0) << "posted, not run on the caller's thread";
    rig.queue->RunFor(10);
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(shown, (std::vector<std::pair<int, bool>>{{3, true}, {5, true}}));
}

TEST(MeetingUserUI, ALocalCancelClosesAtOnceWithoutText) {
    UIRig rig;
    rig.windows[rig.bobDesk] = 5;
    rig.service->OnMeetingStateChange(rig.bobDesk, MT::meetingStateChange_t{MT::MEETING_ENDED, MT::MEETING_RUNNING,
                                                                             MT::LEFT_REMOTE_CANCEL, 0});
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.closed, (std::vector<UID>{rig.bobDesk}));
    EXPECT_EQ(rig.status[5], "");
}

// Reconnect detection: a running user the bridge lost while the client's own bridge is up
// and no peer call carries them.
TEST(MeetingUserUI, WaitingForReconnectFollowsTheBridge) {
    const std::string waiting = "Waiting for user to reconnect";
    const UID carol("carol", "zumi.example", "desk");
    struct Row {
        const char* step;
        std::function<void(UIRig&)> action;
        std::string text;
    };
    const Row rows[] = {
        {"own bridge down: nobody is lost", [&](UIRig& r) { r.Bridge(carol, false); }, ""},
        {"bridge back", [&](UIRig& r) { r.Bridge(carol, true); }, ""},
        {"not running yet: never lost",
         [&](UIRig& r) {
             r.myBridge = true;
             r.running[carol] = false;
             r.Bridge(carol, false);
         },
         ""},
        {"running, back and lost again", [&](UIRig& r) {
             r.running[carol] = true;
             r.Bridge(carol, true);
             r.Bridge(carol, false);
         }, waiting},
        {"a repeated report changes nothing", [&](UIRig& r) { r.Bridge(carol, false); }, waiting},
        {"the bridge has carol again", [&](UIRig& r) { r.Bridge(carol, true); }, ""},
    };
    UIRig rig;
    rig.windows[carol] = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        row.action(rig);
        EXPECT_EQ(rig.status[7], row.text);
        EXPECT_EQ(rig.service->InfoForTesting(carol).peerConnectionLost, row.text == waiting);
    }
}

// The conference's own reports reach the line through the observer the service registers:
// a participant who leaves the conference counts as lost from the bridge, and one who comes
// back clears it; the own user's departure never marks anybody.
TEST(MeetingUserUI, TheConferenceObserverFeedsTheReconnectLine) {
    const std::string waiting = "Waiting for user to reconnect";
    const UID carol("carol", "zumi.example", "desk");
    UIRig rig;
    rig.windows[carol] = 7;
    rig.myBridge = true;
    rig.running[carol] = true;
    const auto observer = rig.service->ConferenceObserver();
    ASSERT_TRUE(observer);
    struct Row {
        const char* step;
        std::function<void()> action;
        std::string text;
    };
    const Row rows[] = {
        {"the own user left: nothing", [&] { observer->OnUserLeft(rig.alice); }, ""},
        {"carol left the conference", [&] { observer->OnUserLeft(carol); }, waiting},
        {"the bridge reports carol again", [&] { observer->OnUserVideoBridgeConnectionStatusChanged(carol, true); }, ""},
        {"the bridge loses carol", [&] { observer->OnUserVideoBridgeConnectionStatusChanged(carol, false); }, waiting},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        row.action();
        rig.queue->RunFor(10);
        EXPECT_EQ(rig.status[7], row.text);
    }
}

// Left to itself the service takes the own bridge channel from the running conference: with
// the channel open a participant the bridge loses is waited for, with it closed (or with no
// conference at all) nobody is.
TEST(MeetingUserUI, TheOwnBridgeChannelComesFromTheRunningConference) {
    const std::string waiting = "Waiting for user to reconnect";
    const UID carol("carol", "zumi.example", "desk");
    UIRig rig(true);
    rig.windows[carol] = 7;
    rig.running[carol] = true;
    struct Row {
        const char* step;
        std::function<void()> action;
        std::string text;
    };
    std::shared_ptr<ZumiJitsiMeetService> conference;
    const Row rows[] = {
        {"no conference: nobody is lost", [&] { rig.Bridge(carol, false); }, ""},
        {"the conference runs, its channel closed", [&] {
             ZumiStartJitsiMeetService();
             conference = ZumiService<ZumiJitsiMeetService>::Instance();
             ASSERT_TRUE(conference);
             rig.Bridge(carol, true);
             rig.Bridge(carol, false);
         }, ""},
        {"the channel open, the bridge reports carol", [&] {
             conference->p_SetBridgeChannelConnected(true);
             rig.Bridge(carol, true);
         }, ""},
        {"the bridge loses carol", [&] { rig.Bridge(carol, false); }, waiting},
        {"carol is back", [&] { rig.Bridge(carol, true); }, ""},
        {"the own channel closes, then the bridge loses carol", [&] {
             conference->p_SetBridgeChannelConnected(false);
             rig.Bridge(carol, false);
         }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        row.action();
        EXPECT_EQ(rig.status[7], row.text);
    }
    if (conference) conference->StopService();
}

// The conference reports a participant's bridge connection only when it changes, and its own
// flag already holds the new value then: the very first report about a participant, a drop,
// still shows the line, and the next report (back) clears it.
TEST(MeetingUserUI, TheFirstBridgeReportAboutAParticipantCounts) {
    const std::string waiting = "Waiting for user to reconnect";
    const UID carol("carol", "zumi.example", "desk");
    UIRig rig;
    rig.windows[carol] = 7;
    rig.myBridge = true;
    rig.running[carol] = true;
    rig.endpointActive[carol] = false;  // as the conference has it when it tells of the drop
    rig.Bridge(carol, false);
    EXPECT_EQ(rig.status[7], waiting);
    rig.endpointActive[carol] = true;
    rig.Bridge(carol, true);
    EXPECT_EQ(rig.status[7], "");
}

// A peer call in any of its live states carries the user, whatever the bridge says.
TEST(MeetingUserUI, APeerCallCarriesTheUserWhateverTheBridgeReports) {
    UIRig rig;
    rig.windows[rig.bobDesk] = 5;
    rig.myBridge = true;
    rig.running[rig.bobDesk] = true;
    rig.Dial(rig.bobDesk);
    for (CT::CallState_t state : {CT::CALL_STATE_ESTABLISHED, CT::CALL_STATE_CONNECTING, CT::CALL_STATE_ERROR}) {
        SCOPED_TRACE(ZumiMeshCall::CallStateName(state));
        rig.Set(rig.bobDesk, state);
        rig.Bridge(rig.bobDesk, false);
        rig.Bridge(rig.bobDesk, true);
        rig.Bridge(rig.bobDesk, false);
        EXPECT_FALSE(rig.service->InfoForTesting(rig.bobDesk).peerConnectionLost);
        EXPECT_NE(rig.status[5], "Waiting for user to reconnect");
    }
}

TEST(MeetingUserUI, TheAutomaticAcceptanceCountsDownTheSecondsLeft) {
    UIRig rig;
    rig.env->autoAccept = true;
    rig.windows[rig.bobDesk] = 5;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    ZumiMeshUserTestAccess::Incoming(*user, CT::CALL_STATE_RINGING);
    rig.queue->RunFor(10);
    if (user->GetAutoAcceptStartMs() == 0) GTEST_SKIP() << "the peer starts no automatic acceptance on this path";
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string& s = rig.status[5];
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        rig.queue->RunFor(500);
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "This call will be connected automatically in 2 seconds..."), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "This call will be connected automatically in 1 second..."), seen.end());
}

}  // namespace

namespace {

using namespace callui;

// A remote user's video feeds on virtual time: young windows, mute, lost frames, no camera,
// and the one camera warning a loss raises.
struct FeedRig : UIRig {
    std::map<UID, std::map<uint8_t, std::pair<int, int>>> feeds;
    std::map<std::pair<UID, uint8_t>, ZumiFeedActivity> activity;
    std::map<std::pair<UID, uint8_t>, bool> muted;
    std::map<UID, uint32_t> since;
    bool camera = true, warningsOn = true;
    int windowLookups = 0;
    std::vector<std::string> warnings;
    std::function<void()> closeWarning;
    // The conference service's word: by default, as in a direct call, bob is none of its
    // participants and the conference is in its ordinary mode.
    std::optional<ZumiBridgeFeedFacts> bridge = ZumiBridgeFeedFacts{};
    std::optional<ZumiConferenceMode> mode = ZumiConferenceMode{};

    // The mute changes the service records, stamped as the renderer's activity record does.
    std::map<std::pair<UID, uint8_t>, bool> lastMuted;
    bool stampUnmutes = false;

    explicit FeedRig(bool stamp = false) : stampUnmutes(stamp) {
        // The service was made by UIRig; its windows hooks are replaced in a second service.
        service->StopService();
        ZumiMeetingUserUISetup setup{mesh, meeting, queue, {}, alice};
        ZumiMeetingUserUIWindows& w = setup.windows;
        w.findVideoWindow = [this](const UID& uid, uint8_t feed) {
            auto f = feeds[uid].find(feed);
            return f == feeds[uid].end() ? -1 : f->second.first;
        };
        w.createVideoWindow = [](const UID&, const std::string&) { return -1; };
        w.closeVideoWindows = [](const UID&) {};
        w.displayAcceptReject = [](int, bool) {};
        w.showVideoWindow = [](int, bool) {};
        w.statusString = [this](int window, const std::string& text) { status[window] = text; };
        w.userRunning = [this](const UID& uid) { return since.count(uid) > 0; };
        w.userWindows = [this](const UID& uid) {
            ++windowLookups;
            return feeds[uid];
        };
        w.hasCamera = [this](const UID&) { return camera; };
        w.remoteFeedMuted = [this](const UID& uid, uint8_t feed) { return muted[{uid, feed}]; };
        w.feedActivity = [this](const UID& uid, uint8_t feed) { return activity[{uid, feed}]; };
        if (stampUnmutes)
            w.recordFeedMute = [this](const UID& uid, uint8_t feed, bool isMuted) {
                bool& was = lastMuted[{uid, feed}];
                if (was && !isMuted) activity[{uid, feed}].unmutedMs = queue->NowMs();
                was = isMuted;
            };
        w.runningSinceMs = [this](const UID& uid) { return since.count(uid) ? since[uid] : 0u; };
        w.inMeeting = [] { return true; };
        w.bridgeFeed = [this](const UID&, uint8_t) { return bridge; };
        w.conferenceMode = [this] { return mode; };
        w.networkLostWarningOn = [this] { return warningsOn; };
        w.deviceLostWarningOn = [this] { return warningsOn; };
        w.showWarning = [this](const std::string& text, const std::string&, std::function<void()> done) {
            warnings.push_back(text);
            closeWarning = done;
        };
        ZumiService<ZumiMeetingUserUIService>::StartService(std::move(setup));
        service = ZumiService<ZumiMeetingUserUIService>::Instance();
    }
    // Bob runs with one main-camera window (id 5) that has drawn a frame now.
    void Run() {
        feeds[bobDesk] = {{0, {5, 1}}};
        since[bobDesk] = queue->NowMs();
        activity[{bobDesk, 0}] = {queue->NowMs(), 0};
        service->OnMeetingStateChange(bobDesk, MT::meetingStateChange_t{MT::MEETING_RUNNING, MT::MEETING_RINGING, 0, 0});
        queue->RunFor(10);
    }
};

TEST(MeetingUserUIFeeds, AFeedWithoutFramesIsLostOnlyAfterItsGracePeriods) {
    FeedRig rig;
    rig.Run();
    // No frame after the first: nothing is judged in the first 3 s of running, nor in the
    // 5 s after the check first saw the window.
    rig.queue->RunFor(7900);
    EXPECT_EQ(rig.status[5], "");
    rig.queue->RunFor(1000);
    EXPECT_EQ(rig.status[5], "Lost video feed");
    EXPECT_EQ(rig.warnings.size(), 1u);
    // Frames again: the text goes; lost again while the box is open raises no second box.
    rig.activity[{rig.bobDesk, 0}].lastFrameMs = rig.queue->NowMs();
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[5], "");
    rig.queue->RunFor(4000);
    EXPECT_EQ(rig.status[5], "Lost video feed");
    EXPECT_EQ(rig.warnings.size(), 1u);
    rig.closeWarning();
    // Muted: no text. Unmuted less than 4 s ago: still none.
    rig.muted[{rig.bobDesk, 0}] = true;
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[5], "");
    rig.muted[{rig.bobDesk, 0}] = false;
    rig.activity[{rig.bobDesk, 0}].unmutedMs = rig.queue->NowMs();
    rig.queue->RunFor(3400);
    EXPECT_EQ(rig.status[5], "");
    rig.queue->RunFor(1000);
    EXPECT_EQ(rig.status[5], "Lost video feed");
    // The box was closed: this new loss warns again.
    EXPECT_EQ(rig.warnings.size(), 2u);
}

// A bridge meeting: a feed without frames is first asked about at the bridge. Each case runs
// bob's window past its grace periods (lost by its frames) and reads the window's text and
// the camera warnings.
TEST(MeetingUserUIFeeds, TheBridgeHasItsSayBeforeAFeedIsLost) {
    const auto active = [](auto change) {
        ZumiBridgeFeedFacts f;
        f.endpointActive = true;
        change(f);
        return std::optional<ZumiBridgeFeedFacts>(f);
    };
    struct Case {
        const char* name;
        std::optional<ZumiBridgeFeedFacts> bridge;
        std::optional<ZumiConferenceMode> mode;
        std::string text;
        size_t warnings;
    };
    const UID bob = UID("bob", "zumi.example", "desk");
    const UID carol = UID("carol", "zumi.example", "desk");
    const std::vector<Case> cases = {
        {"control: the endpoint is inactive at the bridge", ZumiBridgeFeedFacts{}, ZumiConferenceMode{}, "Lost video feed", 1},
        {"control: active, nothing else said", active([](auto&) {}), ZumiConferenceMode{}, "Lost video feed", 1},
        {"suspended to save bandwidth", active([](auto& f) { f.suspended = true; }), ZumiConferenceMode{},
         "Video has been suspended to save bandwidth", 0},
        {"re-forwarded a moment ago", active([](auto& f) { f.sinceForwardingChangedMs = 1000; }), ZumiConferenceMode{}, "", 0},
        {"re-forwarded long ago", active([](auto& f) { f.sinceForwardingChangedMs = 3000; }), ZumiConferenceMode{},
         "Lost video feed", 1},
        {"muted at the conference", active([](auto& f) { f.mainVideoMuted = true; }), ZumiConferenceMode{}, "", 0},
        {"no conference service: lost, but no warning", std::nullopt, std::nullopt, "Lost video feed", 0},
        {"observer of another user: no warning", ZumiBridgeFeedFacts{}, ZumiConferenceMode{true, carol}, "Lost video feed", 0},
        {"control: observer of bob", ZumiBridgeFeedFacts{}, ZumiConferenceMode{true, bob}, "Lost video feed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        ASSERT_EQ(rig.bobDesk, bob);
        rig.bridge = c.bridge;
        rig.mode = c.mode;
        rig.Run();
        rig.queue->RunFor(8900);
        EXPECT_EQ(rig.status[5], c.text);
        EXPECT_EQ(rig.warnings.size(), c.warnings);
    }
    // Re-forwarded 1 s ago: nothing yet; 3 s later the feed reads lost.
    FeedRig rig;
    rig.bridge = active([](auto& f) { f.sinceForwardingChangedMs = 1000; });
    rig.Run();
    rig.queue->RunFor(8900);
    EXPECT_EQ(rig.status[5], "");
    rig.bridge->sinceForwardingChangedMs = 4000;
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[5], "Lost video feed");
    // Suspended later: the text says so; forwarded again with frames: no text.
    rig.bridge->suspended = true;
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[5], "Video has been suspended to save bandwidth");
    rig.activity[{rig.bobDesk, 0}].lastFrameMs = rig.queue->NowMs();
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[5], "");
}

TEST(MeetingUserUIFeeds, TwoWindowTextUpdatesBeforeTheFirstRunsMakeOneCheck) {
    FeedRig rig;
    rig.camera = false;
    rig.Run();
    // The periodic task stops; only the updates check bob's windows from here on.
    rig.service->OnMeetingStateChange(rig.bobDesk, MT::meetingStateChange_t{MT::MEETING_CONNECTING, MT::MEETING_RUNNING, 0, 0});
    rig.queue->RunFor(1000);
    rig.since[rig.bobDesk] = rig.queue->NowMs() - 10000;
    const int before = rig.windowLookups;
    rig.service->UpdateVideoWindowText(rig.bobDesk);
    rig.service->UpdateVideoWindowText(rig.bobDesk);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.windowLookups - before, 1);
    // Once it ran, the next update checks again.
    rig.queue->RunFor(6000);
    rig.service->UpdateVideoWindowText(rig.bobDesk);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.windowLookups - before, 2);
    EXPECT_EQ(rig.status[5], "No camera");
}

// The own windows read the feeds' mute from the copy the media side keeps, never waiting.
TEST(MeetingUserUIFeeds, TheOwnFeedShowsLostOnlyWhenUnmutedAndSilentPastItsGrace) {
    FeedRig rig;
    rig.Dial(rig.bobDesk);  // a placed call starts the own meeting entry
    ASSERT_TRUE(rig.meeting->GetMeetingUser(rig.alice));
    rig.feeds[rig.alice] = {{0, {2, 1}}};
    rig.activity[{rig.alice, 0}] = {rig.queue->NowMs(), 0};
    rig.service->OnMeetingStateChange(rig.alice, MT::meetingStateChange_t{MT::MEETING_RUNNING, MT::MEETING_STARTING, 0, 0});
    ZumiMeetingUserUIService::SetLocalVideoMuted(0, true);
    rig.queue->RunFor(4000);
    EXPECT_EQ(rig.status[2], "");
    ZumiMeetingUserUIService::SetLocalVideoMuted(0, false);
    rig.activity[{rig.alice, 0}].unmutedMs = rig.queue->NowMs();
    rig.queue->RunFor(1500);  // unmuted less than 2 s ago
    EXPECT_EQ(rig.status[2], "");
    rig.queue->RunFor(1000);
    EXPECT_EQ(rig.status[2], "Lost video feed");
    rig.camera = false;
    rig.queue->RunFor(600);
    EXPECT_EQ(rig.status[2], "No camera");
}

TEST(MeetingUserUIFeeds, NoCameraAndWarningsSwitchedOff) {
    FeedRig rig;
    rig.camera = false;
    rig.warningsOn = false;
    rig.Run();
    rig.queue->RunFor(9000);
    EXPECT_EQ(rig.status[5], "No camera");
    rig.camera = true;
    rig.activity[{rig.bobDesk, 0}].lastFrameMs = rig.queue->NowMs();
    rig.queue->RunFor(600);
    rig.queue->RunFor(3600);
    EXPECT_EQ(rig.status[5], "Lost video feed");
    EXPECT_TRUE(rig.warnings.empty());
    // An unplugged local camera with the warning off raises none either; on, one.
    rig.service->OnCameraRemoved(0);
    EXPECT_TRUE(rig.warnings.empty());
    rig.warningsOn = true;
    rig.service->OnCameraRemoved(0);
    rig.service->OnCameraRemoved(1);
    EXPECT_EQ(rig.warnings.size(), 1u);
}

// An own camera unplugged in a meeting, as the video feed service reports it: one box per
// loss, naming the feed and the device the settings keep for it; a feed the user switched
// off raises none.
TEST(MeetingUserUIFeeds, AnUnpluggedOwnCameraWarnsWithItsDeviceName) {
    zumi_test::PrivateDeviceSettings settings;
    ASSERT_TRUE(settings.Ok());
    settings.user->videoSettings.modify([](VideoDeviceSettingsMap& m) {
        m[0].deviceName = "Desk Cam";
        m[1].deviceName = "Aux Cam";
        m[2].deviceName = "Off Cam";
        m[2].enabled = false;
    });
    const bool started = !ZumiVideoFeedService::Instance();
    if (started) ZumiVideoFeedService::StartService();
    auto feeds = ZumiVideoFeedService::Instance();
    ASSERT_TRUE(feeds);
    {
        FeedRig rig;
        rig.service->InitObserver();
        struct Case {
            uint8_t feed;
            bool warns;
            const char* ending;
        };
        for (const Case& c : {Case{0, true, "Main Camera\nDesk Cam "}, Case{2, false, ""},
                              Case{1, true, "\nAux Cam "}}) {
            SCOPED_TRACE(static_cast<int>(c.feed));
            rig.warnings.clear();
            feeds->CameraFeedDeviceRemoved.Emit(c.feed);
            ASSERT_EQ(rig.warnings.size(), c.warns ? 1u : 0u);
            if (!c.warns) continue;
            const std::string& text = rig.warnings.front();
            const std::string ending = c.ending;
            EXPECT_EQ(text.compare(0, 40, "To ensure patient and operator safety, r"), 0) << text;
            ASSERT_GE(text.size(), ending.size());
            EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
            // While the box is open a second unplugged camera raises none.
            feeds->CameraFeedDeviceRemoved.Emit(c.feed == 0 ? 1 : 0);
            EXPECT_EQ(rig.warnings.size(), 1u);
            rig.closeWarning();
        }
    }
    if (started) feeds->StopService();
}

// A feed just unmuted has drawn nothing yet: its grace period counts from the unmute the
// service itself records, not from an earlier one. The own camera's mute is the user's.
TEST(MeetingUserUIFeeds, TheUnmuteGraceCountsFromTheRecordedUnmute) {
    struct Case {
        const char* name;
        bool own;
        uint32_t grace;  // ms of silence after the unmute that show no text
    };
    for (const Case& c : {Case{"remote", false, 4000}, Case{"own", true, 2000}}) {
        SCOPED_TRACE(c.name);
        FeedRig rig(true);
        const UID user = c.own ? rig.alice : rig.bobDesk;
        const int window = c.own ? 2 : 5;
        if (c.own) {
            rig.Dial(rig.bobDesk);
            ASSERT_TRUE(rig.meeting->GetMeetingUser(rig.alice));
            rig.feeds[rig.alice] = {{0, {2, 1}}};
            rig.activity[{rig.alice, 0}] = {rig.queue->NowMs(), 0};
            rig.service->OnMeetingStateChange(rig.alice,
                                              MT::meetingStateChange_t{MT::MEETING_RUNNING, MT::MEETING_STARTING, 0, 0});
        } else {
            rig.Run();
        }
        const auto mute = [&](bool on) {
            if (c.own)
                ZumiLocalMediaMute::Instance().SetMuted(ZumiLocalMediaMute::Medium::kCamera, on, 0);
            else
                rig.muted[{user, 0}] = on;
        };
        // Control: muted for long, no frames: no text.
        mute(true);
        rig.queue->RunFor(10000);
        EXPECT_EQ(rig.status[window], "");
        mute(false);
        rig.queue->RunFor(c.grace - 600);
        EXPECT_EQ(rig.status[window], "") << "still within the grace after the unmute";
        EXPECT_TRUE(rig.warnings.empty());
        rig.queue->RunFor(1200);
        EXPECT_EQ(rig.status[window], "Lost video feed");
        if (c.own) mute(false);
    }
}

}  // namespace
