#pragma once
// A named thread that runs posted and delayed tasks in order. BlockingCall runs a callable
// there and returns its result; on the thread itself it runs inline.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/WebRTC/TaskQueue.h"

namespace zrtc {

class Thread;

// What a thread leaves to objects that may outlive it (a peer connection the application
// still holds once the media stack's threads have ended): a task posted through it reaches
// the thread while the thread exists and is destroyed unrun once it is gone, never handed to
// a freed thread.
class ThreadAnchor {
public:
    void PostTask(AnyInvocable task);
    void PostDelayedTask(AnyInvocable task, TimeDelta delay);

private:
    friend class Thread;
    // Without a delay the task joins the thread's ordinary queue, not its timed one.
    void Post(AnyInvocable task, std::optional<TimeDelta> delay);
    // Recursive: a task the thread refuses (it is stopping) is destroyed while this is held,
    // and its captures may post through the same anchor.
    std::recursive_mutex lock_;
    Thread* thread_ = nullptr;  // null once the thread is being destroyed
};

class Thread : public TaskQueueBase {
public:
    // A thread without socket server; the network thread gets its GLib loop elsewhere.
    static std::unique_ptr<Thread> Create();
    static std::unique_ptr<Thread> CreateWithSocketServer();
    ~Thread() override;

    // Before Start only.
    bool SetName(const std::string& name, const void* obj);
    const std::string& name() const { return name_; }
    bool Start();
    // Ends the thread; tasks still waiting are destroyed unrun. Never from the thread itself.
    void Stop();
    bool IsRunning() const;
    bool IsCurrent() const { return Current() == this; }
    static Thread* Current();
    // Shared by everyone who may post to this thread after it is gone.
    std::shared_ptr<ThreadAnchor> Anchor() const { return anchor_; }

    // Stops the thread and deletes it.
    void Delete() override;

    template <class F>
    std::invoke_result_t<F&> BlockingCall(F&& callable) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            RunBlocking([&] { callable(); });
        } else {
            std::optional<R> result;
            RunBlocking([&] { result.emplace(callable()); });
            return std::move(*result);
        }
    }

protected:
    Thread();
    void PostTaskImpl(AnyInvocable task, const PostTaskTraits& traits, const Location& location) override;
    void PostDelayedTaskImpl(AnyInvocable task, TimeDelta delay, const PostDelayedTaskTraits& traits,
                             const Location& location) override;

private:
    // Runs fn on the thread and waits; inline on the thread itself, or when the thread
    // does not run (or stops before reaching it), so a caller never waits forever.
    void RunBlocking(const std::function<void()>& fn);
    void Loop();

    std::string name_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<AnyInvocable> tasks_;
    std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, AnyInvocable> delayed_;
    uint64_t sequence_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::shared_ptr<ThreadAnchor> anchor_;
};

}  // namespace zrtc
