// Three app-share managers (alice shares, bob and carol watch) joined by an in-memory wire
// that carries the real channel-43 packs (to and from bob) and remote-control envelopes
// (between alice and carol) into each manager's own receivers; clocks and queues are the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/AppShare/AppShareProcessors.h"
#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"

namespace appshare_manager_test {

using namespace zmt::appshare;
using namespace zmt::appshare::remote;
namespace pb = zmt::appshare::remotecontrol::proto;

std::vector<uint8_t> PackBytes(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return *buffer->ToBytes();
}

class ShareMeeting {
public:
    struct Direct {
        UID from, to;
        bool direct;
        pb::RemoteControlMessage message;
    };

    explicit ShareMeeting(bool startDisallowed = false) {
        alice = UID("alice", "zumi.com", "desk");
        bob = UID("bob", "zumi.com", "desk");
        carol = UID("carol", "zumi.com", "desk");
        present = {alice, bob, carol};
        for (const UID& u : {alice, bob, carol}) Make(u, startDisallowed && u == alice);
    }

    CAppShareManager& at(const UID& u) { return *managers.at(u.id()); }
    U_Feed_ID_type Share() const { return {alice, 17}; }
    void Pump() {
        while (!wire.empty()) {
            auto f = std::move(wire.front());
            wire.pop_front();
            f();
        }
        while (!queue.empty()) {
            auto f = std::move(queue.front());
            queue.pop_front();
            f();
            Pump();
        }
    }
    // Everybody watching: the sharer's model made by his share, the viewers' by their windows.
    void OpenShare() {
        at(alice).GetRemoteControlModel(Share());
        at(bob).GetRemoteControlModel(Share());
        at(carol).GetRemoteControlModel(Share());
        Pump();
    }
    void Deliver(const UID& to, const UID& from, std::vector<uint8_t> bytes) {
        auto message = ZumiMessage::FromPackBytes(nullptr, from.id(), bytes.data(), bytes.size());
        ASSERT_TRUE(message);
        at(to).PackProcessor().Process(message.get());
    }
    void DeliverProtobuf(const UID& to, const UID& from, const pb::RemoteControlMessage& m) {
        at(to).RemoteControlProcessor()->ProcessBytes(from, m.SerializeAsString());
    }

