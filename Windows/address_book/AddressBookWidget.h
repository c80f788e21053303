/*
 * Declares the page and the filter for its search box. Whoever creates the page hands it an
 * observer through SetAddressbookModelObserver; the page then loads its tree and passes contact
 * requests on, both as signals and through the one callback set by SetContactRequestsChanged.
 * Until an observer is set, the tree is not loaded by the page and the pending count is 0. The
 * page numbers in pages_ and currentPage_ are the same set.
 */
#pragma once
// The Contacts page of the main window: a search box with the add and more menus above the
// contacts tree, and a "not found" panel. It owns the tree model and its two proxies.
#include <QObject>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/main/MainWindowCollaborators.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class ContactsTreeModel;
class ContactsTreeView;
class CContactsSortFilterModel;
class CContactsFilterEmptyGroupProxyModel;

// Swallows held-down Return and Enter: one press, not a stream.
class ReturnKeyRepeatFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class AddressBookWidget : public QWidget, public IContactsPage {
    Q_OBJECT
public:
    explicit AddressBookWidget(QWidget* parent = nullptr);
    ~AddressBookWidget() override;

    void ClearSearch();

    // IContactsPage
    int PendingContactRequests() override;
    void SetContactRequestsChanged(std::function<void(bool newRequest)> onChange) override;

    // The page keeps ownership of the model and both proxies; these pointers die with it.
    ContactsTreeModel* TreeModel() const { return treeModel_.get(); }
    CContactsSortFilterModel* SortProxy() const { return sortProxy_.get(); }
    CContactsFilterEmptyGroupProxyModel* GroupProxy() const { return groupProxy_.get(); }
    int CurrentPage() const { return currentPage_; }
    QMenu* AddMenu() const { return addMenu_; }
    QMenu* MoreMenu() const { return moreMenu_; }

    QWidget* topBarContainer;
    QLineEdit* editSearch;
    QPushButton* btnAdd;
    QPushButton* btnMore;
    ContactsTreeView* contactsTreeView;
    QWidget* panelSearchNotFound;
    QLabel* labSearchString;
    QLabel* labNotInContacts;
    QPushButton* btnFindPerson;
    QWidget* panelFindContact;

signals:
    // Emitting this is the thread-independent way to set the observer; the constructor ties it to
    // the slot p_SetAddressbookModelObserver.
    void SetAddressbookModelObserver(addressbookModelObserverPtr_t observer);
    void OnAddressbookInitialized();
    void OnContactRequest(std::string zumiId);
    void OnContactRequestReplied(std::string zumiId, bool accepted);

public slots:
    void p_SetAddressbookModelObserver(addressbookModelObserverPtr_t pModelObserver);
    void p_SearchTextChanged(const QString& newSearch);
    void p_OnHandleAddressbookStatusReset(const CAddressBookChangeResetStatus& change);
    void p_OnHandleAddressbookReload(const CAddressBookChangeReload& change);
    void p_OnBtnAdd() {}
    void ActionHideOfflineContacts();
    void ActionAddGroup();
    void ActionInviteOrImportContacts();
    // The one road to the add-contact dialog ("Add Contact" and "Find this Person").
    void ActionAddContact(std::string searchContactString);
    void p_OnHandleAddSubRequest(const CAddressBookChangeAddSubRequest& request);
    void p_OnHandleReplySubRequest(const CAddressBookChangeReplySubRequest& reply);

private:
    void ShowPage(int page);
    void Rebuild();
    void NotFoundCheck(const QString& text);

    std::map<int, QWidget*> pages_;
    // Declared from source to last proxy. Members are destroyed in reverse, so each proxy goes
    // before the model it reads from.
    std::unique_ptr<ContactsTreeModel> treeModel_;
    std::unique_ptr<CContactsSortFilterModel> sortProxy_;
    std::unique_ptr<CContactsFilterEmptyGroupProxyModel> groupProxy_;
    addressbookModelObserverPtr_t observer_;
    // True from the first non-blank search text until the box is blank again; a delayed not-found
    // check relies on it.
    bool searching_ = false;
    // The last search text, trimmed; comparing with it tells a new search from a mere change in
    // spaces.
    std::string searchText_;
    int previousPage_ = 0;
    int currentPage_ = 0;
    QMenu* moreMenu_;
    QMenu* addMenu_;
    QAction* actionAddContact_;
    // May be empty. The argument is true only for a request that has just arrived.
    std::function<void(bool)> requestsChanged_;
};
