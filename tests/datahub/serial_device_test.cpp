// The device side on pseudo-terminals that play the devices: probing order, identification,
// reading across reads, an unplugged device, and the quiet-read limit.
#include <gtest/gtest.h>

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datahub/SerialPortDevice.h"
#include "support/LogCapture.h"
#include "support/ScriptedUeventSource.h"
#include "support/WaitUntil.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using datahub_test::Bytes;
using datahub_test::DataFile;
using datahub_test::FakeSerialDevice;
using datahub_test::PC303Packet;
using zumi_test::WaitUntil;

// Short reads and pauses: every case still waits for what it looks at, never for a time.
SerialTiming Quick() {
    SerialTiming timing;
    // A read ends at the first lull: bytes the test writes after the port has taken the last
    // ones fall into a read of their own.
    timing.readIntervalMs = 0;
    timing.readTotalMs = 400;
    timing.readPauseMs = 20;
    timing.scanPauseMs = 50;
    return timing;
}

// Stands in for the machine's port list. The paths are captured by value because the returned
// function outlives this call, and the list is built afresh each time, so a port the device has
// dropped comes back when it asks again.
SerialPortSource Ports(std::vector<std::string> paths) {
    return [paths] {
        std::vector<zplat::SerialPortEntry> ports;
        for (auto& path : paths) ports.push_back({path, false});
        return ports;
    };
}

// Its time, 10:11:12, differs from the 10:20:00 written by the split-line case, so the two lines
// cannot be mistaken for each other in the document.
const std::string kRad97Line = "01/02/24 10:11:12 SN=12345 SPO2=097% BPM=072 PI=01.23\r\n";

// The first data byte is the SpO2 and the second the pulse rate, so this packet reads as 95 and
// 75.
std::string Pc303Stream() { return Bytes(PC303Packet(0x53, 0x01, {95, 75, 0, 30, 0})); }

TEST(SerialScan, EveryPortIsTriedAtTheHighRateFirst) {
    // The first port's device speaks at 115200, the second's at 921600: the second wins.
    FakeSerialDevice slow(115200, Pc303Stream());
    FakeSerialDevice fast(921600, kRad97Line);
    ASSERT_TRUE(slow.Ready() && fast.Ready());
    // The slower device is listed first on purpose: a search that tried both rates on one port
    // before moving on would stop at it with 115200.
    SerialPortDevice device(Quick(), Ports({slow.Path(), fast.Path()}));
    device.EnumerateSerialPorts();
    std::string port, kind;
    int baud = 0;
    zumi_test::LogCapture log;
    device.DetectDatahubDevice(port, baud, kind);
    EXPECT_EQ(port, fast.Path());
    EXPECT_EQ(baud, 921600);
    EXPECT_EQ(kind, "Rad97");
    EXPECT_TRUE(log.Has("Datahub SerialPortDevice: Found device: Rad97 in port: " + fast.Path() + ", baudRate: 921600"));
}

TEST(SerialScan, AtOneRateTheFirstListedPortWins) {
    FakeSerialDevice first(115200, Pc303Stream());
    FakeSerialDevice second(115200, kRad97Line);
    ASSERT_TRUE(first.Ready() && second.Ready());
    // Neither device is found at 921600, so the search goes on to 115200, where both could answer
    // and the list order decides.
    SerialPortDevice device(Quick(), Ports({first.Path(), second.Path()}));
    device.EnumerateSerialPorts();
    std::string port, kind;
    int baud = 0;
    device.DetectDatahubDevice(port, baud, kind);
    EXPECT_EQ(port, first.Path());
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(kind, "PC303");
}

TEST(SerialScan, ABadPacketThenAGoodOneIdentifies) {
    auto bad = PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0});
    // XOR with a value other than zero always changes the byte, so the packet is spoilt whatever
    // its last byte was. The good packet follows directly in the same stream and must still be
    // recognised.
    bad.back() ^= 0x33;
    FakeSerialDevice pc303(921600, Bytes(bad) + Pc303Stream());
    ASSERT_TRUE(pc303.Ready());
    SerialPortDevice device(Quick(), Ports({pc303.Path()}));
    device.EnumerateSerialPorts();
    std::string port, kind;
    int baud = 0;
    device.DetectDatahubDevice(port, baud, kind);
    EXPECT_EQ(kind, "PC303");
}

