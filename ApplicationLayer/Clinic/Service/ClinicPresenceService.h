#pragma once
// The patients' presence: one WebSocket to the presence server, one subscription per watched
// user; each user's presence entries fold into one address-book status. It keeps the socket
// alive, reconnects after a drop and forgets everything when the clinic sign-out stops it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/URL/zumiWebSocket.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class ClinicPresenceService : public ZumiService<ClinicPresenceService> {
    friend class ZumiService<ClinicPresenceService>;

public:
    ~ClinicPresenceService() override;
    void OnStop() override;

    void Init();
    void monitorPresence(const std::string& platformName, const std::set<std::string>& users);
    void refreshPresences();
    // From the socket of `generation`; a replaced socket's late report is dropped.
    void setConnected(uint64_t generation, bool connected);
    void onMessage(uint64_t generation, const std::string& text);
    void reset();

    // Host and port of the presence server: the install value "ClinicPresenceHost"
    // ("host[:port]") when given, else "presence" and the web API host from its first ".".
    static std::pair<std::string, std::string> PresenceServer();

    bool connected() const { return m_connected; }
    // Waits until every step queued so far has run.
    void drainQueue();
    uint64_t generation() const { return m_generation; }

private:
    ClinicPresenceService();

    void p_Init();
    void p_refreshPresences();
    void p_sendKeepAlive();
    void p_send(const std::string& frame);
    bool p_watched(std::string& user);

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_connecting{false};
    std::atomic<uint64_t> m_request{0};
    std::atomic<uint64_t> m_generation{0};
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> m_queue;
    bool m_keepAlivePending = false;
    mutable std::mutex m_watchedLock;  // the socket's thread reads the watched users too
    std::map<std::string, std::set<std::string>> m_watched;
    // The system's WebSocket client (direct or through the proxy the settings name); it holds
    // the callback weakly, so the callback lives here as long as its socket is the current one.
    std::mutex m_socketLock;
    std::shared_ptr<ZumiWebSocketManager> m_socket;
    std::shared_ptr<ZumiWebSocketCallback> m_callback;
    // A change of the Internet's reachability refreshes the subscriptions (or reconnects);
    // disconnected before it is replaced.
    EventConnection m_reachability;
};
