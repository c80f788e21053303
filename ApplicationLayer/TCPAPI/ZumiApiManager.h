#pragma once
// The local API's one client: the accept thread on the socket start-up reserved, the worker
// that reads and carries out that client's commands, and the entry points that send it
// notifications from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

class ZumiAPIConnection;
class ZumiAPIMessageProcessor;
class ZumiApiReceiver;

class ZumiApiManager {
public:
    ~ZumiApiManager();

    // Starts the manager and its accept thread on `listenSocket` (not owned: start-up closes
    // it after Stop). Once per process until Stop.
    static void Start(int listenSocket);
    // Ends the client's conversation and both threads.
    static void Stop();
    static std::shared_ptr<ZumiApiManager> Instance();

    bool HasClient() const;
    // The client's processor for a notification, or null; a notification that races a
    // disconnect goes to a closed connection and is dropped.
    std::shared_ptr<ZumiAPIMessageProcessor> ClientProcessor() const;

    // Sends through the connected client's processor; -1 and nothing sent without a client.
    // Any thread.
    static int32_t Notify(const std::function<int32_t(ZumiAPIMessageProcessor&)>& send);
    // An incoming call rings: with call control on (-api_call_control) a ticket for the
    // client's decision, sent with "call pending"; otherwise "call pending" alone and -1.
    // -1 also without a client.
    static int32_t NotifyCallPending(const std::string& caller);

    // The tickets through which the client decides on an incoming call, one table for the
    // process. A ticket holds `value` until the client's answer replaces it.
    static int32_t RegisterTicket(const Json::Value& value);
    // Waits up to 30 s (less once the application quits) for the answer; gives the ticket's
    // last value and forgets the ticket. False without an answer; at once for an unknown ticket.
    static bool WaitTicketAnswer(int32_t ticket, Json::Value& answer);
    // False when no ticket has that number.
    static bool DeliverTicketAnswer(int32_t ticket, const Json::Value& answer);

private:
    explicit ZumiApiManager(int listenSocket);
    void NetworkLocalWorker();
    void Accepted(int socket);
    void TCPClientSocketWorker(std::shared_ptr<ZumiAPIConnection> connection,
                               std::shared_ptr<ZumiAPIMessageProcessor> processor);
    void StopThreads();

    const int listenSocket_;
    std::atomic<bool> running_{true};
    std::atomic<bool> stopRequested{false};
    std::thread acceptThread_;
    std::thread clientThread_;  // joined only by the accept thread and by Stop after it
    mutable std::mutex clientLock_;
    std::shared_ptr<ZumiAPIConnection> connection;
    std::shared_ptr<ZumiAPIMessageProcessor> processor;
    std::unique_ptr<ZumiApiReceiver> receiver;
};
