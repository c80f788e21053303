#pragma once
// Two WebRTC transports of one process over the real media stack, their signalling handed
// across in memory as the call's would be. Shared by the loopback suites, the peer program
// of the two-process suite and the transport benchmark.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"
#include "Network/ZumiConnectionContext.h"
#include "Platform/WebRTC/Thread.h"
#include "Tools/dispatch/scheduler.h"
#include "support/WaitUntil.h"

namespace transportpair {

using namespace std::chrono_literals;

// Bounded, so a fault ends the case instead of hanging it; generously, since a machine running
// many cases at once may take a good part of a minute over a connection.
inline bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return zumi_test::WaitUntil(done, limit, std::chrono::milliseconds(2));
}

// Waits until count() reaches target, failing only when it stands still for `stall`: a busy
// machine takes longer for a long transfer, a pack that never comes still ends the wait.
inline bool WaitForCount(const std::function<size_t()>& count, size_t target, std::chrono::milliseconds stall = 20s) {
    for (size_t seen = count(); seen < target; seen = count())
        if (!Wait([&] { return count() != seen; }, stall)) return false;
    return true;
}

// The connection a transport belongs to: records what reaches it and may answer at once.
class Owner : public ZumiConnectionInterface {
public:
    // The peer's user id, read by the politeness rule; 0 leaves the context empty.
    void SetPeerUid(ZumiNetUID uid) {
        context_ = uid ? std::make_shared<ZumiConnectionContextImpl>(uid, std::string()) : nullptr;
    }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    void Destroy() override {}
    void Connect() override {}
    void Disconnect(bool) override {}
    connection_status_enum GetStatus() override { return kConnectionStatusNew; }
    bool IsConnected() override { return false; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context_; }
    ZumiTransportInterface* GetActiveTransport() override { return nullptr; }
    std::string GetDescription() override { return {}; }
    std::vector<ZumiTransportInterface*> GetTransports() override { return {}; }
    void AddTransport(ZumiTransportInterface*) override {}
    bool HasTransport(ZumiTransportInterface*) override { return false; }
    void RemoveTransport(ZumiTransportInterface*) override {}
    void TransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum) override {}
    void OnReceiveData(ZumiTransportInterface* t, const uint8_t* data, int length, uint32_t format) override {
        if (record) {
            std::lock_guard g(lock);
            received.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
            formats.push_back(format);
        }
        ++count;
        {
            std::lock_guard g(countLock_);  // a waiter between its check and its wait hears this
        }
        countChanged_.notify_all();
        if (echo) {
            ZumiSendDescriptor d;
            d.flags = 1;
            d.dataFormat = kZumiDataFormatPack;
            t->Send(data, length, d);
        }
    }
    int SendPack(ZumiTransportInterface*, const std::shared_ptr<PackBuffer>&) override { return 0; }
    int SendData(ZumiTransportInterface*, const uint8_t*, int, const ZumiSendDescriptor&) override { return 0; }
    void Touch() override {}
    uint32_t GetLastActivityTime() override { return 0; }
    int GetBytesSent() override { return 0; }
    int GetBytesReceived() override { return 0; }
    int GetSendRate() override { return 0; }
    int GetReceiveRate() override { return 0; }
    void AddObserver(ZumiConnectionObserverInterface*) override {}
    void RemoveObserver(ZumiConnectionObserverInterface*) override {}
    size_t Count() const { return count.load(); }
    // Sleeps until n packs have arrived in all (for the benchmark, which must not spin).
    bool WaitCount(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock g(countLock_);
        return countChanged_.wait_for(g, limit, [&] { return count.load() >= n; });
    }
    void Clear() {
        std::lock_guard g(lock);
        received.clear();
        formats.clear();
        count = 0;
    }
    std::vector<std::string> Received() {
        std::lock_guard g(lock);
        return received;
    }

    std::mutex lock;
    std::vector<std::string> received;
    std::vector<uint32_t> formats;
    std::atomic<size_t> count{0};
    std::atomic<bool> echo{false};
    std::atomic<bool> record{true};

private:
    std::shared_ptr<ConnectContextInterface> context_;
    std::mutex countLock_;
    std::condition_variable countChanged_;
};

