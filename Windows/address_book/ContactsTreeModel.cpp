/*
 * Keeps two layers in step: shared records (groups_, contacts_) and plain pointers to the Qt items
 * that show them (groupItems_, contactItems_). A change handler turns its change into a UIDBare
 * key and calls the Add, Remove or Update helpers, which skip what they cannot find. Items hold
 * the same shared records, so a name or status is edited in place and then announced through
 * UpdateContactRows. An item is deleted with its row, so its map entry has to go at the same time.
 * Contacts that arrive without presence also enter a timed watch, after which their rows are
 * announced again.
 */
#include "Windows/address_book/ContactsTreeModel.h"

#include <QVariant>

namespace {
UIDBare TreeUser(const std::string& account, const std::string& server) { return UIDBare(account, server); }

// Presence that keeps a contact visible when offline contacts are hidden.
bool TreePresent(int status) { return IsOnlineStatus(status) || status == 200; }
}  // namespace

// The timer is a child of the model, so Qt deletes it together with the model.
ContactsTreeModel::ContactsTreeModel(QObject* parent)
    : QStandardItemModel(parent), watchTimer_(new QTimer(this)), clock_(DefaultContactsClock()) {
    connect(watchTimer_, &QTimer::timeout, this, &ContactsTreeModel::OnNewContactTimer);
}

ContactsTreeModel::~ContactsTreeModel() = default;

void ContactsTreeModel::SetAddressbookModelObserver(addressbookModelObserverPtr_t observer) {
    // The old observer is disconnected while its pointer is still held. After the move it may be
    // destroyed, or live on elsewhere and keep feeding this model beside the new one.
    if (observer_) disconnect(observer_.get(), nullptr, this, nullptr);
    observer_ = std::move(observer);
    // A null observer detaches the model: existing rows stay, and GetAddressBookModel returns null
    // until another observer is set.
    if (!observer_) return;
    // Queued signals copy their arguments into an event, which works only for types Qt knows, so
    // the record types are registered before the connects. Each handler then runs from the event
    // loop of the model's thread, whichever thread emitted the signal.
    AddressbookModelObserver::RegisterRecordTypes();
    auto* o = observer_.get();
    using O = AddressbookModelObserver;
    using M = ContactsTreeModel;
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
    connect(o, &O::OnHandleAddressbookAddSubRequest, this, &M::p_OnHandleAddSubRequest, queued);
    connect(o, &O::OnHandleAddressbookReplySubRequest, this, &M::p_OnHandleReplySubRequest, queued);
}

std::shared_ptr<CAddressBookModel> ContactsTreeModel::GetAddressBookModel() const {
    return observer_ ? observer_->AddressBookModel() : nullptr;
}

std::set<std::string> ContactsTreeModel::GetGroupNames() const {
    std::set<std::string> names;
    // groups_ also holds the contact requests group while that exists, so its name can be in the
    // result.
    for (const auto& entry : groups_) names.insert(entry.first);
    return names;
}

contactInfoPtr_t ContactsTreeModel::FindContact(const UIDBare& user) const {
    const auto it = contacts_.find(user);
    return it == contacts_.end() ? nullptr : it->second;
}

QStandardItem* ContactsTreeModel::MakeGroupItem(const groupInfoPtr_t& group) {
    auto* item = new QStandardItem;
    item->setData(ItemTypeGroup, ItemTypeRole);
    item->setData(QVariant::fromValue(group), GroupInfoRole);
    // Stored as a plain QObject pointer, the type TreeModelOf reads back and casts to the model.
    item->setData(QVariant::fromValue(static_cast<QObject*>(this)), TreeModelRole);
    item->setEditable(false);
    return item;
}

QStandardItem* ContactsTreeModel::MakeContactItem(const contactInfoPtr_t& contact) {
    auto* item = new QStandardItem;
    item->setData(ItemTypeContact, ItemTypeRole);
    // The variant holds the shared pointer, not a copy of the record. A contact in three groups
    // has three items and one record, so a single edit reaches all three.
    item->setData(QVariant::fromValue(contact), ContactInfoRole);
    item->setData(QVariant::fromValue(static_cast<QObject*>(this)), TreeModelRole);
    item->setEditable(false);
    return item;
}

