// Remote control on the wire: the channel-43 packs and their events read back as written,
// broken packs lose all their events, the protobuf form carries what the binary form drops;
// and the network side of a share, over recording links and a clock of the test's own:
// ordering, acknowledgements, resends and their bounds, and the choice of form per peer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/RemoteControlNetworkModel.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackReader.h"
#include "Network/codec_test_util.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"

namespace {

using namespace zmt::appshare::remote;
using codec_test::Fixture;
using codec_test::LogCapture;
namespace pb = zmt::appshare::remotecontrol::proto;

// The bytes a peer receives for a pack: its fields and its trailer.
std::vector<uint8_t> Wire(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return *buffer->ToBytes();
}

template <class Pack>
bool ReadBack(const std::vector<uint8_t>& bytes, Pack& out) {
    auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
    if (!message) return false;
    return ZumiPackData::ReadFrom(out, *message);
}

UID Alice() { return UID("alice", "zumi.com", "desk"); }
UID Bob() { return UID("bob", "zumi.com", "desk"); }
UID Carol() { return UID("carol", "zumi.com", "desk"); }

TEST(AppSharePacks, EveryEventReadsBackAsWritten) {
    const UID alice = Alice();
    AppSharePack::RemoteBatch batch;
    batch.feedIndex = 17;
    batch.ownerInsignia = InsigniaOf(alice);
    batch.messageId = 9;
    batch.sequence = 4;
    batch.events = {null_Event_t{},
                    std::string(),
                    std::string("héllo"),
                    control_code_t{4, 65, 1, ""},
                    mouse_t{-3, 7, 2, 1},
                    mouse_press_t{{1, 2, 0, 1, 1}},
                    mouse_release_t{{1, 2, 0, 0, 1}},
                    mouse_dbclick_t{{1, 2, 0, 1, 4}},
                    mouse_wheel_t{5, 6, 0, 0, -1200, 120},
                    action_t{3},
                    remoteStateEvent_t{true, alice},
                    remoteStateEvent_t{false, UID()}};
    AppSharePack::RemoteData out(batch);
    AppSharePack::RemoteData in;
    ASSERT_TRUE(ReadBack(Wire(out), in));
    EXPECT_EQ(in.batch, batch);

    // Zero events: 18 bytes before the trailer. An empty text is its opcode and a zero length;
    // a text of L bytes takes L + 3 after the opcode.
    AppSharePack::RemoteData empty;
    EXPECT_EQ(Wire(empty).size(), 18u + 3u);
    AppSharePack::RemoteData texts;
    texts.batch.events = {std::string()};
    EXPECT_EQ(Wire(texts).size(), 18u + 8u + 2u + 2u + 3u);
    texts.batch.events = {std::string("abcd")};
    EXPECT_EQ(Wire(texts).size(), 18u + 8u + 2u + 4u + 3u + 3u);

    AppSharePack::CursorPos cursor;
    cursor.entries = {{17, 10, -5, 1}};
    AppSharePack::CursorPos cursorIn;
    ASSERT_TRUE(ReadBack(Wire(cursor), cursorIn));
    ASSERT_EQ(cursorIn.entries.size(), 1u);
    EXPECT_EQ(static_cast<float>(cursorIn.entries[0].x), 10.0f);
    EXPECT_EQ(static_cast<float>(cursorIn.entries[0].y), -5.0f);
    EXPECT_EQ(Wire(cursor).size(), 1u + 13u + 3u);
}

// A pack with an event this client cannot read, or cut short, delivers none of its events: bytes
// after an unknown opcode read on would make a click nobody gave. Its header stays for the
// acknowledgement.
TEST(AppSharePacks, BrokenPacksLoseAllTheirEventsAndKeepTheirHeader) {
    struct Case {
        const char* fixture;
        uint16_t opcode;
        bool readOk;
        uint32_t messageId;
        size_t events;
    };
    const Case cases[] = {
        {"packs/seed_appshare_remote_data.bin", 6, true, 1, 11},
        {"packs/appshare_remote_data_unknown_opcode.bin", 6, false, 5, 0},
        {"packs/appshare_remote_data_short.bin", 6, false, 6, 0},
        {"packs/appshare_remote_data_fewer_events.bin", 6, false, 7, 0},
        {"packs/appshare_remote_data_ack_short.bin", 7, false, 0, 0},
        {"packs/seed_appshare_cursor_pos.bin", 3, true, 0, 1},
        {"packs/appshare_cursor_pos_short.bin", 3, false, 0, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const auto bytes = Fixture(c.fixture);
        auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
        ASSERT_TRUE(message) << c.fixture;
        ASSERT_EQ(message->GetCommandAndOpcode(), std::make_optional(std::make_pair(uint8_t(43), c.opcode)));
        if (c.opcode == 6) {
            AppSharePack::RemoteData pack;
            EXPECT_EQ(ZumiPackData::ReadFrom(pack, *message), c.readOk) << c.fixture;
            EXPECT_EQ(pack.batch.messageId, c.messageId) << c.fixture;
            EXPECT_EQ(pack.batch.events.size(), c.events) << c.fixture;
            if (c.readOk) {
                EXPECT_EQ(pack.batch.feedIndex, 17) << c.fixture;
            }
        } else if (c.opcode == 7) {
            AppSharePack::RemoteDataAck pack;
            EXPECT_EQ(ZumiPackData::ReadFrom(pack, *message), c.readOk) << c.fixture;
            EXPECT_EQ(pack.messageId, c.messageId);
        } else {
            AppSharePack::CursorPos pack;
            EXPECT_EQ(ZumiPackData::ReadFrom(pack, *message), c.readOk) << c.fixture;
            EXPECT_EQ(pack.entries.size(), c.events) << c.fixture;
        }
    }
}

TEST(AppShareEvents, TheProtobufFormBothWays) {
    const UID alice = Alice();
    // Binary → protobuf: the key's text travels; state names the controller by its value.
    auto messages = ToProtobuf({control_code_t{2, 65, 0, "A"}, null_Event_t{}, std::string("x"), action_t{3},
                                action_t{9}, remoteStateEvent_t{true, alice}, remoteStateEvent_t{false, UID()}});
    ASSERT_EQ(messages.size(), 5u) << "null and text events have no protobuf form";
    EXPECT_EQ(messages[0].keyboard_event().characters(), "A");
    EXPECT_EQ(messages[1].event_case(), pb::RemoteControlMessage::kRequestState);
    EXPECT_EQ(messages[2].event_case(), pb::RemoteControlMessage::EVENT_NOT_SET);
    EXPECT_EQ(messages[3].state().current_remoter(), alice.id());
    EXPECT_EQ(messages[4].state().current_remoter(), 0u);

    struct Case {
        const char* name;
        std::function<void(pb::RemoteControlMessage&)> fill;
        bool gives;
        Event event;
    };
    const Case cases[] = {
        {"move without position: at (0, 0)", [](auto& m) { m.mutable_mouse_event()->mutable_move(); }, true, mouse_t{}},
        {"truncated toward zero, modifiers cut to 16 bits",
         [](auto& m) {
             auto* e = m.mutable_mouse_event();
             e->mutable_position()->set_x(-2.7f);
             e->mutable_position()->set_y(3.9f);
             e->set_modifiers(0x10002);
             e->mutable_move();
         },
         true, mouse_t{-2, 3, 2, 0}},
        {"wheel turns within the 16-bit range as sent",
         [](auto& m) {
             m.mutable_mouse_event()->mutable_wheel()->set_delta_x(-1200);
             m.mutable_mouse_event()->mutable_wheel()->set_delta_y(32767);
         },
         true, mouse_wheel_t{0, 0, 0, 0, -1200, 32767}},
        {"wheel turns beyond it: the largest turn the same way",
         [](auto& m) {
             m.mutable_mouse_event()->mutable_wheel()->set_delta_x(-70000);
             m.mutable_mouse_event()->mutable_wheel()->set_delta_y(40000);
         },
         true, mouse_wheel_t{0, 0, 0, 0, -32768, 32767}},
        {"button action 3: nothing",
         [](auto& m) { m.mutable_mouse_event()->mutable_button()->set_type(pb::RemoteControlMouseButton::RemoteControlMouseButtonType(3)); },
         false, {}},
        {"double click",
         [](auto& m) {
             m.mutable_mouse_event()->mutable_button()->set_type(pb::RemoteControlMouseButton::MOUSE_BUTTON_DOUBLE_CLICK);
             m.mutable_mouse_event()->mutable_button()->set_button(1);
         },
         true, mouse_dbclick_t{{0, 0, 0, 0, 1}}},
        {"permission 7: nothing",
         [](auto& m) { m.mutable_permission()->set_type(pb::RemoteControlPermissionEvent::RemoteControlPermissionType(7)); },
         false, {}},
        {"request (permission 0, written empty)", [](auto& m) { m.mutable_permission(); }, true, action_t{0}},
        {"state query", [](auto& m) { m.mutable_request_state(); }, true, action_t{3}},
        {"no choice: nothing", [](auto&) {}, false, {}},
        {"a controller this process does not know: nobody",
         [](auto& m) {
             m.mutable_state()->set_allow_remote_control(true);
             m.mutable_state()->set_current_remoter(0x123456789ull);
         },
         true, remoteStateEvent_t{true, UID()}},
    };
    for (const Case& c : cases) {
        pb::RemoteControlMessage m;
        c.fill(m);
        Event e;
        EXPECT_EQ(FromProtobuf(m, e), c.gives) << c.name;
        if (c.gives) {
            EXPECT_EQ(e, c.event) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The network side

struct Owner : NetworkModelOwner {
    UID sharer;
    bool allowed = true;
    UID controller;
    std::vector<std::pair<Event, UID>> events;
    int stateChanges = 0;
    UID FeedOwner() override { return sharer; }
    uint8_t FeedIndex() override { return 17; }
    bool AllowRemoteControl() override { return allowed; }
    UID Controller() override { return controller; }
    void ClearController() override { controller = UID(); }
    void OnStateChanged(bool, const UID&) override { ++stateChanges; }
    void ProcessEvent(const Event& e, const UID& sender) override { events.emplace_back(e, sender); }
};

// What the model sent: packs read back as the peer would, and protobuf messages.
struct Wires {
    struct Sent {
        UID to;
        uint16_t opcode;
        AppSharePack::RemoteBatch data;
        uint32_t ackId = 0;
    };
    std::vector<Sent> packs;
    std::vector<std::pair<std::vector<UID>, pb::RemoteControlMessage>> messages;
    std::set<UID> capable;
    NetworkModel::Clock::time_point now{};
    std::vector<std::pair<std::string, Json::Value>> events;

    NetworkModel::Links Links() {
        NetworkModel::Links l;
        l.capable = [this](const UID& u) { return capable.count(u) != 0; };
        l.sendProtobuf = [this](const std::vector<UID>& to, const pb::RemoteControlMessage& m, bool) {
            messages.emplace_back(to, m);
        };
        l.sendPack = [this](const UID& to, const std::shared_ptr<PackBuffer>& buffer) {
            EXPECT_EQ(buffer->SendClass(), 1) << "remote-control packs are sent reliably";
            const auto bytes = *buffer->ToBytes();
            auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
            ASSERT_TRUE(message);
            Sent s{to, message->GetCommandAndOpcode()->second, {}};
            if (s.opcode == AppSharePackData::RemoteDataOpcode) {
                AppSharePack::RemoteData d;
                ASSERT_TRUE(ZumiPackData::ReadFrom(d, *message));
                s.data = d.batch;
            } else {
                AppSharePack::RemoteDataAck a;
                ASSERT_TRUE(ZumiPackData::ReadFrom(a, *message));
                s.ackId = a.messageId;
            }
            packs.push_back(s);
        };
        l.now = [this] { return now; };
        l.sendEvent = [this](const std::string& name, const Json::Value& extra) { events.emplace_back(name, extra); };
        l.resendThread = false;
        return l;
    }
    size_t Count(uint16_t opcode, const UID& to) const {
        size_t n = 0;
        for (const auto& p : packs) n += p.opcode == opcode && p.to == to;
        return n;
    }
};

class NetworkModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        alice = Alice();
        bob = Bob();
        carol = Carol();
        UID::SetMyself(alice);
        owner.sharer = alice;  // the local user shares
        model = std::make_unique<NetworkModel>(owner, wires.Links());
        model->AddUser(bob);  // told the state: message 0, bob's sequence 0
        model->AcknowledgeData(0, bob);
        wires.packs.clear();
    }
    void TearDown() override { model.reset(); }
    AppSharePack::RemoteBatch Batch(uint32_t sequence, int32_t x) {
        AppSharePack::RemoteBatch b;
        b.feedIndex = 17;
        b.ownerInsignia = InsigniaOf(alice);
        b.messageId = 100 + sequence;
        b.sequence = sequence;
        b.events = {mouse_t{x, 0, 0, 0}};
        return b;
    }
    std::vector<int32_t> Delivered() {
        std::vector<int32_t> xs;
        for (const auto& [e, sender] : owner.events)
            if (const auto* m = std::get_if<mouse_t>(&e)) xs.push_back(m->x);
        return xs;
    }

    UID alice, bob, carol;
    Owner owner;
    Wires wires;
    std::unique_ptr<NetworkModel> model;
};

TEST_F(NetworkModelTest, ReceivedPacksAreAcknowledgedAndDeliveredInOrder) {
    model->ProcessRemoteData(Batch(4, 40), bob);  // the first fixes the expected sequence
    model->ProcessRemoteData(Batch(6, 60), bob);
    EXPECT_EQ(Delivered(), (std::vector<int32_t>{40})) << "6 waits for 5";
    model->ProcessRemoteData(Batch(5, 50), bob);
    EXPECT_EQ(Delivered(), (std::vector<int32_t>{40, 50, 60}));
    model->ProcessRemoteData(Batch(5, 55), bob);  // a repeat: acknowledged again, not delivered
    EXPECT_EQ(Delivered(), (std::vector<int32_t>{40, 50, 60}));
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataAckOpcode, bob), 4u);
    EXPECT_EQ(wires.packs.back().ackId, 105u);

    model->ProcessRemoteData(Batch(8, 80), carol);  // not a peer: neither acknowledged nor delivered
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataAckOpcode, carol), 0u);

    // Far ahead: dropped unacknowledged, and the order goes on.
    model->ProcessRemoteData(Batch(7 + 1000, 1), bob);
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataAckOpcode, bob), 4u);
    // A broken pack keeps its place and gives no events.
    model->ProcessRemoteData(Batch(7, 70), bob, false);
    model->ProcessRemoteData(Batch(8, 80), bob);
    EXPECT_EQ(Delivered(), (std::vector<int32_t>{40, 50, 60, 80}));
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataAckOpcode, bob), 6u);
}

