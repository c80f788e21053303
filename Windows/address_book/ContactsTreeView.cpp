/*
 * Turns hovering, dragging and context menus on the contacts tree into calls on the `edits`
 * callbacks, which by default reach the address book controller, the per-user settings and the
 * mesh. Nothing here changes the model: a drop or a menu choice only asks for the edit. Expanded
 * groups are tracked by name, so a state saved before a drag can be put back after rows have
 * changed. `dragging_` and `restoring_` mark changes the view makes itself, so that these are not
 * stored as the user's choice. The shared menu actions are rewired for the row each time a menu is
 * built, and the group actions ask for confirmation from a later pass of the event loop.
 */
#include "Windows/address_book/ContactsTreeView.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QLabel>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeItemDelegate.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/CoverWidget.h"

namespace {
// A contact drag carries all three formats and a group drag only the last one. The enter and move
// handlers ask for the first two, which is how they pass over a dragged group.
constexpr char kMimeContacts[] = "zumi/contacts";
constexpr char kMimeContactsUid[] = "zumi/contacts_uid";
constexpr char kMimeContactsGroup[] = "zumi/contacts_group";

QString ViewText(const std::string& utf8) { return QString::fromStdString(utf8); }

// A menu entry named after a group: users and the address book's server name groups, and an
// ampersand in the name is a letter, not the entry's shortcut mark.
QString ViewMenuText(const std::string& utf8) { return ViewText(utf8).replace(QLatin1Char('&'), QStringLiteral("&&")); }

QAction* ViewAction(QObject* owner, const char* name, const std::string& text) {
    auto* action = new QAction(ViewText(text), owner);
    action->setObjectName(name);
    return action;
}

// A confirmation over a cover of the view's window; yes runs the action.
void ViewConfirm(QWidget* view, const std::string& title, const std::string& text, std::function<void()> yes) {
    // The cover belongs to the view's window, so the question blocks out the whole window and not
    // just the tree.
    QWidget* cover = CreateCoverWidget(view->window());
    auto* box = new QtMessageBox(QPixmap(), ViewText(title), ViewText(text), cover);
    // The questions name a contact group, which the address book's server may have named:
    // shown as text, never as markup.
    box->Form().labTitle->setTextFormat(Qt::PlainText);
    box->Form().labDescription->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->p_CreateButton(ViewText(::tr("No", "no")), QtMessageBox::kRoleCancel);
    QPushButton* yesButton = box->p_CreateButton(ViewText(::tr("Yes", "yes")), QtMessageBox::kRoleConfirm);
    // Closing the box or pressing the other button leaves `yes` uncalled. The callback is copied
    // into the connection because this function has returned by the time a button is clicked.
    QObject::connect(box, &QtMessageBox::buttonClicked, box, [yesButton, yes](QAbstractButton* clicked) {
        if (clicked == static_cast<QAbstractButton*>(yesButton)) yes();
    });
    // `finished` comes after either answer and also after the `reject()` below, so the cover does
    // not stay over the window once the question is gone.
    QObject::connect(box, &QDialog::finished, cover, &QObject::deleteLater);
    // The box lives on the window, which may outlive the view: the question goes with the
    // view, unanswered, so no answer reaches a view that is gone.
    QObject::connect(view, &QObject::destroyed, box, [box] { box->reject(); });
    // `open()` returns at once. Whatever the answer needs must therefore be captured by value in
    // `yes`, not by reference to the caller's locals.
    box->open();
}

// Returns a copy made under the config lock, so the caller can walk the map without holding the
// lock while it expands rows.
std::map<std::string, bool> ViewStoredExpansion() {
    ZumiConfigUser& config = ZumiConfigUser::Instance();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    return config.addressBookGroups;
}
}  // namespace

