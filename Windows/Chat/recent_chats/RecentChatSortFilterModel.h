#pragma once
// Orders the recent chats (new-message row, then priority, then newest) and keeps archived and
// active chats apart, applying the pane's search text.
#include <QSortFilterProxyModel>
#include <string>

#include "Windows/Chat/recent_chats/RecentChatTypes.h"

class CRecentChatSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CRecentChatSortFilterModel(QObject* parent = nullptr);
    ~CRecentChatSortFilterModel() override;

    // The same text again does not filter again.
    void SetFilterText(const QString& text);
    const QString& FilterText() const { return filterText; }
    // The first row whose contact or room has the key's id (the type is not compared).
    QModelIndex FindChatIndex(const ChatItemId_t& key) const;

    // Set by the pane, which then calls invalidateFilter.
    bool showArchived = false;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString filterText;
};
