#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIConnection.h"
#include "ApplicationLayer/TCPAPI/ZumiAPIMessageProcessor.h"
#include "ApplicationLayer/TCPAPI/ZumiJSONMessageHandler.h"
#include "ApplicationLayer/TCPAPI/ZumiPeerUid.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"

namespace {

std::mutex gApiManagerLock;

// A refused connection ends after its one message. What the peer already sent is discarded
// unread, so that the close is an orderly one and the message is not lost to a reset.
void EndRefused(int socket) {
    shutdown(socket, SHUT_WR);
    char discard[4096];
    for (int i = 0; i < 16 && recv(socket, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
}
std::shared_ptr<ZumiApiManager> gApiManager;

struct TicketEntry {
    bool answered = false;
    Json::Value answer;
};

struct TicketTable {
    std::mutex lock;
    std::condition_variable answered;
    int32_t nextTicket = 0;
    std::map<int32_t, std::shared_ptr<TicketEntry>> entries;
};

TicketTable& Tickets() {
    static TicketTable table;
    return table;
}

}  // namespace

int32_t ZumiApiManager::Notify(const std::function<int32_t(ZumiAPIMessageProcessor&)>& send) {
    const std::shared_ptr<ZumiApiManager> manager = Instance();
    const std::shared_ptr<ZumiAPIMessageProcessor> client = manager ? manager->ClientProcessor() : nullptr;
    return client ? send(*client) : -1;
}

int32_t ZumiApiManager::NotifyCallPending(const std::string& caller) {
    const std::shared_ptr<ZumiApiManager> manager = Instance();
    const std::shared_ptr<ZumiAPIMessageProcessor> client = manager ? manager->ClientProcessor() : nullptr;
    if (!client) return -1;
    if (!ZumiCommandLine().apiCallControl) {
        client->NotifyCallPending(caller);
        return -1;
    }
    Json::Value value(Json::objectValue);
    value["caller"] = caller;
    const int32_t ticket = RegisterTicket(value);
    const int32_t sent = client->NotifyCallPendingTicket(caller, ticket);
    zumiLog("ZumiApiManager::NotifyCallPending: ticket " + std::to_string(ticket) + " for " + caller +
                (sent < 0 ? ", not sent" : ""),
            2);
    return ticket;
}

int32_t ZumiApiManager::RegisterTicket(const Json::Value& value) {
    TicketTable& table = Tickets();
    std::lock_guard g(table.lock);
    const int32_t ticket = table.nextTicket++;
    auto entry = std::make_shared<TicketEntry>();
    entry->answer = value;
    table.entries[ticket] = std::move(entry);
    return ticket;
}

bool ZumiApiManager::WaitTicketAnswer(int32_t ticket, Json::Value& answer) {
    TicketTable& table = Tickets();
    std::unique_lock g(table.lock);
    const auto found = table.entries.find(ticket);
    if (found == table.entries.end()) {
        zumiLog("ZumiApiManager::WaitTicketAnswer: no ticket " + std::to_string(ticket), 1);
        return false;
    }
    const std::shared_ptr<TicketEntry> entry = found->second;
    // One-second steps: a quit ends the wait within one of them.
    for (int step = 0; step < 30 && !entry->answered && !gApplicationQuitting; ++step)
        table.answered.wait_for(g, std::chrono::seconds(1), [&] { return entry->answered || gApplicationQuitting; });
    answer = entry->answer;
    table.entries.erase(ticket);
    return entry->answered;
}

bool ZumiApiManager::DeliverTicketAnswer(int32_t ticket, const Json::Value& answer) {
    TicketTable& table = Tickets();
    {
        std::lock_guard g(table.lock);
        const auto found = table.entries.find(ticket);
        if (found == table.entries.end()) return false;
        found->second->answer = answer;
        found->second->answered = true;
    }
    table.answered.notify_all();
    return true;
}

ZumiApiManager::ZumiApiManager(int listenSocket)
    : listenSocket_(listenSocket), receiver(std::make_unique<ZumiApiReceiver>()) {}

ZumiApiManager::~ZumiApiManager() = default;

std::shared_ptr<ZumiApiManager> ZumiApiManager::Instance() {
    std::lock_guard g(gApiManagerLock);
    return gApiManager;
}

void ZumiApiManager::Start(int listenSocket) {
    std::shared_ptr<ZumiApiManager> manager(new ZumiApiManager(listenSocket));
    {
        std::lock_guard g(gApiManagerLock);
        if (gApiManager) return;
        gApiManager = manager;
    }
    manager->acceptThread_ = std::thread([raw = manager.get()] { raw->NetworkLocalWorker(); });
}

void ZumiApiManager::Stop() {
    std::shared_ptr<ZumiApiManager> manager;
    {
        std::lock_guard g(gApiManagerLock);
        manager = std::move(gApiManager);
    }
    if (manager) manager->StopThreads();
}

void ZumiApiManager::StopThreads() {
    zumiLog("ZumiService::StopService - Stopping ZumiApiManager", 2);
    stopRequested = true;
    running_ = false;
    // Wakes the blocked accept; the socket itself stays start-up's to close.
    if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RDWR);
    {
        std::lock_guard g(clientLock_);
        if (connection) connection->Shutdown();
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    if (clientThread_.joinable()) clientThread_.join();
    zumiLog("ZumiService::StopService2 - Stopping ZumiApiManager", 2);
}

bool ZumiApiManager::HasClient() const {
    std::lock_guard g(clientLock_);
    return connection && connection->IsValid();
}

std::shared_ptr<ZumiAPIMessageProcessor> ZumiApiManager::ClientProcessor() const {
    std::lock_guard g(clientLock_);
    return connection && connection->IsValid() ? processor : nullptr;
}

void ZumiApiManager::NetworkLocalWorker() {
    pthread_setname_np(pthread_self(), "networkLocalWork");
    zumiLog("Thread - NetworkLocalWorker starting", 2);
    // Named in the watchdog's dumps of every thread's brackets.
    watchdog_register_thread("NetworkLocalWorker");
    if (listenSocket_ < 0) {
        zumiLog("NetworkLocalWorker: invalid socket... no connection will be accepted", 2);
        return;
    }
    while (running_) {
        const int socket = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            if (!running_) {
                close(socket);
                break;
            }
            Accepted(socket);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EINVAL) break;  // the listener was shut down
        if (!gApplicationQuitting && running_)
            zumiLog("NetworkLocalWorker: Eating invalid socket which shouldn't happen", 2);
        break;
    }
    running_ = false;
    zumiLog("Thread - NetworkLocalWorker ending", 2);
}

void ZumiApiManager::Accepted(int socket) {
    auto accepted = std::make_shared<ZumiAPIConnection>(socket);
    // Any local account can reach 127.0.0.1: only the client's own user may drive it.
    const std::optional<uid_t> owner = ZumiPeerSocketUid(socket);
    if (!owner || *owner != getuid()) {
        zumiLog("NetworkLocalWorker: refused a connection of " + (owner ? "uid " + std::to_string(*owner)
                                                                         : std::string("an unknown peer")),
                1);
        ZumiAPIMessageProcessor(accepted).SendErrorResponse(Json::Value(""), "Connection from another user refused.",
                                                            Json::Value());
        EndRefused(socket);
        return;
    }
    {
        std::lock_guard g(clientLock_);
        // A client whose connection has ended is gone, though its worker may still be on its
        // way out (it clears the record as it leaves): the next one is taken, not refused.
        if (connection && connection->IsValid()) {
            // One client at a time; the other one hears why and is closed here, on this thread.
            ZumiAPIMessageProcessor(accepted).NotifyAlreadyConnected();
            EndRefused(socket);
            return;
        }
    }
    // The previous client's worker has ended or is ending; its thread is collected before the
    // new client's record is written, which it would otherwise clear on leaving.
    if (clientThread_.joinable()) clientThread_.join();
    auto boundProcessor = std::make_shared<ZumiAPIMessageProcessor>(accepted);
    {
        // The processor that notifications go through is published once the client is greeted.
        std::lock_guard g(clientLock_);
        connection = accepted;
    }
    clientThread_ = std::thread([this, accepted, boundProcessor] { TCPClientSocketWorker(accepted, boundProcessor); });
}

void ZumiApiManager::TCPClientSocketWorker(std::shared_ptr<ZumiAPIConnection> client,
                                           std::shared_ptr<ZumiAPIMessageProcessor> clientProcessor) {
    pthread_setname_np(pthread_self(), "TCPAPIServerSoc");
    receiver->Clear();
    // The greeting goes first, before the threads that send notifications can reach the client:
    // a second launch reads the first message as the greeting naming the running program, and a
    // notification ahead of it (a call accepted just then) made it drop the link it carried. It
    // waits here, not on the accept thread, until the program can take a sign-in, so that
    // another client is still told at once that this one is connected. A client of the API
    // waits for the greeting before it speaks; one that has already sent what is not the API's
    // (a browser's request) is closed unanswered, however long the greeting would have waited.
    bool foreign = false;
    const int32_t greeted = clientProcessor->NotifyZumiStatus(
        [&] { return foreign = foreign || ZumiApiReceiver::Foreign(client->Peek()); });
    if (greeted >= 0 || !foreign) {
        {
            std::lock_guard g(clientLock_);
            if (connection == client) processor = clientProcessor;
        }
        zumiLog("Start TCPClienttcpAPISocketWorker ..", 2);
        while (!stopRequested && client->IsValid())
            if (!receiver->Feed(client->Receive(), *clientProcessor)) break;
    }
    if (foreign || !receiver->Refusal().empty()) {
        const std::string why = foreign ? "not a message of the local API: \"" +
                                              ZumiApiReceiver::LogSample(client->Peek()) + "\""
                                        : receiver->Refusal();
        zumiLog("ZumiApiManager: connection closed, " + why, 1);
        // Whatever else the peer sent stays unread: nothing of it is carried out.
        client->Refuse();
    }
    {
        std::lock_guard g(clientLock_);
        connection.reset();
        processor.reset();
    }
    client->Close();
    zumiLog("Exit TCPClientSocketWorker ..", 2);
}
