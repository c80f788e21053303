/*
 * Opens a TLS connection through libcurl and then moves raw bytes over it for gloox. Connecting
 * registers the socket with the shared group, receiving passes the bytes through the stanza guard
 * to the handler, and closing takes the socket out of the group again. One recursive lock covers
 * the handle, the socket and the counters; it is dropped while waiting on the socket, so the
 * handle has to be checked again after each wait. Disconnecting only raises a flag that receiving
 * observes, while cleanup frees the handle.
 */
#include "ApplicationLayer/XMPP/Session/ConnectionCURL.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiProxy.h"

namespace XMPP {
namespace {

constexpr gloox::LogArea kArea = gloox::LogAreaClassConnectionTCPClient;

// Microseconds as poll's milliseconds; a positive time-out waits at least 1 ms.
int PollTimeoutMs(int timeoutUs) {
    if (timeoutUs < 0) return -1;
    if (timeoutUs == 0) return 0;
    // Rounds up, so a short wait does not turn into a busy poll: 10 µs gives 1009 / 1000 = 1 ms,
    // and 1500 µs gives 2 ms.
    return (timeoutUs + 999) / 1000;
}

}  // namespace

// Returns a copy made under the lock; a socket in it may already be closed by the time the caller
// waits on it.
std::vector<int> ConnectionCURL::Group::Sockets() const {
    std::lock_guard<std::mutex> g(lock_);
    return {sockets_.begin(), sockets_.end()};
}

bool ConnectionCURL::Group::BoundsExceeded() const {
    std::lock_guard<std::mutex> g(lock_);
    return boundsExceeded_;
}

int64_t ConnectionCURL::Group::Received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

void ConnectionCURL::Group::AddReceived(size_t count) {
    std::lock_guard<std::mutex> g(lock_);
    received_ += static_cast<int64_t>(count);
}

void ConnectionCURL::Group::Add(int socket) {
    std::lock_guard<std::mutex> g(lock_);
    sockets_.insert(socket);
}

void ConnectionCURL::Group::Remove(int socket) {
    std::lock_guard<std::mutex> g(lock_);
    sockets_.erase(socket);
}

std::optional<uint64_t> ConnectionCURL::Group::ProxyRefusal() const {
    std::lock_guard<std::mutex> g(lock_);
    return proxyRefusal_;
}

void ConnectionCURL::Group::SetProxyRefusal(uint64_t answersBefore) {
    std::lock_guard<std::mutex> g(lock_);
    proxyRefusal_ = answersBefore;
}

// Nothing in the group lowers this flag again, so it outlasts the connection that raised it.
void ConnectionCURL::Group::SetBoundsExceeded() {
    std::lock_guard<std::mutex> g(lock_);
    boundsExceeded_ = true;
}

ConnectionCURL::ConnectionCURL(gloox::ConnectionDataHandler* handler, const gloox::LogSink& logSink,
                               const std::string& server, int port, std::shared_ptr<Group> group)
    : gloox::ConnectionBase(handler), log_(logSink), group_(std::move(group)), buffer_(kBufferSize + 1, 0) {
    if (server.size() <= kMaxServerText) m_server = server;
    m_port = port;
    // The other methods use group_ unchecked, so it must never be null. A connection made without
    // one gets its own, shared only with those made from it by newInstance.
    if (!group_) group_ = std::make_shared<Group>(std::string());
}

ConnectionCURL::~ConnectionCURL() { cleanup(); }

std::string ConnectionCURL::Url() const {
    std::string url = "https://" + m_server;
    if (m_port > 0 && m_port != 443) url += ":" + std::to_string(m_port);
    return url;
}

int ConnectionCURL::socket() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return socket_;
}

// Callers give up their own hold on lock_ first, so that the handler is not run under it on their
// account.
void ConnectionCURL::Lost(gloox::ConnectionError reason) {
    if (m_handler) m_handler->handleDisconnect(this, reason);
}

