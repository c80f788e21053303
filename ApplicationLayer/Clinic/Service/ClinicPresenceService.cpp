/*
 * Keeps one WebSocket to the presence server and writes the statuses it reports into the address
 * book. Apart from the reset at the stop, work on the connection runs as steps on one sequential
 * queue: p_Init opens a socket, setConnected reacts to its reports, and p_refreshPresences either
 * subscribes to the watched users or plans a reconnect. Received messages bypass the queue and are
 * handled as they arrive. A generation number, raised for each new socket and by reset, tells the
 * current socket's reports from late ones.
 */
#include "ApplicationLayer/Clinic/Service/ClinicPresenceService.h"

#include <future>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Clinic/Service/ClinicPresenceFrames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/dispatch/dispatch.h"

namespace {
using namespace std::chrono_literals;

constexpr auto kReconnectDelay = 4000ms;
constexpr auto kKeepAliveDelay = 50000ms;
constexpr char kTarget[] = "/.ws?v=5&ns=presence";
constexpr char kDefaultHost[] = "presence.zumi.com";

// Reports of one socket, stamped with the generation it was made for.
class ClinicPresenceCallback : public ZumiWebSocketCallback {
public:
    // The service is looked up anew for each report rather than held, so a report that arrives
    // when there is no service is dropped. An error is only logged; it is the close report that
    // leads to a reconnect.
    explicit ClinicPresenceCallback(uint64_t generation) : generation_(generation) {}
    void onConnected() override {
        zumiLog("ClinicPresenceService WebSocket onConnected", 2);
        if (auto s = ClinicPresenceService::Instance()) s->setConnected(generation_, true);
    }
    void onClosed(const std::string& reason) override {
        zumiLog("ClinicPresenceService WebSocket onClosed " + reason, 2);
        if (auto s = ClinicPresenceService::Instance()) s->setConnected(generation_, false);
    }
    void onMessage(const std::string& message) override {
        if (auto s = ClinicPresenceService::Instance()) s->onMessage(generation_, message);
    }
    void onError(const std::string& error) override {
        zumiLog((ZumiFormat("ClinicPresenceService WebSocket onError %s") % error).str(), 1);
    }

private:
    const uint64_t generation_;
};
}  // namespace

// The queue runs one step at a time, which is why m_keepAlivePending can be a plain bool: only
// queued steps touch it. What the socket's thread or the stop also reads is atomic or has a lock.
ClinicPresenceService::ClinicPresenceService() : m_queue(std::make_shared<zmt::dispatch::sequential_queue>()) {}

ClinicPresenceService::~ClinicPresenceService() = default;

// The reachability signal goes first so that it queues no further refresh, then reset raises
// m_stopping and closes the socket, and the queue is stopped last.
void ClinicPresenceService::OnStop() {
    m_reachability.Disconnect();
    reset();
    m_queue->stop();
}

std::pair<std::string, std::string> ClinicPresenceService::PresenceServer() {
    std::string configured;
    if (ReadClientRegistryStringSilently("ClinicPresenceHost", configured) && !configured.empty()) {
        const size_t colon = configured.rfind(':');
        // The last colon separates a port only if no "]" follows it: "[::1]:8443" splits into
        // "[::1]" and "8443", while in "[::1]" the last colon belongs to the address and the whole
        // text is the host, with port 443.
        if (colon != std::string::npos && configured.find(']', colon) == std::string::npos)
            return {configured.substr(0, colon), configured.substr(colon + 1)};
        return {configured, "443"};
    }
    std::string host = ZumiRuntimeSettings::Instance().webApiBaseUrl.get();
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    // An address, not a name ("127.0.0.1", "[::1]"): there is no domain to put the presence
    // host in, and "presence.0.0.1" would be tried for ever.
    if (!host.empty() && host[0] == '[') return {};
    host = host.substr(0, host.find_first_of("/:?#"));
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) return {};
    // The first label is replaced: "web.example" gives "presence.example". A name without a dot,
    // or no name at all, falls back to the default host.
    const size_t dot = host.find('.');
    if (dot == std::string::npos) return {kDefaultHost, "443"};
    return {"presence" + host.substr(dot), "443"};
}

// Works because the queue is sequential: the promise is set only after the steps queued before it.
// The wait gives up after 30 seconds without telling the caller, and the promise is shared so that
// a late step can still set it. Called from a step of this same queue, it would wait out the full
// 30 seconds.
void ClinicPresenceService::drainQueue() {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    zmt::dispatch::mouth(*m_queue, "ClinicPresenceService drain").submit([done] { done->set_value(); });
    f.wait_for(30s);
}

void ClinicPresenceService::Init() {
    auto self = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    zmt::dispatch::mouth(*m_queue, "ClinicPresenceService Dispatch Queue init").submit([self] { self->p_Init(); });
}