void ContactsTreeModel::AddGroup(const std::string& name) {
    // operator[] makes an empty slot for a new name and the reference points into the map, so the
    // assignment below fills the map itself. An existing record is kept with its members.
    auto& group = groups_[name];
    if (!group) {
        group = std::make_shared<groupInfo_t>();
        group->name = name;
    }
    // A name has at most one row, so adding a group twice ends here.
    if (groupItems_.count(name)) return;
    auto row = std::make_shared<groupModelItem_t>();
    row->item = MakeGroupItem(group);
    groupItems_[name] = row;
    // appendRow gives the item to the model. groupItems_ keeps only a pointer, which is good until
    // that row is removed.
    appendRow(row->item);
}

// Creates or refreshes the record only. No row appears until AddContactToGroup files the user
// under a group.
void ContactsTreeModel::AddContact(const UIDBare& user, const std::string& account, const std::string& server,
                                   const std::string& firstName, const std::string& lastName, bool isContact) {
    // A known contact keeps its status, groups and addedTime, and no new watch starts for it.
    if (const contactInfoPtr_t known = FindContact(user)) {
        known->firstName = firstName;
        known->lastName = lastName;
        known->isContact = isContact;
        UpdateContactRows(user);
        return;
    }
    auto contact = std::make_shared<contactInfo_t>();
    const auto model = GetAddressBookModel();
    contact->status = model ? model->GetStatus(account, server, std::string()) : CONTACT_STATUS_NOT_IN_ADDRESS_BOOK;
    contact->firstName = firstName;
    contact->lastName = lastName;
    contact->account = account;
    contact->server = server;
    const uint32_t now = clock_();
    // Rebuild sets neither addedTime nor addedByChange, so they mark contacts that came in as a
    // change.
    contact->addedTime = now;
    contact->addedByChange = true;
    contact->isContact = isContact;
    contacts_[user] = contact;
    if (!TreePresent(contact->status)) {
        watch_.push_back({user, now + kNewContactWatchMs});
        // remainingTime is -1 for a stopped timer and 0 for an overdue one, and only then is it
        // started. A running timer is left alone: with contacts added at 0 and 10000, the second
        // add finds 20000 ms left and does not push back the first one's timeout.
        if (watchTimer_->remainingTime() < 1) watchTimer_->start(static_cast<int>(kNewContactWatchMs));
    }
}

void ContactsTreeModel::AddContactToGroup(const UIDBare& user, const std::string& name) {
    const contactInfoPtr_t contact = FindContact(user);
    const auto group = groups_.find(name);
    const auto groupRow = groupItems_.find(name);
    // The contact's record, the group's record and the group's row must all exist already,
    // otherwise the call does nothing. Callers that may meet a new group therefore call AddGroup
    // first. The groups test stops a second row for the same pair.
    if (!contact || group == groups_.end() || contact->groups.count(name) || groupRow == groupItems_.end()) return;
    // Membership is kept on both sides, in the contact's groups and in the group's members.
    // RemoveContact walks the first and RemoveGroup the second, so a one-sided change would leave
    // stale entries behind.
    contact->groups.insert(name);
    group->second->members.insert(user);
    auto row = std::make_shared<contactModelItem_t>();
    row->item = MakeContactItem(contact);
    groupRow->second->item->appendRow(row->item);
    contactItems_[{name, user}] = row;
}

void ContactsTreeModel::RemoveGroupRow(const std::string& name) {
    const auto row = groupItems_.find(name);
    if (row == groupItems_.end()) return;
    // Removing the row deletes the group item and its child items, so the entry is erased once
    // that succeeds. The position is asked for at this moment because earlier removals shift rows.
    if (removeRow(row->second->item->row())) groupItems_.erase(row);
}

void ContactsTreeModel::RemoveContactFromGroup(const UIDBare& user, const std::string& name) {
    const contactInfoPtr_t contact = FindContact(user);
    const auto group = groups_.find(name);
    if (group == groups_.end() || !contact || !contact->groups.count(name) || !groupItems_.count(name)) return;
    contact->groups.erase(name);
    group->second->members.erase(user);
    const auto row = contactItems_.find({name, user});
    if (row != contactItems_.end()) {
        QStandardItem* item = row->second->item;
        // The item is deleted here, so the map entry holding its pointer is erased right after.
        item->parent()->removeRow(item->row());
        contactItems_.erase(row);
    }
    // Only the requests group disappears with its last member; other groups stay as empty rows.
    if (name == GetContactRequestsGroupName() && group->second->members.empty()) {
        groups_.erase(group);
        RemoveGroupRow(name);
    }
}