TEST_F(NetworkModelTest, UnacknowledgedPacksAreResentTwentyOneATickForTenSeconds) {
    for (int i = 0; i < 30; ++i) {
        AppSharePack::RemoteBatch b;
        model->FillFeedHeader(b);
        b.events = {mouse_t{i, 0, 0, 0}};
        model->SendData(b, bob, true);
    }
    EXPECT_EQ(model->PendingCount(), 30u);
    wires.packs.clear();
    model->Tick();
    ASSERT_EQ(wires.packs.size(), 21u) << "only the 21 oldest each tick";
    EXPECT_EQ(wires.packs.front().data.messageId, 1u);
    EXPECT_EQ(wires.packs.front().data.sequence, 1u) << "resent with the sequence it had";
    model->AcknowledgeData(1, bob);
    model->AcknowledgeData(1, bob);   // twice: nothing more
    model->AcknowledgeData(77, bob);  // unknown: ignored
    EXPECT_EQ(model->PendingCount(), 29u);
    wires.now += std::chrono::milliseconds(9999);
    wires.packs.clear();
    model->Tick();
    EXPECT_EQ(wires.packs.size(), 21u);
    wires.now += std::chrono::milliseconds(1);
    wires.packs.clear();
    {
        LogCapture log;
        model->Tick();
        EXPECT_TRUE(wires.packs.empty()) << "resends end after 10 s";
        EXPECT_TRUE(log.Has("not acknowledged within 10 s"));
    }
    EXPECT_EQ(model->PendingCount(), 0u);

    // At most 256 wait: the oldest makes room.
    for (int i = 0; i < 300; ++i) model->SendData(AppSharePack::RemoteBatch{}, bob, true);
    EXPECT_EQ(model->PendingCount(), NetworkModel::kMaxPending);
    model->RemoveUser(bob);
    EXPECT_EQ(model->PendingCount(), 0u) << "the last recipient left";
}

