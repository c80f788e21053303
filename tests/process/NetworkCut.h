#pragma once
// A network of one zumi's own that the test can cut and give back, as a laptop loses and
// finds its Wi-Fi: the test's network namespace (servers and the other zumi) and one more,
// joined by a veth pair whose far end the test takes down. The media of a call crosses the
// pair. The servers listen on the test's loopback only, so the cut-off zumi reaches them on
// its own loopback at the same ports, through relays the test holds: cut, they move no byte
// and take no new connection until the network is back (what was sent meanwhile then goes on,
// as TCP's retransmission would carry it), so the cut-off zumi's connections stall exactly as
// over a dead link, and the servers learn nothing of the cut.
// A shaped link (NetworkCut::Link::kShaped) is a pair of TUN devices in place of the veth pair,
// whose packets the rig carries across itself: it can lose a share of them at random and hold
// each for a delay with jitter, in each direction, as a poor path between two ends would (the
// kernel here has no netem). A packet waits its own delay but never overtakes the one before it:
// a path's queue reorders nothing, its waiting time varies.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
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

    enum class Link { kVeth, kShaped };

    // Call on the test's thread after EnterPrivateNetwork(); Error() says what failed.
    explicit NetworkCut(Link link = Link::kVeth) {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
            error_ = std::string("no second network namespace: ") + std::strerror(errno);
            return;
        }
        own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (link == Link::kShaped) {
            ShapedLink();
            return;
        }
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
        if (shaper_.joinable()) shaper_.join();
        for (int fd : tun_)
            if (fd >= 0) close(fd);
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

    // On a shaped link, from now on: `lossPercent` of the packets each way dropped at random,
    // and each of the others held `delayMs` plus or minus up to `jitterMs` (uniform) before it
    // goes on, never before the one ahead of it. All zero carries everything at once.
    void Shape(int lossPercent, int delayMs, int jitterMs) {
        std::lock_guard g(shapeLock_);
        loss_ = lossPercent;
        delay_ = delayMs;
        jitter_ = jitterMs;
    }
    // On a shaped link, from now on: every UDP packet dropped either way, as on a network whose
    // firewall lets only TCP through.
    void BlockUdp(bool on) {
        std::lock_guard g(shapeLock_);
        blockUdp_ = on;
    }
    // Packets the shaped link carried and dropped each way (to the cut-off side, from it) since
    // it came up.
    struct Counts {
        uint64_t carried[2] = {0, 0}, dropped[2] = {0, 0};
    };
    Counts Carried() {
        std::lock_guard g(shapeLock_);
        return counts_;
    }

private:
    struct Listener {
        int fd;
        int port;
    };
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<char> packet;
    };

    // A TUN device named `name` in the namespace the calling thread is in, its fd (-1 when not).
    static int OpenTun(const char* name) {
        const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return -1;
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &request) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // zcut0 here with the gateway's address, zcut1 there with the cut-off side's, each the
    // other's point-to-point peer; the shaper carries between them.
    void ShapedLink() {
        tun_[1] = OpenTun("zcut1");
        const std::vector<std::vector<std::string>> inside = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "addr", "add", kAddress, "peer", kGateway, "dev", "zcut1"},
            {"ip", "link", "set", "zcut1", "up"},
            {"ip", "route", "add", "default", "via", kGateway}};
        for (auto& step : inside)
            if (tun_[1] >= 0 && error_.empty() && !RunToEnd(step)) error_ = "inside: " + Joined(step);
        setns(home_, CLONE_NEWNET);
        tun_[0] = OpenTun("zcut0");
        if (tun_[0] < 0 || tun_[1] < 0) {
            error_ = std::string("no TUN device: ") + std::strerror(errno);
            return;
        }
        const std::vector<std::vector<std::string>> outside = {
            {"ip", "addr", "add", kGateway, "peer", kAddress, "dev", "zcut0"},
            {"ip", "link", "set", "zcut0", "up"}};
        for (auto& step : outside)
            if (error_.empty() && !RunToEnd(step)) error_ = "the link does not come up at " + Joined(step);
        if (!error_.empty()) return;
        relay_ = std::thread([this] { Run(); });
        shaper_ = std::thread([this] { Shaper(); });
    }

    // The shaped link's one thread: what one device's side sends is written to the other
    // device when its time has come. Index 0 is what the test's side sends (read from zcut0,
    // to the cut-off side), 1 the other way.
    void Shaper() {
        std::mt19937 random(std::random_device{}());
        std::deque<Held> held[2];
        Clock::time_point last[2] = {Clock::now(), Clock::now()};
        while (!stop_) {
            Clock::time_point now = Clock::now();
            for (int way = 0; way < 2; ++way)
                while (!held[way].empty() && held[way].front().due <= now) {
                    const std::vector<char>& p = held[way].front().packet;
                    // A full device queue loses the packet, as a full link would.
                    if (write(tun_[1 - way], p.data(), p.size()) < 0) {}
                    held[way].pop_front();
                }
            int wait = 20;
            for (int way = 0; way < 2; ++way)
                if (!held[way].empty())
                    wait = std::min<int>(wait, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    held[way].front().due - now)
                                                                    .count()));
            pollfd fds[2] = {{tun_[0], POLLIN, 0}, {tun_[1], POLLIN, 0}};
            if (poll(fds, 2, std::max(wait, 0)) <= 0) continue;
            for (int way = 0; way < 2; ++way) {
                if (!(fds[way].revents & POLLIN)) continue;
                for (int n = 0; n < 64; ++n) {
                    std::vector<char> packet(65536);
                    const ssize_t size = read(tun_[way], packet.data(), packet.size());
                    if (size <= 0) break;
                    packet.resize(static_cast<size_t>(size));
                    now = Clock::now();
                    std::lock_guard g(shapeLock_);
                    if (cut_ || (blockUdp_ && IsUdp(packet)) ||
                        (loss_ > 0 && static_cast<int>(random() % 100) < loss_)) {
                        ++counts_.dropped[way];
                        continue;
                    }
                    ++counts_.carried[way];
                    int ms = delay_;
                    if (jitter_ > 0) ms += std::uniform_int_distribution<int>(-jitter_, jitter_)(random);
                    Clock::time_point due = now + std::chrono::milliseconds(std::max(ms, 0));
                    if (due < last[way]) due = last[way];
                    last[way] = due;
                    held[way].push_back({due, std::move(packet)});
                }
            }
        }
    }
    // An IPv4 or IPv6 packet carrying UDP (IPv6's first header only: the link carries no others).
    static bool IsUdp(const std::vector<char>& packet) {
        if (packet.size() >= 20 && (static_cast<unsigned char>(packet[0]) >> 4) == 4) return packet[9] == 17;
        if (packet.size() >= 40 && (static_cast<unsigned char>(packet[0]) >> 4) == 6) return packet[6] == 17;
        return false;
    }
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
    // The shaped link's devices (zcut0, zcut1), its thread and what it does to the packets.
    int tun_[2] = {-1, -1};
    std::thread shaper_;
    std::mutex shapeLock_;
    int loss_ = 0, delay_ = 0, jitter_ = 0;
    bool blockUdp_ = false;
    Counts counts_;
};

}  // namespace zumiproc
