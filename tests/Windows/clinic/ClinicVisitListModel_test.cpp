/*
 * Checks CClinicVisitListModel, a two-level tree with platforms at the root and their visits
 * beneath, through the rows it holds and the change signals it sends. Tests feed it with
 * SetPlatformVisits, drain the recorded signals with events.Take(), then compare them with short
 * strings. There "+", "-" and "~" stand for inserted, removed and changed, followed by the parent
 * ("root" or a platform row) and the row or first-last range. Since Take() empties the record, a
 * test calls it after its setup so that later expectations see only the step under test.
 */
#include "Windows/clinic/ClinicVisitListModel.h"

#include <QAbstractItemModelTester>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Windows/QtGUI/QtTestApplication.h"
#include "tests/Windows/clinic/ClinicUiTestSupport.h"

namespace {

using namespace clinic_ui_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Visits = std::vector<std::shared_ptr<Clinic::Visit>>;

class ClinicVisitListModelTest : public QtTest {
protected:
    // The lookup captures this and reads the map on each call, so a test can fill presence after
    // construction. Checking count first keeps operator[] from adding unknown ids; those read as
    // 0.
    ClinicVisitListModelTest()
        : model([this](const std::string& zumiid) { return presence.count(zumiid) ? presence[zumiid] : 0; }),
          tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal),
          events(&model) {}

    std::vector<std::string> VisitIds(int platformRow) {
        std::vector<std::string> ids;
        const QModelIndex parent = model.index(platformRow, 0);
        for (int r = 0; r < model.rowCount(parent); ++r)
            ids.push_back(model.index(r, 0, parent).data().value<clinicVisitPtr_t>()->visit->id);
        return ids;
    }
    // Callers dereference the result directly, so both rows must exist.
    clinicVisitPtr_t Entry(int platformRow, int row) {
        return model.index(row, 0, model.index(platformRow, 0)).data().value<clinicVisitPtr_t>();
    }

    // Declaration order matters: presence is built before the model whose lookup reads it, and
    // tester and events come after the model they point to. Destruction runs in reverse, so
    // neither observer outlives the model.
    std::map<std::string, int> presence;
    CClinicVisitListModel model;
    // In Fatal mode a broken model contract aborts the run at the signal that exposes it, even
    // where a test expects nothing about it.
    QAbstractItemModelTester tester;
    ModelEvents events;
    std::shared_ptr<Clinic::Platform> p1 = MakePlatform("p1"), p2 = MakePlatform("p2");
};

TEST_F(ClinicVisitListModelTest, FirstFetchInsertsThePlatformThenItsVisitsInOneRange) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b"), MakeVisit("3", "c")}, {}, 100);
    EXPECT_THAT(events.Take(), ElementsAre("+root/0-0", "+0/0-2"));
    // A platform without visits still gets its row, but no empty visit range is announced under
    // it.
    model.SetPlatformVisits(p2, {}, {}, 200);
    EXPECT_THAT(events.Take(), ElementsAre("+root/1-1"));
    EXPECT_EQ(2, model.rowCount());
    EXPECT_EQ(3, model.VisitCount());
    EXPECT_EQ(100, model.FetchTime("p1"));
    EXPECT_EQ(200, model.FetchTime("p2"));
}

TEST_F(ClinicVisitListModelTest, RefetchOfTheSameVisitsAnnouncesEachRowInServerOrder) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b"), MakeVisit("3", "c")}, {}, 1);
    events.Take();
    // Held across the refetch to show that replacing the row's record leaves an entry obtained
    // earlier readable.
    const auto before = Entry(0, 1);
    const auto fresh = MakeVisit("2", "b", "Bo", "New");
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), fresh, MakeVisit("3", "c")}, {}, 2);
    EXPECT_THAT(events.Take(), ElementsAre("~0/0", "~0/1", "~0/2"));
    // The row shows the newest record; a holder of the old entry keeps it alive.
    EXPECT_EQ(fresh, Entry(0, 1)->visit);
    EXPECT_EQ("2", before->visit->id);
}