TEST(SerialScan, APortThatCannotBeOpenedIsDroppedUntilTheListIsRebuilt) {
    SerialPortDevice device(Quick(), Ports({"/dev/zumi-no-such-port"}));
    device.EnumerateSerialPorts();
    zumi_test::LogCapture log;
    std::string port, kind;
    int baud = 0;
    device.DetectDatahubDevice(port, baud, kind);
    EXPECT_TRUE(port.empty());
    EXPECT_TRUE(log.Has("Datahub SerialPortDevice: Failed to open port /dev/zumi-no-such-port"));
    EXPECT_TRUE(device.Ports().empty());
    // The failed open has emptied the device's list, so this second search ends with a different
    // message and does not try the path again.
    device.DetectDatahubDevice(port, baud, kind);
    EXPECT_TRUE(log.Has("Datahub SerialPortDevice: No COM ports available."));
    // Asks the port source again, which still names the path: the drop touched the device's own
    // list only.
    device.EnumerateSerialPorts();
    EXPECT_EQ(device.Ports().size(), 1u);
}

TEST(SerialPorts, TheInstallValueNamesAbsolutePathsOnly) {
    // The text mixes semicolon, comma and blanks as separators. Of its four names "relative" does
    // not begin with a slash and is left out, which leaves three.
    const auto ports = SerialPortsFromText("/dev/pts/7; /dev/rfcomm0,relative  /dev/ttyUSB9");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, "/dev/pts/7");
    // Nothing but the rfcomm path marks this port in the text, so the flag is derived from the
    // name.
    EXPECT_TRUE(ports[1].bluetooth);
    EXPECT_EQ(ports[2].path, "/dev/ttyUSB9");
}

TEST(SerialPorts, ATtyArrivingOrLeavingRebuildsTheList) {
    // Atomic, since the list may be rebuilt on another thread while the test polls the count. It
    // is declared before the device, whose port source refers to it, and so outlives it.
    std::atomic<int> builds{0};
    SerialPortDevice device(Quick(), [&builds] {
        ++builds;
        return std::vector<zplat::SerialPortEntry>{};
    });
    auto source = std::make_unique<zumi_test::ScriptedUeventSource>();
    // Kept because ownership of the source moves to the device below; the script is used only
    // while the device is still watching.
    zumi_test::ScriptedUeventSource* script = source.get();
    // EnumerateSerialPorts is not called in this case, so the builds counted come from the
    // watching.
    device.StartWatchingPorts(std::move(source));
    // A camera, and a tty announced by a sender other than the kernel: neither counts.
    script->Send(zumi_test::KernelUevent("add", "video4linux", "video0"));
    script->Send(zumi_test::KernelUevent("add", "tty", "ttyUSB0", 188, 4242));
    script->Send(zumi_test::KernelUevent("add", "tty", "ttyUSB0", 188));
    ASSERT_TRUE(WaitUntil([&] { return builds >= 1; }));
    EXPECT_EQ(builds, 1);
    script->Send(zumi_test::KernelUevent("remove", "tty", "ttyUSB0", 188));
    ASSERT_TRUE(WaitUntil([&] { return builds >= 2; }));
    device.Stop();
    // Four events were sent and two count, one arrival and one removal. Had the camera or the
    // foreign tty event counted as well, the number would be higher by now.
    EXPECT_EQ(builds, 2);
}

// Gives the document as compact text. Without indentation jsoncpp writes no blanks around the
// colon, which searches such as "value":95 depend on.
std::string Document(SerialPortDevice& device) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, device.BuildDocument());
}

