#pragma once
// One client socket of the local TCP API. Replies come from the connection's worker and
// notifications from any thread, so every message leaves under one send lock, whole.
#include <atomic>
#include <mutex>
#include <string>

class ZumiAPIConnection {
public:
    explicit ZumiAPIConnection(int socket);
    ~ZumiAPIConnection();
    ZumiAPIConnection(const ZumiAPIConnection&) = delete;
    ZumiAPIConnection& operator=(const ZumiAPIConnection&) = delete;

    // The whole text or nothing more: loops over partial sends. A send that cannot go on
    // within the send time-out, or fails, ends the connection. Returns the bytes sent, or -1.
    int Send(const std::string& text);
    // What one read brought, cut at a zero byte; empty when nothing came. A closed or reset
    // peer marks the connection invalid.
    std::string Receive();
    // What has arrived and not been read yet, left in place (at most 4096 bytes, no wait).
    std::string Peek();
    // Ends the conversation: a blocked Receive returns, later sends are dropped. Any thread.
    void Shutdown();
    // Ends a conversation the program refuses: what was sent to the peer still reaches it, and
    // what the peer sent is thrown away unread (so the close is an orderly one). Worker only.
    void Refuse();
    // Closes the socket; only its owner, once no other thread reads it.
    void Close();
    bool IsValid() const { return valid_.load(); }

    static constexpr int kSendTimeoutSeconds = 5;

private:
    std::mutex sendLock_;
    int socket_;
    std::atomic<bool> valid_;
};
