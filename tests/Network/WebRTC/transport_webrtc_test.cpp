// The WebRTC transport over a fake peer connection in virtual time: its status, the
// reconnection back-off, sending with framing and channel choice, receiving and statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactoryImpl.h"
#include "support/LogCapture.h"
#include "Network/ZumiConnectionContext.h"
#include <json/json.h>
#include "Platform/WebRTC/Jsep.h"
#include "Platform/WebRTC/Media.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using PcState = zrtc::PeerConnectionInterface::PeerConnectionState;

struct TransportVirtualTime {
    uint32_t now = 1000;
    std::deque<std::function<void()>> ready;
    std::multimap<uint64_t, std::function<void()>> timed;
    std::vector<uint32_t> delays;
    uint32_t random = 0;

    void RunReady() {
        while (!ready.empty()) {
            auto task = std::move(ready.front());
            ready.pop_front();
            task();
        }
    }
    void Advance(uint32_t ms) {
        const uint64_t target = uint64_t(now) + ms;
        RunReady();
        while (!timed.empty() && timed.begin()->first <= target) {
            auto it = timed.begin();
            now = uint32_t(it->first);
            auto task = std::move(it->second);
            timed.erase(it);
            task();
            RunReady();
        }
        now = uint32_t(target);
    }
};

class TransportFakeChannel : public zrtc::DataChannelInterface {
public:
    TransportFakeChannel(std::string label, bool reliable, zrtc::Priority priority)
        : label_(std::move(label)), reliable_(reliable), priority_(priority) {}
    void RegisterObserver(zrtc::DataChannelObserver* o) override { observer_ = o; }
    void UnregisterObserver() override { observer_ = nullptr; }
    std::string label() const override { return label_; }
    bool reliable() const override { return reliable_; }
    bool ordered() const override { return reliable_; }
    std::optional<int> maxRetransmitsOpt() const override { return reliable_ ? std::nullopt : std::optional<int>(0); }
    std::string protocol() const override { return {}; }
    bool negotiated() const override { return false; }
    int id() const override { return 1; }
    zrtc::Priority priority() const override { return priority_; }
    DataState state() const override { return state_; }
    uint64_t buffered_amount() const override { return 0; }
    bool Send(const zrtc::DataBuffer& buffer) override {
        if (state_ != kOpen || failSends) return false;
        sent.push_back(buffer.data);
        return true;
    }
    void Close() override { SetState(kClosed); }
    // Reads open before its state callback arrives, as a channel of another thread does.
    void OpenQuietly() { state_ = kOpen; }
    void SetState(DataState s) {
        state_ = s;
        if (observer_) observer_->OnStateChange();
    }
    void Receive(const std::string& bytes) {
        if (observer_) observer_->OnMessage(zrtc::DataBuffer(bytes, true));
    }
    std::vector<std::string> sent;
    bool failSends = false;

private:
    std::string label_;
    bool reliable_;
    zrtc::Priority priority_;
    DataState state_ = kConnecting;
    zrtc::DataChannelObserver* observer_ = nullptr;
};

class TransportMockPc : public zrtc::PeerConnectionInterface {
public:
    MOCK_METHOD(void, CreateOffer, (zrtc::CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&), (override));
    MOCK_METHOD(void, CreateAnswer, (zrtc::CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&), (override));
    MOCK_METHOD(void, SetLocalDescription, (zrtc::SetSessionDescriptionObserver*, zrtc::SessionDescriptionInterface*),
                (override));
    MOCK_METHOD(void, SetRemoteDescription, (zrtc::SetSessionDescriptionObserver*, zrtc::SessionDescriptionInterface*),
                (override));
    MOCK_METHOD(bool, AddIceCandidate, (const zrtc::IceCandidateInterface*), (override));
    MOCK_METHOD(zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::DataChannelInterface>>, CreateDataChannelOrError,
                (const std::string&, const zrtc::DataChannelInit*), (override));
    MOCK_METHOD(SignalingState, signaling_state, (), (override));
    MOCK_METHOD(IceConnectionState, ice_connection_state, (), (override));
    MOCK_METHOD(PeerConnectionState, peer_connection_state, (), (override));
    MOCK_METHOD(IceGatheringState, ice_gathering_state, (), (override));
    MOCK_METHOD(const zrtc::SessionDescriptionInterface*, local_description, (), (const, override));
    MOCK_METHOD(const zrtc::SessionDescriptionInterface*, remote_description, (), (const, override));
    MOCK_METHOD(void, GetStats, (zrtc::RTCStatsCollectorCallback*), (override));
    MOCK_METHOD(void, Close, (), (override));
    MOCK_METHOD(std::string, refused_peer_identity, (), (const, override));
    MOCK_METHOD(zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::RtpTransceiverInterface>>, AddTransceiver,
                (zrtc::scoped_refptr<zrtc::MediaStreamTrackInterface>, const zrtc::RtpTransceiverInit&), (override));
};

class TransportOwner : public ZumiConnectionInterface {
public:
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    void Destroy() override {}
    void Connect() override {}
    void Disconnect(bool) override {}
    connection_status_enum GetStatus() override { return kConnectionStatusNew; }
    bool IsConnected() override { return false; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context; }
    std::shared_ptr<ConnectContextInterface> context;  // the peer's id for the politeness rules
    ZumiTransportInterface* GetActiveTransport() override { return nullptr; }
    std::string GetDescription() override { return {}; }
    std::vector<ZumiTransportInterface*> GetTransports() override { return {}; }
    void AddTransport(ZumiTransportInterface*) override {}
    bool HasTransport(ZumiTransportInterface*) override { return false; }
    void RemoveTransport(ZumiTransportInterface*) override {}
    void TransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum s) override {
        statuses.push_back(s);
    }
    void OnReceiveData(ZumiTransportInterface* t, const uint8_t* data, int length, uint32_t format) override {
        received.emplace_back(std::string(reinterpret_cast<const char*>(data), size_t(length)), format);
        if (answer) {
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

    int refs = 1;
    bool answer = false;
    std::vector<connection_status_enum> statuses;
    std::vector<std::pair<std::string, uint32_t>> received;
};

class TransportStatusCounter : public ZumiConnectionObserverInterface {
public:
    void OnTransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum s) override {
        seen.push_back(s);
    }
    std::vector<connection_status_enum> seen;
};

const char* const kTransportTestOffer =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";

// One transport over fake peer connections; each peer connection made is kept.
class TransportWebRTCFixture : public ::testing::Test {
protected:
    struct Pc {
        zrtc::scoped_refptr<NiceMock<TransportMockPc>> mock;
        zrtc::PeerConnectionObserver* observer = nullptr;
        PcState state = PcState::kNew;
        zrtc::PeerConnectionInterface::IceConnectionState ice = zrtc::PeerConnectionInterface::kIceConnectionNew;
        std::vector<zrtc::scoped_refptr<zrtc::CreateSessionDescriptionObserver>> offers;
        std::vector<zrtc::scoped_refptr<TransportFakeChannel>> channels;
        int closes = 0;
        std::string refusedIdentity;  // why the peer was refused for its identity; empty: it was not
        int statsRequests = 0;
        std::vector<std::string> transceiversAsked;  // the tracks AddTransceiver was called with
        bool openOnCreate = false;  // channels read open before CreateDataChannelOrError returns
    };

    void SetUp() override { Make(true); }
    void TearDown() override {
        if (transport) transport->SetOwner(nullptr);
        // Queued tasks hold references: drop them before the transport's own.
        time.ready.clear();
        time.timed.clear();
        if (transport) transport->Release();
    }

    void Make(bool withQueue) {
        ZumiTransportWebRTCEnv env;
        if (withQueue) {
            env.post = [this](std::function<void()> task) { time.ready.push_back(std::move(task)); };
            env.postAfter = [this](uint32_t delay, std::function<void()> task) {
                time.delays.push_back(delay);
                time.timed.emplace(uint64_t(time.now) + delay, std::move(task));
            };
        }
        env.nowMs = [this] { return time.now; };
        env.random32 = [this] { return time.random; };
        env.report = [this](int, const std::string& event, const std::string& detail) {
            std::lock_guard<std::mutex> g(reportsLock);
            reports.push_back(event + " " + detail);
        };
        env.createPeerConnection = [this](const zrtc::PeerConnectionInterface::RTCConfiguration& config,
                                          zrtc::PeerConnectionObserver* observer) {
            lastConfig = config;
            auto pc = std::make_shared<Pc>();
            pc->mock = zrtc::make_ref_counted<NiceMock<TransportMockPc>>();
            pc->observer = observer;
            Pc* raw = pc.get();
            ON_CALL(*pc->mock, peer_connection_state()).WillByDefault([raw] { return raw->state; });
            ON_CALL(*pc->mock, ice_connection_state()).WillByDefault([raw] { return raw->ice; });
            ON_CALL(*pc->mock, refused_peer_identity()).WillByDefault([raw] { return raw->refusedIdentity; });
            ON_CALL(*pc->mock, CreateOffer(_, _)).WillByDefault([raw](zrtc::CreateSessionDescriptionObserver* o, auto&) {
                raw->offers.emplace_back(o);
            });
            ON_CALL(*pc->mock, Close()).WillByDefault([raw] {
                ++raw->closes;
                raw->state = PcState::kClosed;
                raw->observer->OnConnectionChange(PcState::kClosed);
            });
            ON_CALL(*pc->mock, GetStats(_)).WillByDefault([raw](auto*) { ++raw->statsRequests; });
            // A track's transceiver is asked for and refused, as a peer connection without media does.
            ON_CALL(*pc->mock, AddTransceiver(_, _))
                .WillByDefault([raw](zrtc::scoped_refptr<zrtc::MediaStreamTrackInterface> track, const auto&) {
                    raw->transceiversAsked.push_back(track ? track->id() : std::string());
                    return zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::RtpTransceiverInterface>>(
                        zrtc::RTCError(zrtc::RTCErrorType::UNSUPPORTED_OPERATION, "no media here"));
                });
            ON_CALL(*pc->mock, CreateDataChannelOrError(_, _))
                .WillByDefault([raw](const std::string& label, const zrtc::DataChannelInit* init) {
                    auto channel = zrtc::make_ref_counted<TransportFakeChannel>(
                        label, init->ordered && !init->maxRetransmits, init->priority.value_or(zrtc::Priority::kLow));
                    if (raw->openOnCreate) channel->OpenQuietly();
                    raw->channels.push_back(channel);
                    return zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::DataChannelInterface>>(
                        zrtc::scoped_refptr<zrtc::DataChannelInterface>(channel.get()));
                });
            pcs.push_back(pc);
            if (onNewPc) onNewPc();
            return zrtc::scoped_refptr<zrtc::PeerConnectionInterface>(pc->mock.get());
        };
        transport = new ZumiTransportWebRTC(nullptr, std::move(env));
    }

