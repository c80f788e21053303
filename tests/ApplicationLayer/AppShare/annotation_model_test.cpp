// Three app-share managers (alice shares, bob and carol watch) whose drawings talk through the
// real type-1 receivers: every envelope is serialised, carried by an in-memory wire and parsed
// by the receiving manager's processor. Delays run on the test's virtual clock.
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "Tools/dispatch/dispatch.h"
#include "ApplicationLayer/AppShare/AnnotationProxy.h"
#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Tools/Text/TextPatch.h"

namespace annotation_model_test {

using namespace zmt::appshare;
using namespace zmt::appshare::annotation;
namespace pb = zmt::appshare::annotation::proto;

// The full JID, resource included, because an item's id names its author by this form.
std::string Jid(const UID& u) { return u.jid()->full(); }

// Everything runs on the test's thread: posted work runs inside the call, sends wait in `wire`,
// delays wait in `tasks`, and none of it moves until a test calls Pump or Advance. The links built
// in Make capture `this`, so the object has to stay where it was constructed.
class DrawingMeeting {
public:
    // One entry for each send call, however many recipients it names, so counting entries counts
    // messages and not deliveries.
    struct Sent {
        UID from;
        std::vector<UID> to;
        pb::ItemOperationWrapper wrapper;
    };

    DrawingMeeting() {
        alice = UID("alice", "zumi.com", "desk");
        bob = UID("bob", "zumi.com", "desk");
        carol = UID("carol", "zumi.com", "desk");
        present = {alice, bob, carol};
        for (const UID& u : {alice, bob, carol}) Make(u);
    }

    // Throws std::out_of_range for a UID that has no manager, so the outsiders some tests invent
    // can be senders but never receivers.
    CAppShareManager& at(const UID& u) { return *managers.at(u.id()); }
    // The owner and index here must match what Op writes into feed_owner and feed_id, or hand-made
    // operations would address another share.
    U_Feed_ID_type Share() const { return {alice, 17}; }
    std::shared_ptr<CAnnotationModel> Model(const UID& u) { return at(u).FindAnnotationModel(Share()); }
    // The sharer's share makes his drawing, each viewer's window his.
    void OpenShare(std::set<UID> viewers = {}) {
        if (viewers.empty()) viewers = {bob, carol};
        // Creating a viewer's drawing sends the sharer a list request, which the Pump below
        // delivers. The answer is a delayed task, so it is still pending on return: a test that
        // advances less than two seconds sees only what the live operations carried.
        at(alice).CreateAnnotationModel(Share());
        for (const UID& v : viewers) at(v).CreateAnnotationModel(Share());
        Pump();
    }
    void Pump() {
        // Each frame is taken off before it runs, because a delivery may send in its turn. Those
        // frames go to the back and are carried in the same call, so one Pump takes an operation
        // from viewer to sharer and on to the other viewers.
        while (!wire.empty()) {
            auto f = std::move(wire.front());
            wire.pop_front();
            f();
        }
    }
    // Runs what falls due within the next span of virtual time, in order.
    void Advance(uint64_t us) {
        // The end of the span is inclusive: a task due exactly at `until` still runs. From 0,
        // Advance(500000) therefore fires a 500 ms delay, which several tests rely on.
        const uint64_t until = now + us;
        for (;;) {
            // Pumped before each look at the tasks, since a delivery may schedule one that falls
            // due within this same span.
            Pump();
            auto it = tasks.begin();
            if (it == tasks.end() || it->first > until) break;
            // The clock stands at the task's own due time while it runs, so a further delay counts
            // from there. In an Advance(1000000) from 0, a task due at 500000 that asks for
            // another 500000 gets its second run at 1000000, in the same call.
            now = it->first;
            auto task = std::move(it->second);
            tasks.erase(it);
            task();
        }
        // The clock reaches the end of the span even when nothing was due, so that successive
        // calls add up.
        now = until;
        Pump();
    }
    // `from` is the sender as the connection knows him, while the originator inside `w` is only
    // what the message claims. Tests set the two apart to forge an origin.
    void Deliver(const UID& to, const UID& from, const pb::ItemOperationWrapper& w) {
        at(to).AnnotationProcessor()->ProcessBytes(from, w.SerializeAsString());
    }
    // Operations the sharer passes on count as his, whoever drew them. The result is a copy and
    // stays valid while more is sent.
    std::vector<Sent> SentBy(const UID& u, pb::ItemOperationWrapper::OperationCase c) {
        std::vector<Sent> out;
        for (auto& s : sent)
            if (s.from == u && s.wrapper.operation_case() == c) out.push_back(s);
        return out;
    }
    // What every participant's drawing holds, as one comparable text.
    static std::string Picture(const std::shared_ptr<CAnnotationModelInterface>& m) {
        // A missing drawing reads "(none)" and an empty one reads as no text, so the two never
        // compare equal. Coordinates are cut to whole numbers: two points that differ only in the
        // fraction look the same here.
        std::string out;
        if (!m) return "(none)";
        for (auto& item : m->GetItems()) {
            out += item->id.jid + "/" + std::to_string(item->id.model) + "/" + std::to_string(item->id.sequence) + " z" +
                   std::to_string(item->zOrder) + (item->bakedIn ? " baked" : "");
            if (auto* line = dynamic_cast<CAnnotationLine*>(item.get())) {
                out += " line " + std::to_string(line->color) + ":";
                for (auto& p : line->points) out += " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
            } else if (auto* text = dynamic_cast<CAnnotationText*>(item.get())) {
                // Both conversions work on whole characters, and the result of the first is
                // dereferenced unchecked, so an item's text must be valid UTF-16 by the time it is
                // pictured.
                out += " text '" + zumi::text::Utf8FromCodePoints(*zumi::text::CodePointsFromUtf16(text->text)) + "'";
            }
            out += "\n";
        }
        return out;
    }
    // Call it after Pump or Advance, as frames still on the wire would show up as differences. A
    // failure is reported at these lines and not at the caller's, hence `what`.
    void ExpectAllEqual(const std::string& what) {
        const std::string sharer = Picture(Model(alice));
        EXPECT_EQ(Picture(Model(bob)), sharer) << what;
        EXPECT_EQ(Picture(Model(carol)), sharer) << what;
    }

