// The session's threads and periodic tasks: the receiver with its liveness rules, the sender,
// the reconnect pass with its back-off and status check, and the ping task.
#include <gloox/clientbase.h>
#include <gloox/connectiontcpclient.h>
#include <gloox/jid.h>
#include <poll.h>
#include <unistd.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Network/ZumiNetworkChecker.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/ZumiWorkerThread.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace XMPP {
namespace {

constexpr uint32_t kStatsPeriodMs = 30000;
constexpr size_t kReceiverStack = 8 * 1024 * 1024;

// The status endpoint is the XMPP service's: the XMPP authorities vouch for it.
class StatusGETer : public zmt::URL_json_GETer {
public:
    // The base class sets its options first, so the CA bundle set afterwards is the one curl uses
    // for this transfer.
    void OnBeforeTransfer() override {
        zmt::URL_json_GETer::OnBeforeTransfer();
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle_.c_str());
    }

private:
    const std::string caBundle_ = CaBundle();
};

// The session whose receiver, sender or reconnect thread this is, else none.
thread_local const State* tOwnSession = nullptr;

// A stamp of 0 means the event has not happened yet and gives age 0, not the huge age since tick
// 0. ReceiveData can therefore compare the ping age with its limit before a first ping was sent.
uint64_t AgeMs(uint64_t since) { return since == 0 ? 0 : TickMsSince(since); }

// The receiver's stack must hold gloox's recursion over the deepest stanza we let through.
void CheckReceiverStack() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    // This only measures and logs. A smaller stack does not keep the receiver from running.
    if (size < kReceiverStack)
        zumiLog((ZumiFormat("XMPP::State::ReceiverWorker: stack of %1% KiB, below %2% KiB") % (size / 1024) %
                 (kReceiverStack / 1024))
                    .str(),
                1);
}

// Puts a new worker in the slot (the one it replaces ends first) and runs its job once.
void Launch(std::unique_ptr<ZumiWorkerThread>& slot, std::function<void()> job, int priority, const char* name) {
    auto thread = std::make_unique<ZumiWorkerThread>(std::move(job), priority, name);
    slot.swap(thread);
    thread.reset();
    slot->wake();
}

}  // namespace

// Does nothing while a receiver is marked as running. The flag is set before the launch because
// ReceiverWorker's loop tests it and would otherwise end at once.
void State::Start() {
    if (receiving_) return;
    zumiLog("XMPP::State::Start: Recv thread", 2);
    uint64_t stale = 0;
    // Takes back wake-ups left over from StopReceiver. A leftover would keep the descriptor
    // readable, and ReceiveData would return before reading the connection, round after round. The
    // loop ends when nothing is left to read, so receiverWake_ must be non-blocking or Start would
    // hang here.
    while (::read(receiverWake_, &stale, sizeof stale) > 0) {
    }
    receiving_ = true;
    Launch(receiverThread_, [this] {
        tOwnSession = this;
        ReceiverWorker();
    }, 2, "XMPPReceiver");
}

// Each of the three worker jobs stores its session in the thread-local pointer before anything
// else, so this is true on those threads only. Tasks sent through Post or a dispatch queue do not
// count as the session's own threads.
bool State::OnOwnThread() const { return tOwnSession == this; }

