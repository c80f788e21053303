#pragma once
// The client's side of an API connection in the tests: the replies and notifications the
// client sent, split into whole JSON objects and parsed (they may hold "}" in texts).
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

namespace zumi_test {

class ApiStream {
public:
    explicit ApiStream(int socket) : socket_(socket) {}
    ~ApiStream() {
        if (socket_ >= 0) close(socket_);
    }
    ApiStream(const ApiStream&) = delete;
    ApiStream& operator=(const ApiStream&) = delete;
    int Socket() const { return socket_; }

    void Write(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // The objects complete in what has arrived, without waiting.
    std::vector<Json::Value> Available() {
        ReadFor(std::chrono::milliseconds(0));
        return TakeComplete();
    }

    // Waits (bounded) until `count` objects have arrived in total since the last take.
    std::vector<Json::Value> Next(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<Json::Value> out = TakeComplete();
        while (out.size() < count && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            ReadFor(left);
            for (auto& value : TakeComplete()) out.push_back(std::move(value));
        }
        return out;
    }

    // True once the other side has closed (bounded wait).
    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            ReadFor(left);
        }
        return true;
    }
    const std::string& Raw() const { return raw_; }

private:
    void ReadFor(std::chrono::milliseconds limit) {
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return;
        char buffer[65536];
        const ssize_t n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = true;
        if (n > 0) {
            raw_.append(buffer, static_cast<size_t>(n));
            buffered_.append(buffer, static_cast<size_t>(n));
        }
    }

    std::vector<Json::Value> TakeComplete() {
        std::vector<Json::Value> out;
        for (;;) {
            int depth = 0;
            bool inText = false, escaped = false, started = false;
            size_t end = std::string::npos;
            for (size_t i = 0; i < buffered_.size() && end == std::string::npos; ++i) {
                const char c = buffered_[i];
                if (inText) {
                    if (escaped) escaped = false;
                    else if (c == '\\') escaped = true;
                    else if (c == '"') inText = false;
                } else if (c == '"') {
                    inText = true;
                } else if (c == '{') {
                    ++depth;
                    started = true;
                } else if (c == '}' && started && --depth == 0) {
                    end = i;
                }
            }
            if (end == std::string::npos) return out;
            Json::Value value;
            Json::CharReaderBuilder builder;
            std::string errors;
            const std::string text = buffered_.substr(0, end + 1);
            buffered_.erase(0, end + 1);
            std::istringstream in(text);
            Json::parseFromStream(builder, in, &value, &errors);
            out.push_back(std::move(value));
        }
    }

    int socket_;
    bool closed_ = false;
    std::string raw_, buffered_;
};

// A connection to a program's local API on the loopback port; null when none is made.
inline std::unique_ptr<ApiStream> ConnectLoopbackApi(int port) {
    if (port <= 0 || port > 65535) return nullptr;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    return std::make_unique<ApiStream>(fd);
}

// One command to a running program's local API on `port` (127.0.0.1), its reply waited for
// (bounded): whether it succeeded. The program takes one local program at a time, so the
// connection is opened once into `api` and stays open for the next command.
inline bool ApiCommandOnPort(std::unique_ptr<ApiStream>& api, int port, const std::string& json) {
    if (!api) api = ConnectLoopbackApi(port);
    if (!api) return false;
    api->Write(json);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
        for (const auto& message : api->Next(1, std::chrono::seconds(5)))
            if (message.isMember("success")) return message["success"].asBool();
    return false;
}

}  // namespace zumi_test
