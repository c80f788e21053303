/*
 * Exercises a two-level tree of rooms and participants together with the sorting proxy in front of
 * it. The table cases send core callbacks through an observer that queues closures on the Qt event
 * loop, flush them, then compare the proxy's rows as text, the count notifications and the number
 * of participant records. The later tests mostly call the model directly, to look at the record
 * addresses held in item roles, the signals sent on change or removal, and object lifetime.
 * Callbacks sent through the driver have no effect on the model until the queue is flushed.
 */
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/address_book/AddressbookModelObserver.h"

namespace breakout_model_test {

using namespace breakout;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kMain[] = "main@conference.localhost";
constexpr char kRoomA[] = "a@breakout.localhost";
constexpr char kRoomB[] = "b@breakout.localhost";

// Keeps each notification in arrival order, so a test can check both the running totals and that
// no extra call was made.
struct CountLog : BreakoutRoomsCountObserverInterface {
    void OnRoomsCountChanged(int count, bool added) override { calls.emplace_back(count, added); }
    std::vector<std::pair<int, bool>> calls;
};

// Runs the core's callbacks the way the program does: each one a closure on the Qt thread.
struct ObserverDriver {
    explicit ObserverDriver(BreakoutRoomsTreeModel* model)
        : observer(model, [](std::function<void()> fn) {
              // The queued connection defers the closure even though the caller is already on the
              // Qt thread. The target is qApp rather than the model, so destroying the model does
              // not cancel a closure that is still waiting.
              QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
          }) {}
    void Room(const std::string& jid, const std::string& name, bool main = false) { observer.OnAddRoom(jid, name, main); }
    void Join(const std::string& jid, const std::string& nick, const std::string& room, const std::string& role = "participant") {
        BreakoutRoomsParticipantInfo_t p;
        // The room goes into the uid and is also passed as its own argument; the record's other
        // fields keep their defaults.
        p.uid = room + "/" + nick;
        p.jid = jid;
        observer.OnAddParticipantToRoom(jid, nick, p, role, room);
    }
    void Leave(const std::string& jid, const std::string& room) { observer.OnRemoveParticipantFromRoom(jid, room); }
    void Rename(const std::string& jid, const std::string& nick) {
        BreakoutRoomsParticipantInfo_t p;
        observer.OnUpdateParticipant(jid, nick, p, "participant", "");
    }
    // Runs the waiting closures in the order they were posted. Expectations about the model belong
    // after this call.
    void Flush() { QCoreApplication::processEvents(); }
    BreakoutRoomsActivityObserver observer;
};

// The tree as the panel's proxy sorts it: "room[participant,...] room[...]".
std::string Shown(QAbstractItemModel& proxy) {
    std::ostringstream out;
    for (int r = 0; r < proxy.rowCount(); ++r) {
        const QModelIndex room = proxy.index(r, 0);
        roomInfo_t info;
        out << (r ? " " : "");
        // A top-level row with no readable room record prints as "?", so it spoils the comparison
        // instead of vanishing from the text.
        if (!BreakoutRoomsTreeModel::GetRoomInfoFromIndex(room, info)) {
            out << "?";
            continue;
        }
        // The table gives the main room an empty name, so the flag supplies its label.
        out << (info.isMainRoom ? "main" : info.name) << "[";
        for (int c = 0; c < proxy.rowCount(room); ++c) {
            participantInfo_t p;
            BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(proxy.index(c, 0, room), p);
            out << (c ? "," : "") << p.displayNick;
        }
        out << "]";
    }
    return out.str();
}

class BreakoutRoomsTreeModelTest : public QtTest {
protected:
    BreakoutRoomsTreeModelTest() {
        // Makes the proxy re-sort when source data changes, not just when sort() is called. The
        // rename case relies on this.
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
        proxy.sort(0, Qt::AscendingOrder);
        model.AddCountObserver(counts);
    }