    UID alice, bob, carol;
    // Read anew at each query, so a participant added in the middle of a test counts from then on.
    std::set<UID> present;
    std::deque<std::function<void()>> wire;
    std::vector<Sent> sent;
    std::map<uint64_t, std::shared_ptr<CAppShareManager>> managers;
    uint64_t now = 0;
    // Keyed by absolute due time in virtual microseconds. A multimap keeps tasks with equal times
    // in the order they were added.
    std::multimap<uint64_t, std::function<void()>> tasks;
    std::vector<std::pair<UID, AppSharePack::CursorEntry>> cursors;
    UID recorder;

private:
    void Make(const UID& u) {
        CAppShareManager::Links l;
        l.registerWithProcess = false;
        l.self = [u] { return u; };
        // Leaves out the one who asks: each manager sees the others as its participants.
        l.participants = [this, u] {
            std::vector<UID> out;
            for (const UID& p : present)
                if (p != u) out.push_back(p);
            return out;
        };
        l.peerConnected = [](const UID&) { return true; };
        l.startDisallowed = [] { return false; };
        // Running the work at once removes any thread to wait for, which is what lets the tests
        // check results straight after a call.
        l.post = [](std::function<void()> work) { work(); };
        l.modelHooks.self = [u] { return u; };
        l.modelHooks.net.resendThread = false;
        l.makeAnnotationModel = [this, u](const U_Feed_ID_type& feed) {
            CAnnotationModel::Links a;
            a.self = [u] { return u; };
            // Logs the message first, then queues one delivery per recipient with a manager; the
            // others appear in `to` and receive nothing. Queueing keeps a receiver from running
            // inside the sender's call. The message is captured by value because it must outlast
            // that call.
            a.send = [this, u](const std::vector<UID>& to, const pb::ItemOperationWrapper& w, bool) {
                sent.push_back({u, to, w});
                for (const UID& t : to)
                    if (managers.count(t.id())) wire.push_back([this, t, u, w] { Deliver(t, u, w); });
            };
            // Turns the relative delay into an absolute due time, which Advance compares with its
            // end.
            a.after = [this](uint64_t delay, std::function<void()> task) { tasks.emplace(now + delay, std::move(task)); };
            a.showCursor = [this](const UID& owner, const AppSharePack::CursorEntry& e) { cursors.push_back({owner, e}); };
            a.capable = [](const UID&) { return true; };
            a.sendPack = [](const UID&, const std::shared_ptr<PackBuffer>&) {};
            // Derived from the id instead of drawn, so a participant gets the same value at each
            // call; the cast keeps the low 16 bits.
            a.random = [u] { return uint16_t(u.id() * 7 + 3); };
            a.conference.recorder = [this] { return recorder; };
            return CAnnotationModel::Create(feed, std::move(a));
        };
        auto m = CAppShareManager::Make(std::move(l));
        m->Init();
        managers[u.id()] = m;
    }
};

// `seq` is the author's running count of operations, with 0 for an unsequenced one, and it counts
// within `session`: another session may start again at 1. Tests use this to add operations without
// continuing an earlier count.
pb::ItemOperationWrapper Op(const UID& owner, uint32_t seq, int32_t session = 5) {
    pb::ItemOperationWrapper w;
    w.set_feed_owner(owner.id());
    w.set_feed_id(17);
    w.set_sequence(seq);
    w.set_instance(session);
    return w;
}

// `seq` orders the operation and `number` names the item, and the two need not agree. The same
// session goes into the envelope and into the item's id, so a later update must repeat both
// `number` and `session` to reach this line.
pb::ItemOperationWrapper InsertLineOp(const UID& owner, const UID& author, uint32_t seq, uint16_t number,
                                      int points = 0, int32_t session = 5) {
    auto w = Op(owner, seq, session);
    auto* line = w.mutable_insert()->mutable_line();
    line->mutable_id()->set_jid(Jid(author));
    line->mutable_id()->set_number(number);
    line->mutable_id()->set_instance(session);
    line->set_z_order(1);
    line->set_color(0xFFDE0304);
    for (int i = 0; i < points; ++i) {
        auto* p = line->add_points();
        // Wraps at 1000, so even a 100,000-point line stays within small coordinates.
        p->set_x(float(i % 1000));
        p->set_y(1);
    }
    return w;
}

// Follows one stroke from bob to alice and from her to carol, checking at each hop who is
// addressed and what is carried.
TEST(AnnotationModel, ALineDrawnByAViewerIsEqualEverywhereAndLeavesAsOneSegment) {
    DrawingMeeting m;
    m.OpenShare();
    auto bob = m.at(m.bob).GetAnnotationModelProxy(m.Share());
    auto line = bob->InsertLine(0xFF0000FF, false);
    EXPECT_EQ(line->zOrder, 1.0f) << "the first item of an empty drawing";
    line->points = {{1, 1}, {10, 10}};
    bob->UpdateLine(*line);
    m.Advance(200000);
    line->points.push_back({20, 20});
    line->points.push_back({30, 25});
    bob->UpdateLine(*line);
    // The clock now stands at 600000. The first extension was made at 0 and the second at 200000,
    // so the delay must run from the first: were it restarted by the second, it would end at
    // 700000 and nothing would have left yet.
    m.Advance(400000);
    const auto segments = m.SentBy(m.bob, pb::ItemOperationWrapper::kUpdate);
    ASSERT_EQ(segments.size(), 1u) << "two extensions within 500 ms leave together";
    EXPECT_EQ(segments[0].to, std::vector<UID>{m.alice}) << "a viewer sends to the sharer alone";
    // Two points from the first update and two from the second: the segment holds all that had not
    // been sent.
    EXPECT_EQ(segments[0].wrapper.update().extend_line().points_size(), 4);
    m.ExpectAllEqual("after the stroke");
    // 4278190335 is 0xFF0000FF, the colour bob chose, in decimal.
    EXPECT_NE(DrawingMeeting::Picture(m.Model(m.carol)).find("line 4278190335: 1,1 10,10 20,20 30,25"), std::string::npos)
        << DrawingMeeting::Picture(m.Model(m.carol));
    // The sharer passes it on to carol only, naming bob.
    const auto forwarded = m.SentBy(m.alice, pb::ItemOperationWrapper::kUpdate);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].to, std::vector<UID>{m.carol});
    // The frame reaches carol from alice, so without this field nothing would tell her that the
    // operation is bob's.
    EXPECT_EQ(forwarded[0].wrapper.originator(), m.bob.id());
    // A later item stacks on top of every item present, received ones included.
    EXPECT_EQ(m.at(m.alice).GetAnnotationModelProxy(m.Share())->InsertLine(0, false)->zOrder, 2.0f);
}

