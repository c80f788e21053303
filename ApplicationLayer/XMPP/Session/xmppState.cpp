/*
 * Runs the life cycle of the XMPP session: construction and teardown, sign-in, restart, disconnect
 * and sign-out, with the locked accessors other threads use in between. Most of that work is
 * posted to one serial queue, so its tasks follow one another, and they hold the recursive session
 * mutex only for short stretches because the receiver and sender need it too. A disconnect stops
 * the reconnect worker, gives the sender time to empty its queue, joins the threads and only then
 * closes the stream. On a sign-in or sign-out Reset then puts the state back to that of a fresh
 * session.
 */
#include "ApplicationLayer/XMPP/Session/xmppState.h"

#include <gloox/tag.h>
#include <openssl/crypto.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/ZumiWorkerThread.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace XMPP {

std::optional<std::pair<std::string, std::string>> TokenToInvalidate(const std::string& password, bool tokenSignIn) {
    if (!tokenSignIn || password.empty()) return std::nullopt;
    // Without a blank the whole password is the token and the series stays empty. With 48
    // characters, a blank and "abc", the pair is those 48 characters and "abc".
    const size_t blank = password.find(' ');
    std::string token = password.substr(0, blank);
    std::string series = blank == std::string::npos ? std::string() : password.substr(blank + 1);
    // Any other length is not taken for a token, so DisconnectFromServer queues no invalidation
    // for it.
    if (token.size() != 48) return std::nullopt;
    return std::make_pair(std::move(token), std::move(series));
}

State::State(std::string jid, std::string password, std::string identityType, std::string clientName,
             bool tokenSignIn)
{
    // Non-blocking, so reading an unsignalled descriptor returns at once, and closed on exec, so a
    // started program does not inherit it. On failure it is -1, which the destructor checks before
    // closing.
    receiverWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    queue_ = std::make_shared<zmt::dispatch::sequential_queue>("XMPPState", 1);
    RegisterSettingTargets();
    Reset();
    // This handler and the next touch only events, an atomic flag and the log, so they may fire
    // before the credentials are stored further down.
    reachability_ = InternetReachableSignal().Connect([this](bool reachable) {
        if (reachable) {
            zumiLog("XMPP::SetInternetReachable", 2);
            reconnectEvent_.Set();
            wake_.Set();
        }
        return true;
    });
    proxyAnswers_ = ProxyCredentialsAnsweredSignal().Connect([this] {
        if (awaitingProxyAnswer_) {
            zumiLog("XMPP: the web proxy's credentials were given", 2);
            wake_.Set();
        }
        return true;
    });
    jid_ = std::move(jid);
    password_ = std::move(password);
    tokenSignIn_ = tokenSignIn;
    identityType_ = std::move(identityType);
    SetSelfJid(jid_);
    CreatePins();
    XmppGroupChatRoom::Instance().Attach(this);
    clientName_ = std::move(clientName);
}