// Kept visits stay in place, new ones are appended in server order, vanished ones go one by one.
TEST_F(ClinicVisitListModelTest, MergeKeepsPlacesAppendsNewAndRemovesGone) {
    // Rows and signals are both checked, because views replay the signals in order. In the first
    // case 1 and 3 are refreshed at old rows 0 and 2, 4 is appended at row 3, and only then is 2
    // removed from row 1. Removing earlier would shift the announced numbers. When everything
    // vanishes, row 0 is removed three times, as the rest move up after each removal. In the last
    // case the repeated id 1 yields one change and no second row.
    struct Case {
        std::vector<std::string> before, after, rows, announced;
    };
    const Case cases[] = {
        {{"1", "2", "3"}, {"1", "3", "4"}, {"1", "3", "4"}, {"~0/0", "~0/2", "+0/3-3", "-0/1-1"}},
        {{"1", "2", "3"}, {}, {}, {"-0/0-0", "-0/0-0", "-0/0-0"}},
        {{"1", "2"}, {"5", "2", "6"}, {"2", "5", "6"}, {"~0/1", "+0/2-3", "-0/0-0"}},
        {{}, {"7", "8"}, {"7", "8"}, {"+0/0-1"}},
        {{"1"}, {"1", "1", "2"}, {"1", "2"}, {"~0/0", "+0/1-1"}},
    };
    for (const Case& c : cases) {
        // Each case needs its own model, or rows left by the previous case would turn inserts into
        // changes.
        CClinicVisitListModel fresh([](const std::string&) { return 0; });
        QAbstractItemModelTester check(&fresh, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelEvents seen(&fresh);
        Visits before, after;
        for (const auto& id : c.before) before.push_back(MakeVisit(id, "m" + id));
        for (const auto& id : c.after) after.push_back(MakeVisit(id, "m" + id));
        // This fetch also creates the platform row, even for an empty list, so the second fetch
        // announces visit rows only.
        fresh.SetPlatformVisits(p1, before, {}, 1);
        seen.Take();
        fresh.SetPlatformVisits(p1, after, {}, 2);
        EXPECT_EQ(c.announced, seen.Take()) << ::testing::PrintToString(c.after);
        std::vector<std::string> rows;
        for (int r = 0; r < fresh.rowCount(fresh.index(0, 0)); ++r)
            rows.push_back(fresh.index(r, 0, fresh.index(0, 0)).data().value<clinicVisitPtr_t>()->visit->id);
        EXPECT_EQ(c.rows, rows);
        EXPECT_EQ(1, fresh.rowCount()) << "a platform row is never removed by a fetch";
        // Lookup by id must agree with the rows after removals have shifted them.
        for (const auto& id : c.rows) EXPECT_TRUE(fresh.IndexOfVisit("p1", id).isValid()) << id;
    }
}

TEST_F(ClinicVisitListModelTest, AcknowledgedVisitStaysAcknowledgedAcrossRefetch) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "ann")}, {"ann"}, 1);
    EXPECT_FALSE(Entry(0, 0)->acknowledged);
    EXPECT_EQ(1, model.UnacknowledgedVisitCount());
    model.SetVisitAcknowledged("p1", "1");
    // Visit 1 returns as a new record, so its acknowledged state has to be carried over by visit
    // id, not by member; visit 2 shares the member and stays unacknowledged.
    model.SetPlatformVisits(p1, {MakeVisit("1", "ann"), MakeVisit("2", "ann")}, {"ann"}, 2);
    EXPECT_TRUE(Entry(0, 0)->acknowledged);
    EXPECT_FALSE(Entry(0, 1)->acknowledged) << "a new visit of that patient starts unacknowledged";
    EXPECT_EQ(1, model.UnacknowledgedVisitCount());
}

TEST_F(ClinicVisitListModelTest, AcknowledgementsAnnounceExactlyTheRowsTheySay) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "ann"), MakeVisit("2", "bob")}, {"ann", "bob"}, 1);
    // Reuses visit id 1 under another platform: acknowledging it in p1 must leave this row alone,
    // so visits are identified by platform and visit id together.
    model.SetPlatformVisits(p2, {MakeVisit("1", "ann")}, {}, 1);
    events.Take();

    model.SetVisitAcknowledged("p1", "1");
    EXPECT_THAT(events.Take(), ElementsAre("~0/0"));
    model.SetVisitAcknowledged("p1", "1");
    EXPECT_THAT(events.Take(), IsEmpty()) << "already acknowledged";
    // An unknown visit or platform id is ignored without a signal.
    model.SetVisitAcknowledged("p1", "nine");
    model.SetVisitAcknowledged("p9", "1");
    EXPECT_THAT(events.Take(), IsEmpty());

    // At this point ann's row in p1 is already acknowledged and the one in p2 is not, yet both are
    // announced.
    model.SetMemberVisitsAcknowledged("ann");
    EXPECT_THAT(events.Take(), ElementsAre("~0/0", "~1/0")) << "every row of the member, whatever it was";

    model.ClearMemberVisitsAcknowledged("ann");
    EXPECT_THAT(events.Take(), ElementsAre("~0/0", "~1/0"));
    EXPECT_EQ(3, model.UnacknowledgedVisitCount());
    // Unlike the member-wide set above, clearing announces only rows whose state changes, so a
    // repeat is silent.
    model.ClearMemberVisitsAcknowledged("ann");
    EXPECT_THAT(events.Take(), IsEmpty());

    model.SetAllVisitsAcknowledged();
    EXPECT_THAT(events.Take(), ElementsAre("~0/0", "~0/1", "~1/0"));
    EXPECT_EQ(0, model.UnacknowledgedVisitCount());
    model.SetAllVisitsAcknowledged();
    EXPECT_THAT(events.Take(), IsEmpty());

    model.SetMemberPresence("bob", 3);
    EXPECT_THAT(events.Take(), ElementsAre("~0/1"));
    EXPECT_EQ(3, Entry(0, 1)->presence);
    model.SetMemberPresence("ANN", 3);
    EXPECT_THAT(events.Take(), IsEmpty()) << "member ids compare as exact bytes";
}

