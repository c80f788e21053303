#pragma once
// tests/helpers/transport_peer (ZUMI_TRANSPORT_PEER) in a process of its own: one command a
// line on its stdin and one answer a line on its stdout; the descriptions and candidates of
// its transport go over the socket given as its fd 3.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zumi_test {

class TransportPeerProcess {
public:
    TransportPeerProcess(uint64_t own, uint64_t peer, int signalFd) {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, signalFd, 3);
        std::vector<std::string> args = {ZUMI_TRANSPORT_PEER, std::to_string(own), std::to_string(peer)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZUMI_TRANSPORT_PEER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    TransportPeerProcess(const TransportPeerProcess&) = delete;
    TransportPeerProcess& operator=(const TransportPeerProcess&) = delete;
    ~TransportPeerProcess() {
        using namespace std::chrono_literals;
        if (pid_ > 0) {
            Command("quit", 20s);
            close(in_);
            in_ = -1;
            const auto end = std::chrono::steady_clock::now() + 20s;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends one command and returns its one-line answer; empty when none came in time.
    std::string Command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Tagged, so an answer that came too late for its command is not taken for the next's.
        const std::string tag = std::to_string(++sequence_) + " ";
        const std::string text = tag + line + "\n";
        if (write(in_, text.data(), text.size()) != ssize_t(text.size())) return {};
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string answer = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                if (answer.rfind(tag, 0) == 0) return answer.substr(tag.size());
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    uint64_t sequence_ = 0;
};

}  // namespace zumi_test
