// The video windows of remote feeds: one window per feed whatever the number of threads
// that ask, lookups and closes by feed, user and account, the registry's names and the
// titles, and the creation seam that answers -1 until a UI registers.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "support/LogCapture.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

class VideoWindowServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_shared<zumi_test::RecordingVideoWindows>();
        zumiVideoUI::SetVideoWindowUI(windows);
        ZumiVideoWindowService::StartService();
        service = ZumiVideoWindowService::Instance();
    }
    void TearDown() override {
        // The registry outlives the service: the UI reports each window's end.
        for (int h = 0; h < 64; ++h) GuiWindowDestroyed(h);
        service.reset();
        if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
        zumiVideoUI::SetVideoWindowUI(nullptr);
        SetVideoWindowNames({});
        if (ZumiCommandLine().noGui) ZumiCommandLine().noGui = false;
    }
    std::shared_ptr<zumi_test::RecordingVideoWindows> windows;
    std::shared_ptr<ZumiVideoWindowService> service;
    UID bob{"bob", "example.org", "desk"};
    UID eve{"eve", "example.org", "laptop"};
};

TEST_F(VideoWindowServiceTest, SixteenThreadsOnOneFeedGetOneWindowWhileOthersReadAndClose) {
    // The UI is slow to make the window, so every thread finds the creation under way.
    std::atomic<bool> release{false};
    windows->hold = [&] {
        for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(1ms);
    };
    constexpr int kThreads = 16;
    std::barrier start(kThreads);
    std::vector<int> handles(kThreads, -2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            if (t % 4 == 3) {
                // Readers and another feed's creation meanwhile.
                for (int i = 0; i < 200; ++i) {
                    service->FindVideoWindow(bob, 1);
                    service->GetUserWindows(bob);
                    service->FindMainWindowByAccount("BOB");
                }
                handles[t] = service->CreateVideoWindow(eve, "eve", static_cast<unsigned char>(t), kFeedTypeAuxCamera,
                                                        -1, -1);
                return;
            }
            handles[t] = service->CreateVideoWindow(bob, "bob", 1, kFeedTypeAuxCamera, -1, -1);
        });
    }
    // The UI answers once the first creation has reached it; the others wait on it or,
    // arriving later, find the window made.
    for (int i = 0; i < 20000 && windows->creating < 1; ++i) std::this_thread::sleep_for(1ms);
    release = true;
    for (auto& th : threads) th.join();
    const int bobWindow = service->FindVideoWindow(bob, 1);
    ASSERT_GE(bobWindow, 0);
    int creationsForBob = 0;
    for (int h = 0; h < static_cast<int>(windows->Count()); ++h)
        if (windows->Get(h).uid == bob) ++creationsForBob;
    EXPECT_EQ(creationsForBob, 1);
    for (int t = 0; t < kThreads; ++t) {
        if (t % 4 == 3)
            EXPECT_EQ(handles[t], service->FindVideoWindow(eve, static_cast<unsigned char>(t)));
        else
            EXPECT_EQ(handles[t], bobWindow) << t;
    }
    // Closing from many threads: each window is closed once.
    std::vector<std::thread> closers;
    for (int t = 0; t < kThreads; ++t)
        closers.emplace_back([&, t] { t % 2 ? service->CloseUserWindows(eve) : service->CloseVideoWindowByHandle(bobWindow); });
    for (auto& th : closers) th.join();
    EXPECT_EQ(service->FindVideoWindow(bob, 1), -1);
    EXPECT_TRUE(service->GetUserWindowHandles(eve).empty());
    EXPECT_TRUE(windows->Get(bobWindow).closed);
}