// The four actions and the delegate are created once and live as long as the view. The default
// `edits` look up their target at the time of the call, so the view can be built before the
// controller or the mesh exists, and an edit made without one does nothing.
ContactsTreeView::ContactsTreeView(QWidget* parent) : QTreeView(parent) {
    setObjectName("contactsTreeView");
    resize(397, 338);
    setFocusPolicy(Qt::StrongFocus);
    // With this policy Qt emits `customContextMenuRequested` for a right click instead of handling
    // it in the widget; the signal is connected further down to the slot that builds the menus.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(0);
    setUniformRowHeights(false);
    header()->hide();
    actionChatWithGroup =
        ViewAction(this, "actionChatWithGroup", ::tr("Chat with this Group", "contact context menu - start group text chat"));
    actionCallGroup = ViewAction(this, "actionCallGroup",
                                 ::tr("Call this Group", "contact context menu - start video call with group"));
    actionDeleteGroup =
        ViewAction(this, "actionDeleteGroup", ::tr("Delete this Group", "contact context menu - delete this group"));
    actionDeleteContact =
        ViewAction(this, "actionDeleteContact", ::tr("Delete Contact", "contact context menu - delete contact"));
    actionDeleteContact->setToolTip(ViewText(::tr("Delete Contact", "")));
    delegate_ = new CContactsTreeItemDelegate(this);
    setItemDelegate(delegate_);
    connect(this, &QWidget::customContextMenuRequested, this, &ContactsTreeView::p_OnCustomContextMenu);
    connect(this, &QAbstractItemView::entered, this, &ContactsTreeView::p_CellEntered);
    // Runs on every expand and collapse signal but writes only outside a drag and a restore.
    // Without the two flags, rows opened or closed by the view itself would overwrite what the
    // user last chose.
    auto remember = [this] {
        if (!dragging_ && !restoring_) StoreExpandedStateToConfig();
    };
    connect(this, &QTreeView::expanded, this, remember);
    connect(this, &QTreeView::collapsed, this, remember);
    edits.moveContact = [](const std::string& account, const std::string& server, const std::string& from,
                           const std::string& to) {
        if (auto controller = CAddressBookControllerGUI::Instance()) controller->MoveContact(account, server, from, to);
    };
    edits.copyContact = [](const std::string& account, const std::string& server, const std::string& group) {
        if (auto controller = CAddressBookControllerGUI::Instance()) controller->AddContact(account, server, group, "");
    };
    edits.removeFromGroup = [](const std::string& account, const std::string& server, const std::string& group) {
        if (auto controller = CAddressBookControllerGUI::Instance())
            controller->RemoveContactFromGroup(account, server, group);
    };
    edits.removeGroup = [](const std::string& group) {
        if (auto controller = CAddressBookControllerGUI::Instance()) controller->RemoveGroup(group);
    };
    edits.storeExpanded = [](const std::string& group, bool expanded) {
        ZumiConfigUser::Instance().SetAddressBookGroupOpened(group, expanded);
    };
    edits.loadExpanded = ViewStoredExpansion;
    edits.callUser = [](const UID& user) {
        if (auto mesh = ZumiService<ZumiMesh>::Instance()) mesh->CallUser(user);
    };
}

// Hovering is shown through the selection: the entered row becomes the one selected row, and
// ClearRowSelection takes the mark away again.
void ContactsTreeView::p_CellEntered(const QModelIndex& index) {
    if (selectionModel()) selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void ContactsTreeView::ClearRowSelection() {
    // `clear()` also resets the current index, which `clearSelection()` would leave in place.
    if (selectionModel()) selectionModel()->clear();
}

// Takes a snapshot of the top-level groups and the scroll position for RestoreExpandedState.
// Groups are keyed by name because row numbers and indexes may not survive a model change. A
// second save before a restore replaces the first snapshot, so a save made while the groups are
// collapsed for a drag would lose the real state.
void ContactsTreeView::SaveExpandedState() {
    stateSaved_ = true;
    savedExpanded_.clear();
    if (model()) {
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            if (const groupInfoPtr_t group = GroupInfoOf(index)) savedExpanded_.emplace(group->name, isExpanded(index));
        }
    }
    savedScrollValue_ = verticalScrollBar()->value();
}

