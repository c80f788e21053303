// The conference rig's cases see only loopback: before any thread starts, the process moves
// into a network namespace of its own (and a user namespace when not root) and brings lo up.
// Prosody, the stand-in and the bots are its children and share that namespace.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/HangWatch.h"

namespace {

bool RigMainIsolate() {
    int flags = CLONE_NEWNET;
    if (geteuid() != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) {
        std::fprintf(stderr, "conference rig: cannot make a private network namespace: %s\n", std::strerror(errno));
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
    if (!ok) std::fprintf(stderr, "conference rig: cannot bring lo up: %s\n", std::strerror(errno));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests) && !RigMainIsolate()) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!::testing::GTEST_FLAG(list_tests)) zumi_test::InstallHangWatch();
    return RUN_ALL_TESTS();
}
