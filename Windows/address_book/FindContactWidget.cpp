/*
 * Shows the progress of a directory search or an invitation by switching between six panels that
 * share one row. Starting either drops the other, sets a deadline and starts a timer, which polls
 * until there is a result or the time is up. Found users go into a list model that owns the
 * records, while its items carry raw pointers to them, so those pointers last only until the model
 * is next cleared. In the list, the hovered row has a live editor with working buttons, and the
 * other rows are drawn by one hidden widget of the same class.
 */
#include "Windows/address_book/FindContactWidget.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/QtGUI/QtText.h"

namespace {

using zumiqt::Q;
using namespace findcontact;

const char kFindContactButtonStyle[] =
    "QToolButton { background: transparent; padding: 3px; }\nQToolButton:hover { background: #D8D8D8; }";

// Reads the difference as signed, so the comparison survives the wrap of the 32-bit tick. With a
// deadline of 0x10 set just before the wrap, a tick of 0xFFFFFFF0 gives -32, not past, and 0x11
// gives 1, past. This holds while the two are less than 2^31 ms apart. A tick equal to the
// deadline is not yet past.
bool FindContactPast(uint32_t deadline) { return static_cast<int32_t>(zplat::MonotonicMs32() - deadline) > 0; }

// The pane's search of the process: a new one drops the previous without waiting for it.
boost::unique_future<AddressBookSearch::SearchResults>& FindContactPendingSearch() {
    // Starts out without a shared state; `valid()` is then false, which p_CheckSearchComplete
    // takes to mean that no search is running.
    static boost::unique_future<AddressBookSearch::SearchResults> pending;
    return pending;
}

std::string FindContactDisplayName(const AddressBookSearch::UserT& user) {
    // Trimming removes the space left over when one name is missing: an empty first name and "Lee"
    // give "Lee". With both missing the result is empty, and the account name takes over.
    QString name = (Q(user.firstName) + " " + Q(user.lastName)).trimmed();
    if (name.isEmpty()) name = Q(user.user);
    if (name.isEmpty()) name = "unknown";
    return name.toStdString();
}

QLabel* FindContactLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // These labels also show text that was typed or found, such as the search text in the
    // not-found message, so markup in it must stay literal.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* FindContactToolButton(const QString& name, const QString& icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(38, 38);
    QFont font = button->font();
    font.setPointSize(8);
    font.setBold(false);
    button->setFont(font);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(kFindContactButtonStyle);
    return button;
}

}  // namespace

// --- results model ---

CFindContactListModel::CFindContactListModel(QObject* parent) : QStandardItemModel(parent) {}

// The items go before the records. They hold bare addresses of the records, so in the reverse
// order a view could still reach a row whose record has been freed.
void CFindContactListModel::Clear() {
    clear();
    rows_.clear();
    users_.clear();
}

// Replaces the whole list. The account name is the key of both maps, so a result without one is
// skipped.
void CFindContactListModel::SetSearchResults(const std::vector<AddressBookSearch::UserT>& results) {
    Clear();
    for (const AddressBookSearch::UserT& result : results) {
        // A name listed twice would give two rows one record; the later entry is dropped.
        if (result.user.empty() || users_.count(result.user)) continue;
        // Each record gets its own heap copy, whose address stays the same as the map grows and
        // does not depend on the caller's vector.
        auto copy = std::make_shared<AddressBookSearch::UserT>(result);
        users_[result.user] = copy;
        auto* item = new QStandardItem;
        // The type role marks rows whose address role may be cast back; User() checks it first.
        item->setData(kItemTypeFoundUser, kItemTypeRole);
        item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(copy.get())), kUserInfoRole);
        item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(this)), kTreeModelRole);
        item->setEditable(false);
        rows_[result.user] = item;
        // Appended only after the data is set, so views hear of a complete row. From here the
        // model owns the item, and `rows_` merely points to it.
        appendRow(item);
    }
}

// Gives null for an invalid index or a row of another type. The record still belongs to the model,
// so callers fetch it again when they need it instead of keeping the pointer across a new search.
AddressBookSearch::UserT* CFindContactListModel::User(const QModelIndex& index) {
    if (!index.isValid() || index.data(kItemTypeRole).toInt() != kItemTypeFoundUser) return nullptr;
    return reinterpret_cast<AddressBookSearch::UserT*>(index.data(kUserInfoRole).value<quintptr>());
}

