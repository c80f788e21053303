/*
 * Drives the network manager mostly over the own user's loopback link: packs and protobuf
 * envelopes sent to oneself come back through the manager's dispatch to processors and fakes that
 * count what they get. The fixture starts a manager and waits until the own link is connected,
 * since most entry points are static calls that look up the running manager and its connections.
 * Delivery happens on other threads, so a test sends first and then polls for the result.
 * Processors are registered by plain pointer and must be removed before they go out of scope. The
 * remaining tests need no link and cover settings, recipient splitting, the proxy and the TURN
 * parameters.
 */
#include "ApplicationLayer/Network/ZumiNetworkManager.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaChannelSwitch.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/Mesh/ZumiMeshInterface.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Config/postLoginKeys.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "Network/ProtobufPackData.h"
#include "Network/ZumiTurnService.h"
#include "Network/codec_test_util.h"
#include "Network/net_test_fakes.h"
#include "Tools/URL/zumiProxy.h"

namespace {

using namespace net_test;

class NetworkManagerTest : public ::testing::Test {
protected:
    // The manager must exist before ConnectLocalUser, a static call that works on the running one.
    // Connecting finishes in the background, so the fixture waits; a send before that could find
    // no usable link.
    void SetUp() override {
        self = UID("alice", "zumi.example", "desk");
        manager = std::make_unique<ZumiNetworkManager>();
        ZumiNetworkManager::ConnectLocalUser(self);
        ASSERT_TRUE(WaitFor([&] {
            // GetUserConnection hands out a reference that the caller must give back. Adopt takes
            // it over without adding another, so each poll releases what it took.
            auto c = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
            return c && c->IsConnected();
        }));
    }
    void TearDown() override {
        // A test may have shut the manager down itself, so Shutdown has to bear a second call.
        manager->Shutdown();
        // The own UID is set for the whole process, so the value one test sets must not reach the
        // next.
        ZumiNetSetOwnUID(0);
    }
    UID self;
    std::unique_ptr<ZumiNetworkManager> manager;
};

// The bridge's available bandwidth goes into the own statistics record (units 11 and 12, which
// the peers read) while the client broadcasts into a conference, and out of it when the
// broadcast stops: the figures no longer describe this client's connection then.
TEST_F(NetworkManagerTest, TheBridgesBandwidthLeavesTheOwnRecordWhenTheBroadcastStops) {
    // The bandwidth is written to the record of the own UID, so this must be set before any figure
    // arrives.
    ZumiNetSetOwnUID(self.id());
    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    // Posts a task to the conference service and waits until it has run, so that a start or stop
    // requested before it has taken effect. The promise is shared with the task, which may still
    // run after a timed-out wait has left this function.
    auto settle = [&] {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        conference->Dispatch([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    };
    // Runs one statistics tick by hand and then reads the unit from the own record, so the result
    // does not depend on when a timer next fires.
    auto own = [&](int unit) {
        ZumiNetwork* network = manager->GetNetwork();
        network->p_StatsTick();
        return internal::PeerStatsGet(network->Stats().GetPeerStats(self.id()), unit);
    };
    conference->StartBroadcast();
    settle();
    // The first number of the pair is read back as unit 11 and the second as unit 12, so two
    // different values show a swap.
    ZumiNetworkManager::SetConferenceBandwidth(std::pair<uint16_t, uint16_t>{1800, 950});
    EXPECT_EQ(own(11), 1800);
    EXPECT_EQ(own(12), 950);
    conference->StopBroadcast();
    settle();
    // No new bandwidth is given after the stop: the zeros must come from the stop itself, not from
    // a later report.
    EXPECT_EQ(own(11), 0);
    EXPECT_EQ(own(12), 0);
    conference->StopService();
}

// A peer's client information is what its client told and nothing before that; asking never
// makes a context for a user the network does not know.
TEST_F(NetworkManagerTest, APeersClientInformationIsWhatItsClientTold) {
    const UID bob("bob", "zumi.example", "laptop"), carol("carol", "zumi.example", "desk");
    EXPECT_FALSE(ZumiNetworkManager::GetUserClientInfo(carol).has_value());
    // Bob now has a context but has told nothing yet. Having a context and having client
    // information are separate, so the answer must still be empty.
    auto context = ZumiNetworkManager::GetOrCreateUserContext(bob);
    ASSERT_TRUE(context);
    EXPECT_FALSE(ZumiNetworkManager::GetUserClientInfo(bob).has_value());
    context->SetClientInfo({"Linux 6.1", "Zumi", "4.2.0"});
    const auto told = ZumiNetworkManager::GetUserClientInfo(bob);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->os, "Linux 6.1");
    EXPECT_EQ(told->name, "Zumi");
    EXPECT_EQ(told->version, "4.2.0");
    EXPECT_FALSE(ZumiNetworkManager::GetUserClientInfo(carol).has_value());
}

TEST_F(NetworkManagerTest, PackToOwnUserLoopsBackToChannelProcessor) {
    CollectingProcessor processor;
    manager->SetProcessor(43, &processor);
    for (size_t size : {5u, 3000u}) {  // one chunk, and several
        BlobPack pack(43);
        // The product wraps at 256: index 36 gives 252 and index 37 gives 259, stored as 3. The
        // pattern repeats only every 256 bytes, so most misplaced or lost pieces of the long pack
        // show up in the comparison.
        for (size_t i = 0; i < size; ++i) pack.blob.push_back(uint8_t(i * 7));
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        // The bytes are copied before the send, as the reference for both the returned length and
        // the received message.
        const auto sent = buffer->ToBytes();
        // One processor serves both rounds, so each round waits for one message more than it
        // started with.
        const size_t before = processor.Count();
        ASSERT_EQ(ZumiNetworkManager::SendToUser(self, buffer), int(sent->size()));
        ASSERT_TRUE(WaitFor([&] { return processor.Count() == before + 1; }));
        EXPECT_EQ(processor.received.back(), *sent);
    }
    // The processor is a local object, so the manager must let go of it before the test returns.
    manager->RemoveProcessor(43);
}

TEST_F(NetworkManagerTest, ProtobufReachesProcessorOfItsType) {
    // Two processors are registered for different types, so the test sees a wrong routing as well
    // as a missing one.
    CountingProtobuf media, ptz;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &media);
    manager->SetProtobufProcessor(kZumiProtobufCameraPTZ, &ptz);
    ZumiProtobufMessage envelope;
    envelope.set_type(kZumiProtobufMedia);
    envelope.set_data("payload");
    const std::string bytes = envelope.SerializeAsString();
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
    ASSERT_TRUE(connection);
    // This goes straight to the connection with the protobuf descriptor, without a channel pack
    // around it. The envelope's type alone picks the processor.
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
    // Builds a pack for the given channel and sends it to the own user. The assertion leaves only
    // this lambda, so a failed send is recorded and the test goes on to its wait.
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

// A channel processor whose worker stays in its first message until released, so whatever
// Dispatch hands it afterwards stays in its pending list, countable.
class HeldProcessor : public ZumiNetProcessor {
public:
    HeldProcessor() : ZumiNetProcessor(true) {}
    // Release comes first because the worker may be waiting in Process for released_. Stop runs
    // here, while mutex_ and wake_ still exist, since the worker uses both until it ends.
    ~HeldProcessor() override {
        Release();
        Stop();
    }
    // Marks the worker as held before it sleeps, so Held() tells a test that the first message has
    // left the pending list. released_ is never reset: after Release, later messages pass straight
    // through.
    ZumiNetInstrReader* Process(ZumiMessage*) override {
        std::unique_lock lock(mutex_);
        held_ = true;
        wake_.wait(lock, [this] { return released_; });
        return nullptr;
    }
    bool Held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false, released_ = false;
};

// Counts the calls that come after its owner took it out of the registry.
struct LeavingProtobuf : CountingProtobuf {
    // The flag is read before the base class counts the call, so a call that comes after the
    // removal is noted as late as well as counted.
    int Process(const ZumiNetUID& sender, const std::shared_ptr<ZumiProtobufMessage>& envelope) override {
        if (removed) ++lateCalls;
        return CountingProtobuf::Process(sender, envelope);
    }
    // The test thread sets this flag while deliveries read it on another thread, hence the
    // atomics.
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
};

// Owners register and leave while packs and envelopes stream through the manager: once the
// removal returns, the manager never hands the removed processor anything.
TEST_F(NetworkManagerTest, RemovedProcessorsAreNeverCalledWhileMessagesStream) {
    std::atomic<bool> done{false};
    ZumiProtobufMessage envelope;
    envelope.set_type(kZumiProtobufMedia);
    envelope.set_data("stream");
    const std::string bytes = envelope.SerializeAsString();
    // Sends both kinds of message without pause, so that every removal below happens in the middle
    // of traffic.
    std::thread sender([&] {
        BlobPack pack(43);
        pack.blob = {1, 2};
        while (!done) {
            auto buffer = MakePackBuffer();
            ZumiPackData::WriteTo(pack, buffer);
            ZumiNetworkManager::SendToUser(self, buffer);
            auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
            // The lookup can come back empty, and the sender then skips the envelope and tries
            // again in its next turn.
            if (connection)
                connection->SendData(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                                     kZumiProtobufSendDescriptor);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The removal races with the dispatch, so it is repeated with fresh processors; a single round
    // could miss a bad interleaving.
    for (int i = 0; i < 20; ++i) {
        HeldProcessor channel;
        LeavingProtobuf proto;
        manager->SetProcessor(43, &channel);
        manager->SetProtobufProcessor(kZumiProtobufMedia, &proto);
        // A held worker with something pending, and at least one envelope counted, prove that both
        // routes are delivering before the removal starts.
        ASSERT_TRUE(WaitFor([&] { return channel.Held() && channel.PendingCount() > 0 && proto.Count() > 0; }));
        manager->RemoveProcessor(43);
        ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
        // Set only after the removal has returned: a call that overlaps the removal is allowed, a
        // later one is not.
        proto.removed = true;
        // The worker is still held and takes nothing out, so from here on the list can only grow,
        // and any growth is a message handed over too late.
        const size_t pending = channel.PendingCount();
        // Dispatch runs in order on one loop and the envelopes on one queue: once the next
        // owners got something, every earlier hand-over is over.
        CollectingProcessor nextChannel;
        CountingProtobuf nextProto;
        manager->SetProcessor(43, &nextChannel);
        manager->SetProtobufProcessor(kZumiProtobufMedia, &nextProto);
        ASSERT_TRUE(WaitFor([&] { return nextChannel.Count() > 0 && nextProto.Count() > 0; }));
        EXPECT_EQ(channel.PendingCount(), pending) << "a removed channel processor got a message";
        EXPECT_EQ(proto.lateCalls, 0) << "a removed protobuf processor was called";
        // The next owners are locals of this round too, and the sender is still running, so they
        // must be removed before they are destroyed.
        manager->RemoveProcessor(43);
        ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
    }
    done = true;
    sender.join();
}

// Connections report their end while the connection table stops; an observer that calls the
// manager then finds none instead of a half-released one.
TEST_F(NetworkManagerTest, StaticCallsDuringShutdownFindNoManager) {
    // Calls the manager from inside the disconnect report and keeps what it got. The starting
    // values are the opposite of the expected ones, so an expectation cannot pass on a call that
    // was never made.
    struct Watcher : ZumiConnectionObserverInterface {
        explicit Watcher(UID uid) : uid(std::move(uid)) {}
        void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason) override {
            if (status != kConnectionStatusDisconnected) return;
            sent = ZumiNetworkManager::SendToUser(uid, MakePackBuffer());
            context = ZumiNetworkManager::GetOrCreateUserContext(uid) != nullptr;
            transport = ZumiNetworkManager::GetProtobufTransport() != nullptr;
            // Set last, so that once it is true the three results above it are final.
            seen = true;
        }
        UID uid;
        std::atomic<bool> seen{false}, context{true}, transport{true};
        std::atomic<int> sent{0};
    };
    auto watcher = std::make_shared<Watcher>(self);
    ZumiNetworkManager::AddUserConnectionObserver(self, watcher);
    EXPECT_TRUE(ZumiNetworkManager::Exists());
    manager->Shutdown();
    // There is no wait here: the disconnect has to be reported before Shutdown returns.
    ASSERT_TRUE(watcher->seen);
    EXPECT_EQ(watcher->sent, -1);
    EXPECT_FALSE(watcher->context);
    EXPECT_FALSE(watcher->transport);
    EXPECT_FALSE(ZumiNetworkManager::Exists());
    EXPECT_EQ(ZumiNetworkManager::GetUserConnection(self), nullptr);
}

// The manager's sender reaches a connected peer directly and, without a connection, the
// conference bridge that registered itself.
TEST_F(NetworkManagerTest, ProtobufTransportSendsDirectlyOrThroughTheBridge) {
    // Stands in for the conference. It reports everyone as reachable, so whether it is used
    // depends only on the sender finding no direct connection.
    struct Bridge : ZumiProtoBufConference {
        bool IsUserEndpointActive(ZumiNetUID) override { return true; }
        void SendEndpointMessage(const std::string& text, const std::vector<ZumiNetUID>& recipients,
                                 const std::string& payloadType) override {
            std::lock_guard lock(mutex);
            sent.push_back({text, payloadType});
            this->recipients = recipients;
        }
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> sent;
        std::vector<ZumiNetUID> recipients;
    };
    CountingProtobuf media;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &media);
    auto transport = ZumiNetworkManager::GetProtobufTransport();
    ASSERT_TRUE(transport);
    ZumiProtobufMessage inner;
    // The inner type differs from the type given to SendMessage, which names the outer envelope.
    // The processor is chosen by the outer type and gets the whole inner message as data.
    inner.set_type(7);
    inner.set_data("inner");
    transport->SendMessage(kZumiProtobufMedia, inner, {self.id()}, true);
    ASSERT_TRUE(WaitFor([&] { return media.Count() == 1; }));
    EXPECT_EQ(media.data[0], inner.SerializeAsString());
    EXPECT_EQ(media.senders[0], self.id());

    auto bridge = std::make_shared<Bridge>();
    ZumiHookSlot<ZumiProtoBufConference>::Set(bridge);
    const UID stranger("bob", "zumi.example", "desk");
    // Nobody connected to this user, so the message has to take the way through the bridge.
    transport->SendMessage(kZumiProtobufMedia, inner, {stranger.id()}, true);
    ZumiHookSlot<ZumiProtoBufConference>::Set(nullptr);
    // The list is read right after the send, without waiting: the bridge has to be called before
    // SendMessage returns.
    ASSERT_EQ(bridge->sent.size(), 1u);
    EXPECT_EQ(bridge->sent[0].second, kZumiProtobufPayloadType);
    EXPECT_EQ(bridge->recipients, std::vector<ZumiNetUID>{stranger.id()});
    // Still the one message from the direct send: what went to the bridge must not also loop back
    // to the own user.
    EXPECT_EQ(media.Count(), 1u);
    ZumiNetworkManager::RemoveProtobufProcessor(kZumiProtobufMedia);
}

TEST(NetworkManagerSettingsTest, SwitchesGiveTheConnectionTableSettings) {
    struct Case {
        ZumiNetworkSwitches switches;
        int relayMode;
        bool tcp, tls, p2p;
    };
    // Starts from the default switches and applies one change, so each row below differs from the
    // defaults only in what it names.
    auto with = [](auto set) {
        ZumiNetworkSwitches s;
        set(s);
        return s;
    };
    // Relay mode 0 is the default, 1 comes from noTurn and 2 from forceTurn. With both set the
    // result is 1, so noTurn wins. The TCP and TLS switches leave the mode at 0, and P2P is
    // allowed unless it is switched off.
    const Case cases[] = {
        {{}, 0, false, false, true},
        {with([](auto& s) { s.noTurn = true; }), 1, false, false, true},
        {with([](auto& s) { s.forceTurn = true; }), 2, false, false, true},
        {with([](auto& s) { s.noTurn = s.forceTurn = true; }), 1, false, false, true},
        {with([](auto& s) { s.turnOverTcp = true; }), 0, true, false, true},
        {with([](auto& s) { s.turnOverTls = true; }), 0, false, true, true},
        {with([](auto& s) { s.disableP2PWebRTC = true; }), 0, false, false, false},
    };
    for (const Case& c : cases) {
        ZumiNetworkManagerConfig config;
        config.switches = c.switches;
        const ZumiNetworkSettings settings = ZumiNetworkManager::SettingsFor(config);
        EXPECT_EQ(settings.relayMode, c.relayMode);
        EXPECT_EQ(settings.turnOverTcp, c.tcp);
        EXPECT_EQ(settings.turnOverTls, c.tls);
        EXPECT_EQ(settings.allowP2PWebRTC, c.p2p);
        EXPECT_EQ(settings.clientName, "ZumiClient");
        EXPECT_EQ(settings.timeoutMs, 120000u);
    }
    // The expected text pins the whole description byte by byte, so a change in field order or
    // width fails here.
    EXPECT_EQ(codec_test::ToHex(ZumiLocalDescription("1.2", 1920, 1080)),
              "03 00 31 2E 32 80 07 38 04 FF 3B 00 04 E0 1F 00 FC 00 00 0C 25 00");
}

// A legacy channel-61 pack to the own user goes through the loopback, the channel dispatch
// and the manager's protobuf processor to the processor of the envelope's type.
TEST_F(NetworkManagerTest, ProtobufPackReachesTypeProcessorThroughChannel61) {
    CountingProtobuf media;
    manager->SetProtobufProcessor(kZumiProtobufMedia, &media);
    codec_test::LogCapture log;
    // The opcode 2 is not one the channel's processor handles. The test registers no channel
    // processor itself, so the log line shows that the manager has put its own on channel 61 and
    // that it rejects the pack without passing it on.
    BlobPack unknown(kZumiChannelProtobuf, 2);
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(unknown, buffer);
    ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    ASSERT_TRUE(WaitFor([&] { return log.Has("ProtobufNetProcessor gets unknown opcode of 2"); }));

    ProtobufPackData pack;
    ZumiProtobufMessage envelope;
    envelope.set_type(kZumiProtobufMedia);
    envelope.set_data("legacy");
    // The legacy pack carries the serialised envelope as its data, so after unwrapping it takes
    // the same route by type as an envelope sent directly.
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
    // The message belongs to the mesh once it is handed over, so it is deleted here. The count
    // goes up afterwards, and is atomic because the test polls it from another thread.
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
    // Asked while no mesh is set: the own link is connected, yet the answer is 0, because the
    // status depends on a call as well as on the link.
    EXPECT_EQ(ZumiNetworkManager::GetUserConnectionStatus(self), 0);  // no mesh in the build
    auto mesh = std::make_shared<FakeMesh>();
    ZumiMeshInterface::Set(mesh);
    // With a mesh, a user without a call state and one whose call has ended both give 0. State 1
    // gives the real connection status for the own user, but still 0 for a user the network has no
    // context for.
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
    // The mesh slot outlives the test, so it is emptied for the tests that expect none.
    ZumiMeshInterface::Set(nullptr);
}

TEST_F(NetworkManagerTest, CallControlAndLostNetworkReachTheMesh) {
    auto mesh = std::make_shared<FakeMesh>();
    ZumiMeshInterface::Set(mesh);
    // No processor is registered for these two channels: the manager itself has to pass their
    // packs to the mesh.
    for (uint8_t channel : {109, 237}) {
        BlobPack pack(channel);
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        ASSERT_GT(ZumiNetworkManager::SendToUser(self, buffer), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return mesh->processed == 2; }));
    manager->LostNetwork();
    // Checked at once, since LostNetwork tells the mesh before it returns.
    EXPECT_EQ(mesh->lost, 1);
    ZumiMeshInterface::Set(nullptr);
}

// The media look a call's transport up many times a second (the meters, the channel choice):
// each lookup gives back every reference it took, so a transport goes with its connection.
TEST_F(NetworkManagerTest, TheMediasTransportLookupsGiveBackTheirReferences) {
    // Removes any lookup set earlier, so that a replacement cannot answer in place of the real
    // connection.
    ZumiSetPeerCallTransportLookup(nullptr);
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(ZumiNetworkManager::GetUserConnection(self));
    ASSERT_TRUE(connection);
    // Keeping the list holds the transports alive, so the object whose references are counted
    // cannot go away during the loop.
    auto held = connection->HeldTransports();
    ASSERT_FALSE(held.empty());
    // AddRef returns the count including the reference just taken, and Release gives that one
    // back. With two holders it reads 3 each time, so two readings can be compared although each
    // is one too high.
    auto references = [&] {
        const int n = held.front()->AddRef();
        held.front()->Release();
        return n;
    };
    const int before = references();
    const auto route = ZumiMediaChannelSwitch::DefaultEnvironment().route;
    // A hundred rounds make a small leak plain: one reference kept per round would leave the count
    // 100 above where it began.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(ZumiPeerCallTransport(self)) << "the own link has no peer connection";
        EXPECT_EQ(route(self), ZumiMediaChannelSwitch::Route::kOwnTransport);
    }
    // Another thread may hold the transport for a moment (a status report while the link
    // settles), at the first count or the last: a lookup that kept its reference never gives it back.
    EXPECT_TRUE(WaitFor([&] { return references() <= before; })) << references() << " references, " << before << " before";
}

TEST(SplitRecipientsTest, ByProtobufCapabilityOnlyWhenMeetingsRegistered) {
    struct Equipment : ZumiUserEquipmentInterface {
        // Gives the protobuf capability to odd ids only. The ids follow from the names, so the
        // test checks the parity of each member instead of expecting certain names in a set.
        uint32_t GetUserCapabilities(const UID& uid) override { return uid.id() % 2 ? kZumiCapabilityProtobuf : 0x3B; }
    };
    std::vector<UID> recipients;
    for (const char* name : {"a", "b", "c", "d", "e"}) recipients.emplace_back(name, "zumi.example", "desk");
    // The first recipient is listed twice, so six entries go in and five distinct users must come
    // out across the two sets.
    recipients.push_back(recipients[0]);
    ZumiUIDSet protobuf, legacy;
    ZumiNetworkManager::SplitRecipientsByProtobuf(recipients, protobuf, legacy);
    // Without the equipment interface the capabilities are unknown, and the recipients go into
    // neither set rather than all into legacy.
    EXPECT_TRUE(protobuf.empty() && legacy.empty());  // meetings not in this build

    ZumiUserEquipmentInterface::Set(std::make_shared<Equipment>());
    ZumiNetworkManager::SplitRecipientsByProtobuf(recipients, protobuf, legacy);
    ZumiUserEquipmentInterface::Set(nullptr);
    EXPECT_EQ(protobuf.size() + legacy.size(), 5u);
    for (const auto& uid : protobuf) EXPECT_EQ(uid.id() % 2, 1u);
    for (const auto& uid : legacy) EXPECT_EQ(uid.id() % 2, 0u);
    // The set is ordered by id, not by name or by the order in which the recipients were given.
    EXPECT_TRUE(std::is_sorted(protobuf.begin(), protobuf.end(),
                               [](const UID& a, const UID& b) { return a.id() < b.id(); }));
}

TEST(UIDMapTest, ConcurrentGetOrCreateGivesOneValue) {
    UIDMap<int> map;
    std::vector<std::shared_ptr<int>> got(8);
    std::vector<std::thread> threads;
    // Each thread offers a different value for the same key, and it does not matter whose is kept.
    // The index is captured by value because the loop goes on changing it, and each thread writes
    // only its own slot.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = map.GetOrCreate(42, i); });
    for (auto& t : threads) t.join();
    // Compares the pointers, not the numbers: all eight threads must share one object, even those
    // that offered another value.
    for (auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(map.ReadAll().size(), 1u);
}

}  // namespace

// The web proxy the peer connections use: the system's proxy for the XMPP server, with the
// credentials the user typed, reaches the connection table; an address that goes direct gives none.
TEST(NetworkManagerWebProxyTest, SystemProxyForTheServerReachesTheConnectionTable) {
    struct Row {
        const char* https;
        const char* noProxy;
        std::string host;
        int port;
    };
    // The first two rows show that an address counts with or without a scheme, and that an
    // exception for another host changes nothing. In the third the server itself is excepted, and
    // in the fourth no proxy is set; both give an empty host and port 0.
    const Row rows[] = {
        {"http://proxy.example:3128", "", "proxy.example", 3128},
        {"proxy.example:8080", "127.0.0.1", "proxy.example", 8080},
        {"http://proxy.example:3128", "xmpp.example", "", 0},
        {"", "", "", 0},
    };
    // The environment belongs to the whole process and each name exists in two spellings, so
    // everything is removed before each row and again at the end.
    const auto clearEnvironment = [] {
        for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            unsetenv(n);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.https) + " / " + row.noProxy);
        clearEnvironment();
        if (*row.https) setenv("https_proxy", row.https, 1);
        if (*row.noProxy) setenv("no_proxy", row.noProxy, 1);
        const ZumiNetworkProxySettings proxy = ZumiNetworkManager::SystemWebProxyFor("https://xmpp.example");
        EXPECT_EQ(proxy.host, row.host);
        EXPECT_EQ(proxy.port, row.port);
        // No credentials have been given yet, so the proxy must come without any.
        EXPECT_TRUE(proxy.username.empty() && proxy.password.empty());
    }

    // The credentials the user gave are carried with the proxy.
    clearEnvironment();
    setenv("https_proxy", "http://proxy.example:3128", 1);
    SetProxyCredentialsProvider([](const std::string&, const std::string&) {
        return std::optional<ProxyCredentials>(ProxyCredentials{"pat", "p@ss:word"});
    });
    // This call asks the provider and keeps its answer. The provider is removed right after, so
    // the credentials found below can only come from what was kept.
    ASSERT_TRUE(GetProxyCredentials("Web Proxy Authentication"));
    SetProxyCredentialsProvider(nullptr);
    const ZumiNetworkProxySettings proxy = ZumiNetworkManager::SystemWebProxyFor("https://xmpp.example");
    EXPECT_EQ(proxy.username, "pat");
    // The password contains the characters that separate the parts of a proxy address. It is
    // carried in a field of its own and must arrive unchanged, without escaping.
    EXPECT_EQ(proxy.password, "p@ss:word");

    // Without a manager nothing is kept; with one, the connection table has it.
    ZumiNetworkManager::SetWebProxy(proxy);
    // The call before this found no manager to keep the proxy, and reading it back must give an
    // empty one instead of failing.
    EXPECT_TRUE(ZumiNetworkManager::GetWebProxy().host.empty());
    {
        ZumiNetworkManager manager;
        ZumiNetworkManager::SetWebProxy(proxy);
        const ZumiNetworkProxySettings kept = manager.GetNetwork()->GetProxySettings();
        EXPECT_EQ(kept.host, "proxy.example");
        EXPECT_EQ(kept.port, 3128);
        EXPECT_EQ(kept.password, "p@ss:word");
        manager.Shutdown();
    }
    {
        // The kept credentials outlive the test and would give later lookups a user name. The
        // store is changed with its mutex held by the caller.
        std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
        EraseProxyCredentials(kProxyCredentialsKey);
    }
    clearEnvironment();
}

