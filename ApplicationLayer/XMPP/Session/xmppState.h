#pragma once
// The XMPP session of the signed-in account: it owns the gloox client, connects over TCP
// with TLS or over BOSH through libcurl, keeps the link alive with its receiver, sender and
// reconnect threads and its ping task, turns what it learns into events and executes the
// requests the rest of the client queues, one at a time.
//
// Threads: "XMPPReceiver" connects and reads (every gloox callback runs there while it holds
// the session mutex), "XMPPSender" executes requests, "ReconnectWorker" counts down and starts
// the session again, and the sequential queue "XMPPState" runs the life-cycle work.
//
// Locks: the session mutex is recursive, because gloox calls the disconnect handler from
// inside a receive that already holds it. It is taken before a queue's lock, never after.
#include <gloox/connectionlistener.h>
#include <gloox/eventhandler.h>
#include <gloox/gloox.h>
#include <gloox/loghandler.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ApplicationLayer/XMPP/Session/ConnectionCURL.h"
#include "ApplicationLayer/XMPP/Session/xmppEventQueue.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "Platform/Events.h"
#include "Tools/dispatch/dispatch.h"

class ZumiWorkerThread;

namespace XMPP {

class ZumiClient;
struct ClientObjects;

enum ConnectionMethod : int32_t {
    kMethodNone = 0,
    kMethodTcpTls = 1,
    kMethodBosh = 2,
};

// The token and series of a token sign-in whose token the server should forget: the password
// is "<token> <series>" and the token has exactly 48 characters.
std::optional<std::pair<std::string, std::string>> TokenToInvalidate(const std::string& password, bool tokenSignIn);

// Frees OpenSSL's state of the calling thread (libcurl's TLS leaves it on pool threads).
void ReleaseThreadTlsState();

// Every "<body>…</body>" of a library debug line replaced by "<body>[Redacted]</body>".
std::string RedactMessageBodies(const std::string& text);

// The resource this client signs in with, chosen once per process.
std::string GetXmppResource();

class State : public gloox::ConnectionListener, public gloox::LogHandler, public gloox::EventHandler {
public:
    // Time limits of the receiver and the reconnect cycle, in milliseconds.
    static constexpr int kSocketWaitMs = 2000;
    static constexpr int kLibraryReceiveUs = 1000;
    static constexpr uint64_t kPingAnswerMs = 10000;
    static constexpr uint64_t kReceiveGraceMs = 10000;
    static constexpr uint64_t kConnectionTimeoutMs = 120000;
    static constexpr uint64_t kQuietPingMs = 40000;
    static constexpr int kPingPeriodS = 10;
    static constexpr int kMaxReconnectDelayS = 60;
    static constexpr int kMaxRetryAfterS = 3600;
    static constexpr uint32_t kStatusCheckFromAttempt = 4;
    static constexpr uint32_t kNetworkCheckAttempt = 5;

    State(std::string jid, std::string password, std::string identityType, std::string clientName, bool tokenSignIn);
    ~State() override;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // ---- Life cycle (the work runs on the session queue) ----
    void StartSession();
    void Login(const std::string& jid, const std::string& password);
    void disconnect(bool permanent);
    // Waits until the disconnect has run, then forgets the credentials.
    void disconnectBlocking(bool permanent);
    // The user signs out: the stream ends for good and the credentials are forgotten. With
    // wait, returns once that has run.
    void logout(bool wait = false);

    // ---- Queues ----
    void PushRequest(Request request);
    Event WaitForEvent();
    EventQueue<Event>& Events() { return events_; }

    // ---- Connection state ----
    bool IsConnected() const;
    // Waits (in real time) until the stream is up; false at the time limit.
    bool WaitConnected(std::chrono::milliseconds limit);
    ConnectionMethod Method() const { return method_; }

    // Room queries waiting for their answer; a new client completes them with false.
    void AddPendingRoomAnswer(const std::string& id, std::function<void(bool)> callback);
    void CompletePendingRoomAnswer(const std::string& id, bool success);

    // The XMPP ping of the ping task; the ping request calls it too.
    void SendPing();
    void RequestExternalServices();

    // Runs `work` with the session mutex held and the current client (null when none).
    void WithClient(const std::function<void(ZumiClient*)>& work);

