// The Recent Calls list model and its search, under Qt's model tester.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/meeting_history/MeetingHistoryListModel.h"

namespace {

std::shared_ptr<ZumiMeetingZumiUserRecord> Account(int64_t row, const std::string& name, int type, uint64_t t) {
    auto p = std::make_shared<ZumiMeetingZumiUserRecord>(row, name);
    auto e = std::make_shared<ZumiMeetingUserEventRecord_t>();
    e->type = type;
    e->timestamp = t;
    p->SetEvents({e});
    return p;
}

// A stored record of one account participant's event (the key is account + event name).
std::shared_ptr<ZumiMeetingRecord> Call(int64_t id, const std::string& account, int type, uint64_t start) {
    auto r = std::make_shared<ZumiMeetingRecord>(id, "m" + std::to_string(id), start, start);
    r->SetParticipants({{account, Account(id, account, type, start)}});
    return r;
}

std::shared_ptr<ZumiMeetingRecord> Phone(int64_t id, const std::string& number, uint64_t start) {
    auto r = std::make_shared<ZumiMeetingRecord>(id, "p", start, start);
    auto p = std::make_shared<ZumiMeetingPhoneUserRecord>(id, number);
    auto e = std::make_shared<ZumiMeetingPhoneUserEventRecord_t>();
    e->type = JOIN_EVENT;
    e->timestamp = start;
    p->SetEvents({e});
    r->SetPhoneParticipants({{number, p}});
    return r;
}

std::vector<std::vector<int64_t>> Rows(const QAbstractItemModel& model) {
    std::vector<std::vector<int64_t>> out;
    for (int i = 0; i < model.rowCount(); ++i) {
        std::vector<int64_t> ids;
        for (const auto& r : MeetingHistoryGroupOf(model.index(i, 0))->records) ids.push_back(r->GetId());
        out.push_back(ids);
    }
    return out;
}

class MeetingHistoryModel : public QtTest {
protected:
    CMeetingHistoryListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(MeetingHistoryModel, AdjacentKeysGroupNewestRowFirst) {
    // Newest first: A(k1) B(k1) C(k2) D(k1).
    model.SetRecords({Call(4, "bob", INCOMING_CALL_MISSED_EVENT, 400), Call(3, "bob", INCOMING_CALL_MISSED_EVENT, 300),
                      Call(2, "carol", OUTGOING_CALL_ACCEPTED, 200), Call(1, "bob", INCOMING_CALL_MISSED_EVENT, 100)});
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{3, 4}, {2}, {1}}));
    // The same person with another kind of call is another row.
    model.SetRecords({Call(6, "bob", OUTGOING_CALL_MISSED_EVENT, 600), Call(5, "bob", INCOMING_CALL_MISSED_EVENT, 500)});
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{6}, {5}}));
    // Empty: the rows stay.
    model.SetRecords({});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.data(model.index(5, 0), Qt::DisplayRole).isValid());
}

TEST_F(MeetingHistoryModel, AddRecordJoinsRowZeroOrOpensARow) {
    model.SetRecords({Call(1, "bob", OUTGOING_CALL_MISSED_EVENT, 100)});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto second = Call(2, "bob", OUTGOING_CALL_MISSED_EVENT, 200);
    model.AddRecord(second);
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{1, 2}}));
    EXPECT_EQ(changed.count(), 1);
    model.AddRecord(second);  // already there, same key: its row is drawn again (it has a new event)
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{1, 2}}));
    EXPECT_EQ(changed.count(), 2);
    model.AddRecord(Call(3, "carol", INCOMING_CALL_MISSED_EVENT, 300));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{3}, {1, 2}}));
    model.AddRecord(std::make_shared<ZumiMeetingRecord>(9, "empty", 900, 900));  // no title
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.removeRows(0, 0));
    EXPECT_FALSE(model.removeRows(-1, 1));
    EXPECT_FALSE(model.removeRows(1, 2));
    EXPECT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{1, 2}}));
}