TEST_F(VideoWindowServiceTest, ClosingAUserWhileOneOfHisWindowsIsBeingMadeKeepsHisEntriesUntilTheUIDestroysThem) {
    // Control: with nothing being made, closing the user forgets his windows at once.
    const int eveMain = service->CreateVideoWindow(eve, "eve", 0, kFeedTypeMainCamera, -1, -1);
    ASSERT_GE(eveMain, 0);
    service->CloseUserWindows(eve);
    EXPECT_TRUE(windows->Get(eveMain).closed);
    EXPECT_EQ(service->FindVideoWindow(eve), -1);

    const int first = service->CreateVideoWindow(bob, "bob", 1, kFeedTypeAuxCamera, -1, -1);
    ASSERT_GE(first, 0);
    // The UI is slow to make bob's second window: his entry has a creation under way.
    std::atomic<bool> release{false};
    windows->hold = [&] {
        for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(1ms);
    };
    const int before = windows->creating;
    int second = -2;
    std::thread maker([&] { second = service->CreateVideoWindow(bob, "bob", 2, kFeedTypeAuxCamera, -1, -1); });
    for (int i = 0; i < 20000 && windows->creating == before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(windows->creating, before);

    service->CloseUserWindows(bob);
    // The existing window is closed, but its entry stays while the other creation runs.
    EXPECT_TRUE(windows->Get(first).closed);
    EXPECT_EQ(service->FindVideoWindow(bob, 1), first);
    release = true;
    maker.join();
    windows->hold = nullptr;
    ASSERT_GE(second, 0);
    EXPECT_EQ(service->FindVideoWindow(bob, 2), second);
    EXPECT_FALSE(windows->Get(second).closed);
    EXPECT_EQ(service->GetUserWindowHandles(bob), (std::vector<int>{first, second}));
    // The UI's destruction report of the closed window removes its entry; the new one stays.
    GuiWindowDestroyed(first);
    EXPECT_EQ(service->FindVideoWindow(bob, 1), -1);
    EXPECT_EQ(service->FindVideoWindow(bob, 2), second);
}

TEST_F(VideoWindowServiceTest, AnExistingWindowIsReturnedAndTheUIIsNotAskedAgain) {
    const int h = service->CreateVideoWindow(bob, "bob", 2, kFeedTypeAuxCamera, -1, -1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(service->CreateVideoWindow(bob, "bob", 2, kFeedTypeAuxCamera, 640, 480), h);
    EXPECT_EQ(windows->Count(), 1u);
    EXPECT_EQ(windows->Get(h).title, "bob <Aux Camera #2>");
    UID who;
    unsigned char feed = 0;
    ASSERT_TRUE(service->FindFeedOfWindow(h, &who, &feed));
    EXPECT_EQ(who, bob);
    EXPECT_EQ(feed, 2);
}

TEST_F(VideoWindowServiceTest, UnsupportedTypeIsLoggedAndTriedAgainLater) {
    zumi_test::LogCapture log;
    EXPECT_EQ(service->CreateVideoWindow(bob, "bob", 3, static_cast<FeedType_t>(3), -1, -1), -1);
    EXPECT_TRUE(log.Has("CreateVideoWindow with unsupported feed type = 3"));
    EXPECT_GE(service->CreateVideoWindow(bob, "bob", 3, kFeedTypeAuxCamera, -1, -1), 0);
}

TEST_F(VideoWindowServiceTest, WithoutARegisteredUIThereIsNoWindow) {
    zumiVideoUI::SetVideoWindowUI(nullptr);
    EXPECT_EQ(service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1), -1);
    EXPECT_EQ(service->FindVideoWindow(bob), -1);
    EXPECT_EQ(service->CreateVideoWindow(UID(), "", 0, kFeedTypeMainCamera, -1, -1), -1);
}

TEST_F(VideoWindowServiceTest, TheUIsDestructionReportForgetsTheWindowAndItsName) {
    const int h = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, 50, 50);
    ASSERT_GE(h, 0);
    EXPECT_EQ(guiHandleFromWindowname("bob"), h);
    char name[256];
    ASSERT_TRUE(GuiWindowNameFromHandle(h, name));
    EXPECT_STREQ(name, "bob");
    zumi_test::LogCapture log;
    GuiWindowDestroyed(h);
    GuiWindowDestroyed(h);
    GuiWindowDestroyed(-1);
    EXPECT_EQ(log.Count("EVENT_DESTROYWINDOW: removing window handle"), 1u);
    EXPECT_TRUE(log.Has("GuiWindowDestroyed: windowHandle is invalid.  Bailing."));
    EXPECT_EQ(service->FindVideoWindow(bob), -1);
    EXPECT_EQ(guiHandleFromWindowname("bob"), -1);
    EXPECT_NE(service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1), h);
}