// Runs on the queue, at the start and for each reconnect. The caller of a reconnect has run reset
// first, so the old socket is already closed when the new one is made.
void ClinicPresenceService::p_Init() {
    std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    m_reachability.Disconnect();
    m_reachability = InternetReachableSignal().Connect([weak](bool) {
        if (auto self = weak.lock()) self->refreshPresences();
        return true;
    });
    // Set before anything else about the new socket, so that other delayed reconnect steps see an
    // attempt under way and return instead of opening a second socket.
    m_connecting = true;
    const uint64_t generation = ++m_generation;
    auto socket = std::make_shared<ZumiWebSocketManager>();
    std::shared_ptr<ZumiWebSocketCallback> callback = std::make_shared<ClinicPresenceCallback>(generation);
    m_connected = false;
    m_stopping = false;
    // The connect frame carries request number 1 as fixed text, so the first subscription, which
    // increments before use, gets 2.
    m_request = 1;
    const auto [host, port] = PresenceServer();
    if (host.empty()) {
        // Nothing to connect to, so nothing to retry: the install value names the host.
        m_connecting = false;
        // With m_stopping set, a later change of reachability queues a refresh that does nothing.
        m_stopping = true;
        zumiLog("ClinicPresenceService: the web API address is not a host name, so no presence host follows from it; "
                "set the install value \"ClinicPresenceHost\" to publish clinic presence",
                0);
        return;
    }
    zumiLog((ZumiFormat("ClinicPresenceService::init WebSocket connecting to %1%") % host).str(), 2);
    // Socket and callback are stored and the connection is started under one lock, so a reset on
    // another thread finds either the earlier state or a socket whose Connect has been called and
    // which it can close.
    std::lock_guard<std::mutex> g(m_socketLock);
    m_socket = socket;
    m_callback = callback;
    socket->Connect(host, port, kTarget, callback);
}

// Called by the socket's callback; only the flag m_connecting changes here, the rest is left to
// the queue.
void ClinicPresenceService::setConnected(uint64_t generation, bool connected) {
    if (generation != m_generation) {
        zumiLog("ClinicPresenceService: a report of a replaced socket, dropped", 2);
        return;
    }
    zumiLog((ZumiFormat("ClinicPresenceService::init setConnected %1%") % connected).str(), 2);
    m_connecting = false;
    std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    zmt::dispatch::mouth(*m_queue, "ClinicPresenceService Dispatch Queue setConnected")
        .submit([weak, generation, connected] {
            auto self = weak.lock();
            // The generation is compared a second time because the socket may have been replaced
            // while this step waited in the queue.
            if (!self || self->m_stopping || generation != self->m_generation) return;
            // The connect frame goes out once per connection and before the subscriptions that
            // p_refreshPresences sends. That call is made even when the state did not change: a
            // socket closed before it ever connected reports false over false, and still needs its
            // retry.
            if (self->m_connected != connected) {
                self->m_connected = connected;
                if (connected) self->p_send(ClinicPresence::kConnectFrame);
            }
            self->p_refreshPresences();
        });
}

void ClinicPresenceService::refreshPresences() {
    std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    zmt::dispatch::mouth(*m_queue, "ClinicPresenceService Dispatch Queue refreshPresences").submit([weak] {
        if (auto self = weak.lock(); self && !self->m_stopping) self->p_refreshPresences();
    });
}

void ClinicPresenceService::p_refreshPresences() {
    if (!m_connected) {
        std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
        zmt::dispatch::mouth(*m_queue, "ClinicPresenceService Dispatch Queue init").after(kReconnectDelay).submit([weak] {
            auto self = weak.lock();
            // Several refreshes during an outage each plan such a step. The first to run
            // reconnects; the others find the connection up or under way and do nothing.
            if (!self || self->m_connected || self->m_connecting) return;
            zumiLog("ClinicPresenceService start reconnecting", 2);
            self->reset();
            self->p_Init();
        });
        return;
    }
    std::map<std::string, std::set<std::string>> watched;
    {
        // Copied so that the lock is not held while sending, since the handling of incoming
        // messages needs it too.
        std::lock_guard<std::mutex> g(m_watchedLock);
        watched = m_watched;
    }
    for (const auto& [platform, users] : watched)
        for (const auto& user : users) p_send(ClinicPresence::ListenFrame(++m_request, ClinicPresence::PresencePath(user)));
    p_sendKeepAlive();
}

