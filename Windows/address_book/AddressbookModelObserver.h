#pragma once
// The one process-wide view of the address-book model that re-emits every change as a Qt
// signal. Qt models and widgets never attach to the model: they connect these signals queued,
// so each gets its own copy of the record on its own thread.
#include <QObject>

#include <memory>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Tools/DesignPatterns/MVC.h"

Q_DECLARE_METATYPE(CAddressBookChangeAddContactToGroup)
Q_DECLARE_METATYPE(CAddressBookChangeAddContactToGroupLocal)
Q_DECLARE_METATYPE(CAddressBookChangeAddContact)
Q_DECLARE_METATYPE(CAddressBookChangeAddContactLocal)
Q_DECLARE_METATYPE(CAddressBookChangeRemoveContact)
Q_DECLARE_METATYPE(CAddressBookChangeRemoveContactLocal)
Q_DECLARE_METATYPE(CAddressBookChangeRemoveContactFromGroup)
Q_DECLARE_METATYPE(CAddressBookChangeRemoveGroup)
Q_DECLARE_METATYPE(CAddressBookChangeStatus)
Q_DECLARE_METATYPE(CAddressBookChangeModifyContact)
Q_DECLARE_METATYPE(CAddressBookChangeAddGroup)
Q_DECLARE_METATYPE(CAddressBookChangeAddGroupLocal)
Q_DECLARE_METATYPE(CAddressBookChangeReload)
Q_DECLARE_METATYPE(CAddressBookChangeResetStatus)
Q_DECLARE_METATYPE(CAddressBookChangeAddSubRequest)
Q_DECLARE_METATYPE(CAddressBookChangeReplySubRequest)

class AddressbookModelObserver : public QObject, public DesignPatterns::MVC::CView<CAddressBookModel> {
    Q_OBJECT
public:
    AddressbookModelObserver();
    ~AddressbookModelObserver() override;

    // The model the observer is attached to; null while detached.
    std::shared_ptr<CAddressBookModel> AddressBookModel() const { return GetModel(); }

    // Registers every record class as a Qt meta type under its class name.
    static void RegisterRecordTypes();

signals:
    void OnHandleAddContactToGroup(const CAddressBookChangeAddContactToGroup& change);
    void OnHandleAddContactToGroupLocal(const CAddressBookChangeAddContactToGroupLocal& change);
    void OnHandleAddContact(const CAddressBookChangeAddContact& change);
    void OnHandleAddContactLocal(const CAddressBookChangeAddContactLocal& change);
    void OnHandleRemoveContact(const CAddressBookChangeRemoveContact& change);
    void OnHandleRemoveContactLocal(const CAddressBookChangeRemoveContactLocal& change);
    void OnHandleRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroup& change);
    void OnHandleRemoveGroup(const CAddressBookChangeRemoveGroup& change);
    void OnHandleUpdateStatus(const CAddressBookChangeStatus& change);
    void OnHandleModifyContact(const CAddressBookChangeModifyContact& change);
    void OnHandleAddGroup(const CAddressBookChangeAddGroup& change);
    void OnHandleAddGroupLocal(const CAddressBookChangeAddGroupLocal& change);
    void OnHandleAddressbookReload(const CAddressBookChangeReload& change);
    void OnHandleAddressbookStatusReset(const CAddressBookChangeResetStatus& change);
    void OnHandleAddressbookAddSubRequest(const CAddressBookChangeAddSubRequest& change);
    void OnHandleAddressbookReplySubRequest(const CAddressBookChangeReplySubRequest& change);

private:
    template <class TChange, void (AddressbookModelObserver::*Signal)(const TChange&)>
    void Forward(const TChange* change) {
        emit(this->*Signal)(*change);
    }
    template <class TChange, void (AddressbookModelObserver::*Signal)(const TChange&)>
    void Register() {
        SetChangeHandler<AddressbookModelObserver, TChange>(&AddressbookModelObserver::Forward<TChange, Signal>);
    }
    // A move reaches receivers as an addition to the new group, then a removal from the old.
    void OnMoveContact(const CAddressBookChangeMoveContact* change);
};

using addressbookModelObserverPtr_t = std::shared_ptr<AddressbookModelObserver>;
Q_DECLARE_METATYPE(addressbookModelObserverPtr_t)

// The process-wide observer, made and attached to the process-wide model on the first call.
addressbookModelObserverPtr_t GetAddressbookModelObserver();