TEST_F(VideoWindowServiceTest, WithoutWindowsANameHasNoHandleNotHandleZero) {
    ASSERT_EQ(service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1), 0);
    ZumiCommandLine().noGui = true;
    // 0 is a real window (this one): "no windows" must not name it.
    EXPECT_EQ(guiHandleFromWindowname("bob"), -1);
    EXPECT_EQ(guiHandleFromWindowname("nobody"), -1);
}

TEST_F(VideoWindowServiceTest, ClosingByAccountIgnoresCaseAndTheOwnAccountKeepsItsMainWindow) {
    const UID self = UID::myself();
    UID me{"me", "example.org", "here"};
    UID::SetMyself(me);
    const int main = service->CreateVideoWindow(me, "me", 0, kFeedTypeMainCamera, -1, -1);
    const int aux1 = service->CreateVideoWindow(me, "me", 1, kFeedTypeAuxCamera, -1, -1);
    const int aux2 = service->CreateVideoWindow(me, "me", 2, kFeedTypeAuxCamera, -1, -1);
    const int bobMain = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    EXPECT_TRUE(GuiCloseWindows("ME"));
    EXPECT_FALSE(windows->Get(main).closed);
    EXPECT_TRUE(windows->Get(aux1).closed && windows->Get(aux2).closed);
    EXPECT_EQ(service->FindVideoWindow(me), main);
    EXPECT_TRUE(GuiCloseWindows("Bob"));
    EXPECT_TRUE(windows->Get(bobMain).closed);
    EXPECT_EQ(service->FindVideoWindow(bob), -1);
    UID::SetMyself(self);
}

TEST_F(VideoWindowServiceTest, AnAccountsWindowsAreFoundWhateverTheCaseOfTheDomainSetting) {
    // The local API names an account as its caller writes it, and the XMPP domain may be set
    // in capitals; the identifiers hold both folded.
    const std::string domain = CurrentXmppDomain();
    SetCurrentXmppDomain("Example.ORG");
    const int bobMain = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    const int bobAux = service->CreateVideoWindow(bob, "bob", 1, kFeedTypeAuxCamera, -1, -1);
    const int eveMain = service->CreateVideoWindow(eve, "eve", 0, kFeedTypeMainCamera, -1, -1);
    ASSERT_GE(bobMain, 0);
    ASSERT_GE(bobAux, 0);
    ASSERT_GE(eveMain, 0);
    EXPECT_EQ(service->GetAccountWindowHandles("Bob"), (std::vector<int>{bobMain, bobAux}));
    EXPECT_EQ(service->GetAccountWindowHandles("eve"), (std::vector<int>{eveMain}));
    EXPECT_TRUE(service->GetAccountWindowHandles("carol").empty());
    SetCurrentXmppDomain(domain);
}

TEST_F(VideoWindowServiceTest, ASmallMainFeedGetsADoubledWindow) {
    struct Case {
        int w, h;
        FeedType_t type;
        int wantW, wantH;
    };
    const Case cases[] = {{160, 120, kFeedTypeMainCamera, 320, 240},
                          {160, 90, kFeedTypeMainCamera, 320, 180},
                          {160, 100, kFeedTypeMainCamera, 160, 100},
                          {160, 120, kFeedTypeAuxCamera, 160, 120}};
    int n = 0;
    for (const Case& c : cases) {
        int handle = -1;
        const std::string name = "case" + std::to_string(n++);
        ASSERT_TRUE(createGUIWindow(name, bob, &handle, 5, c.type, c.w, c.h));
        EXPECT_EQ(windows->Get(handle).width, c.wantW) << name;
        EXPECT_EQ(windows->Get(handle).height, c.wantH) << name;
    }
}