// --- one row ---

FindContactItemWidget::FindContactItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("FindContactItemWidget");
    resize(486, 38);
    // Transparent, so that the hover colour the delegate fills in beneath the row stays visible.
    setStyleSheet("background: transparent; border: none; padding: 0px; margin: 0px;");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* info = new QWidget(this);
    info->setMaximumWidth(300);
    auto* lines = new QVBoxLayout(info);
    lines->setContentsMargins(6, 0, 0, 0);
    lines->setSpacing(0);
    QFont font = this->font();
    font.setPointSize(9);
    labUserDisplayName = new QLabel(info);
    labUserDisplayName->setObjectName("labUserDisplayName");
    labUserDisplayName->setFont(font);
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    labUsername = new QLabel(info);
    labUsername->setObjectName("labUsername");
    labUsername->setFont(font);
    // Directory data is shown as text, never interpreted.
    labUsername->setTextFormat(Qt::PlainText);
    lines->addWidget(labUserDisplayName);
    lines->addWidget(labUsername);
    row->addWidget(info);
    row->addStretch();
    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    btnStartChat = FindContactToolButton("btnStartChat", ":/images/images/main/sidebar_chat.svg", buttons);
    btnStartChat->setText(Q(::tr("Chat", "")));
    btnAdd = FindContactToolButton("btnAdd", ":/images/images/main/sidebar_contacts.svg", buttons);
    btnAdd->setText(Q(::tr("Add", "")));
    buttonRow->addWidget(btnStartChat);
    buttonRow->addWidget(btnAdd);
    row->addWidget(buttons);
    connect(btnStartChat, &QToolButton::clicked, this, &FindContactItemWidget::p_OnBtnStartChat);
    connect(btnAdd, &QToolButton::clicked, this, &FindContactItemWidget::p_OnBtnAddUser);
}

// Serves both the live editor and the hidden painting widget. The latter is pointed at one row
// after another, so every text must be set or cleared here, or a row would show what the previous
// one left behind.
void FindContactItemWidget::SetIndex(const QModelIndex& index) {
    index_ = index;
    const AddressBookSearch::UserT* user = CFindContactListModel::User(index);
    if (!user) {
        labUserDisplayName->clear();
        labUsername->clear();
        btnAdd->setVisible(true);
        setToolTip("\n");
        return;
    }
    const QString name = Q(FindContactDisplayName(*user));
    labUserDisplayName->setText(name);
    labUsername->setText(Q(user->user));
    // Somebody added already, in an earlier click for example, is not offered for adding again.
    btnAdd->setVisible(!user->added);
    setToolTip(zumiqt::PlainToolTip(name + "\n" + Q(user->user)));
}

void FindContactItemWidget::p_OnBtnStartChat() {
    const AddressBookSearch::UserT* user = CFindContactListModel::User(index_);
    if (!user) return;
    // The chats pane opens (or brings forward) the one-to-one chat with the user found.
    ChatsHub& hub = ChatsHub::Instance();
    // The record supplies only the account name here, so the server part is the default user
    // domain. The signal is sent only if the hub reports that it is ready.
    if (hub.Ready("chatStart from a found contact")) emit hub.chatStart(UIDBare(user->user, GetDefaultUserDomain()), true);
}

void FindContactItemWidget::p_OnBtnAddUser() {
    ReportUiClick("button_add_from_find_contacts", "");
    AddressBookSearch::UserT* user = CFindContactListModel::User(index_);
    if (!user) return;
    // A refused addition (editing disabled) keeps Add on offer.
    if (!AddressBookSearch::AddFoundUserToAddressBook(user->user)) return;
    // The flag is set on the model's record and not just in this widget, so the row still hides
    // the button when it is painted or gets a new editor. SetIndex then updates the editor that is
    // open now.
    user->added = true;
    SetIndex(index_);
}

// --- delegate ---

