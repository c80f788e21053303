/*
 * Builds the Contacts page and drives it. Contacts flow from treeModel_ through sortProxy_, which
 * takes the search text and the offline setting, into groupProxy_, which can drop empty groups,
 * and on to the view. Typing in the search box changes both proxies, and a check run from the
 * event loop swaps the tree for the not-found panel when no row is left. A reload or status reset
 * saves the expanded groups before the tree is rebuilt. The observer arrives after construction,
 * so observer_ may be null.
 */
#include "Windows/address_book/AddressBookWidget.h"

#include "Windows/address_book/AddContactWidget.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiSignedLinks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/address_book/AddContactWidget.h"
#include "Windows/address_book/AddGroupWidget.h"
#include "Windows/address_book/ContactsProxies.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeView.h"
#include "Windows/main/CoverWidget.h"

namespace {
QString PageText(const std::string& utf8) { return QString::fromStdString(utf8); }

// The value is copied out while the config lock is held; callers work with that copy and hold no
// lock.
bool PageHideOffline() {
    ZumiConfigUser& config = ZumiConfigUser::Instance();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    return config.hideOfflineContacts;
}

// The button's own style sheet wins over the green QPushButton rules set on the whole page. The
// menu-indicator rule removes the arrow Qt would otherwise draw once a menu is attached.
QPushButton* PageMenuButton(QWidget* parent, const char* name, const char* image) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(30, 30);
    button->setCheckable(true);
    button->setStyleSheet(QString("QPushButton{border-image:url(%1);background:transparent;border:none;padding:0;}"
                                  "QPushButton:hover{background:rgba(150,150,150,0.2);}"
                                  "QPushButton:pressed,QPushButton:open{background:rgba(100,100,100,0.2);}"
                                  "QPushButton::menu-indicator{image:none;}")
                              .arg(image));
    return button;
}
}  // namespace

// Returning true stops the event before it reaches the search box. The first press is not an
// auto-repeat and passes; the repeats sent while the key stays down are dropped. Key_Enter is the
// keypad key, so both are tested.
bool ReturnKeyRepeatFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

