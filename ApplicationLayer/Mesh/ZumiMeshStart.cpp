// The mesh as the program runs it: its own serial queue "zumi_call_service", observer
// notices on the process's serial queue, message boxes where they may block.
#include <atomic>
#include <chrono>
#include <future>

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"

namespace {

class ZumiMeshQueue : public ZumiMeshExecutor {
public:
    ZumiMeshQueue() : queue_(std::make_shared<zmt::dispatch::sequential_queue>("zumi_call_service")) {}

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
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ZumiMesh").submit(std::move(work));
    }
    void Background(std::function<void()> work) override {
        if (stopped_) return;
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiMeshUser").submit(std::move(work));
    }
    uint32_t NowMs() override { return zplat::MonotonicMs32(); }
    void Drain() override {
        if (stopped_) return;
        // The bound keeps a stuck queue from holding the shutdown.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        zmt::dispatch::mouth(*queue_, "ZumiMesh::Drain").submit([done] { done->set_value(); });
        future.wait_for(std::chrono::seconds(2));
    }
    void Stop() override {
        if (stopped_.exchange(true)) return;
        queue_->stop();
    }

private:
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

void ZumiStartMesh() {
    ZumiService<ZumiMesh>::StartService(ZumiMeshSetup{nullptr, std::make_shared<ZumiMeshQueue>()});
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    ZumiMeshInterface::Set(mesh);
    ZumiMeshCallSignals::Set(mesh);
}