// Connects under the session mutex, then calls ReceiveData round after round until receiving_ is
// cleared or a round returns an error. The error path closes the stream and leaves the clean-up to
// ReceiverStopped.
void State::ReceiverWorker() {
    CheckReceiverStack();
    zumiLog("XMPP::State::ReceiverWorker: Connecting xmpp", 2);
    zumiUI::SetConnectingMessage(tr("Connecting...", "[connecting] Connecting Message"));
    bool connected = false;
    int socket = -1;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (client_) {
            StampConnectionMilestone(ConnectionMilestone::StartConnect);
            PrepareTransport();
            // BOSH reports a failed first connection only through the disconnect handler.
            connected = client_->connect(false) && client_->state() != gloox::StateDisconnected;
            // Only a plain TCP connection has one fixed socket to hand to the loop. With BOSH it
            // stays -1, and ReceiveData asks the connection group for its sockets in every round.
            if (connected && method_ == kMethodTcpTls)
                if (auto* tcp = dynamic_cast<gloox::ConnectionTCPClient*>(client_->connectionImpl()))
                    socket = tcp->socket();
        }
    }
    if (!connected) {
        zumiUI::SetConnectingMessage(tr("Connection failed", "[connect failed] Connecting Message"));
        zumiLog("XMPP::State::ReceiverWorker: Exiting thread, connection fail", 2);
        return;
    }
    // Gives the new connection a fresh start for the liveness rules. Until the session is
    // connected, lastPong_ is the point from which kConnectionTimeoutMs runs. A ping left
    // unanswered by the previous connection must not count against this one, and lastPing_ at 0
    // makes PingWorker ping at its next turn once connected.
    lastPong_ = GetTickMs();
    lastPing_ = 0;
    pingUnanswered_ = false;
    connectTime_ = zplat::MonotonicMs32();
    while (receiving_) {
        const gloox::ConnectionError result = ReceiveData(socket);
        if (result == gloox::ConnNoError) continue;
        if (receiving_) zumiLog((ZumiFormat("XMPP: recv connection error %d") % static_cast<int>(result)).str(), 1);
        {
            // Without the closing stream tag: the server may resume the stream later.
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (client_) client_->CloseKeepingStream();
        }
        // Posted and not called here, because ReceiverStopped destroys receiverThread_, the worker
        // this code is running on.
        Post("XMPP::State::ReceiverWorker", [this] { ReceiverStopped(); });
        break;
    }
    zumiLog("XMPP::State::ReceiverWorker: Exiting thread loop", 2);
}

// Runs some time after the receiver failed, so it first checks that the failure still matters. If
// a reconnect pass is under way or the receiver was stopped on purpose meanwhile, there is nothing
// to do. Without credentials the workers are stopped but no reconnect follows.
void State::ReceiverStopped() {
    if (reconnecting_ || !receiving_) return;
    zumiLog("stopping send recv workers dispatched by ReceiverWorker", 2);
    StopSendRecvWorkers();
    if (HaveCredentials()) StartReconnectWorker();
}