TEST(AnnotationModel, TextsTravelAsPatchesAndARestoredTextSendsAnEmptyOne) {
    DrawingMeeting m;
    m.OpenShare();
    auto alice = m.at(m.alice).GetAnnotationModelProxy(m.Share());
    auto text = alice->InsertText({40, 50}, 0xFFDE0304, false);
    // The é is one UTF-16 unit and two UTF-8 bytes, the emoji two units and four bytes. Counting
    // positions in the wrong unit would misplace whatever follows them.
    text->text = u"caf\u00e9 \U0001F600 typed";
    alice->UpdateText(*text);
    m.Advance(500000);
    m.ExpectAllEqual("typed");
    EXPECT_NE(DrawingMeeting::Picture(m.Model(m.bob)).find("text 'caf\xC3\xA9 \xF0\x9F\x98\x80 typed'"), std::string::npos);
    // Forgets the first patch, so that the count below covers only the edit and its undoing.
    m.sent.clear();
    text->text = u"caf\u00e9 \U0001F600 typed more";
    alice->UpdateText(*text);
    text->text = u"caf\u00e9 \U0001F600 typed";
    alice->UpdateText(*text);
    m.Advance(500000);
    const auto patches = m.SentBy(m.alice, pb::ItemOperationWrapper::kUpdate);
    // A message leaves although the text ends as it began; the empty patch stands for "no change".
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].wrapper.update().text_string().patch(), "") << "typed and restored within 500 ms";
    m.ExpectAllEqual("restored");
}

