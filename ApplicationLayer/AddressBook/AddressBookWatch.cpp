/*
 * Adapts the model's change records to plain callbacks. A private view registers one handler per
 * record type, and WatchAddressBook attaches it to the model and returns a handle whose release
 * detaches it.
 */
#include "ApplicationLayer/AddressBook/AddressBookWatch.h"

#include <utility>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"

namespace {

class AddressBookWatchView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    // The handlers are registered here, before WatchAddressBook attaches the view, so no report
    // can reach a half-prepared view.
    explicit AddressBookWatchView(AddressBookWatchCallbacks callbacks) : callbacks_(std::move(callbacks)) {
        SetChangeHandler(&AddressBookWatchView::OnStatus);
        SetChangeHandler(&AddressBookWatchView::OnModifyContact);
        SetChangeHandler(&AddressBookWatchView::OnAddContact);
        SetChangeHandler(&AddressBookWatchView::OnAddContactToGroupLocal);
    }

private:
    void OnStatus(const CAddressBookChangeStatus* change) {
        if (callbacks_.status) callbacks_.status(change->accountName, change->status);
    }
    void OnModifyContact(const CAddressBookChangeModifyContact* change) {
        if (callbacks_.names) callbacks_.names(change->accountName, change->firstName, change->lastName);
    }
    void OnAddContact(const CAddressBookChangeAddContact* change) {
        if (callbacks_.added) callbacks_.added(change->accountName);
    }
    // Shares the callback with OnAddContact, so one account may be reported more than once, for
    // instance when the roster puts it into a second group.
    void OnAddContactToGroupLocal(const CAddressBookChangeAddContactToGroupLocal* change) {
        if (callbacks_.added) callbacks_.added(change->accountName);
    }

    // Each callback may be empty and is tested before its call. Being const, the set cannot change
    // while a report runs.
    const AddressBookWatchCallbacks callbacks_;
};

}  // namespace

std::shared_ptr<void> WatchAddressBook(const std::shared_ptr<CAddressBookModel>& model,
                                       AddressBookWatchCallbacks callbacks) {
    if (!model) return nullptr;
    // The handle's deleter captures this pointer, so the view outlives the handle's last copy just
    // long enough to be detached.
    auto view = std::make_shared<AddressBookWatchView>(std::move(callbacks));
    view->SetModel(model);
    // The handle owns nothing but the detach: the model keeps the view while it is attached.
    return std::shared_ptr<void>(view.get(), [view](void*) { view->DetachModel(); });
}