// One round of the receiver: collect the sockets, wait for data or a wake-up, let the library
// read, then judge whether the connection is still alive. ConnNoError means "go on with the next
// round" and also covers a time-out and a stop request. Any other result makes ReceiverWorker
// close the stream.
gloox::ConnectionError State::ReceiveData(int socket) {
    std::vector<int> sockets;
    if (method_ == kMethodBosh) {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (boshGroup_ && boshGroup_->BoundsExceeded()) return gloox::ConnParseError;
        if (boshGroup_) sockets = boshGroup_->Sockets();
    } else if (socket >= 0) {
        sockets.push_back(socket);
    }
    if (sockets.empty()) {
        zumiLog("XMPP: Socket error: no connection to watch", 1);
        return gloox::ConnNotConnected;
    }
    // The wake-up descriptor must stay at index 0: the stop test reads that entry, and the loop
    // over the connection's sockets starts at 1.
    std::vector<pollfd> watched{pollfd{receiverWake_, POLLIN, 0}};
    for (int fd : sockets) watched.push_back(pollfd{fd, POLLIN | POLLPRI, 0});
    // The wait runs without the session mutex, so the sender is never held up by it.
    int ready = ::poll(watched.data(), watched.size(), kSocketWaitMs);
    // An interrupted wait counts as a time-out. The revents fields are still 0 then, so the round
    // goes straight to the liveness rules.
    if (ready < 0 && errno == EINTR) ready = 0;
    if (ready < 0) {
        zumiLog((ZumiFormat("XMPP: Socket error %1%") % std::strerror(errno)).str(), 1);
        return gloox::ConnNotConnected;
    }
    if (watched[0].revents & POLLIN) return gloox::ConnNoError;  // told to stop
    // Polling a closed descriptor returns at once each time, so going on would make the receiver
    // spin without waiting.
    for (size_t i = 1; i < watched.size(); ++i)
        if (watched[i].revents & POLLNVAL) {
            zumiLog("XMPP: Socket error: the connection is closed", 1);
            return gloox::ConnNotConnected;
        }
    if (ready > 0) {
        // Only the library's receive (the read, the parse and gloox's callbacks) needs the
        // session mutex; it finds the data waiting and does not block.
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (!client_) return gloox::ConnNotConnected;
        const gloox::ConnectionError error = client_->recv(kLibraryReceiveUs);
        RequestAckWhenBacklogged();
        // client_ is tested again because gloox's handlers run inside recv on this thread, and the
        // recursive mutex does not stop them from dropping the client.
        if (client_)
            receivedBytes_ = method_ == kMethodBosh && boshGroup_ ? boshGroup_->Received()
                                                                  : client_->getStatistics().totalBytesReceived;
        if (error != gloox::ConnNoError) return error;
    }
    // The difference is signed and compared with 0, not tested for growth. If the total starts
    // over, say from 5000 to 300, delta is -4700 and still counts as traffic.
    const int64_t delta = receivedBytes_ - previousReceivedTotal_;
    previousReceivedTotal_ = receivedBytes_;
    if (delta != 0) lastReceived_ = GetTickMs();

    const uint64_t pingAge = AgeMs(lastPing_);
    const uint64_t activityAge = TickMsSince(lastPong_);
    const uint64_t silence = TickMsSince(lastReceived_);
    const uint64_t senderWaitAge = AgeMs(lastSenderWait_);
    const uint32_t now32 = zplat::MonotonicMs32();
    if (zplat::ElapsedMs32(lastReceiveStats_, now32) > kStatsPeriodMs) {
        zumiLog((ZumiFormat("State::ReceiveData connected:%1% localUnackedPing:%2% lastPingDuration:%3% "
                            "passedTimeSinceLastRecv:%4% lastActivity:%5% receivedBytesDelta:%6% "
                            "pastTimeSinceLastWaitIncoming:%7%") %
                 connected_.load() % pingUnanswered_.load() % pingAge % silence % activityAge % delta % senderWaitAge)
                    .str(),
                2);
        lastReceiveStats_ = now32;
    }
    // A connected session is given up only when two things hold: a ping has been open for longer
    // than kPingAnswerMs, and no bytes came within kReceiveGraceMs. A busy connection whose pong
    // is stuck behind other stanzas thus survives.
    if (connected_) {
        if (!(pingUnanswered_ && pingAge > kPingAnswerMs)) return gloox::ConnNoError;
        if (lastReceived_ != 0 && silence <= kReceiveGraceMs) {
            zumiLog((ZumiFormat("XMPP: ping timeout but timeLastRecvBytes=%1%, passedTimeSinceLastRecv=%2%") %
                     lastReceived_.load() % silence)
                        .str(),
                    1);
            return gloox::ConnNoError;
        }
        zumiLog((ZumiFormat("XMPP: disconnecting due to lack of pong _lastPong %1%, _lastPing %2%") % lastPong_.load() %
                 lastPing_.load())
                    .str(),
                2);
        return gloox::ConnNotConnected;
    }
    // Before the session is connected no pings are sent, so the time since lastPong_ decides. Past
    // the limit a round that received bytes still passes, while the first round with delta 0 ends
    // the attempt.
    if (activityAge <= kConnectionTimeoutMs) return gloox::ConnNoError;
    if (delta != 0) {
        zumiLog((ZumiFormat("XMPP: lastActivity > xmpp_connection_timeout_ms but receivedBytesDelta=%1%") % delta).str(),
                1);
        return gloox::ConnNoError;
    }
    zumiLog((ZumiFormat("XMPP: lack of activity when connecting for %1%") % activityAge).str(), 2);
    return gloox::ConnNotConnected;
}

void State::StartSender() {
    if (sending_) return;
    zumiLog("XMPP::State::Start: Send thread", 2);
    sending_ = true;
    Launch(senderThread_, [this] {
        tOwnSession = this;
        SenderWorker();
    }, 2, "XMPPSender");
}

// Takes requests one at a time and executes them until sending_ is cleared. The flag is tested
// only between requests, so a sender blocked in WaitAndPop needs a further request to notice a
// stop.
void State::SenderWorker() {
    while (sending_) {
        const uint32_t now32 = zplat::MonotonicMs32();
        const uint32_t passed = zplat::ElapsedMs32(lastSenderStats_, now32);
        if (passed > kStatsPeriodMs) {
            zumiLog((ZumiFormat("State::SenderWorker connected:%1% past time:%2%") % connected_.load() % passed).str(), 2);
            lastSenderStats_ = now32;
        }
        // Stamped just before the wait, so the age that ReceiveData logs covers both an idle queue
        // and a request that takes long to execute.
        lastSenderWait_ = GetTickMs();
        Request next = requests_.WaitAndPop();
        // Taken only after the wait, or an empty queue would lock the receiver out. It is held to
        // the end of the iteration, so a request never runs at the same time as the library's
        // receive.
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        currentRequest_ = std::move(next);
        // Tells PingWorker that there was activity, which makes it ping at its next turn without
        // waiting for kQuietPingMs.
        recentRequest_ = true;
        try {
            Execute(currentRequest_);
            RequestAckWhenBacklogged();
        } catch (const EndException&) {
            zumiLog("XMPP: End Exception", 2);
            sending_ = false;
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("XMPP::State::SenderWorker: Unhandled exception %s\n") % e.what()).str(), 0);
        }
    }
    zumiLog("XMPP::State::SenderWorker: Exiting XMPP sender thread", 2);
}

