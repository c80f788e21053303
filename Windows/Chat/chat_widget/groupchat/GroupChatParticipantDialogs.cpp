/*
 * Two picker windows: one collects contacts as tokens and emits their addresses, the other lists a
 * room's members and emits the checked ones. In the first, typed text filters a proxy over the
 * contacts; a picked suggestion becomes a token and is excluded from the proxy until the token is
 * removed. In the second, the check state lives in the member records shared with the model, so
 * the count and the result are read from that model and not from the view. Both hand their result
 * out by a signal and then close; neither sends a room request itself.
 */
#include "Windows/Chat/chat_widget/groupchat/GroupChatParticipantDialogs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/groupchat/ChatMemberSelector.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/main/InviteUserList.h"

namespace {

// Goes to the program's own ::tr. Inside these window classes an unqualified tr would name the one
// inherited from QObject.
QString ParticipantTr(const char* key, const char* comment = "") {
    return QString::fromStdString(::tr(key, comment));
}

// The second background rule applies only while the widget's theme property is darkBlue, so the
// property has to be set on the central widget and its style polished afterwards.
const char* kParticipantCentralStyle =
    "#centralwidget{\n\tborder:1px solid #B2B2B2;\n}\n\n#centralwidget { background: white; }\n"
    "#centralwidget[theme=\"darkBlue\"] { background: #202020; }";

// Style sheet selectors on a property are not evaluated again when the property changes. Taking
// the style off and putting it back makes the new theme show.
void ParticipantTheme(QWidget* widget, const QString& theme) {
    widget->setProperty("theme", theme);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The picker's values are bare addresses.
UIDBare ParticipantUid(const std::string& address) { return UIDBareFromAddress(address); }

}  // namespace

// ---- GroupChatAddParticipantWindow ----

GroupChatAddParticipantWindow::GroupChatAddParticipantWindow(std::vector<UIDBare> users, QWidget* parent)
    : GroupSmallWindow(parent) {
    // Registered under these names so that the slot and signal argument types can also travel
    // through queued connections, which copy their arguments by meta type.
    qRegisterMetaType<std::shared_ptr<multiSelectInputItemInfo_t>>("std::shared_ptr<multiSelectInputItemInfo_t>");
    qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
    setObjectName("GroupChatAddParticipantWindow");
    resize(457, 173);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet(kParticipantCentralStyle);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(25, 20, 25, top->contentsMargins().bottom());
    btnCancelAddParticipants = new QPushButton(central);
    btnCancelAddParticipants->setObjectName("btnCancelAddParticipants");
    btnCancelAddParticipants->setStyleSheet(
        "QPushButton { border: none; background: transparent; color: #AAA; }\n"
        "QPushButton:hover { color: #D00; }\nQPushButton:pressed { color: #F00; }");
    labAddParticipants = new QLabel(central);
    labAddParticipants->setObjectName("labAddParticipants");
    labAddParticipants->setStyleSheet("QLabel {\nfont-size: 10pt;\nbackground: transparent;\n}");
    btnAddParticipantDone = new QPushButton(central);
    btnAddParticipantDone->setObjectName("btnAddParticipantDone");
    btnAddParticipantDone->setStyleSheet(
        "QPushButton { border: none; background: transparent; color: #4E9600; }\n"
        "QPushButton[theme=\"lightBlue\"] { color: #155197; }\n"
        "QPushButton[theme=\"lightBlue\"]:hover { color: #2477BD; }");
    top->addWidget(btnCancelAddParticipants);
    top->addStretch(1);
    top->addWidget(labAddParticipants);
    top->addStretch(1);
    top->addWidget(btnAddParticipantDone);
    column->addLayout(top);
    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(25, 11, 25, 25);
    multiSelectInviteUsers = new QtMultiSelectInput(central);
    multiSelectInviteUsers->setObjectName("multiSelectInviteUsers");
    inputRow->addWidget(multiSelectInviteUsers);
    column->addLayout(inputRow);

    labAddParticipants->setText(ParticipantTr("Add Participants", "add participants title"));
    // Frameless, so the titles only name the windows for the desktop.
    setWindowTitle(labAddParticipants->text());
    btnAddParticipantDone->setText(ParticipantTr("Done"));
    btnCancelAddParticipants->setText(ParticipantTr("Cancel"));
    // The product word inside the translated text is swapped for the running application's name. A
    // translation without that word passes through unchanged.
    multiSelectInviteUsers->SetPlaceholderText(
        ParticipantTr("Search Zumi Contacts", "[input placeholder text] search zumi contacts")
            .replace("Zumi", QCoreApplication::applicationName()));

    // The Done button and the central widget have rules that select on this property, so the theme
    // is set on each of them; setting it on the window alone would not reach them.
    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    btnAddParticipantDone->setProperty("theme", theme);
    btnAddParticipantDone->style()->polish(btnAddParticipantDone);
    ParticipantTheme(central, theme);
    ParticipantTheme(multiSelectInviteUsers, theme);

    // The suggestions float under the input as a window of their own.
    m_list = new CInviteUserListView(this);
    m_list->setObjectName("inviteUserSuggestions");
    m_list->setWindowTitle(m_list->objectName());
    // The Dialog flag turns the list into a top-level window although this window stays its parent
    // and owner. Its position is therefore in screen coordinates.
    m_list->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    // Showing the list must not activate it, or the keyboard would leave the input while the user
    // is still typing.
    m_list->setAttribute(Qt::WA_ShowWithoutActivating);
    // The upper bound that p_InviteUserInputTextChanged cuts the height to; longer results scroll.
    m_list->setMaximumHeight(200);
    m_list->resize(0, 0);
    m_list->hide();
    m_list->setItemDelegate(new CChatListItemDelegate(m_list));
    // The view's selection plays no part here: a pick arrives through onContactSelected and turns
    // into a token.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);

    connect(multiSelectInviteUsers, &QtMultiSelectInput::OnItemRemoved, this,
            &GroupChatAddParticipantWindow::p_OnRemoveInviteUserFromSelection);
    connect(multiSelectInviteUsers, &QtMultiSelectInput::textChanged, this,
            &GroupChatAddParticipantWindow::p_InviteUserInputTextChanged);
    connect(btnCancelAddParticipants, &QPushButton::clicked, this, &GroupChatAddParticipantWindow::p_OnBtnCancel);
    connect(btnAddParticipantDone, &QPushButton::clicked, this,
            &GroupChatAddParticipantWindow::p_OnBtnAddParticipantDone);
    connect(m_list, &CInviteUserListView::onContactSelected, this,
            [this](const std::string& zumiid) { p_onInviteUserSelected(zumiid); });

    // The contacts come from a hook of the chat pane. If the hook is unset or gives null, m_model
    // stays null and the list has nothing to suggest, which is why the slots test m_model before
    // using it.
    const auto contactsList = ChatPaneHooks::Get().environment.contactsList;
    if (QAbstractItemModel* contacts = contactsList ? contactsList(parent ? parent : this) : nullptr) {
        m_model = new CChatListSortFilterModel(this);
        m_model->setDynamicSortFilter(true);
        m_model->setSourceModel(contacts);
        m_model->sort(0, Qt::AscendingOrder);
        m_model->SetHideGroups(true);
        m_model->SetContactStateFilter(true);
        // The people already in the room and the contacts picked later share this one exclusion
        // set, so neither is offered as a suggestion.
        for (const UIDBare& user : users) m_model->AddExcludedUser(user);
        m_list->setModel(m_model);
    }
    multiSelectInviteUsers->setFocus();
}

GroupChatAddParticipantWindow::~GroupChatAddParticipantWindow() = default;

// Puts the list's top left corner at the input's bottom left corner, in screen coordinates. As a
// window of its own the list does not follow the input, so this has to run again whenever the
// input may have moved.
void GroupChatAddParticipantWindow::PlaceSuggestions() {
    m_list->move(multiSelectInviteUsers->mapToGlobal(QPoint(0, multiSelectInviteUsers->height())));
}

// Filters the suggestions by the typed text and shows them only while there is some. The list's
// size follows one event loop pass later.
void GroupChatAddParticipantWindow::p_InviteUserInputTextChanged() {
    if (!m_model) return;
    const QString text = multiSelectInviteUsers->Text();
    m_model->SetSearchText(text);
    QPointer<GroupChatAddParticipantWindow> self(this);
    // The timer's context object drops the call if the window is destroyed first. m_model needs no
    // test inside, since the slot has already returned when it is null.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const int rows = self->m_model->rowCount();
        // With rows of 30 pixels and a frame of 1, three matches give 92 pixels; ten would give
        // 302 and are cut to the maximum of 200. No match gives 0.
        const int height = rows > 0 ? self->m_list->sizeHintForRow(0) * rows + 2 * self->m_list->frameWidth() : 0;
        self->m_list->resize(self->multiSelectInviteUsers->width(), std::min(height, self->m_list->maximumHeight()));
    });
    m_list->setVisible(!text.isEmpty());
    if (!text.isEmpty()) PlaceSuggestions();
}

