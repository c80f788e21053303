/*
 * Carries a new group chat from name entry to open room. Below the room limit Create makes the
 * room at once; otherwise a warning window receives a continuation, which counts the rooms again
 * before it makes one. Requests go through the functions in GroupRoomCalls, whose presence is
 * tested or replaced by a default where they are called here. The windows schedule their own
 * deletion on closing, and two file-level pointers let a repeated request raise the open window.
 * Opening the name entry is queued to the Qt thread, but the warning is built directly, so its
 * caller must already be on that thread.
 */
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChatLimit.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/ScreenPlacement.h"

namespace {

QString NewGroupTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

// Both pointers turn null by themselves once their window is destroyed, which
// GroupSmallWindow::closeEvent schedules, so nothing resets them by hand.
QPointer<GroupChatLimitWarningWindow> gLimitWarning;
QPointer<NewGroupEnterName> gEnterName;

// Works from the size the window already has, so the constructor's resize must come first. With no
// screen the window stays where it is.
void NewGroupCentre(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(CenteredRect(window->size(), screen->availableGeometry()));
}

}  // namespace

QString NewGroupStepStyleSheet() {
    return "* { font-size: 8pt; }\n"
           "QPushButton { border: none; padding: 6px 15px; color: #70953C; background: transparent; }\n"
           "QPushButton:hover { background: #EAEAEA; }\nQPushButton:pressed { background: #E5E5E5; }\n"
           "QPushButton:disabled { color: #444444; }\nQMainWindow { background: white; }\n"
           "QListView { border: 1px solid #E1DFDF; }\n"
           "QScrollBar:vertical { width: 10px; }\nQScrollBar:horizontal { height: 10px; }";
}

// The colours hang on a dynamic property, which Qt does not watch: after "theme" is set, a button
// must be unpolished and polished again before it shows the new colour.
QString NewGroupTitleButtonStyleSheet() {
    return "QPushButton { background: transparent; }\nQPushButton[theme=\"lightBlue\"] { color: #155197; }\n"
           "QPushButton[theme=\"darkBlue\"] { color: #6CACF6; }";
}

// Translates the optional room requests into the callbacks CreateGroupChat expects. The lambdas
// hold copies of the calls, so they do not depend on this function's locals.
UIDBare CreateGroupChatForNewGroup(const std::vector<UIDBare>& participants, const std::string& name) {
    const GroupRoomCalls calls = GroupRoomCalls::Get();
    GroupChatCreation with;
    with.running = [calls] { return bool(calls.createRoom); };
    with.findExisting = calls.findGroupByMembers;
    with.createRoom = calls.createRoom;
    // Wrapped rather than assigned directly, so that a missing invite request is passed over
    // instead of calling an empty std::function, which would throw.
    with.invite = [calls](const std::string& room, const std::string& account) {
        if (calls.invite) calls.invite(room, account);
    };
    with.ownAccount = [] { return GetMyUIDBare().account_name(); };
    // The room's address is its name plus a suffix at the conference domain: room "abc" becomes
    // node "abc_chat".
    with.roomId = [](const std::string& room) { return UIDBare(room + "_chat", GetDefaultConferenceDomain()); };
    // The user is invited once, after the others.
    std::vector<UIDBare> others;
    // NewGroupEnterName appends the user to its participants, so he is taken out again here: {A,
    // B, me} is passed on as {A, B}.
    for (const UIDBare& user : participants)
        if (!IsMyUID(user)) others.push_back(user);
    return CreateGroupChat(others, name, with);
}

// ---- Small windows ----

GroupSmallWindow::GroupSmallWindow(QWidget* parent) : QMainWindow(parent) {
    // Showing such a window does not take the focus, which is why the functions that open one call
    // activateWindow() after show().
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
}