void ClinicPresenceService::p_sendKeepAlive() {
    // At most one keep-alive timer runs, however often the subscriptions are refreshed. The timer
    // is not tied to a generation, so one started before a quick reconnect goes on to serve the
    // new socket.
    if (m_keepAlivePending || !m_connected) return;
    m_keepAlivePending = true;
    std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    zmt::dispatch::mouth(*m_queue, "ClinicPresenceService Dispatch Queue sendKeepAlive")
        .after(kKeepAliveDelay)
        .submit([weak] {
            auto self = weak.lock();
            if (!self || self->m_stopping) return;
            self->m_keepAlivePending = false;
            if (!self->m_connected) return;
            // The next one is counted from now, before this one is on its way.
            self->p_sendKeepAlive();
            self->p_send(ClinicPresence::kKeepAliveFrame);
        });
}

void ClinicPresenceService::p_send(const std::string& frame) {
    // One caller at a time for the manager: the work queue, and reset from the stop.
    std::lock_guard<std::mutex> g(m_socketLock);
    // Between a reset and the next p_Init there is no socket, and the frame is dropped without a
    // word.
    if (m_socket) m_socket->Send(frame);
}

// Replaces one platform's watched users. With {a, b} watched and {b, c} given, b and c are
// subscribed, a is unsubscribed and its clinic status in the address book is reset if it is a
// contact, and {b, c} is stored. Without a connection no frames are sent, but the set is stored
// all the same, and p_refreshPresences subscribes to it once the socket is up.
void ClinicPresenceService::monitorPresence(const std::string& platformName, const std::set<std::string>& users) {
    std::weak_ptr<ClinicPresenceService> weak = std::static_pointer_cast<ClinicPresenceService>(shared_from_this());
    zmt::dispatch::mouth(*m_queue).submit([weak, platformName, users] {
        auto self = weak.lock();
        if (!self || self->m_stopping) return;
        std::set<std::string> old;
        {
            std::lock_guard<std::mutex> g(self->m_watchedLock);
            old = self->m_watched[platformName];
        }
        if (self->m_connected)
            for (const auto& user : users)
                self->p_send(ClinicPresence::ListenFrame(++self->m_request, ClinicPresence::PresencePath(user)));
        for (const auto& user : old) {
            if (users.count(user)) continue;
            if (self->m_connected)
                self->p_send(ClinicPresence::UnlistenFrame(++self->m_request, ClinicPresence::PresencePath(user)));
            if (auto book = CAddressBookModel::Instance())
                if (book->IsContact(user, GetDefaultUserDomain(), false)) book->ResetClinicStatus(user, GetDefaultUserDomain());
        }
        std::lock_guard<std::mutex> g(self->m_watchedLock);
        self->m_watched[platformName] = users;
    });
}

// Compares database keys, not names, because the frame's name has lost its case: for a watched
// "Ann.Lee" the frame says "ann.lee", and both have the key "ann%2elee". On a match the argument
// is overwritten with the watched spelling, which the address book is then given; otherwise it
// stays as it was.
bool ClinicPresenceService::p_watched(std::string& user) {
    const std::string key = ClinicPresence::DatabaseKey(user);
    std::lock_guard<std::mutex> g(m_watchedLock);
    for (const auto& [platform, users] : m_watched)
        for (const auto& u : users)
            if (ClinicPresence::DatabaseKey(u) == key) {
                user = u;  // the name as the visit list gave it
                return true;
            }
    return false;
}

void ClinicPresenceService::onMessage(uint64_t generation, const std::string& text) {
    if (generation != m_generation) return;
    std::string user;
    int status = 0;
    if (!ClinicPresence::ParseFrame(text, user, status)) return;
    // The server names the user: only the users this client watches may change.
    if (!p_watched(user)) {
        zumiLog("ClinicPresenceService: presence of a user not watched, ignored", 2);
        return;
    }
    zumiLog((ZumiFormat("ClinicPresenceService: status %1% for %2%") % status % zumiLogPseudonymize(user)).str(), 2);
    // The status numbers that ParseFrame yields are used directly as EContactStatus values, so the
    // two must be changed together. A frame without usable entries writes 0.
    if (auto book = CAddressBookModel::Instance())
        book->SetContactStatus(user, GetDefaultUserDomain(), static_cast<EContactStatus>(status), "", true);
}

// Runs on the queue before a reconnect and on the stopping thread from OnStop. The watched users
// are kept on purpose: the next connection subscribes from them.
void ClinicPresenceService::reset() {
    m_stopping = true;
    m_request = 1;
    // The socket's reports from now on belong to no current generation.
    ++m_generation;
    {
        std::lock_guard<std::mutex> g(m_socketLock);
        // Dropped first, the callback hears nothing more of the old socket, not even the close
        // (which the client may report on this very thread).
        m_callback.reset();
        if (m_socket) m_socket->Close();
        m_socket.reset();
    }
    m_connecting = false;
    zumiLog("ClinicPresenceService::reset()", 2);
}