void ContactsTreeModel::RemoveContact(const UIDBare& user) {
    const contactInfoPtr_t contact = FindContact(user);
    if (!contact) return;
    // The loop does not call RemoveContactFromGroup, because that erases from contact->groups, the
    // very set being walked here. The local shared pointer keeps the record alive until the end.
    for (const std::string& name : contact->groups) {
        const auto group = groups_.find(name);
        if (group == groups_.end()) continue;
        group->second->members.erase(user);
        const auto row = contactItems_.find({name, user});
        if (row != contactItems_.end()) {
            QStandardItem* item = row->second->item;
            item->parent()->removeRow(item->row());
            contactItems_.erase(row);
        }
    }
    contacts_.erase(user);
}

void ContactsTreeModel::RemoveGroup(const std::string& name) {
    const auto group = groups_.find(name);
    if (group != groups_.end()) {
        const groupInfoPtr_t keep = group->second;
        // Only back references and map entries are dropped here; the contact rows themselves are
        // deleted with the group's row in RemoveGroupRow. A contact that was in no other group
        // keeps its record but has no row left.
        for (const UIDBare& user : keep->members) {
            if (const contactInfoPtr_t contact = FindContact(user)) contact->groups.erase(name);
            contactItems_.erase({name, user});
        }
        groups_.erase(group);
    }
    RemoveGroupRow(name);
}

void ContactsTreeModel::UpdateContactRows(const UIDBare& user) {
    const contactInfoPtr_t contact = FindContact(user);
    if (!contact) return;
    for (const std::string& name : contact->groups) {
        const auto row = contactItems_.find({name, user});
        if (row == contactItems_.end()) continue;
        const QModelIndex index = row->second->item->index();
        // Records are changed behind the items' backs, so Qt would not notice without this signal.
        // The empty role list means that any role may have changed.
        emit dataChanged(index, index, {});
    }
}

// A deadline is due only once it has passed. Set at tick 4294957296, it wraps to 20000: at tick
// 15000 the signed distance is 5000 and the entry is kept, at 20001 it is -1 and the entry is due.
void ContactsTreeModel::OnNewContactTimer() {
    const uint32_t now = clock_();
    std::vector<WatchEntry> kept;
    std::vector<UIDBare> due;
    for (const WatchEntry& entry : watch_) {
        // Signed distance, so the deadline holds across the tick's wrap.
        if (static_cast<int32_t>(entry.deadline - now) < 0)
            due.push_back(entry.user);
        else
            kept.push_back(entry);
    }
    // The list is replaced before the rows are announced, so code that runs on dataChanged sees
    // the shortened watch.
    watch_ = std::move(kept);
    // Nothing in the record changes; the signal makes views and filters look at the row again now
    // that time has passed. A user removed in the meantime is skipped inside UpdateContactRows.
    for (const UIDBare& user : due) UpdateContactRows(user);
    // Entries are appended with the same delay and keep their order, so the front one is due
    // first. Kept entries have not passed their deadline, so the unsigned subtraction gives the
    // plain distance.
    if (!watch_.empty() && watchTimer_->remainingTime() <= 0)
        watchTimer_->start(static_cast<int>(watch_.front().deadline - now));
}