// What one side's negotiation handler was given, and where it goes: straight to the other
// transport, or to a sink (the two-process peer writes it to its socket).
class Signal : public ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    using Sink = std::function<void(const std::string& kind, const std::string& sessionId, const std::string& text)>;

    void HandleSdp(SDP_TYPE type, const std::string& sdp) override {
        Json::Value v;
        v["type"] = type == kOffer ? "offer" : "answer";
        v["sdp"] = sdp;
        if (auto change = std::exchange(rewriteOnce, nullptr)) v["sdp"] = change(type, sdp);
        if (rewriteAll) v["sdp"] = rewriteAll(type, v["sdp"].asString());
        ++(type == kOffer ? offers : answers);
        Forward("sdp", "", Json::FastWriter().write(v));
    }
    void HandleIceCandidate(const std::string& json, bool, const std::string&) override {
        Json::Value v;
        Json::Reader().parse(json, v);
        const std::string sid = v.get("sessionid", "").asString();
        {
            std::lock_guard g(lock);
            candidates.emplace_back(sid, v.get("candidate", "").asString());
        }
        Forward("candidate", sid, json);
    }
    void OnProcessOfferAnswerComplete() override { ++completions; }
    void OnIceConnectionFailed(const std::string&) override { ++iceFailures; }

    // Candidates sent with the session id of the last one sent: the ones the other side
    // must have applied once both are connected.
    size_t CandidatesOfLastSession() {
        std::lock_guard g(lock);
        if (candidates.empty()) return 0;
        size_t n = 0;
        for (const auto& c : candidates) n += c.first == candidates.back().first;
        return n;
    }
    size_t CandidateCount() {
        std::lock_guard g(lock);
        return candidates.size();
    }

    std::atomic<ZumiTransportWebRTC*> other{nullptr};
    Sink sink;
    // Changes the next description sent (set before the exchange starts).
    std::function<std::string(SDP_TYPE, const std::string&)> rewriteOnce;
    // Changes every description sent (set before the exchange starts).
    std::function<std::string(SDP_TYPE, const std::string&)> rewriteAll;
    std::atomic<int> offers{0}, answers{0}, completions{0}, iceFailures{0};
    std::atomic<bool> hold{false};  // keeps descriptions back (for crossing them by hand)
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> candidates;  // session id, candidate line
    std::vector<std::string> held;

    // Sends what was held back, in order.
    void Release() {
        std::vector<std::string> out;
        {
            std::lock_guard g(lock);
            out.swap(held);
            hold = false;
        }
        for (const auto& text : out)
            if (auto* o = other.load()) o->OnRecvNegotiation(text);
    }

private:
    void Forward(const std::string& kind, const std::string& sid, const std::string& text) {
        if (sink) {
            sink(kind, sid, text);
            return;
        }
        if (kind == "sdp" && hold) {
            std::lock_guard g(lock);
            held.push_back(text);
            return;
        }
        auto* o = other.load();
        if (!o) return;
        if (kind == "sdp")
            o->OnRecvNegotiation(text);
        else
            o->AddRemoteIceCandidate(sid, text);
    }
};

// The statistics-stream reports a transport makes, counted by event.
class Reports {
public:
    void Add(const std::string& event) {
        {
            std::lock_guard g(lock_);
            ++counts_[event];
        }
        if (onEvent) onEvent(event);
    }
    int Count(const std::string& event) {
        std::lock_guard g(lock_);
        auto it = counts_.find(event);
        return it == counts_.end() ? 0 : it->second;
    }

    // Runs on the thread that reports, at the moment of the step (set before the transport runs).
    std::function<void(const std::string& event)> onEvent;

private:
    std::mutex lock_;
    std::map<std::string, int> counts_;
};

