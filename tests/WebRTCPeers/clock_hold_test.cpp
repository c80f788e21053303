// A pipeline's last reference goes while GStreamer's system clock thread is parked: a wait
// falling due meanwhile (a DTLS retransmit timeout, holding its connection) fires, and lets
// go of what it holds, only once the hold ends.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/WebRTC/Gst/GstClockHold.h"

namespace {

struct DueWait {
    std::mutex lock;
    std::condition_variable changed;
    bool fired = false;
    bool letGo = false;  // its data's destroy notify ran

    bool WaitFor(std::chrono::milliseconds bound, bool both) {
        std::unique_lock g(lock);
        return changed.wait_for(g, bound, [&] { return both ? fired && letGo : fired || letGo; });
    }
};

gboolean Fired(GstClock*, GstClockTime, GstClockID, gpointer data) {
    auto* wait = static_cast<DueWait*>(data);
    std::lock_guard g(wait->lock);
    wait->fired = true;
    wait->changed.notify_all();
    return TRUE;
}

void LetGo(gpointer data) {
    auto* wait = static_cast<DueWait*>(data);
    std::lock_guard g(wait->lock);
    wait->letGo = true;
    wait->changed.notify_all();
}

}  // namespace

TEST(ClockHold, AWaitFallingDueDuringTheHoldFiresAndLetsGoOnlyAfterIt) {
    gst_init(nullptr, nullptr);
    GstClock* clock = gst_system_clock_obtain();
    DueWait wait;
    GstClockID id = nullptr;
    bool duringHold = true;
    std::thread::id ranOn;
    zrtc::GstPcWithClockThreadHeld([&] {
        ranOn = std::this_thread::get_id();
        id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock));
        ASSERT_EQ(GST_CLOCK_OK, gst_clock_id_wait_async(id, Fired, &wait, LetGo));
        gst_clock_id_unref(id);  // the clock thread's reference is the last
        // Time for a free clock thread to fire it; a busy machine only makes it later.
        duringHold = wait.WaitFor(std::chrono::milliseconds(300), false);
    });
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
    EXPECT_FALSE(duringHold) << "the clock thread ran a wait while held";
    EXPECT_TRUE(wait.WaitFor(std::chrono::seconds(20), true)) << "the wait never fired once the hold ended";

    // A hold inside a hold (a release in `fn` that holds again) runs at once rather than waiting
    // for the clock thread it already has, which would stall for the hold's whole bound.
    const auto nestedFrom = std::chrono::steady_clock::now();
    bool nestedRan = false;
    zrtc::GstPcWithClockThreadHeld([&] { zrtc::GstPcWithClockThreadHeld([&] { nestedRan = true; }); });
    EXPECT_TRUE(nestedRan);
    EXPECT_LT(std::chrono::steady_clock::now() - nestedFrom, std::chrono::seconds(4));

    // The unref form drops the reference inside such a hold.
    GstElement* bin = gst_bin_new(nullptr);
    bool disposed = false;
    g_object_weak_ref(G_OBJECT(bin), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &disposed);
    zrtc::GstPcUnrefHoldingClockThread(bin);
    EXPECT_TRUE(disposed);
    gst_object_unref(clock);
}
