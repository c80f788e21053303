// Large blocks get pages of their own once asked for, and go back to the system when freed;
// without it glibc serves them from its arenas as soon as one large block has been freed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "Platform/SystemInfo.h"
#include "support/SanitizerBuild.h"

namespace {

// A decoded 640x360 picture.
constexpr size_t kPicture = 640 * 360 * 3 / 2;

size_t MappedBlocks() { return mallinfo2().hblks; }

void* Touched(size_t bytes) {
    void* p = std::malloc(bytes);
    if (p) std::memset(p, 1, bytes);
    // Kept from the optimiser, which drops an allocation nothing reads.
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

// Each on a thread of its own, which takes a new arena: the control's thread stays until the
// second is done, so that the second cannot take over the control's arena and its free space.
TEST(LargeBlocks, PicturesGetPagesOfTheirOwnAndGiveThemBack) {
#ifdef ZUMI_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator serves every block";
#endif
    // The control holds only until the first call: glibc's threshold is fixed from then on.
    static bool controlled = false;
    const bool withControl = !controlled;
    controlled = true;
    std::promise<void> secondDone;
    std::promise<size_t> controlMapped;
    std::thread control([&] {
        if (!withControl) {
            controlMapped.set_value(0);
            secondDone.get_future().wait();
            return;
        }
        // Once a large block has been freed, glibc's threshold lies past it, and a burst of
        // pictures grows the arena instead.
        std::free(Touched(8 << 20));
        const size_t before = MappedBlocks();
        std::vector<void*> burst;
        for (int i = 0; i < 8; ++i) burst.push_back(Touched(kPicture));
        controlMapped.set_value(MappedBlocks() - before);
        for (void* p : burst) std::free(p);
        secondDone.get_future().wait();
    });
    EXPECT_EQ(controlMapped.get_future().get(), 0u);

    zplat::MapLargeBlocks(256 * 1024);
    std::thread second([&] {
        const size_t before = MappedBlocks();
        std::vector<void*> burst;
        for (int i = 0; i < 8; ++i) burst.push_back(Touched(kPicture));
        EXPECT_EQ(MappedBlocks(), before + 8);
        for (void* p : burst) std::free(p);
        EXPECT_EQ(MappedBlocks(), before);
        // Smaller blocks stay in the arena.
        void* small = Touched(64 * 1024);
        EXPECT_EQ(MappedBlocks(), before);
        std::free(small);
    });
    second.join();
    secondDone.set_value();
    control.join();
}

}  // namespace