TEST(AnnotationModel, AnAuthorsOperationsTakeEffectInHisOrder) {
    DrawingMeeting m;
    m.OpenShare();
    // Committing straight to the hub's model leaves out the wire on the way in, so the test
    // decides the exact order of arrival. What the hub passes on still travels by the wire.
    auto hub = m.Model(m.alice);
    // 5 first: applied; 3: stale, dropped; 7: held; 6: applied and 7 follows.
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 5, 1));
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 3, 2));
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 7, 4));
    EXPECT_EQ(hub->GetItems().size(), 1u);
    EXPECT_EQ(hub->HeldOperationCount(), 1u);
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 6, 3));
    const auto items = hub->GetItems();
    ASSERT_EQ(items.size(), 3u);
    // Numbers 1, 3 and 4 came with operations 5, 6 and 7. Number 2 is absent because operation 3
    // was stale.
    EXPECT_EQ(items[0]->id.sequence, 1);
    EXPECT_EQ(items[1]->id.sequence, 3);
    EXPECT_EQ(items[2]->id.sequence, 4);
    EXPECT_EQ(hub->HeldOperationCount(), 0u);
    // Unsequenced inserts, clears and deletes change nothing.
    auto unsequenced = InsertLineOp(m.alice, m.bob, 0, 9);
    hub->CommitOperation(m.bob, unsequenced);
    auto clear = Op(m.alice, 0);
    clear.mutable_clear_all();
    hub->CommitOperation(m.bob, clear);
    EXPECT_EQ(hub->GetItems().size(), 3u);
    m.Pump();
    // bob's own drawing never made these: carol's, through the hub, equals the hub's.
    EXPECT_EQ(DrawingMeeting::Picture(m.Model(m.carol)), DrawingMeeting::Picture(hub)) << "forwarded in the author's order";
}

TEST(AnnotationModel, ListRequestsWithinTwoSecondsAreAnsweredOnce) {
    DrawingMeeting m;
    m.at(m.alice).CreateAnnotationModel(m.Share());
    // Nothing pumps the wire before bob's drawing is made, so whatever alice sends for this line
    // arrives once he has one. The list may then name an item he already holds, and it must not
    // appear twice.
    m.at(m.alice).GetAnnotationModelProxy(m.Share())->InsertLine(1, false);
    m.at(m.bob).CreateAnnotationModel(m.Share());  // asks for the list
    m.Advance(1000000);
    m.at(m.carol).CreateAnnotationModel(m.Share());
    auto request = Op(m.alice, 0);
    request.mutable_request_all();
    m.Deliver(m.alice, m.bob, request);
    // Bob first asked at 0 and the later requests came at 1000000, so the clock is now at 1999999.
    // That the list leaves one microsecond later shows the wait runs from the first request and is
    // not extended by the others.
    m.Advance(999999);
    EXPECT_TRUE(m.SentBy(m.alice, pb::ItemOperationWrapper::kItemList).empty());
    m.Advance(1);
    const auto lists = m.SentBy(m.alice, pb::ItemOperationWrapper::kItemList);
    ASSERT_EQ(lists.size(), 1u);
    // Compared as sets, since the order of the recipients does not matter.
    EXPECT_EQ(std::set<UID>(lists[0].to.begin(), lists[0].to.end()), (std::set<UID>{m.bob, m.carol}));
    m.ExpectAllEqual("the list merged into the viewers' drawings");
}

TEST(AnnotationModel, ALateViewerGetsWhatWasDrawnBeforeHim) {
    DrawingMeeting m;
    m.OpenShare({m.bob});
    auto bob = m.at(m.bob).GetAnnotationModelProxy(m.Share());
    auto line = bob->InsertLine(7, false);
    line->points = {{5, 5}, {50, 50}};
    bob->UpdateLine(*line);
    // Lets the 500 ms delay of the extension run out, so the sharer holds the points before carol
    // asks for the list.
    m.Advance(500000);
    m.at(m.carol).CreateAnnotationModel(m.Share());  // asks for the list
    m.Advance(2000000);
    m.ExpectAllEqual("carol came late");
}

TEST(AnnotationModel, BakeInMarksNewItemsOnEverySideIncludingTheAuthors) {
    DrawingMeeting m;
    m.OpenShare();
    // Set on the sharer's drawing alone. Bob inserts a plain line, so the mark on his own copy can
    // only have come back from the hub.
    m.Model(m.alice)->SetBakeIn(true);
    m.at(m.bob).GetAnnotationModelProxy(m.Share())->InsertLine(3, false);
    m.Pump();
    m.ExpectAllEqual("baked in");
    EXPECT_NE(DrawingMeeting::Picture(m.Model(m.bob)).find("baked"), std::string::npos);
}

TEST(AnnotationModel, AnyoneClearsOrDeletesButOnlyTheAuthorExtends) {
    DrawingMeeting m;
    m.OpenShare();
    auto bob = m.at(m.bob).GetAnnotationModelProxy(m.Share());
    auto line = bob->InsertLine(7, false);
    // The line must have reached the sharer first; otherwise the extension would fail for want of
    // an item and prove nothing about authorship.
    m.Pump();
    // carol, through the hub, tries to extend bob's line.
    pb::ItemOperationWrapper extend = Op(m.alice, 1, 99);
    auto* u = extend.mutable_update();
    u->mutable_id()->set_jid(line->id.jid);
    u->mutable_id()->set_number(line->id.sequence);
    u->mutable_id()->set_instance(line->id.model);
    u->mutable_extend_line()->add_points()->set_x(3);
    m.Deliver(m.alice, m.carol, extend);
    m.Pump();
    // Only x was set, so y is the protobuf default of 0. Bob's line has no points, so an accepted
    // extension would print as ": 3,0".
    EXPECT_EQ(DrawingMeeting::Picture(m.Model(m.alice)).find(": 3,0"), std::string::npos);
    EXPECT_TRUE(m.SentBy(m.alice, pb::ItemOperationWrapper::kUpdate).empty()) << "not passed on";
    // Carol is not the author here either, yet the deletion goes through the sharer and empties
    // bob's drawing too.
    m.at(m.carol).GetAnnotationModelProxy(m.Share())->DeleteItem(line->id);
    m.Pump();
    EXPECT_TRUE(m.Model(m.bob)->GetItems().empty());
    m.ExpectAllEqual("deleted by carol");
}