// The flag must be cleared before the write, so that the woken receiver finds it false and leaves
// its loop. If the write fails, the receiver still sees the flag once its wait of kSocketWaitMs
// has run out.
void State::StopReceiver() {
    if (!receiverThread_) return;
    receiving_ = false;
    const uint64_t one = 1;
    if (::write(receiverWake_, &one, sizeof one) < 0) zumiLog("XMPP: the receiver could not be woken", 1);
    receiverThread_.reset();
}

void State::StopSendRecvWorkers() {
    StopReceiver();
    if (senderThread_) {
        sending_ = false;
        // The sender waits for requests without a time limit, so it gets an empty one to wake it.
        // Pushed before the flag was cleared, this request could be used up too early and the
        // sender would block again.
        PushRequest(NoopReq{});
        senderThread_.reset();
    }
}

void State::StartReconnectWorker() {
    if (reconnecting_) return;
    zumiLog("XMPP::State::Start: startReconnectWorker thread", 2);
    // Events still set by an earlier StopReconnectWorker would cut short the waits of the new
    // pass, so they are reset before the thread starts.
    wake_.Reset();
    reconnectEvent_.Reset();
    reconnecting_ = true;
    Launch(reconnectThread_, [this] {
        tOwnSession = this;
        ReconnectWorker();
    }, 1, "ReconnectWorker");
}

// The pass may be in its wait for the Internet or in the count-down, so both events are set.
// reconnecting_ is cleared first, since the pass tests it after either wait to tell a stop from an
// order to reconnect.
void State::StopReconnectWorker() {
    reconnecting_ = false;
    reconnectEvent_.Set();
    wake_.Set();
    if (reconnectThread_) {
        receiving_ = false;
        reconnectThread_.reset();
    }
}

