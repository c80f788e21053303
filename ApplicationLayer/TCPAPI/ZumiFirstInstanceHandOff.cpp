#include "ApplicationLayer/TCPAPI/ZumiFirstInstanceHandOff.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <json/value.h>
#include <json/writer.h>

#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "ApplicationLayer/webapi/ZumiWebLinks.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr const char* kProduct = "Zumi";
constexpr int kReceiveTimeoutSeconds = 5;
// The running instance's answer is a short object; its own reader takes no longer message.
constexpr size_t kMaxAnswerBytes = ZumiApiReceiver::kMaxPending;

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// One read of up to 4096 bytes appended to `buffer`; false on a closed connection, an error or
// the time-out.
bool ReceiveOnce(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Takes the JSON texts off the front of `buffer` one at a time and hands each object to `seen`;
// false when a text is not JSON.
template <class Seen>
bool TakeMessages(std::string& buffer, Seen&& seen) {
    ZumiJSONMessageHandler handler;
    while (!buffer.empty()) {
        Json::Value message;
        try {
            message = handler.ProcessMessage(buffer);
        } catch (const std::exception&) {
            return false;
        }
        if (message.isNull() || (message.isObject() && message.empty()) || (message.isArray() && message.empty()))
            break;
        if (message.isObject()) seen(message);
    }
    return true;
}

std::string Text(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, message);
}

// Connects to the running instance's local API port on the loopback, its reads bounded by the
// hand-off's time-out (a running instance that accepts and never writes must not hold a
// launch for ever). False when there is no port or nothing listens on it.
bool ConnectToInstance(const Socket& socket, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.fd() < 0 || port == 0 ||
        ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    timeval timeout{kReceiveTimeoutSeconds, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
}

}  // namespace

void SendCommandLineToFirstInstance(uint16_t port, const std::string& pendingText, const std::string& uri) {
    Socket socket;
    if (!ConnectToInstance(socket, port)) {
        // One attempt: a stale port ends this launch without effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zumiLog((ZumiFormat("TCP client can't connect to %1%:%2%") % "127.0.0.1" % port).str(), 2);
        return;
    }

    std::string buffer, identifier;
    bool busy = false, heard = false;
    ReceiveOnce(socket.fd(), buffer);
    const bool readable = TakeMessages(buffer, [&](const Json::Value& message) {
        heard = true;
        zumiLog("Received API command: " + Text(message), 2);
        if (message["type"].asString() == "error") return;
        if (message["type"].asString() == "notification" && message["notification"].asString() == "already connected")
            busy = true;
        if (message["type"].asString() == "notification" && message["notification"].asString() == "zumi status" &&
            message["identifier"].isString())
            identifier = message["identifier"].asString();
    });
    if (!readable) return;
    // The running instance serves one local program at a time: what this launch carried (a
    // link the user clicked) cannot reach it now, and the user is told so.
    if (busy) {
        zumiLog(uri.empty() ? "SendCommandLineToFirstInstance: another local program is connected, the start is not handed over"
                            : "SendCommandLineToFirstInstance: another local program is connected, the link is not handed over",
                1);
        const std::string product = kProduct;
        zplat::MessageBox(zplat::kBoxSystemModal | zplat::kBoxIconWarning,
                          uri.empty() ? product + " is in use by another program on this computer. Try again once it "
                                                  "is done."
                                      : "The link could not be opened: " + product +
                                            " is in use by another program on this computer. Open the link again "
                                            "once that program is done.",
                          product);
        return;
    }
    // No greeting within the time-out: the running instance is still starting (it greets once
    // it can sign in, which waits for the service). This launch ends, and says why.
    if (!heard) {
        zumiLog("SendCommandLineToFirstInstance: the running instance does not answer yet", 1);
        const std::string product = kProduct;
        zplat::MessageBox(zplat::kBoxSystemModal | zplat::kBoxIconInformation,
                          (uri.empty() ? product + " is already running and still starting up; its window shows "
                                                   "what it is waiting for."
                                       : "The link could not be opened: " + product +
                                             " is already running and still starting up. Open the link again "
                                             "once it is ready."),
                          product);
        return;
    }
    if (strcasecmp(kProduct, identifier.c_str()) != 0) {
        if (!identifier.empty()) {
            const std::string product = kProduct;
            zplat::MessageBox(zplat::kBoxSystemModal,
                              product + " cannot be used at the same time as this other product based on " + product +
                                  " technology: " + identifier + ".\r\n" + "Please exit " + identifier +
                                  " to be able to run " + product + ".",
                              product + " startup error");
        }
        return;
    }
    // The running instance raises its own window when asked; nothing to allow on this desktop.
    Json::Value command;
    command["type"] = "command";
    if (!uri.empty()) {
        command["command"] = "use URI";
        command["URI"] = uri;
        zumiLog("Sending URI key to 1st instance: " + webapi::LinkForLog(uri), 2);
    } else {
        command["command"] = "start window";
        command["target"] = pendingText;
    }
    if (!SendAll(socket.fd(), Text(command))) return;
    // The answer: read until it is complete, the connection ends or one bound for the whole wait
    // passes. Whatever listens on the port may keep writing without ever answering, or without
    // ever ending a message: the launch still ends, and holds no more than an answer's bytes.
    buffer.clear();
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReceiveTimeoutSeconds);
    while (!answered && std::chrono::steady_clock::now() < deadline && ReceiveOnce(socket.fd(), buffer)) {
        const bool ok = TakeMessages(buffer, [&](const Json::Value& message) {
            if (message["type"].asString() != "response") return;
            answered = true;
            zumiLog("Received API command: " + Text(message), 2);
            if (message["command"].asString() == "start window" && !message["success"].asBool() &&
                message["error"].asString() != "Local client not logged in.")
                zumiLog("Another instance of Zumi is running but is not responding as expected", 0);
        });
        if (!ok) return;
        if (!answered && buffer.size() > kMaxAnswerBytes) {
            zumiLog((ZumiFormat("SendCommandLineToFirstInstance: more than %1% bytes without the end of a message; "
                                "the answer is not awaited") %
                     kMaxAnswerBytes)
                        .str(),
                    1);
            return;
        }
    }
    if (!answered) zumiLog("SendCommandLineToFirstInstance: the running instance did not answer", 1);
}

