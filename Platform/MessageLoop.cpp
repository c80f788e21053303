/*
 * Other threads change the task queue and the watcher map under lock_ and wake the loop through an
 * eventfd. Run() copies the watchers under that lock and calls callbacks and tasks without it, so
 * they may use the loop themselves. Each round polls, drains the eventfd, serves ready
 * descriptors, then runs the tasks counted at that point. Once quit_ is set it stays set, so a
 * loop that has quit cannot be run again.
 */
#include "Platform/MessageLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zplat {

MessageLoop::MessageLoop() {
    // DrainWakeups reads until a read fails, so the descriptor must not block.
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

MessageLoop::~MessageLoop() {
    // Quit comes before the close because it still writes to the eventfd.
    Quit();
    ::close(eventFd_);
}

int MessageLoop::Signal() {
    // One write is enough until Run() clears the flag. A failed write leaves the flag false, so
    // the next call tries again.
    if (wakePending_) return 0;
    const uint64_t one = 1;
    // EAGAIN means the counter is full: the loop is woken anyway.
    if (::write(eventFd_, &one, sizeof one) < 0 && errno != EAGAIN) return errno;
    wakePending_ = true;
    return 0;
}

void MessageLoop::DrainWakeups() {
    uint64_t count = 0;
    // The first read resets the counter to zero; the next one normally fails with EAGAIN and ends
    // the loop.
    while (::read(eventFd_, &count, sizeof count) > 0) {
    }
}

std::error_code MessageLoop::Post(Task task) {
    std::lock_guard<std::mutex> g(lock_);
    if (quit_) return std::error_code(ESHUTDOWN, std::generic_category());
    // The wake-up goes first, so a failed one leaves nothing queued. The loop cannot miss the
    // task, since it needs the lock held here to look at the queue.
    if (const int err = Signal()) return std::error_code(err, std::generic_category());
    tasks_.push_back(std::move(task));
    return {};
}

void MessageLoop::Quit() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (quit_) return;
        quit_ = true;
        dropped.swap(tasks_);
        Signal();
    }
    // Destroyed outside the lock: a task's captures may post or quit in turn.
}

bool MessageLoop::Watch(int fd, short events, FdCallback callback) {
    if (fd < 0 || !callback) return false;
    std::lock_guard<std::mutex> g(lock_);
    watchers_[fd] = Watcher{events, std::make_shared<FdCallback>(std::move(callback))};
    Signal();
    return true;
}

void MessageLoop::Unwatch(int fd) {
    std::shared_ptr<FdCallback> released;
    std::lock_guard<std::mutex> g(lock_);
    auto it = watchers_.find(fd);
    if (it == watchers_.end()) return;
    // The guard is declared after `released` and so unlocks before it is destroyed; captures freed
    // with the callback can take the lock.
    released = std::move(it->second.callback);
    watchers_.erase(it);
    Signal();
}

void MessageLoop::Run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<FdCallback>> callbacks;
    for (;;) {
        bool tasksWaiting = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (quit_) return;
            // The eventfd takes slot 0, so the descriptor at fds[i] belongs to callbacks[i - 1].
            fds.assign(1, pollfd{eventFd_, POLLIN, 0});
            callbacks.clear();
            for (const auto& [fd, watcher] : watchers_) {
                fds.push_back(pollfd{fd, watcher.events, 0});
                callbacks.push_back(watcher.callback);
            }
            tasksWaiting = !tasks_.empty();
        }

        const int ready = ::poll(fds.data(), fds.size(), tasksWaiting ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents) DrainWakeups();

        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            {
                // An earlier callback of this round may have quit or unwatched it.
                std::lock_guard<std::mutex> g(lock_);
                if (quit_) return;
                auto it = watchers_.find(fds[i].fd);
                // Comparing the pointers also catches a descriptor watched again during this
                // round: its new callback must not get events polled for the old one.
                if (it == watchers_.end() || it->second.callback != callbacks[i - 1]) continue;
            }
            (*callbacks[i - 1])(fds[i].revents);
        }

        // Only the tasks already waiting; later ones have signalled the next round, so
        // descriptors are served between long runs of tasks.
        size_t budget;
        {
            std::lock_guard<std::mutex> g(lock_);
            // A post made after the drain may have skipped its write, but its task is in the count
            // taken here. A watch or quit made then is seen at the top of the next round.
            wakePending_ = false;
            budget = tasks_.size();
        }
        // With three tasks waiting, a fourth posted by the first is left for the next round, whose
        // poll then returns at once.
        while (budget-- > 0) {
            Task task;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (quit_ || tasks_.empty()) break;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
}

}  // namespace zplat