// Uses up the snapshot: a second call without a new save does nothing.
void ContactsTreeView::RestoreExpandedState() {
    if (!stateSaved_) return;
    stateSaved_ = false;
    if (model()) {
        // The old value is put back afterwards instead of plain false, so a restore that runs
        // inside another guarded section does not end that section's guard early.
        const bool wasRestoring = restoring_;
        restoring_ = true;
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            const groupInfoPtr_t group = GroupInfoOf(index);
            if (!group) continue;
            const auto saved = savedExpanded_.find(group->name);
            // A group that is missing from the snapshot, for instance one added since, keeps the
            // state it has now.
            if (saved != savedExpanded_.end()) setExpanded(index, saved->second);
        }
        restoring_ = wasRestoring;
    }
    // The bar clamps a value to its range, and the range depends on which groups are open, so
    // scrolling comes after the expansion.
    verticalScrollBar()->setValue(savedScrollValue_);
}

void ContactsTreeView::StoreExpandedStateToConfig() {
    if (!model() || !edits.storeExpanded) return;
    // Between a save and a restore the tree may show a temporary state, so the snapshot is written
    // in its place. If "Work" was open when a drag collapsed it, the snapshot still says true, and
    // true is what gets stored.
    if (stateSaved_) {
        for (const auto& [name, expanded] : savedExpanded_) edits.storeExpanded(name, expanded);
        return;
    }
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (const groupInfoPtr_t group = GroupInfoOf(index)) edits.storeExpanded(group->name, isExpanded(index));
    }
}

// Opens or closes each group as stored. The flag set here keeps the resulting expand and collapse
// signals from writing the settings back while the loop is still reading them out.
void ContactsTreeView::ApplyExpandedStateFromConfig() {
    if (!model()) return;
    restoring_ = true;
    const std::map<std::string, bool> stored = edits.loadExpanded ? edits.loadExpanded() : std::map<std::string, bool>();
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        const groupInfoPtr_t group = GroupInfoOf(index);
        if (!group) continue;
        const auto entry = stored.find(group->name);
        // Groups start open: one is closed only if it has a stored false and is not the contact
        // requests group. With {"Work": false} stored, "Work" closes, while "Family", which has no
        // entry, opens.
        setExpanded(index, group->name == GetContactRequestsGroupName() || entry == stored.end() || entry->second);
    }
    restoring_ = false;
}

void ContactsTreeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        leftPressed_ = true;
        // The press position decides later which row is dragged and how far the pointer has
        // travelled.
        pressPos_ = event->position().toPoint();
    }
    QTreeView::mousePressEvent(event);
}

void ContactsTreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) leftPressed_ = false;
    QTreeView::mouseReleaseEvent(event);
}

void ContactsTreeView::mouseMoveEvent(QMouseEvent* event) {
    // Plain hovering goes to the base class, which produces the `entered` signals. While the left
    // button is held the base class is left out, so its own drag and selection handling does not
    // compete with the drag started here.
    if (!(event->buttons() & Qt::LeftButton) || !leftPressed_) return QTreeView::mouseMoveEvent(event);
    // The distance is the sum of both offsets. With a start distance of 10, a move by (6, 3) gives
    // 9 and is still a click, and a move by (6, 4) starts the drag.
    if ((event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    // Looks up the row under the press, not under the pointer, which may already be over a
    // neighbouring row.
    const QModelIndex index = indexAt(pressPos_);
    if (index.isValid()) {
        // Cleared before the drag because the drag loop can swallow the button release, and
        // mouseReleaseEvent would then not clear it. It also limits one press to one drag.
        leftPressed_ = false;
        p_StartDrag(index);
    }
}

// Keys are passed on to the parent widget, so the tree has no keyboard navigation or type-to-find
// of its own.
void ContactsTreeView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void ContactsTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    setViewportMargins(0, 10, 0, 0);
}

// Losing the focus and losing the pointer (leaveEvent) both end the hover state, which has two
// parts: the selected row and the delegate's open editor.
void ContactsTreeView::focusOutEvent(QFocusEvent* event) {
    ClearRowSelection();
    delegate_->CloseEditor();
    QTreeView::focusOutEvent(event);
}

void ContactsTreeView::leaveEvent(QEvent* event) {
    ClearRowSelection();
    delegate_->CloseEditor();
    QTreeView::leaveEvent(event);
}

void ContactsTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base class must take in the new rows first, or they could not be expanded below.
    QTreeView::rowsInserted(parent, start, end);
    // A valid parent means that contacts were added under a group; only new top-level rows are
    // opened.
    if (parent.isValid() || !model()) return;
    const bool wasRestoring = restoring_;
    // Opening a new row is a default and not a choice. Unguarded, a model rebuild would store
    // every group as open and wipe out the groups the user had closed.
    restoring_ = true;
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (ItemTypeOf(index) == ItemTypeGroup) expand(index);
    }
    restoring_ = wasRestoring;
}