void ContactsTreeModel::Rebuild() {
    // clear deletes all items, which leaves the pointers in the two item maps dangling until those
    // maps are emptied below.
    clear();
    groups_.clear();
    groupItems_.clear();
    contacts_.clear();
    contactItems_.clear();
    const auto model = GetAddressBookModel();
    // Without an address book model the tree stays empty.
    if (!model) return;
    std::vector<std::string> accounts, servers, firstNames, lastNames;
    model->GetContacts(accounts, servers, firstNames, lastNames, std::string());
    for (size_t i = 0; i < accounts.size(); ++i) {
        const UIDBare user = TreeUser(accounts[i], servers[i]);
        // The first entry for a user wins; later duplicates are ignored.
        if (contacts_.count(user)) continue;
        auto contact = std::make_shared<contactInfo_t>();
        contact->account = accounts[i];
        contact->server = servers[i];
        contact->firstName = firstNames[i];
        contact->lastName = lastNames[i];
        contact->status = model->GetStatus(accounts[i], servers[i], std::string());
        contacts_[user] = contact;
    }
    QList<QStandardItem*> topLevel;
    std::vector<std::string> names;
    model->GetGroupNames(names);
    // Contact records were made first because a group row is added only for members that
    // FindContact knows. The group's members set still takes in everyone the model lists.
    for (const std::string& name : names) {
        std::vector<std::pair<std::string, std::string>> members;
        model->GetGroupMembers(name, members);
        auto& group = groups_[name];
        if (!group) {
            group = std::make_shared<groupInfo_t>();
            group->name = name;
            for (const auto& [account, server] : members) group->members.insert(TreeUser(account, server));
        }
        // A group name listed twice gets one row.
        if (groupItems_.count(name)) continue;
        auto row = std::make_shared<groupModelItem_t>();
        row->item = MakeGroupItem(group);
        groupItems_[name] = row;
        topLevel.append(row->item);
        for (const auto& [account, server] : members) {
            const UIDBare user = TreeUser(account, server);
            const contactInfoPtr_t contact = FindContact(user);
            if (!contact || contact->groups.count(name)) continue;
            contact->groups.insert(name);
            auto contactRow = std::make_shared<contactModelItem_t>();
            contactRow->item = MakeContactItem(contact);
            row->item->appendRow(contactRow->item);
            contactItems_[{name, user}] = contactRow;
        }
    }
    const CAddressBookModel::SubscriptionRequests requests = model->GetSubscriptionRequests();
    if (!requests.empty()) {
        const std::string& requestsName = GetContactRequestsGroupName();
        // If the model already has a group with this name, its record and row are reused and the
        // requests join it.
        auto& group = groups_[requestsName];
        if (!group) {
            group = std::make_shared<groupInfo_t>();
            group->name = requestsName;
        }
        auto& row = groupItems_[requestsName];
        if (!row) {
            row = std::make_shared<groupModelItem_t>();
            row->item = MakeGroupItem(group);
            topLevel.append(row->item);
        }
        for (const auto& [key, message] : requests) {
            const UIDBare user = TreeUser(key.first, key.second);
            contactInfoPtr_t contact = FindContact(user);
            // A requester who is already a contact keeps that record and just gains a row here.
            // Others get a record with isContact false.
            if (!contact) {
                contact = std::make_shared<contactInfo_t>();
                contact->status = CONTACT_STATUS_UNKNOWN;
                contact->firstName = model->GetFirstName(key.first, key.second);
                contact->lastName = model->GetLastName(key.first, key.second);
                contact->account = key.first;
                contact->server = key.second;
                contact->isContact = false;
                contacts_[user] = contact;
            }
            if (contact->groups.count(requestsName)) continue;
            contact->groups.insert(requestsName);
            group->members.insert(user);
            auto contactRow = std::make_shared<contactModelItem_t>();
            contactRow->item = MakeContactItem(contact);
            row->item->appendRow(contactRow->item);
            contactItems_[{requestsName, user}] = contactRow;
        }
    }
    // The items were put together outside the model, so views hear of nothing until this call
    // attaches the groups, one per row of a single column, with their children in place.
    if (!topLevel.isEmpty()) appendColumn(topLevel);
}

void ContactsTreeModel::p_OnHandleAddContactToGroup(const CAddressBookChangeAddContactToGroup& change) {
    AddContactToGroup(TreeUser(change.accountName, change.server), change.group);
}

void ContactsTreeModel::p_OnHandleAddContactToGroupLocal(const CAddressBookChangeAddContactToGroupLocal& change) {
    AddContactToGroup(TreeUser(change.accountName, change.server), change.group);
}

void ContactsTreeModel::p_OnHandleAddContact(const CAddressBookChangeAddContact& change) {
    const auto model = GetAddressBookModel();
    // The names are looked up in the model; without one they stay empty.
    AddContact(TreeUser(change.accountName, change.server), change.accountName, change.server,
               model ? model->GetFirstName(change.accountName, change.server) : std::string(),
               model ? model->GetLastName(change.accountName, change.server) : std::string(), true);
    // The user's addition names its group; no separate group record follows it.
    if (!change.group.empty()) AddContactToGroup(TreeUser(change.accountName, change.server), change.group);
}

void ContactsTreeModel::p_OnHandleAddContactLocal(const CAddressBookChangeAddContactLocal& change) {
    AddContact(TreeUser(change.accountName, change.server), change.accountName, change.server, change.firstName,
               change.lastName, true);
}

void ContactsTreeModel::p_OnHandleRemoveContact(const CAddressBookChangeRemoveContact& change) {
    RemoveContact(TreeUser(change.accountName, change.server));
}

void ContactsTreeModel::p_OnHandleRemoveContactLocal(const CAddressBookChangeRemoveContactLocal& change) {
    RemoveContact(TreeUser(change.accountName, change.server));
}