    // Declared first and so destroyed last, because the testers, the proxy and the driver below
    // all refer to it.
    BreakoutRoomsTreeModel model;
    // Checks the model's signals and indexes as they happen. In Fatal mode an inconsistency aborts
    // the whole test program instead of failing one expectation.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    BreakoutRoomsSortFilterModel proxy;
    QAbstractItemModelTester proxyTester{&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::shared_ptr<CountLog> counts = std::make_shared<CountLog>();
    ObserverDriver core{&model};
};

// One row of the table: the callbacks to send, the text the proxy must then show, the exact
// notifications as (total after the change, added), and the number of participant records left.
// Rooms are not included in that last number.
struct EdgeCase {
    const char* name;
    std::function<void(ObserverDriver&)> steps;
    const char* shown;
    std::vector<std::pair<int, bool>> counts;
    size_t records;
};

class BreakoutRoomsModelEdgeCases : public BreakoutRoomsTreeModelTest,
                                    public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(BreakoutRoomsModelEdgeCases, EndsAsTheCoreLeftIt) {
    const EdgeCase& c = GetParam();
    // The steps mostly just queue work, so the flush that follows is what brings the model to its
    // final state.
    c.steps(core);
    core.Flush();
    EXPECT_EQ(c.shown, Shown(proxy));
    EXPECT_EQ(c.counts, counts->calls);
    EXPECT_EQ(c.records, model.participants.size());
    // Every row's record is the one the maps hold, and every record's row is under its room.
    for (const auto& [jid, p] : model.participants) {
        // Has to be an ASSERT: for a missing room, operator[] on the next line would insert an
        // empty entry and then dereference it.
        ASSERT_TRUE(model.rooms.count(p->roomJid)) << jid;
        EXPECT_TRUE(model.rooms[p->roomJid]->participants.count(jid)) << jid;
    }
    EXPECT_EQ(model.participants.size(), model.participantItems.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BreakoutRoomsModelEdgeCases,
    ::testing::Values(
        EdgeCase{"participant_of_an_unknown_room_gets_nothing_until_the_room_exists",
                 [](ObserverDriver& d) {
                     d.Join("bob@localhost/r", "Bob", kMain);
                     // Delivers the first Join while the model still has no rooms. The second Join
                     // must then work as if the first had left nothing in the way: one row and one
                     // record.
                     d.Flush();
                     d.Room(kMain, "", true);
                     d.Join("bob@localhost/r", "Bob", kMain);
                 },
                 "main[Bob]", {{1, true}}, 1},
        EdgeCase{"a second addition to the same room changes nothing",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Join("bob@localhost/r", "Bob", kMain);
                     // Same JID and room but a new nick: the row must go on showing "Bob", since
                     // this path does not act as a rename.
                     d.Join("bob@localhost/r", "Bobby", kMain);
                 },
                 "main[Bob]", {{1, true}}, 1},
        EdgeCase{"a move is one row under the new room",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Room(kRoomA, "Alpha");
                     d.Join("bob@localhost/r", "Bob", kMain);
                     d.Leave("bob@localhost/r", kMain);
                     d.Join("bob@localhost/r", "Bob", kRoomA);
                 },
                 "main[] Alpha[Bob]", {{1, true}, {2, true}}, 1},
        EdgeCase{"an addition to another room without a removal still leaves one row",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Room(kRoomA, "Alpha");
                     d.Join("bob@localhost/r", "Bob", kMain);
                     // No Leave comes first, so the model itself has to take Bob out of the main
                     // room. Otherwise the text would be "main[Bob] Alpha[Bob]".
                     d.Join("bob@localhost/r", "Bob", kRoomA);
                 },
                 "main[] Alpha[Bob]", {{1, true}, {2, true}}, 1},
        EdgeCase{"removing a room removes its rows and records and notifies once",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Room(kRoomA, "Alpha");
                     d.Join("bob@localhost/r", "Bob", kRoomA);
                     d.Join("carol@localhost/r", "Carol", kRoomA);
                     d.Join("dave@localhost/r", "Dave", kMain);
                     // Two participants go with the room, yet only one notification follows, (1,
                     // false), because the count is of rooms. Dave's is the one record left.
                     d.observer.OnRemoveRoom(kRoomA);
                 },
                 "main[Dave]", {{1, true}, {2, true}, {1, false}}, 1},
        EdgeCase{"the same room announced again under another name is neither renamed nor repeated",
                 [](ObserverDriver& d) {
                     d.Room(kRoomA, "Alpha");
                     d.Room(kRoomA, "Other");
                 },
                 "Alpha[]", {{1, true}}, 0},
        EdgeCase{"rooms sort main first then by name without case, participants by name",
                 [](ObserverDriver& d) {
                     // Rooms arrive in the reverse of their expected order. The participants' JIDs
                     // are also chosen so that sorting by JID would give bob, Amy, zed, which
                     // differs from the expected Amy, bob, zed.
                     d.Room(kRoomB, "beta");
                     d.Room(kRoomA, "Alpha");
                     d.Room(kMain, "", true);
                     d.Join("z@localhost/r", "zed", kMain);
                     d.Join("y@localhost/r", "Amy", kMain);
                     d.Join("x@localhost/r", "bob", kMain);
                 },
                 "main[Amy,bob,zed] Alpha[] beta[]", {{1, true}, {2, true}, {3, true}}, 3},
        EdgeCase{"a rename re-sorts the room",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Join("z@localhost/r", "Zed", kMain);
                     d.Join("y@localhost/r", "Yan", kMain);
                     // The order before this is Yan, Zed. Renaming Zed to Abe must move the row to
                     // the front, not just change its text.
                     d.Rename("z@localhost/r", "Abe");
                 },
                 "main[Abe,Yan]", {{1, true}}, 2},
        EdgeCase{"callbacks for a room the model does not hold are dropped",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Join("bob@localhost/r", "Bob", kMain);
                     // Bob is in the main room, so a removal that names another room must not take
                     // him out of it.
                     d.Leave("bob@localhost/r", kRoomA);
                     d.observer.OnRemoveRoom(kRoomA);
                 },
                 "main[Bob]", {{1, true}}, 1},
        EdgeCase{"clearing leaves no rows and tells the count observers",
                 [](ObserverDriver& d) {
                     d.Room(kMain, "", true);
                     d.Room(kRoomA, "Alpha");
                     d.Join("bob@localhost/r", "Bob", kRoomA);
                     // Two rooms go at once, and the observers get a single (0, false) rather than
                     // a step through 1.
                     d.observer.OnClearEverything();
                 },
                 "", {{1, true}, {2, true}, {0, false}}, 0}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) {
        // Test names may hold only letters, digits and underscores, so "a move is one row" becomes
        // "a_move_is_one_row". Names must still differ after this replacement. The cast matters
        // because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(BreakoutRoomsTreeModelTest, RolesCarryPointerSizedAddressesThatZeroOnRemoval) {
    model.AddRoom(kMain, "", true);
    // Three steps in order: the room, then the participant's record, then the row that places the
    // record under the room.
    model.AddParticipantInfo("bob@localhost/r", "Bob", "u", "participant");
    model.AddParticipantToRoom("bob@localhost/r", kMain);
    // Persistent indexes follow their rows through changes and turn invalid when the row is
    // removed, which is checked for Bob below.
    const QPersistentModelIndex room(model.index(0, 0));
    const QPersistentModelIndex bob(model.index(0, 0, room));
    EXPECT_EQ(reinterpret_cast<quintptr>(model.rooms[kMain].get()), room.data(RoomInfoRole).value<quintptr>());
    EXPECT_EQ(reinterpret_cast<quintptr>(model.participants["bob@localhost/r"].get()),
              bob.data(ParticipantInfoRole).value<quintptr>());
    EXPECT_EQ(&model, BreakoutRoomsTreeModel::GetModelFromIndex(bob));
    participantInfo_t copy;
    ASSERT_TRUE(BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(bob, copy));
    EXPECT_EQ("Bob", copy.displayNick);
    EXPECT_EQ(kMain, copy.roomJid);

    // A reader that kept the participant's record across its removal finds none.
    QStandardItem* item = model.participantItems.begin()->second->item;
    std::vector<std::pair<int, quintptr>> zeroedBeforeRemoval;
    // This signal comes while the row still exists, so its roles can be read here. It shows what a
    // listener would find at the last moment before removal.
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, [&](const QModelIndex& parent, int first, int) {
        const QModelIndex row = model.index(first, 0, parent);
        zeroedBeforeRemoval.emplace_back(row.data(ItemTypeRole).toInt(), row.data(ModelRole).value<quintptr>());
    });
    model.RemoveParticipantFromRoom("bob@localhost/r", kMain);
    (void)item;
    EXPECT_FALSE(bob.isValid());
    model.RemoveRoom(kMain);
    // The first pair is from removing the participant and the second from removing the room, by
    // then empty. In both, the model address already reads 0.
    EXPECT_THAT(zeroedBeforeRemoval, ElementsAre(Pair(5, 0u), Pair(4, 0u)));
    EXPECT_FALSE(BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(QModelIndex(), copy));
}