TEST_F(NetworkModelTest, EachPeerGetsItsFormAndTheLeavingControllerIsForgotten) {
    wires.capable = {carol};
    model->AddUser(carol);
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataOpcode, bob), 0u);
    ASSERT_EQ(wires.messages.size(), 1u) << "the sharer tells a new peer its state";
    EXPECT_EQ(wires.messages[0].second.event_case(), pb::RemoteControlMessage::kState);
    EXPECT_EQ(wires.messages[0].second.feed_owner(), alice.id());
    EXPECT_EQ(wires.messages[0].second.feed_id(), 17u);

    owner.controller = bob;
    model->BroadcastState();
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataOpcode, bob), 1u) << "bob takes no protobuf: a pack";
    EXPECT_EQ(wires.messages.size(), 2u);
    EXPECT_EQ(wires.messages[1].first, std::vector<UID>{carol});

    EXPECT_TRUE(model->RemoveUser(bob));
    EXPECT_TRUE(owner.controller.IsNull());
    EXPECT_EQ(owner.stateChanges, 1);
    ASSERT_EQ(wires.messages.size(), 3u) << "the state without him is broadcast";
    EXPECT_EQ(wires.messages[2].second.state().current_remoter(), 0u);
    EXPECT_FALSE(model->RemoveUser(bob));

    // To a capable UID that is no peer: nothing.
    const size_t before = wires.messages.size();
    model->SendData(AppSharePack::RemoteBatch{0, 0, 0, 0, {action_t{0}}}, bob, true);
    wires.capable.insert(bob);
    model->SendData(AppSharePack::RemoteBatch{0, 0, 0, 0, {action_t{0}}}, bob, true);
    EXPECT_EQ(wires.messages.size(), before);
    EXPECT_EQ(wires.Count(AppSharePackData::RemoteDataOpcode, bob), 1u);

    // Feed ids above 255 name no feed.
    pb::RemoteControlMessage m;
    m.set_feed_id(256 + 17);
    m.mutable_request_state();
    model->ProcessProtobufMessage(m, carol);
    EXPECT_TRUE(owner.events.empty());
    m.set_feed_id(17);
    model->ProcessProtobufMessage(m, carol);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].first, Event(action_t{3}));
}