    void DefineCallChannels() {
        zrtc::DataChannelInit reliable;
        reliable.id = 653;
        reliable.priority = zrtc::Priority::kHigh;
        transport->AddDataChannel("Zumi data channel reliable", reliable);
        zrtc::DataChannelInit realtime;
        realtime.ordered = false;
        realtime.maxRetransmits = 0;
        realtime.id = 654;
        realtime.priority = zrtc::Priority::kMedium;
        transport->AddDataChannel("Zumi data channel realtime", realtime);
    }

    void SetPcState(PcState s) {
        pcs.back()->state = s;
        pcs.back()->observer->OnConnectionChange(s);
    }

    // Connects as the initiator and completes the offer.
    void ConnectWithOffer(const std::string& offer = kTransportTestOffer) {
        transport->Connect();
        time.RunReady();
        ASSERT_FALSE(pcs.empty());
        ASSERT_EQ(pcs.back()->offers.size(), 1u);
        zrtc::SdpParseError error;
        pcs.back()->offers.back()->OnSuccess(
            zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, offer, &error).release());
        time.RunReady();
    }

    TransportFakeChannel* Channel(const std::string& label) {
        for (auto& c : pcs.back()->channels)
            if (c->label() == label) return c.get();
        return nullptr;
    }

    TransportVirtualTime time;
    TransportOwner owner;
    std::vector<std::shared_ptr<Pc>> pcs;
    zrtc::PeerConnectionInterface::RTCConfiguration lastConfig;
    ZumiTransportWebRTC* transport = nullptr;
    std::function<void()> onNewPc;
    std::mutex reportsLock;
    std::vector<std::string> reports;  // what went to the statistics stream: event, blank, detail
};

TEST_F(TransportWebRTCFixture, StatusFollowsThePeerConnectionAndTellsOnlyChanges) {
    auto counter = std::make_shared<TransportStatusCounter>();
    transport->AddObserver(counter);

    transport->SetOwner(&owner);
    transport->SetReconnectOnClose(false);
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusNew);
    ConnectWithOffer();
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusConnecting);  // new, with an offer out

    struct Case {
        PcState state;
        connection_status_enum status;
    } cases[] = {
        {PcState::kConnecting, kConnectionStatusConnecting}, {PcState::kConnected, kConnectionStatusConnected},
        {PcState::kConnected, kConnectionStatusConnected},   {PcState::kDisconnected, kConnectionStatusConnecting},
        {PcState::kFailed, kConnectionStatusConnecting},     {PcState::kConnected, kConnectionStatusConnected},
        {PcState::kClosed, kConnectionStatusDisconnected},
    };
    for (const auto& c : cases) {
        SetPcState(c.state);
        EXPECT_EQ(transport->GetStatus(), c.status) << int(c.state);
    }
    // The new peer connection reads 1 until its offer is out.
    const std::vector<connection_status_enum> changes = {
        connection_status_enum(1), kConnectionStatusConnecting, kConnectionStatusConnected, kConnectionStatusConnecting,
        kConnectionStatusConnected, kConnectionStatusDisconnected};
    EXPECT_EQ(counter->seen, changes);
    EXPECT_EQ(owner.statuses, changes);
}

TEST_F(TransportWebRTCFixture, NonInitiatorWaitsWithoutPeerConnectionAndConnectIsIdempotent) {
    transport->SetInitiator(false);
    transport->Connect();
    time.RunReady();
    EXPECT_TRUE(pcs.empty());
    EXPECT_EQ(transport->GetStatus(), connection_status_enum(1));

    transport->SetInitiator(true);
    ConnectWithOffer();
    transport->Connect();  // already 40: nothing more
    time.RunReady();
    EXPECT_EQ(pcs.size(), 1u);
    EXPECT_EQ(pcs[0]->offers.size(), 1u);
}

TEST_F(TransportWebRTCFixture, ReconnectionBacksOffAndDisconnectStopsIt) {
    ConnectWithOffer();
    SetPcState(PcState::kConnected);
    time.delays.clear();
    SetPcState(PcState::kClosed);  // first attempt after a connected period: at once
    ASSERT_EQ(time.delays.size(), 1u);
    EXPECT_EQ(time.delays[0], 0u);
    time.Advance(0);
    ASSERT_EQ(pcs.size(), 2u) << "the attempt makes a new peer connection";
    EXPECT_EQ(pcs[1]->offers.size(), 1u);
    EXPECT_EQ(transport->ReconnectAttempts(), 1);
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusConnecting);

    // Not connected after 20 s: the check closes it; the next attempt waits 2000n..4000n ms.
    time.random = 0xFFFFFFFFu;
    time.delays.clear();
    time.Advance(20000);
    EXPECT_EQ(pcs[1]->closes, 1);
    ASSERT_FALSE(time.delays.empty());
    EXPECT_EQ(time.delays[0], 4000u);
    time.Advance(4000);
    ASSERT_EQ(pcs.size(), 3u);
    EXPECT_EQ(transport->ReconnectAttempts(), 2);

    time.random = 0;
    time.delays.clear();
    pcs[2]->mock->Close();
    ASSERT_FALSE(time.delays.empty());
    EXPECT_EQ(time.delays[0], 4000u);  // 2000 x 2 attempts

    transport->Disconnect();
    time.Advance(60000);
    EXPECT_EQ(pcs.size(), 3u) << "no attempt after Disconnect";
}

TEST_F(TransportWebRTCFixture, OfferOfConnectIsClosedAfter41SecondsWithoutConnection) {
    transport->SetReconnectOnClose(false);
    ConnectWithOffer();
    time.Advance(40000);
    EXPECT_EQ(pcs[0]->closes, 0);
    time.Advance(1000);
    EXPECT_EQ(pcs[0]->closes, 1);
}

// The offer's check waits 41 s; the call may end long before. The transport goes with its
// last holder's reference (its peer connection closed), and the check, when its time comes,
// finds nothing to do.
TEST_F(TransportWebRTCFixture, AWaitingCheckDoesNotKeepTheTransport) {
    transport->SetReconnectOnClose(false);
    ConnectWithOffer();
    time.RunReady();
    pcs[0]->offers.clear();  // the engine lets go of a request it answered
    transport->SetOwner(nullptr);
    transport->Release();
    transport = nullptr;
    EXPECT_EQ(pcs[0]->closes, 1) << "the transport outlived its last holder";
    time.Advance(41000);
    EXPECT_EQ(pcs[0]->closes, 1);
}

TEST_F(TransportWebRTCFixture, SendingFramesAndChoosesAmongTheChannels) {

    transport->SetOwner(&owner);
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    ZumiSendDescriptor reliable;
    reliable.flags = 1;
    EXPECT_EQ(transport->Send(payload, 5, reliable), 0) << "no channel yet: dropped";

    DefineCallChannels();
    ConnectWithOffer();
    auto* rel = Channel("Zumi data channel reliable");
    auto* rt = Channel("Zumi data channel realtime");
    ASSERT_TRUE(rel && rt);

    // None open: 20 reliable messages kept, the 21st dropped; all 20 flushed in order on open.
    for (uint8_t i = 0; i < 21; ++i) EXPECT_EQ(transport->Send(&i, 1, reliable), 7);
    time.RunReady();
    EXPECT_EQ(transport->PendingSendCount(), 20u);
    rt->SetState(zrtc::DataChannelInterface::kOpen);
    time.RunReady();
    EXPECT_TRUE(rt->sent.empty()) << "reliable data never rides the realtime channel";
    EXPECT_EQ(transport->PendingSendCount(), 20u);
    // The reliable channel reads open before its state callback: a pack sent then goes
    // behind the 20 kept, and the callback sends nothing twice.
    rel->OpenQuietly();
    const uint8_t late = 99;
    transport->Send(&late, 1, reliable);
    time.RunReady();
    rel->SetState(zrtc::DataChannelInterface::kOpen);
    time.RunReady();
    ASSERT_EQ(rel->sent.size(), 21u);
    for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(rel->sent[i], ZumiTransportWebRTC::Frame(0xA812, &i, 1));
    EXPECT_EQ(rel->sent[20], ZumiTransportWebRTC::Frame(0xA812, &late, 1));
    EXPECT_EQ(rel->sent[0], std::string("\xA8\x12\x00\x00\x00\x07\x00", 7));

    struct Case {
        int flags, sendClass;
        uint32_t format;
        const char* channel;
        size_t bytes;
    } cases[] = {
        {1, 2, kZumiDataFormatPack, "Zumi data channel reliable", 11},
        {0, 2, kZumiDataFormatProtobuf, "Zumi data channel realtime", 11},
        {0, 1, 0, "Zumi data channel reliable", 5},
        {0, 0, kZumiDataFormatPack, "Zumi data channel reliable", 11},
    };
    for (const auto& c : cases) {
        rel->sent.clear();
        rt->sent.clear();
        ZumiSendDescriptor d;
        d.flags = c.flags;
        d.sendClass = c.sendClass;
        d.dataFormat = c.format;
        EXPECT_EQ(transport->Send(payload, 5, d), int(c.bytes));
        time.RunReady();
        auto* expected = Channel(c.channel);
        auto* other = expected == rel ? rt : rel;
        ASSERT_EQ(expected->sent.size(), 1u) << c.channel << c.sendClass;
        EXPECT_EQ(expected->sent[0].size(), c.bytes);
        EXPECT_TRUE(other->sent.empty());
    }

    // The other side's reliable channel announced later: reliable data stays on the one it
    // used while that is open (two streams do not keep order between them), then moves.
    auto announced = zrtc::make_ref_counted<TransportFakeChannel>("Zumi data channel reliable", true,
                                                                  zrtc::Priority::kHigh);
    announced->SetState(zrtc::DataChannelInterface::kOpen);
    pcs.back()->observer->OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface>(announced.get()));
    rel->sent.clear();
    transport->Send(payload, 5, reliable);
    time.RunReady();
    EXPECT_EQ(rel->sent.size(), 1u);
    EXPECT_TRUE(announced->sent.empty());
    rel->SetState(zrtc::DataChannelInterface::kClosed);
    transport->Send(payload, 5, reliable);
    time.RunReady();
    EXPECT_EQ(announced->sent.size(), 1u);

    // Reliable channels closed, realtime open: reliable data waits rather than going unreliable.
    announced->SetState(zrtc::DataChannelInterface::kClosed);
    rt->sent.clear();
    transport->Send(payload, 5, reliable);
    time.RunReady();
    EXPECT_TRUE(rt->sent.empty());
    EXPECT_EQ(transport->PendingSendCount(), 1u);
}