AddressBookWidget::AddressBookWidget(QWidget* parent)
    : QWidget(parent),
      treeModel_(std::make_unique<ContactsTreeModel>()),
      sortProxy_(std::make_unique<CContactsSortFilterModel>()),
      groupProxy_(std::make_unique<CContactsFilterEmptyGroupProxyModel>()) {
    setObjectName("AddressBookWidget");
    setWindowTitle("Form");
    resize(400, 482);
    setStyleSheet("QPushButton{background:#70953C;color:white;font-weight:bold;padding:5 15 5 15;border-radius:8px;"
                  "border:1px solid #70953C;} QPushButton:hover{background:#84AD47;}"
                  "QPushButton:disabled{color:#CCC;background:transparent;border:1px solid #CCC;}");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    topBarContainer = new QWidget(this);
    topBarContainer->setObjectName("topBarContainer");
    auto* top = new QHBoxLayout(topBarContainer);
    top->setContentsMargins(0, 0, 0, 0);
    auto* searchBar = new QWidget(topBarContainer);
    searchBar->setObjectName("widget");
    searchBar->setFixedHeight(40);
    auto* searchLayout = new QHBoxLayout(searchBar);
    searchLayout->setContentsMargins(8, 4, 8, 2);
    searchLayout->addSpacing(4);
    auto* searchInput = new QWidget(searchBar);
    searchInput->setObjectName("searchInputContainer");
    searchInput->setAttribute(Qt::WA_StyledBackground);
    searchInput->setStyleSheet("#searchInputContainer{background:white;border:1px solid #F3F3F3;border-radius:10px;}");
    auto* inputLayout = new QHBoxLayout(searchInput);
    inputLayout->setContentsMargins(8, 0, 3, 0);
    auto* searchIcon = new QLabel(searchInput);
    searchIcon->setObjectName("searchIcon");
    searchIcon->setPixmap(QIcon(":/images/images/addressbook/search.svg").pixmap(12, 13));
    searchIcon->setMaximumSize(12, 13);
    editSearch = new QLineEdit(searchInput);
    editSearch->setObjectName("editSearch");
    editSearch->setStyleSheet("background:transparent;border:none;");
    // Caps what can be typed or pasted, and so also what the not-found label has to show.
    editSearch->setMaxLength(200);
    editSearch->setClearButtonEnabled(true);
    inputLayout->addWidget(searchIcon);
    inputLayout->addWidget(editSearch);
    searchLayout->addWidget(searchInput);
    btnAdd = PageMenuButton(topBarContainer, "btnAdd", ":/images/images/addressbook/add.svg");
    btnMore = PageMenuButton(topBarContainer, "btnMore", ":/images/images/addressbook/more.svg");
    top->addWidget(searchBar, 1);
    top->addWidget(btnAdd);
    top->addWidget(btnMore);
    contactsTreeView = new ContactsTreeView(this);
    contactsTreeView->setStyleSheet("background:transparent;border:none;padding:0;margin:0;");
    panelSearchNotFound = new QWidget(this);
    panelSearchNotFound->setObjectName("panelSearchNotFound");
    panelSearchNotFound->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* notFound = new QVBoxLayout(panelSearchNotFound);
    notFound->addSpacing(40);
    labSearchString = new QLabel(panelSearchNotFound);
    labSearchString->setObjectName("labSearchString");
    labNotInContacts = new QLabel(panelSearchNotFound);
    labNotInContacts->setObjectName("labNotInContacts");
    for (QLabel* label : {labSearchString, labNotInContacts}) {
        label->setFont(QFont("Arial,Microsoft YaHei"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // The searched text is the user's own typing: shown as typed, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // Ignored horizontally: a long search text wraps inside the panel instead of forcing the
        // page wider.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        notFound->addWidget(label);
    }
    notFound->addSpacing(20);
    auto* findRow = new QHBoxLayout;
    btnFindPerson = new QPushButton(panelSearchNotFound);
    btnFindPerson->setObjectName("btnFindPerson");
    findRow->addStretch();
    findRow->addWidget(btnFindPerson);
    findRow->addStretch();
    notFound->addLayout(findRow);
    notFound->addStretch();
    panelFindContact = new QWidget(this);
    panelFindContact->setObjectName("panelFindContact");
    layout->addWidget(topBarContainer);
    layout->addWidget(contactsTreeView, 1);
    layout->addWidget(panelSearchNotFound, 1);
    layout->addWidget(panelFindContact, 1);

    // The filter is a child of the page, so it is deleted with the page and needs no member.
    editSearch->installEventFilter(new ReturnKeyRepeatFilter(this));
    // Must come before any queued connection to the observer: Qt copies queued arguments through
    // their registered meta types.
    AddressbookModelObserver::RegisterRecordTypes();
    // The page listens to its own signal, so code on another thread can emit it and the slot still
    // runs on the page's thread.
    connect(this, &AddressBookWidget::SetAddressbookModelObserver, this,
            &AddressBookWidget::p_SetAddressbookModelObserver);
    // Hands over the box content as typed, not the trimmed searchText_.
    connect(btnFindPerson, &QPushButton::clicked, this, [this] { ActionAddContact(editSearch->text().toStdString()); });
    connect(editSearch, &QLineEdit::textChanged, this, &AddressBookWidget::p_SearchTextChanged);

    moreMenu_ = new QMenu(btnMore);
    moreMenu_->setObjectName("moreMenu");
    moreMenu_->setStyleSheet(qApp->styleSheet());
    QAction* hideOffline =
        moreMenu_->addAction(PageText(::tr("Hide Offline Contacts", "menu item - hide offline contacts")));
    hideOffline->setObjectName("actionHideOfflineContacts");
    hideOffline->setCheckable(true);
    // The triggered handler flips the stored setting and does not read the tick, so tick and
    // setting have to start out equal.
    hideOffline->setChecked(PageHideOffline());
    connect(hideOffline, &QAction::triggered, this, &AddressBookWidget::ActionHideOfflineContacts);
    btnMore->setMenu(moreMenu_);

    addMenu_ = new QMenu(btnAdd);
    addMenu_->setObjectName("addMenu");
    addMenu_->setStyleSheet(qApp->styleSheet());
    actionAddContact_ = addMenu_->addAction(PageText(::tr("Add Contact", "")));
    actionAddContact_->setObjectName("actionAddContact");
    connect(actionAddContact_, &QAction::triggered, this, [this] { ActionAddContact(std::string()); });
    QAction* addGroup = addMenu_->addAction(PageText(::tr("Add Contact Group", "")));
    addGroup->setObjectName("actionAddGroup");
    connect(addGroup, &QAction::triggered, this, &AddressBookWidget::ActionAddGroup);
    QAction* invite =
        addMenu_->addAction(PageText(::tr("Invite or Import Contacts", "menu item - invite or import contacts to zumi")));
    invite->setObjectName("actionInviteOrImportContacts");
    connect(invite, &QAction::triggered, this, &AddressBookWidget::ActionInviteOrImportContacts);
    btnAdd->setMenu(addMenu_);

    // The chain is set up from the source outwards: tree model, sort proxy, group proxy, view.
    // With dynamic sort and filter on, both proxies re-sort and re-filter when their source
    // changes.
    sortProxy_->hideOffline = PageHideOffline();
    sortProxy_->RefreshFilter();
    sortProxy_->setDynamicSortFilter(true);
    sortProxy_->setSourceModel(treeModel_.get());
    sortProxy_->sort(0, Qt::AscendingOrder);
    groupProxy_->hideEmptyGroups = false;
    groupProxy_->RefreshFilter();
    groupProxy_->setDynamicSortFilter(true);
    groupProxy_->setSourceModel(sortProxy_.get());
    groupProxy_->sort(0, Qt::AscendingOrder);
    contactsTreeView->setModel(groupProxy_.get());

    // Page 0 is the tree, 1 the not-found panel, 2 the find-contact panel. The map must be filled
    // before ShowPage, which only touches widgets listed in it.
    pages_ = {{0, contactsTreeView}, {1, panelSearchNotFound}, {2, panelFindContact}};
    ShowPage(0);
    // In a right-to-left layout Qt mirrors AlignRight to the left; AlignAbsolute turns that
    // mirroring off.
    if (layoutDirection() == Qt::RightToLeft) editSearch->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    labNotInContacts->setText(
        PageText(::tr("is not in your Contacts", "Not in your contacts result message of search")));
    btnFindPerson->setText(PageText(::tr("Find this Person", "")));
    editSearch->setPlaceholderText(PageText(::tr("Search...", "")));
    btnFindPerson->setProperty("theme", QString::fromStdString(UIThemeName()));
    // Style sheet rules that test a property are not re-evaluated when the property changes, so
    // the button is polished again.
    btnFindPerson->style()->polish(btnFindPerson);
}

// Members are destroyed before the QWidget base deletes the child widgets, so the view outlives
// the proxies for a moment.
AddressBookWidget::~AddressBookWidget() {
    // The view goes with this widget's children; it must not keep the proxies' indexes.
    contactsTreeView->setModel(nullptr);
}

// Exactly one page is visible afterwards, provided the number is a key of pages_: ShowPage(1)
// shows the not-found panel and hides the other two. A number not in the map would hide them all.
void AddressBookWidget::ShowPage(int page) {
    previousPage_ = currentPage_;
    currentPage_ = page;
    for (const auto& [number, widget] : pages_) widget->setVisible(number == page);
}

// The order matters: the filter is refreshed and the expanded groups are applied only after the
// model has been rebuilt. Callers that want the current expansion kept must store it in the config
// first, because it is read back from there.
void AddressBookWidget::Rebuild() {
    treeModel_->Rebuild();
    sortProxy_->RefreshFilter();
    emit OnAddressbookInitialized();
    // False means the pending requests may have changed, but no new one has just come in.
    if (requestsChanged_) requestsChanged_(false);
    contactsTreeView->ApplyExpandedStateFromConfig();
}

void AddressBookWidget::p_SetAddressbookModelObserver(addressbookModelObserverPtr_t pModelObserver) {
    // Drops every connection from the old observer to this page; otherwise setting an observer
    // twice would run each slot twice per change.
    if (observer_) disconnect(observer_.get(), nullptr, this, nullptr);
    observer_ = std::move(pModelObserver);
    if (!observer_) return;
    auto* o = observer_.get();
    using O = AddressbookModelObserver;
    using W = AddressBookWidget;
    connect(o, &O::OnHandleAddressbookReload, this, &W::p_OnHandleAddressbookReload, Qt::QueuedConnection);
    connect(o, &O::OnHandleAddressbookStatusReset, this, &W::p_OnHandleAddressbookStatusReset, Qt::QueuedConnection);
    connect(o, &O::OnHandleAddressbookAddSubRequest, this, &W::p_OnHandleAddSubRequest, Qt::QueuedConnection);
    connect(o, &O::OnHandleAddressbookReplySubRequest, this, &W::p_OnHandleReplySubRequest, Qt::QueuedConnection);
    // The tree model gets the new observer before Rebuild, so the rebuild does not run against the
    // previous one.
    treeModel_->SetAddressbookModelObserver(observer_);
    Rebuild();
}

// A status reset is treated as a full reload, so it also keeps the expanded groups.
void AddressBookWidget::p_OnHandleAddressbookStatusReset(const CAddressBookChangeResetStatus&) {
    p_OnHandleAddressbookReload(CAddressBookChangeReload());
}

void AddressBookWidget::p_OnHandleAddressbookReload(const CAddressBookChangeReload&) {
    // With no rows there is no expansion to save, and storing that state would overwrite the one
    // in the config. This is the case on a first load, when Rebuild should apply what an earlier
    // session stored.
    if (contactsTreeView->model() && contactsTreeView->model()->rowCount() > 0) {
        contactsTreeView->SaveExpandedState();
        contactsTreeView->StoreExpandedStateToConfig();
    }
    Rebuild();
}

// Runs on each edit of the search box. The old text is taken before searchText_ is overwritten,
// since the change from empty to non-empty marks the start of a search. Text made only of spaces
// trims to empty and so ends the search.
void AddressBookWidget::p_SearchTextChanged(const QString& newSearch) {
    const std::string trimmed = newSearch.trimmed().toStdString();
    const std::string old = searchText_;
    searchText_ = trimmed;
    if (!trimmed.empty()) {
        // Going from "ann" to "ann " trims to the same text, so neither filter is run again.
        if (trimmed == old) return;
        // Saved only when a search starts: for "a" then "an" it happens at "a". By "an" expandAll
        // has opened every group, and saving again would lose the user's own layout.
        if (old.empty()) contactsTreeView->SaveExpandedState();
        // Back to the tree first, as an earlier text may have left the not-found panel up;
        // NotFoundCheck only ever switches away from it.
        ShowPage(0);
        searching_ = true;
        // A search also finds offline contacts, whatever the user's setting says; the setting is
        // read again when the search ends.
        sortProxy_->hideOffline = false;
        sortProxy_->searchText = trimmed;
        sortProxy_->RefreshFilter();
        // Groups without a match are hidden, which is what lets a row count of zero in groupProxy_
        // mean that nothing was found.
        groupProxy_->hideEmptyGroups = true;
        groupProxy_->RefreshFilter();
        contactsTreeView->expandAll();
        const QString untrimmed = newSearch;
        // Runs once control returns to the event loop, with its own copy of the text. Since the
        // page is the timer's context object, the check is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this, untrimmed] { NotFoundCheck(untrimmed); });
        return;
    }
    searching_ = false;
    if (currentPage_ == 1 || currentPage_ == 2) ShowPage(0);
    sortProxy_->searchText.clear();
    // Undoes what the search changed: the offline filter follows the config again, empty groups
    // come back, and the expansion saved at the start of the search is restored last, on the full
    // tree.
    sortProxy_->hideOffline = PageHideOffline();
    sortProxy_->RefreshFilter();
    groupProxy_->hideEmptyGroups = false;
    groupProxy_->RefreshFilter();
    contactsTreeView->RestoreExpandedState();
}

void AddressBookWidget::NotFoundCheck(const QString& text) {
    // The search may have been cleared between scheduling and running this; without the searching_
    // test the panel could then cover the full tree.
    if (!searching_ || groupProxy_->rowCount() > 0) return;
    ShowPage(1);
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // Adding a person needs both settings to agree: disableAddressBookEdit set hides the button
    // even when addressBookEditable is true.
    btnFindPerson->setVisible(!settings.disableAddressBookEdit && settings.addressBookEditable);
    labSearchString->setText(text);
}

// Works through textChanged: the empty text reaches p_SearchTextChanged, which resets filters,
// page and expansion. If the box is already empty, Qt emits nothing and nothing happens.
void AddressBookWidget::ClearSearch() { editSearch->setText(QString()); }

void AddressBookWidget::ActionHideOfflineContacts() {
    // Copied out so that the config lock covers only the flip and the save, and is free again
    // before the filter runs over the contacts.
    bool hide;
    {
        ZumiConfigUser& config = ZumiConfigUser::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.hideOfflineContacts = !config.hideOfflineContacts;
        hide = config.hideOfflineContacts;
        config.Save();
    }
    sortProxy_->hideOffline = hide;
    sortProxy_->RefreshFilter();
}

void AddressBookWidget::ActionAddContact(std::string searchContactString) {
    OpenAddContactWidget(this, QString::fromStdString(searchContactString));
}

// The dialog is a child of the cover laid over the main window, so deleting the cover removes
// both. Each call makes a new pair.
void AddressBookWidget::ActionAddGroup() {
    QWidget* top = window();
    QWidget* cover = CreateCoverWidget(top);
    auto* dialog = new AddGroupWidget(cover);
    dialog->SetModel(CAddressBookModel::Instance());
    dialog->setWindowModality(Qt::WindowModal);
    // Set before show(), because changing window flags hides a widget that is already visible.
    // Qt::Dialog makes the child a window of its own, so move() below takes screen coordinates.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint);
    dialog->show();
    dialog->raise();
    const QRect frame = top->geometry();
    // Centred across the main window, 100 pixels below its top edge. With the window at left 200,
    // 1000 wide, and a dialog 300 wide, x is 200 + 500 - 150 = 550.
    dialog->move(frame.left() + frame.width() / 2 - dialog->width() / 2, frame.top() + 100);
    // deleteLater, not delete: the signal is emitted by the dialog, which must survive until its
    // own handler has returned.
    auto close = [cover] { cover->deleteLater(); };
    connect(dialog, &AddGroupWidget::AddGroupCancel, cover, close);
    connect(dialog, &AddGroupWidget::AddGroupSuccess, cover, close);
}

void AddressBookWidget::ActionInviteOrImportContacts() {
    // Built and written on a worker: the page it opens carries the user's signed link.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "AddressBookWidget::ActionInviteOrImportContacts").submit([] {
        // The job captures nothing from the page, so it can finish after the page is gone. An
        // empty url skips OpenSignedLink and goes straight to the message.
        const std::string url = BuildInviteUrl("WinAddMenu");
        // The link needs this installation's site token and portal; without them the user is
        // told, not left wondering why the menu did nothing.
        if (url.empty() || !OpenSignedLink(url))
            ShowMessageBox(::tr("Contacts cannot be invited or imported here: this installation has no web portal "
                                "set up for signed links.",
                                "message - invite or import contacts unavailable"),
                           ::tr("Invite or Import Contacts", "menu item - invite or import contacts to zumi"), 0);
    });
}

