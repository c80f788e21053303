#pragma once
// Picking people to invite: a list view that reports the contact the user clicked, and a
// filter over the contact list that hides the people already chosen and matches a typed text
// against names and user ids. Qt thread only.
#include <QListView>
#include <QSortFilterProxyModel>
#include <set>
#include <string>

class CInviteUserListView : public QListView {
    Q_OBJECT
public:
    explicit CInviteUserListView(QWidget* parent = nullptr);

signals:
    // The contact's bare address ("account@server"), never the account name alone.
    void onContactSelected(const std::string& zumiid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Set by a press inside the view; a release without one (a drag from elsewhere) selects nothing.
    bool pressed = false;
};

class CInviteUserListProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CInviteUserListProxyModel(QObject* parent = nullptr);

    // Filled by the owner, which then invalidates the filter: the ids onContactSelected
    // reported (or account names).
    std::set<std::string> excludedIds;
    // UTF-8; empty filters nothing.
    std::string filterText;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