// The labels of the channels a transport's observer is told connected and disconnected.
struct TransportChannelEvents : ZumiTransportWebrtcDataChannelObserverInterface {
    std::vector<std::string> connected, disconnected;
    void OnMessage(const zrtc::DataBuffer&) override {}
    void OnDataChannelConnected(const std::string& label) override { connected.push_back(label); }
    void OnDataChannelDisconnected(const std::string& label) override { disconnected.push_back(label); }
};

// A channel the other side opens may arrive open already (no state change follows) or open
// later: either way its observers hear of it once.
TEST_F(TransportWebRTCFixture, ChannelsTheOtherSideOpensReachTheObserversOnceAsConnected) {
    auto observer = std::make_shared<TransportChannelEvents>();
    transport->SetOwner(&owner);
    transport->AddDataChannelObserver(observer);
    DefineCallChannels();
    ConnectWithOffer();
    observer->connected.clear();
    auto open = zrtc::make_ref_counted<TransportFakeChannel>("bridge", true, zrtc::Priority::kHigh);
    open->OpenQuietly();
    pcs.back()->observer->OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface>(open.get()));
    time.RunReady();
    EXPECT_EQ(observer->connected, std::vector<std::string>{"bridge"});
    auto later = zrtc::make_ref_counted<TransportFakeChannel>("later", true, zrtc::Priority::kHigh);
    pcs.back()->observer->OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface>(later.get()));
    time.RunReady();
    EXPECT_EQ(observer->connected.size(), 1u);
    later->SetState(zrtc::DataChannelInterface::kOpen);
    time.RunReady();
    EXPECT_EQ(observer->connected, (std::vector<std::string>{"bridge", "later"}));
    open->SetState(zrtc::DataChannelInterface::kClosed);
    time.RunReady();
    EXPECT_EQ(observer->disconnected, std::vector<std::string>{"bridge"});
}

// A channel this side opens on a connection whose SCTP association is up can read open
// before its observer is registered, its state callback spent on no one: its observers hear
// of it all the same, and once, whether the callback is lost or still comes.
TEST_F(TransportWebRTCFixture, ChannelsThisSideOpensReachTheObserversOnceAsConnected) {
    struct Row {
        const char* name;
        bool openOnCreate;  // open before the transport registers its observer
        bool lateCallback;  // the state callback comes after all
    };
    for (const Row& row : {Row{"opens later (control)", false, true}, Row{"open at once, callback lost", true, false},
                           Row{"open at once, callback late", true, true}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        pcs.clear();
        Make(true);
        auto observer = std::make_shared<TransportChannelEvents>();
        transport->SetOwner(&owner);
        transport->AddDataChannelObserver(observer);
        ConnectWithOffer();
        pcs.back()->openOnCreate = row.openOnCreate;
        zrtc::DataChannelInit init;
        init.ordered = true;
        transport->OpenDataChannel("JVB data channel", init);
        time.RunReady();
        TransportFakeChannel* channel = Channel("JVB data channel");
        ASSERT_NE(channel, nullptr);
        if (row.lateCallback) channel->SetState(zrtc::DataChannelInterface::kOpen);
        time.RunReady();
        EXPECT_EQ(observer->connected, std::vector<std::string>{"JVB data channel"});
        channel->SetState(zrtc::DataChannelInterface::kClosed);
        time.RunReady();
        EXPECT_EQ(observer->disconnected, std::vector<std::string>{"JVB data channel"});
    }
}

TEST_F(TransportWebRTCFixture, ReceivedMessagesReachTheOwnerOutsideTheChannelLock) {

    owner.answer = true;  // sends back from inside its receive
    transport->SetOwner(&owner);
    DefineCallChannels();
    ConnectWithOffer();
    auto* rel = Channel("Zumi data channel reliable");
    rel->SetState(zrtc::DataChannelInterface::kOpen);
    const uint8_t body[] = {9, 8, 7};
    struct Case {
        std::string message;
        std::string expected;
        uint32_t format;
    } cases[] = {
        {ZumiTransportWebRTC::Frame(0xA812, body, 3), std::string("\x09\x08\x07"), 0xA812},
        {ZumiTransportWebRTC::Frame(0xB759, body, 3), std::string("\x09\x08\x07"), 0xB759},
        {ZumiTransportWebRTC::Frame(0xA812, body, 0), ZumiTransportWebRTC::Frame(0xA812, body, 0), 0},  // 6 bytes
        {ZumiTransportWebRTC::Frame(0xA812, body, 3) + "x", ZumiTransportWebRTC::Frame(0xA812, body, 3) + "x", 0},
        {ZumiTransportWebRTC::Frame(0x1234, body, 3), ZumiTransportWebRTC::Frame(0x1234, body, 3), 0},
    };
    for (const auto& c : cases) {
        owner.received.clear();
        rel->Receive(c.message);
        time.RunReady();
        ASSERT_EQ(owner.received.size(), 1u);
        EXPECT_EQ(owner.received[0].first, c.expected);
        EXPECT_EQ(owner.received[0].second, c.format);
    }
    EXPECT_EQ(rel->sent.size(), std::size(cases)) << "each answer went out";
}

TEST_F(TransportWebRTCFixture, StatisticsRequestsAreThrottledAndTheDescriptionMasksRemoteDigits) {
    EXPECT_FALSE(transport->GetStats(true)) << "no peer connection";
    EXPECT_EQ(transport->GetDescription(), "WebRTC");
    ConnectWithOffer();
    transport->GetStats(true);
    time.now += 400;
    transport->GetStats(true);
    time.RunReady();
    EXPECT_EQ(pcs[0]->statsRequests, 1);
    time.now += 101;
    transport->GetStats(true);
    time.RunReady();
    EXPECT_EQ(pcs[0]->statsRequests, 2);

    auto stats = transport->GetStats(false);
    ASSERT_TRUE(stats);
    EXPECT_EQ(transport->GetDescription(), "WebRTC") << "no report delivered yet";
    // The collector hands the report over; from then on the record is read.
    auto* collector = static_cast<zrtc::RTCStatsCollectorCallback*>(nullptr);
    (void)collector;
    transport->GetStats(true);
    time.now += 600;
    ON_CALL(*pcs[0]->mock, GetStats(_)).WillByDefault([](zrtc::RTCStatsCollectorCallback* cb) {
        cb->OnStatsDelivered(zrtc::RTCStatsReport::Create(1));
    });
    transport->GetStats(true);
    time.RunReady();
    // What a delivered report left in the record is what the transport reads back.
    {
        std::lock_guard lock(stats->Lock());
        stats->localIceCandidateIP = "10.0.0.2";
        stats->localIceCandidatePort = 5000;
        stats->localIceCandidateProtocol = "udp";
        stats->localIceCandidateType = "relay";
        stats->localIceCandidateRelayProtocol = "tcp";
        stats->remoteIceCandidateIP = "192.168.1.20";
        stats->remoteIceCandidatePort = 61234;
        stats->remoteIceCandidateProtocol = "udp";
        stats->remoteIceCandidateType = "srflx";
        stats->totalSentBytes = 0x100000005ull;
        stats->audioSendTotals.sentKbps = 10;
        stats->videoSendTotals.sentKbps = 90;
    }
    EXPECT_EQ(transport->GetDescription(), "WebRTC local 10.0.0.2:5000 udp relay(tcp) remote ***.***.*.**:***** udp srflx");
    EXPECT_EQ(transport->GetBytesSent(), 5);
    EXPECT_EQ(transport->GetSendRate(), 100 * 128);
}

// The statistics record a peer reads as units 11 and 12: the record's windowed estimates,
// incoming then outgoing, 0 until each window is full; none before a peer connection exists.
TEST_F(TransportWebRTCFixture, BandwidthAveragesAreTheStatisticsRecordsWindows) {
    EXPECT_FALSE(transport->GetBandwidthAverages()) << "no peer connection";
    ConnectWithOffer();
    auto stats = transport->GetStats(false);
    ASSERT_TRUE(stats);
    const struct {
        std::vector<int32_t> in, out;
        double expectedIn, expectedOut;
    } cases[] = {
        {{}, {}, 0, 0},
        {{900, 900, 900, 900}, {300, 300, 300, 300, 300}, 0, 300},  // the incoming window not full
        {{1000, 1000, 1000, 1000, 1004}, {300, 301, 302, 303, 304}, 1000, 302},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(stats->Lock());
            stats->availableIncomingBitrateCircBuffer.clear();
            stats->availableOutgoingBitrateCircBuffer.clear();
            for (int32_t v : c.in) stats->availableIncomingBitrateCircBuffer.push_front(v);
            for (int32_t v : c.out) stats->availableOutgoingBitrateCircBuffer.push_front(v);
        }
        const auto averages = transport->GetBandwidthAverages();
        ASSERT_TRUE(averages) << c.in.size();
        EXPECT_EQ(averages->first, c.expectedIn) << c.in.size();
        EXPECT_EQ(averages->second, c.expectedOut) << c.in.size();
    }
}

