#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Tools/Debug/zumiLog.h"

ZumiAPIConnection::ZumiAPIConnection(int socket) : socket_(socket), valid_(socket >= 0) {
    if (socket < 0) return;
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

ZumiAPIConnection::~ZumiAPIConnection() { Close(); }

void ZumiAPIConnection::Shutdown() {
    std::lock_guard g(sendLock_);
    if (valid_.exchange(false)) shutdown(socket_, SHUT_RDWR);
}

void ZumiAPIConnection::Refuse() {
    std::lock_guard g(sendLock_);
    if (!valid_.exchange(false)) return;
    shutdown(socket_, SHUT_WR);
    char discard[4096];
    for (int i = 0; i < 16 && recv(socket_, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
}

void ZumiAPIConnection::Close() {
    // Under the send lock: no notifier sends on a number the system hands out again.
    std::lock_guard g(sendLock_);
    valid_ = false;
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

int ZumiAPIConnection::Send(const std::string& text) {
    std::lock_guard g(sendLock_);
    if (!valid_) return -1;
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : 0;
        // A half-sent message would leave the stream unreadable: the connection ends instead.
        zumiLog("ZumiAPIConnection::Send: " +
                    std::string(error == EAGAIN || error == EWOULDBLOCK ? "send timed out" : std::strerror(error)) +
                    "; disconnecting",
                1);
        valid_ = false;
        shutdown(socket_, SHUT_RDWR);
        return -1;
    }
    return static_cast<int>(sent);
}

std::string ZumiAPIConnection::Receive() {
    if (!valid_) return {};
    char buffer[4096];
    ssize_t n;
    do {
        n = recv(socket_, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return {};
        if (error != ECONNRESET && error != ECONNABORTED && error != ENOTCONN)
            zumiLog("Unhandled error during recvAPIMessage: " + std::to_string(error), 2);
        Shutdown();
        return {};
    }
    if (n == 0) {
        Shutdown();
        return {};
    }
    const void* zero = std::memchr(buffer, 0, static_cast<size_t>(n));
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : static_cast<size_t>(n);
    return std::string(buffer, length);
}

std::string ZumiAPIConnection::Peek() {
    if (!valid_) return {};
    char buffer[4096];
    ssize_t n;
    do {
        n = recv(socket_, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
