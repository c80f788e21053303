// Serial ports: which tty nodes are listed, in which order, and how a read ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/SerialPort.h"

namespace {

// Plain directories stand in for the device nodes, so an entry is picked by its name alone. Other
// terminals are left out, and so is a ttyUSB with no number after it.
TEST(SerialPortList, ListsSerialAdaptersModemsAndBluetoothLinksInNumberOrder) {
    char root[] = "/tmp/zumi-tty-XXXXXX";
    ASSERT_TRUE(mkdtemp(root));
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "rfcomm0", "ttyS0", "console", "tty1", "ttyUSB"})
        ASSERT_EQ(mkdir((std::string(root) + "/" + name).c_str(), 0700), 0);
    // The folder scanned and the prefix of the reported paths are separate arguments, which lets a
    // scratch folder yield /dev paths.
    const auto ports = zplat::ListSerialPorts(root, "/dev");
    std::vector<std::string> paths;
    for (const auto& port : ports) paths.push_back(port.path + (port.bluetooth ? " bluetooth" : ""));
    // Numbers compare as numbers: as plain text, ttyUSB10 would come before ttyUSB2.
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/rfcomm0 bluetooth", "/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
    std::system((std::string("rm -rf ") + root).c_str());
}

TEST(SerialPortRead, EndsAtALullAndFailsOnceTheOtherEndHangsUp) {
    int master = -1, slave = -1;
    char name[128] = {};
    // The test writes to the master end, and the port opens the slave end by its name.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    zplat::SerialPort port;
    int error = 0;
    ASSERT_EQ(port.Open(name, 921600, error), zplat::SerialPort::OpenStep::Ok) << error;
    uint8_t buffer[64];
    // Quiet: the whole read's limit, no bytes, no failure.
    auto result = port.Read(buffer, sizeof buffer, 50, 100);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 0u);
    ASSERT_EQ(write(master, "abc", 3), 3);
    // With so long a total limit, it is the lull after the three bytes that ends this read.
    result = port.Read(buffer, sizeof buffer, 50, 60000);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), result.count), "abc");
    // At most the buffer's size.
    ASSERT_EQ(write(master, "0123456789", 10), 10);
    // Four of the ten bytes fit. The other six must stay queued for the next read.
    result = port.Read(buffer, 4, 50, 60000);
    EXPECT_EQ(result.count, 4u);
    result = port.Read(buffer, sizeof buffer, 50, 60000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), result.count), "456789");
    // Closing the master hangs up the line, which must read as a failure and not as the quiet case
    // above.
    close(master);
    result = port.Read(buffer, sizeof buffer, 50, 60000);
    EXPECT_FALSE(result.ok);
    close(slave);
}

TEST(SerialPortOpen, AMissingPortOrAnUnknownRateFails) {
    zplat::SerialPort port;
    int error = 0;
    EXPECT_EQ(port.Open("/dev/zumi-no-such-tty", 115200, error), zplat::SerialPort::OpenStep::Open);
    EXPECT_EQ(error, ENOENT);
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The terminal itself opens, so the failure belongs to the later step that sets the rate, and
    // the port must not stay open after it.
    EXPECT_EQ(port.Open(name, 12345, error), zplat::SerialPort::OpenStep::SetState);
    EXPECT_FALSE(port.IsOpen());
    close(master);
    close(slave);
}

}  // namespace
