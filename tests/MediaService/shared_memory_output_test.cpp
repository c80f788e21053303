// The shared-memory video output as another program sees it: a reader process opens the
// mapping by name, finds it private to the user (0600), reads the BGR pattern back and sees
// the ring's rule (three buffers, the fourth frame dropped while it reads nothing). A mapping
// of the same name that is not ours is refused and left untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSHM.h"
#include "ApplicationLayer/zumiSharedMemoryService.h"
#include "MediaService/zumiVideoSample.h"
#include "Platform/SharedMemory.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kShmW = 64, kShmH = 32;

// A pattern whose colour changes across the picture: Y rises left to right, U and V top to
// bottom, so a swapped channel, a flipped row or a wrong stride all show.
struct ShmPattern {
    std::vector<uint8_t> y, u, v;
    ShmPattern(uint8_t frame) : y(kShmW * kShmH), u(kShmW * kShmH / 4), v(kShmW * kShmH / 4) {
        for (int r = 0; r < kShmH; ++r)
            for (int c = 0; c < kShmW; ++c) y[r * kShmW + c] = static_cast<uint8_t>(40 + c * 2 + frame);
        for (int r = 0; r < kShmH / 2; ++r)
            for (int c = 0; c < kShmW / 2; ++c) {
                u[r * kShmW / 2 + c] = static_cast<uint8_t>(90 + r * 3);
                v[r * kShmW / 2 + c] = static_cast<uint8_t>(170 - r * 3);
            }
    }
    void Fill(ZumiVideoSample& s) {
        s.VideoFormat()->Width = kShmW;
        s.VideoFormat()->Height = kShmH;
        s.VideoFormat()->ColorSpace = IYUV;
        s.SetData({y.data(), u.data(), v.data()}, {kShmW * kShmH, kShmW * kShmH / 4, kShmW * kShmH / 4}, {kShmW, kShmW / 2, kShmW / 2});
    }
    // BT.601 limited range, as libyuv converts.
    void ExpectedBGR(int r, int c, int out[3]) const {
        const double Y = 1.164 * (y[r * kShmW + c] - 16);
        const double U = u[(r / 2) * kShmW / 2 + c / 2] - 128;
        const double V = v[(r / 2) * kShmW / 2 + c / 2] - 128;
        auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x + 0.5); };
        out[0] = clamp(Y + 2.018 * U);
        out[1] = clamp(Y - 0.391 * U - 0.813 * V);
        out[2] = clamp(Y + 1.596 * V);
    }
};

class SharedMemoryOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = "zumi-test-" + std::to_string(getpid()) + "-";
        zplat::SetSharedObjectPrefixForTesting(prefix);
        ZumiRuntimeSettings::Instance().videoToShm = true;
        ZumiSharedMemoryService::StartService();
        service = ZumiSharedMemoryService::Instance();
    }
    void TearDown() override {
        service.reset();
        if (auto s = ZumiSharedMemoryService::Instance()) s->StopService();
        ZumiRuntimeSettings::Instance().videoToShm = false;
        zplat::SetSharedObjectPrefixForTesting("");
    }
    // Runs the check in a process of its own, as the other program would; its exit code
    // is the number of the first failed check (0: all held).
    int InReader(const std::function<int()>& check) {
        const pid_t pid = fork();
        if (pid == 0) _exit(check());
        const auto end = std::chrono::steady_clock::now() + 30s;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(2ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    std::string Path() const { return "/" + prefix + "Zumi Shared Memory"; }

    std::string prefix;
    std::shared_ptr<ZumiSharedMemoryService> service;
};

TEST_F(SharedMemoryOutputTest, AReaderFindsThePrivateMappingTheBgrFramesAndTheRingRule) {
    ASSERT_TRUE(service->CreateSHM(3));
    ZumiVideoSHM sink(false);
    sink.SetUsername("carol");
    bool accepted[4];
    for (int f = 0; f < 4; ++f) {
        ShmPattern p(static_cast<uint8_t>(f * 10));
        ZumiVideoSample s;
        p.Fill(s);
        sink.OnSample(nullptr, s);
        accepted[f] = service->GetVideoOutputHeader(sink.Id())->writeCount == f;
    }
    EXPECT_TRUE(accepted[0] && accepted[1] && accepted[2]);
    EXPECT_FALSE(accepted[3]);
    const int id = sink.Id();
    ASSERT_EQ(id, 0);
    const std::string path = Path();
    const int result = InReader([&]() -> int {
        const int fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd < 0) return 1;
        struct stat st {};
        if (fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600 || st.st_uid != geteuid()) return 2;
        const size_t size = zumishm::MappingSize(3);
        if (static_cast<size_t>(st.st_size) != size) return 3;
        auto* view = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (view == MAP_FAILED) return 4;
        auto* global = reinterpret_cast<zumishm::GlobalHeader*>(view);
        auto* h = reinterpret_cast<zumishm::VideoOutputHeader*>(view + zumishm::kOutputHeadersAt);
        if (global->buffers != 3 || std::strcmp(h->username, "carol") != 0 || h->stopped != 0) return 5;
        if (h->width != kShmW || h->height != kShmH || h->writeCount != 2 || h->readCount != -1) return 6;
        auto event = zplat::SharedEvent::Open(zumishm::NumberedName(zumishm::kVidWrittenEvent, 0), nullptr);
        if (!event || !event->Wait(0)) return 7;
        for (int f = 0; f < 3; ++f) {
            const uint8_t* buffer = view + zumishm::kBuffersAt + static_cast<size_t>(f) * zumishm::kBufferSize;
            ShmPattern p(static_cast<uint8_t>(f * 10));
            for (int r = 0; r < kShmH; ++r)
                for (int c = 0; c < kShmW; ++c) {
                    int want[3];
                    p.ExpectedBGR(r, c, want);
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(buffer[(r * kShmW + c) * 3 + k] - want[k]) > 3) return 10 + f;
                }
        }
        // The reader consumes frame 0: one buffer is free again.
        h->readCount = 0;
        return 0;
    });
    EXPECT_EQ(result, 0);
    ShmPattern p(99);
    ZumiVideoSample s;
    p.Fill(s);
    sink.OnSample(nullptr, s);
    EXPECT_EQ(service->GetVideoOutputHeader(id)->writeCount, 3);
    sink.Uninitialize();
    EXPECT_EQ(service->GetVideoOutputHeader(id)->stopped, 1);
    EXPECT_EQ(service->GetVideoOutputHeader(id)->username[0], '\0');
}

