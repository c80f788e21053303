#pragma once
// The launcher hand-off queue: a launcher program on this computer asks the running client, over
// a named message queue, for the "zumi:" link the client was handed. The client receives on
// "zumiClientMessageQueue<pid>" and answers on "zumiClientMessageQueue0", which the launcher makes.
// Messages begin with two 32-bit words: the type, then the sender's process id.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Tools/dispatch/dispatch.h"

class ZumiLauncherInterProcess {
public:
    static std::shared_ptr<ZumiLauncherInterProcess> Instance();
    // `prefix`: the queues' common name (tests use their own).
    explicit ZumiLauncherInterProcess(std::string prefix = "zumiClientMessageQueue");
    ~ZumiLauncherInterProcess();
    ZumiLauncherInterProcess(const ZumiLauncherInterProcess&) = delete;
    ZumiLauncherInterProcess& operator=(const ZumiLauncherInterProcess&) = delete;

    // Stores the link to hand out and starts the receive loop once.
    void Start(const std::string& uri);
    // Ends the loop: a one-byte wake-up lets its blocked receive return.
    void Stop();
    bool Running() const { return running_; }
    std::string Uri() const;
    std::string ReceiveQueueName() const;
    std::string AnswerQueueName() const { return prefix_ + "0"; }

    // What a message of `size` bytes asks; run by the loop.
    void HandleMessage(const char* data, size_t size);

    static constexpr uint32_t kAskUri = 1;
    static constexpr uint32_t kAnswer = 2;

private:
    void p_ReceiveLoop();
    void p_Answer();

    const std::string prefix_;
    std::atomic<bool> running_{false};
    mutable std::mutex lock_;
    std::string uri_;
    std::map<uint32_t, std::promise<std::string>> pendingRequests_;
    std::shared_ptr<void> receiveQueue_;  // the boost message queue, kept so Stop can reach it
    std::shared_ptr<zmt::dispatch::concurrent_queue> queue_;
    std::mutex loopLock_;
    bool loopDone_ = true;
    std::condition_variable loopEnded_;
};
