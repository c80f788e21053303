#pragma once
// Between the contacts tree model and its view: the first proxy orders rows (requests, new
// contacts, then groups by name; present contacts first, then by name) and hides contacts by
// presence and search text; the second hides groups left without visible contacts.
#include <QSortFilterProxyModel>
#include <QString>

#include <string>

#include "Windows/address_book/ContactsTreeTypes.h"

class CContactsSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CContactsSortFilterModel(QObject* parent = nullptr);

    bool hideOffline = false;
    // UTF-8; empty: no search.
    std::string searchText;

    void SetClock(ContactsClock clock) { clock_ = std::move(clock); }
    // Re-filters after a change of the fields above; the order stands.
    void RefreshFilter() { invalidateFilter(); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ContactsClock clock_;
};

class CContactsFilterEmptyGroupProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CContactsFilterEmptyGroupProxyModel(QObject* parent = nullptr);

    bool hideEmptyGroups = true;
    void RefreshFilter() { invalidateFilter(); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

// Requests 0, "New Contacts" 1, any other group 99.
int GetGroupSortWeight(const std::string& name);
// Case-insensitive by Unicode case folding, so "ÄB" and "äb" compare equal.
int CompareContactNames(const std::string& left, const std::string& right);
