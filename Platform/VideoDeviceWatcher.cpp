#include "Platform/VideoDeviceWatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace zplat {
namespace {

constexpr uint32_t kKernelGroup = 1;
constexpr uint32_t kUdevGroup = 2;
constexpr uint32_t kUdevMagic = 0xfeedcafe;
constexpr int kVideo4LinuxMajor = 81;

// libudev's header before the properties of a message udevd sends.
struct UdevHeader {
    char prefix[8];
    uint32_t magic;  // network order
    uint32_t headerSize;
    uint32_t propertiesOffset;
    uint32_t propertiesLength;
    uint32_t filterSubsystemHash;
    uint32_t filterDevtypeHash;
    uint32_t filterTagBloomHi;
    uint32_t filterTagBloomLo;
};

void ParseProperties(const char* data, size_t size, Uevent& out) {
    size_t at = 0;
    while (at < size) {
        const size_t len = strnlen(data + at, size - at);
        const std::string item(data + at, len);
        if (const size_t eq = item.find('='); eq != std::string::npos && eq > 0)
            out.properties[item.substr(0, eq)] = item.substr(eq + 1);
        at += len + 1;
    }
}

class NetlinkSource final : public UeventSource {
public:
    explicit NetlinkSource(int fd) : fd_(fd) {}
    ~NetlinkSource() override { close(fd_); }
    int Fd() const override { return fd_; }
    bool Read(UeventDatagram& out) override {
        char buffer[8192];
        char control[CMSG_SPACE(sizeof(ucred))];
        sockaddr_nl from{};
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        out = UeventDatagram();
        // A truncated message is not read as a whole one.
        if (msg.msg_flags & MSG_TRUNC) n = 0;
        out.bytes.assign(buffer, static_cast<size_t>(n));
        out.senderPort = msg.msg_namelen >= sizeof from ? from.nl_pid : UINT32_MAX;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                out.hasCredentials = true;
                out.senderUid = cred.uid;
            }
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::optional<Uevent> ParseUevent(const std::string& bytes) {
    Uevent event;
    if (bytes.size() >= sizeof(UdevHeader) && std::memcmp(bytes.data(), "libudev", 8) == 0) {
        UdevHeader header;
        std::memcpy(&header, bytes.data(), sizeof header);
        if (ntohl(header.magic) != kUdevMagic) return std::nullopt;
        const size_t offset = header.propertiesOffset, length = header.propertiesLength;
        if (offset < sizeof header || offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
        ParseProperties(bytes.data() + offset, length, event);
        event.fromUdev = true;
    } else {
        // The kernel's: "action@devpath", then the properties.
        const size_t first = strnlen(bytes.data(), bytes.size());
        const std::string head(bytes.data(), first);
        if (head.find('@') == std::string::npos || first >= bytes.size()) return std::nullopt;
        ParseProperties(bytes.data() + first + 1, bytes.size() - first - 1, event);
    }
    event.action = event.Get("ACTION");
    if (event.action.empty()) return std::nullopt;
    return event;
}

bool TrustedUeventSender(const UeventDatagram& datagram, const Uevent& event) {
    if (!event.fromUdev) return datagram.senderPort == 0;
    return datagram.hasCredentials && datagram.senderUid == 0;
}

std::unique_ptr<UeventSource> OpenUeventSocket(std::string* why) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        if (why) *why = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = access("/run/udev/control", F_OK) == 0 ? kUdevGroup : kKernelGroup;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (why) *why = std::string("bind: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<NetlinkSource>(fd);
}

VideoDeviceWatcher::VideoDeviceWatcher(std::unique_ptr<UeventSource> source,
                                       std::shared_ptr<v4l2::DeviceSource> devices, Callback callback)
    : source_(std::move(source)), devices_(std::move(devices)), callback_(std::move(callback)) {
    // What is there already: its removal is reported too.
    if (devices_) {
        const auto links = devices_->ByIdLinks();
        for (const auto& entry : devices_->ClassEntries()) {
            auto info = devices_->Query(entry);
            if (!info || !info->capture) continue;
            std::string key = "/dev/" + entry;
            for (const auto& [link, node] : links)
                if (node == entry) key = link;
            captureNodes_[entry] = key;
        }
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    if (source_) thread_ = std::thread([this] { Run(); });
}

VideoDeviceWatcher::~VideoDeviceWatcher() {
    if (thread_.joinable()) {
        const char byte = 1;
        while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void VideoDeviceWatcher::Run() {
    for (;;) {
        pollfd fds[2] = {{source_->Fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        UeventDatagram datagram;
        while (source_->Read(datagram)) {
            ++received_;
            Handle(datagram);
        }
    }
}

void VideoDeviceWatcher::Handle(const UeventDatagram& datagram) {
    const auto event = ParseUevent(datagram.bytes);
    if (!event || !TrustedUeventSender(datagram, *event)) return;
    if (event->Get("SUBSYSTEM") != "video4linux") return;
    if (event->Get("MAJOR") != std::to_string(kVideo4LinuxMajor) || event->Get("MINOR").empty()) return;
    // The kernel names the node relative to /dev, udevd with it.
    std::string node = event->Get("DEVNAME");
    if (node.rfind("/dev/", 0) == 0) node = node.substr(5);
    static const std::regex captureNode("video[0-9]{1,4}");
    if (!std::regex_match(node, captureNode)) return;
    if (event->action == "add") {
        if (!devices_) return;
        auto info = devices_->Query(node);
        if (!info || !info->capture) return;
        std::string key = "/dev/" + node;
        // udevd lists the links it made; the kernel's message comes before any.
        const std::string links = event->Get("DEVLINKS");
        size_t at = links.find("/dev/v4l/by-id/");
        if (at != std::string::npos) {
            key = links.substr(at, links.find(' ', at) - at);
        } else {
            for (const auto& [link, target] : devices_->ByIdLinks())
                if (target == node) key = link;
        }
        captureNodes_[node] = key;
        callback_(Change::Arrived, key);
    } else if (event->action == "remove") {
        auto it = captureNodes_.find(node);
        if (it == captureNodes_.end()) return;
        const std::string key = it->second;
        captureNodes_.erase(it);
        callback_(Change::Removed, key);
    }
}

}  // namespace zplat