// Qt reports a null source for a drag that comes from another program, so dropEvent's comparison
// with this view fails for it.
const QObject* ContactsTreeView::DropSource(const QDropEvent* event) const { return event->source(); }

Qt::DropAction ContactsTreeView::ExecDrag(QDrag* drag, Qt::DropActions actions) { return drag->exec(actions); }

void ContactsTreeView::p_StartDrag(const QModelIndex& index) {
    const int kind = ItemTypeOf(index);
    if (kind == ItemTypeGroup) {
        const groupInfoPtr_t group = GroupInfoOf(index);
        if (!group) return;
        auto* mime = new QMimeData;
        // A group drag carries just the group's name. It has neither contact format, so this tree
        // does not accept it as a drop.
        mime->setData(kMimeContactsGroup, QByteArray::fromStdString(group->name));
        ContactsItemDrag picture;
        picture.SetText(group->name);
        // The mime data passes to the QDrag, and Qt disposes of the drag object itself, so neither
        // is deleted here.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(picture.grab());
        ExecDrag(drag, Qt::MoveAction);
        return;
    }
    if (kind != ItemTypeContact) return;
    const contactInfoPtr_t contact = ContactInfoOf(index);
    const groupInfoPtr_t source = GroupInfoOf(index.parent());
    // The source group is needed later to tell the drop what the contact leaves. Rows under
    // contact requests cannot be dragged.
    if (!contact || !source || source->name == GetContactRequestsGroupName()) return;
    // The order matters from here on: the flag goes up before any row changes, the editor closes
    // and stays closed while the pointer crosses rows, and the state is saved before everything is
    // collapsed. Saving after `collapseAll()` would record every group as closed.
    dragging_ = true;
    delegate_->setCellEnterOpenEditor(false);
    delegate_->CloseEditor();
    SaveExpandedState();
    // With the groups closed, their headings lie close together as drop targets.
    collapseAll();
    const std::string name = GetContactDisplayName(contact->firstName, contact->lastName, contact->account);
    auto* mime = new QMimeData;
    mime->setData(kMimeContacts, QByteArray::fromStdString(name));
    // dropEvent parses this account@server form back into its two parts.
    mime->setData(kMimeContactsUid, QByteArray::fromStdString(contact->account + "@" + contact->server));
    mime->setData(kMimeContactsGroup, QByteArray::fromStdString(source->name));
    // Targets that take plain text receive the account name. Service accounts get no text, and
    // without an address book to ask, the text is included.
    const ContactsTreeModel* tree = TreeModelOf(index);
    const auto addressBook = tree ? tree->GetAddressBookModel() : nullptr;
    if (!addressBook || !addressBook->IsServiceAccount(contact->account, contact->server))
        mime->setText(ViewText(contact->account));
    ContactsItemDrag picture;
    picture.SetText(name);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(picture.grab());
    // The drag loop runs events: rows may change or go before it returns, so nothing of the
    // index above is used after it.
    ExecDrag(drag, Qt::CopyAction | Qt::MoveAction);
    // Undoes the preparations once the drag loop has ended, whether or not anything was dropped.
    // `dragging_` is cleared last, so the groups opened again here are not stored as user changes.
    RestoreExpandedState();
    delegate_->setCellEnterOpenEditor(true);
    dragging_ = false;
}

