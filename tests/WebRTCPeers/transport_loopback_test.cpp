// Two WebRTC transports on loopback over the real media stack: negotiation, connection and
// packs carried byte-exact on the reliable channel.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"
#include "Platform/WebRTC/Thread.h"
#include "Tools/dispatch/scheduler.h"

namespace {

using namespace std::chrono_literals;

bool LoopbackWait(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LoopbackOwner : public ZumiConnectionInterface {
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
    void OnReceiveData(ZumiTransportInterface* t, const uint8_t* data, int length, uint32_t format) override {
        {
            std::lock_guard g(lock);
            received.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
            formats.push_back(format);
        }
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
    size_t Count() {
        std::lock_guard g(lock);
        return received.size();
    }

    std::mutex lock;
    std::vector<std::string> received;
    std::vector<uint32_t> formats;
    bool echo = false;
};

// Hands one side's descriptions and candidates to the other, as the call's signalling would.
class LoopbackSignal : public ZumiTransportWebrtcNegotiationHandlerInterface {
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
        ++candidates;
        {
            std::lock_guard g(lock);
            texts.push_back(v.get("candidate", "").asString());
        }
        if (other) other->AddRemoteIceCandidate(v.get("sessionid", "").asString(), json);
    }
    ZumiTransportWebRTC* other = nullptr;
    std::atomic<int> candidates{0};
    std::mutex lock;
    std::vector<std::string> texts;
};

class TransportLoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        zmt::dispatch::internal::scheduler_set_max_wait(5ms);
        network = zrtc::Thread::Create();
        worker = zrtc::Thread::Create();
        signaling = zrtc::Thread::Create();
        network->Start();
        worker->Start();
        signaling->Start();
        factory = zrtc::CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get());
        ASSERT_TRUE(factory);
        a = Make("loopback a", signalA);
        b = Make("loopback b", signalB);
        signalA->other = b;
        signalB->other = a;
        a->SetOwner(&ownerA);
        b->SetOwner(&ownerB);
    }
    void TearDown() override {
        for (auto* t : {a, b})
            if (t) t->Disconnect();
        LoopbackWait([&] { return (!a || !a->HasPeerConnection()) && (!b || !b->HasPeerConnection()); }, 10s);
        signalA->other = nullptr;
        signalB->other = nullptr;
        for (auto* t : {a, b})
            if (t) {
                t->SetOwner(nullptr);
                t->Release();
            }
        for (auto& q : queues) q->stop();
        signaling->BlockingCall([] {});
        factory = nullptr;
        signaling.reset();
        worker.reset();
        network.reset();
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }

    ZumiTransportWebRTC* Make(const char* name, const std::shared_ptr<LoopbackSignal>& signal) {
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

    bool BothConnected() {
        return LoopbackWait([&] {
            return a->GetStatus() == kConnectionStatusConnected && b->GetStatus() == kConnectionStatusConnected;
        });
    }

    std::unique_ptr<zrtc::Thread> network, worker, signaling;
    zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface> factory;
    std::vector<std::shared_ptr<zmt::dispatch::sequential_queue>> queues;
    std::shared_ptr<LoopbackSignal> signalA = std::make_shared<LoopbackSignal>();
    std::shared_ptr<LoopbackSignal> signalB = std::make_shared<LoopbackSignal>();
    LoopbackOwner ownerA, ownerB;
    ZumiTransportWebRTC* a = nullptr;
    ZumiTransportWebRTC* b = nullptr;
};

TEST_F(TransportLoopbackFixture, InitiatorAndWaiterConnectAndCarryPacksByteExact) {
    b->SetInitiator(false);
    b->Connect();
    ASSERT_TRUE(LoopbackWait([&] { return b->GetStatus() == connection_status_enum(1); }));
    a->Connect();
    ASSERT_TRUE(BothConnected()) << a->GetStatus() << " " << b->GetStatus();
    EXPECT_GT(signalA->candidates.load(), 0);

    // The channels open after the connection; sends before that wait in the pending list.
    std::mt19937 random(7);
    std::vector<std::string> packs;
    for (int i = 0; i < 1000; ++i) {
        std::string pack(1 + random() % 4096, '\0');
        for (auto& c : pack) c = char(random());
        packs.push_back(pack);
    }
    ZumiSendDescriptor reliable;
    reliable.flags = 1;
    ASSERT_TRUE(LoopbackWait([&] {
        const uint8_t probe = 0;
        return a->Send(&probe, 0, reliable) > 0;  // a channel exists
    }));
    ASSERT_TRUE(LoopbackWait([&] { return ownerB.Count() >= 1; }));  // the empty probe arrived
    {
        std::lock_guard g(ownerB.lock);
        ownerB.received.clear();
        ownerB.formats.clear();
    }
    for (const auto& p : packs)
        ASSERT_EQ(a->Send(reinterpret_cast<const uint8_t*>(p.data()), int(p.size()), reliable), int(p.size() + 6));
    ASSERT_TRUE(LoopbackWait([&] { return ownerB.Count() >= packs.size(); }, 60s)) << ownerB.Count();
    std::lock_guard g(ownerB.lock);
    ASSERT_EQ(ownerB.received.size(), packs.size());
    for (size_t i = 0; i < packs.size(); ++i) {
        ASSERT_EQ(ownerB.received[i], packs[i]) << i;
        ASSERT_EQ(ownerB.formats[i], uint32_t(kZumiDataFormatPack));
    }
}

TEST_F(TransportLoopbackFixture, OwnerAnsweringInsideItsReceiveDoesNotDeadlock) {
    b->SetInitiator(false);
    b->Connect();
    a->Connect();
    ASSERT_TRUE(BothConnected());
    ownerB.echo = true;
    ZumiSendDescriptor reliable;
    reliable.flags = 1;
    const std::string pack = "ping";
    ASSERT_TRUE(LoopbackWait([&] {
        return a->Send(reinterpret_cast<const uint8_t*>(pack.data()), 4, reliable) > 0;
    }));
    ASSERT_TRUE(LoopbackWait([&] { return ownerA.Count() >= 1; }));
    std::lock_guard g(ownerA.lock);
    EXPECT_EQ(ownerA.received[0], pack);
}

}  // namespace

namespace {

// Rows of negotiation orders; each ends with both connected, no mark left and a pack through.
TEST_F(TransportLoopbackFixture, EveryOrderEndsConnectedWithNoMarkLeft) {
    enum Row { kAInitiates, kBInitiates, kGlareEqualIds };
    for (Row row : {kAInitiates, kBInitiates, kGlareEqualIds}) {
        SCOPED_TRACE(int(row));
        if (row != kAInitiates) {
            TearDown();
            SetUp();
        }
        ZumiTransportWebRTC* first = row == kBInitiates ? b : a;
        ZumiTransportWebRTC* second = row == kBInitiates ? a : b;
        second->SetInitiator(row == kGlareEqualIds);
        second->Connect();
        first->Connect();
        ASSERT_TRUE(BothConnected()) << a->GetStatus() << " " << b->GetStatus();
        ASSERT_TRUE(LoopbackWait([&] { return !a->HasNegotiationMark() && !b->HasNegotiationMark(); }));
        ZumiSendDescriptor reliable;
        reliable.flags = 1;
        const std::string pack = "row";
        const size_t before = ownerB.Count();
        ASSERT_TRUE(LoopbackWait([&] { return a->Send(reinterpret_cast<const uint8_t*>(pack.data()), 3, reliable) > 0; }));
        ASSERT_TRUE(LoopbackWait([&] { return ownerB.Count() > before; }));
    }
}

}  // namespace

