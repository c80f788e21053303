#pragma once
// What a Windows thread message loop becomes: the thread that calls Run() blocks in
// poll() on an eventfd and the watched descriptors, and runs posted tasks one at a
// time in posting order. Watched descriptors take the place of the thread's other
// window messages.
#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace zplat {

class MessageLoop {
public:
    using Task = std::function<void()>;
    using FdCallback = std::function<void(short revents)>;

    // Throws std::system_error when the eventfd cannot be made.
    MessageLoop();
    // Quits; Run() must have returned (or never run) on other threads by then.
    ~MessageLoop();

    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Any thread. Queues a task behind the ones already posted; a task posted from the
    // loop thread runs after the current one, never inline. Fails once the loop quit.
    std::error_code Post(Task task);

    // Serves tasks and watched descriptors on the calling thread until Quit().
    // An exception thrown by a task or callback leaves Run().
    void Run();

    // Any thread, also from a task. Run() returns after the task or callback in
    // progress; tasks still waiting are dropped unrun and later posts fail.
    void Quit();

    // Any thread. Calls `callback` on the loop thread with the poll revents whenever
    // `fd` reports one of `events` (POLLERR/POLLHUP/POLLNVAL are always reported).
    // Watching a descriptor again replaces its events and callback.
    bool Watch(int fd, short events, FdCallback callback);
    // Any thread. No call for `fd` starts after this returns; called from another
    // thread, a callback already running may still finish.
    void Unwatch(int fd);

private:
    struct Watcher {
        short events;
        std::shared_ptr<FdCallback> callback;
    };

    // Caller holds lock_. Wakes poll() unless a wake-up is already on its way.
    int Signal();
    void DrainWakeups();

    int eventFd_ = -1;
    std::mutex lock_;
    std::deque<Task> tasks_;
    std::map<int, Watcher> watchers_;
    bool quit_ = false;
    bool wakePending_ = false;
};

}  // namespace zplat
