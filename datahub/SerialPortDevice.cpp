/*
 * Finds a serial medical device, reads it on a worker thread and serves its latest readings as
 * JSON. The worker alternates between a scan, which probes ports until one is recognised and
 * opened, and a reader loop, which cuts the bytes into messages and applies them to the records
 * until the device goes. Separate locks guard the port list, the open port, the readings and the
 * run state; no method takes a second of them while holding one, so there is no lock order to
 * keep. Stop ends either phase, and StartScanning may follow it.
 */
#include "datahub/SerialPortDevice.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include <sys/stat.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "datahub/MessageCutter.h"

namespace {

std::mutex g_noticeLock;
DataHubNotice g_notice;

// The rate is the outer loop of a probe pass: ports A and B are tried as A and B at 921600, then A
// and B at 115200. With the default timing a port that opens but stays quiet can cost about a
// second at each rate.
constexpr int kProbeRates[] = {921600, 115200};

}  // namespace

// A new notice takes effect at the next detection, since the scan copies it just before calling
// it.
void SetDataHubNotice(DataHubNotice notice) {
    std::lock_guard<std::mutex> g(g_noticeLock);
    g_notice = std::move(notice);
}

// "/dev/ttyS0; COM3,/dev/rfcomm1" gives two entries: "COM3" has no leading slash and is dropped,
// and the blank after the semicolon only flushes an empty path. A path containing "rfcomm" gets
// the flag that keeps a failed open from taking the port off the list.
std::vector<zplat::SerialPortEntry> SerialPortsFromText(const std::string& text) {
    std::vector<zplat::SerialPortEntry> ports;
    std::string path;
    const auto flush = [&] {
        if (!path.empty() && path[0] == '/') ports.push_back({path, path.find("rfcomm") != std::string::npos});
        path.clear();
    };
    for (char c : text) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            flush();
        else
            path.push_back(c);
    }
    // The last path has no separator after it, so it needs a flush of its own.
    flush();
    return ports;
}

std::vector<zplat::SerialPortEntry> DefaultSerialPorts() {
    std::vector<zplat::SerialPortEntry> ports = zplat::ListSerialPorts();
    std::string named;
    if (ReadClientRegistryStringSilently("DataHubSerialPorts", named)) {
        for (auto& extra : SerialPortsFromText(named)) {
            bool listed = false;
            // The check runs against the growing list, so a path named twice in the install value
            // is added once as well. Named ports come after the system's and are probed after
            // them.
            for (auto& port : ports) listed = listed || port.path == extra.path;
            if (!listed) ports.push_back(extra);
        }
    }
    return ports;
}

// Called at most once per read, however many messages it brought, so the gaps are times between
// reads. The first call only sets the starting point; later ones fill a ring of kGaps entries,
// where the ninth gap overwrites the first and a slow spell is forgotten.
void ReportingPace::Heard(Clock::time_point at) {
    if (heard_) {
        gaps_[next_] = at - last_;
        next_ = (next_ + 1) % kGaps;
        count_ = std::min(count_ + 1, kGaps);
    }
    heard_ = true;
    last_ = at;
}

// With a floor of 2000 ms, a longest gap of 3 s makes the device silent after more than 6 s, while
// a longest gap of 0.5 s would give 1 s and the floor holds instead.
bool ReportingPace::SilentAt(Clock::time_point now, std::chrono::milliseconds floor) const {
    if (!heard_ || count_ == 0) return false;
    Clock::duration longest{0};
    for (size_t i = 0; i < count_; ++i) longest = std::max(longest, gaps_[i]);
    return now - last_ > std::max<Clock::duration>(2 * longest, floor);
}

SerialPortDevice& SerialPortDevice::Instance() {
    static SerialPortDevice device;
    return device;
}

void EnumerateSerialPorts() { SerialPortDevice::Instance().EnumerateSerialPorts(); }

SerialPortDevice::SerialPortDevice(SerialTiming timing, SerialPortSource ports)
    : timing_(timing), portSource_(std::move(ports)) {}

// The worker and the port monitor's callback both use this object, and destroying a std::thread
// that is still joinable ends the process, so both are stopped before any member goes.
SerialPortDevice::~SerialPortDevice() { Stop(); }

void SerialPortDevice::EnumerateSerialPorts() {
    // The source runs before the lock is taken, so a slow listing does not hold up Ports(). A null
    // source gives an empty list, which is what the scan's probe objects use.
    std::vector<zplat::SerialPortEntry> ports = portSource_ ? portSource_() : std::vector<zplat::SerialPortEntry>{};
    std::lock_guard<std::mutex> g(portListLock_);
    portList_ = std::move(ports);
    // The fresh list replaces every decision about left-out ports: one that failed to open before
    // is tried again if the source still names it.
    dropped_.clear();
}