// The order matters: first the signals, rooms and pins are detached so that they no longer call
// in, then the queue and the threads end, and only after that is the client deleted.
State::~State() {
    reachability_.Disconnect();
    proxyAnswers_.Disconnect();
    XmppGroupChatRoom::Instance().Detach(this);
    DetachPins();
    try {
        queue_->stop();
        StopSendRecvWorkers();
        // The flag falls before the events are set: a worker woken by them and testing it finds it
        // cleared, where the other order could send it back to waiting.
        reconnecting_ = false;
        reconnectEvent_.Set();
        wake_.Set();
        reconnectThread_.reset();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("XmppState, exception caught in destructor: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("XmppState, unknown exception caught in destructor", 0);
    }
    {
        // Taking this lock waits out work on another queue that is using the session at this
        // moment; work that gets the lock later finds alive false.
        std::lock_guard<std::mutex> g(life_->lock);
        life_->alive = false;
    }
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    connected_ = false;
    DeleteClient();
    // Closed after the receiver has been stopped: a descriptor closed earlier could have its
    // number given to another file while the receiver still waits on it.
    if (receiverWake_ >= 0) ::close(receiverWake_);
}

// The session's tasks run on the shared serial pool, whose workers live until the process
// ends; a task that reached TLS through libcurl leaves OpenSSL's per-thread state behind.
void ReleaseThreadTlsState() { OPENSSL_thread_stop(); }

namespace {
// OPENSSL_thread_stop acts on the calling thread alone, so the release has to run inside the task,
// on the pool thread that did the work, and not where the task is posted.
std::function<void()> ReleasingTlsState(std::function<void()> work) {
    return [work = std::move(work)] {
        work();
        ReleaseThreadTlsState();
    };
}
}  // namespace

void State::Post(const char* name, std::function<void()> work) {
    zmt::dispatch::mouth(*queue_, name).submit(ReleasingTlsState(std::move(work)));
}

void State::PostAfter(const char* name, std::chrono::milliseconds delay, std::function<void()> work) {
    zmt::dispatch::mouth(*queue_, name).after(delay).submit(ReleasingTlsState(std::move(work)));
}

// The credentials are left alone: Login overwrites them after this call, while logout and
// disconnectBlocking clear them. Callers other than the constructor hold the session mutex, and
// the smaller locks below are taken one at a time inside it.
void State::Reset() {
    zumiLog("XMPP::State::Reset: Resetting state", 2);
    initialConnectPending_ = true;
    connected_ = false;
    method_ = PreferBosh() ? kMethodBosh : kMethodTcpTls;
    lastWorkingMethod_ = kMethodNone;
    startsSinceMethodChange_ = 0;
    reconnectDelay_ = 1;
    reconnectAttempts_ = 0;
    // While this is false IsStreamResumptionAllowed refuses, so the stream of the sign-in before
    // is not taken up again.
    resume_ = false;
    resumed_ = false;
    disconnectTime_ = 0;
    serverShuttingDown_ = false;
    loginResultPending_ = true;
    lastPong_ = 0;
    lastPing_ = 0;
    pingUnanswered_ = false;
    lastSenderWait_ = 0;
    recentRequest_ = false;
    blockPresence_ = false;
    receivedBytes_ = 0;
    connectTime_ = 0;
    lastExternalServiceRequest_ = 0;
    // A new sign-in: the database key is asked for again, the first roster is always shown.
    databaseReady_ = false;
    // Counted up and not set to zero, so that an answer or time-out carrying an earlier number can
    // be told from those of this sign-in.
    ++keyRound_;
    keyAnswered_ = false;
    rosterShown_ = false;
    rosterDownloaded_ = false;
    ownPresence_ = static_cast<int>(PresenceKind::Unavailable);
    testResponderTries_ = 0;
    serverTimeMs_ = 0;
    serverTimeTaken_ = 0;
    lastIceUpdate_ = 0;
    {
        // What the server before named (its breakout-rooms and metadata components, its PubSub
        // service) is not the next one's: the next sign-in's discovery names its own, and
        // answers still due to the one before are not taken.
        std::lock_guard<std::mutex> g(discoveryLock_);
        ++discoveryRound_;
        pubSubHost_.clear();
        breakoutRoomsHost_.clear();
        roomMetadataHost_.clear();
    }
    {
        std::lock_guard<std::mutex> g(deliveredLock_);
        delivered_.clear();
        deliveredOrder_.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
        oneToOneSyncDone_ = false;
        roomListKnown_ = false;
        unsyncedRooms_.clear();
    }
    // Called with the default fate, kFail: chat messages the old client had not delivered are
    // reported as failed and do not go out under the next account.
    DeleteClient();
}

bool State::HaveCredentials() {
    // The store is read before the mutex is taken, so the read does not hold up the threads that
    // need the session.
    const std::string authtoken = LoginSettingsStore::Read(LoginSettingsStore::Key::AuthToken);
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return !authtoken.empty() || !password_.empty();
}

bool State::IsStreamResumptionAllowed() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // A disconnect time of 0 means that none is recorded; the elapsed time is then 0 and resume_
    // alone decides. Otherwise the milliseconds are cut to whole seconds, so 45900 ms count as 45
    // and still pass a limit of 45.
    const uint64_t elapsed =
        disconnectTime_ == 0 ? 0 : zplat::ElapsedMs32(static_cast<uint32_t>(disconnectTime_), zplat::MonotonicMs32()) / 1000;
    const int32_t max = ZumiRuntimeSettings::Instance().streamResumptionMaxSleepSeconds;
    // A negative setting counts as 0. Cast without the clamp, -1 would become the largest 64-bit
    // value and allow a pause of any length.
    const bool allowed = resume_ && elapsed <= static_cast<uint64_t>(std::max(max, 0));
    zumiLog((ZumiFormat("State::isStreamResumptionAllowed: _resume: %1%, elapsed: %2% max: %3% -> resume allowed: %4%") %
             resume_ % elapsed % max % allowed)
                .str(),
            2);
    return allowed;
}

