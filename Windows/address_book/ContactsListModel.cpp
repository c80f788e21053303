/*
 * Mirrors the address book as a flat Qt model and keeps it current from change signals. A reload
 * reads the contacts and their groups from the book; after that, queued signals reach slots that
 * find a record by server and account, edit it in place and emit dataChanged, or insert or remove
 * a row. Records are shared pointers, so whoever took one through data() sees later edits.
 * Insertions and removals must stay between the matching begin and end calls, or attached views
 * and proxies lose track of the rows.
 */
#include "Windows/address_book/ContactsListModel.h"

#include <functional>

ContactsListModel::ContactsListModel(QObject* parent) : QAbstractItemModel(parent) { RegisterContactRecordText(); }

ContactsListModel::~ContactsListModel() = default;

// Equal pairs must hash equally, which holds as only the two strings enter. Shifting the first
// hash into the mix makes the order count, so (x, y) and (y, x) generally land apart.
size_t ContactsListModel::KeyHash::operator()(const std::pair<std::string, std::string>& k) const {
    const size_t a = std::hash<std::string>()(k.first);
    const size_t b = std::hash<std::string>()(k.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

int ContactsListModel::rowCount(const QModelIndex&) const { return static_cast<int>(rows_.size()); }

int ContactsListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex ContactsListModel::index(int row, int column, const QModelIndex& parent) const {
    // The list is flat: a valid parent has no children, and a row past the end gives an invalid
    // index.
    if (parent.isValid() || row < 0 || column != 0 || row >= rowCount()) return {};
    return createIndex(row, column);
}

QModelIndex ContactsListModel::parent(const QModelIndex&) const { return {}; }

QVariant ContactsListModel::data(const QModelIndex& index, int role) const {
    // The record answers the display role and the record role; the other roles have typed
    // meanings (fonts, colours, sizes) a record cannot stand for.
    if ((role != Qt::DisplayRole && role != ContactInfoRole) ||!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() != this ||
        index.row() >= rowCount())
        return {};
    // Hands out the shared record itself, not a copy of its fields.
    return QVariant::fromValue(rows_[static_cast<size_t>(index.row())]);
}

bool ContactsListModel::removeRows(int row, int count, const QModelIndex&) {
    const int size = rowCount();
    // The last row to go must exist: with 5 rows, row 3 and count 2 end at 4 and pass, while count
    // 3 would end at 5 and is refused. Only this model's rows are removed; the address book is not
    // told.
    if (count <= 0 || row < 0 || row >= size || row + count - 1 >= size) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

// Replaces the source of changes. The old observer is disconnected first so that its signals no
// longer reach these slots; a null observer ends there and leaves the present rows standing.
void ContactsListModel::SetAddressbookModelObserver(addressbookModelObserverPtr_t observer) {
    if (observer_) disconnect(observer_.get(), nullptr, this, nullptr);
    observer_ = std::move(observer);
    if (!observer_) return;
    // Queued signals carry copies of their arguments, so the record types must be known to Qt's
    // meta-type system before a signal is delivered.
    AddressbookModelObserver::RegisterRecordTypes();
    auto* o = observer_.get();
    using O = AddressbookModelObserver;
    using M = ContactsListModel;
    // Queued delivery runs the slots in this model's thread whichever thread emits, which rows_
    // needs as it has no lock.
    const auto queued = Qt::QueuedConnection;
    connect(o, &O::OnHandleAddContactToGroup, this, &M::p_OnHandleAddContactToGroup, queued);
    connect(o, &O::OnHandleAddContactToGroupLocal, this, &M::p_OnHandleAddContactToGroupLocal, queued);
    connect(o, &O::OnHandleAddContact, this, &M::p_OnHandleAddContact, queued);
    connect(o, &O::OnHandleAddContactLocal, this, &M::p_OnHandleAddContactLocal, queued);
    connect(o, &O::OnHandleRemoveContact, this, &M::p_OnHandleRemoveContact, queued);
    connect(o, &O::OnHandleRemoveContactLocal, this, &M::p_OnHandleRemoveContactLocal, queued);
    connect(o, &O::OnHandleRemoveContactFromGroup, this, &M::p_OnHandleRemoveContactFromGroup, queued);
    connect(o, &O::OnHandleRemoveGroup, this, &M::p_OnHandleRemoveGroup, queued);
    connect(o, &O::OnHandleUpdateStatus, this, &M::p_OnHandleUpdateStatus, queued);
    connect(o, &O::OnHandleModifyContact, this, &M::p_OnHandleModifyContact, queued);
    connect(o, &O::OnHandleAddGroup, this, &M::p_OnHandleAddGroup, queued);
    connect(o, &O::OnHandleAddGroupLocal, this, &M::p_OnHandleAddGroupLocal, queued);
    connect(o, &O::OnHandleAddressbookReload, this, &M::p_OnHandleAddressbookReload, queued);
    connect(o, &O::OnHandleAddressbookStatusReset, this, &M::p_OnHandleAddressbookStatusReset, queued);
    // Loads after connecting, so a change emitted meanwhile waits in the queue and is applied on
    // top of the load. One the load already contains does no harm, because the slots work by key.
    p_OnHandleAddressbookReload(CAddressBookChangeReload());
}

std::shared_ptr<CAddressBookModel> ContactsListModel::AddressBook() const {
    return observer_ ? observer_->AddressBookModel() : nullptr;
}

int ContactsListModel::RowOf(const std::string& account, const std::string& server) const {
    const auto& byKey = rows_.get<1>();
    // The key is (server, account), the reverse of the parameter order. The hit is projected onto
    // the sequence index, where its distance from the beginning is the row.
    const auto it = byKey.find(std::make_pair(server, account));
    if (it == byKey.end()) return -1;
    return static_cast<int>(rows_.project<0>(it) - rows_.begin());
}

contactInfoPtr_t ContactsListModel::Find(const std::string& account, const std::string& server) const {
    const int row = RowOf(account, server);
    return row < 0 ? nullptr : rows_[static_cast<size_t>(row)];
}

void ContactsListModel::EmitRowChanged(const std::string& account, const std::string& server) {
    const int row = RowOf(account, server);
    if (row < 0) return;
    // An empty role list tells views that any role may have changed.
    emit dataChanged(index(row, 0), index(row, 0), {});
}

// Call only when RowOf finds nothing: the unique index would refuse a duplicate after
// beginInsertRows had already announced it. Account and server are set before the push_back
// because the key is read from the record there. With 3 rows the new one is row 3.
void ContactsListModel::AppendContact(const std::string& account, const std::string& server,
                                      const std::string& firstName, const std::string& lastName) {
    auto contact = std::make_shared<contactInfo_t>();
    const auto model = AddressBook();
    contact->status = model ? model->GetStatus(account, server, std::string()) : CONTACT_STATUS_NOT_IN_ADDRESS_BOOK;
    contact->firstName = firstName;
    contact->lastName = lastName;
    contact->account = account;
    contact->server = server;
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    rows_.push_back(contact);
    endInsertRows();
}

void ContactsListModel::AddOrUpdateContact(const std::string& account, const std::string& server,
                                           const std::string& firstName, const std::string& lastName) {
    if (const contactInfoPtr_t contact = Find(account, server)) {
        // Only the names change; status and groups stay as they were.
        contact->firstName = firstName;
        contact->lastName = lastName;
        EmitRowChanged(account, server);
        return;
    }
    AppendContact(account, server, firstName, lastName);
}

void ContactsListModel::AddGroupToContact(const std::string& account, const std::string& server,
                                          const std::string& group) {
    const contactInfoPtr_t contact = Find(account, server);
    // A contact without a row is ignored; joining a group does not create one.
    if (!contact) return;
    contact->groups.insert(group);
    EmitRowChanged(account, server);
}

void ContactsListModel::RemoveContactRow(const std::string& account, const std::string& server) {
    const int row = RowOf(account, server);
    if (row < 0) return;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void ContactsListModel::p_OnHandleAddContactToGroup(const CAddressBookChangeAddContactToGroup& change) {
    AddGroupToContact(change.accountName, change.server, change.group);
}

void ContactsListModel::p_OnHandleAddContactToGroupLocal(const CAddressBookChangeAddContactToGroupLocal& change) {
    AddGroupToContact(change.accountName, change.server, change.group);
}

void ContactsListModel::p_OnHandleAddContact(const CAddressBookChangeAddContact& change) {
    const auto model = AddressBook();
    // This change brings no names, so they are read from the book at the time of delivery. The row
    // must exist before the group is added below.
    AddOrUpdateContact(change.accountName, change.server,
                       model ? model->GetFirstName(change.accountName, change.server) : std::string(),
                       model ? model->GetLastName(change.accountName, change.server) : std::string());
    if (!change.group.empty()) AddGroupToContact(change.accountName, change.server, change.group);
}

void ContactsListModel::p_OnHandleAddContactLocal(const CAddressBookChangeAddContactLocal& change) {
    AddOrUpdateContact(change.accountName, change.server, change.firstName, change.lastName);
}

void ContactsListModel::p_OnHandleRemoveContact(const CAddressBookChangeRemoveContact& change) {
    RemoveContactRow(change.accountName, change.server);
}

void ContactsListModel::p_OnHandleRemoveContactLocal(const CAddressBookChangeRemoveContactLocal& change) {
    RemoveContactRow(change.accountName, change.server);
}

void ContactsListModel::p_OnHandleRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroup& change) {
    const contactInfoPtr_t contact = Find(change.accountName, change.server);
    if (!contact) return;
    // The row stays even if this was the contact's last group.
    contact->groups.erase(change.group);
    EmitRowChanged(change.accountName, change.server);
}

void ContactsListModel::p_OnHandleRemoveGroup(const CAddressBookChangeRemoveGroup& change) {
    // Rows are not indexed by group, so all are scanned; only those that really lost the group are
    // announced.
    for (size_t row = 0; row < rows_.size(); ++row) {
        const contactInfoPtr_t& contact = rows_[row];
        if (contact->groups.erase(change.group) == 0) continue;
        const QModelIndex at = index(static_cast<int>(row), 0);
        emit dataChanged(at, at, {});
    }
}

void ContactsListModel::p_OnHandleUpdateStatus(const CAddressBookChangeStatus& change) {
    const contactInfoPtr_t contact = Find(change.accountName, change.server);
    if (!contact) return;
    contact->status = change.status;
    EmitRowChanged(change.accountName, change.server);
}

void ContactsListModel::p_OnHandleModifyContact(const CAddressBookChangeModifyContact& change) {
    if (const contactInfoPtr_t contact = Find(change.accountName, change.server)) {
        contact->firstName = change.firstName;
        contact->lastName = change.lastName;
        EmitRowChanged(change.accountName, change.server);
        return;
    }
    // A modified contact that has no row yet is added.
    AppendContact(change.accountName, change.server, change.firstName, change.lastName);
}

// A group has no row of its own here; it shows only in its members' records, so a new one changes
// nothing.
void ContactsListModel::p_OnHandleAddGroup(const CAddressBookChangeAddGroup&) {}

void ContactsListModel::p_OnHandleAddGroupLocal(const CAddressBookChangeAddGroupLocal&) {}

void ContactsListModel::p_OnHandleAddressbookReload(const CAddressBookChangeReload&) {
    // Empties the model as a reset, then announces the new contacts as one insertion. With no
    // address book or no contacts the model stays empty.
    beginResetModel();
    rows_.clear();
    endResetModel();
    const auto model = AddressBook();
    if (!model) return;
    std::vector<std::string> accounts, servers, firstNames, lastNames;
    model->GetContacts(accounts, servers, firstNames, lastNames, std::string());
    // One row per user: a repeated entry would break the unique key and the row count.
    Rows fresh;
    // The four vectors run in parallel: position i describes one contact in each.
    for (size_t i = 0; i < accounts.size(); ++i) {
        auto contact = std::make_shared<contactInfo_t>();
        contact->status = model->GetStatus(accounts[i], servers[i], std::string());
        contact->firstName = firstNames[i];
        contact->lastName = lastNames[i];
        contact->account = accounts[i];
        contact->server = servers[i];
        fresh.push_back(contact);
    }
    // An insertion from 0 to -1 must not be announced.
    if (fresh.empty()) return;
    std::vector<std::string> names;
    model->GetGroupNames(names);
    for (const std::string& name : names) {
        std::vector<std::pair<std::string, std::string>> members;
        model->GetGroupMembers(name, members);
        auto& byKey = fresh.get<1>();
        for (const auto& [account, server] : members) {
            const auto it = byKey.find(std::make_pair(server, account));
            // Groups are filled in before the rows go live, so no dataChanged is needed. Members
            // without a contact entry are skipped.
            if (it != byKey.end()) (*it)->groups.insert(name);
        }
    }
    beginInsertRows(QModelIndex(), 0, static_cast<int>(fresh.size()) - 1);
    // The swap puts the whole list in place between begin and end; 3 contacts are announced as
    // rows 0 to 2.
    rows_.swap(fresh);
    endInsertRows();
}

void ContactsListModel::p_OnHandleAddressbookStatusReset(const CAddressBookChangeResetStatus&) {
    // Every record is changed before the signal, so a view that reads during it finds no old
    // status.
    for (const contactInfoPtr_t& contact : rows_) contact->status = CONTACT_STATUS_OFFLINE;
    // Views repaint from the records; one announcement covers every row.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}