// Turns a picked suggestion into a token. The token's value keeps the address as it came, because
// both the removal slot and the Done slot read it back from there.
void GroupChatAddParticipantWindow::p_onInviteUserSelected(std::string zumiid) {
    const UIDBare user = ParticipantUid(zumiid);
    auto item = std::make_shared<multiSelectInputItemInfo_t>();
    // An address that gives a null user adds no token and leaves the typed text as it is.
    if (user.IsNull()) return;
    item->displayName = GetUserDisplayName(user, IsMyUID(user), std::string());
    item->value = QString::fromStdString(zumiid);
    multiSelectInviteUsers->AddItem(item);
    multiSelectInviteUsers->setFocus();
    multiSelectInviteUsers->ClearText();
    // Takes the contact out of the suggestions, so that he cannot be picked a second time.
    if (m_model) m_model->AddExcludedUser(user);
}

// Undoes the exclusion made when the token was added. The address goes through the same conversion
// as then, so that it yields the same user.
void GroupChatAddParticipantWindow::p_OnRemoveInviteUserFromSelection(std::shared_ptr<multiSelectInputItemInfo_t> item) {
    if (!item || !m_model) return;
    m_model->RemoveExcludedUser(ParticipantUid(item->value.toString().toStdString()));
}

// Emits the picked addresses and closes. With no token it only closes, so a receiver of
// OnInviteUsers never gets an empty list.
void GroupChatAddParticipantWindow::p_OnBtnAddParticipantDone() {
    std::vector<std::string> usernames;
    // The addresses are copied out of the tokens first, so clearing the input below does not touch
    // what was emitted.
    for (const auto& item : multiSelectInviteUsers->GetItems()) usernames.push_back(item->value.toString().toStdString());
    if (!usernames.empty()) {
        emit OnInviteUsers(usernames);
        multiSelectInviteUsers->Clear();
        if (m_model) m_model->ClearExcludedUsers();
    }
    close();
}

