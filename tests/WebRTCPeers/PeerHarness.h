/*
 * Runs two peer connections against each other in one process and turns their asynchronous calls
 * into blocking ones for the test. The fixture makes the threads, the factory and both peers; its
 * helpers start an operation, then wait on one shared Waiter until a probe has recorded the
 * answer. Descriptions cross as text, while candidates go straight from one peer's callback into
 * the other's connection, or wait in a list until that side has a remote description. Callbacks
 * are expected on the signaling thread, and a call from elsewhere sets a flag that the test can
 * check.
 */
#pragma once
// Two peers of our layer in one process, their signalling done by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MessageScale.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace peertest {

using namespace zrtc;
using namespace std::chrono_literals;
using peerscale::kMessageScale;

// Waits for a condition set by another thread; bounded so a fault ends the case. The lock
// is recursive: predicates run under it and may take it again.
class Waiter {
public:
    void Notify() {
        // Taking the lock means that a notification cannot fall between a waiter's check and its
        // wait.
        std::lock_guard g(lock_);
        cv_.notify_all();
    }
    // Also looks again every few milliseconds: some states change without a callback.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Enter without holding lock(): the wait gives up one level of the recursive lock, so an
        // outer hold would keep the callbacks out for the whole limit.
        std::unique_lock g(lock_);
        // The condition is looked at before the clock, so one that already holds succeeds even
        // with a limit of zero.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            cv_.wait_for(g, 5ms);
        }
        return true;
    }
    // For a predicate that waits on another thread, as statistics do (delivered on the
    // signaling thread): it runs outside the lock, since the peers' callbacks take the lock
    // on that thread and would wait for the predicate that waits for them.
    bool WaitForUnlocked(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Since the predicate runs without the lock here, it has to take the lock itself for
        // whatever the callbacks write.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            // Held just for the wait and released at the end of each round, before the predicate
            // runs again.
            std::unique_lock g(lock_);
            cv_.wait_for(g, 5ms);
        }
        return true;
    }
    // Waits until count() reaches target, failing only when it stands still for `stall`: a
    // busy machine takes longer for a long transfer, a message that never comes still ends it.
    bool WaitForCount(const std::function<size_t()>& count, size_t target, std::chrono::seconds stall = 20s) {
        // Each change starts the stall limit anew. With a target of 100 and 40 seen, a 41st
        // message within 20 seconds allows 20 more for the next. The count is read both with and
        // without the lock held, so the function must do its own locking, as ChannelProbe::Count
        // does.
        for (size_t seen = count(); seen < target; seen = count())
            if (!WaitFor([&] { return count() != seen; }, stall)) return false;
        return true;
    }
    std::recursive_mutex& lock() { return lock_; }

private:
    std::recursive_mutex lock_;
    // The plain condition variable works only with std::mutex; the recursive lock needs this one.
    std::condition_variable_any cv_;
};

// Records every call and the thread it came on.
struct CallRecord {
    std::atomic<int> calls{0};
    std::atomic<bool> wrongThread{false};
};

// Keeps the outcome of one CreateOffer or CreateAnswer. The Waiter and the thread are borrowed and
// must outlive the probe.
class CreateProbe : public CreateSessionDescriptionObserver {
public:
    CreateProbe(Waiter* w, Thread* signaling) : w_(w), signaling_(signaling) {}
    void OnSuccess(SessionDescriptionInterface* desc) override {
        {
            std::lock_guard g(w_->lock());
            // The probe takes ownership of the description here; the test may move it out of
            // result afterwards.
            result.reset(desc);
            // Comes last, after the outcome is stored, because the raised count is what Done()
            // looks at.
            Record();
        }
        w_->Notify();
    }
    void OnFailure(RTCError e) override {
        {
            std::lock_guard g(w_->lock());
            error = e;
            failed = true;
            Record();
        }
        w_->Notify();
    }
    bool Done() { return calls.load() > 0; }
    std::unique_ptr<SessionDescriptionInterface> result;
    RTCError error;
    bool failed = false;
    std::atomic<int> calls{0};
    std::atomic<bool> wrongThread{false};

private:
    void Record() {
        if (!signaling_->IsCurrent()) wrongThread = true;
        // Raised after the thread check, so whoever sees Done() also sees the flag. A count above
        // one would show an observer called twice.
        ++calls;
    }
    Waiter* w_;
    Thread* signaling_;
};

