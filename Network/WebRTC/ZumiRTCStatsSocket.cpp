/*
 * Plugs the client's WebSocket into the statistics stream: connect, send and close go down to a
 * ZumiWebSocketManager, and its events come back up through a callback object holding the stream's
 * handlers.
 */
#include "Network/WebRTC/ZumiRTCStatsSocket.h"

#include <utility>

#include "Tools/URL/zumiWebSocket.h"

namespace {

// A handler may be left empty: calling an empty std::function throws std::bad_function_call, so
// each one is tested first.
class Relay : public ZumiWebSocketCallback {
public:
    explicit Relay(ZumiRTCStatsService::Socket::Events events) : events_(std::move(events)) {}
    void onConnected() override {
        if (events_.onConnected) events_.onConnected();
    }
    void onClosed(const std::string& reason) override {
        if (events_.onClosed) events_.onClosed(reason);
    }
    void onMessage(const std::string& text) override {
        if (events_.onMessage) events_.onMessage(text);
    }
    void onError(const std::string& text) override {
        if (events_.onError) events_.onError(text);
    }

private:
    ZumiRTCStatsService::Socket::Events events_;
};

class StatsWebSocket : public ZumiRTCStatsService::Socket {
public:
    void Connect(const std::string& host, const std::string& port, const std::string& path, Events events,
                 const std::string& origin, const std::string& userAgent) override {
        // Each Connect makes a new relay, so the handlers of the latest call replace the earlier
        // ones; the member keeps it alive until then.
        relay_ = std::make_shared<Relay>(std::move(events));
        socket_.Connect(host, port, path, relay_, origin, userAgent);
    }
    void Send(const std::string& text) override { socket_.Send(text); }
    void Close() override { socket_.Close(); }

private:
    ZumiWebSocketManager socket_;
    std::shared_ptr<Relay> relay_;
};

}  // namespace

std::shared_ptr<ZumiRTCStatsService::Socket> MakeRTCStatsWebSocket() { return std::make_shared<StatsWebSocket>(); }
