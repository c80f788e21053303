/*
 * Sorts and filters the recent chats by the item each source row carries. The filter first matches
 * the search text against the shown name, then for one-to-one chats against the account name, and
 * last keeps the rows whose archived flag equals showArchived. The order compares class, priority,
 * time and id in turn.
 */
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"

namespace {

// New-message rows above every chat.
int RecentChatSortClass(int type) {
    // A lower class sorts first in ascending order: a new-message row gets 0 and a group 2, so the
    // new-message row stands above it.
    switch (type) {
    case ChatTypeSingle:
    case ChatTypeGroup:
    case ChatTypeInCall:
    case ChatTypeVisit:
        return 2;
    default:
        return 0;
    }
}

recentChatItemInfoPtr_t RecentChatItemAt(const QModelIndex& index) {
    return index.isValid() ? index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>() : recentChatItemInfoPtr_t();
}

}  // namespace

CRecentChatSortFilterModel::CRecentChatSortFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // Rows are sorted and filtered by their item: a change announced for that role alone
    // sorts and filters again.
    setSortRole(RecentChatItemRole);
    setFilterRole(RecentChatItemRole);
}
CRecentChatSortFilterModel::~CRecentChatSortFilterModel() = default;

void CRecentChatSortFilterModel::SetFilterText(const QString& text) {
    if (text == filterText) return;
    filterText = text;
    invalidateFilter();
}

QModelIndex CRecentChatSortFilterModel::FindChatIndex(const ChatItemId_t& key) const {
    // Walks the proxy's own rows: a chat that is filtered out is not found, and the result is a
    // proxy index, not a source one.
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex at = index(row, 0);
        const recentChatItemInfoPtr_t item = RecentChatItemAt(at);
        if (item && item->uid.id() == key.uid.id()) return at;
    }
    return QModelIndex();
}

bool CRecentChatSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const recentChatItemInfoPtr_t item = RecentChatItemAt(sourceModel()->index(sourceRow, 0, sourceParent));
    if (!item) return false;
    if (!filterText.isEmpty()) {
        // Compared as text, case folded by Qt: no locale byte upper-casing.
        const QString name = QString::fromStdString(GetRecentChatDisplayName(*item));
        bool matches = name.contains(filterText, Qt::CaseInsensitive);
        // Tried only after the name has failed, and only for one-to-one chats with a usable
        // identifier. An account name the address book hides does not match, so a search cannot
        // reveal it.
        if (!matches && item->type == ChatTypeSingle && !item->uid.IsNull() && item->uid.jid()) {
            const std::string account = item->uid.account_name();
            auto book = CAddressBookModel::Instance();
            const bool hidden = book && book->IsAccountNameHidden(account, item->uid.server());
            matches = !hidden && QString::fromStdString(account).contains(filterText, Qt::CaseInsensitive);
        }
        if (!matches) return false;
    }
    // Applies with or without a search text, so a search covers only the archived or only the
    // active chats.
    return item->isArchived == showArchived;
}

bool CRecentChatSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const recentChatItemInfoPtr_t l = RecentChatItemAt(left);
    const recentChatItemInfoPtr_t r = RecentChatItemAt(right);
    // A row without an item is before no other and after none.
    if (!l || !r) return false;
    const int lc = RecentChatSortClass(l->type), rc = RecentChatSortClass(r->type);
    if (lc != rc) return lc < rc;
    // Compared ahead of the time: a chat with one priority message at time 1000 stands above one
    // with none at time 9000.
    if ((l->newPriorityCount != 0) != (r->newPriorityCount != 0)) return l->newPriorityCount != 0;
    if (lc == 2) {
        // Newest first; equal times fall back to the id, so two such chats keep a fixed order
        // between them.
        if (l->lastMessageTime == r->lastMessageTime) return l->uid.id() < r->uid.id();
        return l->lastMessageTime > r->lastMessageTime;
    }
    return false;
}
