// Packs between two loopback WebRTC transports (Send to the owner's receive), and Connect to
// the connected status. datachannel_bench measures the layer's raw channel and TCP beside.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"
#include "Platform/WebRTC/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/scheduler.h"

namespace {

using namespace std::chrono_literals;

bool BenchWait(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

class BenchOwner : public ZumiConnectionInterface {
public:
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    void Destroy() override {}
    void Connect() override {}
    void Disconnect(bool) override {}
    connection_status_enum GetStatus() override { return kConnectionStatusNew; }
    bool IsConnected() override { return false; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return {}; }
    ZumiTransportInterface* GetActiveTransport() override { return nullptr; }
    std::string GetDescription() override { return {}; }
    std::vector<ZumiTransportInterface*> GetTransports() override { return {}; }
    void AddTransport(ZumiTransportInterface*) override {}
    bool HasTransport(ZumiTransportInterface*) override { return false; }
    void RemoveTransport(ZumiTransportInterface*) override {}
    void TransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum) override {}
    void OnReceiveData(ZumiTransportInterface* t, const uint8_t* data, int length, uint32_t) override {
        ++count;
        if (echo) {
            ZumiSendDescriptor d;
            d.flags = 1;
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
    std::atomic<size_t> count{0};
    std::atomic<bool> echo{false};
};

class BenchSignal : public ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    void HandleSdp(SDP_TYPE type, const std::string& sdp) override {
        Json::Value v;
        v["type"] = type == kOffer ? "offer" : "answer";
        v["sdp"] = sdp;
        if (other) other->OnRecvNegotiation(Json::FastWriter().write(v));
    }
    void HandleIceCandidate(const std::string& json, bool, const std::string&) override {
        Json::Value v;
        Json::Reader().parse(json, v);
        if (other) other->AddRemoteIceCandidate(v.get("sessionid", "").asString(), json);
    }
    ZumiTransportWebRTC* other = nullptr;
};

struct BenchPair {
    BenchPair() {
        zumiLogSetHook([](const std::string&) {});
        zmt::dispatch::internal::scheduler_set_max_wait(5ms);
        network = zrtc::Thread::Create();
        worker = zrtc::Thread::Create();
        signaling = zrtc::Thread::Create();
        network->Start();
        worker->Start();
        signaling->Start();
        factory = zrtc::CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get());
        a = Make("bench a", signalA);
        b = Make("bench b", signalB);
        signalA->other = b;
        signalB->other = a;
        a->SetOwner(&ownerA);
        b->SetOwner(&ownerB);
    }
    ~BenchPair() {
        a->Disconnect();
        b->Disconnect();
        BenchWait([&] { return !a->HasPeerConnection() && !b->HasPeerConnection(); }, 10s);
        signalA->other = signalB->other = nullptr;
        a->SetOwner(nullptr);
        b->SetOwner(nullptr);
        a->Release();
        b->Release();
        for (auto& q : queues) q->stop();
        signaling->BlockingCall([] {});
        factory = nullptr;
    }
    ZumiTransportWebRTC* Make(const char* name, const std::shared_ptr<BenchSignal>& signal) {
        auto queue = std::make_shared<zmt::dispatch::sequential_queue>(name);
        queues.push_back(queue);
        ZumiTransportWebRTCEnv env;
        env.post = [queue](std::function<void()> task) { queue->submit(std::move(task)); };
        env.postAfter = [queue](uint32_t ms, std::function<void()> task) {
            queue->after(std::chrono::milliseconds(ms)).submit(std::move(task));
        };
        env.createPeerConnection = [this](const zrtc::PeerConnectionInterface::RTCConfiguration& config,
                                          zrtc::PeerConnectionObserver* observer)
            -> zrtc::scoped_refptr<zrtc::PeerConnectionInterface> {
            auto made = factory->CreatePeerConnectionOrError(config, zrtc::PeerConnectionDependencies(observer));
            return made.ok() ? made.MoveValue() : nullptr;
        };
        auto* t = new ZumiTransportWebRTC(nullptr, std::move(env));
        t->SetLoopbackOnly(true);
        t->SetNegotiationHandler(signal);
        zrtc::DataChannelInit reliable;
        reliable.priority = zrtc::Priority::kHigh;
        t->AddDataChannel(kZumiReliableChannel, reliable);
        zrtc::DataChannelInit realtime;
        realtime.ordered = false;
        realtime.maxRetransmits = 0;
        realtime.priority = zrtc::Priority::kMedium;
        t->AddDataChannel(kZumiRealtimeChannel, realtime);
        return t;
    }
    bool Connect() {
        b->SetInitiator(false);
        b->Connect();
        a->Connect();
        if (!BenchWait([&] {
                return a->GetStatus() == kConnectionStatusConnected && b->GetStatus() == kConnectionStatusConnected;
            }))
            return false;
        ZumiSendDescriptor d;
        d.flags = 1;
        const uint8_t probe = 1;
        const size_t before = ownerB.count;
        return BenchWait([&] { return a->Send(&probe, 1, d) > 0; }) && BenchWait([&] { return ownerB.count > before; });
    }

    std::unique_ptr<zrtc::Thread> network, worker, signaling;
    zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface> factory;
    std::vector<std::shared_ptr<zmt::dispatch::sequential_queue>> queues;
    std::shared_ptr<BenchSignal> signalA = std::make_shared<BenchSignal>();
    std::shared_ptr<BenchSignal> signalB = std::make_shared<BenchSignal>();
    BenchOwner ownerA, ownerB;
    ZumiTransportWebRTC* a = nullptr;
    ZumiTransportWebRTC* b = nullptr;
};

void TransportThroughput(benchmark::State& state, size_t size) {
    BenchPair pair;
    if (!pair.Connect()) {
        state.SkipWithError("no connection");
        return;
    }
    std::string pack(size, 'x');
    ZumiSendDescriptor d;
    d.flags = 1;
    constexpr int kBurst = 64;
    for (auto _ : state) {
        const size_t target = pair.ownerB.count + kBurst;
        for (int i = 0; i < kBurst; ++i) pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(size), d);
        if (!BenchWait([&] { return pair.ownerB.count >= target; })) {
            state.SkipWithError("packs lost");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBurst * int64_t(size));
}

void BM_TransportThroughput1KiB(benchmark::State& state) { TransportThroughput(state, 1024); }
void BM_TransportThroughput60KiB(benchmark::State& state) { TransportThroughput(state, 60 * 1024); }
BENCHMARK(BM_TransportThroughput1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransportThroughput60KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransportRoundTrip1KiB(benchmark::State& state) {
    BenchPair pair;
    if (!pair.Connect()) {
        state.SkipWithError("no connection");
        return;
    }
    pair.ownerB.echo = true;
    std::string pack(1024, 'r');
    ZumiSendDescriptor d;
    d.flags = 1;
    for (auto _ : state) {
        const size_t target = pair.ownerA.count + 1;
        pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), d);
        if (!BenchWait([&] { return pair.ownerA.count >= target; })) {
            state.SkipWithError("no echo");
            return;
        }
    }
}
BENCHMARK(BM_TransportRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransportConnect(benchmark::State& state) {
    for (auto _ : state) {
        BenchPair pair;
        if (!pair.Connect()) {
            state.SkipWithError("no connection");
            return;
        }
    }
}
BENCHMARK(BM_TransportConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
