#pragma once
// A named thread that runs one job each time it is woken. The long-lived threads of the
// client (UI, XMPP, threaded services, message-loop queues) are made of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class ZumiWorkerThread {
public:
    // priority_index: 0 below normal, 1 normal, 2 above normal, 3 normal.
    // Throws std::runtime_error("cannot create thread") when the thread cannot start.
    // The job does not run until the first wake().
    ZumiWorkerThread(std::function<void()> work, int priority_index, const char* name);
    // Ends the thread and waits for it, unless called on the worker itself. A running job
    // is not interrupted: the owner makes it return first.
    ~ZumiWorkerThread();

    ZumiWorkerThread(const ZumiWorkerThread&) = delete;
    ZumiWorkerThread& operator=(const ZumiWorkerThread&) = delete;

    // Runs the job once more; wake-ups that arrive while it runs collapse into one run.
    void wake();
    // Kernel id of the worker thread (as zplat::CurrentThreadId() reports it there).
    uint32_t thread_id() const;

private:
    struct State;
    // Shared with the thread body, so a worker destroyed from its own job ends safely.
    std::shared_ptr<State> state;
    std::thread thread;
};