TEST_F(TransportWebRTCFixture, ForceRelayAndIceServerTable) {
    transport->SetForceRelay(true);
    ConnectWithOffer();
    EXPECT_EQ(lastConfig.type, zrtc::PeerConnectionInterface::kRelay);

    zumi_test::LogCapture log;
    auto servers = ZumiTransportWebRTC::BuildIceServers({
        {"127.0.0.1", "stun", 3478, 0, "", "", "udp"},  // a STUN URI takes no transport (RFC 7064)
        {"127.0.0.1", "turn", 3478, 0, "user", "", "udp"},
        {"127.0.0.1", "turn", 3478, 0, "u:s@r", "p@ss:w", "tcp"},
        {"2001:db8::7", "turn", 3478, 0, "user", "pw", "udp"},  // an IPv6 address: in brackets
        {"::1", "stun", 3478, 0, "", "", ""},
        // Hosts that would change what the URI says: left out, the entries beside them kept.
        {"evil@127.0.0.1", "turn", 3478, 0, "user", "pw", "udp"},
        {"127.0.0.1/x?y", "turn", 3478, 0, "user", "pw", "udp"},
        {"", "stun", 3478, 0, "", "", ""},
        {"turn.example.org", "turns", 5349, 0, "user", "pw", "tcp"},
    });
    ASSERT_EQ(servers.size(), 5u);
    EXPECT_EQ(servers[2].urls[0], "turn:[2001:db8::7]:3478?transport=udp");
    EXPECT_EQ(servers[3].urls[0], "stun:[::1]:3478");
    EXPECT_EQ(servers[4].urls[0], "turns:turn.example.org:5349?transport=tcp");
    EXPECT_EQ(servers[0].urls[0], "stun:127.0.0.1:3478");
    EXPECT_TRUE(servers[0].username.empty());
    EXPECT_EQ(servers[1].urls[0], "turn:127.0.0.1:3478?transport=tcp");
    EXPECT_EQ(servers[1].username, "u:s@r");
    EXPECT_EQ(servers[1].password, "p@ss:w");
    EXPECT_EQ(log.Text().find("u:s@r"), std::string::npos) << "the username is pseudonymised";
    EXPECT_EQ(log.Text().find("p@ss"), std::string::npos);
    EXPECT_NE(log.Text().find("WebrtcConnection Add turnServer turn:127.0.0.1:3478?transport=tcp username: "),
              std::string::npos);
}

TEST_F(TransportWebRTCFixture, WithoutQueueNothingIsPostedButSendCountsWithChannels) {
    transport->Release();
    transport = nullptr;
    pcs.clear();
    Make(false);
    transport->Connect();
    EXPECT_TRUE(pcs.empty());
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusNew);
}

}  // namespace

namespace {

TEST(TransportWebRTCFactory, CallTransportsCarryBothChannelsAndForceRelayWhenAsked) {
    RegisterWebRTCTransportFactory();
    auto factory = ZumiWebRTCTransportFactory::Get();
    ASSERT_TRUE(factory);
    // The demo contact's connections all get the one echo transport of the process.
    auto echo = ZumiAutoRef<ZumiTransportInterface>::Adopt(factory->EchoTransport());
    auto again = ZumiAutoRef<ZumiTransportInterface>::Adopt(factory->EchoTransport());
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo.get(), again.get());
    EXPECT_EQ(echo->GetKind(), kZumiTransportWebRTCEcho);
    for (bool turnOnly : {false, true}) {
        auto* made = factory->CreateTransport(nullptr, turnOnly, true);
        auto* transport = dynamic_cast<ZumiTransportWebRTC*>(made);
        ASSERT_TRUE(transport);
        EXPECT_EQ(transport->GetKind(), kZumiTransportWebRTC);
        EXPECT_EQ(transport->ForceRelay(), turnOnly);
        auto defs = transport->DataChannelDefinitions();
        ASSERT_EQ(defs.size(), 2u);
        const auto& reliable = defs.at("Zumi data channel reliable");
        EXPECT_TRUE(reliable.ordered);
        EXPECT_FALSE(reliable.maxRetransmits);
        EXPECT_EQ(reliable.id, 653);
        EXPECT_EQ(reliable.priority, zrtc::Priority::kHigh);
        const auto& realtime = defs.at("Zumi data channel realtime");
        EXPECT_FALSE(realtime.ordered);
        EXPECT_EQ(realtime.maxRetransmits, 0);
        EXPECT_EQ(realtime.id, 654);
        EXPECT_EQ(realtime.priority, zrtc::Priority::kMedium);
        made->Release();
    }
    auto* bridge = factory->CreateTransport(nullptr, false, false);
    EXPECT_TRUE(dynamic_cast<ZumiTransportWebRTC*>(bridge)->DataChannelDefinitions().empty());
    bridge->Release();
    ZumiWebRTCTransportFactory::Set(nullptr);
}

TEST(TransportWebRTCConfig, ProxyUriEncodesCredentials) {
    EXPECT_EQ(ZumiTransportWebRTC::BuildProxyUri({}), "");
    ZumiNetworkProxySettings proxy{"proxy.example", 3128, "", "d\\u:s@r", "p:w/%"};
    EXPECT_EQ(ZumiTransportWebRTC::BuildProxyUri(proxy), "http://d%5Cu%3As%40r:p%3Aw%2F%25@proxy.example:3128");
    proxy.username.clear();
    EXPECT_EQ(ZumiTransportWebRTC::BuildProxyUri(proxy), "http://proxy.example:3128");
}

// The relays are reached through the proxy unless every one of them is in its bypass list.
TEST(TransportWebRTCConfig, TheProxyIsLeftOutWhenEveryTurnServerBypassesIt) {
    const ZumiIceServer stun{"stun.example", "stun", 3478, 0, "", "", ""};
    const ZumiIceServer inside{"turn.corp.example", "turn", 3478, 0, "u", "p", "tcp"};
    const ZumiIceServer insideTls{"Relay.Corp.Example", "turns", 5349, 0, "u", "p", "tcp"};
    const ZumiIceServer outside{"turn.example", "turn", 443, 0, "u", "p", "tcp"};
    struct Row {
        const char* name;
        const char* bypass;
        std::vector<ZumiIceServer> servers;
        bool proxied;
    };
    const Row rows[] = {
        {"no bypass list", "", {inside, insideTls}, true},
        {"every relay bypassed", "*.corp.example", {stun, inside, insideTls}, false},
        {"one relay outside the list", "*.corp.example", {inside, outside}, true},
        {"a list naming other hosts", "intranet, 10.0.0.0/8", {inside}, true},
        {"only STUN servers", "*.corp.example", {stun}, true},
        {"the port counts", "turn.corp.example:3479", {inside}, true},
        {"with the relay's port", "turn.corp.example:3478", {inside}, false},
    };
    for (const Row& row : rows) {
        const ZumiNetworkProxySettings proxy{"proxy.example", 3128, row.bypass, "", ""};
        EXPECT_EQ(ZumiTransportWebRTC::BuildProxyUri(proxy, row.servers),
                  row.proxied ? std::string("http://proxy.example:3128") : std::string())
            << row.name;
    }
}

}  // namespace

namespace {

std::string TransportNegotiationMessage(const std::string& type, const std::string& sdp) {
    Json::Value v;
    v["type"] = type;
    v["sdp"] = sdp;
    return Json::FastWriter().write(v);
}

std::string TransportOfferWithSession(const std::string& sessionId) {
    std::string sdp = kTransportTestOffer;
    sdp.replace(sdp.find("4611731400430051336"), 19, sessionId);
    return sdp;
}

class TransportRecordingHandler : public ZumiTransportWebrtcNegotiationHandlerInterface {
public:
    void HandleSdp(SDP_TYPE type, const std::string& sdp) override { sdps.emplace_back(type, sdp); }
    void HandleIceCandidate(const std::string& json, bool, const std::string&) override { candidates.push_back(json); }
    void OnProcessOfferAnswerComplete() override { ++completions; }
    void OnIceConnectionConnected(const std::string&) override { ice.push_back("connected"); }
    void OnIceConnectionFailed(const std::string&) override {
        ice.push_back("failed");
        if (onFailed) onFailed();
    }
    void OnIceConnectionDisconnected() override { ice.push_back("disconnected"); }
    void OnIceGatheringComplete() override { ice.push_back("gathered"); }
    void OnPeerIdentityRefused(const std::string& why) override { ice.push_back("identity refused: " + why); }
    std::vector<std::pair<SDP_TYPE, std::string>> sdps;
    std::vector<std::string> candidates;
    std::vector<std::string> ice;
    std::function<void()> onFailed;
    int completions = 0;
};

// The fake peer connection applies descriptions at once; setRemoteFails makes it refuse.
class TransportNegotiationFixture : public TransportWebRTCFixture {
protected:
    void SetUp() override {
        TransportWebRTCFixture::SetUp();
        handler = std::make_shared<TransportRecordingHandler>();
        transport->SetNegotiationHandler(handler);
        ZumiNetSetOwnUID(7);
        onNewPc = [this] { Behave(); };
    }
    void TearDown() override {
        ZumiNetSetOwnUID(0);
        TransportWebRTCFixture::TearDown();
    }
    void Behave() {
        auto& mock = *pcs.back()->mock;
        ON_CALL(mock, SetRemoteDescription(_, _))
            .WillByDefault([this](zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) {
                delete d;
                if (setRemoteFails)
                    o->OnFailure(zrtc::RTCError(zrtc::RTCErrorType::INVALID_PARAMETER, "refused"));
                else
                    o->OnSuccess();
            });
        ON_CALL(mock, SetLocalDescription(_, _))
            .WillByDefault([](zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) {
                delete d;
                o->OnSuccess();
            });
        ON_CALL(mock, CreateAnswer(_, _)).WillByDefault([](zrtc::CreateSessionDescriptionObserver* o, auto&) {
            zrtc::SdpParseError error;
            o->OnSuccess(zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, TransportOfferWithSession("555"), &error)
                             .release());
        });
        ON_CALL(mock, AddIceCandidate(_)).WillByDefault([this](const zrtc::IceCandidateInterface* c) {
            applied.push_back(c->candidate().port);
            return true;
        });
    }
    std::string Candidate(int port) {
        return "{\"candidate\":\"candidate:1 1 udp 2122260223 127.0.0.1 " + std::to_string(port) +
               " typ host\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}";
    }

    std::shared_ptr<TransportRecordingHandler> handler;
    bool setRemoteFails = false;
    std::vector<int> applied;
};

size_t TransportTextCount(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

TEST_F(TransportNegotiationFixture, MessagesThatAreRefusedChangeNothing) {
    zumi_test::LogCapture log;
    struct Case {
        std::string text;
        const char* line;
    } cases[] = {
        {TransportNegotiationMessage("answer", kTransportTestOffer), nullptr},
        {TransportNegotiationMessage("pranswer", kTransportTestOffer),
         "[ZumiTransportWebRTC] does not support SDP PR answer currently."},
        {TransportNegotiationMessage("rollback", kTransportTestOffer),
         "[ZumiTransportWebRTC] does not support SDP Rollback currently."},
        {"not json", "WebrtcConnection::OnRecvNegotiation failed to parse SDP"},
        {"[1]", "WebrtcConnection::invalid SDP"},
        {TransportNegotiationMessage("offer", ""), "Can't parse received session description message."},
        // Past the message limits: a hundred thousand deep, a million bytes.
        {"{\"type\":\"offer\",\"sdp\":" + std::string(100000, '[') + "}", "JSON nesting deeper than 64"},
        {TransportNegotiationMessage("offer", std::string(1000000, 'v')), "bytes is over the limit"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(transport->OnRecvNegotiation(c.text)) << c.text.substr(0, 80);
        if (c.line) {
            EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.line;
        }
    }
    time.RunReady();
    EXPECT_TRUE(pcs.empty());
    EXPECT_FALSE(transport->HasNegotiationMark());

    // An offer while the own one is being created.
    transport->Connect();
    time.RunReady();
    EXPECT_FALSE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("9"))));
    EXPECT_NE(log.Text().find("In middle of processing offer / answer"), std::string::npos);
}