// Makes a single pass: wait for the Internet, count down, choose the connection method and start
// the session. A later failure launches a new pass, so the back-off lives in members such as
// reconnectDelay_ and reconnectAttempts_ and not in this function.
void State::ReconnectWorker() {
    if (!reconnecting_) return;
    // Without a way out an attempt can only fail and double the next count-down: the pass
    // waits for the Internet to come back (the reachability handler sets the event), or half a
    // minute in case the kernel's word on it was wrong.
    if (!IsConnectedToInternet()) {
        zumiLog("XMPP::State::WaitForReconnect: Internet not reachable, sleep 30 seconds or until reachable again", 2);
        reconnectEvent_.WaitFor(std::chrono::milliseconds(30000));
        if (!reconnecting_) return;
    }
    uint32_t attempts;
    int32_t delay;
    std::optional<uint64_t> proxyRefusal;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        attempts = ++reconnectAttempts_;
        // The count-down works on this copy. Changes to reconnectDelay_ made by the status check
        // or by the doubling below do not alter a wait already begun.
        delay = reconnectDelay_;
        if (boshGroup_) proxyRefusal = boshGroup_->ProxyRefusal();
    }
    // The last attempt waits for the web proxy's credentials: the user who types them expects
    // to be connected now, not after the back-off. An answer that came after that attempt
    // began (before this wait) counts as well.
    awaitingProxyAnswer_ = proxyRefusal.has_value();
    if (proxyRefusal) zumiLog("XMPP::State::WaitForReconnect: waiting for the web proxy's credentials too", 2);
    const auto proxyAnswered = [&] { return proxyRefusal && ProxyCredentialsAnswers() != *proxyRefusal; };
    zumiLog((ZumiFormat("XMPP::State::WaitForReconnect: Connect lost, will try again in %d sec") % delay).str(), 2);
    if (attempts >= kStatusCheckFromAttempt && !ZumiRuntimeSettings::Instance().disableXMPPStatusCheck) {
        // The check runs on a global queue so that a slow server does not hold up the count-down.
        // It may outlast the session, hence the weak pointer to life_. The number taken from
        // statusChecksStarted_ lets CheckServerStatus put the answers in order.
        std::weak_ptr<Life> life = life_;
        const uint64_t check = ++statusChecksStarted_;
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::State::ReconnectWorker").submit([this, life, check] {
            if (auto alive = life.lock()) CheckServerStatus(alive, check);
            ReleaseThreadTlsState();
        });
    }
    // Tested for equality, so the network check and the report are made at this one attempt and
    // not repeated at each later one.
    if (attempts == kNetworkCheckAttempt) {
        zumiLog("XMPP::State::WaitForReconnect: Doing network check", 0);
        NetworkChecker::CheckFirewall();
        ReportConnection("connection problem", 0);
    }
    // delay + 1 seconds unless woken: shows delay, delay - 1, ... 0. A retry-after the status
    // check learns meanwhile applies from the next pass.
    for (int i = 0;;) {
        if (proxyAnswered()) {
            zumiLog("XMPP::State::WaitForReconnect: the web proxy's credentials were given, reconnecting now", 2);
            break;
        }
        if (wake_.WaitFor(std::chrono::milliseconds(1000))) {
            zumiLog("XMPP::State::WaitForReconnect: Starting reconnect now", 2);
            break;
        }
        std::string status;
        {
            // The status check may write the message during the count-down, so it is copied anew
            // each second. The mutex is released before the user interface is called.
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            status = serverStatusMessage_;
        }
        zumiUI::ShowReconnectButton(true);
        zumiLog((ZumiFormat("XMPP::State::WaitForReconnect: Waiting %1% seconds before attempting to reconnect...") %
                 (delay - i))
                    .str(),
                2);
        zumiUI::SetConnectingMessage(
            status + (ZumiFormat(tr("Connecting in %1%...", "[connectingInMessage] Connecting Message")) % (delay - i)).str());
        // With delay 2 the loop shows 2, 1 and 0, each after a wait of one second. The third
        // increment makes i 3, which is above 2, and the loop ends after three seconds.
        if (++i > delay) break;
    }
    awaitingProxyAnswer_ = false;
    zumiUI::ShowReconnectButton(false);
    // wake_ ends the count-down for a stop as well as for an immediate reconnect, and only this
    // flag tells them apart.
    if (!reconnecting_) return;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        reconnectDelay_ = std::min(2 * reconnectDelay_, kMaxReconnectDelayS);
        // Changes the method after more than two starts with the same one, or in every pass while
        // no method has worked yet. With BOSH not preferred and its endpoint known, such passes
        // alternate: TCP, BOSH, TCP.
        if (startsSinceMethodChange_ > 2 || lastWorkingMethod_ == kMethodNone) {
            if (PreferBosh())
                method_ = kMethodBosh;
            else if (!BoshEndpointKnown()) {
                // A server given by host and port without a BOSH port: BOSH would knock at port
                // 443 of that host, where nothing answers, and every such pass only lengthens
                // the wait for the port that does.
                zumiLog("XMPP::State::WaitForReconnect: no BOSH port for the given server address, staying on TCP", 2);
                method_ = kMethodTcpTls;
            } else
                method_ = method_ == kMethodTcpTls ? kMethodBosh : kMethodTcpTls;
            startsSinceMethodChange_ = 0;
        }
        // The server's own waiting time replaces the doubled delay: with a retry-after of 600 the
        // next delay is 600 and not 1200. As the server said it was down, the failures do not
        // count against the method, and the one that last worked is used again.
        if (serverRetryAfter_ > 0) {
            reconnectDelay_ = serverRetryAfter_;
            method_ = lastWorkingMethod_ != kMethodNone ? lastWorkingMethod_ : PreferBosh() ? kMethodBosh : kMethodTcpTls;
            startsSinceMethodChange_ = 0;
        }
    }
    // Cleared before the session starts, because ReceiverStopped and StartReconnectWorker do
    // nothing while it is set. A failure of the new session could otherwise not launch the next
    // pass.
    reconnecting_ = false;
    StartSession();
}