// Calls whose rows the history store could not write carry no row id: the second of two
// such calls cannot become a row of its own, and the views (the model tester here) are told of
// no row that never comes; the first call keeps its row.
TEST_F(MeetingHistoryModel, ASecondCallWithoutARowIdAnnouncesNoRow) {
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const auto first = Call(0, "bob", OUTGOING_CALL_MISSED_EVENT, 100);
    model.AddRecord(first);
    model.AddRecord(Call(0, "carol", INCOMING_CALL_MISSED_EVENT, 200));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(MeetingHistoryGroupOf(model.index(0, 0))->records, (std::vector<std::shared_ptr<ZumiMeetingRecord>>{first}));
    // Control: a call with a row id of its own opens its row above.
    model.AddRecord(Call(3, "carol", INCOMING_CALL_MISSED_EVENT, 300));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<int64_t>>{{3}, {0}}));
}

// The page reads the history while a call's record comes as it happens: whichever comes first,
// and whether or not the reading already held the record, the call shows once, as the live
// record (whose later events then show).
TEST_F(MeetingHistoryModel, ALiveRecordAndTheHistoryReadInEitherOrderShowTheCallOnce) {
    struct Case {
        bool liveFirst;
        bool readHoldsIt;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.liveFirst ? "live first" : "read first") + (c.readHoldsIt ? ", read holds it" : ""));
        CMeetingHistoryListModel fresh;
        QAbstractItemModelTester check(&fresh, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const auto live = Call(2, "bob", OUTGOING_CALL_MISSED_EVENT, 200);
        std::vector<std::shared_ptr<ZumiMeetingRecord>> read{Call(1, "bob", OUTGOING_CALL_MISSED_EVENT, 100)};
        if (c.readHoldsIt) read.insert(read.begin(), Call(2, "bob", OUTGOING_CALL_MISSED_EVENT, 200));
        if (c.liveFirst) fresh.AddRecord(live);
        fresh.SetRecords(read);
        if (!c.liveFirst) fresh.AddRecord(live);
        EXPECT_EQ(Rows(fresh), (std::vector<std::vector<int64_t>>{{1, 2}}));
        const auto group = MeetingHistoryGroupOf(fresh.index(0, 0));
        ASSERT_TRUE(group);
        EXPECT_EQ(group->records.back(), live);
    }
}

TEST_F(MeetingHistoryModel, SearchByIdNameAndNumber) {
    auto* proxy = new CMeetingHistorySortFilterModel(&model);
    proxy->setDynamicSortFilter(true);
    proxy->setSourceModel(&model);
    proxy->sort(0, Qt::AscendingOrder);
    QAbstractItemModelTester proxyTester(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto transcriberOnly = std::make_shared<ZumiMeetingRecord>(4, "t", 50, 50);
    model.SetRecords({Phone(3, "+15551234", 300), Call(2, "Bobby", INCOMING_CALL_MISSED_EVENT, 200),
                      Call(1, "carol", OUTGOING_CALL_ACCEPTED, 100)});
    struct Case {
        const char* filter;
        std::vector<std::vector<int64_t>> rows;
    } cases[] = {
        {"", {{3}, {2}, {1}}}, {"bob", {{2}}}, {"BOB", {{2}}}, {"55512", {{3}}}, {"car", {{1}}}, {"zed", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        proxy->SetFilterText(c.filter);
        EXPECT_EQ(Rows(*proxy), c.rows);
    }
    proxy->SetFilterText("bob");
    EXPECT_TRUE(proxy->FindRecordIndex(2).isValid());
    EXPECT_FALSE(proxy->FindRecordIndex(1).isValid());  // hidden by the search
    proxy->SetFilterText("");
    EXPECT_EQ(proxy->FindRecordIndex(1).row(), 2);
}

}  // namespace