// The threads and peer-connection factory of the media stack, one per process.
struct Stack {
    Stack() {
        zmt::dispatch::internal::scheduler_set_max_wait(5ms);
        network = zrtc::Thread::Create();
        worker = zrtc::Thread::Create();
        signaling = zrtc::Thread::Create();
        network->Start();
        worker->Start();
        signaling->Start();
        factory = zrtc::CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get());
    }
    ~Stack() {
        // Steps still queued hold their transports: dropped here, while the threads that
        // close their peer connections still run.
        for (auto& q : queues) q->stop();
        // A step that was running as its queue stopped may have queued another (a retired
        // transport's close queues its reset), and the media threads' callbacks still post:
        // what came in meanwhile sits in the stopped queue, holding its transport, for as long
        // as a timer holds the queue. It is dropped too, once those threads have run dry.
        network->BlockingCall([] {});
        worker->BlockingCall([] {});
        signaling->BlockingCall([] {});
        for (auto& q : queues) q->stop();
        queues.clear();
        // Those made after ForgetMade go while the signaling thread that closes them runs.
        {
            std::map<std::string, std::vector<zrtc::scoped_refptr<zrtc::PeerConnectionInterface>>> gone;
            std::lock_guard g(madeLock);
            gone.swap(made);
        }
        signaling->BlockingCall([] {});
        factory = nullptr;
        signaling.reset();
        worker.reset();
        network.reset();
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }

    // A transport with the call's two channels, working on a queue of its own. Every peer
    // connection it makes is kept in made, so a test can close one under it.
    ZumiTransportWebRTC* MakeTransport(const std::string& name, const std::shared_ptr<Signal>& signal,
                                       Reports* reports = nullptr) {
        auto queue = std::make_shared<zmt::dispatch::sequential_queue>(name.c_str());
        queues.push_back(queue);
        ZumiTransportWebRTCEnv env;
        // Weak, as the network's: a queued step holds its transport, which holds these.
        std::weak_ptr<zmt::dispatch::sequential_queue> weak = queue;
        env.post = [weak](std::function<void()> task) {
            if (auto q = weak.lock()) q->submit(std::move(task));
        };
        env.postAfter = [weak](uint32_t ms, std::function<void()> task) {
            if (auto q = weak.lock()) q->after(std::chrono::milliseconds(ms)).submit(std::move(task));
        };
        // Looked up by name each time: a step still queued may make one after ForgetMade.
        env.createPeerConnection = [this, name](const zrtc::PeerConnectionInterface::RTCConfiguration& config,
                                                zrtc::PeerConnectionObserver* observer)
            -> zrtc::scoped_refptr<zrtc::PeerConnectionInterface> {
            auto result = factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(observer));
            if (!result.ok()) return nullptr;
            auto pc = result.MoveValue();
            std::lock_guard g(madeLock);
            made[name].push_back(pc);
            return pc;
        };
        if (reports)
            env.report = [reports](int, const std::string& event, const std::string&) { reports->Add(event); };
        auto* t = new ZumiTransportWebRTC(nullptr, std::move(env));
        t->SetLoopbackOnly(true);
        t->SetNegotiationHandler(signal);
        zrtc::DataChannelInit reliable;
        reliable.id = 653;
        reliable.priority = zrtc::Priority::kHigh;
        t->AddDataChannel(kZumiReliableChannel, reliable);
        zrtc::DataChannelInit realtime;
        realtime.ordered = false;
        realtime.maxRetransmits = 0;
        realtime.id = 654;
        realtime.priority = zrtc::Priority::kMedium;
        t->AddDataChannel(kZumiRealtimeChannel, realtime);
        return t;
    }
    size_t MadeCount(const std::string& name) {
        std::lock_guard g(madeLock);
        return made[name].size();
    }
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> LastMade(const std::string& name) {
        std::lock_guard g(madeLock);
        auto& list = made[name];
        return list.empty() ? nullptr : list.back();
    }
    void ForgetMade() {
        std::lock_guard g(madeLock);
        made.clear();
    }

    std::unique_ptr<zrtc::Thread> network, worker, signaling;
    zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface> factory;
    std::vector<std::shared_ptr<zmt::dispatch::sequential_queue>> queues;
    std::mutex madeLock;
    std::map<std::string, std::vector<zrtc::scoped_refptr<zrtc::PeerConnectionInterface>>> made;
};

// Stops a transport: disconnected, its peer connection closed, its owner and handler gone.
// The connection must be gone before the stack's threads are: a reply of GStreamer's to a
// connection still alive would be handed to a signaling thread that no longer exists. Its
// close waits on the transport's queue, which a busy machine can hold back for seconds.
// False when the connection outlived that wait.
inline bool Retire(ZumiTransportWebRTC* t) {
    if (!t) return true;
    t->Disconnect();
    const bool closed = Wait([&] { return !t->HasPeerConnection(); }, 60s);
    t->SetNegotiationHandler(nullptr);
    t->SetOwner(nullptr);
    t->Release();
    return closed;
}