CFindContactListItemDelegate::CFindContactListItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // With a parent that is not an item view, the delegate stays inert: there is nothing to open
    // editors on and no widget to paint with.
    view_ = qobject_cast<QAbstractItemView*>(parent);
    if (!view_) return;
    // One widget serves to paint every row that has no editor, which spares a live widget per
    // result. As a child of the view it is deleted with it.
    painter_ = new FindContactItemWidget(view_);
    painter_->hide();
    // Without mouse tracking, `entered` would come only while a button is held down.
    view_->setAttribute(Qt::WA_MouseTracking);
    view_->setMouseTracking(true);
    connect(view_, &QAbstractItemView::entered, this, &CFindContactListItemDelegate::cellEntered);
}

void CFindContactListItemDelegate::cellEntered(const QModelIndex& index) {
    // Moving about within the same row keeps its editor. After CloseEditor the row is still
    // remembered but marked as closed, so entering it again opens a new one.
    if (!view_ || (index == hovered_ && editorOpen_)) return;
    const QPersistentModelIndex previous = hovered_;
    const bool wasOpen = editorOpen_;
    // Must be set before the editor is opened, because that call leads into createEditor, which
    // refuses any row but the hovered one.
    hovered_ = index;
    editorOpen_ = true;
    // The previous row may have gone with an earlier result list; its persistent index is invalid
    // then and there is nothing to close.
    if (wasOpen && previous.isValid()) view_->closePersistentEditor(previous);
    view_->openPersistentEditor(index);
}

// The flag is cleared even when the row no longer exists. From then on paint() draws the hovered
// row like the others.
void CFindContactListItemDelegate::CloseEditor() {
    if (view_ && editorOpen_ && hovered_.isValid()) view_->closePersistentEditor(hovered_);
    editorOpen_ = false;
}

QWidget* CFindContactListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                    const QModelIndex& index) const {
    // Null means no editor, so a row can only get one by way of cellEntered.
    if (index != hovered_ || index.data(kItemTypeRole).toInt() != kItemTypeFoundUser) return nullptr;
    auto* editor = new FindContactItemWidget(parent);
    editor->SetIndex(index);
    return editor;
}

void CFindContactListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                        const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void CFindContactListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // The fill comes before the early return below, so the hovered row has its background even
    // though its content is left to the editor.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
        painter->fillRect(option.rect, QColor(234, 234, 234));
    // A row with an open editor is not painted as well: the editor is transparent, and the same
    // text would show through it.
    if ((editorOpen_ && index == hovered_) || !index.isValid() ||
        index.data(kItemTypeRole).toInt() != kItemTypeFoundUser || !painter_)
        return;
    painter_->SetIndex(index);
    painter_->resize(option.rect.size());
    painter->save();
    // Renders the child widgets only. Drawing the widget's own background too could cover the fill
    // made above.
    painter_->render(painter, option.rect.topLeft(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

// --- list ---

FindContactListView::FindContactListView(QWidget* parent) : QListView(parent) {
    setObjectName("FindContactListView");
    resize(256, 192);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setContextMenuPolicy(Qt::NoContextMenu);
    delegate_ = new CFindContactListItemDelegate(this);
    setItemDelegate(delegate_);
    // The delegate connected to the same signal in its constructor, so entering a row first opens
    // the editor and then moves the selection, which serves as the hover mark.
    connect(this, &QAbstractItemView::entered, this, &FindContactListView::p_CellEntered);
}

void FindContactListView::p_CellEntered(const QModelIndex& index) {
    if (selectionModel()) selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

// Keys go on to the parent, so the hover mark cannot be moved from the keyboard.
void FindContactListView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void FindContactListView::leaveEvent(QEvent* event) {
    clearSelection();
    // Ends the hover state together with the selection. A later entry into the same row opens a
    // fresh editor.
    delegate_->CloseEditor();
    QListView::leaveEvent(event);
}

void FindContactListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    setViewportMargins(0, 10, 0, 0);
}

// --- the pane ---

FindContactWidget::FindContactWidget(QWidget* parent) : QWidget(parent) {
    // Registered so that signals carrying a std::string can also be delivered through queued
    // connections, which have to copy their arguments by type.
    qRegisterMetaType<std::string>("std::string");
    setObjectName("FindContactWidget");
    setWindowTitle("Form");
    resize(717, 447);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The panels stand side by side in one row, and p_ShowPanel keeps all but one hidden, so the
    // visible one gets the whole width.
    auto panel = [this, row](const char* name) {
        auto* w = new QWidget(this);
        w->setObjectName(name);
        auto* column = new QVBoxLayout(w);
        column->setAlignment(Qt::AlignCenter);
        row->addWidget(w);
        return w;
    };
    QWidget* searching = panel("panelSearching");
    labSearchingContact = FindContactLabel("labSearchingContact", searching);
    labLoadingAnimation = FindContactLabel("labLoadingAnimation", searching);
    labLoadingAnimation->setTextInteractionFlags(Qt::NoTextInteraction);
    searching->layout()->addWidget(labSearchingContact);
    searching->layout()->addWidget(labLoadingAnimation);

    findContactListView = new FindContactListView(this);
    findContactListView->setStyleSheet("background: transparent; background-image: none; border: none; padding: 0px; margin: 0px;");
    row->addWidget(findContactListView);

    QWidget* notFound = panel("panelNotFound");
    labNotFoundMsg = FindContactLabel("labNotFoundMsg", notFound);
    labNotFoundMsg->setWordWrap(true);
    labNotFoundMsg->setTextInteractionFlags(Qt::NoTextInteraction);
    labWarningSearchByEmail = FindContactLabel("labWarningSearchByEmail", notFound);
    labWarningSearchByEmail->setWordWrap(true);
    labWarningSearchByEmail->setStyleSheet("color:#EE0000;");
    auto* inviteBox = new QWidget(notFound);
    auto* inviteRow = new QHBoxLayout(inviteBox);
    btnInviteToZumi = new QPushButton(inviteBox);
    btnInviteToZumi->setObjectName("btnInviteToZumi");
    inviteRow->addWidget(btnInviteToZumi);
    notFound->layout()->addWidget(labNotFoundMsg);
    notFound->layout()->addWidget(labWarningSearchByEmail);
    notFound->layout()->addWidget(inviteBox);

    QWidget* error = panel("panelError");
    auto* errorIcon = FindContactLabel("label_2", error);
    errorIcon->setText("!");
    labErrorMsg = FindContactLabel("labErrorMsg", error);
    // Both retry boxes sit in the one error panel, and p_ShowError shows the one that fits the
    // failed step.
    panelTrySearchAgain = new QWidget(error);
    panelTrySearchAgain->setObjectName("panelTrySearchAgain");
    btnTrySearchAgain = new QPushButton(panelTrySearchAgain);
    btnTrySearchAgain->setObjectName("btnTrySearchAgain");
    (new QHBoxLayout(panelTrySearchAgain))->addWidget(btnTrySearchAgain);
    panelTryInviteAgain = new QWidget(error);
    panelTryInviteAgain->setObjectName("panelTryInviteAgain");
    btnTryInviteAgain = new QPushButton(panelTryInviteAgain);
    btnTryInviteAgain->setObjectName("btnTryInviteAgain");
    (new QHBoxLayout(panelTryInviteAgain))->addWidget(btnTryInviteAgain);
    for (QWidget* w : std::initializer_list<QWidget*>{errorIcon, labErrorMsg, panelTrySearchAgain, panelTryInviteAgain})
        error->layout()->addWidget(w);

    QWidget* sending = panel("panelSendingInvite");
    labInviteMsg = FindContactLabel("labInviteMsg", sending);
    labInviteMsg->setWordWrap(true);
    labInviteMsg->setTextInteractionFlags(Qt::NoTextInteraction);
    labSendingInviteAnimation = FindContactLabel("labSendingInviteAnimation", sending);
    sending->layout()->addWidget(labInviteMsg);
    sending->layout()->addWidget(labSendingInviteAnimation);

    QWidget* sent = panel("panelInviteSent");
    labInviteSent = FindContactLabel("labInviteSent", sent);
    sent->layout()->addWidget(labInviteSent);

    p_SetTexts();
    // One movie feeds both waiting labels. Their panels are not shown at the same time, and the
    // movie runs only while one of them is up.
    loading_ = new QMovie(":/loading/images/loading/loading.gif", QByteArray(), this);
    labLoadingAnimation->setMovie(loading_);
    labSendingInviteAnimation->setMovie(loading_);
    panels_ = {{Searching, searching}, {Results, findContactListView}, {NotFound, notFound},
               {Error, error},         {SendingInvite, sending},     {InviteSent, sent}};
    model_ = new CFindContactListModel(findContactListView);
    findContactListView->setModel(model_);
    p_ShowPanel(Searching);

    // Both timers repeat. They are started with the work they watch, and each has to be stopped
    // when that work ends or is dropped.
    searchTimer_ = new QTimer(this);
    connect(searchTimer_, &QTimer::timeout, this, &FindContactWidget::p_CheckSearchComplete);
    inviteTimer_ = new QTimer(this);
    connect(inviteTimer_, &QTimer::timeout, this, &FindContactWidget::p_CheckInviteResult);
    // The pane's own signals lead to its slots, so emitting StartSearch or StartInvite from
    // outside is enough to begin.
    connect(this, &FindContactWidget::StartSearch, this, &FindContactWidget::p_StartSearch);
    connect(this, &FindContactWidget::StartInvite, this, &FindContactWidget::p_StartInvite);
    connect(btnInviteToZumi, &QPushButton::clicked, this, &FindContactWidget::p_OnBtnInviteToZumi);
    connect(btnTrySearchAgain, &QPushButton::clicked, this, &FindContactWidget::p_OnBtnTrySearchAgain);
    connect(btnTryInviteAgain, &QPushButton::clicked, this, &FindContactWidget::p_OnBtnTryInviteAgain);
}

FindContactWidget::~FindContactWidget() = default;

void FindContactWidget::p_SetTexts() {
    labSearchingContact->setText(Q(::tr("Searching...", "searching directory for contact")));
    labNotFoundMsg->setText(Q(::tr("Not Found", "contact not found in directory")));
    labWarningSearchByEmail->setText(Q(::tr("Try searching by email address", "try searching by email address")));
    QString invite = Q(::tr("Invite to Zumi", "button - Invite to Zumi"));
    // The name inside the translated text is replaced, so the button shows the name the
    // application runs under.
    invite.replace("Zumi", QCoreApplication::applicationName());
    btnInviteToZumi->setText(invite);
    btnTrySearchAgain->setText(Q(::tr("Try search again", "button - Try search again")));
    btnTryInviteAgain->setText(Q(::tr("Try invite again", "button - Try invite again")));
    labInviteSent->setText(Q(::tr("Invite sent", "button - Invite sent")));
}

int FindContactWidget::CurrentPanel() const {
    for (const auto& [id, panel] : panels_)
        if (!panel->isHidden()) return id;
    return -1;
}

// Hides the others before showing the new one, so two panels do not briefly share the row. An id
// without a panel leaves them all hidden, and CurrentPanel then gives -1.
void FindContactWidget::p_ShowPanel(int id) {
    for (const auto& [panelId, panel] : panels_)
        if (panelId != id) panel->hide();
    if (auto it = panels_.find(id); it != panels_.end()) it->second->show();
    if (id == Searching || id == SendingInvite)
        loading_->start();
    else
        loading_->stop();
}

void FindContactWidget::p_ShowError(bool search) {
    labErrorMsg->setText(search ? Q(::tr("There was a problem searching for the user.",
                                         "There was a problem searching for the user."))
                                : Q(::tr("There was a problem sending the invitation.",
                                         "There was a problem sending the invitation.")));
    panelTrySearchAgain->setVisible(search);
    panelTryInviteAgain->setVisible(!search);
    p_ShowPanel(Error);
}

// An invitation still under way is dropped first together with its timer, or its outcome would
// later replace the search panel.
void FindContactWidget::p_StartSearch(const std::string& text) {
    AddressBookSearch::DropPendingInvite();
    inviteTimer_->stop();
    p_ShowPanel(Searching);
    // Kept for the retry button, the not-found message and the invite button. On a retry `text` is
    // this very member, and the assignment then changes nothing.
    searchText_ = text;
    // Assigning here lets go of the previous search, so its late answer cannot be taken for the
    // answer to this one.
    FindContactPendingSearch() =
        AddressBookSearch::StartSearch(text, ZumiRuntimeSettings::Instance().userName.get());
    // The sum may wrap around zero, which FindContactPast allows for. A retry comes through here
    // too and gets the full time again.
    searchDeadline_ = zplat::MonotonicMs32() + kSearchLimitMs;
    searchTimer_->start(kPollMs);
}

// Called on each tick of the search timer. It does not wait: an unfinished search is left for the
// next tick until the deadline has passed.
void FindContactWidget::p_CheckSearchComplete() {
    auto& pending = FindContactPendingSearch();
    if (!pending.valid()) return;
    if (!pending.is_ready()) {
        if (FindContactPast(searchDeadline_)) {
            // Dropping the search at the deadline keeps a late answer from replacing the error
            // panel.
            pending = {};
            p_ShowError(true);
            searchTimer_->stop();
        } else {
            searchTimer_->start(kPollMs);
        }
        return;
    }
    AddressBookSearch::SearchResults results;
    // `get()` throws again whatever the search threw. Caught here, it does not escape into the
    // event loop, and blank results take the place of the missing ones. The future is ready by
    // now, so the call does not block.
    try {
        results = pending.get();
    } catch (...) {
        results = {};
    }
    pending = {};
    searchTimer_->stop();
    if (!results.success) {
        p_ShowError(true);
    } else if (!results.users.empty()) {
        // The model is filled before its panel is shown, so the list does not appear with the rows
        // of an earlier search.
        model_->SetSearchResults(results.users);
        p_ShowPanel(Results);
    } else {
        model_->Clear();
        labNotFoundMsg->setText(Q((ZumiFormat(::tr("%1% was not found.", "contact not found message")) % searchText_).str()));
        // An invitation needs an address to go to. A plain name such as "ann lee" hides the button
        // and shows the hint to search by email instead; for a valid address the hint is hidden,
        // and the button shows unless invitations are disabled.
        const bool email = AddressBookSearch::IsValidEmailAddress(searchText_);
        btnInviteToZumi->setVisible(email && !ZumiRuntimeSettings::Instance().disableInvite);
        labWarningSearchByEmail->setVisible(!email);
        p_ShowPanel(NotFound);
    }
}

// The counterpart of p_StartSearch: it drops the pending search and its timer, so a late result
// cannot replace the invitation's panels.
void FindContactWidget::p_StartInvite(const std::string& address) {
    FindContactPendingSearch() = {};
    searchTimer_->stop();
    labInviteMsg->setText(Q((ZumiFormat("Sending invite to %1%") % address).str()));
    p_ShowPanel(SendingInvite);
    // Kept apart from the search text, because StartInvite can bring an address that was not
    // searched for, and a retry must go to that one.
    invitedAddress_ = address;
    // An older invitation goes before the new one is sent, so its result is not read as the answer
    // to this one.
    AddressBookSearch::DropPendingInvite();
    AddressBookSearch::inviteUser(ZumiRuntimeSettings::Instance().userName.get(), address, "WinSearchWindowInvite");
    inviteDeadline_ = zplat::MonotonicMs32() + kInviteLimitMs;
    inviteTimer_->start(kPollMs);
}

void FindContactWidget::p_CheckInviteResult() {
    switch (AddressBookSearch::PendingInviteState()) {
    // Nothing is pending, either because it was dropped or because its result was already taken;
    // the panel stays as it is.
    case AddressBookSearch::InviteState::None:
        return;
    case AddressBookSearch::InviteState::Waiting:
        if (FindContactPast(inviteDeadline_)) {
            // Dropped at the deadline so that a late success does not contradict the error already
            // shown.
            AddressBookSearch::DropPendingInvite();
            p_ShowError(false);
            inviteTimer_->stop();
        } else {
            inviteTimer_->start(kPollMs);
        }
        return;
    case AddressBookSearch::InviteState::Ready:
        break;
    }
    // Taking the result uses it up. If none can be had, the invitation counts as not sent, and the
    // error panel offers another try.
    const bool sent = AddressBookSearch::TakeInviteResult().value_or(false);
    inviteTimer_->stop();
    if (sent)
        p_ShowPanel(InviteSent);
    else
        p_ShowError(false);
}

// Invites the text last searched for; the button is only shown after a search whose text was a
// valid email address.
void FindContactWidget::p_OnBtnInviteToZumi() { p_StartInvite(searchText_); }
void FindContactWidget::p_OnBtnTrySearchAgain() { p_StartSearch(searchText_); }
void FindContactWidget::p_OnBtnTryInviteAgain() { p_StartInvite(invitedAddress_); }
