// Remote control between a sharer and two viewers, each with the model of the one shared
// feed, joined by an in-memory wire that carries the real packs (bob) and protobuf messages
// (carol) and delivers them when the test pumps it; clocks and deferred tasks are the test's.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/MessageBox.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"

namespace {

using namespace zmt::appshare::remote;
namespace pb = zmt::appshare::remotecontrol::proto;

class Meeting {
public:
    struct Side {
        UID self;
        std::shared_ptr<RemoteControlModel> model;
        std::vector<std::pair<int, Event>> input;  // ids 3-8 with what came
        std::vector<std::pair<bool, UID>> states;
        std::vector<Event> received;  // every event the wire delivered to this side
    };

    Meeting() {
        sharer = UID("alice", "zumi.com", "desk");
        bob = UID("bob", "zumi.com", "desk");
        carol = UID("carol", "zumi.com", "desk");
        for (const UID& u : {sharer, bob, carol}) Make(u);
        // Everybody knows everybody; the sharer tells each viewer the state as he arrives.
        for (const UID& u : {sharer, bob, carol})
            for (const UID& v : {sharer, bob, carol})
                if (u != v) side(u).model->Network().AddUser(v);
        Pump();
    }
    ~Meeting() {
        for (auto& [u, s] : sides) s.model->Events().Unsubscribe(this);
    }

    Side& side(const UID& u) { return sides.at(u.id()); }
    // Delivers what was sent, and what that sends in turn, until the wire is quiet.
    void Pump() {
        while (!wire.empty()) {
            auto f = std::move(wire.front());
            wire.pop_front();
            f();
        }
    }
    // Runs the deferred tasks due by the virtual clock.
    void Advance(uint64_t ms) {
        now += ms;
        for (bool ran = true; ran;) {
            ran = false;
            for (auto it = tasks.begin(); it != tasks.end(); ++it)
                if (it->first <= now) {
                    auto task = std::move(it->second);
                    tasks.erase(it);
                    task();
                    ran = true;
                    break;
                }
        }
        Pump();
    }
    std::vector<mouse_t> MovesAt(const UID& u) {
        std::vector<mouse_t> out;
        for (const Event& e : side(u).received)
            if (const auto* m = std::get_if<mouse_t>(&e)) out.push_back(*m);
        return out;
    }
    size_t Refusals(const UID& u) {
        size_t n = 0;
        for (const Event& e : side(u).received)
            if (const auto* a = std::get_if<action_t>(&e)) n += a->code == 1;
        return n;
    }

