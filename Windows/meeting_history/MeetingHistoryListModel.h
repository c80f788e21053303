#pragma once
// The rows of the Recent Calls list: consecutive records with one group key form one row
// (three missed calls in a row from one person show as one row with a count), and the proxy
// that hides rows whose participants do not match the search. Qt thread only.
#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZumiMeetingRecord;

struct MeetingHistoryRecordGroup {
    // Oldest first; never empty in the model. The first record is the row's identity and title.
    std::vector<std::shared_ptr<ZumiMeetingRecord>> records;
    std::shared_ptr<ZumiMeetingRecord> GetFirstRecord() const;
    // The first record's id, the row key.
    uint64_t Key() const;
};
using meetingHistoryRecordGroupPtr_t = std::shared_ptr<MeetingHistoryRecordGroup>;
Q_DECLARE_METATYPE(meetingHistoryRecordGroupPtr_t)

class CMeetingHistoryListModel : public QAbstractItemModel {
public:
    explicit CMeetingHistoryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Replaces the rows read before; newest first, as the database gives them. The records
    // given to AddRecord stay, in place of their copies in `records`. An empty list changes nothing.
    void SetRecords(const std::vector<std::shared_ptr<ZumiMeetingRecord>>& records);
    // A record that is new or changed (the meeting in progress); it takes the place of its
    // copy read from the database.
    void AddRecord(const std::shared_ptr<ZumiMeetingRecord>& record);

private:
    struct ByKey {};
    using Rows = boost::multi_index_container<
        meetingHistoryRecordGroupPtr_t,
        boost::multi_index::indexed_by<
            boost::multi_index::random_access<>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<ByKey>,
                boost::multi_index::const_mem_fun<MeetingHistoryRecordGroup, uint64_t, &MeetingHistoryRecordGroup::Key>,
                std::less<uint64_t>>>>;
    // The group's key is its first record's id, fixed while it is a row.
    static bool PushFront(Rows& rows, const meetingHistoryRecordGroupPtr_t& group);
    Rows rows;
    // The records AddRecord was given, in the order they came (not those of removed rows).
    std::vector<std::shared_ptr<ZumiMeetingRecord>> liveRecords;
};

class CMeetingHistorySortFilterModel : public QSortFilterProxyModel {
public:
    explicit CMeetingHistorySortFilterModel(QObject* parent);
    void SetFilterText(const std::string& text);
    // The first visible row whose group holds the record; invalid when none.
    QModelIndex FindRecordIndex(uint64_t recordId) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::string filterText;
};

// A row's group (empty for an invalid index).
meetingHistoryRecordGroupPtr_t MeetingHistoryGroupOf(const QModelIndex& index);
