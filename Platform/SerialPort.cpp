/*
 * Lists serial ports, reads bytes from one and watches for ports coming and going. SerialPort
 * holds one read-only descriptor: Open sets it up raw and non-blocking, and Read does its waiting
 * in poll, under one limit for the whole read and another for the gap between bytes. TtyMonitor
 * runs a thread that reads device announcements and calls back when the list of ports may have
 * changed; an eventfd tells that thread to end, and Stop joins it.
 */
#include "Platform/SerialPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zplat {

namespace {

bool IsSerialNodeName(const std::string& name) {
    for (const char* prefix : {"ttyUSB", "ttyACM", "rfcomm"})
        if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix)) return true;
    return false;
}

// Name order with runs of digits compared by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
            // Digits are compared as text, so no run can overflow an integer: without leading
            // zeros the longer run is the larger number. ttyUSB2 comes before ttyUSB10 because 1
            // digit is fewer than 2, and 007 equals 7.
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

speed_t SpeedOf(int baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        // As a line speed B0 means hanging up, so it can stand here for an unsupported rate, which
        // Open refuses.
        default: return B0;
    }
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysClassTty, const std::string& devDir) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(sysClassTty.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (IsSerialNodeName(name)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<SerialPortEntry> ports;
    for (const std::string& name : names) ports.push_back({devDir + "/" + name, name.rfind("rfcomm", 0) == 0});
    return ports;
}

SerialPort::~SerialPort() { Close(); }

// An open port is closed first, so a failed call leaves none open; fd_ is set only once every step
// has succeeded.
SerialPort::OpenStep SerialPort::Open(const std::string& path, int baud, int& error) {
    Close();
    error = 0;
    // Non-blocking: a port whose modem lines are down would otherwise hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return OpenStep::Open;
    }
    termios state{};
    if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &state) != 0) {
        error = errno;
        ::close(fd);
        return OpenStep::GetState;
    }
    const speed_t speed = SpeedOf(baud);
    cfmakeraw(&state);
    state.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    state.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0 a read returns at once with what is there, leaving the waiting to poll in
    // Read.
    state.c_cc[VMIN] = 0;
    state.c_cc[VTIME] = 0;
    if (speed == B0 || cfsetispeed(&state, speed) != 0 || cfsetospeed(&state, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &state) != 0) {
        // An unsupported rate is found without a system call, so errno says nothing about it.
        error = speed == B0 ? EINVAL : errno;
        ::close(fd);
        return OpenStep::SetState;
    }
    fd_ = fd;
    return OpenStep::Ok;
}

void SerialPort::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SerialPort::ReadResult SerialPort::Read(uint8_t* buffer, size_t size, int intervalMs, int totalMs) {
    using Clock = std::chrono::steady_clock;
    ReadResult result;
    if (fd_ < 0) return {false, 0, EBADF};
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    while (result.count < size) {
        // Rounded up: 0.4 ms left must still wait 1 ms, not count as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // With intervalMs 20 and 500 ms left, the first byte may take the whole 500; after it the
        // wait is 20, or 5 when only 5 are left.
        const int wait = result.count == 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, intervalMs));
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {false, result.count, errno};
        }
        if (ready == 0) {
            if (result.count > 0) break;  // the gap after the last byte
            continue;                     // the whole read's limit is checked above
        }
        // Checked before the hang-up flags, so bytes that arrived before the device went are still
        // delivered.
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd_, buffer + result.count, size - result.count);
            if (n > 0) {
                result.count += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // After POLLIN a read of 0 bytes is taken as the port gone; the count still tells how
            // many bytes the buffer holds.
            return {false, result.count, n == 0 ? EIO : errno};
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return {false, result.count, EIO};
    }
    return result;
}

bool TtyUeventChangesPorts(const Uevent& event) {
    return event.Get("SUBSYSTEM") == "tty" && (event.action == "add" || event.action == "remove");
}

TtyMonitor::~TtyMonitor() { Stop(); }

// The callback runs on the monitor's thread, so it must not call Start or Stop, which would have
// the thread join itself.
bool TtyMonitor::Start(std::function<void()> changed, std::unique_ptr<UeventSource> source, std::string* why) {
    Stop();
    if (!source) source = OpenUeventSocket(why);
    if (!source) return false;
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    const int wake = wake_;
    thread_ = std::thread([wake, source = std::move(source), changed = std::move(changed)] {
        pollfd fds[2] = {{source->Fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Looked at first, so Stop wins over announcements still waiting. The counter is never
            // read back, so the signal stays up until it is seen.
            if (fds[1].revents) break;
            if (!fds[0].revents) continue;
            UeventDatagram datagram;
            bool relevant = false;
            while (source->Read(datagram)) {
                const std::optional<Uevent> event = ParseUevent(datagram.bytes);
                if (event && TrustedUeventSender(datagram, *event) && TtyUeventChangesPorts(*event)) relevant = true;
            }
            // One rebuild for a burst of announcements.
            if (relevant && changed) changed();
        }
    });
    return true;
}

// The order is signal, join, close: closed earlier, the descriptor number could be reused while
// the thread still polls it. A second call finds nothing to do.
void TtyMonitor::Stop() {
    if (wake_ >= 0) {
        const uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
        }
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
}

}  // namespace zplat