TEST_F(NetworkModelTest, ABroadcastReachesEachProtobufPeerAloneNumberedInItsOwnCount) {
    const UID dave("dave", "zumi.com", "desk");
    wires.capable = {carol, dave};
    model->AddUser(carol);
    model->SendData(AppSharePack::RemoteBatch{0, 0, 0, 0, {action_t{3}}}, carol, true);
    model->AddUser(dave);
    wires.messages.clear();
    model->BroadcastState();
    std::map<UID, std::vector<uint32_t>> got;
    for (const auto& [to, m] : wires.messages) {
        ASSERT_EQ(to.size(), 1u) << "one recipient a message";
        EXPECT_EQ(m.event_case(), pb::RemoteControlMessage::kState);
        got[to[0]].push_back(m.sequence());
    }
    // carol had the state and one more message before; dave only his state.
    EXPECT_EQ(got[carol], std::vector<uint32_t>{2});
    EXPECT_EQ(got[dave], std::vector<uint32_t>{1});
}

TEST_F(NetworkModelTest, AViewerAsksTheSharerOnlyWhileControlIsAllowedAndFree) {
    owner.sharer = bob;  // bob shares; the local user views
    wires.packs.clear();
    owner.allowed = false;
    model->RequestState(true);
    model->RequestRemoteControl();
    EXPECT_TRUE(wires.packs.empty());
    owner.allowed = true;
    owner.controller = carol;
    model->RequestRemoteControl();
    EXPECT_TRUE(wires.packs.empty());
    EXPECT_TRUE(wires.events.empty()) << "a request that is not sent is not reported";
    owner.controller = UID();
    model->RequestRemoteControl();
    model->StopRemoteControl();
    // The service's analytics hear of the request and of its end, naming the sharer.
    ASSERT_EQ(wires.events.size(), 2u);
    EXPECT_EQ(wires.events[0].first, "zodezu_event_request_remote_control");
    EXPECT_EQ(wires.events[1].first, "zodezu_event_stop_remote_control");
    for (const auto& [name, extra] : wires.events) EXPECT_EQ(extra["remote"].asString(), bob.user_with_resource()) << name;
    EXPECT_NE(bob.user_with_resource().find('/'), std::string::npos) << "the sharer's full address";
    ASSERT_EQ(wires.packs.size(), 2u);
    EXPECT_EQ(wires.packs[0].data.events, std::vector<Event>{action_t{0}});
    EXPECT_EQ(wires.packs[1].data.events, std::vector<Event>{action_t{2}});
    EXPECT_EQ(wires.packs[1].data.sequence, wires.packs[0].data.sequence + 1);
}

}  // namespace