void ContactsTreeView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasFormat(kMimeContacts) && mime->hasFormat(kMimeContactsUid)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void ContactsTreeView::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Returning without accepting leaves the drop refused at this position.
    if (!mime || !mime->hasFormat(kMimeContacts) || !mime->hasFormat(kMimeContactsUid)) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        ClearRowSelection();
        return;
    }
    const int kind = ItemTypeOf(index);
    // A contact row stands for the group it is in, so dropping on any member counts as dropping on
    // the group, and it is the group's heading that gets highlighted.
    QModelIndex target;
    if (kind == ItemTypeContact)
        target = index.parent();
    else if (kind == ItemTypeGroup)
        target = index;
    else
        return;
    if (selectionModel()) selectionModel()->select(target, QItemSelectionModel::SelectCurrent);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ContactsTreeView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Unlike the enter and move handlers, the drop also needs the source group, since a move has
    // to name the group the contact leaves.
    if (!mime || !mime->hasFormat(kMimeContacts) || !mime->hasFormat(kMimeContactsUid) ||
        !mime->hasFormat(kMimeContactsGroup))
        return;
    // Only a contact dragged out of this tree moves: another program's or widget's data
    // names no row of ours.
    if (DropSource(event) != this) return;
    const QModelIndex at = indexAt(event->position().toPoint());
    const int kind = ItemTypeOf(at);
    QModelIndex target;
    if (kind == ItemTypeGroup)
        target = at;
    else if (kind == ItemTypeContact)
        target = at.parent();
    else
        return;
    if (selectionModel()) selectionModel()->select(target, QItemSelectionModel::SelectCurrent);
    const groupInfoPtr_t group = GroupInfoOf(target);
    if (!group || group->name == GetContactRequestsGroupName()) return;
    const gloox::JID jid(mime->data(kMimeContactsUid).toStdString());
    const std::string sourceGroup = mime->data(kMimeContactsGroup).toStdString();
    // The highlight is removed before the remaining checks, so it also goes away when the drop is
    // refused.
    ClearRowSelection();
    // Refuses data that does not parse to an account, a drop on the group the contact came from,
    // and a contact dragged out of the requests group.
    if (jid.username().empty() || sourceGroup == group->name || sourceGroup == GetContactRequestsGroupName()) return;
    // The contact must still be in the group it was dragged from.
    const ContactsTreeModel* tree = TreeModelOf(target);
    // The contact is looked up afresh by its id because the model may have changed while the drag
    // was running.
    const contactInfoPtr_t contact = tree ? tree->FindContact(UIDBare(jid.username(), jid.server())) : nullptr;
    if (!contact || !contact->groups.count(sourceGroup)) return;
    // Only requests the move; the row stays where it is until the model itself changes.
    if (edits.moveContact) edits.moveContact(contact->account, contact->server, sourceGroup, group->name);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ContactsTreeView::p_OnCustomContextMenu(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    QMenu* menu = nullptr;
    const int kind = ItemTypeOf(index);
    if (kind == ItemTypeContact)
        menu = BuildContactMenu(index);
    else if (kind == ItemTypeGroup)
        menu = BuildGroupMenu(index);
    if (!menu) return;
    // Choosing an entry also hides the menu, so the deletion is deferred to let the click be
    // delivered first. The submenus are children of the menu and go with it.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // The requested point is relative to the viewport, not to the whole view, so the viewport does
    // the mapping.
    menu->popup(viewport()->mapToGlobal(point));
}

QMenu* ContactsTreeView::BuildGroupMenu(const QModelIndex& index) {
    const groupInfoPtr_t group = GroupInfoOf(index);
    if (!group || group->name == GetContactRequestsGroupName()) return nullptr;
    std::vector<UIDBare> callable, notRegistered;
    // Collected here only to decide whether calling is possible. The click collects again, because
    // presence may have changed while the menu was open. A group with none but invited members
    // leaves the call entry disabled.
    p_CollectGroupMembers(index, callable, notRegistered);
    actionCallGroup->setEnabled(!callable.empty());
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    // A persistent index follows its row when others are inserted or removed and turns invalid
    // when the row itself goes, which a plain index would not do while the menu is open.
    const QPersistentModelIndex row(index);
    // The action outlives the menu, so the connection of the previous menu must go first.
    // Otherwise a second opening would leave two handlers, and one click would act on both groups.
    actionChatWithGroup->disconnect(this);
    connect(actionChatWithGroup, &QAction::triggered, this, [this, row] { p_OnActionChatWithGroup(row); });
    menu->addAction(actionChatWithGroup);
    actionCallGroup->disconnect(this);
    connect(actionCallGroup, &QAction::triggered, this, [this, row] { p_OnActionCallGroup(row); });
    menu->addAction(actionCallGroup);
    menu->addSeparator();
    actionDeleteGroup->disconnect(this);
    connect(actionDeleteGroup, &QAction::triggered, this, [this, row] { p_OnActionDeleteGroup(row); });
    menu->addAction(actionDeleteGroup);
    return menu;
}

