#pragma once
// Base of the processors of received packs: each has its own queue and works its pending
// messages off one at a time, so a slow channel never holds up the others.
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "Network/ZumiNetInstr.h"
#include "Tools/dispatch/dispatch.h"

class ZumiNetProcessor {
public:
    explicit ZumiNetProcessor(bool deleteAfterProcessing);
    virtual ~ZumiNetProcessor();
    ZumiNetProcessor(const ZumiNetProcessor&) = delete;
    ZumiNetProcessor& operator=(const ZumiNetProcessor&) = delete;

    virtual ZumiNetInstrReader* Forward(ZumiNetInstr* instruction) { return instruction->GetReceiver(); }
    virtual ZumiNetInstrReader* Process(ZumiMessage* message) = 0;

    // Takes ownership; a stopped processor deletes the message.
    void Enqueue(ZumiNetInstr* instruction);
    bool IsStopped() const { return stopped_.load(); }
    size_t PendingCount();

protected:
    // Subclasses call it first in their destructor, so the worker never calls a Process
    // whose object is already gone.
    void Stop();

private:
    void ProcessInstruction();

    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::mutex listMutex_;
    std::list<ZumiNetInstr*> pending_;
    const bool deleteAfterProcessing_;
    std::atomic<bool> stopped_{false};
    std::mutex doneMutex_;
    std::condition_variable doneWake_;
    bool workerDone_ = false;
};