// With no client one is created; a client whose stream may still be resumed is used again; any
// other is torn down and replaced. Without a JID or password nothing is posted and the caller is
// not told.
void State::StartSession() {
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (jid_.empty() || password_.empty()) return;
    }
    Post("XMPP::State::StartSession", [this] {
        bool haveClient;
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            haveClient = client_ != nullptr;
        }
        if (haveClient) {
            const std::string authtoken = LoginSettingsStore::Read(LoginSettingsStore::Key::AuthToken);
            const bool keep = IsStreamResumptionAllowed() && !authtoken.empty();
            if (!keep) {
                // The session mutex is not held here: these calls wait for threads that take it
                // themselves, so holding it could block both sides for ever.
                StopSendRecvWorkers();
                StopReconnectWorker();
                zumiLog("State::StartSession disconnecting existing connection", 2);
                DisconnectFromServer(false);
                std::lock_guard<std::recursive_mutex> g(sessionMutex_);
                connected_ = false;
                // The same account goes on, so its undelivered messages are kept for the new
                // client's stream, unlike in Reset.
                DeleteClient(UndeliveredChats::kKeep);
                resume_ = !ZumiRuntimeSettings::Instance().disableStreamResumption;
                CreateNewClient();
            }
        } else {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            CreateNewClient();
        }
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            ++startsSinceMethodChange_;
        }
        Start();
    });
}

void State::Login(const std::string& jid, const std::string& password) {
    Post("XMPP::State::Login", [this, jid, password] {
        zumiLog("State::Login disconnecting existing connection", 2);
        DisconnectFromServer(true);
        // Posted and not called directly, so tasks already waiting on the queue, including any the
        // disconnect has put there, run before the state is reset for the new account.
        Post("XMPP::State::Login", [this, jid, password] {
            // The account that signs in opens its own database at its connect, which it cannot
            // while the one signed out before still holds the service.
            if (const auto database = DatabaseService::Instance()) database->StopService();
            {
                std::lock_guard<std::recursive_mutex> g(sessionMutex_);
                Reset();
                jid_ = jid;
                SetSelfJid(jid_);
                password_ = password;
                // Created after Reset, whose last step deletes whatever client there is.
                CreateNewClient();
            }
            ProcessStopwatch().Reset();
            ResetConnectionStats();
            Start();
            zumiLog("XMPP::Reconnect Now", 2);
            // The request carries no work; PushRequest also sets wake_, which ends a wait on that
            // event at once.
            PushRequest(NoopReq{});
        });
    });
}

void State::disconnect(bool permanent) {
    Post("XMPP::State::disconnect", [this, permanent] { DisconnectFromServer(permanent); });
}

// Must not be called from a task of this queue: the posted work could not start until the caller
// returned, and the wait has no time limit. The event may live on the stack because the caller
// stays until it is set. The reset runs on the caller's thread, where logout does it inside the
// queued task.
void State::disconnectBlocking(bool permanent) {
    zplat::ManualResetEvent done;
    Post("XMPP::State::disconnectBlocking", [this, permanent, &done] {
        DisconnectFromServer(permanent);
        done.Set();
    });
    done.Wait();
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    Reset();
    jid_.clear();
    password_.clear();
}