void ContactsTreeView::p_CollectGroupMembers(const QModelIndex& row, std::vector<UIDBare>& callable,
                                             std::vector<UIDBare>& notRegistered) const {
    const groupInfoPtr_t group = GroupInfoOf(row);
    const ContactsTreeModel* tree = TreeModelOf(row);
    if (!group || !tree) return;
    // Uses the tree's own address book and falls back to the process-wide one when the tree has
    // none.
    const auto book = tree->GetAddressBookModel() ? tree->GetAddressBookModel() : CAddressBookModel::Instance();
    for (const UIDBare& member : group->members) {
        const std::string account = member.account_name();
        const std::string server = member.server();
        // An invited user has no client to ring yet, record or not: the user is reminded instead.
        if (book && book->GetStatus(account, server, std::string()) == CONTACT_STATUS_INVITED) {
            notRegistered.push_back(member);
            continue;
        }
        const contactInfoPtr_t contact = tree->FindContact(member);
        // A member without a record in the tree has no known status and is left out, as is the
        // signed-in user.
        if (!contact || IsMe(member)) continue;
        // Present ones (a requester's unknown status among them: the user may not see his
        // presence) can be rung.
        if (IsStatusPresent(contact->status)) callable.push_back(member);
    }
}

void ContactsTreeView::p_OnActionChatWithGroup(const QPersistentModelIndex& row) {
    // Name and members are copied at the click, because the row may be gone by the time the
    // question is answered.
    const groupInfoPtr_t group = TreeModelOf(row) ? GroupInfoOf(row) : nullptr;
    const std::string name = group ? group->name : std::string();
    const std::set<UIDBare> members = group ? group->members : std::set<UIDBare>();
    // The zero timer puts the question off until the menu's click handling has unwound. With the
    // view as its context, the timer is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this, name, members] {
        ViewConfirm(this, ::tr("Start Group Chat", "start group chat alert dialog title"),
                    (ZumiFormat(::tr("Would you like to start group chat with %1%?", "start group chat alert dialog")) %
                     name)
                        .str(),
                    [members] { newGroupEnterNameWindow(nullptr, std::vector<UIDBare>(members.begin(), members.end())); });
    });
}

void ContactsTreeView::p_OnActionCallGroup(const QPersistentModelIndex& row) {
    if (!TreeModelOf(row)) return;
    const groupInfoPtr_t group = GroupInfoOf(row);
    const std::string name = group ? group->name : std::string();
    std::vector<UIDBare> callable, notRegistered;
    // The people to call are fixed at the click; someone who comes online while the question is
    // open is not added.
    p_CollectGroupMembers(row, callable, notRegistered);
    QTimer::singleShot(0, this, [this, name, callable, notRegistered] {
        ViewConfirm(
            this, ::tr("Start Group Call", ""),
            (ZumiFormat(::tr("Would you like to start group call with %1%?", "start group call alert dialog")) % name)
                .str(),
            [callable, notRegistered, call = edits.callUser] {
                std::vector<std::string> callableNames, notRegisteredNames;
                for (const UIDBare& user : callable) callableNames.push_back(user.account_name());
                for (const UIDBare& user : notRegistered) notRegisteredNames.push_back(user.account_name());
                // Both lists go along, those about to be called and those who are only invited,
                // before any call is placed.
                RemindUnregisteredMeetingUsers(callableNames, notRegisteredNames);
                // Placing the calls asks the mesh for every member's resources: off the Qt thread.
                zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ContactsTreeView::p_OnActionCallGroup")
                    .submit([callable, call] {
                        if (!call) return;
                        for (const UIDBare& user : callable) call(UID(user.account_name(), user.server()));
                    });
            });
    });
}