gloox::ConnectionError ConnectionCURL::connect() {
    log_.err(kArea, "connecting to" + m_server);
    std::unique_lock<std::recursive_mutex> g(lock_);
    if (curl_ && m_state > gloox::StateDisconnected) {
        log_.err(kArea, "already connected to " + m_server);
        return gloox::ConnNoError;
    }
    curl_ = curl_easy_init();
    if (!curl_) {
        log_.err(kArea, "curl_easy_init_failed");
        g.unlock();
        Lost(gloox::ConnNotConnected);
        return gloox::ConnNotConnected;
    }
    m_state = gloox::StateConnecting;
    const std::string url = Url();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // The system proxy for the address and the common checks; then this transport's own.
    SetCurlSystemProxy(curl_);
    uint64_t answersBefore = 0;
    // The answer count is taken together with the credentials, before the attempt. It reaches the
    // group only on a refusal, where it lets an answer given during the attempt be told from the
    // earlier ones.
    const std::optional<ProxyCredentials> offered = FindProxyCredentials(kProxyCredentialsKey, answersBefore);
    if (offered) {
        curl_easy_setopt(curl_, CURLOPT_PROXYUSERNAME, offered->user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROXYPASSWORD, offered->password.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, kCurlTimeoutMs);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, kCurlTimeoutMs);
    // The perform below then stops once the proxy tunnel and TLS are up and sends no request; the
    // data goes through curl_easy_send and curl_easy_recv.
    curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!group_->CaBundle().empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, group_->CaBundle().c_str());
    curl_slist* connectTo = nullptr;
    if (!group_->ConnectAddress().empty()) {
        // The form is host:port:new host:new port. Empty first fields match every target and an
        // empty last one keeps the port, so the address "edge" becomes "::edge:".
        connectTo = curl_slist_append(nullptr, ("::" + group_->ConnectAddress() + ":").c_str());
        curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connectTo);
    }

    const CURLcode performed = curl_easy_perform(curl_);
    // libcurl keeps only the pointer to the list, so the option is cleared before the list is
    // freed.
    curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(connectTo);
    if (performed != CURLE_OK) {
        log_.err(kArea, std::string("curl_easy_perform failed: ") + curl_easy_strerror(performed));
        // The web proxy refused the tunnel until it is given credentials: the user is asked,
        // and the next connect attempt takes what he gives.
        long proxyStatus = 0;
        // 407 is HTTP's "Proxy Authentication Required". The status is read from the handle, so
        // this has to come before the handle is closed.
        if (curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &proxyStatus) == CURLE_OK && proxyStatus == 407) {
            zumiLog("XMPP: the web proxy asks for credentials for the XMPP connection", 1);
            RequestProxyCredentials("", offered);
            group_->SetProxyRefusal(answersBefore);
        }
        CloseHandleLocked();
        g.unlock();
        Lost(gloox::ConnNotConnected);
        return gloox::ConnNotConnected;
    }
    curl_socket_t active = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &active);
    socket_ = active == CURL_SOCKET_BAD ? -1 : static_cast<int>(active);
    // Splits the milliseconds for timeval: 3000 becomes 3 s and 0 µs.
    timeval limit{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    if (socket_ >= 0 && (setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
                         setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0))
        log_.err(kArea, std::string("Error setsockopt ") + std::strerror(errno));
    if (socket_ >= 0) group_->Add(socket_);
    // A new connection starts a new byte stream, so the guard must not carry over state from the
    // previous one.
    guard_.Reset();
    m_state = gloox::StateConnected;
    cancelled_ = false;
    // Released before the handler is told, so other threads can use the connection while it
    // reacts.
    g.unlock();
    if (m_handler) m_handler->handleConnect(this);
    return gloox::ConnNoError;
}

// Runs under the lock held by recv; as the lock is recursive, the handler may send from within the
// callback. Bytes are counted even when they are then refused.
bool ConnectionCURL::Deliver(size_t count) {
    received_ += static_cast<long>(count);
    group_->AddReceived(count);
    const size_t reduced = guard_.ReducedStanzas();
    const std::string passed = guard_.Filter(std::string_view(buffer_.data(), count));
    // The guard reports a reduction only through its counter, so a change across the call, say
    // from 3 to 4, means this very block was cut. Nothing of the block is then handed on.
    if (guard_.ReducedStanzas() != reduced) {
        zumiLog("XMPP: closing the BOSH connection: the server sent a stanza beyond the bounds", 0);
        group_->SetBoundsExceeded();
        return false;
    }
    if (m_handler && !passed.empty()) m_handler->handleReceivedData(this, passed);
    return true;
}

gloox::ConnectionError ConnectionCURL::recv(int timeout) {
    std::unique_lock<std::recursive_mutex> g(lock_);
    if (cancelled_ || !curl_) return gloox::ConnNotConnected;
    size_t count = 0;
    // Read first, wait second: bytes already decrypted may sit inside the TLS layer, where poll on
    // the socket would not show them.
    CURLcode result = curl_easy_recv(curl_, buffer_.data(), kBufferSize, &count);
    if (result == CURLE_AGAIN) {
        // Copied while locked, because socket_ may change once the lock is released.
        const int fd = socket_;
        g.unlock();
        // The wait runs without the lock, so a send is not held up by a waiting receive.
        pollfd p{fd, POLLIN | POLLPRI, 0};
        const int ready = fd >= 0 ? ::poll(&p, 1, PollTimeoutMs(timeout)) : -1;
        if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))) {
            zumiLog("XMPP: BOSH select socket error", 1);
            return gloox::ConnStreamError;
        }
        if (ready == 0) return gloox::ConnNoError;
        g.lock();
        // Another thread may have disconnected or cleaned up during the wait, so the earlier check
        // no longer holds.
        if (cancelled_ || !curl_) return gloox::ConnNotConnected;
        result = curl_easy_recv(curl_, buffer_.data(), kBufferSize, &count);
    }
    // The socket can be readable with only part of a TLS record there; that counts as nothing
    // received yet, not as an error.
    if (result == CURLE_AGAIN) return gloox::ConnNoError;
    if (result == CURLE_OK && count > 0) {
        if (Deliver(count)) return gloox::ConnNoError;
        CloseHandleLocked();
        g.unlock();
        Lost(gloox::ConnParseError);
        return gloox::ConnParseError;
    }
    // Nothing to read after the socket said readable: the server closed the connection.
    const std::string why = result == CURLE_OK ? std::string("connection closed") : curl_easy_strerror(result);
    log_.err(kArea, "curl_easy_recv: error " + why);
    CloseHandleLocked();
    g.unlock();
    Lost(gloox::ConnIoError);
    return gloox::ConnIoError;
}