// The only place that passes true to the callback: here a request has just arrived, while the
// other calls merely announce that the number may differ.
void AddressBookWidget::p_OnHandleAddSubRequest(const CAddressBookChangeAddSubRequest& request) {
    emit OnContactRequest(request.accountName);
    if (requestsChanged_) requestsChanged_(true);
}

void AddressBookWidget::p_OnHandleReplySubRequest(const CAddressBookChangeReplySubRequest& reply) {
    emit OnContactRequestReplied(reply.accountName, reply.accepted != 0);
    if (requestsChanged_) requestsChanged_(false);
}

// Asks the model afresh on each call, so there is no counter to keep in step. Without an observer,
// or with one that has no model, the answer is 0.
int AddressBookWidget::PendingContactRequests() {
    const auto model = observer_ ? observer_->AddressBookModel() : nullptr;
    return model ? static_cast<int>(model->GetSubscriptionRequests().size()) : 0;
}

// Replaces the previous callback. An empty function switches notification off, since each call
// site tests it first.
void AddressBookWidget::SetContactRequestsChanged(std::function<void(bool newRequest)> onChange) {
    requestsChanged_ = std::move(onChange);
    // Requests already pending when the page was made count at once.
    if (requestsChanged_ && observer_) requestsChanged_(false);
}