// The web API's window records: a placement whose pattern names the window sets its size
// (the first matching pattern in key order), a pinned record whose pattern names the account
// keeps it on top; names no pattern matches keep the feed's size and are not pinned.
TEST_F(VideoWindowServiceTest, TheWebWindowRecordsSizeAndPinTheWindowsTheyName) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.videoWindowPlacements["bo*"] = {10, 20, 500, 300};
        rs.videoWindowPlacements["bob"] = {0, 0, 100, 100};  // after "bo*" in key order
        rs.videoWindowPinned["B*"] = true;    // patterns ignore case
        rs.videoWindowPinned["BOB"] = false;  // after "B*" in key order
        rs.videoWindowPinned["e?e"] = false;
    }
    struct Case {
        const char* name;
        const UID* who;
        int wantW, wantH;
        bool wantPinned;
    };
    const Case cases[] = {{"bob", &bob, 500, 300, true}, {"eve", &eve, 320, 240, false}};
    for (const Case& c : cases) {
        int handle = -1;
        ASSERT_TRUE(createGUIWindow(c.name, *c.who, &handle, 0, kFeedTypeMainCamera, 320, 240)) << c.name;
        const auto window = windows->Get(handle);
        EXPECT_EQ(window.width, c.wantW) << c.name;
        EXPECT_EQ(window.height, c.wantH) << c.name;
        EXPECT_EQ(window.pinned, c.wantPinned) << c.name;
    }
    std::lock_guard<std::mutex> g(rs.listsLock);
    rs.videoWindowPlacements.clear();
    rs.videoWindowPinned.clear();
}

TEST_F(VideoWindowServiceTest, AnUnknownUserIsRetitledWhenTheAddressBookLearnsOfThem) {
    std::atomic<bool> known{false};
    std::atomic<int> requests{0};
    SetLateRetitleScheduleForTesting(5ms, 2000);
    SetVideoWindowNames({[&](const UID& u) { return known ? std::string("Bob Builder") : std::string("Unknown"); },
                         [&](const UID&) { return known.load(); }, [&](const UID&) { ++requests; }});
    const int h = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(windows->Get(h).title, "Unknown");
    EXPECT_EQ(requests, 1);
    known = true;
    EXPECT_TRUE(windows->WaitFor([&](const auto& w) { return w.at(h).title == "Bob Builder"; }));
    SetLateRetitleScheduleForTesting(200ms, 25);
}

TEST_F(VideoWindowServiceTest, ALateRetitleGivesUpAfterItsChecksAndTitlesAnyway) {
    std::atomic<int> checks{0};
    std::atomic<int> named{0};
    SetLateRetitleScheduleForTesting(1ms, 3);
    SetVideoWindowNames({[&](const UID&) { return "Unknown " + std::to_string(++named); },
                         [&](const UID&) {
                             ++checks;
                             return false;
                         },
                         nullptr});
    const int h = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
    EXPECT_TRUE(windows->WaitFor([&](const auto& w) { return w.at(h).title == "Unknown 2"; }));
    // One look at creation, then one per scheduled check: bounded, no thread asleep meanwhile.
    EXPECT_EQ(checks, 1 + 1 + 3);
    SetLateRetitleScheduleForTesting(200ms, 25);
}

// A participant's extra camera is titled by the name he announced for it (the user's own
// labels name the user's own cameras); in a remote observer's meeting the windows name only
// the camera, the main one "Main Camera", the user's own main window keeping the user's name.
TEST_F(VideoWindowServiceTest, AParticipantsCamerasAreTitledByTheirAnnouncedNamesAndInAnObserversMeetingByThemAlone) {
    const UID saved = UID::myself();
    const UID me{"me", "example.org", "here"};
    UID::SetMyself(me);
    struct Case {
        int mode;
        std::string bobMain, bobOtoscope, bobUnnamed, myMain;
    };
    for (const Case& c : {Case{0, "bob", "bob <Otoscope>", "bob <Aux Camera #2>", "Me"},
                          Case{2, "Main Camera", "Otoscope", "Aux Camera #2", "Me"}}) {
        SCOPED_TRACE(c.mode);
        SetVideoWindowNames({.displayName = nullptr,
                             .isKnown = nullptr,
                             .requestInfo = nullptr,
                             .meetingMode = [&] { return c.mode; },
                             .cameraName = [](const UID& u, unsigned char feed) {
                                 return u.account_name() == "bob" && feed == 1 ? std::string("Otoscope") : std::string();
                             }});
        const int main = service->CreateVideoWindow(bob, "bob", 0, kFeedTypeMainCamera, -1, -1);
        const int otoscope = service->CreateVideoWindow(bob, "bob", 1, kFeedTypeAuxCamera, -1, -1);
        const int unnamed = service->CreateVideoWindow(bob, "bob", 2, kFeedTypeAuxCamera, -1, -1);
        const int mine = service->CreateVideoWindow(me, "me", 0, kFeedTypeMainCamera, -1, -1);
        EXPECT_EQ(windows->Get(main).title, c.bobMain);
        EXPECT_EQ(windows->Get(otoscope).title, c.bobOtoscope);
        EXPECT_EQ(windows->Get(unnamed).title, c.bobUnnamed);
        EXPECT_EQ(windows->Get(mine).title, c.myMain);
        for (const int h : {main, otoscope, unnamed, mine}) {
            service->CloseVideoWindowByHandle(h);
            GuiWindowDestroyed(h);
        }
    }
    UID::SetMyself(saved);
}