// Deletion waits for the event loop, so a slot that calls close() may still use its members until
// it returns. Windows of this class must therefore be created with new.
void GroupSmallWindow::closeEvent(QCloseEvent* event) {
    // A slot may answer this signal with close(), as the limit warning does. That does not
    // recurse, because Qt returns at once from close() while the same widget is already closing.
    emit onClose();
    QMainWindow::closeEvent(event);
    deleteLater();
}

void GroupSmallWindow::mousePressEvent(QMouseEvent* event) {
    // A press on a free area moves the window as its caption would.
    if (event->button() == Qt::LeftButton) StartSystemMove(this);
    QMainWindow::mousePressEvent(event);
}

// ---- Limit warning ----

GroupChatLimitWarningWindow::GroupChatLimitWarningWindow(bool hardLimit, QWidget* parent,
                                                         std::function<void()> manageCallback)
    : GroupSmallWindow(parent), m_callback(std::move(manageCallback)) {
    setObjectName("GroupChatLimitWarningWindow");
    resize(331, 289);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet("#centralwidget{\nbackground: #FFF;\n}");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 20, 0, 20);
    m_title = new QLabel(central);
    m_title->setObjectName("labTitle");
    m_title->setAlignment(Qt::AlignCenter);
    m_description = new QLabel(central);
    m_description->setObjectName("labDescription");
    m_description->setStyleSheet("QLabel {\nfont-size: 10pt;\n}");
    m_description->setWordWrap(true);
    // As plain text, the two newlines inside the translated message show as a blank line; rich
    // text would fold them into a space.
    m_description->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout();
    auto* manage = new QPushButton(NewGroupTr("Manage Group Chats"), central);
    manage->setObjectName("btnManageGroupChats");
    auto* notNow = new QPushButton(NewGroupTr("Not Now"), central);
    notNow->setObjectName("btnNotNow");
    row->addWidget(manage);
    row->addWidget(notNow);
    layout->addWidget(m_title);
    layout->addWidget(m_description, 1);
    layout->addLayout(row);
    setCentralWidget(central);
    // The fallback of 48 is the same one p_OnBtnCreate uses. Keep them equal, or the text would
    // name another limit than the one checked.
    const int limit = GroupRoomCalls::Get().maxRooms ? GroupRoomCalls::Get().maxRooms() : 48;
    m_description->setText(QString::fromStdString(
        (ZumiFormat(::tr("You are limited to %1% group chats. Once you reach this limit, you won't be able to create or "
                         "join any additional group chats. Please review your current group chats and consider leaving "
                         "or deleting some.\n\nYou can manage your groups chats under %2% > %3%.",
                         "")) %
         limit % ::tr("Chats", "") % ::tr("Manage Group Chats", ""))
            .str()));
    SetLimitReached(hardLimit);
    connect(manage, &QPushButton::clicked, this, &GroupChatLimitWarningWindow::p_OnBtnManageGroupChats);
    connect(notNow, &QPushButton::clicked, this, &GroupChatLimitWarningWindow::p_OnBtnNotNow);
}

// Changes the title only. The description, with its limit, stays as it was when the window was
// built.
void GroupChatLimitWarningWindow::SetLimitReached(bool hardLimit) {
    m_title->setText(hardLimit ? NewGroupTr("Group Chat Limit Reached") : NewGroupTr("Group Chat Limit Approaching"));
}

// "Not Now" declines managing the chats, not the creation: the continuation still runs. It may
// close the name entry that owns this warning, but deletion is deferred, so the close() after it
// still has a live object.
void GroupChatLimitWarningWindow::p_OnBtnNotNow() {
    if (m_callback) m_callback();
    close();
}

void GroupChatLimitWarningWindow::p_OnBtnManageGroupChats() {
    // The report comes from another window at a time of its choosing, and this warning may be gone
    // by then; the guarded pointer turns that into a no-op.
    QPointer<GroupChatLimitWarningWindow> self(this);
    // The warning stays open while the chats are managed. The report runs the continuation first
    // and then emits onClose, which ShowGroupChatLimitWarning has connected to close().
    emit ChatsHub::Instance().ShowManageGroupChats([self] {
        if (!self) return;
        if (self->m_callback) self->m_callback();
        emit self->onClose();
    });
}