TEST(SerialReader, LinesSplitAcrossReadsAreReadWhole) {
    FakeSerialDevice rad97(921600, kRad97Line);
    ASSERT_TRUE(rad97.Ready());
    SerialPortDevice device(Quick(), Ports({rad97.Path()}));
    device.EnumerateSerialPorts();
    device.StartScanning();
    // Bytes are written only once the device is being read; earlier ones could be used up by the
    // search that identifies it.
    ASSERT_TRUE(WaitUntil([&] { return device.Reading(); }));
    // Silences the device's own line, so that the two halves written below are all the reader
    // gets.
    rad97.Say("", false);
    // Cut inside the SpO2 item: read apart, neither half would give the reading.
    const std::string line = "01/02/24 10:20:00 SN=12345 SPO2=088% BPM=061\r\n";
    // Six characters past the start of "SPO2=0", so the first half ends with the 0 and the second
    // starts with "88% BPM=061".
    const size_t cut = line.find("SPO2=0") + 6;
    // Waiting until the first half has been taken keeps both halves from arriving in one read,
    // which would leave the joining untested.
    ASSERT_TRUE(rad97.WriteAndWaitRead(line.substr(0, cut)));
    ASSERT_TRUE(rad97.WriteAndWaitRead(line.substr(cut)));
    // This time occurs only in the line written here, so the wait cannot be met by the line that
    // identified the device.
    ASSERT_TRUE(WaitUntil([&] { return Document(device).find("\"time\":\"10:20:00\"") != std::string::npos; }))
        << Document(device);
    const Json::Value document = device.BuildDocument();
    EXPECT_EQ(document[0]["data"]["vital_spo2"]["value"], 88);
    EXPECT_EQ(document[0]["data"]["vital_hr"]["value"], 61);
    device.Stop();
}

TEST(SerialReader, PacketsSplitAcrossReadsAreReadWhole) {
    FakeSerialDevice pc303(115200, Pc303Stream());
    ASSERT_TRUE(pc303.Ready());
    SerialPortDevice device(Quick(), Ports({pc303.Path()}));
    device.EnumerateSerialPorts();
    device.StartScanning();
    ASSERT_TRUE(WaitUntil([&] { return device.Reading(); }));
    pc303.Say("", false);
    // Of the data bytes the second, 131, and the fourth, 85, make up the blood pressure text
    // "131/85" searched for below.
    const std::string packet = Bytes(PC303Packet(0x43, 0x01, {0x00, 131, 97, 85, 66}));
    // Sends the packet repeatedly, cut after byte 1, 5, 9 and so on, so the break falls in a
    // different part of it each time.
    for (size_t cut = 1; cut < packet.size(); cut += 4) {
        ASSERT_TRUE(pc303.WriteAndWaitRead(packet.substr(0, cut)));
        ASSERT_TRUE(pc303.WriteAndWaitRead(packet.substr(cut)));
    }
    ASSERT_TRUE(WaitUntil([&] { return Document(device).find("\"131/85\"") != std::string::npos; })) << Document(device);
    device.Stop();
}

TEST(SerialReader, AnUnpluggedDeviceEndsTheReaderAndTheScanResumes) {
    FakeSerialDevice pc303(921600, Pc303Stream());
    ASSERT_TRUE(pc303.Ready());
    SerialPortDevice device(Quick(), Ports({pc303.Path()}));
    device.EnumerateSerialPorts();
    zumi_test::LogCapture log;
    device.StartScanning();
    // Waits for a value as well as for the reader: the empty document expected later means
    // something only if it held a reading before.
    ASSERT_TRUE(WaitUntil([&] { return device.Reading() && Document(device).find("\"value\":95") != std::string::npos; }))
        << Document(device);
    // Closing the controlling end of the pseudo-terminal plays the part of pulling the plug.
    pc303.CloseMaster();
    ASSERT_TRUE(log.WaitFor("Datahub SerialPortDevice: Error reading from serial port: "));
    // Both must hold together: the search runs again, and the readings of the lost device are
    // gone, leaving the empty array.
    ASSERT_TRUE(WaitUntil([&] { return device.Scanning() && Document(device) == "[]"; })) << Document(device);
    device.Stop();
}

TEST(SerialReader, ADeviceFoundIsAnnounced) {
    FakeSerialDevice rad97(921600, kRad97Line);
    ASSERT_TRUE(rad97.Ready());
    // Guards the list because the notice may be called on a thread of the device's.
    std::mutex lock;
    std::vector<std::string> notices;
    SetDataHubNotice([&](const std::string& caption, const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        notices.push_back(caption + ": " + text);
    });
    SerialPortDevice device(Quick(), Ports({rad97.Path()}));
    device.EnumerateSerialPorts();
    device.StartScanning();
    ASSERT_TRUE(WaitUntil([&] { return device.Reading(); }));
    // Stopped before the list is read without the lock. The notice is then cleared because it is
    // set for the whole process and refers to local variables of this case.
    device.Stop();
    SetDataHubNotice(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Datahub device detected: Detected Datahub device Rad97 in port " + rad97.Path() +
                              " with baudRate 921600");
}