void ContactsTreeModel::p_OnHandleRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroup& change) {
    RemoveContactFromGroup(TreeUser(change.accountName, change.server), change.group);
}

void ContactsTreeModel::p_OnHandleRemoveGroup(const CAddressBookChangeRemoveGroup& change) { RemoveGroup(change.group); }

void ContactsTreeModel::p_OnHandleUpdateStatus(const CAddressBookChangeStatus& change) {
    const UIDBare user = TreeUser(change.accountName, change.server);
    const contactInfoPtr_t contact = FindContact(user);
    // A status for a user without a record is dropped; no contact is created from it.
    if (!contact) return;
    contact->status = change.status;
    UpdateContactRows(user);
}

void ContactsTreeModel::p_OnHandleModifyContact(const CAddressBookChangeModifyContact& change) {
    const UIDBare user = TreeUser(change.accountName, change.server);
    const contactInfoPtr_t contact = FindContact(user);
    if (!contact) return;
    contact->firstName = change.firstName;
    contact->lastName = change.lastName;
    UpdateContactRows(user);
}

void ContactsTreeModel::p_OnHandleAddGroup(const CAddressBookChangeAddGroup& change) { AddGroup(change.group); }

void ContactsTreeModel::p_OnHandleAddGroupLocal(const CAddressBookChangeAddGroupLocal& change) {
    AddGroup(change.group);
}

void ContactsTreeModel::p_OnHandleAddSubRequest(const CAddressBookChangeAddSubRequest& request) {
    const std::string& requestsName = GetContactRequestsGroupName();
    // The group must have its row before AddContactToGroup below, which would otherwise do
    // nothing.
    if (!groups_.count(requestsName)) AddGroup(requestsName);
    const auto model = GetAddressBookModel();
    const UIDBare user = TreeUser(request.accountName, request.server);
    // A requester who is already a contact stays one: the request adds a row, not a demotion.
    const contactInfoPtr_t known = FindContact(user);
    // Worked out before AddContact, which overwrites isContact on the same shared record. A
    // contact filed under "Friends" stays true; a requester who asks a second time has isContact
    // false and stays false.
    const bool isContact = known && known->isContact && !known->groups.empty();
    AddContact(user, request.accountName, request.server,
               model ? model->GetFirstName(request.accountName, request.server) : std::string(),
               model ? model->GetLastName(request.accountName, request.server) : std::string(), isContact);
    // A requester outside the list has no presence to show, as after a rebuild; it stays
    // listed while offline contacts are hidden.
    if (!known) FindContact(user)->status = CONTACT_STATUS_UNKNOWN;
    AddContactToGroup(user, requestsName);
}

void ContactsTreeModel::p_OnHandleReplySubRequest(const CAddressBookChangeReplySubRequest& reply) {
    const UIDBare user = TreeUser(reply.accountName, reply.server);
    // The answered request leaves the tree first, and its group goes too if this was the last one.
    // The contact record survives, so FindContact below can still return it.
    RemoveContactFromGroup(user, GetContactRequestsGroupName());
    // After a refusal only the request row is gone; rows in other groups stay.
    if (!reply.accepted) return;
    const contactInfoPtr_t contact = FindContact(user);
    if (!contact) return;
    contact->isContact = true;
    // This has an effect only if "New Contacts" already has a row, since AddContactToGroup creates
    // no groups.
    AddContactToGroup(user, GetNewContactsGroupName());
    // An accepted requester is never left without a row: without a "New Contacts" row the
    // model's own groups of the user give it its rows, else "New Contacts", where the core
    // files a contact added without a group.
    if (contact->groups.empty()) {
        if (const auto model = GetAddressBookModel()) {
            std::vector<std::string> names;
            model->GetGroupNames(names);
            // The search does not stop at the first match: a user the model lists in "Friends" and
            // "Work" gets a row in both.
            for (const std::string& name : names) {
                std::vector<std::pair<std::string, std::string>> members;
                model->GetGroupMembers(name, members);
                for (const auto& member : members)
                    if (member.first == reply.accountName && member.second == reply.server) {
                        // Does nothing for a group already shown, and otherwise creates the row
                        // that the next call needs.
                        AddGroup(name);
                        AddContactToGroup(user, name);
                    }
            }
        }
    }
    // Reached without a row when there is no model or none of its groups lists the user.
    if (contact->groups.empty()) {
        AddGroup(GetNewContactsGroupName());
        AddContactToGroup(user, GetNewContactsGroupName());
    }
}