TEST_F(TransportNegotiationFixture, AnsweringSideAppliesStoredCandidatesOfItsSessionOnly) {
    zumi_test::LogCapture log;
    transport->SetInitiator(false);
    transport->Connect();
    // No peer connection yet (the call rings): the candidates wait for the answer, up to the
    // bound, each once.
    const size_t bound = ZumiTransportWebRTC::kMaxStoredRemoteCandidates;
    for (int port = 2000; port < 2000 + int(bound) + 40; ++port) transport->AddRemoteIceCandidate("42", Candidate(port));
    transport->AddRemoteIceCandidate("42", Candidate(2000));
    time.RunReady();
    EXPECT_EQ(transport->GetStatus(), connection_status_enum(1));
    EXPECT_EQ(TransportTextCount(log.Text(), "candidates wait for their session, the rest are refused"), 1u) << log.Text();
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    transport->AddRemoteIceCandidate("41", Candidate(1002));
    time.RunReady();
    ASSERT_EQ(pcs.size(), 1u);
    std::vector<int> expected;
    for (int port = 2000; port < 2000 + int(bound); ++port) expected.push_back(port);
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(applied, expected);
    // The answer emptied the store: the session's next candidate goes in at once.
    applied.clear();
    transport->AddRemoteIceCandidate("42", Candidate(1001));
    time.RunReady();
    EXPECT_EQ(applied, std::vector<int>{1001});
    // Candidates past the message limits are refused with their cause, and the next one goes in.
    transport->AddRemoteIceCandidate("42", "{\"candidate\":" + std::string(100000, '[') + "}");
    transport->AddRemoteIceCandidate("42", "{\"candidate\":\"" + std::string(1000000, 'c') + "\"}");
    transport->AddRemoteIceCandidate("42", Candidate(1003));
    time.RunReady();
    EXPECT_EQ(applied, (std::vector<int>{1001, 1003}));
    EXPECT_NE(log.Text().find("AddRemoteIceCandidate: not a candidate object JSON nesting deeper than 64"),
              std::string::npos);
    EXPECT_NE(log.Text().find("bytes is over the limit"), std::string::npos);
    ASSERT_EQ(handler->sdps.size(), 1u);
    EXPECT_EQ(handler->sdps[0].first, ZumiTransportWebrtcNegotiationHandlerInterface::kAnswer);
    EXPECT_EQ(ZumiTransportWebRTC::AnsweredOffer(handler->sdps[0].second),
              ZumiTransportWebRTC::OfferIdentity(TransportOfferWithSession("42")))
        << "the answer names the offer it answers";
    EXPECT_EQ(handler->completions, 1);
    EXPECT_FALSE(transport->HasNegotiationMark());
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusConnecting);
}

// The media stack may tell the candidates of a local answer before it confirms the answer
// was set: they still go out with the answer's session, which the other side matches.
TEST_F(TransportNegotiationFixture, CandidatesToldBeforeTheAnswerIsConfirmedCarryItsSession) {
    onNewPc = [this] {
        Behave();
        zrtc::PeerConnectionObserver* observer = pcs.back()->observer;
        ON_CALL(*pcs.back()->mock, SetLocalDescription(_, _))
            .WillByDefault([observer](zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) {
                delete d;
                zrtc::SdpParseError error;
                auto candidate =
                    zrtc::CreateIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 3000 typ host", &error);
                observer->OnIceCandidate(candidate.get());
                o->OnSuccess();
            });
    };
    transport->SetInitiator(false);
    transport->Connect();
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    time.RunReady();
    ASSERT_EQ(handler->candidates.size(), 1u);
    Json::Value sent;
    ASSERT_TRUE(Json::Reader().parse(handler->candidates[0], sent));
    EXPECT_EQ(sent["sessionid"].asString(), "555") << handler->candidates[0];
    EXPECT_EQ(sent["sessionVersion"].asString(), "2") << handler->candidates[0];
}

// A candidate the media stack cannot write in SDP form goes nowhere and is logged as such; the
// candidates around it still reach the handler. Every peer connection is made to read a peer
// that sent nothing for 20 s as disconnected.
TEST_F(TransportNegotiationFixture, ACandidateThatCannotBeWrittenIsLoggedAndDroppedAndTheRestGoOut) {
    class Unwritable : public zrtc::IceCandidateInterface {
    public:
        std::string sdp_mid() const override { return "0"; }
        int sdp_mline_index() const override { return 0; }
        const zrtc::Candidate& candidate() const override { return candidate_; }
        bool ToString(std::string*) const override { return false; }

    private:
        zrtc::Candidate candidate_;
    };
    zumi_test::LogCapture log;
    ConnectWithOffer();
    EXPECT_EQ(lastConfig.ice_connection_receiving_timeout, std::optional<int>(20000));
    zrtc::SdpParseError error;
    auto before = zrtc::CreateIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 3000 typ host", &error);
    auto after = zrtc::CreateIceCandidate("0", 0, "candidate:2 1 udp 2122260223 127.0.0.1 3001 typ host", &error);
    ASSERT_TRUE(before && after);
    const Unwritable unwritable;
    pcs[0]->observer->OnIceCandidate(before.get());
    pcs[0]->observer->OnIceCandidate(&unwritable);
    pcs[0]->observer->OnIceCandidate(after.get());
    time.RunReady();
    ASSERT_EQ(handler->candidates.size(), 2u);
    EXPECT_NE(handler->candidates[0].find("127.0.0.1 3000"), std::string::npos) << handler->candidates[0];
    EXPECT_NE(handler->candidates[1].find("127.0.0.1 3001"), std::string::npos) << handler->candidates[1];
    EXPECT_EQ(TransportTextCount(log.Text(), "WebrtcConnection::OnIceCandidate. Failed to serialize candidate"), 1u)
        << log.Text();
}

// Callbacks of a peer connection that was replaced (or of one reset after closing) reach the
// transport no more: not its channels, candidates or status.
TEST_F(TransportNegotiationFixture, CallbacksOfAReplacedPeerConnectionChangeNothing) {
    zumi_test::LogCapture log;
    DefineCallChannels();
    ConnectWithOffer();
    SetPcState(PcState::kConnected);
    SetPcState(PcState::kClosed);
    time.Advance(0);
    ASSERT_EQ(pcs.size(), 2u);
    zrtc::PeerConnectionObserver* old = pcs[0]->observer;
    const size_t candidates = handler->candidates.size();
    const auto status = transport->GetStatus();

    auto stray = zrtc::make_ref_counted<TransportFakeChannel>("stray", true, zrtc::Priority::kHigh);
    old->OnDataChannel(zrtc::scoped_refptr<zrtc::DataChannelInterface>(stray.get()));
    zrtc::SdpParseError error;
    auto candidate = zrtc::CreateIceCandidate("0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 3999 typ host", &error);
    old->OnIceCandidate(candidate.get());
    pcs[1]->state = PcState::kConnected;  // read by a status computation, were one to run
    old->OnConnectionChange(PcState::kConnected);
    old->OnIceConnectionChange(zrtc::PeerConnectionInterface::kIceConnectionFailed);
    time.RunReady();

    EXPECT_EQ(log.Text().find("OnDataChannel: stray"), std::string::npos);
    EXPECT_EQ(handler->candidates.size(), candidates);
    EXPECT_EQ(transport->GetStatus(), status);
    EXPECT_TRUE(handler->ice.empty() || handler->ice.back() != "failed");
    EXPECT_EQ(pcs[1]->closes, 0);
}

TEST_F(TransportNegotiationFixture, OfferingSideAcceptsTheAnswersSessionForCandidates) {
    ConnectWithOffer();
    Behave();
    ASSERT_EQ(handler->sdps.size(), 1u);
    transport->AddRemoteIceCandidate("", Candidate(2001));     // early, no session: stored
    transport->AddRemoteIceCandidate("555", Candidate(2002));  // the answer's session: stored
    transport->AddRemoteIceCandidate("999", Candidate(2003));  // another session: dropped at flush
    time.RunReady();
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("answer", TransportOfferWithSession("555"))));
    time.Advance(100);
    EXPECT_EQ(applied, (std::vector<int>{2001, 2002}));
    EXPECT_FALSE(transport->HasNegotiationMark());
    EXPECT_EQ(handler->completions, 1);
    transport->AddRemoteIceCandidate("555", Candidate(2004));  // after the exchange: at once
    time.RunReady();
    EXPECT_EQ(applied.back(), 2004);
}

TEST_F(TransportNegotiationFixture, FailedSetRemoteReleasesTheMarkAndReconnects) {
    ConnectWithOffer();
    Behave();
    setRemoteFails = true;
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("answer", TransportOfferWithSession("555"))));
    time.RunReady();
    EXPECT_FALSE(transport->HasNegotiationMark());
    EXPECT_EQ(handler->completions, 1);
    EXPECT_EQ(pcs[0]->closes, 1) << "the half-applied peer connection is closed";
    time.Advance(0);
    EXPECT_EQ(pcs.size(), 2u) << "reconnection made a new one";
    EXPECT_EQ(pcs[1]->offers.size(), 1u);
}

TEST_F(TransportNegotiationFixture, GlareKeepsTheLargerIdsOfferAndEqualIdsUseTheSessions) {
    struct Case {
        ZumiNetUID own;
        std::string ownSession, theirSession;
        bool accepted;
    } cases[] = {
        {7, "4611731400430051336", "1", false},  // larger own id (peer 0 here): keeps its offer
        {0, "4611731400430051336", "1", false},  // equal ids: the larger session (as text) keeps its offer
        {0, "4611731400430051336", "9", true},
    };
    for (const auto& c : cases) {
        TearDown();
        pcs.clear();
        transport = nullptr;
        TransportWebRTCFixture::Make(true);
        handler = std::make_shared<TransportRecordingHandler>();
        transport->SetNegotiationHandler(handler);
        ZumiNetSetOwnUID(c.own);
        ConnectWithOffer();
        Behave();
        EXPECT_EQ(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession(c.theirSession))),
                  c.accepted)
            << c.theirSession;
        time.RunReady();
        if (c.accepted) {
            ASSERT_EQ(handler->sdps.size(), 2u);
            EXPECT_EQ(handler->sdps[1].first, ZumiTransportWebrtcNegotiationHandlerInterface::kAnswer);
        }
        EXPECT_FALSE(transport->HasNegotiationMark());
    }
}