bool FirstInstanceAnswers(uint16_t port) {
    if (port == 0) {
        zumiLog("FirstInstanceAnswers: no local API port is published", 2);
        return false;
    }
    Socket socket;
    if (!ConnectToInstance(socket, port)) {
        zumiLog((ZumiFormat("FirstInstanceAnswers: nothing listens on %1%:%2%") % "127.0.0.1" % port).str(), 2);
        return false;
    }
    // A stopped or hung instance's kernel still accepts the connection: only its greeting tells.
    // One bound for the whole wait, however the greeting is cut into reads; and whatever else
    // took the port may write all the while without ending a message: a greeting is short, so
    // no more than an answer's bytes are gathered for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReceiveTimeoutSeconds);
    std::string buffer;
    bool greeted = false, readable = true;
    while (!greeted && readable && std::chrono::steady_clock::now() < deadline && ReceiveOnce(socket.fd(), buffer)) {
        readable = TakeMessages(buffer, [&](const Json::Value& message) {
            const std::string name = message["notification"].asString();
            if (message["type"].asString() == "notification" && (name == "zumi status" || name == "already connected"))
                greeted = true;
        });
        if (!greeted && buffer.size() > kMaxAnswerBytes) {
            zumiLog((ZumiFormat("FirstInstanceAnswers: more than %1% bytes without the end of a message on port %2%; "
                                "no greeting is awaited") %
                     kMaxAnswerBytes % port)
                        .str(),
                    1);
            readable = false;
        }
    }
    zumiLog((ZumiFormat("FirstInstanceAnswers: the instance on port %1% %2%") % port %
             (greeted ? "greets" : "does not greet"))
                .str(),
            2);
    if (!greeted) return false;
    // The instance takes one client at a time and lets it go once it sees the end of its
    // stream: the end is sent, and its own end awaited (within the same bound).
    ::shutdown(socket.fd(), SHUT_WR);
    buffer.clear();
    while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(kReceiveTimeoutSeconds) &&
           ReceiveOnce(socket.fd(), buffer))
        buffer.clear();
    return true;
}