class SetProbe : public SetSessionDescriptionObserver {
public:
    SetProbe(Waiter* w, Thread* signaling) : w_(w), signaling_(signaling) {}
    void OnSuccess() override { Record(false, {}); }
    void OnFailure(RTCError e) override { Record(true, e); }
    bool Done() { return calls.load() > 0; }
    RTCError error;
    bool failed = false;
    std::atomic<int> calls{0};
    std::atomic<bool> wrongThread{false};

private:
    // Both outcomes end here; success stores a default error and clears the failed flag. The count
    // goes up last, so Done() implies that the other fields are set.
    void Record(bool f, RTCError e) {
        if (!signaling_->IsCurrent()) wrongThread = true;
        {
            std::lock_guard g(w_->lock());
            failed = f;
            error = e;
            ++calls;
        }
        w_->Notify();
    }
    Waiter* w_;
    Thread* signaling_;
};

// Watches one channel for as long as it lives: a case that ends early (a failed assertion)
// leaves no channel calling a probe that is gone.
class ChannelProbe : public DataChannelObserver {
public:
    explicit ChannelProbe(Waiter* w) : w_(w) {}
    ~ChannelProbe() override { Unwatch(); }
    // The channel must not be null. A probe watches one channel at a time, so the former one is
    // detached first; otherwise it would go on calling a probe that no longer knows of it.
    void Watch(scoped_refptr<DataChannelInterface> channel) {
        Unwatch();
        channel_ = std::move(channel);
        channel_->RegisterObserver(this);
    }
    // Once this returns no call reaches the probe (see UnregisterObserver).
    void Unwatch() {
        // With no channel this does nothing, so the destructor may run it again after an explicit
        // call.
        if (channel_) channel_->UnregisterObserver();
        channel_ = nullptr;
    }
    void OnStateChange() override {
        ++stateChanges;
        w_->Notify();
    }
    void OnMessage(const DataBuffer& buffer) override {
        {
            std::lock_guard g(w_->lock());
            // Keeps just the payload bytes, in order of arrival.
            messages.push_back(buffer.data);
        }
        w_->Notify();
    }
    // Takes the lock itself, so it can be called from the test's thread, and also inside WaitFor,
    // where the recursive lock lets it in again.
    size_t Count() {
        std::lock_guard g(w_->lock());
        return messages.size();
    }
    std::vector<std::string> messages;
    std::atomic<int> stateChanges{0};

private:
    Waiter* w_;
    scoped_refptr<DataChannelInterface> channel_;
};

// Good for one request: a promise can be set once, and a second delivery would throw.
class StatsProbe : public RTCStatsCollectorCallback {
public:
    void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& r) override { done.set_value(r); }
    std::promise<scoped_refptr<const RTCStatsReport>> done;
};

// Blocks for up to 20 seconds and returns null if no report comes. Do not call it on the signaling
// thread or while holding the Waiter's lock, since the delivery needs that thread; inside a wait
// use WaitForUnlocked.
inline scoped_refptr<const RTCStatsReport> StatsOf(PeerConnectionInterface* pc) {
    scoped_refptr<RefCountedObject<StatsProbe>> probe(new RefCountedObject<StatsProbe>());
    auto f = probe->done.get_future();
    pc->GetStats(probe.get());
    return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? f.get() : nullptr;
}

// One side of the call: records what its connection reports and passes its candidates to the other
// side.
class Peer : public PeerConnectionObserver {
public:
    Peer(const char* name, Waiter* w, Thread* signaling) : name_(name), w_(w), signaling_(signaling) {}