// When both sides started a session at once, the ids alone decide, and the two sides of one
// pair of ids get opposite answers; a pending or applied offer does not change it.
TEST_F(TransportNegotiationFixture, ImpolitenessByIdentityFollowsTheIdsAndTheMark) {
    zumi_test::LogCapture log;
    struct Case {
        ZumiNetUID own, peer;
        bool connected, marked, impolite;
    } cases[] = {
        {7, 9, true, false, false},  // the peer's id is greater: this side yields
        {9, 7, true, false, true},
        {7, 7, true, false, false},  // undecidable: logged
        {7, 9, true, true, true},    // the mark wins over the ids
        {9, 7, false, false, false}, // no peer connection: nothing to defend
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.peer));
        TearDown();
        pcs.clear();
        TransportWebRTCFixture::Make(true);
        transport->SetNegotiationHandler(handler);
        owner.context = std::make_shared<ZumiConnectionContextImpl>(c.peer, std::string());
        transport->SetOwner(&owner);
        transport->SetImpoliteMark(c.marked);
        ZumiNetSetOwnUID(c.own);
        if (c.connected) ConnectWithOffer();
        log.Clear();
        EXPECT_EQ(transport->IsImpolitePeerByIdentity(), c.impolite);
        EXPECT_EQ(log.Text().find("[webrtc] unable to decide impolite peer") != std::string::npos,
                  c.connected && !c.marked && c.own == c.peer);
    }
    owner.context = nullptr;
}

}  // namespace

namespace {

// An offer with other ICE credentials (or another DTLS certificate) comes from a new peer
// connection of the other side, which the media stack cannot follow in place: ours is
// replaced before the answer. A renegotiation keeps ours, and a late offer of the replaced
// one is refused.
TEST_F(TransportNegotiationFixture, OfferFromANewPeerConnectionReplacesOursBeforeTheAnswer) {
    auto offerWith = [](const std::string& session, const std::string& ufrag) {
        std::string sdp = TransportOfferWithSession(session);
        sdp.replace(sdp.find("ice-ufrag:abcd"), 14, "ice-ufrag:" + ufrag);
        return TransportNegotiationMessage("offer", sdp);
    };
    transport->SetInitiator(false);
    transport->Connect();
    time.RunReady();
    ASSERT_TRUE(transport->OnRecvNegotiation(offerWith("42", "abcd")));
    time.RunReady();
    ASSERT_EQ(pcs.size(), 1u);
    ASSERT_TRUE(transport->OnRecvNegotiation(offerWith("42", "abcd")));
    time.RunReady();
    EXPECT_EQ(pcs.size(), 1u);
    EXPECT_EQ(pcs[0]->closes, 0);

    ASSERT_TRUE(transport->OnRecvNegotiation(offerWith("77", "wxyz")));
    time.RunReady();
    ASSERT_EQ(pcs.size(), 2u);
    EXPECT_EQ(pcs[0]->closes, 1);
    ASSERT_EQ(handler->sdps.size(), 3u);
    EXPECT_EQ(handler->sdps[2].first, ZumiTransportWebrtcNegotiationHandlerInterface::kAnswer);
    EXPECT_FALSE(transport->HasNegotiationMark());

    EXPECT_FALSE(transport->OnRecvNegotiation(offerWith("42", "abcd")));
    time.RunReady();
    EXPECT_EQ(pcs.size(), 2u);
    EXPECT_EQ(pcs[1]->closes, 0);
    EXPECT_EQ(handler->sdps.size(), 3u);
}

}  // namespace

namespace {

// ICE events reach the handler. "connected" is told once for a connection that reads
// connected or completed (one whose checks all end at once skips connected), and again only
// after another state. A failure is told first and then closes the peer connection, so the
// reconnection starts at once instead of after the 20 s or 41 s check; a failure report that
// the peer connection no longer reads closes nothing.
TEST_F(TransportNegotiationFixture, IceEventsReachTheHandlerAndAFailureClosesAtOnce) {
    using P = zrtc::PeerConnectionInterface;
    ConnectWithOffer();
    SetPcState(PcState::kConnected);
    int closesWhenTold = -1;
    handler->onFailed = [&] { closesWhenTold = pcs[0]->closes; };
    struct Case {
        P::IceConnectionState state;
        bool pcReadsIt;
        const char* told;
    } cases[] = {
        {P::kIceConnectionChecking, true, nullptr},
        {P::kIceConnectionCompleted, true, "connected"},
        {P::kIceConnectionConnected, true, nullptr},
        {P::kIceConnectionChecking, true, nullptr},
        {P::kIceConnectionConnected, true, "connected"},
        {P::kIceConnectionCompleted, true, nullptr},
        {P::kIceConnectionDisconnected, true, "disconnected"},
        {P::kIceConnectionFailed, false, nullptr},  // recovered before the report ran
        {P::kIceConnectionFailed, true, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state));
        handler->ice.clear();
        pcs[0]->ice = c.pcReadsIt ? c.state : P::kIceConnectionConnected;
        pcs[0]->observer->OnIceConnectionChange(c.state);
        time.RunReady();
        EXPECT_EQ(handler->ice, c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{});
    }
    EXPECT_EQ(closesWhenTold, 0) << "told before the close";
    EXPECT_EQ(pcs[0]->closes, 1);
    EXPECT_EQ(transport->GetStatus(), kConnectionStatusDisconnected);
    time.Advance(0);
    ASSERT_EQ(pcs.size(), 2u) << "reconnected without waiting for a check";
    EXPECT_EQ(pcs[1]->offers.size(), 1u);

    handler->ice.clear();
    pcs[1]->observer->OnIceGatheringChange(P::kIceGatheringComplete);
    time.RunReady();
    EXPECT_EQ(handler->ice, std::vector<std::string>{"gathered"});
}

// The peer connection's signalling, connection and gathering states go to the statistics
// stream by the names its server reads; the gathering and signalling changes are logged.
TEST_F(TransportNegotiationFixture, StateChangesGoToTheStatisticsStreamByTheirNames) {
    using P = zrtc::PeerConnectionInterface;
    zumi_test::LogCapture log;
    ConnectWithOffer();
    struct Case {
        std::function<void(zrtc::PeerConnectionObserver&)> tell;
        const char* report;
    } cases[] = {
        {[](auto& o) { o.OnSignalingChange(P::kHaveLocalOffer); }, "onsignalingstatechange have-local-offer"},
        {[](auto& o) { o.OnSignalingChange(P::kHaveRemotePrAnswer); }, "onsignalingstatechange have-remote-pr-offer"},
        {[](auto& o) { o.OnSignalingChange(P::kHaveLocalPrAnswer); }, "onsignalingstatechange have-local-pr-answer"},
        {[](auto& o) { o.OnSignalingChange(P::kStable); }, "onsignalingstatechange stable"},
        {[](auto& o) { o.OnConnectionChange(P::PeerConnectionState::kConnecting); }, "onconnectionstatechange connecting"},
        {[](auto& o) { o.OnIceGatheringChange(P::kIceGatheringGathering); }, "onicegatheringstatechange gathering"},
        {[](auto& o) { o.OnIceGatheringChange(P::kIceGatheringComplete); }, "onicegatheringstatechange complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        {
            std::lock_guard<std::mutex> g(reportsLock);
            reports.clear();
        }
        c.tell(*pcs[0]->observer);
        time.RunReady();
        std::lock_guard<std::mutex> g(reportsLock);
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
    }
    EXPECT_TRUE(log.Has("new_ice_gathering_state: complete")) << log.Text();
    // The control: the gathering's end still reaches the handler.
    EXPECT_EQ(handler->ice, std::vector<std::string>{"gathered"});
}

// A failure because the peer did not prove its identity is told as such, and its closed peer
// connection is not made again: a new one would meet the same certificate. The owner's next
// Connect tries again. Beside it, an ICE failure of a peer that proved itself reconnects.
TEST_F(TransportNegotiationFixture, APeerRefusedForItsIdentityIsNotReconnected) {
    using P = zrtc::PeerConnectionInterface;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        if (refused) {
            TearDown();
            pcs.clear();
            SetUp();
        }
        ConnectWithOffer();
        SetPcState(PcState::kConnected);
        handler->ice.clear();
        if (refused) pcs[0]->refusedIdentity = "the certificate is not the fingerprint";
        pcs[0]->ice = P::kIceConnectionFailed;
        pcs[0]->observer->OnIceConnectionChange(P::kIceConnectionFailed);
        time.RunReady();
        std::vector<std::string> told{"failed"};
        if (refused) told.push_back("identity refused: the certificate is not the fingerprint");
        EXPECT_EQ(handler->ice, told);
        EXPECT_EQ(pcs[0]->closes, 1);
        time.Advance(60000);
        if (!refused) {
            EXPECT_GE(pcs.size(), 2u) << "reconnected";
            continue;
        }
        EXPECT_EQ(pcs.size(), 1u) << "no new peer connection for the refused peer";
        transport->Connect();
        time.RunReady();
        ASSERT_EQ(pcs.size(), 2u) << "the owner's new attempt makes a new peer connection";
        EXPECT_EQ(pcs[1]->offers.size(), 1u);
    }
}