void State::logout(bool wait) {
    // Shared with the task, because without wait this call returns, and its locals are gone,
    // before the task sets the event.
    auto done = std::make_shared<zplat::ManualResetEvent>();
    Post("XMPP::State::logout", [this, done] {
        DisconnectFromServer(true, true);
        // The next account starts without this one's rooms.
        XmppGroupChatRoom::Instance().ResetRoomState();
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            Reset();
            jid_.clear();
            password_.clear();
        }
        done->Set();
    });
    if (wait) done->Wait();
}

// Call it without the session mutex: it joins threads and waits for the sender, all of which need
// that mutex to finish. A call that is not permanent skips the room and token steps and only
// drains, stops and closes.
void State::DisconnectFromServer(bool permanent, bool userSignedOut) {
    StopReconnectWorker();
    if (permanent) {
        // Nothing more is taken in: under a flood the receive thread holds the session mutex
        // for one batch of stanzas after another, and the sender, which needs it for each
        // request, would not get through its queue before the wait below gives up. What is
        // not read now is not acknowledged either, so the server keeps it.
        StopReceiver();
        zumiLog("XMPP disconnect: leaving all MUC rooms", 2);
        {
            // Sent now: the sender may not run again before the stream closes.
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (client_ && objects_ && objects_->rooms && connected_) {
                RoomReq leaveAll{MUCLeaveAllReq{}};
                ExecuteRoomRequest(leaveAll);
            }
        }
        std::string password;
        bool tokenSignIn;
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            password = password_;
            tokenSignIn = tokenSignIn_;
        }
        using Key = LoginSettingsStore::Key;
        // Either restored value being present is enough to leave the token valid, whatever the
        // reasons below say.
        const bool restoredStored = !LoginSettingsStore::Read(Key::RestoredAuthToken).empty() ||
                                    !LoginSettingsStore::Read(Key::RestoredAuthSeries).empty();
        // Apart from link sessions, someone who chose to stay signed in keeps the token when the
        // session merely ends and loses it on signing out.
        const bool tokenMustEnd = !LoginSettingsStore::ReadStaySignedIn() || userSignedOut ||
                                  ZumiRuntimeSettings::Instance().linkSession;
        if (tokenMustEnd && !restoredStored) {
            if (auto tokens = TokenToInvalidate(password, tokenSignIn)) {
                zumiLog("XMPP disconnect: invalidating the sign-in token", 2);
                // Only queued here, so it depends on the wait below: the sender has to take it
                // before the threads are stopped.
                PushRequest(InvalidateTokenReq{tokens->first, tokens->second});
            }
        }
    }
    zumiLog("XMPP disconnect: waiting for incoming queue to clear", 2);
    int checks = 0;
    // Only a running sender empties the queue: without one (the stream already gone, a
    // reconnect pass) the wait would only hold up the next connect by three seconds.
    while (sending_ && !requests_.Empty() && checks < 30) {
        ++checks;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    zumiLog((ZumiFormat("XMPP disconnect: wait on incoming queue count %1%") % checks).str(), 2);
    StopSendRecvWorkers();
    // Taken only now that the joined threads can no longer need it. The client is tested again
    // under the lock, since there may be none to close.
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!client_) return;
    if (permanent) {
        zumiLog("XMPP: disconnecting permanently from the XMPP server", 2);
        client_->disconnect();
    } else {
        zumiLog("XMPP: close connection with the XMPP server", 2);
        client_->CloseKeepingStream();
    }
}

void State::PushRequest(Request request) {
    wake_.Set();
    requests_.Push(std::move(request));
}

Event State::WaitForEvent() { return events_.WaitAndPop(); }

bool State::IsConnected() const { return connected_; }

// The condition is tested before the first wait and after each wake-up, so a stream that is
// already up returns true at once and a spurious wake-up does not end the wait.
bool State::WaitConnected(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(connectedLock_);
    return connectedChanged_.wait_for(g, limit, [this] { return connected_.load(); });
}

