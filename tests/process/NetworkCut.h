#pragma once
// A network of one zumi's own that the test can cut and give back, as a laptop loses and
// finds its Wi-Fi: the test's network namespace (servers and the other zumi) and one more,
// joined by a veth pair whose far end the test takes down. The media of a call crosses the
// pair. The servers listen on the test's loopback only, so the cut-off zumi reaches them on
// its own loopback at the same ports, through relays the test holds: cut, they move no byte
// and take no new connection until the network is back (what was sent meanwhile then goes on,
// as TCP's retransmission would carry it), so the cut-off zumi's connections stall exactly as
// over a dead link, and the servers learn nothing of the cut.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process/ProcessHarness.h"

namespace zumiproc {

class NetworkCut {
public:
    // The cut-off side's address, and the test side's end of the pair.
    static constexpr const char* kAddress = "10.253.1.2";
    static constexpr const char* kGateway = "10.253.1.1";

    // Call on the test's thread after EnterPrivateNetwork(); Error() says what failed.
    NetworkCut() {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
            error_ = std::string("no second network namespace: ") + std::strerror(errno);
            return;
        }
        own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // A process that holds the new namespace while its end of the pair is moved in.
        pid_t holder = -1;
        char sleepArg[] = "sleep", seconds[] = "600";
        char* argv[] = {sleepArg, seconds, nullptr};
        const bool held = posix_spawnp(&holder, "sleep", nullptr, nullptr, argv, environ) == 0;
        const bool loUp = RunToEnd({"ip", "link", "set", "lo", "up"});
        setns(home_, CLONE_NEWNET);
        if (!held || !loUp) {
            error_ = "the second namespace does not come up";
            return;
        }
        const std::vector<std::vector<std::string>> outside = {
            {"ip", "link", "add", "zcut0", "type", "veth", "peer", "name", "zcut1"},
            {"ip", "addr", "add", std::string(kGateway) + "/24", "dev", "zcut0"},
            {"ip", "link", "set", "zcut0", "up"},
            {"ip", "link", "set", "zcut1", "netns", std::to_string(holder)}};
        for (auto& step : outside)
            if (error_.empty() && !RunToEnd(step)) error_ = "the pair does not come up at " + Joined(step);
        const std::vector<std::vector<std::string>> inside = {
            {"ip", "addr", "add", std::string(kAddress) + "/24", "dev", "zcut1"},
            {"ip", "link", "set", "zcut1", "up"},
            {"ip", "route", "add", "default", "via", kGateway}};
        for (auto& step : inside)
            if (error_.empty() && !Inside([&] { return RunToEnd(step); })) error_ = "inside: " + Joined(step);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        if (error_.empty()) relay_ = std::thread([this] { Run(); });
    }
    ~NetworkCut() {
        stop_ = true;
        if (relay_.joinable()) relay_.join();
        for (auto& pair : pairs_) {
            close(pair.first);
            close(pair.second);
        }
        for (auto& listener : listeners_) close(listener.fd);
        // The pair goes with its near end, at once: the far end's namespace is torn down only
        // once its last process is gone, and the next cut made in this namespace (a walk's
        // next case in the same process) needs the names free.
        if (home_ >= 0) RunToEnd({"ip", "link", "del", "zcut0"});
        if (own_ >= 0) close(own_);
        if (home_ >= 0) close(home_);
    }
    NetworkCut(const NetworkCut&) = delete;
    NetworkCut& operator=(const NetworkCut&) = delete;

    const std::string& Error() const { return error_; }

    // Runs `f` on this thread inside the cut-off namespace: what it starts (a zumi, a socket)
    // stays there.
    template <class F>
    auto Inside(F&& f) -> decltype(f()) {
        setns(own_, CLONE_NEWNET);
        struct Back {
            int fd;
            ~Back() { setns(fd, CLONE_NEWNET); }
        } back{home_};
        return f();
    }

    // The test's 127.0.0.1:`port` reached from the cut-off side's 127.0.0.1:`port`.
    bool Relay(int port) {
        const int fd = Inside([&] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
        sockaddr_in a = Loopback(port);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
            if (fd >= 0) close(fd);
            return false;
        }
        std::lock_guard g(lock_);
        listeners_.push_back({fd, port});
        return true;
    }

    // The far end of the pair down (the cut-off side loses its carrier; what crosses is lost)
    // and the relays held; then both back.
    bool Cut() {
        cut_ = true;
        return RunToEnd({"ip", "link", "set", "zcut0", "down"});
    }
    bool Restore() {
        const bool up = RunToEnd({"ip", "link", "set", "zcut0", "up"});
        cut_ = false;
        return up;
    }

private:
    struct Listener {
        int fd;
        int port;
    };
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static std::string Joined(const std::vector<std::string>& words) {
        std::string line;
        for (auto& w : words) line += w + " ";
        return line;
    }
    static bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // The relays' one thread, started in the test's namespace: the connections it opens to
    // the servers are made there.
    void Run() {
        while (!stop_) {
            if (cut_) {
                // Nothing moves; the poll's time-out only paces the look at the switch.
                poll(nullptr, 0, 20);
                continue;
            }
            std::vector<pollfd> fds;
            std::vector<Listener> listeners;
            {
                std::lock_guard g(lock_);
                listeners = listeners_;
            }
            for (auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
            for (auto& pair : pairs_) {
                fds.push_back({pair.first, POLLIN, 0});
                fds.push_back({pair.second, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (cut_) continue;
            // Pairs accepted below were not polled this round: only the polled ones are read.
            const size_t polled = pairs_.size();
            for (size_t i = 0; i < listeners.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const int client = accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = Loopback(listeners[i].port);
                if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    close(client);
                    if (server >= 0) close(server);
                    continue;
                }
                pairs_.push_back({client, server});
            }
            std::vector<std::pair<int, int>> kept(pairs_.begin() + static_cast<std::ptrdiff_t>(polled), pairs_.end());
            for (size_t p = 0; p < polled; ++p) {
                bool open = true;
                for (int side = 0; side < 2 && open; ++side) {
                    const pollfd& f = fds[listeners.size() + 2 * p + side];
                    if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? pairs_[p].first : pairs_[p].second;
                    const int to = side == 0 ? pairs_[p].second : pairs_[p].first;
                    char buffer[65536];
                    const ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
                    if (n > 0 && !SendAll(to, buffer, static_cast<size_t>(n))) open = false;
                }
                if (open) {
                    kept.push_back(pairs_[p]);
                } else {
                    close(pairs_[p].first);
                    close(pairs_[p].second);
                }
            }
            pairs_ = std::move(kept);
        }
    }

    std::string error_;
    int home_ = -1, own_ = -1;
    std::mutex lock_;
    std::vector<Listener> listeners_;
    std::vector<std::pair<int, int>> pairs_;  // (cut-off side, server side), the relay thread's
    std::atomic<bool> cut_{false}, stop_{false};
    std::thread relay_;
};

}  // namespace zumiproc