    UID alice, bob, carol;
    // Running in the meeting, and in it but not running yet (being called, connecting).
    std::set<UID> present, called;
    std::deque<std::function<void()>> wire, queue;
    // Each manager's conference observer, as the conference service holds it.
    std::map<uint64_t, std::shared_ptr<JitsiMeetObserverInterface>> conference;
    std::vector<Direct> protobufSent;
    // Who asked whom for the drawing's items, and whether directly.
    struct ItemRequest {
        UID from, to;
        bool direct;
    };
    std::vector<ItemRequest> itemRequests;
    // Heard on the bridge's channel; with no direct connection.
    std::set<UID> onBridge, peerDown;
    std::map<uint64_t, std::shared_ptr<CAppShareManager>> managers;
    std::multimap<uint64_t, std::function<void()>> tasks;
    // What each participant's client announces (drawings in their current form unless set)
    // and the chat notes and warning boxes the managers gave.
    std::map<uint64_t, uint64_t> featuresOf;
    std::map<uint64_t, int> kindOf;
    bool inMeeting = true;
    struct Note {
        UID from, to;
        std::string subject, body;
    };
    std::vector<Note> notes;
    struct Warning {
        UID who;
        std::string title, text;
    };
    std::vector<Warning> warnings;

private:
    void Make(const UID& u, bool startDisallowed) {
        CAppShareManager::Links l;
        l.registerWithProcess = false;
        l.self = [u] { return u; };
        l.participants = [this, u] {
            std::vector<UID> out;
            for (const UID& p : present)
                if (p != u) out.push_back(p);
            return out;
        };
        l.othersInMeeting = [this, u] {
            for (const UID& p : present)
                if (p != u) return true;
            for (const UID& p : called)
                if (p != u) return true;
            return false;
        };
        l.peerConnected = [this](const UID& p) { return !peerDown.count(p); };
        l.bridgeActive = [this](const UID& p) { return onBridge.count(p) != 0; };
        l.makeAnnotationModel = [this, u](const U_Feed_ID_type& feed) {
            annotation::CAnnotationModel::Links a;
            a.self = [u] { return u; };
            a.send = [this, u](const std::vector<UID>& to, const annotation::proto::ItemOperationWrapper& w, bool direct) {
                if (w.has_request_all())
                    for (const UID& t : to) itemRequests.push_back({u, t, direct});
            };
            a.after = [](uint64_t, std::function<void()>) {};
            a.capable = [](const UID&) { return true; };
            a.sendPack = [](const UID&, const std::shared_ptr<PackBuffer>&) {};
            a.locateCursor = [](float&, float&) { return false; };
            return annotation::CAnnotationModel::Create(feed, std::move(a));
        };
        l.startDisallowed = [startDisallowed] { return startDisallowed; };
        l.post = [this](std::function<void()> work) { queue.push_back(std::move(work)); };
        l.postCheck = l.post;
        l.inMeeting = [this] { return inMeeting; };
        l.features = [this](const UID& p) { return featuresOf.count(p.id()) ? featuresOf[p.id()] : uint64_t(0x7); };
        l.clientKind = [this](const UID& p) { return kindOf.count(p.id()) ? kindOf[p.id()] : 0; };
        l.sendChat = [this, u](const UID& to, const std::string& subject, const std::string& body) {
            notes.push_back({u, to, subject, body});
        };
        l.warn = [this, u](const std::string& title, const std::string& text) { warnings.push_back({u, title, text}); };
        l.addConferenceObserver = [this, u](const std::shared_ptr<JitsiMeetObserverInterface>& o) { conference[u.id()] = o; };
        l.removeConferenceObserver = [this, u](const JitsiMeetObserverInterface*) { conference.erase(u.id()); };
        RemoteControlModel::Hooks& h = l.modelHooks;
        h.self = [u] { return u; };
        h.nowMs = [] { return uint64_t(1000); };
        h.after = [this](uint64_t delay, std::function<void()> task) { tasks.emplace(delay, std::move(task)); };
        h.confirm = [](const std::string&, const std::string&, unsigned, const std::function<void*()>&) { return true; };
        h.net.resendThread = false;
        h.net.now = [] { return NetworkModel::Clock::time_point{}; };
        h.net.capable = [this](const UID& peer) { return peer != bob; };  // bob speaks packs only
        h.net.sendProtobuf = [this, u](const std::vector<UID>& to, const pb::RemoteControlMessage& m, bool direct) {
            for (const UID& t : to) {
                protobufSent.push_back({u, t, direct, m});
                wire.push_back([this, t, u, m] { DeliverProtobuf(t, u, m); });
            }
        };
        h.net.sendPack = [this, u](const UID& to, const std::shared_ptr<PackBuffer>& buffer) {
            auto bytes = *buffer->ToBytes();
            wire.push_back([this, to, u, bytes] { Deliver(to, u, bytes); });
        };
        auto m = CAppShareManager::Make(std::move(l));
        m->Init();
        managers[u.id()] = m;
    }
};

TEST(AppShareManager, AFeedHasOneModelWhoeverAsksFirst) {
    ShareMeeting m;
    auto first = m.at(m.bob).GetRemoteControlModel(m.Share());
    UID sameOwner = m.alice;
    EXPECT_EQ(m.at(m.bob).GetRemoteControlModel({sameOwner, 17}), first);
    EXPECT_NE(m.at(m.bob).GetRemoteControlModel({m.alice, 18}), first);
    EXPECT_EQ(m.at(m.bob).RemoteControlModelCount(), 2u);
    m.at(m.bob).RemoveRemoteControlModel(first);
    EXPECT_EQ(m.at(m.bob).FindRemoteControlModel(m.Share()), nullptr);
    m.at(m.bob).RemoveRemoteControlModelOfFeed({m.alice, 18});
    EXPECT_EQ(m.at(m.bob).RemoteControlModelCount(), 0u);
}

// A new interact user's drawings are asked for again: every model a viewer keeps for one of
// that user's feeds asks him for its items, directly; models of other sharers ask nothing.
TEST(AppShareManager, TheInteractUsersModelsAskHimForTheirItems) {
    ShareMeeting m;
    m.at(m.carol).CreateAnnotationModel(m.Share());
    m.at(m.carol).CreateAnnotationModel({m.alice, 18});
    m.at(m.carol).CreateAnnotationModel({m.bob, 2});
    m.Pump();
    m.itemRequests.clear();
    m.at(m.carol).RequestItemListsOf(m.alice);
    m.Pump();
    ASSERT_EQ(m.itemRequests.size(), 2u);
    for (const auto& r : m.itemRequests) {
        EXPECT_EQ(r.from, m.carol);
        EXPECT_EQ(r.to, m.alice);
        EXPECT_TRUE(r.direct);
    }
    m.itemRequests.clear();
    m.at(m.carol).RequestItemListsOf(UID("dave", "zumi.com", "desk"));  // shares nothing
    m.Pump();
    EXPECT_TRUE(m.itemRequests.empty());
}

TEST(AppShareManager, ControlIsGrantedAndBroadcastThroughTheReceivers) {
    ShareMeeting m;
    m.OpenShare();
    m.at(m.bob).FindRemoteControlModel(m.Share())->RequestRemoteControl();
    m.at(m.carol).FindRemoteControlModel(m.Share())->RequestRemoteControl();
    m.Pump();
    for (const UID& u : {m.alice, m.bob, m.carol}) {
        auto model = m.at(u).FindRemoteControlModel(m.Share());
        ASSERT_TRUE(model) << u.ToString();
        EXPECT_EQ(model->Controller(), m.bob) << u.ToString() << ": the first request wins, everybody knows";
    }
    m.at(m.bob).FindRemoteControlModel(m.Share())->Network().StopRemoteControl();
    m.Pump();
    for (const UID& u : {m.alice, m.bob, m.carol})
        EXPECT_TRUE(m.at(u).FindRemoteControlModel(m.Share())->Controller().IsNull()) << u.ToString();
}

TEST(AppShareManager, ThePolicyStartsTheShareDisallowedAndTellsTheViewers) {
    ShareMeeting m(true);
    m.OpenShare();
    for (const UID& u : {m.alice, m.bob, m.carol})
        EXPECT_FALSE(m.at(u).FindRemoteControlModel(m.Share())->AllowRemoteControl()) << u.ToString();
    m.at(m.bob).FindRemoteControlModel(m.Share())->RequestRemoteControl();
    m.Pump();
    EXPECT_TRUE(m.at(m.alice).FindRemoteControlModel(m.Share())->Controller().IsNull());
}

TEST(AppShareManager, AConnectionComingUpAsksTheSharerAgainDirectly) {
    ShareMeeting m;
    m.OpenShare();
    m.protobufSent.clear();
    m.at(m.carol).p_P2PConnectionChanged(m.bob, true);  // not a sharer: nothing to ask
    m.at(m.carol).p_P2PConnectionChanged(m.alice, false);
    m.Pump();
    EXPECT_TRUE(m.protobufSent.empty());
    m.at(m.carol).p_P2PConnectionChanged(m.alice, true);
    m.Pump();
    ASSERT_FALSE(m.protobufSent.empty());
    EXPECT_EQ(m.protobufSent[0].from, m.carol);
    EXPECT_EQ(m.protobufSent[0].to, m.alice);
    EXPECT_TRUE(m.protobufSent[0].message.has_request_state());
    EXPECT_TRUE(m.protobufSent[0].direct) << "route 1";
    // The conference tells carol's manager through its observer: the bridge settled, or the
    // sharer's bridge channel came up (another participant's changes nothing; a channel going
    // down asks nothing).
    ASSERT_TRUE(m.conference.count(m.carol.id())) << "the manager watches the conference";
    const auto observer = m.conference[m.carol.id()];
    const struct {
        const char* name;
        std::function<void()> tell;
        bool asks;
    } cases[] = {
        {"stabilized", [&] { observer->OnJitsiBridgeConnectionStabilized(); }, true},
        {"sharer's channel up", [&] { observer->OnJitsiBridgeConnectionChanged(m.alice, true); }, true},
        {"sharer's channel down", [&] { observer->OnJitsiBridgeConnectionChanged(m.alice, false); }, false},
        {"a viewer's channel up", [&] { observer->OnJitsiBridgeConnectionChanged(m.bob, true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.protobufSent.clear();
        c.tell();
        m.Pump();
        if (!c.asks) {
            EXPECT_TRUE(m.protobufSent.empty());
            continue;
        }
        ASSERT_FALSE(m.protobufSent.empty());
        EXPECT_EQ(m.protobufSent[0].to, m.alice);
        EXPECT_TRUE(m.protobufSent[0].message.has_request_state());
        EXPECT_FALSE(m.protobufSent[0].direct) << "route 0 over the bridge";
    }
}

// A viewer's drawing asks the sharer for what was drawn before: over the bridge when the sharer
// is heard there, directly when only his own connection is up, and not before he is reachable
// at all, when his connection or his bridge channel coming up (or his joining) asks instead.
TEST(AppShareManager, TheDrawingAsksTheSharerOverTheRouteThatReachesHim) {
    enum Route { kNone = -1, kBridge = 0, kDirect = 1 };
    const struct {
        const char* name;
        bool bridge, peer, present;
        Route atOpen;
        std::function<void(ShareMeeting&)> then;
        Route after;
    } cases[] = {
        {"on the bridge", true, true, true, kBridge, nullptr, kNone},
        {"on the bridge without a connection", true, false, true, kBridge, nullptr, kNone},
        {"connected, no bridge", false, true, true, kDirect, nullptr, kNone},
        {"unreachable, then connected", false, false, true, kNone,
         [](ShareMeeting& m) {
             m.peerDown.erase(m.alice);
             m.at(m.carol).p_P2PConnectionChanged(m.alice, true);
         },
         kDirect},
        {"unreachable, then on the bridge", false, false, true, kNone,
         [](ShareMeeting& m) {
             m.onBridge.insert(m.alice);
             m.conference.at(m.carol.id())->OnJitsiBridgeConnectionChanged(m.alice, true);
         },
         kBridge},
        {"unreachable, the bridge settles", false, false, true, kNone,
         [](ShareMeeting& m) { m.conference.at(m.carol.id())->OnJitsiBridgeConnectionStabilized(); }, kBridge},
        {"unreachable, another's connection comes up", false, false, true, kNone,
         [](ShareMeeting& m) { m.at(m.carol).p_P2PConnectionChanged(m.bob, true); }, kNone},
        {"not yet in the meeting, joins connected", false, true, false, kNone,
         [](ShareMeeting& m) {
             m.present.insert(m.alice);
             m.at(m.carol).OnMeetingState(m.alice, 3);
         },
         kDirect},
        {"not yet in the meeting, joins unreachable", false, false, false, kNone,
         [](ShareMeeting& m) {
             m.present.insert(m.alice);
             m.at(m.carol).OnMeetingState(m.alice, 3);
         },
         kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShareMeeting m;
        if (c.bridge) m.onBridge.insert(m.alice);
        if (!c.peer) m.peerDown.insert(m.alice);
        if (!c.present) m.present.erase(m.alice);
        ASSERT_TRUE(m.at(m.carol).CreateAnnotationModel(m.Share()));
        m.Pump();
        const auto expect = [&](Route route, const char* when) {
            if (route == kNone) {
                EXPECT_TRUE(m.itemRequests.empty()) << when;
                return;
            }
            ASSERT_EQ(m.itemRequests.size(), 1u) << when;
            EXPECT_EQ(m.itemRequests[0].from, m.carol) << when;
            EXPECT_EQ(m.itemRequests[0].to, m.alice) << when;
            EXPECT_EQ(m.itemRequests[0].direct, route == kDirect) << when;
        };
        expect(c.atOpen, "when the drawing is made");
        if (!c.then) continue;
        m.itemRequests.clear();
        c.then(m);
        m.Pump();
        expect(c.after, "after the event");
    }
}

TEST(AppShareManager, JoinsAndLeavesReachTheModelsAndAnEmptyMeetingDropsThem) {
    ShareMeeting m;
    m.present.erase(m.carol);
    m.OpenShare();
    auto sharer = m.at(m.alice).FindRemoteControlModel(m.Share());
    EXPECT_EQ(sharer->Network().Users().count(m.carol), 0u);
    m.present.insert(m.carol);
    m.at(m.alice).OnMeetingState(m.carol, 3);
    m.Pump();
    EXPECT_EQ(sharer->Network().Users().count(m.carol), 1u);
    // carol takes control, then leaves: the sharer forgets her and tells bob.
    m.at(m.carol).FindRemoteControlModel(m.Share())->RequestRemoteControl();
    m.Pump();
    ASSERT_EQ(sharer->Controller(), m.carol);
    m.present.erase(m.carol);
    m.at(m.alice).OnMeetingState(m.carol, 5);
    m.Pump();
    EXPECT_TRUE(sharer->Controller().IsNull());
    EXPECT_TRUE(m.at(m.bob).FindRemoteControlModel(m.Share())->Controller().IsNull());
    m.present.erase(m.bob);
    m.at(m.alice).OnMeetingState(m.bob, 5);
    EXPECT_EQ(m.at(m.alice).RemoteControlModelCount(), 0u) << "the meeting emptied";
}

// The last running viewer leaves while another participant is still being called: the
// meeting goes on, and the sharer keeps his share's model for him; once nobody is left in
// it, the models go.
TEST(AppShareManager, AMeetingWithSomeoneStillCalledKeepsTheSharersModels) {
    ShareMeeting m;
    m.present.erase(m.carol);
    m.called.insert(m.carol);
    m.OpenShare();
    auto sharer = m.at(m.alice).FindRemoteControlModel(m.Share());
    ASSERT_TRUE(sharer);
    m.present.erase(m.bob);
    m.at(m.alice).OnMeetingState(m.bob, 5);
    m.Pump();
    EXPECT_EQ(m.at(m.alice).FindRemoteControlModel(m.Share()), sharer) << "carol is still being called";
    // She answers and takes control of the share she now views.
    m.called.erase(m.carol);
    m.present.insert(m.carol);
    m.at(m.alice).OnMeetingState(m.carol, 3);
    m.Pump();
    m.at(m.carol).FindRemoteControlModel(m.Share())->RequestRemoteControl();
    m.Pump();
    EXPECT_EQ(sharer->Controller(), m.carol);
    m.present.erase(m.carol);
    m.at(m.alice).OnMeetingState(m.carol, 5);
    m.Pump();
    EXPECT_EQ(m.at(m.alice).RemoteControlModelCount(), 0u) << "nobody is left";
}

TEST(AppShareManager, WhatNamesNoShareOfTheMeetingMakesNoModel) {
    ShareMeeting m;
    const UID stranger("mallory", "zumi.com", "desk");
    struct Case {
        const char* what;
        UID to, from, owner;
        uint32_t index;
    };
    const std::vector<Case> cases = {
        {"a camera feed", m.bob, m.alice, m.alice, 3},
        {"feed 256", m.carol, m.alice, m.alice, 256},
        {"an owner outside the meeting", m.bob, m.alice, stranger, 17},
        {"a sender outside the meeting", m.alice, stranger, m.alice, 17},
        {"a viewer about the sharer's feed", m.bob, m.carol, m.alice, 17},
        {"the local user as sender", m.bob, m.bob, m.alice, 17},
    };
    for (const Case& c : cases) {
        AppSharePack::RemoteData pack;
        pack.batch.feedIndex = uint8_t(c.index);
        pack.batch.ownerInsignia = c.owner.insignia32();
        pack.batch.events = {action_t{3}};
        if (c.index <= 255) m.Deliver(c.to, c.from, PackBytes(pack));
        pb::RemoteControlMessage message;
        message.set_feed_owner(c.owner.id());
        message.set_feed_id(c.index);
        message.mutable_request_state();
        m.DeliverProtobuf(c.to, c.from, message);
        m.Pump();
        EXPECT_EQ(m.at(c.to).RemoteControlModelCount(), 0u) << c.what;
    }
    // An unknown insignia, or an envelope naming no registered user.
    AppSharePack::RemoteData pack;
    pack.batch.feedIndex = 17;
    pack.batch.ownerInsignia = 0xdeadbeef;
    m.Deliver(m.alice, m.bob, PackBytes(pack));
    pb::RemoteControlMessage message;
    message.set_feed_owner(0x7777777777ull);
    message.set_feed_id(17);
    m.DeliverProtobuf(m.alice, m.carol, message);
    EXPECT_EQ(m.at(m.alice).RemoteControlModelCount(), 0u);
    // A participant's request about a feed the local user does not share makes nothing; about
    // one he shares, it is answered.
    pb::RemoteControlMessage request;
    request.set_feed_owner(m.alice.id());
    request.set_feed_id(17);
    request.mutable_request_state();
    m.DeliverProtobuf(m.alice, m.carol, request);
    m.Pump();
    EXPECT_EQ(m.at(m.alice).RemoteControlModelCount(), 0u);
    m.at(m.alice).GetRemoteControlModel(m.Share());
    m.Pump();
    m.protobufSent.clear();
    m.DeliverProtobuf(m.alice, m.carol, request);
    m.Pump();
    ASSERT_EQ(m.protobufSent.size(), 1u);
    EXPECT_EQ(m.protobufSent[0].to, m.carol);
    EXPECT_TRUE(m.protobufSent[0].message.has_state());
}

TEST(AppShareManager, CursorPacksReachTheDisplayAndOtherOpcodesNothing) {
    ShareMeeting m;
    std::vector<std::pair<UID, AppSharePack::CursorEntry>> shown;
    SetRemoteCursorDisplay([&](const UID& u, const AppSharePack::CursorEntry& e) { shown.emplace_back(u, e); });
    AppSharePack::CursorPos cursor;
    cursor.entries = {{17, 10, 20, 1}, {18, -5, 7, 0}};
    m.Deliver(m.bob, m.alice, PackBytes(cursor));
    SetRemoteCursorDisplay(nullptr);
    m.Deliver(m.bob, m.alice, PackBytes(cursor));  // nobody displays: skipped
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, m.alice);
    EXPECT_EQ(shown[0].second, cursor.entries[0]);
    EXPECT_EQ(shown[1].second, cursor.entries[1]);
    for (uint16_t opcode : {2, 4, 5}) {
        std::vector<uint8_t> bytes = PackBytes(cursor);
        struct Other : AppSharePackData {
            explicit Other(uint16_t o) : op(o) {}
            uint16_t Opcode() override { return op; }
            void Read(ZumiPackReader&) override {}
            void Write(const ZumiPackWriter&) override {}
            uint16_t op;
        } other(opcode);
        m.Deliver(m.bob, m.alice, PackBytes(other));
    }
    EXPECT_EQ(m.at(m.bob).RemoteControlModelCount(), 0u);
}

// Whether the others can see what the sharer draws: the first drawing tool she takes up warns
// her once when some participant's client shows no drawings, or only an older client does;
// the users of older clients are told by one participant, the lowest of those who see drawings.
TEST(AppShareManager, TakingUpADrawingToolWarnsOnceWhenSomeParticipantsCannotSeeTheDrawing) {
    const std::string unable =
        "Some users in the call are using browser and are unable to view your screen share annotations.";
    const std::string tooOld =
        "Some users in the call are using a version that is too old to view your screen share annotations.";
    const std::string oldApp =
        "You may not be able to see screen share annotations because you are using an old application version.";
    const UID dave("dave", "zumi.com", "desk");
    const UID daveInBrowser("dave", "zumi.com", "zumimeet-Abc");
    const UID erin("erin", "zumi.com", "desk");
    const UID phone("phonebridge", "zumi.com", "desk");
    const struct {
        const char* name;
        std::vector<std::pair<UID, uint64_t>> others;  // joined besides bob and carol, with their features
        std::map<std::string, int> kinds;
        const std::string* warning;
        std::vector<std::pair<std::string, std::string>> notes;  // to whom, of which kind
    } cases[] = {
        {"everybody sees drawings", {}, {}, nullptr, {}},
        {"a desktop client without them", {{dave, 0}}, {}, &unable, {}},
        {"a desktop client with only the browser's bit", {{dave, 0x1}}, {}, &unable, {}},
        {"a browser client without them", {{daveInBrowser, 0}}, {}, &unable, {}},
        {"a browser client with its bit", {{daveInBrowser, 0x1}}, {}, nullptr, {}},
        {"the phone bridge", {{phone, 0}}, {}, nullptr, {}},
        {"an old desktop client", {{dave, 0x4}}, {}, &tooOld, {{"dave", "systemmessage"}}},
        {"an old application", {{dave, 0x4}}, {{"dave", 1}}, &tooOld, {{"dave", "updateneeded"}}},
        {"two old clients", {{dave, 0x4}, {erin, 0x4}}, {{"erin", 2}}, &tooOld,
         {{"dave", "systemmessage"}, {"erin", "updateneeded"}}},
        {"an old client and one without", {{dave, 0x4}, {erin, 0}}, {}, &unable, {{"dave", "systemmessage"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShareMeeting m;
        for (const auto& [u, features] : c.others) {
            m.present.insert(u);
            m.featuresOf[u.id()] = features;
        }
        for (const auto& [account, kind] : c.kinds)
            for (const auto& [u, features] : c.others)
                if (u.account_name() == account) m.kindOf[u.id()] = kind;
        // alice's share makes her drawing, which looks at the clients at once; bob watches.
        ASSERT_TRUE(m.at(m.alice).CreateAnnotationModel(m.Share()));
        ASSERT_TRUE(m.at(m.bob).CreateAnnotationModel(m.Share()));
        m.Pump();
        EXPECT_TRUE(m.warnings.empty()) << "no box before a tool is taken up";
        std::vector<std::pair<std::string, std::string>> noted;
        for (const auto& n : m.notes) {
            EXPECT_EQ(n.from, m.alice) << "bob leaves the notes to alice, who sees drawings and is lower";
            noted.emplace_back(n.to.account_name(), n.subject);
            if (n.subject == "updateneeded") EXPECT_EQ(n.body, oldApp);
            if (n.subject == "systemmessage")
                EXPECT_EQ(n.body.rfind("You may not be able to see screen share annotations because you are using an "
                                       "old version of Zumi. Please update to the newest version here: https://",
                                       0),
                          0u)
                    << n.body;
        }
        std::sort(noted.begin(), noted.end());  // in the UIDs' order, which the test does not fix
        EXPECT_EQ(noted, c.notes);

        m.at(m.alice).CheckAnnotationWarning();
        m.Pump();
        if (!c.warning) {
            EXPECT_TRUE(m.warnings.empty()) << m.warnings.front().text;
            continue;
        }
        ASSERT_EQ(m.warnings.size(), 1u);
        EXPECT_EQ(m.warnings[0].who, m.alice);
        EXPECT_EQ(m.warnings[0].title, "Annotation Warning");
        EXPECT_EQ(m.warnings[0].text, *c.warning);
        // Once a meeting: the next tool says nothing.
        m.at(m.alice).CheckAnnotationWarning();
        m.Pump();
        EXPECT_EQ(m.warnings.size(), 1u);
    }
}

TEST(AppShareManager, TheDrawingWarningComesAgainOnlyInTheNextMeeting) {
    ShareMeeting m;
    const UID dave("dave", "zumi.com", "desk");
    m.present.insert(dave);
    m.featuresOf[dave.id()] = 0;
    m.inMeeting = false;
    m.at(m.alice).CheckAnnotationWarning();
    m.Pump();
    EXPECT_TRUE(m.warnings.empty()) << "outside a meeting";
    m.inMeeting = true;
    m.at(m.alice).CheckAnnotationWarning();
    m.at(m.alice).CheckAnnotationWarning();
    m.Pump();
    EXPECT_EQ(m.warnings.size(), 1u);
    // One leaves: the same meeting, no new box.
    m.present.erase(m.carol);
    m.at(m.alice).OnMeetingState(m.carol, 5);
    m.at(m.alice).CheckAnnotationWarning();
    m.Pump();
    EXPECT_EQ(m.warnings.size(), 1u);
    // Everybody has left; in the next meeting dave is there again.
    for (const UID& u : {m.bob, dave}) {
        m.present.erase(u);
        m.at(m.alice).OnMeetingState(u, 5);
    }
    m.present.insert(dave);
    m.at(m.alice).OnMeetingState(dave, 3);
    m.at(m.alice).CheckAnnotationWarning();
    m.Pump();
    EXPECT_EQ(m.warnings.size(), 2u);
}

}  // namespace appshare_manager_test