void State::SetConnected(bool connected) {
    {
        // The flag is atomic, yet it changes under the lock: otherwise the change and its
        // notification could fall between a waiter's test and its sleep, and the waiter would miss
        // them. Code that clears the flag directly needs no notification, as waiters look only for
        // true.
        std::lock_guard<std::mutex> g(connectedLock_);
        connected_ = connected;
    }
    connectedChanged_.notify_all();
    // Only a connection that came up is queued as an event here; the status display hears of both
    // changes.
    if (connected) events_.Push(ConnectionEvent{});
    zumiUI::ShowConnected(connected);
}

void State::AddPendingRoomAnswer(const std::string& id, std::function<void(bool)> callback) {
    std::lock_guard<std::mutex> g(roomAnswersLock_);
    // A second callback stored under the same id replaces the first, which is then not called.
    pendingRoomAnswers_[id] = std::move(callback);
}

void State::CompletePendingRoomAnswer(const std::string& id, bool success) {
    std::function<void(bool)> callback;
    {
        std::lock_guard<std::mutex> g(roomAnswersLock_);
        auto it = pendingRoomAnswers_.find(id);
        if (it == pendingRoomAnswers_.end()) return;
        // Moved out and erased under the lock, then called after its release. A callback may
        // therefore store another answer without blocking on this non-recursive mutex, and a later
        // completion of the same id finds nothing, so each stored callback runs at most once.
        callback = std::move(it->second);
        pendingRoomAnswers_.erase(it);
    }
    if (callback) callback(success);
}

// The pointer holds only while the work runs: once the mutex is released another thread may delete
// the client, so it must not be kept. As the mutex is recursive, this may be called from a gloox
// callback that already holds it.
void State::WithClient(const std::function<void(ZumiClient*)>& work) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    work(client_.get());
}

void State::WithJingle(const std::function<void(Jingle::SessionManager*)>& work) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // The client's objects come and go with the client, hence the test before reaching into them.
    work(objects_ ? objects_->jingle.get() : nullptr);
}

ConnectionReport BuildConnectionReport(const std::string& result, uint32_t connectMs, int method, bool tokenSignIn) {
    ConnectionReport report;
    char os[512] = {};
    GetWindowsVersionText(os, sizeof os);
    // The proxy the connection to the server goes through, as the system's settings give it.
    std::string proxyHost, bypass;
    int proxyPort = 0;
    // Asked for the host really connected to, override included. On failure host and port are
    // cleared, so that nothing half filled in is reported.
    if (!GetProxyForUrl("https://" + ConnectHost(), proxyHost, proxyPort, bypass)) {
        proxyHost.clear();
        proxyPort = 0;
    }
    const bool credentials = !proxyHost.empty() && FindProxyCredentials(kProxyCredentialsKey).has_value();
    std::string device;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        // Copied under the configuration's own lock, which is released before the report is put
        // together.
        std::lock_guard<std::recursive_mutex> g(config.lock);
        device = config.deviceuuid;
    }
    report.texts = {{"os", os}, {"result", result}, {"proxy_host", proxyHost}, {"device_uuid", device}};
    // The record holds signed 32-bit numbers: 3000000000 ms is reported as 2147483647, where a
    // plain cast would turn it negative.
    report.numbers = {{"connectms", static_cast<int32_t>(std::min<uint32_t>(connectMs, INT32_MAX))},
                      {"connectionmethod", method},
                      {"authtoken", tokenSignIn ? 1 : 0},
                      {"proxy_port", proxyPort},
                      {"proxy_require_credential", credentials ? 1 : 0}};
    return report;
}

// The account and the sign-in kind are copied under the session mutex, and the rest runs without
// it, so the proxy lookup and the sending do not hold up the receiver or sender.
void State::ReportConnection(const std::string& result, uint32_t connectMs) {
    std::string account;
    bool token = false;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        account = GetAccountName(jid_);
        token = tokenSignIn_;
    }
    const ConnectionReport report = BuildConnectionReport(result, connectMs, static_cast<int>(method_.load()), token);
    zumiLog((ZumiFormat("XMPP::State::ReportConnection: %1%, %2% ms, method %3%") % result % connectMs %
             static_cast<int>(method_.load()))
                .str(),
            2);
    VavaSendLoginReport(account, report.texts, report.numbers);
}

}  // namespace XMPP
