#pragma once
// One TLS WebSocket client connection with its own I/O thread. The callback hears of the
// connection, each text message, errors and the close (a failed connect reports a close too);
// it is called on the I/O thread. The peer's certificate is checked against the CA bundle
// named by $ZUMI_CA_BUNDLE (else the system's) and the host name.
#include <memory>
#include <string>

class ClinicWebSocketCallback {
public:
    virtual ~ClinicWebSocketCallback() = default;
    virtual void onConnected() = 0;
    virtual void onClosed(const std::string& reason) = 0;
    virtual void onMessage(const std::string& message) = 0;
    virtual void onError(const std::string& error) = 0;
};

class ClinicWebSocketClient {
public:
    ClinicWebSocketClient();
    ~ClinicWebSocketClient();
    ClinicWebSocketClient(const ClinicWebSocketClient&) = delete;
    ClinicWebSocketClient& operator=(const ClinicWebSocketClient&) = delete;

    void Connect(const std::string& host, const std::string& port, const std::string& target,
                 std::shared_ptr<ClinicWebSocketCallback> callback);
    // A text frame; dropped while the socket is not open.
    void Send(const std::string& text);
    // Closes the socket; the callback hears nothing more from it.
    void Close();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