bool ConnectionCURL::send(const std::string& data) {
    std::unique_lock<std::recursive_mutex> g(lock_);
    if (data.empty() || !curl_) return false;
    size_t done = 0;
    std::chrono::steady_clock::time_point deadline{};
    while (done < data.size()) {
        // Checked on every round, since a cleanup may have freed the handle while the wait below
        // ran unlocked.
        if (!curl_) {
            log_.err(kArea, "curl_easy_send: m_curl freed");
            return false;
        }
        size_t count = 0;
        CURLcode result = curl_easy_send(curl_, data.data() + done, data.size() - done, &count);
        // Success without progress is treated as a full buffer, so the loop waits instead of
        // spinning.
        if (result == CURLE_OK && count == 0) result = CURLE_AGAIN;
        if (result == CURLE_OK) {
            done += count;
            continue;
        }
        if (result == CURLE_AGAIN) {
            // The socket's buffer is full: wait for room, within the socket's send limit.
            const auto now = zplat::SteadyNow();
            // The default time point means no wait has happened yet. The deadline is set at the
            // first full buffer and later progress does not extend it, so it bounds the waiting of
            // the whole call.
            if (deadline == std::chrono::steady_clock::time_point{})
                deadline = now + std::chrono::milliseconds(kSocketTimeoutMs);
            const int fd = socket_;
            if (now < deadline && fd >= 0) {
                // In slices, so the limit follows the clock even when tests run it virtually.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                g.unlock();
                pollfd p{fd, POLLOUT, 0};
                // With 3000 ms left this waits 101 ms, with 40 left 41; the added 1 keeps a
                // remainder under a millisecond from polling with 0.
                const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)) + 1);
                g.lock();
                if (ready > 0 && !(p.revents & (POLLERR | POLLNVAL))) continue;
                // Only this slice ran out, not the limit, so the send is tried again.
                if (ready == 0 && zplat::SteadyNow() < deadline) continue;
            }
        }
        sent_ += static_cast<long>(data.size());
        log_.err(kArea, std::string("curl_easy_send: error ") + curl_easy_strerror(result));
        g.unlock();
        Lost(gloox::ConnIoError);
        return false;
    }
    sent_ += static_cast<long>(data.size());
    return true;
}

gloox::ConnectionError ConnectionCURL::receive() {
    gloox::ConnectionError error = gloox::ConnNoError;
    // The 10 is in microseconds and becomes a 1 ms poll, so an idle loop soon sees a disconnect.
    while (!cancelled_ && (error = recv(10)) == gloox::ConnNoError) {
    }
    // A loop ended by the flag may still hold "no error" from its last read; the caller is told
    // "not connected" instead.
    return error == gloox::ConnNoError ? gloox::ConnNotConnected : error;
}

// Leaves the socket open and does not call the handler; the next recv returns "not connected", and
// cleanup does the closing.
void ConnectionCURL::disconnect() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    cancelled_ = true;
}

void ConnectionCURL::CloseHandleLocked() {
    // Taken out of the group before libcurl closes the socket: afterwards the system may give the
    // same number to another connection, whose entry would then be removed. A second call finds no
    // socket and no handle and only sets the same values again.
    if (socket_ >= 0) group_->Remove(socket_);
    if (curl_) curl_easy_cleanup(curl_);
    curl_ = nullptr;
    socket_ = -1;
    m_state = gloox::StateDisconnected;
    cancelled_ = true;
}

void ConnectionCURL::cleanup() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseHandleLocked();
    // Only this connection's counters restart; the group's total of received bytes goes on.
    received_ = 0;
    sent_ = 0;
}

int ConnectionCURL::localPort() const {
    const int fd = socket();
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return -1;
}

const std::string ConnectionCURL::localInterface() const {
    const int fd = socket();
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // IPv4 only: an IPv6 socket gives an empty text here, although localPort answers for both
    // families.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = "";
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text)) return std::string();
    return text;
}

void ConnectionCURL::getStatistics(long int& totalIn, long int& totalOut) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    totalIn = received_;
    totalOut = sent_;
}

gloox::ConnectionBase* ConnectionCURL::newInstance() const {
    // Handing on group_ keeps the new connection under the same certificate authorities, socket
    // set and bounds flag. The caller owns the result, and the log sink is held by reference, so
    // it must outlive both.
    return new ConnectionCURL(m_handler, log_, m_server, m_port, group_);
}

}  // namespace XMPP
