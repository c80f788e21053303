/*
 * Turns change records from the address-book model into Qt signals. The constructor ties each
 * record class to one signal, except a move, which is split into two. GetAddressbookModelObserver
 * makes the shared instance once and attaches it to the model. A new record class needs its meta
 * type declared in the header and registered here, plus a signal and a Register line.
 */
#include "Windows/address_book/AddressbookModelObserver.h"

#include <mutex>

AddressbookModelObserver::AddressbookModelObserver() {
    RegisterRecordTypes();
    using O = AddressbookModelObserver;
    // Each line pairs a record class with the signal that carries it. The signal is a template
    // argument, so a pair whose types do not match fails to compile.
    Register<CAddressBookChangeAddContactToGroup, &O::OnHandleAddContactToGroup>();
    Register<CAddressBookChangeAddContactToGroupLocal, &O::OnHandleAddContactToGroupLocal>();
    Register<CAddressBookChangeAddContact, &O::OnHandleAddContact>();
    Register<CAddressBookChangeAddContactLocal, &O::OnHandleAddContactLocal>();
    Register<CAddressBookChangeRemoveContact, &O::OnHandleRemoveContact>();
    Register<CAddressBookChangeRemoveContactLocal, &O::OnHandleRemoveContactLocal>();
    Register<CAddressBookChangeRemoveContactFromGroup, &O::OnHandleRemoveContactFromGroup>();
    Register<CAddressBookChangeRemoveGroup, &O::OnHandleRemoveGroup>();
    Register<CAddressBookChangeStatus, &O::OnHandleUpdateStatus>();
    Register<CAddressBookChangeModifyContact, &O::OnHandleModifyContact>();
    Register<CAddressBookChangeAddGroup, &O::OnHandleAddGroup>();
    Register<CAddressBookChangeAddGroupLocal, &O::OnHandleAddGroupLocal>();
    Register<CAddressBookChangeReload, &O::OnHandleAddressbookReload>();
    Register<CAddressBookChangeResetStatus, &O::OnHandleAddressbookStatusReset>();
    Register<CAddressBookChangeAddSubRequest, &O::OnHandleAddressbookAddSubRequest>();
    Register<CAddressBookChangeReplySubRequest, &O::OnHandleAddressbookReplySubRequest>();
    // A move has no signal of its own, so it gets a handler written by hand in place of Forward.
    SetChangeHandler(&O::OnMoveContact);
}

AddressbookModelObserver::~AddressbookModelObserver() = default;

void AddressbookModelObserver::RegisterRecordTypes() {
    // Called from the observer's constructor and from the page's, in either order; the flag makes
    // repeated or simultaneous calls harmless.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<CAddressBookChangeAddContactToGroup>("CAddressBookChangeAddContactToGroup");
        qRegisterMetaType<CAddressBookChangeAddContactToGroupLocal>("CAddressBookChangeAddContactToGroupLocal");
        qRegisterMetaType<CAddressBookChangeAddContact>("CAddressBookChangeAddContact");
        qRegisterMetaType<CAddressBookChangeAddContactLocal>("CAddressBookChangeAddContactLocal");
        qRegisterMetaType<CAddressBookChangeRemoveContact>("CAddressBookChangeRemoveContact");
        qRegisterMetaType<CAddressBookChangeRemoveContactLocal>("CAddressBookChangeRemoveContactLocal");
        qRegisterMetaType<CAddressBookChangeRemoveContactFromGroup>("CAddressBookChangeRemoveContactFromGroup");
        qRegisterMetaType<CAddressBookChangeRemoveGroup>("CAddressBookChangeRemoveGroup");
        qRegisterMetaType<CAddressBookChangeStatus>("CAddressBookChangeStatus");
        qRegisterMetaType<CAddressBookChangeModifyContact>("CAddressBookChangeModifyContact");
        qRegisterMetaType<CAddressBookChangeAddGroup>("CAddressBookChangeAddGroup");
        qRegisterMetaType<CAddressBookChangeAddGroupLocal>("CAddressBookChangeAddGroupLocal");
        qRegisterMetaType<CAddressBookChangeReload>("CAddressBookChangeReload");
        qRegisterMetaType<CAddressBookChangeResetStatus>("CAddressBookChangeResetStatus");
        qRegisterMetaType<CAddressBookChangeAddSubRequest>("CAddressBookChangeAddSubRequest");
        qRegisterMetaType<CAddressBookChangeReplySubRequest>("CAddressBookChangeReplySubRequest");
        // Registered under the alias because signals and slots spell the type that way, and Qt
        // looks up queued argument types by name.
        qRegisterMetaType<addressbookModelObserverPtr_t>("addressbookModelObserverPtr_t");
    });
}

// Moving a contact from Work to Friends emits the addition to Friends, then the removal from Work,
// so in between it is in both groups and not in none. The two records are locals: direct receivers
// must not keep a reference, while queued ones get a copy.
void AddressbookModelObserver::OnMoveContact(const CAddressBookChangeMoveContact* change) {
    const CAddressBookChangeAddContactToGroup added(change->accountName, change->server, change->targetGroup);
    const CAddressBookChangeRemoveContactFromGroup removed(change->accountName, change->server, change->sourceGroup);
    emit OnHandleAddContactToGroup(added);
    emit OnHandleRemoveContactFromGroup(removed);
}

addressbookModelObserverPtr_t GetAddressbookModelObserver() {
    // Threads that arrive during the first call wait until the observer is made and attached. The
    // static pointer holds a reference, so the observer outlives its users.
    static std::once_flag once;
    static addressbookModelObserverPtr_t observer;
    std::call_once(once, [] {
        observer = std::make_shared<AddressbookModelObserver>();
        if (auto model = CAddressBookModel::Instance()) observer->SetModel(model);
    });
    return observer;
}
