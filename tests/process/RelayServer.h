#pragma once
// A TURN server (coturn) for tests, started and stopped by the test: the process tests' calls
// that must go through a relay, and the peer tests that stop a relay under a connection.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zumiproc {

using namespace std::chrono_literals;

// coturn on `address`:`port` with one long-term user; its relays take the 100 ports from
// port + 100. Ready() once it serves; Output() is what it logged.
class RelayServer {
public:
    static constexpr const char* kUser = "zumi";
    static constexpr const char* kPassword = "r3lay-7e1d";
    // On `address`: libnice asks a relay on 127.0.0.1 only from a loopback address of its
    // own, so zumi (which gathers on its other interfaces) needs the relay on one of those.
    explicit RelayServer(int port, std::string address = "127.0.0.1") : port_(port), address_(std::move(address)) {
        const std::string tag = std::to_string(getpid()) + "-" + std::to_string(port);
        log_ = "/tmp/zumi-turn-" + tag + ".log";
        unlink(log_.c_str());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // Its log goes to a file: a pipe nobody reads would stop it once full.
        std::vector<std::string> args = {"turnserver", "-n", "--listening-ip=" + address_, "--relay-ip=" + address_,
                                         "--listening-port=" + std::to_string(port), "--allow-loopback-peers",
                                         "--lt-cred-mech", std::string("--user=") + kUser + ":" + kPassword,
                                         "--realm=zumi.test", "--no-tls", "--no-dtls", "--no-cli", "-v",
                                         "--log-file=" + log_, "--simple-log", "--no-stdout-log",
                                         "--min-port=" + std::to_string(port + 100),
                                         "--max-port=" + std::to_string(port + 199), "--userdb=/tmp/zumi-turndb-" + tag,
                                         "--pidfile=/tmp/zumi-turn-" + tag + ".pid"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "turnserver", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~RelayServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(log_.c_str());
    }
    // What it logged so far.
    std::string Output() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Ready(std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && Output().find("Total General servers") == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return pid_ > 0;
    }
    int Port() const { return port_; }
    const std::string& Address() const { return address_; }
    pid_t Pid() const { return pid_; }
    // The Prosody host setting that hands it out to every signed-in client (XEP-0215).
    std::string ExternalServices() const {
        return "external_services = { { type = \"turn\", host = \"" + address_ + "\", port = " + std::to_string(port_) +
               ", transport = \"udp\", username = \"" + kUser + "\", password = \"" + kPassword + "\" } }";
    }

private:
    int port_;
    std::string address_;
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace zumiproc