    // ---- gloox listeners ----
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void onStreamEvent(gloox::StreamEvent event) override;
    void onSessionCreateError(const gloox::Error* error) override;
    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;
    void handleEvent(const gloox::Event& event) override;

private:
    // ---- Session object ----
    void Reset();         // session mutex held, except from the constructor
    void DeleteClient();  // session mutex held
    void CreateNewClient();  // session mutex held
    // userSignedOut: the user chose to sign out, so a sign-in token must not outlive the session.
    void DisconnectFromServer(bool permanent, bool userSignedOut = false);
    bool IsStreamResumptionAllowed();
    void Post(const char* name, std::function<void()> work);
    void PostAfter(const char* name, std::chrono::seconds delay, std::function<void()> work);
    void SetConnected(bool connected);
    void ReportConnection(const std::string& result, uint32_t connectMs);

    // ---- Threads ----
    void Start();
    void ReceiverWorker();
    gloox::ConnectionError ReceiveData(int socket);
    void ReceiverStopped();
    void StartSender();
    void SenderWorker();
    void Execute(Request& request);
    void StopSendRecvWorkers();
    void StartReconnectWorker();
    void StopReconnectWorker();
    void ReconnectWorker();
    void PingWorker();
    // Sets up the transport of the next connect; session mutex held.
    void PrepareTransport();

    // ---- Disconnects ----
    void PushDisconnectionEvent(gloox::ConnectionError e);
    void DisconnectFollowUp(bool reconnect);
    void ResumptionFailed();
    bool HaveCredentials();

    // Queues.
    EventQueue<Request> requests_;
    EventQueue<Event> events_;

    // The client and what lives as long as it.
    std::unique_ptr<ZumiClient> client_;
    std::unique_ptr<ClientObjects> objects_;
    std::shared_ptr<ConnectionCURL::Group> boshGroup_;

    std::atomic<bool> connected_{false};
    mutable std::mutex connectedLock_;
    std::condition_variable connectedChanged_;

    std::string serverStatusMessage_;
    int32_t serverRetryAfter_ = 0;

    std::map<std::string, std::function<void(bool)>> pendingRoomAnswers_;  // session mutex

    Request currentRequest_;
    zplat::AutoResetEvent wake_;
    zplat::AutoResetEvent reconnectEvent_;

    std::string jid_;
    std::string password_;
    bool tokenSignIn_ = false;

    std::unique_ptr<ZumiWorkerThread> receiverThread_, senderThread_, reconnectThread_;
    // Ends the receiver's wait on its sockets when it is told to stop.
    int receiverWake_ = -1;
    std::atomic<bool> receiving_{false}, sending_{false}, reconnecting_{false};

    std::atomic<ConnectionMethod> method_{kMethodTcpTls};
    ConnectionMethod lastWorkingMethod_ = kMethodNone;
    int32_t startsSinceMethodChange_ = 0;
    int32_t reconnectDelay_ = 1;
    uint32_t reconnectAttempts_ = 0;

    std::atomic<bool> initialConnectPending_{true};
    bool resume_ = false;
    bool resumed_ = false;
    uint64_t disconnectTime_ = 0;  // zplat::MonotonicMs32, 0 = none
    std::atomic<bool> serverShuttingDown_{false};
    std::atomic<bool> loginResultPending_{true};

    // Ping and receive bookkeeping (ms of GetTickMs).
    std::atomic<uint64_t> lastPong_{0}, lastPing_{0}, lastSenderWait_{0}, lastReceived_{0};
    std::atomic<bool> pingUnanswered_{false};
    std::mutex pingLock_;
    std::atomic<bool> recentRequest_{false}, blockPresence_{false};
    int64_t receivedBytes_ = 0;
    int64_t previousReceivedTotal_ = 0;
    std::atomic<uint32_t> connectTime_{0};
    uint32_t lastReceiveStats_ = 0, lastSenderStats_ = 0;
    std::atomic<uint32_t> lastExternalServiceRequest_{0};
    bool pingWorkerStarted_ = false;

    std::string identityType_, clientName_;

    std::recursive_mutex sessionMutex_;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    // Work posted to other queues holds its lock while it touches the session and does nothing
    // once the session is gone.
    struct Life {
        std::mutex lock;
        bool alive = true;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    // The XMPP status check, on a worker of the global queue.
    void CheckServerStatus(const std::shared_ptr<Life>& life);
};

}  // namespace XMPP
