#include "Tools/Windows/zumiProcessUtils.h"

#include <stdexcept>

#include "Platform/Clock.h"
#include "Platform/Processes.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

ZumiEvent::ZumiEvent() : creationTick_(zplat::MonotonicMs32()) {}

ZumiEvent::~ZumiEvent() = default;

void ZumiEvent::Lock() {
    std::lock_guard<std::mutex> g(lock_);
    set_ = false;
}

int ZumiEvent::Release() {
    {
        std::lock_guard<std::mutex> g(lock_);
        set_ = true;
    }
    changed_.notify_all();
    return 1;
}

int ZumiEvent::ReleaseAfter(uint32_t delayMs) {
    if (delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    return Release();
}

int ZumiEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    if (timeoutMs == kZumiInfinite) {
        changed_.wait(g, [this] { return set_; });
        return 0;
    }
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return set_; }) ? 0 : -1;
}

ZumiThreadRecord* ZumiStartThreadRecord(std::function<void()> body) {
    auto* record = new ZumiThreadRecord;
    record->finished = std::make_shared<std::atomic<bool>>(false);
    record->thread = std::thread([body = std::move(body), finished = record->finished] {
        body();
        finished->store(true);
    });
    return record;
}

void StopWorkerThread(ZumiThreadRecord** record, std::chrono::milliseconds pollInterval) {
    if (!record || !*record) return;
    ZumiThreadRecord* r = *record;
    bool ended = false;
    for (int check = 0; check < 10; ++check) {
        if (r->finished->load()) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    if (r->thread.joinable()) {
        if (ended) {
            r->thread.join();
        } else {
            // Killing a thread from outside would leave its locks held and its memory
            // half-written; a late worker is left to finish on its own.
            zumiLog("StopWorkerThread: worker did not stop in time, detaching it", 1);
            r->thread.detach();
        }
    }
    delete r;
    *record = nullptr;
}

namespace zmt {

bool kill_process(const std::string& path) {
    if (path.find('/') == std::string::npos) throw std::invalid_argument("zmt::kill_process");
    bool terminated = false;
    for (const pid_t pid : zplat::FindProcessesByExecutable(path)) {
        if (zplat::TerminateProcess(pid, path, std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)) ==
            zplat::TerminateOutcome::Terminated) {
            zumiLog((ZumiFormat("kill_process: process %1% ended") % pid).str(), 2);
            terminated = true;
        }
    }
    return terminated;
}

}  // namespace zmt