TEST(SharedWindowTable, RegisteredWindowsAreFoundByWindowAndFeed) {
    RegisterSharedWindow(77, 4);
    EXPECT_TRUE(IsSharedWindow(77));
    EXPECT_EQ(GetSharedWindowFeedId(77), 4);
    EXPECT_EQ(GetSharedWindowOfFeed(4), 77);
    UnregisterSharedWindow(77);
    EXPECT_FALSE(IsSharedWindow(77));
    EXPECT_EQ(GetSharedWindowOfFeed(4), 0);
}

}  // namespace

namespace {

class CameraLabelTitleTest : public VideoWindowServiceTest {
protected:
    void SetLabel(uint8_t feed, const char* label) {
        ZumiRuntimeSettings::Instance().runtimeVideoSettings.modify(
            [&](VideoDeviceSettingsMap& m) { m[feed].label = std::string(label); });
    }
    void TearDown() override {
        ZumiRuntimeSettings::Instance().runtimeVideoSettings.modify([](VideoDeviceSettingsMap& m) { m.clear(); });
        UID::SetMyself(saved);
        VideoWindowServiceTest::TearDown();
    }
    UID saved = UID::myself();
};

TEST_F(CameraLabelTitleTest, ALabelChangeRetitlesThatLocalCameraOnlyAndTwinsGetTheirIds) {
    UID me{"me", "example.org", "here"};
    UID::SetMyself(me);
    const int one = service->CreateVideoWindow(me, "me", 1, kFeedTypeAuxCamera, -1, -1);
    const int two = service->CreateVideoWindow(me, "me", 2, kFeedTypeAuxCamera, -1, -1);
    EXPECT_EQ(windows->Get(one).title, "Me <Aux Camera #1>");
    SetLabel(1, "Desk");
    EXPECT_TRUE(service->OnCameraFeedLabelChanged(1));
    EXPECT_EQ(windows->Get(one).title, "Me <Desk>");
    EXPECT_EQ(windows->Get(two).title, "Me <Aux Camera #2>");
    SetLabel(2, "Desk");
    service->OnCameraFeedLabelChanged(2);
    EXPECT_EQ(windows->Get(two).title, "Me <Desk #2>");
    EXPECT_EQ(GetAuxCameraDisplayName(1), "Desk #1");
}

// The settings page's label choice reaches the local camera's open window through the feed
// service's label signal, once the service's observers are in place.
TEST_F(CameraLabelTitleTest, TheFeedServicesLabelSignalRetitlesTheOpenWindow) {
    UID me{"me", "example.org", "here"};
    UID::SetMyself(me);
    const bool started = !ZumiVideoFeedService::Instance();
    if (started) ZumiVideoFeedService::StartService();
    auto feeds = ZumiVideoFeedService::Instance();
    ASSERT_TRUE(feeds);
    service->InitObservers();
    const int one = service->CreateVideoWindow(me, "me", 1, kFeedTypeAuxCamera, -1, -1);
    ASSERT_EQ(windows->Get(one).title, "Me <Aux Camera #1>");
    SetLabel(1, "Otoscope");
    feeds->CameraFeedLabelChanged.Emit(1, 0);
    EXPECT_EQ(windows->Get(one).title, "Me <Otoscope>");
    // Another feed's label leaves this window alone.
    SetLabel(3, "Webcam");
    feeds->CameraFeedLabelChanged.Emit(3, 0);
    EXPECT_EQ(windows->Get(one).title, "Me <Otoscope>");
    if (started) feeds->StopService();
}

}  // namespace