// Each row is sent by a peer as the wire would carry it and must leave every drawing as it was.
TEST(AnnotationModel, HostilePeersStayBoundedAndChangeNothing) {
    DrawingMeeting m;
    m.OpenShare();
    UID mallory("mallory", "zumi.com", "desk");
    // As a participant she passes any check of who is in the meeting, so her row tests the forged
    // origin itself. She has no manager and only sends.
    m.present.insert(mallory);
    const std::string before = DrawingMeeting::Picture(m.Model(m.bob));

    struct Row {
        const char* name;
        std::function<void()> send;
    };
    // The rows share one meeting, so each must leave no trace for the next. Item numbers differ
    // from row to row, which keeps a refusal from being mistaken for a duplicate id.
    const Row rows[] = {
        {"to bob's viewer drawing from a non-owner",
         [&] { m.Deliver(m.bob, m.carol, InsertLineOp(m.alice, m.carol, 1, 1)); }},
        {"a forged origin from a non-owner",
         [&] {
             auto w = InsertLineOp(m.alice, m.alice, 1, 2);
             w.set_originator(m.alice.id());
             m.Deliver(m.bob, mallory, w);
         }},
        {"feed 256",
         [&] {
             auto w = InsertLineOp(m.alice, m.alice, 1, 3);
             w.set_feed_id(256);
             m.Deliver(m.bob, m.alice, w);
         }},
        {"an unknown owner", [&] {
             auto w = InsertLineOp(m.alice, m.alice, 1, 4);
             w.set_feed_owner(0x7777777777ull);
             m.Deliver(m.bob, m.alice, w);
         }},
        {"a camera feed", [&] {
             auto w = InsertLineOp(m.alice, m.alice, 1, 5);
             w.set_feed_id(2);
             m.Deliver(m.bob, m.alice, w);
         }},
        {"a non-participant to the sharer", [&] {
             UID stranger("stranger", "zumi.com", "desk");
             m.Deliver(m.alice, stranger, InsertLineOp(m.alice, stranger, 1, 6));
         }},
        {"a text that is not UTF-8", [&] {
             auto w = Op(m.alice, 1);
             auto* t = w.mutable_insert()->mutable_text();
             t->mutable_id()->set_jid(Jid(m.alice));
             // 0xC3 opens a two-byte sequence, but "(" is no continuation byte. The explicit
             // length passes exactly these two bytes.
             t->set_text(std::string("\xC3(", 2));
             m.Deliver(m.bob, m.alice, w);
         }},
    };
    for (const auto& row : rows) {
        row.send();
        m.Pump();
        EXPECT_EQ(DrawingMeeting::Picture(m.Model(m.bob)), before) << row.name;
        EXPECT_EQ(DrawingMeeting::Picture(m.Model(m.alice)), before) << row.name;
    }
    // 256 cut to eight bits is 0, so a feed number narrowed without a range check would have left
    // a drawing under index 0.
    EXPECT_EQ(m.at(m.bob).FindAnnotationModel({m.alice, 0}), nullptr) << "no drawing made for what names no share";
}

