#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"

#include <thread>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/ZumiWorkerThread.h"

namespace XMPP {
namespace {

// The core visitor: the chat windows' hooks are absent, so a delivered message is only logged.
class CoreEventVisitor : public XMPPEventVisitorInterface {
public:
    using XMPPEventVisitorInterface::XMPPEventVisitorInterface;
    using XMPPEventVisitorInterface::operator();
    int operator()(const NewStreamEvent&) override { return 0; }
    int operator()(const PresenceRecv&) override { return 0; }
    int operator()(const MessageEventRecv&) override { return 0; }
    int operator()(const ChatStateRecv&) override { return 0; }
    int MessageRecvHook(const MessageRecv&, MessageClass) override { return 0; }
    int ReceiveMarker(const ChatMarkerRecv&) override { return 0; }
    int ReactionsRecvHook(const ReactionsRecv&) override { return 0; }
    // The chat windows that show pins are not in this build: what arrived is logged.
    int PinnedMessagesRecvHook(const PinnedMessagesRecv& e) override {
        zumiLog((ZumiFormat("XMPP: %1% pinned messages in the chat with %2%") % e.pins.size() % e.peer.account_name())
                    .str(),
                2);
        return 0;
    }
    int PublishedPinnedMessageRecvHook(const PublishedPinnedMessageRecv& e) override {
        zumiLog((ZumiFormat("XMPP: message %1% pinned by %2% in the chat with %3%") % e.pin.messageId % e.pin.pinnedBy %
                 e.peer.account_name())
                    .str(),
                2);
        return 0;
    }
    int RetractedPinnedMessageRecvHook(const RetractedPinnedMessageRecv& e) override {
        zumiLog((ZumiFormat("XMPP: message %1% unpinned in the chat with %2%") % e.pinId % e.peer.account_name()).str(),
                2);
        return 0;
    }
};

std::mutex gFactoryLock;
xmppWorker::VisitorFactory gFactory;
XMPPEventVisitorInterface::Resolver gTestResolver;

std::atomic<uint64_t> gLastKeepAlive{0};

}  // namespace

// A message waiting for its sender's look-up.
struct xmppWorker::Pending {
    std::function<void(bool)> deliver;
    std::atomic<bool> answered{false};
    // Set while the look-up is being started on the worker: an answer given inside it is used
    // in place, with no waiting at all.
    std::thread::id worker;
    std::atomic<bool> starting{true};
    bool answeredInPlace = false;
    bool resolvedInPlace = false;
};

namespace {
// The queued answer of a look-up; recognised by the worker among the events.
struct ResumeCall {
    std::shared_ptr<void> pending;
    bool resolved = false;
    void operator()() const {}
};
}  // namespace

void xmppWorker::SetVisitorFactory(VisitorFactory factory) {
    std::lock_guard<std::mutex> g(gFactoryLock);
    gFactory = std::move(factory);
}

void xmppWorker::SetResolverForTesting(XMPPEventVisitorInterface::Resolver resolver) {
    std::lock_guard<std::mutex> g(gFactoryLock);
    gTestResolver = std::move(resolver);
}

xmppWorker::xmppWorker(std::shared_ptr<Processor> processor) : processor_(std::move(processor)) {}

xmppWorker::~xmppWorker() { Join(); }

void xmppWorker::Start() {
    if (started_.exchange(true)) return;
    thread_ = std::make_unique<ZumiWorkerThread>([this] { XMPPClientWorker(); }, 2, "XMPPClientWorker");
    thread_->wake();
}

void xmppWorker::Join() { thread_.reset(); }

void xmppWorker::SendChatMessage(const SendChatRecord& r) {
    processor_->SendChat(r.to, r.subject, r.thread, r.body, r.messageId, r.markup, r.priority, r.alertInterval,
                         r.expiry, r.waitingRoom, r.waitingRoomTime);
}

void xmppWorker::SendChat(const UIDBare& to, const std::string& body, const std::string& messageId,
                          const std::string& subject, const std::string& thread) {
    processor_->SendChat(to, subject, thread, body, messageId);
}

bool xmppWorker::SendChatMarker(const UIDBare& peer, const std::string& markerType, const std::string& markedId,
                                const std::string& subject, const std::string& thread, bool notify) {
    return processor_->SendChatMarker(peer, markerType, markedId, subject, thread, notify);
}

void xmppWorker::XMPPClientWorker() {
    std::unique_ptr<XMPPEventVisitorInterface> visitor;
    XMPPEventVisitorInterface::Resolver resolveWith;
    {
        std::lock_guard<std::mutex> g(gFactoryLock);
        visitor = gFactory ? gFactory(processor_) : nullptr;
        resolveWith = gTestResolver;
    }
    if (!visitor) visitor = std::make_unique<CoreEventVisitor>(processor_);
    if (!resolveWith)
        resolveWith = [](const std::string& account, const std::string& server, std::function<void(bool)> done) {
            if (const auto model = CAddressBookModel::Instance())
                model->ResolveContact(account, server, std::move(done));
            else
                done(false);
        };
    // The look-up's answer comes back in place or as a queued resume: never as a direct call
    // from another thread, so the message keeps its place among the events.
    std::weak_ptr<Processor> weakProcessor = processor_;
    visitor->SetResolver([this, resolveWith, weakProcessor](const std::string& account, const std::string& server,
                                                             std::function<void(bool)> done) {
        if (!running_) {
            done(false);
            return;
        }
        auto pending = std::make_shared<Pending>();
        pending->deliver = std::move(done);
        pending->worker = std::this_thread::get_id();
        resolveWith(account, server, [pending, weakProcessor](bool resolved) {
            if (pending->answered.exchange(true)) return;
            if (pending->starting && std::this_thread::get_id() == pending->worker) {
                pending->answeredInPlace = true;
                pending->resolvedInPlace = resolved;
                return;
            }
            if (const auto processor = weakProcessor.lock())
                if (const auto session = processor->Session())
                    session->Events().Push(FunctionEvent{ResumeCall{pending, resolved}});
        });
        pending->starting = false;
        if (pending->answeredInPlace) {
            pending->deliver(pending->resolvedInPlace);
            return;
        }
        pending_ = pending;
    });

    for (;;) {
        const uint64_t now = GetTickMs();
        if (ElapsedTickMs(gLastKeepAlive, now) > 30000) {
            zumiLog("xmppWorker::XMPPClientWorker Keep Looping", 2);
            gLastKeepAlive = now;
        }
        const auto session = processor_->Session();
        if (!session) break;
        try {
            Take(*visitor, session->WaitForEvent());
        } catch (const TerminationException&) {
            zumiLog("TerminationException in XMPPClientWorker", 2);
            running_ = false;
            break;
        }
    }
    // Never waited for again: a late answer finds its resume dropped with the queue.
    pending_.reset();
    held_.clear();
}

void xmppWorker::Take(XMPPEventVisitorInterface& visitor, Event event) {
    if (auto* function = std::get_if<FunctionEvent>(&event)) {
        if (const auto* resume = function->function.target<ResumeCall>()) {
            if (pending_ && resume->pending == pending_) Resume(visitor, resume->resolved);
            return;  // an answer of a look-up no longer waited for
        }
    }
    if (!pending_) {
        Visit(visitor, event);
        return;
    }
    const bool termination = std::holds_alternative<TerminationEvent>(event);
    held_.push_back(std::move(event));
    if (termination) {
        // Shutdown never waits on a look-up: what is left is delivered at once.
        running_ = false;
        pending_->answered = true;
        Resume(visitor, false);
    }
}

void xmppWorker::Resume(XMPPEventVisitorInterface& visitor, bool resolved) {
    const auto pending = std::move(pending_);
    pending_.reset();
    try {
        pending->deliver(resolved);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("XMPPClientWorker: Unhandled exception %s\n") % e.what()).str(), 0);
    }
    while (!pending_ && !held_.empty()) {
        Event next = std::move(held_.front());
        held_.pop_front();
        Visit(visitor, next);
    }
}

void xmppWorker::Visit(XMPPEventVisitorInterface& visitor, Event& event) {
    try {
        if (std::holds_alternative<RosterRecv>(event) &&
            ZumiHookPresent(static_cast<bool>(ZumiHooks().welcomeRosterReceived), "welcome roster notice"))
            ZumiHooks().welcomeRosterReceived();
        std::visit(visitor, event);
    } catch (const TerminationException&) {
        throw;
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("XMPPClientWorker: Unhandled exception %s\n") % e.what()).str(), 0);
    }
}

}  // namespace XMPP
