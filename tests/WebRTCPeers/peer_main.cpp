// The peer tests see only loopback: before any thread starts (namespaces are per thread),
// the process moves into a network namespace of its own (and a user namespace when not
// root) and brings lo up. ICE, DTLS and SCTP then really run, on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/WebRTC/PeerConnection.h"
#include "support/HangWatch.h"
#include "support/LeakCheckAtEnd.h"
#include "support/GLibQuarkTable.h"

namespace {

bool PeerMainIsolate() {
    int flags = CLONE_NEWNET;
    if (geteuid() != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) {
        std::fprintf(stderr, "peer tests: cannot make a private network namespace: %s\n", std::strerror(errno));
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    if (!ok) std::fprintf(stderr, "peer tests: cannot bring lo up: %s\n", std::strerror(errno));
    return ok;
}

}  // namespace

// GLib's first quark table is dropped, not freed, once GStreamer has made enough quarks.
static const bool kGLibQuarkTableKept = zumi_test::KeepGLibQuarkTable();

int main(int argc, char** argv) {
#if defined(__SANITIZE_THREAD__)
    // GLib 2.74 hands out small blocks from its slice allocator, which passes them between
    // threads under futex locks the race checker cannot see: reading a block GLib has just
    // filled in for us then reads as racing with the thread that held it before. Blocks from
    // plain malloc it follows. GLib reads the setting at its first allocation, which its own
    // load-time constructor makes before main: set here, it came too late (a transceiver list
    // GLib had just made for us once read as racing), so the program starts itself again with it.
    if (!std::getenv("G_SLICE")) {
        setenv("G_SLICE", "always-malloc", 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "peer tests: cannot start again with G_SLICE set: %s\n", std::strerror(errno));
        return 1;
    }
#endif
    zrtc::PrepareProcessForMediaStack();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (ctest's discovery) needs no namespace.
    if (!::testing::GTEST_FLAG(list_tests) && !PeerMainIsolate()) return 1;
    // As every suite's: output line by line, and a stuck case's stacks before ctest's kill.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!::testing::GTEST_FLAG(list_tests)) zumi_test::InstallHangWatch();
    const int result = RUN_ALL_TESTS();
    zumi_test::CheckLeaksAtMainEnd();
    return result;
}