// Stacking orders as bob sends them (item numbers 1, 2, ...), and the numbers of the items as
// every side must draw them, lowest first.
TEST(AnnotationModel, AStackingOrderThatIsNoNumberLiesBeneathAndTheRestKeepTheirOrder) {
    // NaN compares false with every number, so a plain `<` on stacking orders is not the strict
    // weak ordering that sorting needs; the rows check that the neighbours of a NaN are still
    // sorted.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        std::vector<float> z;
        std::vector<int> drawn;
    };
    // A NaN ranks level with minus infinity, and equals keep the order of their ids. In the last
    // row items 1 (NaN), 3 (-inf) and 5 (NaN) tie at the bottom, followed by 4 (z 3) and 2 (inf).
    const Row rows[] = {
        {"numbers only", {0, 2, 5, 1}, {1, 4, 2, 3}},
        {"one NaN between them", {0, 2, nan, 1}, {3, 1, 4, 2}},
        {"NaNs first and last, infinities", {nan, inf, -inf, 3, nan}, {1, 3, 5, 4, 2}},
    };
    for (const auto& row : rows) {
        DrawingMeeting m;
        m.OpenShare();
        auto hub = m.Model(m.alice);
        for (size_t i = 0; i < row.z.size(); ++i) {
            auto w = InsertLineOp(m.alice, m.bob, uint32_t(i + 1), uint16_t(i + 1));
            w.mutable_insert()->mutable_line()->set_z_order(row.z[i]);
            hub->CommitOperation(m.bob, w);
        }
        m.Pump();
        // Bob is left out: the operations were committed in his name at the hub, and the hub does
        // not send an author his own.
        for (const UID& u : {m.alice, m.carol}) {
            std::vector<int> drawn;
            for (auto& item : m.Model(u)->GetItems()) drawn.push_back(item->id.sequence);
            EXPECT_EQ(drawn, row.drawn) << row.name << " on " << u.ToString();
        }
        // What the sharer draws next goes on top of every numbered item.
        float top = -inf;
        for (float z : row.z)
            if (!std::isnan(z)) top = std::max(top, z);
        EXPECT_EQ(hub->GetTopZOrder(), top) << row.name;
        // Not strictly greater, because above infinity there is no room: inf + 1 is still inf. The
        // insertion adds an item, so it has to come after the comparison of the drawn order.
        EXPECT_GE(hub->InsertLine(0xFF000000, false)->zOrder, top) << row.name;
    }
}

// carol draws a line under the address she writes for herself, then extends it: the hub takes
// the extension when that address is hers, whatever the case of her account and domain.
TEST(AnnotationModel, TheAuthorsOwnAddressInAnotherCaseStillExtendsHisLine) {
    struct Row {
        const char* name;
        std::string creator;
        bool extended;
    };
    // Account and domain match without regard to case, the resource only exactly. Each row's
    // insert is accepted, even with a foreign or empty creator; only the extension depends on the
    // address.
    const Row rows[] = {
        {"as the server writes it", "carol@zumi.com/desk", true},
        {"account and domain in capitals", "Carol@ZUMI.com/desk", true},
        {"her resource in another case", "carol@zumi.com/Desk", false},
        {"bob's address", "bob@zumi.com/desk", false},
        {"no address", "", false},
    };
    for (const auto& row : rows) {
        DrawingMeeting m;
        m.OpenShare();
        auto hub = m.Model(m.alice);
        // Operation 1 inserts item 4 with one point, and operation 2 below names the same number
        // and session 31. An accepted extension thus gives two points and a refused one leaves
        // one.
        auto insert = InsertLineOp(m.alice, m.carol, 1, 4, 1, 31);
        insert.mutable_insert()->mutable_line()->mutable_id()->set_jid(row.creator);
        hub->CommitOperation(m.carol, insert);
        pb::ItemOperationWrapper extend = Op(m.alice, 2, 31);
        auto* u = extend.mutable_update();
        u->mutable_id()->set_jid(row.creator);
        u->mutable_id()->set_number(4);
        u->mutable_id()->set_instance(31);
        auto* p = u->mutable_extend_line()->add_points();
        p->set_x(7);
        p->set_y(8);
        hub->CommitOperation(m.carol, extend);
        m.Pump();
        for (const UID& u : {m.alice, m.bob}) {
            const auto items = m.Model(u)->GetItems();
            ASSERT_EQ(items.size(), 1u) << row.name << " on " << u.ToString();
            EXPECT_EQ(static_cast<CAnnotationLine&>(*items[0]).points.size(), row.extended ? 2u : 1u)
                << row.name << " on " << u.ToString();
        }
    }
}