TEST_F(ClinicVisitListModelTest, PresenceComesFromTheLookupAtFetch) {
    presence["ann"] = 5;
    model.SetPlatformVisits(p1, {MakeVisit("1", "ann"), MakeVisit("2", "bob")}, {}, 1);
    EXPECT_EQ(5, Entry(0, 0)->presence);
    EXPECT_EQ(0, Entry(0, 1)->presence);
}

TEST_F(ClinicVisitListModelTest, IndexesAndDataFollowTheTree) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b")}, {}, 1);
    model.SetPlatformVisits(p2, {MakeVisit("x", "c")}, {}, 1);
    const QModelIndex visit = model.IndexOfVisit("p2", "x");
    ASSERT_TRUE(visit.isValid());
    EXPECT_EQ(1, visit.parent().row());
    // The int casts give the braced list a single element type, as UserRole + 7 is already an int.
    for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), Qt::UserRole + 7})
        EXPECT_EQ(Entry(1, 0), visit.data(role).value<clinicVisitPtr_t>()) << role;
    EXPECT_EQ("Ann Lee", visit.data().toString().toStdString()) << "the display role reads as the name";
    EXPECT_EQ("Title p1", model.index(0, 0).data().toString().toStdString());
    EXPECT_FALSE(visit.data(Qt::FontRole).isValid());
    EXPECT_EQ(p1, model.index(0, 0).data().value<clinicPlatformPtr_t>()->platform);
    // With two platforms, row 2 is the first one past the end.
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(2, 0, model.index(0, 0)).isValid());
    EXPECT_FALSE(model.index(0, 0, visit).isValid()) << "visits have no children";
    EXPECT_EQ(0, model.rowCount(visit));
    EXPECT_FALSE(model.IndexOfVisit("p1", "x").isValid());
    EXPECT_FALSE(model.IndexOfVisit("p3", "1").isValid());
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
}

TEST_F(ClinicVisitListModelTest, RemoveRowsRefusesBadRangesAndAnnouncesOneRange) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b"), MakeVisit("3", "c")}, {}, 1);
    model.SetPlatformVisits(p2, {MakeVisit("x", "c")}, {}, 1);
    events.Take();
    // A plain QModelIndex is not updated by the model. It stays usable here because removing
    // visits does not move platform row 0, but it must not be used once that platform is removed.
    const QModelIndex platform = model.index(0, 0);
    struct Bad {
        int row, count;
    };
    // With three visits these are an empty range, a negative start, a range ending one past the
    // last row (2 + 2 = 4 > 3), a negative count and a start past the end.
    for (const Bad bad : {Bad{0, 0}, Bad{-1, 1}, Bad{2, 2}, Bad{0, -1}, Bad{3, 1}})
        EXPECT_FALSE(model.removeRows(bad.row, bad.count, platform)) << bad.row << "+" << bad.count;
    EXPECT_FALSE(model.removeRows(0, 1, model.index(0, 0, platform))) << "under a visit";
    EXPECT_FALSE(model.removeRows(1, 2));
    EXPECT_THAT(events.Take(), IsEmpty());
    // Two rows go in one signal here, whereas a refetch removes vanished visits one at a time.
    EXPECT_TRUE(model.removeRows(0, 2, platform));
    EXPECT_THAT(events.Take(), ElementsAre("-0/0-1"));
    EXPECT_EQ(std::vector<std::string>{"3"}, VisitIds(0));
    EXPECT_FALSE(model.IndexOfVisit("p1", "1").isValid());
    // Visit 3 goes with its platform and gets no signal of its own.
    EXPECT_TRUE(model.removeRows(0, 1));
    EXPECT_THAT(events.Take(), ElementsAre("-root/0-0"));
    EXPECT_TRUE(model.IndexOfVisit("p2", "x").isValid());
    // p2 has moved from row 1 to row 0, and the parent found through the visit must follow.
    EXPECT_EQ(0, model.IndexOfVisit("p2", "x").parent().row());
    // The removed platform comes back as a new last row at its next fetch.
    model.SetPlatformVisits(p1, {MakeVisit("1", "a")}, {}, 3);
    EXPECT_THAT(events.Take(), ElementsAre("+root/1-1", "+1/0-0"));
}

}  // namespace