void GroupChatAddParticipantWindow::p_OnBtnCancel() { close(); }

// The base class handles the press first; then the suggestions are put under the input again, at
// whatever screen position it has by then.
void GroupChatAddParticipantWindow::mousePressEvent(QMouseEvent* event) {
    GroupSmallWindow::mousePressEvent(event);
    PlaceSuggestions();
}

// ---- GroupChatSelectCallParticipants ----

GroupChatSelectCallParticipants::GroupChatSelectCallParticipants(MUCChatMemberListModel* memberModel, QWidget* parent)
    : GroupSmallWindow(parent) {
    setObjectName("GroupChatSelectCallParticipants");
    resize(387, 445);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet(kParticipantCentralStyle);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    btnCancel = new QPushButton(central);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setFixedSize(24, 24);
    btnCancel->setStyleSheet("QPushButton { border: none; background: transparent; qproperty-iconSize: 40px; }");
    btnCancel->setIcon(QIcon(":/images/images/main/close.svg"));
    top->addWidget(btnCancel);
    column->addLayout(top);
    labTitle = new QLabel(central);
    labTitle->setObjectName("labTitle");
    labTitle->setStyleSheet("QLabel {\nfont-size: 11pt;\nbackground: transparent;\n}");
    column->addWidget(labTitle);
    auto* search = new QWidget(central);
    search->setObjectName("searchInputContainer");
    search->setMinimumHeight(24);
    search->setStyleSheet("#searchInputContainer { background: white; border: 1px solid #D0D0D0; border-radius: 10px; }");
    auto* searchRow = new QHBoxLayout(search);
    auto* searchIcon = new QLabel(search);
    searchIcon->setObjectName("searchIcon");
    searchIcon->setPixmap(QPixmap(":/images/images/Search@3x.png"));
    searchIcon->setScaledContents(true);
    searchIcon->setMaximumSize(12, 13);
    searchMembersInput = new QLineEdit(search);
    searchMembersInput->setObjectName("searchMembersInput");
    searchMembersInput->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(searchMembersInput);
    column->addWidget(search);
    memberList = new ChatMemberSelectorView(central);
    memberList->setObjectName("memberList");
    memberList->setStyleSheet("#memberList\n{\n\tborder: none;\n\tbackground: transparent;\n}");
    column->addWidget(memberList);
    column->addStretch(1);
    btnCall = new QPushButton(central);
    btnCall->setObjectName("btnCall");
    btnCall->setStyleSheet("QPushButton { padding: 6px 35px; font-size: 10pt; }\n"
                           "QPushButton[theme=\"lightBlue\"] { background: #155197; color: white; }");
    column->addWidget(btnCall, 0, Qt::AlignHCenter);

    labTitle->setText(ParticipantTr("Call group members"));
    btnCall->setText(ParticipantTr("Call"));
    searchMembersInput->setPlaceholderText(ParticipantTr("Search..."));
    // The button's blue look depends on the theme property, so it is set and polished after the
    // style sheet is in place.
    ParticipantTheme(btnCall, QString::fromStdString(UIThemeName()));

    connect(searchMembersInput, &QLineEdit::textChanged, this, &GroupChatSelectCallParticipants::p_InputTextChanged);
    connect(btnCancel, &QPushButton::clicked, this, &GroupChatSelectCallParticipants::p_OnBtnCancel);
    connect(btnCall, &QPushButton::clicked, this, &GroupChatSelectCallParticipants::p_OnBtnCall);
    // Comes last because it fills memberList and rewrites the text of btnCall; both widgets must
    // exist by then.
    SetMemberModel(memberModel);
}

