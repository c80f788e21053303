#include "Network/ZumiNetProcessor.h"

#include <stdexcept>

ZumiNetProcessor::ZumiNetProcessor(bool deleteAfterProcessing)
    : queue_(std::make_shared<zmt::dispatch::sequential_queue>("ZumiNetProcessor")),
      deleteAfterProcessing_(deleteAfterProcessing) {
    queue_->submit([this] {
        struct Done {
            ZumiNetProcessor* p;
            ~Done() {
                std::lock_guard lock(p->doneMutex_);
                p->workerDone_ = true;
                p->doneWake_.notify_all();
            }
        } done{this};
        ProcessInstruction();
    });
}

ZumiNetProcessor::~ZumiNetProcessor() {
    Stop();
    // Messages still queued were handed over with their ownership.
    std::lock_guard lock(listMutex_);
    for (auto* instruction : pending_) delete instruction;
    pending_.clear();
}

void ZumiNetProcessor::Stop() {
    if (stopped_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // The worker must have left the loop before the members it uses go.
    std::unique_lock lock(doneMutex_);
    doneWake_.wait(lock, [this] { return workerDone_; });
    lock.unlock();
    queue_.reset();
}

size_t ZumiNetProcessor::PendingCount() {
    std::lock_guard lock(listMutex_);
    return pending_.size();
}

void ZumiNetProcessor::Enqueue(ZumiNetInstr* instruction) {
    if (stopped_) {
        delete instruction;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        std::lock_guard list(listMutex_);
        pending_.push_back(instruction);
    }
    wake_.notify_one();
}

void ZumiNetProcessor::ProcessInstruction() {
    for (;;) {
        if (stopped_) return;
        ZumiNetInstr* instruction = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopped_ || PendingCount() != 0; });
            if (stopped_) return;
            std::lock_guard list(listMutex_);
            instruction = pending_.front();
            pending_.pop_front();
        }
        if (stopped_) {
            delete instruction;
            continue;
        }
        ZumiNetInstrReader* target = nullptr;
        if (instruction->IsMessage())
            target = Process(static_cast<ZumiMessage*>(instruction));
        else if (instruction->IsLocal())
            target = Forward(instruction);
        else
            throw std::logic_error("ZumiNetProcessor::ProcessInstruction");
        if (target) {
            target->OnRecvMessage(instruction);
            continue;
        }
        if (deleteAfterProcessing_ || stopped_) delete instruction;
    }
}
