#pragma once
// Small waiting and process helpers of the core: a manual-reset event, the stop of a
// worker thread that was told to finish, and the end of other instances of a program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

constexpr uint32_t kZumiInfinite = 0xFFFFFFFFu;

// Manual-reset event, created unset: a set event releases every waiter and stays set
// until Lock.
class ZumiEvent {
public:
    ZumiEvent();
    virtual ~ZumiEvent();
    ZumiEvent(const ZumiEvent&) = delete;
    ZumiEvent& operator=(const ZumiEvent&) = delete;

    // Resets the event so that waiters block.
    virtual void Lock();
    // Sleeps delayMs on the caller's thread when it is not 0, then Release.
    virtual int ReleaseAfter(uint32_t delayMs);
    // 0 once the event is set, -1 on time-out; kZumiInfinite waits without limit.
    virtual int Wait(uint32_t timeoutMs);
    // Sets the event; non-zero on success.
    int Release();

    uint32_t CreationTick() const { return creationTick_; }

    int value = 0;

private:
    uint32_t creationTick_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// A worker thread together with the flag it raises when its body has returned. The
// flag is shared so that a detached thread never writes freed memory.
struct ZumiThreadRecord {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

// Starts body on a new thread and returns its record; the owner keeps the pointer.
ZumiThreadRecord* ZumiStartThreadRecord(std::function<void()> body);

// Stops a worker that was already told to finish: checks up to 10 times, pollInterval
// apart, whether it has ended and joins it. A worker that is still running then is
// detached and logged; threads are never killed from outside. Frees the record and
// clears *record. Nothing happens for a null pointer or record.
void StopWorkerThread(ZumiThreadRecord** record,
                      std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));

namespace zmt {

// Ends every other running process of the executable at path (an absolute path,
// compared exactly with each process's executable). True when at least one ended.
// Throws std::invalid_argument("zmt::kill_process") for a path without "/".
bool kill_process(const std::string& path);

}  // namespace zmt