TEST_F(SharedMemoryOutputTest, AForeignMappingIsRefusedAndLeftAlone) {
    // Another owner's object, or one others may read, looks the same from here: not ours.
    const int fd = shm_open(Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    auto* bytes = static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    bytes[0] = 0x5a;
    zumi_test::LogCapture log;
    EXPECT_FALSE(service->CreateSHM(3));
    EXPECT_TRUE(log.Has("ZumiSharedMemoryService::CreateSHM: CreateFileMapping failed (foreign)"));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(bytes[0], 0x5a);
    munmap(bytes, 4096);
    close(fd);
    shm_unlink(Path().c_str());
}

TEST_F(SharedMemoryOutputTest, OurOwnLeftoverFromACrashedRunIsReplaced) {
    const int fd = shm_open(Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(service->CreateSHM(1));
}

TEST_F(SharedMemoryOutputTest, BadCountsSizesAndNamesAreRefusedWithTheirLines) {
    zumi_test::LogCapture log;
    EXPECT_FALSE(service->CreateSHM(0));
    EXPECT_FALSE(service->CreateSHM(11));
    EXPECT_EQ(log.Count("ZumiSharedMemoryService::CreateSHM: Invalid value for the number of video buffers"), 2u);
    struct stat st {};
    EXPECT_NE(stat(("/dev/shm" + Path()).c_str(), &st), 0);
    ASSERT_TRUE(service->CreateSHM(2));
    int id = -1;
    EXPECT_FALSE(service->InitializeVideoOutput(std::string(256, 'n').c_str(), &id, 1280, 720, false));
    EXPECT_TRUE(service->InitializeVideoOutput(std::string(255, 'n').c_str(), &id, 1280, 720, false));
    std::vector<uint8_t> frame(1281 * 720 * 3);
    EXPECT_TRUE(service->CopyVideoFrameToOutput(id, 1280, 720, frame.data(), false));
    EXPECT_FALSE(service->CopyVideoFrameToOutput(id, 1281, 720, frame.data(), false));
    EXPECT_TRUE(log.Has("Invalid width/height 1281/720 for id 0."));
    // A released output goes back to its user while it is still free, though a lower one is free too.
    int dave = -1, again = -1;
    EXPECT_TRUE(service->InitializeVideoOutput("dave", &dave, 16, 16, false));
    EXPECT_EQ(dave, 1);
    EXPECT_TRUE(service->FreeVideoOutput(id));
    EXPECT_TRUE(service->FreeVideoOutput(dave));
    EXPECT_TRUE(service->InitializeVideoOutput("dave", &again, 16, 16, true));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(service->GetVideoOutputHeader(1)->local, 1);
}

TEST_F(SharedMemoryOutputTest, AReaderThatDiedHoldingAnOutputsMutexDoesNotLockItUp) {
    ASSERT_TRUE(service->CreateSHM(1));
    const std::string name = zumishm::NumberedName(zumishm::kVidConfigMutex, 0);
    // The reader takes the output's config mutex and ends without giving it back.
    EXPECT_EQ(InReader([&]() -> int {
                  auto mutex = zplat::SharedMutex::Open(name, nullptr);
                  if (!mutex) return 1;
                  // Ends with the mutex still mapped, as a crashing reader does.
                  _exit(mutex->Lock(5000) == 0 ? 0 : 2);
              }),
              0);
    int id = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(service->InitializeVideoOutput("frank", &id, 8, 8, false));
    EXPECT_EQ(id, 0);
    // Taken at once, not after the 60 s wait for a holder that is gone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(SharedMemoryOutputTest, OneBufferWaitsOnceForTheReaderThenDrops) {
    ASSERT_TRUE(service->CreateSHM(1));
    service->SetSingleBufferWaitForTesting(0);
    int id = -1;
    ASSERT_TRUE(service->InitializeVideoOutput("erin", &id, 4, 4, false));
    std::vector<uint8_t> frame(4 * 4 * 3, 1);
    EXPECT_TRUE(service->CopyVideoFrameToOutput(id, 4, 4, frame.data(), false));
    EXPECT_FALSE(service->CopyVideoFrameToOutput(id, 4, 4, frame.data(), false));
    service->GetVideoOutputHeader(id)->readCount = 0;
    EXPECT_TRUE(service->CopyVideoFrameToOutput(id, 4, 4, frame.data(), false));
}

// The reader may write anything into the mapping: the ring's counts, the buffer count, an
// output's size. Whatever it writes, a frame lands in one of its own output's buffers, the
// next by the client's own count, and nothing outside them changes.
TEST_F(SharedMemoryOutputTest, AReaderWritingHostileCountsCannotMoveAFrameOutOfItsOwnBuffers) {
    constexpr int kN = 3;
    ASSERT_TRUE(service->CreateSHM(kN));
    int first = -1, id = -1;
    ASSERT_TRUE(service->InitializeVideoOutput("gina", &first, 4, 4, false));
    ASSERT_TRUE(service->InitializeVideoOutput("hank", &id, 4, 4, false));
    ASSERT_EQ(id, 1);
    uint8_t* view = reinterpret_cast<uint8_t*>(service->GetVideoOutputHeader(0)) - zumishm::kOutputHeadersAt;
    const size_t size = zumishm::MappingSize(kN);
    const size_t ownStart = zumishm::kBuffersAt + static_cast<size_t>(id * kN) * zumishm::kBufferSize;
    const size_t ownEnd = ownStart + kN * zumishm::kBufferSize;
    auto* global = reinterpret_cast<zumishm::GlobalHeader*>(view);
    zumishm::VideoOutputHeader* h = service->GetVideoOutputHeader(id);
    struct Hostile {
        const char* what;
        int32_t buffers, writeCount, readCount;
    };
    const Hostile cases[] = {
        {"write count far below -1", kN, -11, -1},
        {"write count -10", kN, -10, -1},
        {"buffer count raised", 10, -1, -1},
        {"buffer count zero", 0, -1, -1},
        {"buffer count negative", -7, -1, -1},
        {"read count at the lowest value", kN, -1, INT32_MIN},
        {"write count at the highest value", kN, INT32_MAX, -1},
    };
    int32_t frame = -1;
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        // Every byte outside the output's own buffers and its header is marked.
        std::memset(view + zumishm::kInputsAt, 0xa5, ownStart - zumishm::kInputsAt);
        std::memset(view + ownEnd, 0xa5, size - ownEnd);
        std::memset(view + ownStart, 0, ownEnd - ownStart);
        global->buffers = c.buffers;
        h->writeCount = c.writeCount;
        h->readCount = c.readCount == -1 ? frame : c.readCount;
        std::vector<uint8_t> pixels(4 * 4 * 3, 0x3c);
        const bool copied = service->CopyVideoFrameToOutput(id, 4, 4, pixels.data(), false);
        EXPECT_TRUE(std::all_of(view + zumishm::kInputsAt, view + ownStart, [](uint8_t b) { return b == 0xa5; }));
        EXPECT_TRUE(std::all_of(view + ownEnd, view + size, [](uint8_t b) { return b == 0xa5; }));
        if (!copied) continue;
        ++frame;
        // Frame k lies in buffer k mod n, by the client's own count.
        const uint8_t* target = view + ownStart + static_cast<size_t>(frame % kN) * zumishm::kBufferSize;
        EXPECT_TRUE(std::all_of(target, target + pixels.size(), [](uint8_t b) { return b == 0x3c; }));
        EXPECT_EQ(h->writeCount, frame);
    }
    EXPECT_GE(frame, 3);
}

}  // namespace
