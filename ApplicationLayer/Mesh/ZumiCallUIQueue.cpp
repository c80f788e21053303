/*
 * Runs the call UI's work on real dispatch queues: delayed or immediate tasks on one serial queue,
 * notices on the process's serial queue and blocking work on a concurrent one. Once Stop has been
 * called, each of these drops new work without a word to the caller.
 */
#include "ApplicationLayer/Mesh/ZumiCallUIQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"

namespace {

class CallUIQueue : public ZumiMeshExecutor {
public:
    // A queue made here for a null argument is always owned, as nobody else could stop it. owned_
    // is declared before queue_, so it reads `queue` before the move empties it.
    CallUIQueue(std::shared_ptr<zmt::dispatch::sequential_queue> queue, bool owns, std::string notice,
                std::string background)
        : owned_(owns || !queue),
          queue_(queue ? std::move(queue) : std::make_shared<zmt::dispatch::sequential_queue>()),
          notice_(std::move(notice)),
          background_(std::move(background)) {}

    void Post(std::function<void()> work, uint32_t delayMs, const std::string& name) override {
        if (stopped_) return;
        zmt::dispatch::mouth mouth(*queue_, name);
        if (delayMs == 0)
            mouth.submit(std::move(work));
        else
            mouth.after(std::chrono::milliseconds(delayMs)).submit(std::move(work));
    }
    void Notify(std::function<void()> work) override {
        if (stopped_) return;
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), notice_).submit(std::move(work));
    }
    void Background(std::function<void()> work) override {
        if (stopped_) return;
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), background_).submit(std::move(work));
    }
    uint32_t NowMs() override { return zplat::MonotonicMs32(); }
    // Queues a marker behind the work already posted and waits up to 2 seconds for it. Called on
    // that queue itself, it would wait out the full time. The marker shares the promise, which
    // thus outlives a wait that timed out.
    void Drain() override {
        if (stopped_) return;
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        zmt::dispatch::mouth(*queue_, notice_ + "::Drain").submit([done] { done->set_value(); });
        future.wait_for(std::chrono::seconds(2));
    }
    // An own queue stops with its service; the process's queue goes on for others.
    void Stop() override {
        if (stopped_.exchange(true)) return;
        if (owned_) queue_->stop();
    }

private:
    const bool owned_;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    const std::string notice_, background_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<ZumiMeshExecutor> MakeCallUIQueue(std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue,
                                                  bool ownsQueue, std::string noticeName, std::string backgroundName) {
    return std::make_shared<CallUIQueue>(std::move(queue), ownsQueue, std::move(noticeName), std::move(backgroundName));
}
