#pragma once
// The one serial medical device the hub serves: the list of serial ports, the scan that probes
// them for a PC303 (921600 baud first, then 115200) or a Rad97, and the reader that hands every
// whole packet or line to its parser. Ports are only ever read.
#include <json/value.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SerialPort.h"
#include "datahub/PC303.h"
#include "datahub/Rad97.h"

// How long the device side waits, in milliseconds; tests shorten them.
struct SerialTiming {
    int readIntervalMs = 50;     // a read returns this long after the device goes quiet
    int readTotalMs = 1074;      // and at the latest after this (1 ms per byte of 1024, plus 50)
    // Between two reads: none. A read already waits for the device (up to readTotalMs, or
    // readIntervalMs after it goes quiet); a pause on top left the port's queue to overflow at
    // a few kilobytes a second and delayed every new value by as much again.
    int readPauseMs = 0;
    int scanPauseMs = 3000;      // between two scan passes
    int quietReadLimit = 10;     // empty reads in a row after which the device counts as gone
    // The shortest silence that ends a device's readings, whatever its pace (see ReportingPace).
    int silenceFloorMs = 2000;
};

// How often the device on the port reports, from the gaps between the reads that brought it
// whole messages. Silent for more than twice its longest recent gap (and at least the floor),
// the device counts as gone: what it said last is no reading of whatever is there now.
class ReportingPace {
public:
    using Clock = std::chrono::steady_clock;
    void Heard(Clock::time_point at);
    // False until two reports have given a gap: a pace is not known from one.
    bool SilentAt(Clock::time_point now, std::chrono::milliseconds floor) const;
    void Reset() { *this = ReportingPace(); }

private:
    static constexpr size_t kGaps = 8;
    bool heard_ = false;
    Clock::time_point last_{};
    std::array<Clock::duration, kGaps> gaps_{};
    size_t count_ = 0;
    size_t next_ = 0;
};

// Where the port list comes from: the serial nodes and the install value "DataHubSerialPorts".
using SerialPortSource = std::function<std::vector<zplat::SerialPortEntry>()>;
std::vector<zplat::SerialPortEntry> DefaultSerialPorts();
// The paths of an install value's text, separated by ';', ',' or blanks; only absolute ones.
std::vector<zplat::SerialPortEntry> SerialPortsFromText(const std::string& text);

// Told once per found device, with the caption and text of the detection notice; it must not
// block (the UI shows a box without waiting for it). Unset: the text is logged.
using DataHubNotice = std::function<void(const std::string& caption, const std::string& text)>;
void SetDataHubNotice(DataHubNotice notice);

class SerialPortDevice {
public:
    // The process's one device object.
    static SerialPortDevice& Instance();

    explicit SerialPortDevice(SerialTiming timing = {}, SerialPortSource ports = DefaultSerialPorts);
    ~SerialPortDevice();
    SerialPortDevice(const SerialPortDevice&) = delete;
    SerialPortDevice& operator=(const SerialPortDevice&) = delete;

    // Rebuilds the port list.
    void EnumerateSerialPorts();
    std::vector<zplat::SerialPortEntry> Ports() const;
    // Probes every listed port; on success fills the three and leaves a non-empty port.
    void DetectDatahubDevice(std::string& port, int& baud, std::string& kind);

    bool OpenPort(const zplat::SerialPortEntry& port, int baud, bool logFailures);
    void ClosePort();
    // The kind seen in one read of the open port, or empty.
    std::string IdentifyDevice();

    // Starts the scan (and later the reader) once; a second call while it runs does nothing.
    void StartScanning();
    // Ends the scan or the reader and waits for it.
    void Stop();
    // Rebuilds the list whenever a tty arrives or leaves (`source` null: the system's uevents).
    void StartWatchingPorts(std::unique_ptr<zplat::UeventSource> source = nullptr);

    // Applies one good packet; the caller holds the readings lock. A product ID other than the
    // one the record holds is another monitor: the record starts again with it.
    void ParsePC303Packet(const std::vector<uint8_t>& packet);
    // The same for one Rad97 line and its serial number.
    void ParseRad97Record(const std::string& line);
    std::mutex& ReadingsLock() { return readingsLock_; }
    // The device kind ("PC303", "Rad97" or empty) and the records; the caller holds the lock.
    const std::string& DeviceKindLocked() const { return deviceKind_; }
    void SetDeviceKindLocked(const std::string& kind) { deviceKind_ = kind; }
    PC303Readings& PC303Locked() { return pc303_; }
    Rad97Readings& Rad97Locked() { return rad97_; }

    // The served document: an array with the device's object, empty while none is found.
    Json::Value BuildDocument();

    enum class ReaderEnd { ReadFailed, Quiet, Stopped };
    using ReadFunction = std::function<zplat::SerialPort::ReadResult(uint8_t* buffer, size_t size)>;
    // The reader's loop over `read`: whole packets or lines of the current kind go to the
    // parsers. Ends at a failed read, at the quiet limit of empty reads in a row, or at Stop.
    ReaderEnd ReadUntilGone(const ReadFunction& read);

    bool Scanning() const { return scanning_; }
    bool Reading() const { return reading_; }

private:
    void p_Run();
    void p_ScanDevices();
    void p_ReadDevice();
    // False when stopped during the pause.
    bool p_Pause(int ms);
    // The device's readings end (it left, or another took its place); the readings lock is held.
    void p_EndReadingsLocked();
    // A port left out after a failed open is listed again once its path has gone and come back.
    void p_ReturnDroppedPorts();

    const SerialTiming timing_;
    const SerialPortSource portSource_;
    static constexpr size_t kBufferSize = 1024;

    mutable std::mutex portListLock_;
    std::vector<zplat::SerialPortEntry> portList_;
    struct DroppedPort {
        zplat::SerialPortEntry entry;
        bool gone = false;  // its path was seen missing since it was left out
    };
    std::vector<DroppedPort> dropped_;

    std::mutex portLock_;
    zplat::SerialPort port_;
    std::string portName_;

    std::mutex readingsLock_;
    std::string deviceKind_;
    PC303Readings pc303_;
    Rad97Readings rad97_;
    ReportingPace pace_;

    std::mutex runLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
    std::atomic<bool> scanning_{false};
    std::atomic<bool> reading_{false};
    std::atomic<bool> running_{false};

    zplat::TtyMonitor monitor_;
};

// Rebuilds the list of the process's device object.
void EnumerateSerialPorts();
