/*
 * Keeps the members of a room as rows that can be reached both by position and by user identifier.
 * The calls that name a user look the row up with p_Row, change the shared record and then
 * announce the row, so attached views repaint. Names and presence are read from the address book
 * when a record is made and again on the update and refresh calls, while role and affiliation come
 * from the caller. SetParticipants replaces the whole list and starts roles at 0, so roles have to
 * be set after it.
 */
#include "Windows/Chat/MUCChatMemberListModel.h"

#include <QCoreApplication>
#include <QString>
#include <set>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

namespace {

// Both helpers test IsNull and jid before reading the address, so a user without one gives an
// empty string instead of a dereference.
std::string MemberAccount(const UIDBare& user) { return user.IsNull() || !user.jid() ? std::string() : user.account_name(); }
std::string MemberServer(const UIDBare& user) { return user.IsNull() || !user.jid() ? std::string() : user.server(); }

// Leaves the names as they are when there is no address book, no account or no such contact;
// GetDisplayName then falls back to the account if both are empty.
void MemberLoadNames(MUCUserUIData& member) {
    auto book = CAddressBookModel::Instance();
    const std::string account = MemberAccount(member.user), server = MemberServer(member.user);
    if (!book || account.empty() || !book->IsContact(account, server, true)) return;
    member.firstName = book->GetFirstName(account, server);
    member.lastName = book->GetLastName(account, server);
}

// Gives 0 both without an address book and for a user without an account.
int MemberStatus(const UIDBare& user) {
    auto book = CAddressBookModel::Instance();
    const std::string account = MemberAccount(user);
    if (!book || account.empty()) return 0;
    return static_cast<int>(book->GetStatus(account, MemberServer(user)));
}

std::shared_ptr<MUCUserUIData> MakeMember(const UIDBare& user, int role, int affiliation) {
    auto member = std::make_shared<MUCUserUIData>();
    member->user = user;
    // This account gets a fixed status instead of an address-book lookup.
    member->status = MemberAccount(user) == "phonebridge" ? 7 : MemberStatus(user);
    member->role = role;
    member->affiliation = affiliation;
    MemberLoadNames(*member);
    return member;
}

}  // namespace

// The account stands in when both names are empty, and is used for "phonebridge" whatever its
// names are. Otherwise the non-empty names are joined, so "Ann" and "" give "Ann" without a
// trailing space.
std::string MUCUserUIData::GetDisplayName() const {
    const std::string account = MemberAccount(user);
    if (account == "phonebridge" || (firstName.empty() && lastName.empty())) return account;
    if (firstName.empty()) return lastName;
    if (!lastName.empty()) return firstName + " " + lastName;
    return firstName;
}

// Index 0 keeps the row order the views see; index 1 finds a record by identifier without a scan.
// Index 1 is unique, so push_back silently refuses a second record with the same identifier.
// Callers therefore rule out duplicates before they announce an insertion.
struct MUCChatMemberListModel::Members {
    struct RowKey {
        using result_type = uint64_t;
        // The container does not notice changes made through the shared pointer, so a record's
        // user must keep its identifier while it is in the list. The setters touch other fields
        // only.
        uint64_t operator()(const std::shared_ptr<MUCUserUIData>& m) const { return m->user.id(); }
    };
    boost::multi_index_container<
        std::shared_ptr<MUCUserUIData>,
        boost::multi_index::indexed_by<boost::multi_index::random_access<>,
                                       boost::multi_index::hashed_unique<RowKey>>>
        rows;
};

MUCChatMemberListModel::MUCChatMemberListModel(const UIDBare& room, QObject* parent)
    : QAbstractItemModel(parent), members(std::make_unique<Members>()), room(room) {
    qRegisterMetaType<std::shared_ptr<MUCUserUIData>>("std::shared_ptr<MUCUserUIData>");
}

MUCChatMemberListModel::~MUCChatMemberListModel() = default;