GroupChatSelectCallParticipants::~GroupChatSelectCallParticipants() = default;

// Wires the list to the room's members: the delegate first, then the initial checks and the count,
// then the sorting and filtering proxy the view shows. A null model leaves the list without rows.
void GroupChatSelectCallParticipants::SetMemberModel(MUCChatMemberListModel* memberModel) {
    if (!memberModel) return;
    m_memberModel = memberModel;
    auto* delegate = new ChatMemberSelectorItemDelegate(memberList);
    memberList->setItemDelegate(delegate);
    connect(delegate, &ChatMemberSelectorItemDelegate::checkedCountChanged, this,
            &GroupChatSelectCallParticipants::p_checkedCountChanged);
    // Scrolling, resizing and filtering all change which rows are on screen, so each of them has
    // the delegate update its editors. The proxy's row signals are connected to the same slot
    // below.
    connect(memberList->verticalScrollBar(), &QScrollBar::valueChanged, delegate,
            &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    connect(memberList, &ChatMemberSelectorView::viewResized, delegate,
            &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    connect(this, &GroupChatSelectCallParticipants::filterChanged, delegate,
            &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    // Everyone starts chosen.
    for (int row = 0; row < memberModel->rowCount(); ++row)
        if (const auto record = memberModel->index(row, 0).data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>())
            record->selected = true;
    // Setting the flags directly on the records emits no signal, so the button is brought up to
    // date by hand. m_memberModel must already be set, as the count is read through it.
    p_checkedCountChanged();
    m_proxy = new ChatMemberSelectorSortFilterModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSourceModel(memberModel);
    m_proxy->sort(0, Qt::AscendingOrder);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, delegate, &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, delegate, &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    connect(m_proxy, &QAbstractItemModel::modelReset, delegate, &ChatMemberSelectorItemDelegate::UpdateVisibleEditors);
    memberList->setModel(m_proxy);
    QPointer<GroupChatSelectCallParticipants> self(this);
    // Sizes the list to its rows on the next event loop pass, up to its maximum height. The proxy
    // is tested as well as the window because it is held by a QPointer and may be null.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_proxy) return;
        const int rows = self->m_proxy->rowCount();
        const int height = rows > 0 ? rows * self->memberList->sizeHintForRow(0) : 0;
        self->memberList->resize(self->width(), std::min(height, self->memberList->maximumHeight()));
        self->memberList->show();
    });
}

// Reads the flags straight from the records on each call, so there is no separate count that could
// get out of step.
std::vector<UIDBare> GroupChatSelectCallParticipants::CheckedMembers() const {
    std::vector<UIDBare> users;
    // The pointer turns null by itself when the member model is destroyed; the result is then
    // empty.
    if (!m_memberModel) return users;
    // The member model, not the proxy: members hidden by the search still count.
    for (int row = 0; row < m_memberModel->rowCount(); ++row) {
        const auto record = m_memberModel->index(row, 0).data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
        // The user's own record is marked as selected along with the rest and is left out here:
        // five checked records, one of them his own, give four members.
        if (record && record->selected && !IsMyUID(record->user)) users.push_back(record->user);
    }
    return users;
}

// Four checked members make the button read "Call (4)". With none it reads "Call" and is disabled.
void GroupChatSelectCallParticipants::p_checkedCountChanged() {
    const size_t count = CheckedMembers().size();
    btnCall->setEnabled(count > 0);
    btnCall->setText(ParticipantTr("Call") + (count > 0 ? QString(" (%1)").arg(count) : QString()));
}

void GroupChatSelectCallParticipants::p_InputTextChanged(QString text) {
    if (!m_proxy) return;
    m_proxy->SetFilterText(text);
    // Emitted after the proxy has taken the new text, so that the delegate updates its editors for
    // the rows that are left.
    emit filterChanged();
}

void GroupChatSelectCallParticipants::p_OnBtnCall() {
    // The list is gathered at the click and emitted before the close, while the window and its
    // model are still at hand.
    emit callMembersListDone(CheckedMembers());
    close();
}

void GroupChatSelectCallParticipants::p_OnBtnCancel() { close(); }