    void OnSignalingChange(PeerConnectionInterface::SignalingState s) override {
        Check();
        signalingChanges.push_back(s);
        w_->Notify();
    }
    void OnDataChannel(scoped_refptr<DataChannelInterface> channel) override {
        Check();
        {
            // The lists of channels, streams and receivers are filled under the lock, so a WaitFor
            // predicate can read them directly.
            std::lock_guard g(w_->lock());
            remoteChannels.push_back(channel);
        }
        w_->Notify();
    }
    void OnRenegotiationNeeded() override {
        Check();
        ++renegotiationNeeded;
        w_->Notify();
    }
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState s) override {
        Check();
        iceState = s;
        w_->Notify();
    }
    void OnConnectionChange(PeerConnectionInterface::PeerConnectionState s) override {
        Check();
        connectionState = s;
        w_->Notify();
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override { Check(); }
    void OnIceCandidate(const IceCandidateInterface* candidate) override {
        Check();
        candidates.push_back(candidate->candidate());
        // A connection can take candidates only once it has a remote description. Both peers use
        // the same signaling thread, so the other connection is called directly from this
        // callback.
        if (other && other->pc && other->pc->remote_description()) {
            // A new object with the same mid, index and candidate, since the one passed in belongs
            // to the caller.
            JsepIceCandidate copy(candidate->sdp_mid(), candidate->sdp_mline_index(), candidate->candidate());
            if (!other->pc->AddIceCandidate(&copy)) ++refusedCandidates;
        } else {
            // Held back until Negotiate has set the other side's remote description and calls
            // FlushCandidates.
            pending.emplace_back(candidate->sdp_mid(), candidate->sdp_mline_index(), candidate->candidate());
        }
    }
    void OnAddStream(scoped_refptr<MediaStreamInterface> stream) override {
        Check();
        {
            std::lock_guard g(w_->lock());
            addedStreams.push_back(stream);
        }
        w_->Notify();
    }
    void OnRemoveStream(scoped_refptr<MediaStreamInterface> stream) override {
        Check();
        {
            std::lock_guard g(w_->lock());
            removedStreams.push_back(stream);
        }
        w_->Notify();
    }
    void OnAddTrack(scoped_refptr<RtpReceiverInterface> receiver,
                    const std::vector<scoped_refptr<MediaStreamInterface>>&) override {
        Check();
        {
            std::lock_guard g(w_->lock());
            addedTracks.push_back(receiver);
        }
        w_->Notify();
    }
    void OnRemoveTrack(scoped_refptr<RtpReceiverInterface> receiver) override {
        Check();
        {
            std::lock_guard g(w_->lock());
            removedTracks.push_back(receiver);
        }
        w_->Notify();
    }
    // Candidates made before the other side had a remote description (signaling thread).
    void FlushCandidates() {
        // Needs the other peer and its connection to be set. The list is emptied whether or not
        // the candidates are accepted; refused ones are only counted.
        for (auto& c : pending)
            if (!other->pc->AddIceCandidate(&c)) ++refusedCandidates;
        pending.clear();
    }

    void Check() {
        // Sets a flag instead of failing on the spot, so the test can assert on it at the end.
        if (!signaling_->IsCurrent()) wrongThread = true;
    }

    std::string name_;
    Waiter* w_;
    Thread* signaling_;
    // Not owned; the fixture links the two peers after making both.
    Peer* other = nullptr;
    scoped_refptr<PeerConnectionInterface> pc;
    std::vector<PeerConnectionInterface::SignalingState> signalingChanges;
    std::vector<scoped_refptr<DataChannelInterface>> remoteChannels;
    std::vector<scoped_refptr<MediaStreamInterface>> addedStreams, removedStreams;
    std::vector<scoped_refptr<RtpReceiverInterface>> addedTracks, removedTracks;
    std::vector<Candidate> candidates;
    // Touched on the signaling thread only: OnIceCandidate fills it, and Negotiate empties it
    // through a blocking call there.
    std::vector<JsepIceCandidate> pending;
    std::atomic<int> renegotiationNeeded{0};
    std::atomic<int> refusedCandidates{0};
    std::atomic<bool> wrongThread{false};
    // Atomic, so that a test can poll the state without the lock.
    std::atomic<PeerConnectionInterface::IceConnectionState> iceState{PeerConnectionInterface::kIceConnectionNew};
    std::atomic<PeerConnectionInterface::PeerConnectionState> connectionState{
        PeerConnectionInterface::PeerConnectionState::kNew};
};

class PeerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        network = Thread::Create();
        worker = Thread::Create();
        signaling = Thread::Create();
        network->SetName("pt network", nullptr);
        signaling->SetName("pt signaling", nullptr);
        network->Start();
        worker->Start();
        signaling->Start();
        factory = CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get(), nullptr, DeviceModule(0));
        ASSERT_TRUE(factory);
        // A side with a device module of its own gets a factory (a voice engine) of its own.
        factoryB = factory;
        // Both factories run on the same three threads. Without a second module, side b uses side
        // a's factory.
        if (auto second = DeviceModule(1))
            factoryB = CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get(), nullptr, second);
        ASSERT_TRUE(factoryB);
        // The peers come before the connections, which are given them as observers.
        a = std::make_unique<Peer>("a", &w, signaling.get());
        b = std::make_unique<Peer>("b", &w, signaling.get());
        a->other = b.get();
        b->other = a.get();
        const PeerConnectionInterface::RTCConfiguration config = Configuration();
        auto pa = factory->CreatePeerConnectionOrError(config, PeerConnectionDependencies(a.get()));
        auto pb = factoryB->CreatePeerConnectionOrError(config, PeerConnectionDependencies(b.get()));
        // A failed assertion leaves SetUp early, but TearDown still runs, which is why it checks
        // each pointer before use.
        ASSERT_TRUE(pa.ok()) << pa.error().message();
        ASSERT_TRUE(pb.ok()) << pb.error().message();
        a->pc = pa.MoveValue();
        b->pc = pb.MoveValue();
    }
    void TearDown() override {
        // Both connections are closed before either reference is dropped, as the peers are still
        // their observers.
        if (a && a->pc) a->pc->Close();
        if (b && b->pc) b->pc->Close();
        if (a) a->pc = nullptr;
        if (b) b->pc = nullptr;
        // Channels and connections go on the signaling thread, after the last posted task.
        if (signaling) signaling->BlockingCall([&] {
            // Runs as a blocking call, so these references are gone before the threads are taken
            // down.
            for (Peer* p : {a.get(), b.get()}) {
                if (!p) continue;
                p->remoteChannels.clear();
                p->addedStreams.clear();
                p->removedStreams.clear();
                p->addedTracks.clear();
                p->removedTracks.clear();
            }
        });
        // The factories were given bare pointers to the threads, so they are released first.
        factory = nullptr;
        factoryB = nullptr;
        signaling.reset();
        worker.reset();
        network.reset();
    }

    // The audio device module of side 0 (a) or 1 (b); none by default, and both sides then
    // share one factory.
    virtual scoped_refptr<AudioDeviceModule> DeviceModule(int) { return nullptr; }
    // Called once and used for both sides; an override therefore changes a and b alike.
    virtual PeerConnectionInterface::RTCConfiguration Configuration() {
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        return config;
    }

    // Waits for the outcome and returns the probe in any case. The caller has to look at failed
    // and result, because a timeout leaves failed false and result null.
    scoped_refptr<CreateProbe> Create(Peer& p, bool offer, PeerConnectionInterface::RTCOfferAnswerOptions o = {}) {
        scoped_refptr<CreateProbe> probe(new RefCountedObject<CreateProbe>(&w, signaling.get()));
        if (offer)
            p.pc->CreateOffer(probe.get(), o);
        else
            p.pc->CreateAnswer(probe.get(), o);
        EXPECT_TRUE(w.WaitFor([&] { return probe->Done(); }));
        return probe;
    }
    // Uses up the description: release() gives it to the connection, so a caller who needs it
    // afterwards copies it first.
    scoped_refptr<SetProbe> Apply(Peer& p, bool local, std::unique_ptr<SessionDescriptionInterface> desc) {
        scoped_refptr<SetProbe> probe(new RefCountedObject<SetProbe>(&w, signaling.get()));
        if (local)
            p.pc->SetLocalDescription(probe.get(), desc.release());
        else
            p.pc->SetRemoteDescription(probe.get(), desc.release());
        EXPECT_TRUE(w.WaitFor([&] { return probe->Done(); }));
        return probe;
    }
    // Goes through text as real signaling would, so the two sides share no object and whatever the
    // text does not carry is lost. Gives null if the text cannot be read back.
    static std::unique_ptr<SessionDescriptionInterface> Copy(const SessionDescriptionInterface& d) {
        std::string text;
        d.ToString(&text);
        return CreateSessionDescription(d.GetType(), text, nullptr);
    }
    // One full exchange, offerer first; false at the first step that fails.
    bool Negotiate(Peer& offerer, Peer& answerer, PeerConnectionInterface::RTCOfferAnswerOptions o = {}) {
        auto offer = Create(offerer, true, o);
        if (offer->failed || !offer->result) return false;
        // Has to be taken before the next step, which moves the offer away.
        auto remoteOffer = Copy(*offer->result);
        if (Apply(offerer, true, std::move(offer->result))->failed) return false;
        if (Apply(answerer, false, std::move(remoteOffer))->failed) return false;
        // The answerer now has its remote description, so candidates held since the offerer began
        // gathering can go over. Later ones pass directly in OnIceCandidate.
        signaling->BlockingCall([&] { offerer.FlushCandidates(); });
        // The options shape the offer alone; the answer is made with defaults.
        auto answer = Create(answerer, false);
        if (answer->failed || !answer->result) return false;
        auto remoteAnswer = Copy(*answer->result);
        if (Apply(answerer, true, std::move(answer->result))->failed) return false;
        if (Apply(offerer, false, std::move(remoteAnswer))->failed) return false;
        signaling->BlockingCall([&] { answerer.FlushCandidates(); });
        // True means that the descriptions are in place, not that the peers are connected; a test
        // waits for iceState or connectionState itself.
        return true;
    }

    // Declared first and so destroyed last, as the peers below hold its address.
    Waiter w;
    std::unique_ptr<Thread> network, worker, signaling;
    scoped_refptr<PeerConnectionFactoryInterface> factory, factoryB;
    std::unique_ptr<Peer> a, b;
};

}  // namespace peertest
