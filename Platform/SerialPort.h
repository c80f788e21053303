#pragma once
// Serial ports in place of the COM port API: the tty nodes of USB serial adapters, USB modems
// and Bluetooth serial links, opened for reading only, exclusive, raw 8N1 through termios, and
// read with the two limits the callers expect of a COM port read (a quiet gap between bytes,
// and a limit for the whole read) through poll.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/VideoDeviceWatcher.h"  // the uevent source and its messages

namespace zplat {

struct SerialPortEntry {
    std::string path;        // the device node, "/dev/ttyUSB0"
    bool bluetooth = false;  // an rfcomm link: a failed open does not drop it from the list
};

// The serial nodes below `sysClassTty` (ttyUSB*, ttyACM*, rfcomm*), as `devDir`/<name>, in name
// order with numbers compared as numbers (ttyUSB2 before ttyUSB10).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                             const std::string& devDir = "/dev");

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    enum class OpenStep { Ok, Open, GetState, SetState };
    // Read-only, no controlling terminal, exclusive; raw 8N1 at `baud`. On failure the port
    // stays closed and `error` holds errno of the failing step.
    OpenStep Open(const std::string& path, int baud, int& error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    struct ReadResult {
        bool ok = true;
        size_t count = 0;
        int error = 0;  // errno, or EIO when the other end hung up
    };
    // Up to `size` bytes: returns when `size` bytes came, when `intervalMs` pass without a byte
    // after the first, or when `totalMs` pass; a quiet port gives ok with count 0.
    ReadResult Read(uint8_t* buffer, size_t size, int intervalMs, int totalMs);

private:
    int fd_ = -1;
};

// Arrival and removal of tty devices, from the uevents of the tty subsystem (udevd's once it
// runs, else the kernel's; only from a trusted sender), read on a thread of its own. `changed`
// runs on that thread.
class TtyMonitor {
public:
    TtyMonitor() = default;
    ~TtyMonitor();
    TtyMonitor(const TtyMonitor&) = delete;
    TtyMonitor& operator=(const TtyMonitor&) = delete;
    // `source`: where the uevents come from (null: the system's socket). False, with the reason,
    // when no socket can be opened.
    bool Start(std::function<void()> changed, std::unique_ptr<UeventSource> source = nullptr, std::string* why = nullptr);
    void Stop();

private:
    std::thread thread_;
    int wake_ = -1;
};

// True for an announcement of a tty arriving or leaving.
bool TtyUeventChangesPorts(const Uevent& event);

}  // namespace zplat
