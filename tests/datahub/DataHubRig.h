#pragma once
// What the data hub's tests play the device with: PC303 packets built from their layout, and a
// pseudo-terminal whose master side speaks a byte stream while its line is set to the device's
// baud rate (at any other rate a real device's bytes would be noise; this one stays silent).
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datahub/PC303.h"
#include "support/WaitUntil.h"

namespace datahub_test {

// AA 55 token L type data... CRC, with L = data + 2.
inline std::vector<uint8_t> PC303Packet(uint8_t token, uint8_t type, std::vector<uint8_t> data) {
    std::vector<uint8_t> packet = {0xAA, 0x55, token, static_cast<uint8_t>(data.size() + 2), type};
    packet.insert(packet.end(), data.begin(), data.end());
    packet.push_back(Crc8Maxim(packet.data(), packet.size()));
    return packet;
}

inline std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string DataFile(const std::string& name) {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/datahub/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FakeSerialDevice {
public:
    // `baud`: the rate the device speaks at; `stream`: sent again and again, every `every`.
    FakeSerialDevice(int baud, std::string stream, std::chrono::milliseconds every = std::chrono::milliseconds(100))
        : baud_(baud), every_(every) {
        stream_ = std::move(stream);
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { p_Speak(); });
    }
    ~FakeSerialDevice() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        CloseMaster();
        if (slave_ >= 0) close(slave_);
    }
    const std::string& Path() const { return path_; }
    bool Ready() const { return !path_.empty(); }

    // The device is unplugged: the port's reads fail from now on.
    void CloseMaster() {
        std::lock_guard<std::mutex> g(lock_);
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // What it says from now on; `repeat` false: once, then silence.
    void Say(std::string stream, bool repeat) {
        std::lock_guard<std::mutex> g(lock_);
        stream_ = std::move(stream);
        repeat_ = repeat;
        said_ = false;
    }
    // Writes `bytes` now, whatever the line's rate, and waits until the port has read them.
    bool WriteAndWaitRead(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (master_ < 0 || write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return false;
        }
        return zumi_test::WaitUntil([this] {
            int waiting = 0;
            return ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0;
        });
    }
    // Writes `bytes` now, as a device does, whether or not the port keeps up.
    bool Write(const std::string& bytes) {
        std::lock_guard<std::mutex> g(lock_);
        return master_ >= 0 && write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The rate the port is set to now.
    int LineRate() const {
        termios state{};
        if (tcgetattr(slave_, &state) != 0) return 0;
        switch (cfgetispeed(&state)) {
            case B115200: return 115200;
            case B921600: return 921600;
            default: return -1;
        }
    }
    // The bytes the port has not read yet.
    int Waiting() const {
        int waiting = 0;
        return ioctl(slave_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

private:
    void p_Speak() {
        while (!stop_) {
            {
                std::lock_guard<std::mutex> g(lock_);
                // Only while the port listens at the device's rate, and only once what it said
                // was read: a real device's bytes are lost when nobody reads them.
                if (master_ >= 0 && !stream_.empty() && (repeat_ || !said_) && LineRate() == baud_ && Waiting() == 0) {
                    if (write(master_, stream_.data(), stream_.size()) > 0) said_ = true;
                }
            }
            std::this_thread::sleep_for(every_);
        }
    }

    const int baud_;
    const std::chrono::milliseconds every_;
    std::mutex lock_;
    std::string stream_;
    bool repeat_ = true;
    bool said_ = false;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace datahub_test