// Two transports a and b handing their signalling to each other.
struct Pair {
    Pair() {
        a = stack.MakeTransport("a", signalA, &reportsA);
        b = stack.MakeTransport("b", signalB, &reportsB);
        signalA->other = b;
        signalB->other = a;
        a->SetOwner(&ownerA);
        b->SetOwner(&ownerB);
    }
    ~Pair() {
        signalA->other = nullptr;
        signalB->other = nullptr;
        const bool closedA = Retire(a), closedB = Retire(b);
        EXPECT_TRUE(closedA && closedB) << "a transport still held its peer connection a minute after it was disconnected";
        stack.ForgetMade();
    }
    bool BothConnected(std::chrono::milliseconds limit = 20s) {
        return Wait([&] {
            return a->GetStatus() == kConnectionStatusConnected && b->GetStatus() == kConnectionStatusConnected;
        }, limit);
    }
    bool NoMarks() {
        return Wait([&] { return !a->HasNegotiationMark() && !b->HasNegotiationMark(); });
    }
    // Neither side has an exchange under way or waiting: the follow-up offers of the last
    // exchange are over. a is read on both sides of b, with the same counts: an exchange that
    // ran between the two reads would have changed them.
    bool OffersStop() {
        return Wait([&] {
            const int offers = signalA->offers + signalB->offers, answers = signalA->answers + signalB->answers;
            const bool idle = a->IsNegotiationIdle() && b->IsNegotiationIdle() && a->IsNegotiationIdle();
            return idle && offers == signalA->offers + signalB->offers && answers == signalA->answers + signalB->answers;
        }, 30s);
    }
    // One reliable pack from one side reaches the other's owner (sent again while the
    // channels are still opening).
    static bool Carry(ZumiTransportWebRTC* from, Owner& to, const std::string& pack) {
        ZumiSendDescriptor reliable;
        reliable.flags = 1;
        reliable.dataFormat = kZumiDataFormatPack;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pack.data());
        return Wait([&] {
            const size_t before = to.Count();
            if (from->Send(bytes, int(pack.size()), reliable) <= 0) return false;
            return Wait([&] { return to.Count() > before; }, 1s);
        });
    }
    bool CarryBothWays(const std::string& pack) { return Carry(a, ownerB, pack) && Carry(b, ownerA, pack); }
    // Every candidate of the other side's current session was applied, none refused.
    // why, when given, says what was short.
    bool CandidatesApplied(std::string* why = nullptr) {
        const bool all = Wait([&] {
            return reportsB.Count("addIceCandidateOnSuccess") >= int(signalA->CandidatesOfLastSession()) &&
                   reportsA.Count("addIceCandidateOnSuccess") >= int(signalB->CandidatesOfLastSession());
        }, 5s);
        if (all && reportsA.Count("addIceCandidateOnFailure") == 0 && reportsB.Count("addIceCandidateOnFailure") == 0)
            return true;
        if (why)
            *why = "a applied " + std::to_string(reportsA.Count("addIceCandidateOnSuccess")) + " for b's " +
                   std::to_string(signalB->CandidatesOfLastSession()) + ", refused " +
                   std::to_string(reportsA.Count("addIceCandidateOnFailure")) + "; b applied " +
                   std::to_string(reportsB.Count("addIceCandidateOnSuccess")) + " for a's " +
                   std::to_string(signalA->CandidatesOfLastSession()) + ", refused " +
                   std::to_string(reportsB.Count("addIceCandidateOnFailure"));
        return false;
    }

    std::shared_ptr<Signal> signalA = std::make_shared<Signal>();
    std::shared_ptr<Signal> signalB = std::make_shared<Signal>();
    Reports reportsA, reportsB;
    Owner ownerA, ownerB;
    ZumiTransportWebRTC* a = nullptr;
    ZumiTransportWebRTC* b = nullptr;
    // Last, so it goes first: a transport still held by a queued step ends with the queues,
    // and may still report and call its owner's signal then.
    Stack stack;
};

}  // namespace transportpair