TEST(SerialReader, ANewDeviceIsNeverServedTheReadingsOfTheOneBeforeIt) {
    // The first device reports an SpO2 and is unplugged; the next, on the other port, has not
    // measured anything yet: only its name (a PC303) or a line of dashes (a Rad97).
    struct Case {
        // The last text, seen, is what shows that the second device's own data has reached the
        // document.
        std::string first, second, seen;
        int firstSpo2;
    };
    // In the second row the dashes leave earlier values of a record standing, so a record carried
    // over from the first device would still show 87 and 72.
    const Case cases[] = {
        {Bytes(PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0})), Bytes(PC303Packet(0xFF, 0x01, {'P', 'C', '3', '0', '3'})),
         "\"productID\":\"PC303\"", 97},
        {"01/02/24 10:11:12 SN=12345 SPO2=087% BPM=072 PI=01.23\r\n",
         "01/02/24 10:11:13 SN=67890 SPO2=---% BPM=---\r\n", "\"serialNumber\":\"67890\"", 87},
    };
    for (const Case& c : cases) {
        FakeSerialDevice first(921600, c.first);
        FakeSerialDevice second(921600, c.second);
        ASSERT_TRUE(first.Ready() && second.Ready());
        // Silent at first, so that the search can only settle on the first port. It gets its text
        // back once the first device is gone and the scan has resumed.
        second.Say("", false);
        SerialPortDevice device(Quick(), Ports({first.Path(), second.Path()}));
        device.EnumerateSerialPorts();
        device.StartScanning();
        const std::string firstValue = "\"value\":" + std::to_string(c.firstSpo2);
        ASSERT_TRUE(WaitUntil([&] { return device.Reading() && Document(device).find(firstValue) != std::string::npos; }))
            << Document(device);
        first.CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return device.Scanning(); }));
        second.Say(c.second, true);
        ASSERT_TRUE(WaitUntil([&] { return device.Reading() && Document(device).find(c.seen) != std::string::npos; }))
            << Document(device);
        const Json::Value document = device.BuildDocument();
        // get falls back to 0 where the member is absent, so both a missing value and a zero pass
        // and only the first device's number fails. Both first devices report a pulse rate of 72.
        EXPECT_NE(document[0]["data"]["vital_spo2"].get("value", 0).asInt(), c.firstSpo2) << Document(device);
        EXPECT_NE(document[0]["data"]["vital_hr"].get("value", 0).asInt(), 72) << Document(device);
        device.Stop();
    }
}

TEST(SerialReader, AStreamAtTheDevicesRateIsReadAsItComes) {
    // An oximeter with its waveform on sends a few kilobytes a second. With the reads the
    // device really gets (not the tests' short ones), the port's queue must stay short: a real
    // serial driver holds 4 KiB and drops the rest, and every queued byte delays the values.
    FakeSerialDevice pc303(921600, Pc303Stream());
    ASSERT_TRUE(pc303.Ready());
    SerialPortDevice device(SerialTiming{}, Ports({pc303.Path()}));
    device.EnumerateSerialPorts();
    device.StartScanning();
    ASSERT_TRUE(WaitUntil([&] { return device.Reading(); }));
    pc303.Say("", false);
    // 43 bytes every 10 ms: 4.3 KB/s, SpO2 values running 80 to 99.
    int most = 0;
    uint8_t spo2 = 80;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        std::string chunk;
        for (int i = 0; i < 4; ++i) chunk += Bytes(PC303Packet(0x53, 0x01, {spo2, 72, 0, 25, 0}));
        chunk += Bytes(PC303Packet(0x30, 0x01, {1, 2, 3}));
        spo2 = spo2 == 99 ? 80 : spo2 + 1;
        ASSERT_TRUE(pc303.Write(chunk));
        most = std::max(most, pc303.Waiting());
        // The next step is counted from the planned time, not from the end of the write, so a slow
        // round is caught up and the average rate holds.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    // At the rate given above, eight seconds make about 34 KB, so a reader that keeps losing
    // ground goes past 12 KiB, while a short stall on a busy machine does not.
    EXPECT_LT(most, 12 * 1024) << "the reader fell behind the device";
    // 61 lies outside the 80 to 99 of the loop and is not the 95 of the first stream, so finding
    // it proves that the reader got through to the last packet.
    ASSERT_TRUE(pc303.Write(Bytes(PC303Packet(0x53, 0x01, {61, 72, 0, 25, 0}))));
    ASSERT_TRUE(WaitUntil([&] { return Document(device).find("\"value\":61") != std::string::npos; })) << Document(device);
    device.Stop();
}

