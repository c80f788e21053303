#pragma once
// A coturn on 127.0.0.1 (UDP, long-term credentials) on a port of its own, so that cases
// running side by side never meet each other's server; started for one test in the suite's
// private network namespace and stopped by its pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Network/ZumiTurnService.h"

extern char** environ;

namespace zumitest {

class TurnProcess {
public:
    static constexpr const char* kUser = "zumi";
    static constexpr const char* kPassword = "d1ag-s3cret-71ad";

    // Fails the calling test when coturn cannot start.
    void Start(const std::string& tag) {
        port_ = FreeUdpPort();
        ASSERT_GT(port_, 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string suffix = tag + "-" + std::to_string(getpid());
        std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(port_), "--allow-loopback-peers", "--lt-cred-mech",
                                         std::string("--user=") + kUser + ":" + kPassword, "--realm=zumi.test",
                                         "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
                                         "--min-port=49152", "--max-port=49300",
                                         "--userdb=" + std::string(runtime ? runtime : "/tmp") + "/turndb-" + suffix,
                                         "--pidfile=/tmp/zumi-turn-" + suffix + ".pid"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        ASSERT_EQ(spawned, 0) << "coturn (turnserver) is not installed";
        std::string seen;
        char buf[4096];
        while (seen.find("Total General servers") == std::string::npos) {
            const ssize_t n = read(out_, buf, sizeof buf);
            ASSERT_GT(n, 0) << seen;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    ~TurnProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The service's list entry of this server ("stun" gives one without credentials).
    ZumiIceServer Entry(const std::string& type) const {
        ZumiIceServer s;
        s.type = type;
        s.host = "127.0.0.1";
        s.port = port_;
        s.ttl = 86400;
        if (type != "stun") {
            s.username = kUser;
            s.password = kPassword;
            s.transport = "udp";
        }
        return s;
    }

    int Port() const { return port_; }

private:
    // A UDP port nothing holds now (the kernel's choice for a socket bound to port 0).
    static int FreeUdpPort() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        return port;
    }
    int port_ = -1;
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace zumitest