TEST_F(BreakoutRoomsTreeModelTest, ClearingZeroesEveryRowBeforeTheRowsGo) {
    model.AddRoom(kMain, "", true);
    model.AddParticipantInfo("bob@localhost/r", "Bob", "u", "participant");
    model.AddParticipantToRoom("bob@localhost/r", kMain);
    // Seen from the proxy, as the view sees it, when the rows are about to go.
    std::vector<quintptr> seen;
    // Both kinds of signal are watched, so the check holds whether clearing reaches the proxy as a
    // reset or as row removals.
    QObject::connect(&proxy, &QAbstractItemModel::modelAboutToBeReset, [&] {
        const QModelIndex room = proxy.index(0, 0);
        seen.push_back(room.data(RoomInfoRole).value<quintptr>());
        seen.push_back(proxy.index(0, 0, room).data(ParticipantInfoRole).value<quintptr>());
    });
    QObject::connect(&proxy, &QAbstractItemModel::rowsAboutToBeRemoved, [&](const QModelIndex& parent, int first, int) {
        seen.push_back(proxy.index(first, 0, parent).data(RoomInfoRole).value<quintptr>());
    });
    model.ClearEverything();
    // Without this, the loop below would pass even if neither signal had fired.
    ASSERT_FALSE(seen.empty());
    for (quintptr address : seen) EXPECT_EQ(0u, address);
    EXPECT_EQ(0, proxy.rowCount());
    EXPECT_TRUE(model.rooms.empty() && model.participants.empty() && model.roomItems.empty() &&
                model.participantItems.empty());
}

