// The conference's observers as the program registers them (the video window service's, made
// at start-up): the conference raises participants' events on its own queue, under its
// observers lock, while other threads register and drop observers of their own and ask the
// conference's queries. Each observer runs on the conference's queue and waits for nothing
// that queue runs; the suite runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "Tools/dispatch/dispatch.h"
#include "support/RecordingVideoWindows.h"

namespace {

using namespace std::chrono_literals;

void DrainQueue(const std::function<void(std::function<void()>)>& post) {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    post([done] { done->set_value(); });
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
}

// Counts what it is told; asks the conference's queries from inside each call.
struct AskingObserver : JitsiMeetObserverInterface {
    std::weak_ptr<ZumiJitsiMeetService> conference;
    std::atomic<int> joins{0}, lefts{0};
    void OnUserJoin(const std::unordered_set<UIDBase>& users) override {
        if (auto c = conference.lock()) {
            (void)c->GetMeetingJid();
            for (const auto& u : users) (void)c->HasUser(UID(u));
        }
        ++joins;
    }
    void OnUserLeft(const UID& uid) override {
        if (auto c = conference.lock()) (void)c->GetUserNick(uid);
        ++lefts;
    }
};

TEST(ConferenceObserverThreads, EventsReachEachObserverOnTheQueueWhileOthersComeAndGo) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    auto meetingQueue = std::make_shared<zmt::dispatch::sequential_queue>("ZumiMeetingUserUIService", 1);
    SetMeetingUserUIQueue(meetingQueue);
    ZumiMediaConnectionManager::StartService();
    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    conference->p_StoreConference("m_jitsi@conference.zumi.example", "n-alice");
    // The program's order: the video window service's observer joins the conference's list.
    ZumiVideoWindowService::StartService();
    ZumiVideoWindowService::Instance()->InitObservers();

    auto asking = std::make_shared<AskingObserver>();
    asking->conference = conference;
    conference->AddObserver(asking);

    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t)
        others.emplace_back([&] {
            for (unsigned n = 0; !stop; ++n) {
                auto passing = std::make_shared<AskingObserver>();
                passing->conference = conference;
                conference->AddObserver(passing);
                (void)conference->GetUserIds();
                (void)conference->GetMeetingJid();
                if (n & 1) conference->RemoveObserver(passing.get());
                // Dropped without a word otherwise: the list holds it weakly and skips it.
            }
        });

    const std::vector<UID> users = {UID("bob", "zumi.example", "desk"), UID("carol", "zumi.example", "desk")};
    constexpr int kRounds = 100;
    for (int i = 0; i < kRounds; ++i)
        for (const UID& who : users) {
            std::weak_ptr<ZumiJitsiMeetService> weak = conference;
            conference->Dispatch([weak, who] {
                auto c = weak.lock();
                if (!c) return;
                c->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({who}); });
                c->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserLeft(who); });
            });
        }
    DrainQueue([&](std::function<void()> f) { conference->Dispatch(std::move(f)); });
    stop = true;
    for (auto& th : others) th.join();
    EXPECT_EQ(asking->joins.load(), kRounds * int(users.size()));
    EXPECT_EQ(asking->lefts.load(), kRounds * int(users.size()));

    DrainQueue([&](std::function<void()> f) { meetingQueue->submit(std::move(f)); });
    DrainQueue([](std::function<void()> f) { zmt::dispatch::global_sequential_queue()->submit(std::move(f)); });
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    conference->StopService();
    conference.reset();
    if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
    DrainQueue([](std::function<void()> f) { zmt::dispatch::global_sequential_queue()->submit(std::move(f)); });
    SetMeetingUserUIQueue(nullptr);
    zumiVideoUI::SetVideoWindowUI(nullptr);
    for (int h = 0; h < 32; ++h) GuiWindowDestroyed(h);
}

}  // namespace