TEST(AnnotationModel, FloodsAreCutAtTheirBounds) {
    DrawingMeeting m;
    m.OpenShare();
    auto hub = m.Model(m.alice);
    // 10,000 operations after a gap: at most 256 held.
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 1, 0));
    // Sequence 2 is skipped, so none of these can be applied yet: each would have to be held until
    // it arrives.
    for (uint32_t s = 3; s < 10003; ++s) {
        pb::ItemOperationWrapper w = Op(m.alice, s);
        w.mutable_clear_all();
        hub->CommitOperation(m.bob, w);
    }
    EXPECT_EQ(hub->HeldOperationCount(), CAnnotationModel::kMaxHeldOperations);
    // The gap closes: what was held drains in a loop, with no deep recursion.
    hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 2, 1));
    // Reaching 0 shows that the held operations were the earliest ones, 3 to 258, since a run
    // starting later would still wait. They are all clears, so the drawing is empty again and the
    // count of one item below is carol's line alone.
    EXPECT_EQ(hub->HeldOperationCount(), 0u);
    m.Pump();

    // A 100,000-point line keeps 20,000.
    hub->CommitOperation(m.carol, InsertLineOp(m.alice, m.carol, 1, 1, 100000));
    m.Pump();
    // Carol's own drawing never receives the line sent in her name, so it is not checked here.
    for (const UID& u : {m.alice, m.bob}) {
        auto items = m.Model(u)->GetItems();
        ASSERT_EQ(items.size(), 1u) << u.ToString();
        EXPECT_EQ(static_cast<CAnnotationLine&>(*items[0]).points.size(), CAnnotationModel::kMaxLinePoints);
    }
    // A 1 MiB patch is dropped.
    auto text = m.at(m.carol).GetAnnotationModelProxy(m.Share())->InsertText({0, 0}, 0, false);
    m.Pump();
    // Session 77 starts a count of its own, so sequence 1 is in order and cannot be the reason for
    // the drop.
    pb::ItemOperationWrapper patch = Op(m.alice, 1, 77);
    auto* u = patch.mutable_update();
    u->mutable_id()->set_jid(text->id.jid);
    u->mutable_id()->set_number(text->id.sequence);
    u->mutable_id()->set_instance(text->id.model);
    // The header's 1048576 is 1 << 20, the true length of the insertion. The patch is consistent
    // in itself, which leaves its size as the ground for refusal.
    u->mutable_text_string()->set_patch("@@ -0,0 +1,1048576 @@\n+" + std::string(1 << 20, 'x') + "\n");
    hub->CommitOperation(m.carol, patch);
    m.Pump();
    EXPECT_EQ(DrawingMeeting::Picture(m.Model(m.alice)).find("xxxx"), std::string::npos);
    // More than 2,000 items: the rest are dropped.
    for (uint32_t s = 0; s < 2100; ++s)
        hub->CommitOperation(m.bob, InsertLineOp(m.alice, m.bob, 1 + s, uint16_t(100 + s), 0, 6));
    // Carol's line and text already take two places, so the limit is reached before the 2,100
    // inserts are through. They use session 6 because bob's count in session 5 is already past 1.
    EXPECT_EQ(hub->GetItems().size(), CAnnotationModel::kMaxItems);
    m.Pump();
    // carol's own drawing lacks the line she sent the hub (the sender gets nothing back).
    EXPECT_EQ(m.Model(m.carol)->GetItems().size(), CAnnotationModel::kMaxItems - 1) << "what the hub passed on";
}

TEST(AnnotationModel, TheSharersCursorReachesTheViewersUI) {
    DrawingMeeting m;
    m.OpenShare();
    // Sequence 0 is enough here: a cursor takes effect unsequenced, unlike an insert, a clear or a
    // delete.
    auto w = Op(m.alice, 0);
    w.mutable_cursor_info()->set_x(10.9f);
    w.mutable_cursor_info()->set_y(-3.7f);
    m.Deliver(m.bob, m.alice, w);
    ASSERT_EQ(m.cursors.size(), 1u);
    EXPECT_EQ(m.cursors[0].first, m.alice);
    EXPECT_EQ(m.cursors[0].second.state, 9999) << "no state: 9999";
    EXPECT_EQ(m.cursors[0].second.feedIndex, 17);
}

