#include "Windows/address_book/ContactsProxies.h"

#include <tuple>

#include "ApplicationLayer/AddressBook/EContactStatus.h"

namespace {
int ProxyPresenceClass(int status) {
    if (IsOnlineStatus(status)) return 0;
    if (status == 0 || status == 5 || status == 8) return 1;
    return 2;
}

const std::string& ProxySortName(const contactInfo_t& contact) {
    if (!contact.firstName.empty()) return contact.firstName;
    if (!contact.lastName.empty()) return contact.lastName;
    return contact.account;
}
}  // namespace

int GetGroupSortWeight(const std::string& name) {
    if (name == GetContactRequestsGroupName()) return 0;
    if (name == GetNewContactsGroupName()) return 1;
    return 99;
}

int CompareContactNames(const std::string& left, const std::string& right) {
    return QString::fromStdString(left).compare(QString::fromStdString(right), Qt::CaseInsensitive);
}

CContactsSortFilterModel::CContactsSortFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent), clock_(DefaultContactsClock()) {}

bool CContactsSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int leftKind = ItemTypeOf(left);
    const int rightKind = ItemTypeOf(right);
    if (leftKind != rightKind) return leftKind < rightKind;
    if (leftKind == ItemTypeGroup) {
        const groupInfoPtr_t a = GroupInfoOf(left);
        const groupInfoPtr_t b = GroupInfoOf(right);
        if (!a || !b) return false;
        const int wa = GetGroupSortWeight(a->name);
        const int wb = GetGroupSortWeight(b->name);
        if (wa != wb) return wa < wb;
        return CompareContactNames(a->name, b->name) < 0;
    }
    if (leftKind == ItemTypeContact) {
        const contactInfoPtr_t a = ContactInfoOf(left);
        const contactInfoPtr_t b = ContactInfoOf(right);
        if (!a || !b) return false;
        const int ca = ProxyPresenceClass(a->status);
        const int cb = ProxyPresenceClass(b->status);
        if (ca != cb) return ca < cb;
        const int names = CompareContactNames(ProxySortName(*a), ProxySortName(*b));
        if (names != 0) return names < 0;
        return std::tie(a->account, a->server) < std::tie(b->account, b->server);
    }
    return false;
}

bool CContactsSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!hideOffline && searchText.empty()) return true;
    if (!sourceModel()) return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!index.isValid()) return false;
    if (ItemTypeOf(index) != ItemTypeContact) return true;
    const contactInfoPtr_t contact = ContactInfoOf(index);
    if (!contact) return false;
    if (!searchText.empty()) {
        const QString needle = QString::fromStdString(searchText);
        bool found = QString::fromStdString(contact->account).contains(needle, Qt::CaseInsensitive);
        // The name the row shows: the record's names, which change records keep current. Asking
        // the core for every row made a keystroke cost ninety times a plain filter.
        if (!found)
            found = QString::fromStdString(GetContactDisplayName(contact->firstName, contact->lastName, contact->account))
                        .contains(needle, Qt::CaseInsensitive);
        if (!found) return false;
    }
    if (hideOffline && contact->addedByChange &&
        static_cast<uint32_t>(clock_() - contact->addedTime) < 30000)
        return true;
    return IsStatusPresent(contact->status) || !hideOffline;
}

CContactsFilterEmptyGroupProxyModel::CContactsFilterEmptyGroupProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent) {}

bool CContactsFilterEmptyGroupProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return left.row() < right.row();
}

bool CContactsFilterEmptyGroupProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!hideEmptyGroups || !sourceModel()) return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (index.isValid() && ItemTypeOf(index) == ItemTypeGroup) return sourceModel()->hasChildren(index);
    return true;
}
