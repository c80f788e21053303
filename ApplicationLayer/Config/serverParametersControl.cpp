/*
 * Lets a fetch wait between attempts, cut a wait or a transfer short, and have its requests
 * adjusted before they run. All of it works on one process-wide state behind one mutex. The
 * replaceable functions are copied out under that mutex and called after it is released, so a
 * replacement may itself call back into this code without deadlock.
 */
#include "ApplicationLayer/Config/serverParametersControl.h"

#include <condition_variable>
#include <mutex>

#include "Tools/URL/URL_GETer.h"

namespace ServerParameters {

namespace {

struct Control {
    std::mutex lock;
    std::condition_variable wake;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<void(zmt::URL_GETer&)> prepare;
    unsigned divisor = 1;
};

Control& ControlState() {
    static Control control;
    return control;
}

// A non-zero result makes libcurl abort the running transfer.
int AbortProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const StopTest* stopped = static_cast<const StopTest*>(data);
    return (*stopped)() ? 1 : 0;
}

}  // namespace

bool Pause(std::chrono::milliseconds duration, const StopTest& stopped) {
    Control& c = ControlState();
    std::function<void(std::chrono::milliseconds)> pause;
    {
        std::lock_guard<std::mutex> g(c.lock);
        pause = c.pause;
    }
    if (pause) {
        if (stopped()) return false;
        pause(duration);
        return !stopped();
    }
    std::unique_lock<std::mutex> g(c.lock);
    // The wait yields the stop test's last result, hence the negation. A 300 ms pause with divisor
    // 100 waits 3 ms. The test runs with the lock held, so it must not call WakePauses or the
    // setters.
    return !c.wake.wait_for(g, duration / c.divisor, [&] { return stopped(); });
}

// Make the stop test true before calling this. The empty lock block waits out a pause that has
// just tested false but is not yet waiting; without it that pause would miss the notification and
// sleep its full time.
void WakePauses() {
    Control& c = ControlState();
    { std::lock_guard<std::mutex> g(c.lock); }
    c.wake.notify_all();
}

void SetPauseForTesting(std::function<void(std::chrono::milliseconds)> pause) {
    Control& c = ControlState();
    std::lock_guard<std::mutex> g(c.lock);
    c.pause = std::move(pause);
}

void SetPauseDivisorForTesting(unsigned divisor) {
    Control& c = ControlState();
    std::lock_guard<std::mutex> g(c.lock);
    c.divisor = divisor == 0 ? 1 : divisor;
}

void AbortTransferWhen(zmt::URL_GETer& getter, const StopTest* stopped) {
    getter.SetProgressCallback(const_cast<StopTest*>(stopped), AbortProgress);
}

void PrepareRequest(zmt::URL_GETer& getter) {
    Control& c = ControlState();
    std::function<void(zmt::URL_GETer&)> prepare;
    {
        std::lock_guard<std::mutex> g(c.lock);
        prepare = c.prepare;
    }
    if (prepare) prepare(getter);
}

void SetRequestPreparerForTesting(std::function<void(zmt::URL_GETer&)> prepare) {
    Control& c = ControlState();
    std::lock_guard<std::mutex> g(c.lock);
    c.prepare = std::move(prepare);
}

}  // namespace ServerParameters