namespace {
Json::Value ParseParameters(const char* text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}
// Writes the filtered list as one text, each entry as type/transport@host and a space, so one
// comparison checks content, order and count. The trailing space is part of the expected strings;
// the port is left out.
std::string ServerList() {
    std::string out;
    for (const ZumiIceServer& e : ZumiTurnService::GetIceServers(false))
        out += e.type + "/" + e.transport + "@" + e.host + " ";
    return out;
}
}  // namespace

// The account's TURN parameters, which come long after the manager started, restrict the ICE
// servers the peer connections are given, force one relay host, and set the relay mode and the
// all-TURN switch of the connection table; a manager started after they came takes them too.
TEST(NetworkManagerTurnParametersTest, TheAccountsTurnParametersReachTheServerListAndTheConnectionTable) {
    // Parameter targets and the server list are shared by the whole process, so both are emptied
    // before the test and again after it.
    ServerParameters::ClearTargetsForTesting();
    ZumiTurnService::Reset();
    auto entry = [](const char* type, const char* transport, const char* host) {
        ZumiIceServer e;
        e.type = type;
        e.transport = transport;
        e.host = host;
        e.port = 3478;
        return e;
    };
    ZumiTurnService::SetIceServers({entry("stun", "udp", "a.example"), entry("turn", "udp", "b.example"),
                                    entry("turn", "tcp", "c.example"), entry("turns", "tcp", "d.example")});
    auto manager = std::make_unique<ZumiNetworkManager>();
    ZumiNetwork* network = manager->GetNetwork();
    // Control: parameters without any TURN key change nothing.
    HandlePostLoginParameters(ParseParameters(R"({"maxResultSetsPerSync":9})"));
    EXPECT_EQ(ServerList(), "stun/udp@a.example turn/udp@b.example turn/tcp@c.example turns/tcp@d.example ");
    EXPECT_EQ(network->RelayMode(), 0);
    EXPECT_FALSE(network->ForceTURNForAllWebRTC());

    HandlePostLoginParameters(ParseParameters(
        R"({"forceTCPTURN":"any value","forcedTURNServer":"relay.example","forceWebRTCAllTURN":true,"forceTURNRelay":true})"));
    // Of the four entries, turn over UDP and the turns entry drop out, leaving the STUN entry and
    // turn over TCP, both moved to the forced host. The text given for forceTCPTURN shows that the
    // value need not be a boolean.
    EXPECT_EQ(ServerList(), "stun/udp@relay.example turn/tcp@relay.example ");
    EXPECT_EQ(ZumiTurnService::GetIceServers(true).size(), 4u) << "the unfiltered list keeps every entry";
    EXPECT_EQ(network->RelayMode(), 2);
    EXPECT_TRUE(network->ForceTURNForAllWebRTC());

    // The rows build on each other: the mode starts at 2, goes to 1, back to 0, stays at 0 when
    // noTURNRelay is false, and ends at 2. That last value is what the second manager must pick
    // up, so the order matters.
    const std::pair<const char*, int> policies[] = {
        {R"({"noTURNRelay":true})", 1}, {R"({"allowTURNRelay":true})", 0}, {R"({"noTURNRelay":false})", 0},
        {R"({"forceTURNRelay":true})", 2}};
    for (const auto& [json, mode] : policies) {
        HandlePostLoginParameters(ParseParameters(json));
        EXPECT_EQ(network->RelayMode(), mode) << json;
    }
    HandlePostLoginParameters(ParseParameters(R"({"disableTCPTURN":1})"));
    // Keys left out of a later set keep their effect: TCP is still forced and the host still
    // replaced. Forcing TCP removes the UDP relay and disabling TCP removes the other, so only the
    // STUN entry remains.
    EXPECT_EQ(ServerList(), "stun/udp@relay.example ");

    // The assignment below builds the new manager before it destroys the old one, so the old one
    // must be shut down first to give up its place as the running manager.
    manager->Shutdown();
    manager = std::make_unique<ZumiNetworkManager>();
    // No parameters are handed over after the restart, so these values come from what was received
    // while the first manager was running.
    EXPECT_EQ(manager->GetNetwork()->RelayMode(), 2);
    EXPECT_TRUE(manager->GetNetwork()->ForceTURNForAllWebRTC());
    manager->Shutdown();
    manager.reset();
    ServerParameters::ClearTargetsForTesting();
    ZumiTurnService::Reset();
}