QModelIndex MUCChatMemberListModel::index(int row, int column, const QModelIndex& parent) const {
    // A flat list: rows have no children (else views see an endless tree).
    if (parent.isValid()) return QModelIndex();
    // No range check here: data() tests the row itself, and an index carries nothing but row and
    // column.
    return createIndex(row, column);
}
QModelIndex MUCChatMemberListModel::parent(const QModelIndex&) const { return QModelIndex(); }
int MUCChatMemberListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(members->rows.size());
}
int MUCChatMemberListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant MUCChatMemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
    const auto& member = members->rows[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(member->GetDisplayName());
    // Hands out the shared record, not a copy, so the receiver sees later changes to it.
    if (role == MUCMemberRole) return QVariant::fromValue(member);
    return QVariant();
}

bool MUCChatMemberListModel::removeRows(int row, int count, const QModelIndex&) {
    // A range that runs past the end is refused whole, not shortened: with 4 rows, row 3 and count
    // 2 give 3 + 2 - 1 = 4, which is not below 4.
    if (count <= 0 || row < 0 || row >= rowCount() || row + count - 1 >= rowCount()) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    members->rows.erase(members->rows.begin() + row, members->rows.begin() + row + count);
    endRemoveRows();
    return true;
}

// Finds the record in the hashed index, then projects it onto the ordered index, where the
// distance from the start is the row. Gives -1 for a user not in the list. The result holds only
// until rows are next inserted or removed.
int MUCChatMemberListModel::p_Row(const UIDBare& user) const {
    auto& byId = members->rows.get<1>();
    auto found = byId.find(user.id());
    if (found == byId.end()) return -1;
    return static_cast<int>(members->rows.project<0>(found) - members->rows.begin());
}

// An empty role list tells views that every role of the row may have changed.
void MUCChatMemberListModel::p_RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 0), {}); }

// Views see a reset to an empty list followed by one insertion. Records are made anew, so a
// pointer obtained earlier from GetMember no longer belongs to the list.
void MUCChatMemberListModel::SetParticipants(const std::vector<UIDBare>& users) {
    beginResetModel();
    members->rows.clear();
    endResetModel();
    // One row per identifier, whatever the caller passes.
    std::vector<std::shared_ptr<MUCUserUIData>> fresh;
    std::set<uint64_t> seen;
    for (const UIDBare& user : users)
        if (seen.insert(user.id()).second) fresh.push_back(MakeMember(user, 0, 0));
    // The guard is needed because an empty list would announce the rows 0 to -1. Since duplicates
    // are already gone, the announced range matches what is added: identifiers 7, 9, 7 announce
    // rows 0 to 1.
    if (!fresh.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(fresh.size()) - 1);
        for (auto& member : fresh) members->rows.push_back(std::move(member));
        endInsertRows();
    }
    // Set for an empty list too, which tells an empty room from one whose participants have not
    // arrived.
    loaded = true;
}

void MUCChatMemberListModel::AddMember(const UIDBare& user) {
    // Must come before beginInsertRows: the unique index would refuse the duplicate after views
    // had been told of a new row.
    if (p_Row(user) >= 0) return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount());
    members->rows.push_back(MakeMember(user, 0, 0));
    endInsertRows();
}

void MUCChatMemberListModel::RemoveMember(const UIDBare& user) {
    const int row = p_Row(user);
    // Goes through removeRows, which sends the notifications views need.
    if (row >= 0) removeRows(row, 1);
}

// Like the other setters, ignores a user who is not in the list, so an update that arrives before
// the member does is dropped.
void MUCChatMemberListModel::SetMemberStatus(const UIDBare& user, int status) {
    const int row = p_Row(user);
    if (row < 0) return;
    members->rows[static_cast<size_t>(row)]->status = status;
    p_RowChanged(row);
}

void MUCChatMemberListModel::SetMemberRoleAffiliation(const UIDBare& user, int role, int affiliation) {
    const int row = p_Row(user);
    if (row < 0) return;
    members->rows[static_cast<size_t>(row)]->role = role;
    members->rows[static_cast<size_t>(row)]->affiliation = affiliation;
    p_RowChanged(row);
}