// Converting a float outside the range of int32_t is undefined in C++, so the position has to be
// limited before the cast. 3e9 exceeds the maximum of 2147483647 and becomes that maximum, NaN
// becomes 0, and ordinary values are cut toward zero: -3.7 gives -3.
TEST(AnnotationModel, ASharersCursorOutOfRangeIsClampedNotWrapped) {
    DrawingMeeting m;
    m.OpenShare();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y;
        int32_t wantX, wantY;
    } cases[] = {
        {10.9f, -3.7f, 10, -3},  // control: an ordinary position
        {3e9f, -3e9f, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
        {inf, -inf, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
        {std::nanf(""), 1e30f, 0, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty log, so the count of one below belongs to it alone.
        m.cursors.clear();
        auto w = Op(m.alice, 0);
        w.mutable_cursor_info()->set_x(c.x);
        w.mutable_cursor_info()->set_y(c.y);
        m.Deliver(m.bob, m.alice, w);
        ASSERT_EQ(m.cursors.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(m.cursors[0].second.x, c.wantX) << c.x;
        EXPECT_EQ(m.cursors[0].second.y, c.wantY) << c.y;
    }
}

TEST(AnnotationModel, ProxyCallbacksOutliveTheModelAndAProxyWithoutOneIsHarmless) {
    DrawingMeeting m;
    // Taken before bob has a drawing: calls on it then return empty results and send nothing, and
    // it finds the drawing once there is one.
    auto proxy = m.at(m.bob).GetAnnotationModelProxy(m.Share());
    EXPECT_EQ(proxy->InsertLine(1, false)->id.sequence, 0);
    EXPECT_TRUE(proxy->GetItems().empty());
    EXPECT_TRUE(m.sent.empty());
    int calls = 0;
    const int id = proxy->AddObserver([&] { ++calls; }, nullptr);
    m.OpenShare();
    m.at(m.alice).GetAnnotationModelProxy(m.Share())->InsertLine(1, false);
    m.Pump();
    const int afterFirst = calls;
    // Only growth is checked, here and below, because how many calls one change causes is not part
    // of the contract.
    EXPECT_GT(afterFirst, 0);
    // The observer was added through the proxy and is not added again, so it must survive the
    // removal of the model it was reporting on.
    m.at(m.bob).RemoveAnnotationModel(m.Share());
    m.at(m.bob).CreateAnnotationModel(m.Share());
    m.Advance(2000000);
    EXPECT_GT(calls, afterFirst) << "the re-created model still calls it";
    EXPECT_EQ(proxy->GetItems().size(), 1u) << "the list came back";
    // A callback whose queue has gone is never run; the inline one beside it still is.
    int late = 0;
    auto gone = std::make_shared<zmt::dispatch::sequential_queue>("annotation test queue");
    proxy->AddObserver([&] { ++late; }, gone);
    // This must drop the last owner of the queue. If the observer kept it alive, its callback
    // could still run and `late` would not stay 0.
    gone.reset();
    const int beforeGone = calls;
    m.at(m.alice).GetAnnotationModelProxy(m.Share())->InsertLine(2, false);
    m.Pump();
    EXPECT_GT(calls, beforeGone);
    EXPECT_EQ(late, 0);
    proxy->RemoveObserver(id);
    const int removed = calls;
    m.at(m.alice).GetAnnotationModelProxy(m.Share())->ClearAllItems();
    m.Pump();
    EXPECT_EQ(calls, removed);
}

TEST(AnnotationModel, ItemsNumberOnAndTheSessionIsNeverAllOnes) {
    CAnnotationModel::Links l;
    const UID me("dora", "zumi.com", "desk");
    l.self = [me] { return me; };
    l.send = [](const std::vector<UID>&, const pb::ItemOperationWrapper&, bool) {};
    l.after = [](uint64_t, std::function<void()>) {};
    // 65535 is all ones in 16 bits, the one value a session must not have; the model turns it into
    // 0.
    l.random = [] { return uint16_t(65535); };
    auto model = CAnnotationModel::Create({me, 17}, l);
    EXPECT_EQ(model->Session(), 0);
    // The declarators are initialised from left to right, so `a` is surely the earlier item and
    // the comparison of the numbers holds.
    auto a = model->InsertLine(1, false), b = model->InsertLine(1, false);
    EXPECT_EQ(b->id.sequence, a->id.sequence + 1);
    EXPECT_EQ(b->id.model, a->id.model);
}

// A browser participant numbers his feeds by the tail of his source names, not by the index
// this client gives them (his screen share, for one, is feed 100 here and "-v0" there): a
// viewer's drawing on his share names his number, and only his. The sharer's own number is
// kept whenever the name does not end in one.
TEST(AnnotationModel, DrawingOnABrowserParticipantsShareNamesHisOwnFeedNumber) {
    const UID me("bob", "zumi.com", "desk");
    const UID browser("dave", "zumi.com", "zumimeet-Abc"), desktop("erin", "zumi.com", "desk");
    struct Case {
        UID owner;
        uint8_t index;
        std::string source;
        uint32_t sent;
    };
    // The number is read after the "v" that follows the last dash, so "da-ve-v12" gives 12. It is
    // cut to eight bits: 300 - 256 = 44. A "v" without digits right after it gives 0, and a name
    // without that "v" keeps the index of 100.
    const Case cases[] = {
        {browser, 100, "dave-v0", 0},    {browser, 3, "dave-v3", 3},      {browser, 100, "da-ve-v12", 12},
        {browser, 100, "dave-v300", 44}, {browser, 100, "dave-vx1", 0},   {browser, 100, "dave-v", 0},
        {browser, 100, "dave-", 100},    {browser, 100, "dave", 100},     {browser, 100, "", 100},
        {desktop, 100, "erin-v0", 100},  // a desktop client's feed keeps this client's index
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " of " + c.owner.jid()->full());
        // Declared before the model because its send link holds references to both; they are
        // destroyed after it.
        std::vector<pb::ItemOperationWrapper> sent;
        std::vector<std::vector<UID>> to;
        CAnnotationModel::Links l;
        l.self = [me] { return me; };
        l.send = [&](const std::vector<UID>& recipients, const pb::ItemOperationWrapper& w, bool) {
            to.push_back(recipients);
            sent.push_back(w);
        };
        l.after = [](uint64_t, std::function<void()>) {};
        l.random = [] { return uint16_t(7); };
        // Answers for this case's share only, so a query with the wrong owner or index gets an
        // empty name and the index would be sent instead.
        l.conference.feedSourceName = [&c](const UID& owner, uint8_t index) {
            return owner == c.owner && index == c.index ? c.source : std::string();
        };
        auto model = CAnnotationModel::Create({c.owner, c.index}, l);
        model->InsertLine(0xFF00FF00, false);
        model->RequestItemList(true);
        // The insert and the list request are the only messages: a model made directly by Create
        // asks for no list by itself. Both kinds must carry the sharer's number.
        ASSERT_EQ(sent.size(), 2u);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].feed_id(), c.sent);
            EXPECT_EQ(sent[i].feed_owner(), c.owner.id());
            EXPECT_EQ(to[i], std::vector<UID>{c.owner}) << "a viewer sends to the sharer alone";
        }
    }
}

}  // namespace annotation_model_test