// Asks the status URL without holding a lock, then applies the answer under the locks. The body
// counts only if it is a JSON object and the HTTP status is 200.
void State::CheckServerStatus(const std::shared_ptr<Life>& life, uint64_t check) {
    const std::string url = StatusUrl();
    bool answered = false;
    bool up = true;
    std::string message;
    int32_t retryAfter = 0;
    StatusGETer getter;
    getter.label = "XMPP::State::ReconnectWorker";
    if (url.rfind("https://", 0) != 0) {
        zumiLog("State::WaitForReconnect: the XMPP status URL is not an https address, not asked", 1);
    } else if (!getter.Run(url) || getter.http_status != 200) {
        zumiLog((ZumiFormat("State::WaitForReconnect response_code:%1%") % getter.http_status).str(), 0);
    } else {
        const Json::Value& body = getter.json_value;
        answered = body.isObject();
        if (answered) {
            // Only an explicit false means down. A missing status, or one that is not a boolean,
            // counts as up.
            up = !(body["status"].isBool() && !body["status"].asBool());
            message = body["message"].isString() ? body["message"].asString() : std::string();
            // A missing or non-integral value leaves 0, and a negative one such as -5 is raised to
            // 0.
            if (body["retry_after"].isIntegral())
                retryAfter = static_cast<int32_t>(std::clamp<Json::Int64>(body["retry_after"].asInt64(), 0, kMaxRetryAfterS));
        }
    }
    // Held until the function returns, so the flag cannot be cleared under this lock while the
    // members are being written. The order is life->lock first, then the session mutex. Code that
    // needs both must keep to it or risk a deadlock.
    std::lock_guard<std::mutex> alive(life->lock);
    if (!life->alive) return;
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // A slow answer to an earlier pass's question would undo what a later one learned (the
    // server's "down, retry in an hour" after its "up").
    if (check < statusCheckTaken_) {
        zumiLog("State::WaitForReconnect: an earlier status check answered after a later one, its answer is dropped", 2);
        return;
    }
    statusCheckTaken_ = check;
    if (answered && !up) {
        serverStatusMessage_ = message;
        serverRetryAfter_ = retryAfter;
        // The delay is only ever raised here, so a short retry-after does not undo a longer
        // back-off.
        if (reconnectDelay_ < retryAfter) reconnectDelay_ = retryAfter;
        zumiLog((ZumiFormat("State::WaitForReconnect: %1%, retry after %2%s") % message % reconnectDelay_).str(), 2);
        return;
    }
    if (answered) zumiLog((ZumiFormat("State::WaitForReconnect: %1% XMPP server up") % getter.Describe()).str(), 2);
    // Reached when the server is up and also when the check got no usable answer. An earlier
    // retry-after is then lifted, and a delay of 600 drops to 1 so that the next pass comes soon.
    if (serverRetryAfter_ > 0) {
        serverStatusMessage_.clear();
        serverRetryAfter_ = 0;
        if (reconnectDelay_ > 1) reconnectDelay_ = 1;
    }
}

// Posts itself again at the end whether or not it sent a ping, so the chain must be started only
// once. It ends when the application quits.
void State::PingWorker() {
    zumiLog((ZumiFormat("State::PingWorker block presence:%1% connected:%2% last ping:%3% recent request: %4%") %
             blockPresence_.load() % connected_.load() % AgeMs(lastPing_) % recentRequest_.load())
                .str(),
            2);
    if (gApplicationQuitting) return;
    // Pings after recent requests, when this connection has had no ping yet, or when the last one
    // is older than kQuietPingMs. An idle session is thus pinged less often.
    if (!blockPresence_ && connected_ && (recentRequest_ || lastPing_ == 0 || TickMsSince(lastPing_) > kQuietPingMs)) {
        recentRequest_ = false;
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        // The connection may have been lost while this thread waited for the mutex, so the flag is
        // tested again.
        if (connected_) SendPing();
    }
    PostAfter("PingWorker", std::chrono::seconds(kPingPeriodS), [this] { PingWorker(); });
}

// Keeps at most one ping open. lastPing_ is then the time of the unanswered ping, which
// ReceiveData needs to measure how long the answer has been missing. The session mutex comes
// before pingLock_.
void State::SendPing() {
    std::lock_guard<std::recursive_mutex> session(sessionMutex_);
    std::lock_guard<std::mutex> g(pingLock_);
    if (!connected_ || pingUnanswered_ || !client_) return;
    zumiLog("XMPP: Sending XMPP ping to the server", 2);
    // The answer goes to this object. The receiver needs the session mutex to read it, so it
    // cannot be handled before the stamp and the flag below are set.
    client_->xmppPing(gloox::JID(XmppDomain()), this);
    lastPing_ = GetTickMs();
    pingUnanswered_ = true;
}

// Queues at most one discovery request in 30 seconds, however often it is called. A stamp of 0
// means none was queued yet, so the first call passes.
void State::RequestExternalServices() {
    if (!connected_) return;
    const uint32_t now32 = zplat::MonotonicMs32();
    const uint32_t last = lastExternalServiceRequest_;
    if (last != 0 && zplat::ElapsedMs32(last, now32) < 30000) return;
    lastExternalServiceRequest_ = now32;
    PushRequest(ExternalServiceDiscoveryReq{});
}

}  // namespace XMPP
