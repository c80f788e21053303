#include "Platform/WebRTC/Gst/GstClockHold.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zrtc {
namespace {

struct ClockHold {
    std::mutex lock;
    std::condition_variable changed;
    bool parked = false;
    bool released = false;
};

constexpr auto kClockThreadComes = std::chrono::seconds(5);

// A hold within a hold on the same thread (a reference let go inside `fn` whose release holds
// again) runs at once: the clock thread is ours already, and waiting for it would only stall.
thread_local int tHolding = 0;

gboolean ParkClockThread(GstClock*, GstClockTime, GstClockID, gpointer data) {
    auto& hold = **static_cast<std::shared_ptr<ClockHold>*>(data);
    std::unique_lock g(hold.lock);
    hold.parked = true;
    hold.changed.notify_all();
    hold.changed.wait(g, [&] { return hold.released; });
    return TRUE;
}

}  // namespace

void GstPcWithClockThreadHeld(const std::function<void()>& fn) {
    if (tHolding > 0) {
        fn();
        return;
    }
    auto hold = std::make_shared<ClockHold>();
    GstClock* clock = gst_system_clock_obtain();
    GstClockID id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock));
    const GstClockReturn scheduled = gst_clock_id_wait_async(
        id, ParkClockThread, new std::shared_ptr<ClockHold>(hold),
        [](gpointer data) { delete static_cast<std::shared_ptr<ClockHold>*>(data); });
    if (scheduled == GST_CLOCK_OK) {
        std::unique_lock g(hold->lock);
        hold->changed.wait_for(g, kClockThreadComes, [&] { return hold->parked; });
    }
    ++tHolding;
    fn();
    --tHolding;
    {
        std::lock_guard g(hold->lock);
        hold->released = true;  // also for a callback that comes only now: it returns at once
    }
    hold->changed.notify_all();
    gst_clock_id_unref(id);
    gst_object_unref(clock);
}

void GstPcUnrefHoldingClockThread(gpointer object) {
    if (!object) return;
    GstPcWithClockThreadHeld([object] { gst_object_unref(object); });
}

}  // namespace zrtc
