/*
 * Builds the default timing from the tick clock and global queue 1, with a new mouth made for each
 * piece of work.
 */
#include "MediaService/Audio/zumiAudioTiming.h"

#include <utility>

#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

ZumiAudioTiming ZumiAudioTiming::Default() {
    ZumiAudioTiming timing;
    timing.nowMs = [] { return GetTickMs(); };
    timing.after = [](std::chrono::milliseconds delay, const char* mouthName, std::function<void()> work) {
        zmt::dispatch::mouth m(*zmt::dispatch::global_queue(1), mouthName);
        // A zero or negative delay is submitted directly, without a timer.
        if (delay.count() <= 0)
            m.submit(std::move(work));
        else
            m.after(delay).submit(std::move(work));
    };
    return timing;
}
