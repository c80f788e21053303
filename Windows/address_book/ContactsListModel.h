/*
 * Holds the contacts in one Boost container with two indexes over the same records: a sequence
 * that gives the row numbers and a unique hash that finds a contact by server and account.
 * SetAddressbookModelObserver connects the change signals and fills the rows, and the private
 * slots then keep them in step. The slots share a few helpers that look up, append, edit or remove
 * a record and tell the views.
 */
#pragma once
// One flat row per contact of the address book, for the chats pane's search. It neither sorts
// nor filters; every role answers the row's shared contactInfo_t. Qt thread only.
#include <QAbstractItemModel>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>
#include <string>
#include <utility>

#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/ContactsTreeTypes.h"

class ContactsListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit ContactsListModel(QObject* parent = nullptr);
    ~ContactsListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    // Only Qt::DisplayRole and ContactInfoRole give the record; other roles and foreign or invalid
    // indexes give an empty QVariant.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Without an observer there is no address book to read, so the model starts empty until this
    // is called.
    void SetAddressbookModelObserver(addressbookModelObserverPtr_t observer);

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
    void p_OnHandleAddressbookReload(const CAddressBookChangeReload& change);
    void p_OnHandleAddressbookStatusReset(const CAddressBookChangeResetStatus& change);

private:
    // Reads the key out of the record. The hash is not told of edits made through the pointer, so
    // account and server must not change while the record is in rows_.
    struct KeyOf {
        using result_type = std::pair<std::string, std::string>;
        result_type operator()(const contactInfoPtr_t& c) const { return {c->server, c->account}; }
    };
    struct KeyHash {
        size_t operator()(const std::pair<std::string, std::string>& k) const;
    };
    using Rows = boost::multi_index_container<
        contactInfoPtr_t,
        boost::multi_index::indexed_by<boost::multi_index::random_access<>,
                                       boost::multi_index::hashed_unique<KeyOf, KeyHash>>>;

    // -1 when the contact has no row.
    int RowOf(const std::string& account, const std::string& server) const;
    // Null when the contact has no row. The result is the live record, so an edit to it must be
    // followed by EmitRowChanged.
    contactInfoPtr_t Find(const std::string& account, const std::string& server) const;
    void EmitRowChanged(const std::string& account, const std::string& server);
    void AddOrUpdateContact(const std::string& account, const std::string& server, const std::string& firstName,
                            const std::string& lastName);
    // Adds at the end without looking for an existing row; the caller checks first.
    void AppendContact(const std::string& account, const std::string& server, const std::string& firstName,
                       const std::string& lastName);
    void AddGroupToContact(const std::string& account, const std::string& server, const std::string& group);
    void RemoveContactRow(const std::string& account, const std::string& server);
    // Null without an observer; asked for at each use and not stored.
    std::shared_ptr<CAddressBookModel> AddressBook() const;

    // Change it only inside the model's begin and end calls. The position in the sequence is the
    // row number, so removing a row shifts those after it.
    Rows rows_;
    addressbookModelObserverPtr_t observer_;
};
