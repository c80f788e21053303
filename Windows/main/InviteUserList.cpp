#include "Windows/main/InviteUserList.h"

#include <QMouseEvent>
#include <algorithm>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {

std::string InviteTrim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

char InviteUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Containment ignoring the case of ASCII letters only.
bool InviteContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return InviteUpper(a) == InviteUpper(b); }) != haystack.end();
}

// The contact's id as the view reports it: its bare address.
std::string InviteUserId(const contactInfo_t& contact) {
    return BareAddressOf(UIDBare(contact.account, contact.server.empty() ? GetDefaultUserDomain() : contact.server));
}

}  // namespace

// ---- CInviteUserListView ----

CInviteUserListView::CInviteUserListView(QWidget* parent) : QListView(parent) {}

void CInviteUserListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    pressed = true;
}

void CInviteUserListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (!pressed) return;
    pressed = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const auto contact = index.data(Qt::DisplayRole).value<contactInfoPtr_t>();
    if (!contact) return;
    emit onContactSelected(InviteUserId(*contact));
}

// ---- CInviteUserListProxyModel ----

CInviteUserListProxyModel::CInviteUserListProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {}

bool CInviteUserListProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!index.isValid()) return false;
    const auto contact = index.data(Qt::DisplayRole).value<contactInfoPtr_t>();
    if (!contact) return false;
    // The owner keeps the ids the view reported (bare addresses); an account name alone
    // excludes too.
    if (excludedIds.count(InviteUserId(*contact)) || excludedIds.count(contact->account)) return false;
    if (filterText.empty()) return true;
    std::string name = InviteTrim(contact->firstName + " " + contact->lastName);
    if (name.empty()) name = InviteTrim(contact->account);
    if (name.empty()) name = "unknown";
    return InviteContainsIgnoringCase(name, filterText) || InviteContainsIgnoringCase(contact->account, filterText);
}

bool CInviteUserListProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return left.row() < right.row();
}