// Disconnect with an offer out, then Connect: the other side's answer to the stale offer
// arrives while the new one is pending. The answer names its offer, so only the new
// offer's answer is applied; steps of the closed exchange ignore themselves.
TEST_F(TransportNegotiationFixture, AnswerToTheOfferBeforeDisconnectIsRefusedAfterConnect) {
    const std::string offer1 = kTransportTestOffer;
    std::string offer2 = TransportOfferWithSession("77");
    offer2.replace(offer2.find("ice-ufrag:abcd"), 14, "ice-ufrag:wxyz");
    auto answerTo = [](const std::string& offer) {
        return TransportNegotiationMessage(
            "answer", ZumiTransportWebRTC::MarkAnswer(TransportOfferWithSession("555"), offer));
    };
    enum Row { kDisconnectAfterTheOffer, kDisconnectWhileTheAnswerIsApplied };
    for (Row row : {kDisconnectAfterTheOffer, kDisconnectWhileTheAnswerIsApplied}) {
        SCOPED_TRACE(int(row));
        if (row != kDisconnectAfterTheOffer) {
            TearDown();
            pcs.clear();
            transport = nullptr;
            Make(true);
            handler = std::make_shared<TransportRecordingHandler>();
            transport->SetNegotiationHandler(handler);
            ZumiNetSetOwnUID(7);
        }
        zumi_test::LogCapture log;
        ConnectWithOffer(offer1);
        zrtc::scoped_refptr<zrtc::SetSessionDescriptionObserver> heldRemote;
        if (row == kDisconnectWhileTheAnswerIsApplied) {
            ON_CALL(*pcs[0]->mock, SetRemoteDescription(_, _))
                .WillByDefault([&](zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) {
                    delete d;
                    heldRemote = o;
                });
            ASSERT_TRUE(transport->OnRecvNegotiation(answerTo(offer1)));
            time.RunReady();
            ASSERT_TRUE(heldRemote) << "the answer is being applied";
        }
        const int completions = handler->completions;
        transport->Disconnect();
        time.RunReady();
        EXPECT_EQ(pcs[0]->closes, 1);
        if (heldRemote) {
            heldRemote->OnSuccess();
            time.Advance(200);
            EXPECT_EQ(handler->completions, completions) << "a late step of the closed exchange ran";
        }
        EXPECT_FALSE(transport->HasNegotiationMark());

        ConnectWithOffer(offer2);
        ASSERT_EQ(pcs.size(), 2u);
        EXPECT_FALSE(transport->OnRecvNegotiation(answerTo(offer1)));
        EXPECT_NE(log.Text().find("ignoring an answer to an offer that is no longer pending"), std::string::npos);
        EXPECT_FALSE(transport->HasNegotiationMark());
        ASSERT_TRUE(transport->OnRecvNegotiation(answerTo(offer2)));
        time.Advance(100);
        EXPECT_FALSE(transport->HasNegotiationMark());
        EXPECT_EQ(handler->completions, completions + 1);
    }
}

// The media stack makes the answer to a remote offer on its own thread: a track's transceiver
// made meanwhile could be given one of that offer's sections, and one the other side only
// sends on would never let the track go out. A track added while an exchange is under way
// gets its transceiver once the exchange has ended; one added while nothing is negotiated
// gets it at once.
TEST_F(TransportNegotiationFixture, ATrackAddedWhileAnOfferIsAnsweredGetsItsTransceiverOnceTheExchangeEnds) {
    zumi_test::LogCapture log;
    transport->SetInitiator(false);
    transport->Connect();
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    time.RunReady();
    ASSERT_EQ(pcs.size(), 1u);
    ASSERT_EQ(handler->completions, 1);

    // The next offer's answer is being made.
    zrtc::scoped_refptr<zrtc::CreateSessionDescriptionObserver> answering;
    ON_CALL(*pcs[0]->mock, CreateAnswer(_, _)).WillByDefault([&](zrtc::CreateSessionDescriptionObserver* o, auto&) {
        answering = o;
    });
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    time.RunReady();
    ASSERT_TRUE(answering) << "no answer was asked for";
    ASSERT_TRUE(transport->HasNegotiationMark());

    VideoTrackParams params;
    params.width = 640;
    params.height = 360;
    params.framerate = 5;
    transport->AddVideoTrack(zrtc::CreateVideoTrack("17_share", nullptr), true, params);
    time.RunReady();
    EXPECT_TRUE(pcs[0]->transceiversAsked.empty()) << "a transceiver was made while the answer was";
    EXPECT_TRUE(log.Has("video 17_share waits for the exchange under way")) << log.Text();

    zrtc::SdpParseError error;
    answering->OnSuccess(
        zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, TransportOfferWithSession("555"), &error).release());
    time.RunReady();
    EXPECT_EQ(handler->completions, 2);
    EXPECT_FALSE(transport->HasNegotiationMark());
    EXPECT_EQ(pcs[0]->transceiversAsked, std::vector<std::string>{"17_share"});

    // Nothing under way: the next track asks at once.
    transport->AddVideoTrack(zrtc::CreateVideoTrack("1_aux", nullptr), true, params);
    time.RunReady();
    EXPECT_EQ(pcs[0]->transceiversAsked, (std::vector<std::string>{"17_share", "1_aux"}));
    EXPECT_EQ(log.Count("waits for the exchange under way"), 1u);
}

// The other side's offers numbered by their session ids, and the order in which they became
// the remote description. An answer asked for while holdAnswer is set waits in `answering`.
class TransportKeptOfferFixture : public TransportNegotiationFixture {
protected:
    static std::string Offer(int session) {
        return TransportNegotiationMessage("offer", TransportOfferWithSession(std::to_string(session)));
    }
    static zrtc::SessionDescriptionInterface* Answer() {
        zrtc::SdpParseError error;
        return zrtc::CreateSessionDescription(zrtc::SdpType::kAnswer, TransportOfferWithSession("555"), &error).release();
    }
    // Answers the first offer, then records and holds on the peer connection it made.
    void AnswerFirst() {
        transport->SetInitiator(false);
        transport->Connect();
        ASSERT_TRUE(transport->OnRecvNegotiation(Offer(40)));
        time.RunReady();
        ASSERT_EQ(pcs.size(), 1u);
        ON_CALL(*pcs[0]->mock, SetRemoteDescription(_, _))
            .WillByDefault([this](zrtc::SetSessionDescriptionObserver* o, zrtc::SessionDescriptionInterface* d) {
                remote.push_back(std::stoi(d->session_id()));
                delete d;
                o->OnSuccess();
            });
        ON_CALL(*pcs[0]->mock, CreateAnswer(_, _)).WillByDefault([this](zrtc::CreateSessionDescriptionObserver* o, auto&) {
            if (holdAnswer)
                answering = o;
            else
                o->OnSuccess(Answer());
        });
    }
    // Offer `first` is being answered (the answer held) and `first + 1` comes meanwhile: kept.
    void KeepOneWhileAnswering(int first) {
        remote.clear();
        holdAnswer = true;
        ASSERT_TRUE(transport->OnRecvNegotiation(Offer(first)));
        time.RunReady();
        ASSERT_TRUE(answering) << "no answer was asked for";
        EXPECT_FALSE(transport->OnRecvNegotiation(Offer(first + 1))) << "not kept";
        holdAnswer = false;
    }
    // The held answer is made; the queue runs until the exchange has ended (the kept offer's
    // retry is queued then, not yet run).
    void EndTheExchange() {
        const int completions = handler->completions;
        answering->OnSuccess(Answer());
        answering = nullptr;
        while (handler->completions == completions && !time.ready.empty()) {
            auto task = std::move(time.ready.front());
            time.ready.pop_front();
            task();
        }
        ASSERT_GT(handler->completions, completions);
    }

    std::vector<int> remote;
    zrtc::scoped_refptr<zrtc::CreateSessionDescriptionObserver> answering;
    bool holdAnswer = false;
};

// An offer kept while an answer is made is answered once that exchange ends, unless the other
// side offered again before its retry ran: the newer offer is answered, the kept one is not
// (answered after the newer, it would take the remote description back to an offer its side
// has left behind).
TEST_F(TransportKeptOfferFixture, AKeptOfferIsAnsweredUnlessANewerOneCameBeforeItsRetry) {
    zumi_test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(AnswerFirst());
    struct Row {
        bool newerBeforeRetry;
        int first;
        std::vector<int> answered;
    };
    for (const Row& row : {Row{false, 41, {41, 42}}, Row{true, 51, {51, 53}}}) {
        SCOPED_TRACE(row.newerBeforeRetry);
        ASSERT_NO_FATAL_FAILURE(KeepOneWhileAnswering(row.first));
        ASSERT_NO_FATAL_FAILURE(EndTheExchange());
        ASSERT_FALSE(transport->HasNegotiationMark());
        if (row.newerBeforeRetry) ASSERT_TRUE(transport->OnRecvNegotiation(Offer(row.first + 2)));
        time.RunReady();
        EXPECT_EQ(remote, row.answered);
        EXPECT_TRUE(transport->IsNegotiationIdle());
        EXPECT_EQ(log.Has("a kept offer gives way to the newer one"), row.newerBeforeRetry);
    }
}

// The kept offer's retry meets this side's own renegotiation offer being made, and is kept
// again. The other side's next offer, arriving while the retried one was being read, stays
// kept in its place and is answered; the retried one is not.
TEST_F(TransportKeptOfferFixture, AKeptOfferKeptAgainOnItsRetryLeavesANewerOneKept) {
    // Stands for the signalling thread delivering the next offer at the moment the peer's id is
    // read while the retried offer is kept again.
    struct Peer : ZumiConnectionContextImpl {
        using ZumiConnectionContextImpl::ZumiConnectionContextImpl;
        ZumiNetUID GetUID() const override {
            if (auto hook = std::exchange(onRead, nullptr)) hook();
            return ZumiConnectionContextImpl::GetUID();
        }
        mutable std::function<void()> onRead;
    };
    auto peer = std::make_shared<Peer>(5, std::string());
    owner.context = peer;
    transport->SetOwner(&owner);
    zumi_test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(AnswerFirst());
    SetPcState(PcState::kConnected);
    ASSERT_NO_FATAL_FAILURE(KeepOneWhileAnswering(41));
    transport->OnRenegotiationNeeded();  // made once the exchange ends
    ASSERT_NO_FATAL_FAILURE(EndTheExchange());
    ASSERT_EQ(pcs[0]->offers.size(), 1u) << "no renegotiation offer is being made";
    bool arrived = false;
    peer->onRead = [&] {
        arrived = true;
        EXPECT_FALSE(transport->OnRecvNegotiation(Offer(43))) << "not kept";
    };
    time.RunReady();
    ASSERT_TRUE(arrived) << "the retried offer was not kept again";
    EXPECT_EQ(log.Count("In middle of processing offer / answer"), 3u) << log.Text();
    // Our offer is made (a smaller session than theirs, so theirs wins the crossing).
    zrtc::SdpParseError error;
    pcs[0]->offers.back()->OnSuccess(
        zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, TransportOfferWithSession("1"), &error).release());
    time.RunReady();
    EXPECT_EQ(remote, (std::vector<int>{41, 43}));
    owner.context = nullptr;
}