void ShowGroupChatLimitWarning(bool hardLimit, std::function<void()> continuation) {
    // With a warning already open, the continuation passed in now is dropped and the one given
    // first stays in force; only the title follows the new level.
    if (gLimitWarning) {
        gLimitWarning->SetLimitReached(hardLimit);
        gLimitWarning->raise();
        return;
    }
    // The active window becomes the owner. When that is the name entry, window modality blocks it,
    // so Create cannot be pressed again behind the warning.
    QWidget* owner = QApplication::activeWindow();
    auto* window = new GroupChatLimitWarningWindow(hardLimit, owner, std::move(continuation));
    // Has to be set before show(), since changing the modality of a visible window has no effect.
    window->setWindowModality(Qt::WindowModal);
    // The manage window's report ends the warning: once the continuation has run, "Not Now"
    // must not run it a second time.
    QObject::connect(window, &GroupChatLimitWarningWindow::onClose, window, [window] { window->close(); });
    gLimitWarning = window;
    NewGroupCentre(window);
    window->show();
    window->activateWindow();
}

GroupChatLimitWarningWindow* OpenGroupChatLimitWarning() { return gLimitWarning.data(); }

// ---- Name entry ----

NewGroupEnterName::NewGroupEnterName(QMainWindow* previous, std::vector<UIDBare> participants)
    : m_previous(previous), m_participants(std::move(participants)) {
    setObjectName("NewGroupEnterName");
    resize(429, 314);
    setStyleSheet(NewGroupStepStyleSheet());
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet(
        "#centralwidget\n{\n\tborder:1px solid #B2B2B2;\n}\n\nQWidget { background: white; }\nQWidget[theme=\"darkBlue\"] "
        "{ background: #202020; }");
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName("verticalLayout");
    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName("horizontalLayout");
    // Both labels lead to p_OnBtnBack. Without a previous window there is nothing to return to, so
    // the button only closes this one.
    m_btnBack = new QPushButton(previous ? NewGroupTr("Back") : NewGroupTr("Cancel"), central);
    m_btnBack->setObjectName("btnBack");
    m_btnBack->setStyleSheet(NewGroupTitleButtonStyleSheet());
    auto* title = new QLabel(NewGroupTr("Enter a Group Chat Name", "[enter group chat name title]"), central);
    title->setObjectName("labTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("QLabel { font-size: 10pt; font-weight: bold; background: transparent; }");
    m_btnCreate = new QPushButton(NewGroupTr("Create", "[enter group chat name create button label]"), central);
    m_btnCreate->setObjectName("btnCreate");
    m_btnCreate->setStyleSheet(NewGroupTitleButtonStyleSheet());
    titleRow->addWidget(m_btnBack);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(m_btnCreate);
    auto* nameArea = new QWidget(central);
    nameArea->setObjectName("enterNameWidget");
    nameArea->setStyleSheet("#enterNameWidget { background: transparent; }");
    auto* nameLayout = new QVBoxLayout(nameArea);
    nameLayout->setObjectName("verticalLayout_3");
    m_edit = new QLineEdit(nameArea);
    m_edit->setObjectName("enterNameLineEdit");
    m_edit->setStyleSheet("QLineEdit\n{\nborder:1px solid #E1DFDF;\nmargin:0px;\npadding:3px;\nbackground: white;\n}");
    nameLayout->addWidget(m_edit);
    m_edit->setPlaceholderText(NewGroupTr("Group Chat Name", "[input placeholder text] group chat name"));
    // Pasted text is cut to this length as well, so p_Create never sees a longer name.
    m_edit->setMaxLength(GroupChat::kMaxGroupNameLength);
    auto* participantsArea = new QWidget(central);
    participantsArea->setObjectName("participantsWidget");
    participantsArea->setStyleSheet("#participantsWidget { background: transparent; }");
    auto* participantsLayout = new QVBoxLayout(participantsArea);
    participantsLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(NewGroupTr("Participants") + ":", participantsArea);
    header->setObjectName("labParticipants");
    header->setMargin(5);
    header->setStyleSheet(
        "QLabel { font-size: 9pt; font-weight: bold;color: white; background-color: #70953C; }\n"
        "QLabel[theme=\"lightBlue\"] { background-color: #155197; }\n"
        "QLabel[theme=\"darkBlue\"] { background-color: #155197; }");
    m_list = new QListWidget(participantsArea);
    m_list->setObjectName("participantsList");
    m_list->setFixedHeight(150);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(
        "QWidget {  border: none; font-size: 9pt; background: transparent; }\n"
        "QWidget[theme=\"darkBlue\"] { color: white; }");
    participantsLayout->addWidget(header);
    participantsLayout->addWidget(m_list);
    layout->addLayout(titleRow);
    layout->addWidget(nameArea);
    layout->addWidget(participantsArea);
    setCentralWidget(central);
    setWindowTitle(title->text());

    connect(m_btnBack, &QPushButton::clicked, this, &NewGroupEnterName::p_OnBtnBack);
    connect(m_btnCreate, &QPushButton::clicked, this, &NewGroupEnterName::p_OnBtnCreate);
    connect(m_edit, &QLineEdit::textChanged, this, &NewGroupEnterName::p_OnTextChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &NewGroupEnterName::p_OnReturnPressed);

    const UIDBare me = GetMyUIDBare();
    const std::string myAccount = me.IsNull() ? std::string() : me.account_name();
    // The user heads the list, marked with a star, and the loop below skips him so that he is not
    // listed twice.
    m_list->addItem(QString::fromStdString(GetUserDisplayName(myAccount, true, std::string())) + " \u2605");
    for (const UIDBare& user : m_participants)
        if (!IsMyUID(user))
            m_list->addItem(QString::fromStdString(GetUserDisplayName(user.account_name(), false, std::string())));
    // Makes Participants() include the user even if the caller left him out: {A, B} becomes {A, B,
    // me}. A list that already holds him is unchanged.
    if (!me.IsNull() && std::find(m_participants.begin(), m_participants.end(), me) == m_participants.end())
        m_participants.push_back(me);
    m_edit->setFocus();
    // The editor starts empty and has sent no textChanged yet, so the button's first state must be
    // set by hand.
    m_btnCreate->setEnabled(false);
    if (layoutDirection() == Qt::RightToLeft) {
        // In a right-to-left layout Qt mirrors AlignRight to the left edge; AlignAbsolute keeps it
        // at the physical right.
        m_edit->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        header->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    }
    // The window follows the client's theme, as the participant selection before it does.
    const QString theme = QString::fromStdString(UIThemeName());
    central->setProperty("theme", theme);
    for (QWidget* themed : {static_cast<QWidget*>(m_btnBack), static_cast<QWidget*>(m_btnCreate),
                            static_cast<QWidget*>(header), static_cast<QWidget*>(m_list)}) {
        themed->setProperty("theme", theme);
        themed->style()->unpolish(themed);
        themed->style()->polish(themed);
    }
}

// A name of spaces alone does not count. " a " enables the button, and p_Create trims it to "a".
void NewGroupEnterName::p_OnTextChanged(const QString& text) { m_btnCreate->setEnabled(!text.trimmed().isEmpty()); }

// Return takes the button's path under the button's condition, so an empty name cannot get through
// from the keyboard.
void NewGroupEnterName::p_OnReturnPressed() {
    if (m_btnCreate->isEnabled()) p_OnBtnCreate();
}

void NewGroupEnterName::p_OnBtnBack() {
    // Deferred so that this window has closed before the previous one is shown and activated;
    // otherwise the closing could disturb which window is active.
    if (QPointer<QMainWindow> previous = m_previous)
        QTimer::singleShot(0, previous, [previous] {
            previous->show();
            previous->activateWindow();
        });
    close();
}

// Makes the room and opens its chat, but leaves this window alone; closing is up to p_Finish. A
// null UID means there is no room to open.
void NewGroupEnterName::p_Create() {
    const UIDBare room = CreateGroupChatForNewGroup(m_participants, m_edit->text().trimmed().toStdString());
    if (room.IsNull()) return;
    if (const auto open = GroupRoomCalls::Get().openGroupChat) open(room);
}

// Ends the whole flow: where Back brings the previous window out again, this closes it too.
void NewGroupEnterName::p_Finish() {
    if (QPointer<QMainWindow> previous = m_previous)
        QTimer::singleShot(0, previous, [previous] { previous->close(); });
    close();
}

void NewGroupEnterName::p_OnBtnCreate() {
    // The chats pane is gone (signing out, the program ending): a room made now would open in
    // no pane and invite people on the way out.
    if (!ZumiService<ChatWindowManager>::Instance()) return;
    // A missing roomCount is taken as 0 rooms and a missing maxRooms as 48.
    const GroupRoomCalls calls = GroupRoomCalls::Get();
    const int count = calls.roomCount ? calls.roomCount() : 0;
    const int limit = calls.maxRooms ? calls.maxRooms() : 48;
    const GroupChatLimitLevel level = GroupChatLimitLevelOf(count, limit);
    if (level == GroupChatLimitLevel::Below) {
        p_Create();
        p_Finish();
        return;
    }
    // Without a warning to show there is no way to ask the user, so nothing is made and the window
    // keeps the name typed.
    if (!calls.limitWarning) return;
    QPointer<NewGroupEnterName> self(this);
    // Runs later, perhaps after rooms were left in the manage window, so everything is read
    // afresh. With a limit of 48 and 48 rooms at the press, leaving one gives 47 and the room is
    // made.
    calls.limitWarning(level == GroupChatLimitLevel::Hard, [self] {
        if (!self || !ZumiService<ChatWindowManager>::Instance()) return;
        const GroupRoomCalls again = GroupRoomCalls::Get();
        const int now = again.roomCount ? again.roomCount() : 0;
        const int max = again.maxRooms ? again.maxRooms() : 48;
        // The count taken before the creation decides both steps. With 47 of 48, the new room may
        // raise the count to 48, and reading it again would leave this window open after a
        // success.
        if (now < max) self->p_Create();
        if (again.attachPendingRooms) again.attachPendingRooms();
        // At the limit even now: nothing is made and the window stays for another try.
        if (now < max) self->p_Finish();
    });
}

// With neither the service nor an application, the opening is dropped.
void PostGroupWindowOpening(std::function<void()> open) {
    if (QtGUI::Instance())
        QtGUIThread::PostEvent(std::move(open));
    else if (qApp)
        QMetaObject::invokeMethod(qApp, std::move(open), Qt::QueuedConnection);
}

void newGroupEnterNameWindow(QMainWindow* previous, std::vector<UIDBare> participants) {
    // The previous window may be destroyed before the queued call runs. The pointer is then null,
    // and the name entry opens with "Cancel" instead of "Back".
    QPointer<QMainWindow> from(previous);
    PostGroupWindowOpening([from, participants = std::move(participants)] {
        if (gEnterName) {
            gEnterName->activateWindow();
            gEnterName->raise();
            return;
        }
        auto* window = new NewGroupEnterName(from.data(), participants);
        gEnterName = window;
        NewGroupCentre(window);
        window->show();
        window->activateWindow();
        window->raise();
    });
}

NewGroupEnterName* OpenNewGroupEnterName() { return gEnterName.data(); }