void SerialPortDevice::p_ReturnDroppedPorts() {
    std::vector<std::string> back;
    {
        std::lock_guard<std::mutex> g(portListLock_);
        // A node that cannot be opened stays out (it would fail and be logged every pass); one
        // that went away and is there again is a device plugged in anew, which for a path the
        // install value names (a pseudo-terminal, a link) no tty announcement reports.
        std::erase_if(dropped_, [&](DroppedPort& dropped) {
            struct stat node {};
            // stat follows symbolic links, so a link whose target has disappeared counts as gone
            // too. Two passes are needed: one that finds the path missing and sets `gone`, and a
            // later one that finds it back.
            if (::stat(dropped.entry.path.c_str(), &node) != 0) {
                dropped.gone = true;
                return false;
            }
            if (!dropped.gone) return false;
            bool listed = false;
            for (const auto& entry : portList_) listed = listed || entry.path == dropped.entry.path;
            if (!listed) portList_.push_back(dropped.entry);
            back.push_back(dropped.entry.path);
            return true;
        });
    }
    for (const auto& path : back)
        zumiLog((ZumiFormat("Datahub SerialPortDevice: port %1% is there again and is probed") % path).str(), 2);
}

std::vector<zplat::SerialPortEntry> SerialPortDevice::Ports() const {
    std::lock_guard<std::mutex> g(portListLock_);
    return portList_;
}

// `logFailures` is false when the scan reopens a port it has just recognised, because the scan
// then logs that failure itself.
bool SerialPortDevice::OpenPort(const zplat::SerialPortEntry& port, int baud, bool logFailures) {
    std::lock_guard<std::mutex> g(portLock_);
    int error = 0;
    switch (port_.Open(port.path, baud, error)) {
        case zplat::SerialPort::OpenStep::Ok:
            portName_ = port.path;
            return true;
        case zplat::SerialPort::OpenStep::Open:
            if (logFailures) {
                zumiLog((ZumiFormat("Datahub SerialPortDevice: Failed to open port %1%") % port.path).str(), 0);
                if (error == EACCES || error == EPERM)
                    zumiLog((ZumiFormat("Datahub SerialPortDevice: %1% may not be opened by this user (not in the "
                                        "group \"dialout\"?)") % port.path).str(), 0);
            }
            return false;
        case zplat::SerialPort::OpenStep::GetState:
            if (logFailures) zumiLog("Datahub SerialPortDevice: Failed to get current serial state", 0);
            return false;
        case zplat::SerialPort::OpenStep::SetState:
            if (logFailures) zumiLog("Datahub SerialPortDevice: Failed to set serial port parameters", 0);
            return false;
    }
    return false;
}

void SerialPortDevice::ClosePort() {
    std::lock_guard<std::mutex> g(portLock_);
    port_.Close();
}

std::string SerialPortDevice::IdentifyDevice() {
    std::lock_guard<std::mutex> g(portLock_);
    std::vector<uint8_t> buffer(kBufferSize, 0);
    const auto result = port_.Read(buffer.data(), buffer.size(), timing_.readIntervalMs, timing_.readTotalMs);
    // Bytes that came in before a read error are still examined; only an error with nothing read
    // ends here.
    if (!result.ok && result.count == 0) return {};
    if (HoldsRad97Record(buffer.data(), result.count)) return "Rad97";
    if (HoldsPC303Packet(buffer.data(), result.count)) return "PC303";
    return {};
}