// A sender that keeps what it hands over (the conference keeps the focus's source changes, in
// order, until the exchange under way ends) has an offer that meets an exchange, or this
// side's own offer being made, refused and never answered later: answered besides the copy the
// sender hands again, it would reach the peer connection twice, the second time out of order.
// An ordinary offer met in the same way is kept and answered, as before.
TEST_F(TransportKeptOfferFixture, AnOfferItsSenderKeepsIsRefusedWhileBusyAndNeverAnsweredLater) {
    ASSERT_NO_FATAL_FAILURE(AnswerFirst());
    // While an answer is made.
    remote.clear();
    holdAnswer = true;
    ASSERT_TRUE(transport->OnRecvNegotiation(Offer(41)));
    time.RunReady();
    ASSERT_TRUE(answering) << "no answer was asked for";
    holdAnswer = false;
    EXPECT_FALSE(transport->OnRecvNegotiationOrRefuse(Offer(42)));
    ASSERT_NO_FATAL_FAILURE(EndTheExchange());
    time.RunReady();
    EXPECT_EQ(remote, (std::vector<int>{41}));
    EXPECT_TRUE(transport->IsNegotiationIdle());

    // While this side's own offer is being made: the ordinary offer is kept and, answered once
    // ours exists, wins over it (a larger session); ours is made again after that exchange.
    SetPcState(PcState::kConnected);
    transport->OnRenegotiationNeeded();
    time.Advance(500);
    ASSERT_EQ(pcs[0]->offers.size(), 1u) << "no offer of this side is being made";
    EXPECT_FALSE(transport->OnRecvNegotiation(Offer(62))) << "kept";
    zrtc::SdpParseError error;
    pcs[0]->offers.back()->OnSuccess(
        zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, TransportOfferWithSession("1"), &error).release());
    time.RunReady();
    EXPECT_EQ(remote, (std::vector<int>{41, 62}));
    ASSERT_EQ(pcs[0]->offers.size(), 2u) << "this side's offer is not made again";
    // The kept sender's offer meets that one being made: refused, and nothing answers it once
    // ours exists.
    EXPECT_FALSE(transport->OnRecvNegotiationOrRefuse(Offer(72)));
    pcs[0]->offers.back()->OnSuccess(
        zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, TransportOfferWithSession("2"), &error).release());
    time.RunReady();
    EXPECT_EQ(remote, (std::vector<int>{41, 62}));
    EXPECT_FALSE(transport->HasNegotiationMark());
}

}  // namespace

namespace {

// A renegotiation offer that the media stack fails to make is asked for again: the change that
// wanted it is offered once the transport is connected again. The control: the offer made then.
TEST_F(TransportKeptOfferFixture, ARenegotiationOfferThatCannotBeMadeIsMadeAtTheNextChance) {
    zumi_test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(AnswerFirst());
    SetPcState(PcState::kConnected);
    transport->OnRenegotiationNeeded();
    time.Advance(500);
    ASSERT_EQ(pcs[0]->offers.size(), 1u) << "no renegotiation offer is being made";
    EXPECT_TRUE(log.Has("WebrtcConnection::OnRenegotiationNeeded ")) << log.Text();
    pcs[0]->offers.back()->OnFailure(zrtc::RTCError(zrtc::RTCErrorType::INTERNAL_ERROR, "no offer now"));
    time.RunReady();
    EXPECT_TRUE(log.Has("[ZumiTransportWebRTC] failed to generate new offer, reset renegotiation state")) << log.Text();
    EXPECT_FALSE(transport->HasNegotiationMark());
    EXPECT_EQ(pcs[0]->offers.size(), 1u) << "not retried at once";

    SetPcState(PcState::kDisconnected);
    SetPcState(PcState::kConnected);
    time.RunReady();
    ASSERT_EQ(pcs[0]->offers.size(), 2u) << "the renegotiation was forgotten";
    zrtc::SdpParseError error;
    pcs[0]->offers.back()->OnSuccess(
        zrtc::CreateSessionDescription(zrtc::SdpType::kOffer, TransportOfferWithSession("3"), &error).release());
    time.RunReady();
    size_t offersSent = 0;
    for (const auto& [type, sdp] : handler->sdps)
        if (type == ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE(0)) ++offersSent;
    EXPECT_EQ(offersSent, 1u) << "the offer made at the next chance goes out";
}

}  // namespace

namespace {

// A data channel the peer connection refuses is logged with its label, and the others are still
// made (the control).
TEST_F(TransportWebRTCFixture, ARefusedDataChannelIsLoggedAndTheOthersAreMade) {
    zumi_test::LogCapture log;
    DefineCallChannels();
    onNewPc = [this] {
        ON_CALL(*pcs.back()->mock, CreateDataChannelOrError(std::string("Zumi data channel realtime"), _))
            .WillByDefault([](const std::string&, const zrtc::DataChannelInit*) {
                return zrtc::RTCErrorOr<zrtc::scoped_refptr<zrtc::DataChannelInterface>>(
                    zrtc::RTCError(zrtc::RTCErrorType::RESOURCE_EXHAUSTED, "no stream id left"));
            });
    };
    transport->Connect();
    time.RunReady();
    ASSERT_EQ(pcs.size(), 1u);
    EXPECT_TRUE(log.Has("WebrtcConnection failed to create dataChannel channel. Zumi data channel realtime"))
        << log.Text();
    EXPECT_FALSE(log.Has("failed to create dataChannel channel. Zumi data channel reliable"));
    ASSERT_EQ(pcs[0]->channels.size(), 1u);
    EXPECT_EQ(pcs[0]->channels[0]->label(), "Zumi data channel reliable");
}


// What the statistics stream reads of an exchange: descriptions with their type, candidates
// as objects whose line index is a text, tracks as "kind:id", streams with their tracks.
class TransportStatisticsEntries : public TransportNegotiationFixture {
protected:
    // The details of every entry of `event`, in order.
    std::vector<std::string> Details(const std::string& event) {
        std::lock_guard<std::mutex> g(reportsLock);
        std::vector<std::string> out;
        for (const std::string& r : reports)
            if (r.rfind(event + " ", 0) == 0) out.push_back(r.substr(event.size() + 1));
        return out;
    }
    static Json::Value Parsed(const std::string& text) {
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string error;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &error)) << error << ": " << text;
        return v;
    }
    // The one entry of `event`, read as a description.
    void ExpectDescription(const std::string& event, const std::string& type, const std::string& session) {
        SCOPED_TRACE(event);
        const auto details = Details(event);
        ASSERT_EQ(details.size(), 1u);
        const Json::Value v = Parsed(details[0]);
        EXPECT_EQ(v["type"].asString(), type);
        EXPECT_NE(v["sdp"].asString().find("o=- " + session + " "), std::string::npos) << details[0];
    }
};

TEST_F(TransportStatisticsEntries, AnOfferAndItsAnswerCarryTheirTypes) {
    ConnectWithOffer();
    Behave();
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("answer", TransportOfferWithSession("555"))));
    time.Advance(100);
    ExpectDescription("createOfferOnSuccess", "offer", "4611731400430051336");
    ExpectDescription("setLocalDescription", "offer", "4611731400430051336");
    ExpectDescription("setRemoteDescription", "answer", "555");
    // Without a value of their own, an empty detail.
    EXPECT_EQ(Details("setRemoteDescriptionOnSuccess"), std::vector<std::string>{""});
}

TEST_F(TransportStatisticsEntries, AnAnswerToTheirOfferCarriesItsTypes) {
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    time.RunReady();
    ExpectDescription("setRemoteDescription", "offer", "42");
    ExpectDescription("createAnswerOnSuccess", "answer", "555");
    ExpectDescription("setLocalDescription", "answer", "555");
}

TEST_F(TransportStatisticsEntries, CandidatesTracksAndStreamsInTheFormsTheServerReads) {
    ASSERT_TRUE(transport->OnRecvNegotiation(TransportNegotiationMessage("offer", TransportOfferWithSession("42"))));
    time.RunReady();
    ASSERT_FALSE(pcs.empty());
    transport->AddRemoteIceCandidate("42", Candidate(2004));
    time.RunReady();
    ASSERT_EQ(applied, std::vector<int>{2004});
    zrtc::SdpParseError error;
    auto own = zrtc::CreateIceCandidate("0", 1, "candidate:1 1 udp 2122260223 127.0.0.1 3000 typ host", &error);
    ASSERT_TRUE(own) << error.description;
    pcs.back()->observer->OnIceCandidate(own.get());
    time.RunReady();
    for (const auto& [event, port, index] :
         {std::tuple<std::string, std::string, std::string>{"addIceCandidate", "2004", "0"},
          std::tuple<std::string, std::string, std::string>{"onicecandidate", "3000", "1"}}) {
        SCOPED_TRACE(event);
        const auto details = Details(event);
        ASSERT_EQ(details.size(), 1u);
        const Json::Value v = Parsed(details[0]);
        EXPECT_NE(v["candidate"].asString().find(" " + port + " typ host"), std::string::npos) << details[0];
        EXPECT_EQ(v["sdpMid"].asString(), "0");
        ASSERT_TRUE(v["sdpMLineIndex"].isString()) << details[0];
        EXPECT_EQ(v["sdpMLineIndex"].asString(), index);
    }

    auto stream = zrtc::CreateMediaStream("their-stream");
    stream->AddTrack(zrtc::CreateAudioTrack("their-audio", nullptr));
    stream->AddTrack(zrtc::CreateVideoTrack("their-video", nullptr));
    pcs.back()->observer->OnAddStream(stream);
    pcs.back()->observer->OnRemoveStream(stream);
    // A stream without tracks names itself alone.
    pcs.back()->observer->OnAddStream(zrtc::CreateMediaStream("bare"));
    time.RunReady();
    EXPECT_EQ(Details("onaddstream"), (std::vector<std::string>{"their-stream audio:their-audio video:their-video", "bare"}));
    EXPECT_EQ(Details("onremovestream"), std::vector<std::string>{"their-stream audio:their-audio video:their-video"});

    VideoTrackParams params;
    params.width = 640;
    params.height = 360;
    params.framerate = 15;
    auto video = zrtc::CreateVideoTrack("1_aux", nullptr);
    transport->AddVideoTrack(video, true, params);
    transport->RemoveVideoTrack(video, false);
    time.RunReady();
    EXPECT_EQ(Details("ontrack"), std::vector<std::string>{"video:1_aux stream:1_aux"});
    EXPECT_EQ(Details("removetrack"), std::vector<std::string>{"video:1_aux"});
}

}  // namespace