void MUCChatMemberListModel::SetMemberOccupantFlag(const UIDBare& user, bool flag) {
    const int row = p_Row(user);
    if (row < 0) return;
    members->rows[static_cast<size_t>(row)]->occupantFlag = flag;
    p_RowChanged(row);
}

void MUCChatMemberListModel::UpdateMemberNames(const UIDBare& user) {
    const int row = p_Row(user);
    if (row < 0) return;
    auto book = CAddressBookModel::Instance();
    // Checked here as well as in MemberLoadNames so that a user who is no contact causes no
    // repaint.
    if (!book || !book->IsContact(MemberAccount(user), MemberServer(user), true)) return;
    MemberLoadNames(*members->rows[static_cast<size_t>(row)]);
    p_RowChanged(row);
}

void MUCChatMemberListModel::RefreshAllMembers() {
    // Without rows the last index below would have row -1.
    if (members->rows.empty()) return;
    for (const auto& member : members->rows) {
        member->status = MemberStatus(member->user);
        MemberLoadNames(*member);
    }
    // One signal spans the whole list instead of one for each row.
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}

void MUCChatMemberListModel::ClearPresence() {
    if (members->rows.empty()) return;
    // Affiliation is kept: only status and role go back to 0.
    for (const auto& member : members->rows) member->status = member->role = 0;
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}

// Names the translation context explicitly, since the class has no Q_OBJECT and its tr() would use
// the base class's context.
std::string MUCChatMemberListModel::GetDefaultTitle() const {
    return members->rows.empty()
               ? QCoreApplication::translate("MUCChatMemberListModel", "Empty Group Chat", "empty group chat title")
                     .toStdString()
               : QCoreApplication::translate("MUCChatMemberListModel", "Unnamed Group Chat", "unnamed group chat title")
                     .toStdString();
}

// Tests the fields one at a time, ignoring case: "ann" finds the first name "Joanna", but "Ann
// Lee" does not match a member with first name "Ann" and last name "Lee". An empty text matches as
// soon as there is a member.
bool MUCChatMemberListModel::MatchesSearch(const std::string& searchText) const {
    const QString text = QString::fromStdString(searchText);
    auto contains = [&](const std::string& s) { return QString::fromStdString(s).contains(text, Qt::CaseInsensitive); };
    for (const auto& m : members->rows)
        if (contains(m->firstName) || contains(m->lastName) || contains(MemberAccount(m->user))) return true;
    return false;
}

std::vector<UIDBare> MUCChatMemberListModel::GetMemberIds() const {
    std::vector<UIDBare> ids;
    ids.reserve(members->rows.size());
    for (const auto& m : members->rows) ids.push_back(m->user);
    return ids;
}

bool MUCChatMemberListModel::IsMember(const UIDBare& user) const { return p_Row(user) >= 0; }

std::shared_ptr<MUCUserUIData> MUCChatMemberListModel::GetMember(const UIDBare& user) const {
    const int row = p_Row(user);
    return row < 0 ? nullptr : members->rows[static_cast<size_t>(row)];
}

// Gives 0 when the own identity is null or not in the list, the same value as for a member without
// affiliation.
int MUCChatMemberListModel::GetMyAffiliation() const {
    const UIDBare self = GetMyUIDBare();
    const int row = self.IsNull() ? -1 : p_Row(self);
    return row < 0 ? 0 : members->rows[static_cast<size_t>(row)]->affiliation;
}

// Another member with affiliation 3 decides it at once; otherwise the user must hold 3 as well. So
// a room without any owner gives false, and so does a null own identity.
bool MUCChatMemberListModel::IsSoleOwner() const {
    const UIDBare self = GetMyUIDBare();
    for (const auto& m : members->rows)
        if (m->affiliation == 3 && m->user.id() != self.id()) return false;
    return GetMyAffiliation() == 3;
}
