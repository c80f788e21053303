/*
 * Searches the contacts tree by typed text and calls whatever is clicked among the matches. Text
 * passes from the line edit into a sort-and-filter proxy over the contacts page's tree, then
 * through a second proxy for empty groups, into a separate result window created at the first
 * search. A click there comes back through the delegate's handlers and ends in CallThroughLookup,
 * once for a contact or once per selected member of a group. Showing the outer window focuses and
 * clears the field; hiding it hides the results too.
 */
#include "Windows/address_book/ContactLookupWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeItemDelegate.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeView.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {

// A callUser that is set replaces the mesh entirely; with neither, the call is dropped. Set it
// before any click, since a contact click reads it from a queue worker.
void CallThroughLookup(const UID& uid) {
    if (const auto call = ContactLookupCalls::Get().callUser) {
        call(uid);
        return;
    }
    if (auto mesh = ZumiMesh::Instance()) mesh->CallUser(uid);
}

std::string LookupUpper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for most negative values,
    // which non-ASCII bytes become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

ContactLookupCalls& ContactLookupCalls::Get() {
    static ContactLookupCalls calls;
    return calls;
}

void CallReachableGroupMembers(const std::string& group) {
    const auto book = CAddressBookModel::Instance();
    if (!book) return;
    std::vector<std::pair<std::string, std::string>> members;
    book->GetGroupMembers(group, members);
    const std::string own = LookupUpper(ZumiRuntimeSettings::Instance().userName.get());
    for (const auto& [account, server] : members) {
        // Read on the member's own server (a member on another domain has its presence there);
        // a call reaches the present ones, and unknown (a presence the user may not see).
        if (!IsStatusPresent(book->GetStatus(account, server))) continue;
        // Names are compared without case, so a user signed in as "Bob" does not call the member
        // "bob"; the server plays no part.
        if (LookupUpper(account) == own) continue;
        CallThroughLookup(UID(account, server));
    }
}

CContactLookupResultWindow::CContactLookupResultWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("CContactLookupResultWindow");
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The search field keeps the keyboard while the list shows.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    view_ = new ContactsTreeView(this);
    view_->setObjectName("lookupResults");
    setCentralWidget(view_);
    if (CContactsTreeItemDelegate* delegate = view_->Delegate()) {
        delegate->contactClickHandler = [](const UIDBare& contact) {
            // The UID is built before the submit, so the task owns its value and does not hold the
            // handler's reference after the click has returned.
            const UID uid(static_cast<const UIDBase&>(contact));
            zmt::dispatch::global_queue(1)->submit([uid] { CallThroughLookup(uid); });
        };
        delegate->groupClickHandler = [](const std::string& group) { CallReachableGroupMembers(group); };
    }
}

// setModel does not take ownership, so the window keeps its own share of the model for the view.
void CContactLookupResultWindow::SetModel(std::shared_ptr<CContactsFilterEmptyGroupProxyModel> model) {
    model_ = std::move(model);
    view_->setModel(model_.get());
}

ContactLookupWidget::ContactLookupWidget(QWidget* parent, ContactsTreeModel* source)
    : QWidget(parent), source_(source) {
    setObjectName("ContactLookupWidget");
    resize(400, 34);
    setWindowTitle("Form");
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    editSearch = new QLineEdit(this);
    editSearch->setObjectName("editSearch");
    editSearch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout->addWidget(editSearch);

    sortFilter_ = std::make_shared<CContactsSortFilterModel>();
    emptyGroups_ = std::make_shared<CContactsFilterEmptyGroupProxyModel>();
    if (source_) {
        sortFilter_->hideOffline = false;
        emptyGroups_->hideEmptyGroups = false;
        sortFilter_->RefreshFilter();
        emptyGroups_->RefreshFilter();
        sortFilter_->setDynamicSortFilter(true);
        emptyGroups_->setDynamicSortFilter(true);
        // The chain is source_, sortFilter_, emptyGroups_, then the view. A proxy only points at
        // its source and does not keep it alive.
        sortFilter_->setSourceModel(source_);
        emptyGroups_->setSourceModel(sortFilter_.get());
        sortFilter_->sort(0, Qt::AscendingOrder);
        emptyGroups_->sort(0, Qt::AscendingOrder);
    }
    editSearch->setPlaceholderText(
        zumiqt::Q(::tr("Add participant / group to this call", "placeholder - add participant / group to call")));
    connect(editSearch, &QLineEdit::textChanged, this, &ContactLookupWidget::p_SearchTextChanged);
}

// Left to the QWidget base, results_ would be deleted only after this class's members, sortFilter_
// included, were gone.
ContactLookupWidget::~ContactLookupWidget() {
    // The view goes before the models it shows.
    delete results_;
    results_ = nullptr;
}

void ContactLookupWidget::p_SearchTextChanged(const QString& newSearch) {
    const QString text = newSearch.trimmed();
    const QString previous = lastSearch_;
    // Stored before the empty check so that clearing counts as a search: after "bob", "" and "bob"
    // again, previous is empty and the filter is applied anew. "bob" followed by "bob " trims to
    // the same text and stops below.
    lastSearch_ = text;
    if (text.isEmpty()) {
        sortFilter_->searchText.clear();
        sortFilter_->RefreshFilter();
        emptyGroups_->hideEmptyGroups = false;
        emptyGroups_->RefreshFilter();
        return;
    }
    if (text == previous) return;
    sortFilter_->searchText = text.toStdString();
    sortFilter_->RefreshFilter();
    if (!results_) {
        results_ = new CContactLookupResultWindow(this);
        results_->SetModel(emptyGroups_);
        results_->resize(width(), 200);
    }
    // Placed again at each new text, as the field may have moved. With a height of 200 the top is
    // at -201 in the field's coordinates, which leaves one pixel free above the field.
    results_->move(mapToGlobal(QPoint(0, -(results_->height() + 1))));
    results_->show();
    // Expands once control is back in the event loop. With results_ as context the timer is
    // dropped if that window goes first.
    QTimer::singleShot(0, results_, [view = QPointer<ContactsTreeView>(results_->View())] {
        if (view) view->expandAll();
    });
}

void ContactLookupWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    editSearch->setFocus();
    // clear() emits textChanged if there was text, so p_SearchTextChanged also lifts the old
    // filter.
    editSearch->clear();
}

void ContactLookupWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The results are a top-level window, so hiding the parent widget does not hide them.
    if (results_) results_->hide();
}

CContactLookupWindow::CContactLookupWindow() {
    setObjectName("CContactLookupWindow");
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    ZumiMainWindow* main = ZumiMainWindow::Current();
    auto* page = main ? main->Page<AddressBookWidget>(main->ContactsPage()) : nullptr;
    if (!page) return;
    lookup_ = new ContactLookupWidget(nullptr, page->TreeModel());
    setCentralWidget(lookup_);
}

void CContactLookupWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (lookup_) lookup_->setFocus();
}

void CContactLookupWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The result window refuses focus, so a click in it does not take activation away from here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) hide();
}