void ContactsTreeView::p_OnActionDeleteGroup(const QPersistentModelIndex& row) {
    QTimer::singleShot(0, this, [this, row] {
        // The row is looked up when the timer fires, so a group that has disappeared since the
        // click brings up no question.
        const groupInfoPtr_t group = GroupInfoOf(row);
        if (!group) return;
        const std::string name = group->name;
        // Deletion goes by the captured name, which stays usable if the row moves or goes
        // meanwhile. `edits` is read through the view only on a yes; ViewConfirm withdraws the
        // question when the view goes, so the view still exists then.
        ViewConfirm(this, ::tr("Delete Group", ""),
                    (ZumiFormat(::tr("Confirm delete group %1%?", "delete group alert dialog")) % name).str(),
                    [this, name] {
                        if (edits.removeGroup) edits.removeGroup(name);
                    });
    });
}

QMenu* ContactsTreeView::BuildContactMenu(const QModelIndex& index) {
    const contactInfoPtr_t contact = ContactInfoOf(index);
    ContactsTreeModel* tree = TreeModelOf(index);
    // Someone who has only asked to become a contact gets no menu.
    if (!contact || !contact->isContact || !tree) return nullptr;
    const groupInfoPtr_t parentGroup = GroupInfoOf(index.parent());
    const std::string current = parentGroup ? parentGroup->name : std::string();
    const std::set<std::string> names = tree->GetGroupNames();
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    auto* moveTo = new QMenu(ViewText(::tr("Move to", "menu option - move user contact to other group")), menu);
    moveTo->setObjectName("menuMoveTo");
    moveTo->setStyleSheet(qApp->styleSheet());
    auto* copyTo = new QMenu(ViewText(::tr("Copy to", "menu option - copy user contact to another group")), menu);
    copyTo->setObjectName("menuCopyTo");
    copyTo->setStyleSheet(qApp->styleSheet());
    // Copied for the handlers, which run after the record may have been replaced.
    const std::string account = contact->account;
    const std::string server = contact->server;
    for (const std::string& name : names) {
        // A group that already holds the contact is listed but greyed out. For a contact in A and
        // B, opened from its row in A, only C can be chosen out of A, B and C.
        const bool enabled = name != current && !contact->groups.count(name);
        if (name != GetContactRequestsGroupName()) {
            QAction* move = moveTo->addAction(ViewMenuText(name));
            move->setEnabled(enabled);
            if (enabled)
                connect(move, &QAction::triggered, this, [this, account, server, current, name] {
                    if (edits.moveContact) edits.moveContact(account, server, current, name);
                });
        }
        QAction* copy = copyTo->addAction(ViewMenuText(name));
        copy->setEnabled(enabled);
        if (enabled)
            connect(copy, &QAction::triggered, this, [this, account, server, name] {
                if (edits.copyContact) edits.copyContact(account, server, name);
            });
    }
    menu->addMenu(moveTo);
    menu->addMenu(copyTo);
    menu->addSeparator();
    actionDeleteContact->disconnect(this);
    actionDeleteContact->setEnabled(true);
    const QPersistentModelIndex row(index);
    connect(actionDeleteContact, &QAction::triggered, this, [this, row] { p_OnActionDeleteContact(row); });
    // Adding the action does not give it to the menu, so it survives the menu's deletion and can
    // serve the next one.
    menu->addAction(actionDeleteContact);
    return menu;
}

// Takes the contact out of the group this row is shown under and names no other, so a contact in
// two groups is asked to leave just the one that was clicked. The request goes out without a
// confirmation.
void ContactsTreeView::p_OnActionDeleteContact(const QPersistentModelIndex& row) {
    const contactInfoPtr_t contact = ContactInfoOf(row);
    const groupInfoPtr_t group = GroupInfoOf(QModelIndex(row).parent());
    if (!contact || !group || !edits.removeFromGroup) return;
    edits.removeFromGroup(contact->account, contact->server, group->name);
}
