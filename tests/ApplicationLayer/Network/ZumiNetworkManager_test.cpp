#include "ApplicationLayer/Network/ZumiNetworkManager.h"

#include <gtest/gtest.h>

#include <thread>

#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "Network/ProtobufPackData.h"
#include "Network/codec_test_util.h"
#include "Network/net_test_fakes.h"

namespace {

using namespace net_test;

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
    CollectingProcessor processor;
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
    CollectingProcessor c22, c150, c61;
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
    // Each processor runs on its own worker, so arrival order across channels is free.
    ASSERT_TRUE(WaitFor([&] { return c22.Count() == 1 && c150.Count() == 1 && c61.Count() == 1; }));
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
        CollectingProcessor processor;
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

// A legacy channel-61 pack to the own user goes through the loopback, the channel dispatch
// and the manager's protobuf processor to the processor of the envelope's type.
TEST_F(NetworkManagerTest, ProtobufPackReachesTypeProcessorThroughChannel61) {
    CountingProtobuf media;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &media);
    codec_test::LogCapture log;
    BlobPack unknown(kZumiChannelProtobuf, 2);
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(unknown, buffer);
    ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    ASSERT_TRUE(WaitFor([&] { return log.Has("ProtobufNetProcessor gets unknown opcode of 2"); }));

    ProtobufPackData pack;
    ZumiProtobufMessage envelope;
    envelope.set_type(kZumiProtobufMedia);
    envelope.set_data("legacy");
    pack.data = envelope.SerializeAsString();
    buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    ASSERT_TRUE(WaitFor([&] { return media.Count() == 1; }));
    EXPECT_EQ(media.senders[0], self.id());
    EXPECT_EQ(media.data[0], "legacy");
    ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
}

struct FakeMesh : ZumiMeshInterface {
    void Process(ZumiMessage* message) override {
        delete message;
        ++processed;
    }
    std::optional<int> GetUserCallState(const UID&) override { return state; }
    void LostNetworkAccess() override { ++lost; }
    std::optional<int> state;
    std::atomic<int> processed{0}, lost{0};
};

TEST_F(NetworkManagerTest, ConnectionStatusNeedsALiveMeshCall) {
    const UID stranger("bob", "zumi.example", "desk");
    EXPECT_EQ(ZumiNetworkManager::GetUserConnectionStatus(self), 0);  // no mesh in the build
    auto mesh = std::make_shared<FakeMesh>();
    ZumiMeshInterface::Set(mesh);
    struct Case {
        std::optional<int> state;
        const UID* uid;
        int expected;
    } cases[] = {
        {std::nullopt, &self, 0},
        {CALL_STATE_ENDED, &self, 0},
        {1, &self, kConnectionStatusConnected},
        {1, &stranger, 0},  // no context
    };
    for (const auto& c : cases) {
        mesh->state = c.state;
        EXPECT_EQ(ZumiNetworkManager::GetUserConnectionStatus(*c.uid), c.expected) << c.uid->ToString();
    }
    ZumiMeshInterface::Set(nullptr);
}

TEST_F(NetworkManagerTest, CallControlAndLostNetworkReachTheMesh) {
    auto mesh = std::make_shared<FakeMesh>();
    ZumiMeshInterface::Set(mesh);
    for (uint8_t channel : {109, 237}) {
        BlobPack pack(channel);
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return mesh->processed == 2; }));
    manager->LostNetwork();
    EXPECT_EQ(mesh->lost, 1);
    ZumiMeshInterface::Set(nullptr);
}

TEST(SplitRecipientsTest, ByProtobufCapabilityOnlyWhenMeetingsRegistered) {
    struct Equipment : ZumiUserEquipmentInterface {
        uint32_t GetUserCapabilities(const UID& uid) override { return uid.id() % 2 ? kZumiCapabilityProtobuf : 0x3B; }
    };
    std::vector<UID> recipients;
    for (const char* name : {"a", "b", "c", "d", "e"}) recipients.emplace_back(name, "zumi.example", "desk");
    recipients.push_back(recipients[0]);
    ZumiUIDSet protobuf, legacy;
    ZumiNetworkManager::SplitRecipientsByProtobuf(recipients, protobuf, legacy);
    EXPECT_TRUE(protobuf.empty() && legacy.empty());  // meetings not in this build

    ZumiUserEquipmentInterface::Set(std::make_shared<Equipment>());
    ZumiNetworkManager::SplitRecipientsByProtobuf(recipients, protobuf, legacy);
    ZumiUserEquipmentInterface::Set(nullptr);
    EXPECT_EQ(protobuf.size() + legacy.size(), 5u);
    for (const auto& uid : protobuf) EXPECT_EQ(uid.id() % 2, 1u);
    for (const auto& uid : legacy) EXPECT_EQ(uid.id() % 2, 0u);
    EXPECT_TRUE(std::is_sorted(protobuf.begin(), protobuf.end(),
                               [](const UID& a, const UID& b) { return a.id() < b.id(); }));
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