// The quiet-read limit, over scripted reads: counts of bytes, 0 for a quiet read.
SerialPortDevice::ReaderEnd ReadScript(std::deque<int> counts, int& readsLeft) {
    SerialTiming timing = Quick();
    timing.readPauseMs = 0;
    // No port source is needed: ReadUntilGone takes its reads from the function passed to it.
    SerialPortDevice device(timing, nullptr);
    const SerialPortDevice::ReaderEnd end = device.ReadUntilGone([&](uint8_t*, size_t) {
        // An exhausted script turns into a failed read, so the call ends even when the quiet limit
        // is not reached, and its result tells the two endings apart.
        if (counts.empty()) return zplat::SerialPort::ReadResult{false, 0, EIO};
        const int count = counts.front();
        counts.pop_front();
        return zplat::SerialPort::ReadResult{true, static_cast<size_t>(count), 0};
    });
    // The reads left over show how far the reader went before it gave up.
    readsLeft = static_cast<int>(counts.size());
    return end;
}

TEST(SerialReader, TenQuietReadsInARowGiveUpAndNineDoNot) {
    struct Case {
        std::deque<int> counts;
        SerialPortDevice::ReaderEnd end;
        int left;
    };
    // The parentheses matter: (9, 0) makes nine zeros, while braces would make the two elements 9
    // and 0.
    std::deque<int> nineThenData(9, 0), pausing;
    nineThenData.push_back(5);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 9; ++i) pausing.push_back(0);
        pausing.push_back(3);
    }
    std::deque<int> ten(10, 0);
    // An eleventh read that must stay untouched: after ten zeros the reader gives up, which leaves
    // exactly this one in the script.
    ten.push_back(4);
    const Case cases[] = {
        {nineThenData, SerialPortDevice::ReaderEnd::ReadFailed, 0},  // read on to the failing read
        {pausing, SerialPortDevice::ReaderEnd::ReadFailed, 0},        // 27 quiet reads in all, never ten in a row
        {ten, SerialPortDevice::ReaderEnd::Quiet, 1},
    };
    for (const Case& c : cases) {
        int left = -1;
        EXPECT_EQ(ReadScript(c.counts, left), c.end);
        EXPECT_EQ(left, c.left);
    }
}

TEST(SerialReader, AQuietDeviceIsGivenUpAndSearchedForAgain) {
    FakeSerialDevice rad97(921600, kRad97Line);
    ASSERT_TRUE(rad97.Ready());
    SerialTiming timing = Quick();
    // Giving up takes ten quiet reads in a row, so the time of one read counts tenfold: about 0.6
    // s here in place of 4 s with the 400 of Quick, pauses aside.
    timing.readTotalMs = 60;
    SerialPortDevice device(timing, Ports({rad97.Path()}));
    device.EnumerateSerialPorts();
    zumi_test::LogCapture log;
    device.StartScanning();
    ASSERT_TRUE(WaitUntil([&] { return device.Reading(); }));
    rad97.Say("", false);
    ASSERT_TRUE(log.WaitFor("Datahub SerialPortDevice: Error reading from serial port, nothing could be read", std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return device.Scanning(); }));
    device.Stop();
}

TEST(SerialReader, TheRecordedStreamsAreRead) {
    // The two recordings differ in both device kind and rate, so the loop takes each kind through
    // search and reading.
    const std::pair<const char*, int> files[] = {{"pc303_stream.bin", 921600}, {"rad97_stream.txt", 115200}};
    for (const auto& [file, rate] : files) {
        const std::string stream = DataFile(file);
        ASSERT_FALSE(stream.empty()) << file;
        FakeSerialDevice player(rate, stream);
        ASSERT_TRUE(player.Ready());
        SerialPortDevice device(Quick(), Ports({player.Path()}));
        device.EnumerateSerialPorts();
        device.StartScanning();
        // While the document is still empty, jsoncpp yields null for the missing element and its
        // members, and null reads as 0 through asInt, so the wait simply goes on.
        ASSERT_TRUE(WaitUntil([&] { return device.BuildDocument()[0]["data"]["vital_spo2"]["value"].asInt() > 0; }))
            << file << " " << Document(device);
        device.Stop();
    }
}

}  // namespace
