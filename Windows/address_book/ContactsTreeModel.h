#pragma once
// The contacts tree: groups at the top level, one row per (group, contact) under them, and a
// "Contact Requests" group for users who asked to become contacts. Filled by Rebuild, then
// kept current by the observer's queued change records. Qt thread only.
#include <QStandardItemModel>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/ContactsTreeTypes.h"

class ContactsTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    struct contactModelItem_t {
        QStandardItem* item = nullptr;
    };
    struct groupModelItem_t {
        QStandardItem* item = nullptr;
    };
    static constexpr uint32_t kNewContactWatchMs = 30000;

    explicit ContactsTreeModel(QObject* parent = nullptr);
    ~ContactsTreeModel() override;

    void SetAddressbookModelObserver(addressbookModelObserverPtr_t observer);
    std::shared_ptr<CAddressBookModel> GetAddressBookModel() const;
    void Rebuild();
    std::set<std::string> GetGroupNames() const;
    // The user's record; null for an unknown user.
    contactInfoPtr_t FindContact(const UIDBare& user) const;

    // Time is a parameter: "just added" and the watch deadlines read this tick.
    void SetClock(ContactsClock clock) { clock_ = std::move(clock); }
    const ContactsClock& Clock() const { return clock_; }
    // Announces the rows of contacts whose watch ran out; the watch timer calls it.
    void OnNewContactTimer();
    size_t WatchCount() const { return watch_.size(); }

private slots:
    void p_OnHandleAddContactToGroup(const CAddressBookChangeAddContactToGroup& change);
    void p_OnHandleAddContactToGroupLocal(const CAddressBookChangeAddContactToGroupLocal& change);
    void p_OnHandleAddContact(const CAddressBookChangeAddContact& change);
    void p_OnHandleAddContactLocal(const CAddressBookChangeAddContactLocal& change);
    void p_OnHandleRemoveContact(const CAddressBookChangeRemoveContact& change);
    void p_OnHandleRemoveContactLocal(const CAddressBookChangeRemoveContactLocal& change);
    void p_OnHandleRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroup& change);
    void p_OnHandleRemoveGroup(const CAddressBookChangeRemoveGroup& change);
    void p_OnHandleUpdateStatus(const CAddressBookChangeStatus& change);
    void p_OnHandleModifyContact(const CAddressBookChangeModifyContact& change);
    void p_OnHandleAddGroup(const CAddressBookChangeAddGroup& change);
    void p_OnHandleAddGroupLocal(const CAddressBookChangeAddGroupLocal& change);
    void p_OnHandleAddSubRequest(const CAddressBookChangeAddSubRequest& request);
    void p_OnHandleReplySubRequest(const CAddressBookChangeReplySubRequest& reply);

private:
    struct WatchEntry {
        UIDBare user;
        uint32_t deadline;
    };

    void AddGroup(const std::string& name);
    void AddContact(const UIDBare& user, const std::string& account, const std::string& server,
                    const std::string& firstName, const std::string& lastName, bool isContact);
    void AddContactToGroup(const UIDBare& user, const std::string& name);
    void RemoveContactFromGroup(const UIDBare& user, const std::string& name);
    void RemoveContact(const UIDBare& user);
    void RemoveGroup(const std::string& name);
    void UpdateContactRows(const UIDBare& user);
    QStandardItem* MakeGroupItem(const groupInfoPtr_t& group);
    QStandardItem* MakeContactItem(const contactInfoPtr_t& contact);
    void RemoveGroupRow(const std::string& name);

    addressbookModelObserverPtr_t observer_;
    std::map<std::string, groupInfoPtr_t> groups_;
    std::map<std::string, std::shared_ptr<groupModelItem_t>> groupItems_;
    std::map<UIDBare, contactInfoPtr_t> contacts_;
    std::map<std::pair<std::string, UIDBare>, std::shared_ptr<contactModelItem_t>> contactItems_;
    std::vector<WatchEntry> watch_;
    QTimer* watchTimer_;
    ContactsClock clock_;
};
