#pragma once
// The other side of a call in a process of its own, for benches that measure one side only:
// tests/helpers/transport_peer (ZUMI_TRANSPORT_PEER), one command a line on its stdin and one
// answer a line on its stdout, and our transport's descriptions and candidates over a socket
// pair at its fd 3 (BenchSignalLink is this process's end).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WebRTCPeers/TransportPair.h"
#include "WebRTCPeers/TransportPeerProcess.h"


namespace benchpeer {

using namespace std::chrono_literals;

class BenchPeerProcess : public zumi_test::TransportPeerProcess {
public:
    using TransportPeerProcess::TransportPeerProcess;
    int Status() {
        std::istringstream in(Command("status"));
        std::string word;
        int status = -1;
        in >> word >> status;
        return word == "status" ? status : -1;
    }
    struct Frames {
        int frames = 0, recent = 0, width = 0, height = 0;
        long long first = 0, last = 0;  // steady clock, ns
    };
    Frames DecodedFrames() {
        Frames f;
        std::istringstream in(Command("frames"));
        std::string word;
        while (in >> word) {
            if (word == "frames") in >> f.frames;
            else if (word == "recent") in >> f.recent;
            else if (word == "first") in >> f.first;
            else if (word == "last") in >> f.last;
            else if (word == "width") in >> f.width;
            else if (word == "height") in >> f.height;
        }
        return f;
    }
};

// Our side of the socket: what our transport's handler gives goes to the peer, length-framed;
// what the peer sends is applied on a thread of its own.
class BenchSignalLink {
public:
    BenchSignalLink(int fd, transportpair::Signal& signal) : fd_(fd) {
        signal.sink = [this](const std::string& kind, const std::string& sid, const std::string& text) {
            const std::string frame = kind + " " + sid + "\n" + text;
            const uint32_t size = uint32_t(frame.size());
            std::lock_guard g(writeLock_);
            if (!closed_) WriteAll(reinterpret_cast<const char*>(&size), sizeof size) && WriteAll(frame.data(), size);
        };
    }
    void Start(ZumiTransportWebRTC* t) {
        reader_ = std::thread([this, t] {
            for (;;) {
                uint32_t size = 0;
                if (!ReadAll(reinterpret_cast<char*>(&size), sizeof size)) return;
                std::string frame(size, '\0');
                if (!ReadAll(frame.data(), size)) return;
                const size_t eol = frame.find('\n');
                if (eol == std::string::npos) continue;
                std::istringstream head(frame.substr(0, eol));
                std::string kind, sid;
                head >> kind >> sid;
                if (kind == "sdp") t->OnRecvNegotiation(frame.substr(eol + 1));
                else t->AddRemoteIceCandidate(sid, frame.substr(eol + 1));
            }
        });
    }
    ~BenchSignalLink() {
        {
            std::lock_guard g(writeLock_);
            closed_ = true;
        }
        shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }

private:
    bool WriteAll(const char* data, size_t size) {
        for (; size > 0;) {
            const ssize_t n = write(fd_, data, size);
            if (n <= 0) return false;
            data += n, size -= size_t(n);
        }
        return true;
    }
    bool ReadAll(char* data, size_t size) {
        for (; size > 0;) {
            const ssize_t n = read(fd_, data, size);
            if (n <= 0) return false;
            data += n, size -= size_t(n);
        }
        return true;
    }
    int fd_;
    std::mutex writeLock_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace benchpeer
