#pragma once
// Whether the Internet can be reached, as the kernel's routing says: a default route (IPv4 or
// IPv6, not a reject route) through an interface that is up and running and holds a global
// address of that family. The watcher re-reads it each time the kernel announces a change of
// links, addresses or routes (rtnetlink) and reports each change of the answer; the value it
// starts with is not reported.
#include <atomic>
#include <functional>
#include <thread>

namespace zplat {

bool InternetRouteNow();

class ReachabilityWatcher {
public:
    // `changed` runs on the watcher's own thread.
    explicit ReachabilityWatcher(std::function<void(bool reachable)> changed);
    ~ReachabilityWatcher();
    ReachabilityWatcher(const ReachabilityWatcher&) = delete;
    ReachabilityWatcher& operator=(const ReachabilityWatcher&) = delete;

    // False when the kernel's announcements cannot be heard (no netlink socket).
    bool Started() const { return socket_ >= 0; }
    bool Reachable() const { return reachable_.load(); }

private:
    void Run();

    std::function<void(bool)> changed_;
    int socket_ = -1;
    int wake_ = -1;
    std::atomic<bool> reachable_{false};
    std::thread thread_;
};

}  // namespace zplat