    UID sharer, bob, carol;
    uint64_t now = 1000;
    std::multimap<uint64_t, std::function<void()>> tasks;
    std::deque<std::function<void()>> wire;
    std::map<uint64_t, Side> sides;
    bool confirmAnswer = true;
    int confirmations = 0;
    std::vector<std::pair<std::string, unsigned>> boxes;  // caption and flag word of each

private:
    void Make(const UID& u) {
        Side& s = sides[u.id()];
        s.self = u;
        RemoteControlModel::Hooks h;
        h.self = [u] { return u; };
        h.nowMs = [this] { return now; };
        h.after = [this](uint64_t delay, std::function<void()> task) { tasks.emplace(now + delay, std::move(task)); };
        h.confirm = [this](const std::string& caption, const std::string&, unsigned flags, const std::function<void*()>&) {
            ++confirmations;
            boxes.emplace_back(caption, flags);
            return confirmAnswer;
        };
        h.net.resendThread = false;
        h.net.now = [] { return NetworkModel::Clock::time_point{}; };
        h.net.capable = [this](const UID& peer) { return peer == carol; };  // only carol speaks protobuf
        h.net.sendProtobuf = [this, u](const std::vector<UID>& to, const pb::RemoteControlMessage& m, bool) {
            for (const UID& t : to)
                wire.push_back([this, t, u, m] {
                    Event e;
                    if (FromProtobuf(m, e)) side(t).received.push_back(e);
                    side(t).model->Network().ProcessProtobufMessage(m, u);
                });
        };
        h.net.sendPack = [this, u](const UID& to, const std::shared_ptr<PackBuffer>& buffer) {
            auto bytes = *buffer->ToBytes();
            wire.push_back([this, to, u, bytes] {
                auto message = ZumiMessage::FromPackBytes(nullptr, u.id(), bytes.data(), bytes.size());
                ASSERT_TRUE(message);
                if (message->GetCommandAndOpcode()->second == AppSharePackData::RemoteDataOpcode) {
                    AppSharePack::RemoteData d;
                    const bool whole = ZumiPackData::ReadFrom(d, *message);
                    for (const Event& e : d.batch.events) side(to).received.push_back(e);
                    side(to).model->Network().ProcessRemoteData(d.batch, u, whole);
                } else {
                    AppSharePack::RemoteDataAck a;
                    if (ZumiPackData::ReadFrom(a, *message)) side(to).model->Network().AcknowledgeData(a.messageId, u);
                }
            });
        };
        s.model = RemoteControlModel::Create(sharer, 17, h);
        s.model->Events().Subscribe(kStateChangeEvent, this, [&s](ZumiCallbackEvent* e) {
            auto* c = static_cast<RemoteControlStateChangeEvent*>(e);
            s.states.emplace_back(c->allowed, c->controller);
        });
        for (int id = kKeyEvent; id <= kMouseWheelEvent; ++id)
            s.model->Events().Subscribe(id, this, [&s](ZumiCallbackEvent* e) {
                auto* in = static_cast<RemoteInputEvent*>(e);
                s.input.emplace_back(in->type, in->event);
            });
    }
};

TEST(RemoteControlModel, TwoViewersAskAtOnceTheFirstWinsAndTheOtherIsRefused) {
    Meeting m;
    m.side(m.bob).model->RequestRemoteControl();
    m.side(m.carol).model->RequestRemoteControl();
    m.Pump();
    for (const UID& u : {m.sharer, m.bob, m.carol}) {
        EXPECT_EQ(m.side(u).model->Controller(), m.bob) << u.ToString() << ": the granted request is broadcast";
        EXPECT_TRUE(m.side(u).model->AllowRemoteControl());
    }
    EXPECT_EQ(m.Refusals(m.carol), 1u) << "carol's request came second";

    // Only the controller's input reaches the sharer's injection.
    m.side(m.bob).model->OnKeyEvent(2, 65, 0, "A");
    m.side(m.carol).model->OnKeyEvent(2, 66, 0, "B");  // not the controller: not even sent
    m.Pump();
    ASSERT_EQ(m.side(m.sharer).input.size(), 1u);
    EXPECT_EQ(m.side(m.sharer).input[0].first, kKeyEvent);
    EXPECT_EQ(std::get<control_code_t>(m.side(m.sharer).input[0].second).key, 65);
    EXPECT_EQ(std::get<control_code_t>(m.side(m.sharer).input[0].second).text, "") << "the pack form drops the text";

    // A forged input from carol, sent by hand, is dropped; so is a state from a viewer.
    AppSharePack::RemoteBatch forged;
    m.side(m.carol).model->Network().FillFeedHeader(forged);
    forged.events = {mouse_press_t{{5, 5, 0, 1, 1}}};
    m.side(m.carol).model->Network().SendData(forged, m.sharer, true);
    AppSharePack::RemoteBatch coup;
    m.side(m.carol).model->Network().FillFeedHeader(coup);
    coup.events = {remoteStateEvent_t{true, m.carol}};
    m.side(m.carol).model->Network().SendData(coup, m.bob, true);
    m.Pump();
    EXPECT_EQ(m.side(m.sharer).input.size(), 1u);
    EXPECT_EQ(m.side(m.bob).model->Controller(), m.bob) << "a viewer follows the sharer's state only";

    // Release: nobody controls; the former controller's input is dropped.
    m.side(m.bob).model->Network().StopRemoteControl();
    m.Pump();
    for (const UID& u : {m.sharer, m.bob, m.carol}) EXPECT_TRUE(m.side(u).model->Controller().IsNull()) << u.ToString();
    AppSharePack::RemoteBatch late;
    m.side(m.bob).model->Network().FillFeedHeader(late);
    late.events = {mouse_t{1, 1, 0, 0}};
    m.side(m.bob).model->Network().SendData(late, m.sharer, true);
    m.Pump();
    EXPECT_EQ(m.side(m.sharer).input.size(), 1u);
}

TEST(RemoteControlModel, DisallowingClearsTheControllerAndIsBroadcast) {
    Meeting m;
    m.side(m.carol).model->RequestRemoteControl();
    m.Pump();
    ASSERT_EQ(m.side(m.bob).model->Controller(), m.carol);
    m.side(m.bob).model->SetAllowRemoteControl(false);  // a viewer cannot
    m.Pump();
    EXPECT_TRUE(m.side(m.sharer).model->AllowRemoteControl());
    m.side(m.sharer).model->SetAllowRemoteControl(false);
    m.Pump();
    for (const UID& u : {m.sharer, m.bob, m.carol}) {
        EXPECT_FALSE(m.side(u).model->AllowRemoteControl()) << u.ToString();
        EXPECT_TRUE(m.side(u).model->Controller().IsNull()) << u.ToString();
        ASSERT_FALSE(m.side(u).states.empty());
        EXPECT_EQ(m.side(u).states.back(), std::make_pair(false, UID()));
    }
    m.side(m.bob).model->RequestRemoteControl();  // not allowed: not even asked
    m.Pump();
    EXPECT_TRUE(m.side(m.sharer).model->Controller().IsNull());
}

TEST(RemoteControlModel, MovesEvery5msLeaveOnePer30msWithTheLatestPosition) {
    Meeting m;
    m.side(m.bob).model->RequestRemoteControl();
    m.Pump();
    ASSERT_EQ(m.side(m.bob).model->Controller(), m.bob);
    for (int i = 0; i < 30; ++i) {
        m.side(m.bob).model->OnMouseMove(i, 2 * i, 0, 0);
        m.Advance(5);
    }
    m.Advance(100);
    const auto moves = m.MovesAt(m.sharer);
    // 150 ms of moves: the first at once, then one at the end of each 30 ms.
    ASSERT_GE(moves.size(), 5u);
    ASSERT_LE(moves.size(), 7u);
    EXPECT_EQ(moves.front().x, 0);
    EXPECT_EQ(moves.back().x, 29) << "the latest position wins";
    EXPECT_EQ(moves.back().y, 58);
    EXPECT_EQ(m.side(m.sharer).input.size(), moves.size()) << "each reached the injection";
}

TEST(RemoteControlModel, TheConfirmationSwitchesAskBeforeTakingAndBeforeDisallowing) {
    auto& settings = ZumiRuntimeSettings::Instance();
    struct Case {
        bool take, disallow, answer;
        int boxes;
        bool controlled, allowedAfterDisallow;
    };
    const Case cases[] = {
        {false, false, true, 0, true, false},
        {true, false, false, 1, false, false},
        {true, true, true, 2, true, false},
        {false, true, false, 1, true, true},
    };
    for (const Case& c : cases) {
        settings.SetShowTakeRemoteControlConfirmation(c.take, ZumiRuntimeSettings::kLevelPostLogin);
        settings.SetShowDisallowRemoteControlConfirmation(c.disallow, ZumiRuntimeSettings::kLevelPostLogin);
        Meeting m;
        m.confirmAnswer = c.answer;
        m.side(m.bob).model->RequestRemoteControl();
        m.Advance(0);
        EXPECT_EQ(m.side(m.sharer).model->Controller() == m.bob, c.controlled) << c.take << c.disallow << c.answer;
        m.side(m.sharer).model->SetAllowRemoteControl(true);  // allowing never asks
        m.side(m.sharer).model->SetAllowRemoteControl(false);
        m.Advance(0);
        EXPECT_EQ(m.side(m.sharer).model->AllowRemoteControl(), c.allowedAfterDisallow) << c.take << c.disallow << c.answer;
        EXPECT_EQ(m.confirmations, c.boxes) << c.take << c.disallow << c.answer;
        // Both are warnings with OK and Cancel in front; only disallowing stays above every
        // window until it is answered.
        for (const auto& [caption, flags] : m.boxes) {
            SCOPED_TRACE(caption);
            const unsigned common = zplat::kBoxOkCancel | zplat::kBoxIconWarning | zplat::kBoxForeground;
            EXPECT_EQ(flags & common, common);
            EXPECT_EQ((flags & zplat::kBoxSystemModal) != 0, caption == "Disallow Remote Control");
        }
        EXPECT_EQ(m.boxes.size(), size_t(c.boxes));
    }
    settings.SetShowTakeRemoteControlConfirmation(false, ZumiRuntimeSettings::kLevelPostLogin);
    settings.SetShowDisallowRemoteControlConfirmation(false, ZumiRuntimeSettings::kLevelPostLogin);
}

}  // namespace
