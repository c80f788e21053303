#include "ApplicationLayer/Network/ZumiNetworkManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "Network/ZumiPackData.h"

namespace {

using namespace std::chrono_literals;

template <class Pred>
bool WaitFor(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class BlobPack : public ZumiPackData {
public:
    explicit BlobPack(uint8_t channel) : channel_(channel) {}
    uint16_t Opcode() override { return 7; }
    uint8_t Channel() override { return channel_; }
    void Read(ZumiPackReader&) override {}
    void Write(const ZumiPackWriter& writer) override { writer->WriteBlob(blob.data(), blob.size()); }
    std::vector<uint8_t> blob;

private:
    uint8_t channel_;
};

class Collecting : public ZumiNetProcessor {
public:
    Collecting() : ZumiNetProcessor(true) {}
    ~Collecting() override { Stop(); }
    ZumiNetInstrReader* Process(ZumiMessage* message) override {
        std::vector<uint8_t> bytes;
        const size_t chunks = std::max<size_t>(message->ChainLength(), 1);
        for (size_t i = 0; i < chunks; ++i)
            if (auto span = message->ChunkPayloadSpan(i)) bytes.insert(bytes.end(), span->begin(), span->end());
        std::lock_guard lock(mutex);
        received.push_back(bytes);
        return nullptr;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};

class CountingProtobuf : public ZumiProtobufProcessorInterface {
public:
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override {
        std::lock_guard lock(mutex);
        senders.push_back(sender);
        data.push_back(envelope->data());
        return 0;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return senders.size();
    }
    std::mutex mutex;
    std::vector<ZumiNetUID> senders;
    std::vector<std::string> data;
};

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        self = UID("alice", "zumi.example", "desk");
        manager = std::make_unique<ZumiNetworkManager>();
        ZumiNetworkManager::ConnectLocalUser(self);
        ASSERT_TRUE(WaitFor([&] {
            auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
            return c && c->IsConnected();
        }));
    }
    void TearDown() override {
        manager->Shutdown();
        ZumiNetSetOwnUID(0);
    }
    UID self;
    std::unique_ptr<ZumiNetworkManager> manager;
};

TEST_F(NetworkManagerTest, PackToOwnUserLoopsBackToChannelProcessor) {
    Collecting processor;
    manager->SetProcessor(43, &processor);
    for (size_t size : {5u, 3000u}) {  // one chunk, and several
        BlobPack pack(43);
        for (size_t i = 0; i < size; ++i) pack.blob.push_back(uint8_t(i * 7));
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        const auto sent = buffer->ToBytes();
        const size_t before = processor.Count();
        ASSERT_EQ(ZumiNetworkManager::SendToUser(self, buffer), int(sent->size()));
        ASSERT_TRUE(WaitFor([&] { return processor.Count() == before + 1; }));
        EXPECT_EQ(processor.received.back(), *sent);
    }
    manager->RemoveProcessor(43);
}

TEST_F(NetworkManagerTest, ProtobufReachesProcessorOfItsType) {
    CountingProtobuf media, ptz;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &media);
    manager->SetProtobufProcessor(kZumiProtobufCameraPTZ, &ptz);
    ZumiProtobufMessage envelope;
    envelope.set_type(kZumiProtobufMedia);
    envelope.set_data("payload");
    const std::string bytes = envelope.SerializeAsString();
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
    ASSERT_TRUE(connection);
    EXPECT_GT(connection->SendData(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                                   kZumiProtobufSendDescriptor),
              0);
    ASSERT_TRUE(WaitFor([&] { return media.Count() == 1; }));
    EXPECT_EQ(media.senders[0], self.id());
    EXPECT_EQ(media.data[0], "payload");
    EXPECT_EQ(ptz.Count(), 0u);
    ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
    ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufCameraPTZ);
}

TEST_F(NetworkManagerTest, RoutingByChannel) {
    Collecting c22, c150, c61;
    manager->SetProcessor(22, &c22);
    manager->SetProcessor(150, &c150);
    manager->SetProcessor(61, &c61);
    auto send = [&](uint8_t channel, std::vector<uint8_t> blob) {
        BlobPack pack(channel);
        pack.blob = std::move(blob);
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    };
    send(150, {1});
    send(255, {1, 2, 3});         // acknowledged control: dropped
    send(126, {61, 9});  // wrapped: payload byte 2 (after the u16 blob length) names channel 61
    send(22, {4});
    ASSERT_TRUE(WaitFor([&] { return c22.Count() == 1; }));
    EXPECT_EQ(c150.Count(), 1u);
    EXPECT_EQ(c61.Count(), 1u);
    manager->RemoveProcessor(22);
    manager->RemoveProcessor(150);
    manager->RemoveProcessor(61);
}

// Owners register and leave while messages stream through Dispatch.
TEST_F(NetworkManagerTest, RegistrationDuringDispatch) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
        BlobPack pack(43);
        pack.blob = {1, 2};
        while (!done) {
            auto buffer = MakePackBuffer();
            ZumiPackData::WriteTo(pack, buffer);
            ZumiNetworkManager::SendToUser(self, buffer);
        }
    });
    for (int i = 0; i < 200; ++i) {
        Collecting processor;
        CountingProtobuf proto;
        manager->SetProcessor(43, &processor);
        manager->SetProtobufProcessor(kZumiProtobufMedia, &proto);
        std::this_thread::yield();
        manager->RemoveProcessor(43);
        ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
    }
    done = true;
    sender.join();
}

TEST(UIDMapTest, ConcurrentGetOrCreateGivesOneValue) {
    UIDMap<int> map;
    std::vector<std::shared_ptr<int>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = map.GetOrCreate(42, i); });
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(map.ReadAll().size(), 1u);
}

}  // namespace
