#pragma once
// The event worker: one thread, "XMPPClientWorker", takes the session's events out in queue
// order and applies the event visitor to each. It owns the process's Processor.
//
// A received message whose sender the address book still has to look up keeps its place: the
// events queued after it wait (in order) until the look-up has answered, and the message's
// hook runs on the worker thread. A termination that arrives meanwhile stops the wait: the
// message is delivered as unresolved and the events behind it still run.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

class ZumiWorkerThread;

namespace XMPP {

// A one-to-one message as a chat window prepares it. Interval and expiry 0 take the priority
// defaults of Processor::SendChat; the times are seconds since 1970.
struct SendChatRecord {
    UIDBare to;
    std::string body;
    std::string messageId;
    std::string subject;
    std::string thread;
    bool priority = false;
    int32_t alertInterval = 0;
    uint64_t expiry = 0;
    std::string waitingRoom;
    uint64_t waitingRoomTime = 0;
    ChatMessageMarkup markup;
};

class xmppWorker {
public:
    using VisitorFactory = std::function<std::unique_ptr<XMPPEventVisitorInterface>(std::weak_ptr<Processor>)>;
    // The chat windows register the visitor that provides the hooks; until then the worker
    // applies the core one, whose hooks only log.
    static void SetVisitorFactory(VisitorFactory factory);
    // How the sender of a message is looked up: the address book's resolution by default.
    static void SetResolverForTesting(XMPPEventVisitorInterface::Resolver resolver);

    explicit xmppWorker(std::shared_ptr<Processor> processor);
    ~xmppWorker();
    xmppWorker(const xmppWorker&) = delete;
    xmppWorker& operator=(const xmppWorker&) = delete;

    // Starts the "XMPPClientWorker" thread (above-normal priority), once.
    void Start();
    // Waits for the thread to end (the caller has queued the termination event).
    void Join();
    bool Running() const { return running_; }
    const std::shared_ptr<Processor>& GetProcessor() const { return processor_; }

    // Forwards for the chat windows and the chat storage; any thread.
    void SendChatMessage(const SendChatRecord& record);
    void SendChat(const UIDBare& to, const std::string& body, const std::string& messageId,
                  const std::string& subject, const std::string& thread);
    bool SendChatMarker(const UIDBare& peer, const std::string& markerType, const std::string& markedId,
                        const std::string& subject, const std::string& thread, bool notify);

private:
    struct Pending;
    void XMPPClientWorker();
    void Visit(XMPPEventVisitorInterface& visitor, Event& event);
    // One event taken from the queue, while a message waits for its sender or not.
    void Take(XMPPEventVisitorInterface& visitor, Event event);
    void Resume(XMPPEventVisitorInterface& visitor, bool resolved);

    std::shared_ptr<Processor> processor_;
    std::unique_ptr<ZumiWorkerThread> thread_;
    std::atomic<bool> running_{true};
    std::atomic<bool> started_{false};
    // Worker thread only: the message waiting for its sender, and the events held behind it.
    std::shared_ptr<Pending> pending_;
    std::deque<Event> held_;
};

// Runs work with this process's event worker (the chat windows' way to send), under the
// sign-in lock so that a shutdown waits for it; false, not running it, when none runs.
bool WithWorker(const std::function<void(xmppWorker&)>& work);
// Tests put the worker of their own session in place (null removes it); CurrentProcessor
// then answers its Processor.
void SetWorkerForTesting(xmppWorker* worker);

}  // namespace XMPP
