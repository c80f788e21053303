#pragma once
// The client's WebSocket over TLS (RFC 6455 over TLS 1.2), direct or through the HTTP proxy the
// proxy settings name for the host. Each Connect is a fresh session that never reconnects by
// itself; what happens to it is told through the four callbacks, on the session's strand.
//
// Bounds: one received message is at most kMaxMessageBytes (a longer one closes the session);
// at most kMaxQueuedTexts texts wait to be written (the oldest is dropped, with a log); the
// proxy's CONNECT exchange has the same 30 s deadline as the rest of the connection, and only
// a 2xx answer opens the tunnel. The server's certificate is checked against the system's
// authorities, or the bundle $ZUMI_CA_BUNDLE names, and against the host name.
#include <memory>
#include <mutex>
#include <string>

class ZumiWebSocketSession;

class ZumiWebSocketCallback {
public:
    virtual void onConnected() = 0;
    virtual void onClosed(const std::string& reason) = 0;
    virtual void onMessage(const std::string& text) = 0;
    // A read or a write failed; the text ends with a line feed.
    virtual void onError(const std::string& text) = 0;

protected:
    ~ZumiWebSocketCallback() = default;
};

class ZumiWebSocketManager {
public:
    static constexpr size_t kMaxMessageBytes = 1024 * 1024;
    static constexpr size_t kMaxQueuedTexts = 1000;

    void Connect(const std::string& host, const std::string& port, const std::string& path,
                 const std::shared_ptr<ZumiWebSocketCallback>& callback);
    void Connect(const std::string& host, const std::string& port, const std::string& path,
                 const std::shared_ptr<ZumiWebSocketCallback>& callback, const std::string& origin,
                 const std::string& userAgent);
    void Send(const std::string& text);
    void Close();

private:
    std::shared_ptr<ZumiWebSocketSession> session_;
};