// An empty `portName` is the sign of failure, whether nothing was found or Stop came in between;
// `baud` and `kind` are then not to be relied on.
void SerialPortDevice::DetectDatahubDevice(std::string& portName, int& baud, std::string& kind) {
    p_ReturnDroppedPorts();
    // A copy, so the list can be rebuilt while the ports are being probed.
    const std::vector<zplat::SerialPortEntry> ports = Ports();
    if (ports.empty()) {
        zumiLog("Datahub SerialPortDevice: No COM ports available.", 2);
        portName.clear();
        return;
    }
    std::set<std::string> failed;
    for (const int rate : kProbeRates) {
        for (const auto& entry : ports) {
            {
                std::lock_guard<std::mutex> g(runLock_);
                // Checked before each port, so Stop waits for at most the probe in progress and
                // not for the whole pass.
                if (stop_) {
                    portName.clear();
                    return;
                }
            }
            // A separate object probes the port, so this one's port stays untouched. The probe
            // closes its port before the result is returned, and p_ScanDevices then opens it again
            // for reading.
            SerialPortDevice probe(timing_, nullptr);
            if (!probe.OpenPort(entry, rate, true)) {
                if (!entry.bluetooth) failed.insert(entry.path);
                continue;
            }
            const std::string seen = probe.IdentifyDevice();
            probe.ClosePort();
            if (seen.empty()) continue;
            kind = seen;
            portName = entry.path;
            baud = rate;
            zumiLog((ZumiFormat("Datahub SerialPortDevice: Found device: %1% in port: %2%, baudRate: %3%") % kind %
                     portName % baud).str(), 2);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> g(portListLock_);
        // Reached only when the pass recognised no device; a pass that finds one returns earlier
        // and leaves failed ports listed. A failed open at either rate is enough to leave a port
        // out.
        std::erase_if(portList_, [this, &failed](const zplat::SerialPortEntry& e) {
            if (failed.count(e.path) == 0) return false;
            dropped_.push_back({e, false});
            return true;
        });
    }
    portName.clear();
}

// `running_` stays true until Stop has joined the worker, so a call made while Stop is waiting
// does nothing and cannot reset `stop_` under a thread that is still ending.
void SerialPortDevice::StartScanning() {
    std::lock_guard<std::mutex> g(runLock_);
    if (running_) return;
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    running_ = true;
    worker_ = std::thread([this] { p_Run(); });
}

void SerialPortDevice::Stop() {
    monitor_.Stop();
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(runLock_);
        stop_ = true;
        // Moving the thread out lets a second Stop find nothing to join. The join happens without
        // `runLock_`, which the worker needs to see `stop_`. Stop must not be called on the worker
        // itself, for example from the notice, as a thread cannot join itself.
        worker = std::move(worker_);
    }
    wake_.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> g(runLock_);
    running_ = false;
}

void SerialPortDevice::StartWatchingPorts(std::unique_ptr<zplat::UeventSource> source) {
    std::string why;
    if (!monitor_.Start([this] { EnumerateSerialPorts(); }, std::move(source), &why))
        zumiLog("Datahub SerialPortDevice: serial ports arriving or leaving are not seen (" + why +
                    "); the list is rebuilt only at start", 0);
}

bool SerialPortDevice::p_Pause(int ms) {
    std::unique_lock<std::mutex> g(runLock_);
    // The predicate covers a stop set before the wait began as well as spurious wake-ups, so true
    // means that the full pause has passed.
    return !wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void SerialPortDevice::p_Run() {
    for (;;) {
        scanning_ = true;
        p_ScanDevices();
        scanning_ = false;
        {
            std::lock_guard<std::mutex> g(runLock_);
            // p_ScanDevices returns both for an opened device and for a stop, so the flag decides
            // which it was.
            if (stop_) break;
        }
        reading_ = true;
        p_ReadDevice();
        reading_ = false;
        {
            std::lock_guard<std::mutex> g(runLock_);
            if (stop_) break;
        }
    }
}

void SerialPortDevice::p_ScanDevices() {
    for (;;) {
        std::string portName, kind;
        int baud = 0;
        DetectDatahubDevice(portName, baud, kind);
        {
            // A scan runs only while no device is read: whatever the records hold is the last
            // device's, and serving it under the next device's name would pass one patient's
            // readings off as another's.
            std::lock_guard<std::mutex> g(readingsLock_);
            // The kind and the emptied records change under one lock, so a document never pairs
            // the new kind with old values.
            deviceKind_ = portName.empty() ? std::string() : kind;
            p_EndReadingsLocked();
        }
        if (!portName.empty()) {
            if (OpenPort({portName, false}, baud, false)) {
                const std::string caption = "Datahub device detected";
                const std::string text = "Detected Datahub device " + kind + " in port " + portName + " with baudRate " +
                                         std::to_string(baud);
                DataHubNotice notice;
                {
                    std::lock_guard<std::mutex> g(g_noticeLock);
                    // Copied out so that the callback runs without the lock and may itself call
                    // SetDataHubNotice.
                    notice = g_notice;
                }
                if (notice)
                    notice(caption, text);
                else
                    zumiLog("Datahub SerialPortDevice: " + text, 2);
                return;
            }
            zumiLog((ZumiFormat("Datahub SerialPortDevice:: Couldn't open serial COM Port device in port %1% with "
                                "baudrate %2%") % portName % baud).str(), 2);
        }
        if (!p_Pause(timing_.scanPauseMs)) return;
    }
}

SerialPortDevice::ReaderEnd SerialPortDevice::ReadUntilGone(const ReadFunction& read) {
    // The cutters live as long as this loop, so a message split over two reads is completed by the
    // second, and no partial message is carried over to the next device.
    PC303PacketCutter packets;
    Rad97LineCutter lines;
    std::vector<uint8_t> buffer(kBufferSize);
    int quiet = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(runLock_);
            if (stop_) return ReaderEnd::Stopped;
        }
        const zplat::SerialPort::ReadResult result = read(buffer.data(), buffer.size());
        const auto now = ReportingPace::Clock::now();
        std::string kind;
        {
            // Before this read's messages: a device silent past its pace has gone, and what
            // speaks now (the next monitor behind the same adapter) starts with nothing of it.
            std::lock_guard<std::mutex> g(readingsLock_);
            if (pace_.SilentAt(now, std::chrono::milliseconds(timing_.silenceFloorMs))) p_EndReadingsLocked();
            kind = deviceKind_;
        }
        if (result.count > 0) {
            // Only quiet reads in a row count: a device that pauses now and then stays.
            quiet = 0;
            size_t messages = 0;
            if (kind == "Rad97")
                lines.Feed(buffer.data(), result.count, [this, &messages](const std::string& line) {
                    // Locked per message and not per read, so BuildDocument can get in between two
                    // messages.
                    std::lock_guard<std::mutex> g(readingsLock_);
                    ParseRad97Record(line);
                    ++messages;
                });
            else if (kind == "PC303")
                packets.Feed(buffer.data(), result.count, [this, &messages](const std::vector<uint8_t>& packet) {
                    std::lock_guard<std::mutex> g(readingsLock_);
                    ParsePC303Packet(packet);
                    ++messages;
                });
            // Only whole messages count for the pace. Bytes that form none still reset `quiet`, so
            // the port stays open, but the readings end once the pace is overrun. If a message in
            // this read began a new record, this is the new device's first report.
            if (messages > 0) {
                std::lock_guard<std::mutex> g(readingsLock_);
                pace_.Heard(now);
            }
        }
        // Tested after the bytes are handled, so messages that arrived together with the error are
        // still applied.
        if (!result.ok) {
            zumiLog((ZumiFormat("Datahub SerialPortDevice: Error reading from serial port: %1%") % result.error).str(), 2);
            return ReaderEnd::ReadFailed;
        }
        // With a limit of 10, nine empty reads followed by one byte start the count again at zero.
        if (result.count == 0 && ++quiet >= timing_.quietReadLimit) {
            zumiLog("Datahub SerialPortDevice: Error reading from serial port, nothing could be read", 2);
            return ReaderEnd::Quiet;
        }
        if (timing_.readPauseMs > 0 && !p_Pause(timing_.readPauseMs)) return ReaderEnd::Stopped;
    }
}

