#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Tools/Windows/zumiSystemInfo.h"

namespace fs = std::filesystem;

namespace {

TEST(CpuLoad, SamplesGiveLoadOrKeepThePreviousOne) {
    struct Step { uint64_t idle; uint64_t time; int load; };
    const Step steps[] = {
        {1000000, 50000000, 0},    // first sample only primes
        {4000000, 60000000, 70},   // 3,000,000 idle in 10,000,000: 70 %
        {4000000, 70000000, 100},  // no idle at all while time passed: fully loaded
        {4500000, 80000000, 95},
        {9000000, 81000000, 95},   // more idle than elapsed time: kept
        {8000000, 90000000, 95},   // idle counter went backwards: kept
        {8500000, 90000000, 95},   // time did not move: kept
        {9000000, 100000000, 95},  // 500,000 idle in 10,000,000
    };
    CpuLoadState state;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        EXPECT_EQ(s.load, UpdateCpuLoad(state, s.idle, s.time));
    }
}

TEST(CpuLoad, ProcStatPairGivesLoad) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const std::string first = "cpu  1000 0 500 8000 500 0 0 0 0 0\ncpu0 1 2 3 4\nintr 5\n";
    const std::string second = "cpu  1200 0 600 8500 700 0 0 0 10 0\ncpu0 1 2 3 4\n";  // guest already counted in user
    zplat::CpuTimes a, b;
    ASSERT_TRUE(zplat::ParseProcStat(first, a));
    ASSERT_TRUE(zplat::ParseProcStat(second, b));
    EXPECT_EQ(8500u, a.idle);
    EXPECT_EQ(10000u, a.total);
    CpuLoadState state;
    UpdateCpuLoad(state, a.idle, a.total);
    EXPECT_EQ(30, UpdateCpuLoad(state, b.idle, b.total));  // 700 idle of 1000 ticks

    zplat::CpuTimes c;
    EXPECT_FALSE(zplat::ParseProcStat("cpu0 1 2 3 4\n", c));
    EXPECT_FALSE(zplat::ParseProcStat("cpu  1 2\n", c));
    EXPECT_FALSE(zplat::ParseProcStat("", c));
}

TEST(CpuLoad, PollThreadSamplesAndStopsPromptly) {
    std::atomic<int> load{0};
    std::atomic<uint64_t> n{0};
    std::atomic<int> reads{0};
    {
        // Each sample: 3 idle in 10 ticks.
        CpuPoller poller([&](zplat::CpuTimes& t) {
            const uint64_t i = ++n;
            t.idle = 1000 + 3 * i;
            t.total = 10000 + 10 * i;
            ++reads;
            return true;
        }, std::chrono::milliseconds(1), load);
        ASSERT_TRUE(poller.Start());
        EXPECT_FALSE(poller.Start());
        while (load.load() != 70) std::this_thread::yield();
        EXPECT_TRUE(poller.Running());
        poller.Stop();
        EXPECT_FALSE(poller.Running());
    }
    // With an hour between samples, Stop returns only because the wait is woken.
    CpuPoller slow([&](zplat::CpuTimes& t) { t.idle = 1; t.total = 1; ++reads; return true; },
                   std::chrono::hours(1), load);
    reads = 0;
    ASSERT_TRUE(slow.Start());
    while (reads.load() < 2) std::this_thread::yield();  // the first sample and the loop's first
    slow.Stop();
    EXPECT_EQ(2, reads.load());

    // Counters that cannot be read end the thread at once, and Stop still joins it.
    CpuPoller broken([](zplat::CpuTimes&) { return false; }, std::chrono::hours(1), load);
    ASSERT_TRUE(broken.Start());
    broken.Stop();
    EXPECT_FALSE(broken.Running());
}

TEST(CpuLoad, ProcessPollerStartsAndStops) {
    StartPollCpuThread();
    StartPollCpuThread();  // once only
    StopPollCpuThread();
    StopPollCpuThread();
}

class DmiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zumi-dmi-test.XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Put(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    fs::path dir_;
};

TEST_F(DmiTest, MakerAndModelOrNotSet) {
    ComputerSystemInfo none = ReadComputerSystemInfo((dir_ / "missing").string());
    EXPECT_EQ("Not set", none.manufacturer);
    EXPECT_EQ("Not set", none.model);

    Put("sys_vendor", "LENOVO\n");
    Put("product_name", "  \n");  // an empty model reads as missing
    ComputerSystemInfo info = ReadComputerSystemInfo(dir_.string());
    EXPECT_EQ("LENOVO", info.manufacturer);
    EXPECT_EQ("Not set", info.model);
}

TEST(OsText, ReleaseVariants) {
    zplat::KernelInfo kernel{"Linux", "6.1.0-18-amd64", "x86_64"};
    struct Case { const char* text; const char* name; };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
         "Debian GNU/Linux 12 (bookworm) 64-bit (6.1.0-18-amd64)"},
        {"# comment\nNAME='Fedora Linux'\nVERSION=\"39 (Workstation Edition)\"\n",
         "Fedora Linux 39 (Workstation Edition) 64-bit (6.1.0-18-amd64)"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x 64-bit (6.1.0-18-amd64)"},
        {"PRETTY_NAME=Alpine\\ Linux\n", "Alpine Linux 64-bit (6.1.0-18-amd64)"},
        {"ID=debian\n", ""},
        {"garbage without equals\n=\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, ComposeOsName(zplat::ParseOsRelease(c.text), kernel)) << c.text;
    }
    zplat::KernelInfo arm{"Linux", "5.10.0", "armv7l"};
    EXPECT_EQ("X 32-bit (5.10.0)", ComposeOsName({{"PRETTY_NAME", "X"}}, arm));
    EXPECT_EQ("Win: 6, 1, 0, 0, Linux 6.1.0-18-amd64", ComposeVersionFallback(kernel));
}

TEST(OsText, VersionTextIsCutToTheBuffer) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(0, GetWindowsVersionText(out, sizeof out));
    EXPECT_LE(std::strlen(out), 15u);
    EXPECT_EQ(-1, GetWindowsVersionText(nullptr, 16));
    EXPECT_EQ(-1, GetWindowsVersionText(out, 0));
}

TEST(MachineFacts, ArchitectureAndInstallKind) {
    struct Case { const char* machine; size_t pointer; int result; const char* text; };
    const Case cases[] = {
        {"x86_64", 8, 0, "AMD64"}, {"x86_64", 4, 0, "Intel"}, {"i686", 4, 0, "Intel"},
        {"ia64", 8, 0, "IA64"},    {"aarch64", 8, -1, "Unknown"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(c.result, ArchitectureText(c.machine, c.pointer, text)) << c.machine;
        EXPECT_EQ(c.text, text) << c.machine;
    }
    EXPECT_TRUE(IsSystemInstallPath("/usr/bin/zumi"));
    EXPECT_TRUE(IsSystemInstallPath("/opt/zumi/zumi"));
    EXPECT_FALSE(IsSystemInstallPath("/home/u/usr/zumi"));
    EXPECT_FALSE(IsSystemInstallPath("/usrlocal/zumi"));
    EXPECT_FALSE(IsSystemInstallPath(""));
    EXPECT_GT(GetTotalMemory(), 0);
    EXPECT_EQ("com.zumi.Zumi.Windows", GetAppId());
    EXPECT_EQ("Win", GetPlatformName());
}

}  // namespace