TEST_F(BreakoutRoomsTreeModelTest, PresenceAndMuteRepaintOnlyThatParticipant) {
    model.AddRoom(kMain, "", true);
    for (const char* who : {"bob", "carol"}) {
        const std::string jid = std::string(who) + "@localhost/r";
        model.AddParticipantInfo(jid, who, "u", "participant");
        model.AddParticipantToRoom(jid, kMain);
    }
    // Created after the rows are set up, so changes made while adding them are not counted. The
    // counts below are cumulative.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Calls the slot by its name as text. Model and test share a thread, so it runs at once and no
    // flush is needed.
    model.metaObject()->invokeMethod(&model, "p_OnHandleUpdateStatus",
                                     Q_ARG(CAddressBookChangeStatus, CAddressBookChangeStatus("nobody", "localhost", 1, 0)));
    EXPECT_EQ(0, changed.count());
    // The change names user and host without a resource, yet it must reach carol@localhost/r.
    model.metaObject()->invokeMethod(&model, "p_OnHandleUpdateStatus",
                                     Q_ARG(CAddressBookChangeStatus, CAddressBookChangeStatus("carol", "localhost", 2, 0)));
    ASSERT_EQ(1, changed.count());
    participantInfo_t p;
    // The first argument of dataChanged is the top-left index, which tells which participant's row
    // was announced.
    ASSERT_TRUE(BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(changed.at(0).at(0).toModelIndex(), p));
    EXPECT_EQ("carol@localhost/r", p.jid);
    EXPECT_EQ(2, p.status);
    EXPECT_EQ(0, model.participants["bob@localhost/r"]->status);

    model.SetParticipantAudioMuted("bob@localhost/r", true);
    ASSERT_EQ(2, changed.count());
    ASSERT_TRUE(BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(changed.at(1).at(0).toModelIndex(), p));
    EXPECT_TRUE(p.audioMuted);
    model.SetParticipantAudioMuted("bob@localhost", true);  // not the full JID: no participant
    EXPECT_EQ(2, changed.count());
}

TEST_F(BreakoutRoomsTreeModelTest, CountObserversAreRemovedByIdentityAndExpiredOnesSkipped) {
    auto second = std::make_shared<CountLog>();
    {
        // The test's only reference ends with this block, before any room is added, so the
        // notification below is sent after it has gone.
        auto gone = std::make_shared<CountLog>();
        model.AddCountObserver(gone);
    }
    model.AddCountObserver(second);
    // The fixture registered this observer in its constructor; removal takes the raw pointer.
    model.RemoveCountObserver(counts.get());
    model.AddRoom(kMain, "", true);
    EXPECT_TRUE(counts->calls.empty());
    EXPECT_THAT(second->calls, ElementsAre(Pair(1, true)));
}

TEST_F(BreakoutRoomsTreeModelTest, ClosuresPostedForADestroyedModelDoNothing) {
    auto doomed = std::make_unique<BreakoutRoomsTreeModel>();
    ObserverDriver driver(doomed.get());
    driver.Room(kMain, "", true);
    // The room closure is still queued here, and the driver's observer outlives the model it was
    // given.
    doomed.reset();
    driver.Flush();  // must not touch the freed model
    SUCCEED();
}

TEST(BreakoutRoomInfoOrder, MainRoomFirstThenNamesWithoutCase) {
    // The main room is named "zzz" so that only its flag can put it first. "alpha" against "Beta"
    // needs a comparison without case, since by character code 'B' (66) comes before 'a' (97).
    roomInfo_t main{"m", "zzz", true, {}}, alpha{"a", "alpha", false, {}}, beta{"b", "Beta", false, {}};
    EXPECT_TRUE(main < alpha);
    EXPECT_FALSE(alpha < main);
    EXPECT_TRUE(alpha < beta);
    EXPECT_FALSE(beta < alpha);
}

}  // namespace breakout_model_test