void SerialPortDevice::p_ReadDevice() {
    ReadUntilGone([this](uint8_t* buffer, size_t size) {
        std::lock_guard<std::mutex> g(portLock_);
        return port_.Read(buffer, size, timing_.readIntervalMs, timing_.readTotalMs);
    });
    {
        // The device is gone (unplugged, quiet, or the hub stops): none of its readings is
        // served while the scan looks for the next one, which may take seconds a port.
        std::lock_guard<std::mutex> g(readingsLock_);
        deviceKind_.clear();
        p_EndReadingsLocked();
    }
    ClosePort();
}

// `deviceKind_` is left as it is: the reader still needs it to choose a cutter when another
// monitor of the same kind follows on the port. Callers for which the device itself is gone clear
// it themselves.
void SerialPortDevice::p_EndReadingsLocked() {
    pc303_ = PC303Readings{};
    rad97_ = Rad97Readings{};
    pace_.Reset();
}

void SerialPortDevice::ParsePC303Packet(const std::vector<uint8_t>& packet) {
    const std::optional<std::string> id = PC303ProductId(packet);
    // Compared before the packet is applied, so the new monitor's first values land in an empty
    // record. A packet without an ID, or a record that has none yet, changes nothing here.
    if (id && pc303_.productId && *pc303_.productId != *id) p_EndReadingsLocked();
    ApplyPC303Packet(pc303_, packet, static_cast<int64_t>(std::time(nullptr)));
}

void SerialPortDevice::ParseRad97Record(const std::string& line) {
    const std::string serial = Rad97SerialNumber(line);
    // With "1001" in the record, a line holding SN=1002 empties it and is then parsed into the
    // empty record; a line without a serial number counts as the same monitor's.
    if (!serial.empty() && !rad97_.serialNumber.empty() && serial != rad97_.serialNumber) p_EndReadingsLocked();
    ParseRad97Line(line, rad97_);
}

Json::Value SerialPortDevice::BuildDocument() {
    Json::Value document(Json::arrayValue);
    std::lock_guard<std::mutex> g(readingsLock_);
    // Checked here as well as in the reader, which may be waiting inside a read when the pace is
    // overrun. The kind remains, so the device's object is then built from an empty record.
    if (pace_.SilentAt(ReportingPace::Clock::now(), std::chrono::milliseconds(timing_.silenceFloorMs)))
        p_EndReadingsLocked();
    if (deviceKind_ == "Rad97") BuildRad97Json(document, rad97_);
    if (deviceKind_ == "PC303") BuildPC303Json(document, pc303_, std::time(nullptr));
    return document;
}
