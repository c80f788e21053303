#include "Windows/Chat/chat_widget/groupchat/NewGroupSelectParticipants.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/main/InviteUserList.h"

namespace {

QPointer<NewGroupSelectParticipants> gSelectParticipants;

QString SelectTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

}  // namespace

NewGroupSelectParticipants::NewGroupSelectParticipants(ChatMain* chatMain) : m_chatMain(chatMain) {
    setObjectName("NewGroupSelectParticipants");
    resize(478, 162);
    setStyleSheet(NewGroupStepStyleSheet());
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet(
        "#centralwidget {\nborder:1px solid #B2B2B2;\n}\n\nQWidget { background: white; }\n"
        "QWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* outer = new QVBoxLayout(central);
    outer->setObjectName("verticalLayout_2");
    auto* inner = new QVBoxLayout();
    inner->setObjectName("verticalLayout");
    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName("horizontalLayout");
    const QString titleButtonStyle = NewGroupTitleButtonStyleSheet();
    auto* cancel = new QPushButton(SelectTr("Cancel"), central);
    cancel->setObjectName("btnCancel");
    cancel->setStyleSheet(titleButtonStyle);
    auto* title = new QLabel(SelectTr("Select Contacts", "[select contacts title]"), central);
    title->setObjectName("labTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("QLabel { font-size: 10pt; font-weight: bold; background: transparent; }");
    m_btnChat = new QPushButton(SelectTr("Chat"), central);
    m_btnChat->setObjectName("btnChat");
    m_btnChat->setStyleSheet(titleButtonStyle);
    titleRow->addWidget(cancel);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(m_btnChat);
    inner->addLayout(titleRow);
    auto* search = new QWidget(central);
    search->setObjectName("searchContactsWidget");
    search->setStyleSheet("#searchContactsWidget { background: transparent; }");
    auto* searchLayout = new QVBoxLayout(search);
    searchLayout->setObjectName("verticalLayout_3");
    m_input = new QtMultiSelectInput(search);
    m_input->setObjectName("multiSelectChatParticipants");
    m_input->setMinimumHeight(20);
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_input->setStyleSheet(
        "QtMultiSelectInput { border: none; background: transparent; }\n"
        "QtMultiSelectInput[theme=\"darkBlue\"] { color: white; }");
    searchLayout->addWidget(m_input);
    inner->addWidget(search);
    auto* contacts = new QWidget(central);
    contacts->setObjectName("contactListWidget");
    contacts->setStyleSheet("#contactListWidget { background: transparent; }");
    inner->addWidget(contacts, 1);
    outer->addLayout(inner);
    setCentralWidget(central);

    m_popup = new CInviteUserListView(this);
    m_popup->setObjectName("searchContactsPopup");
    m_popup->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    m_popup->setAttribute(Qt::WA_ShowWithoutActivating);
    m_popup->setMaximumHeight(200);
    m_popup->resize(0, 0);
    m_popup->hide();
    m_popup->setItemDelegate(new CChatListItemDelegate(m_popup));
    m_popup->setSelectionMode(QAbstractItemView::NoSelection);

    qRegisterMetaType<std::shared_ptr<multiSelectInputItemInfo_t>>("std::shared_ptr<multiSelectInputItemInfo_t>");
    qRegisterMetaType<UIDBare>("UIDBare");
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_btnChat, &QPushButton::clicked, this, &NewGroupSelectParticipants::p_OnBtnChat);
    connect(m_input, &QtMultiSelectInput::OnItemRemoved, this,
            &NewGroupSelectParticipants::p_OnRemoveChatParticipantUserFromSelection);
    connect(m_input, &QtMultiSelectInput::textChanged, this,
            &NewGroupSelectParticipants::p_AddParticipantInputTextChanged);
    connect(m_input, &QtMultiSelectInput::FocusChange, this,
            &NewGroupSelectParticipants::p_OnMultiSelectParticipantInputFocusChange);
    connect(m_popup, &CInviteUserListView::onContactSelected, this,
            &NewGroupSelectParticipants::p_OnSearchChatListContactSelected);
    m_btnChat->setEnabled(false);

    setWindowTitle(title->text());
    m_input->SetPlaceholderText(SelectTr("Search Contacts", "[input placeholder text] search contacts"));
    m_input->setFocus();
    const QString theme = QString::fromStdString(UIThemeName());
    central->setProperty("theme", theme);
    for (QWidget* button : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(m_btnChat)}) {
        button->setProperty("theme", theme);
        button->style()->polish(button);
    }
    m_input->setProperty("theme", theme);
    m_input->style()->unpolish(m_input);
    m_input->style()->polish(m_input);
}

NewGroupSelectParticipants::~NewGroupSelectParticipants() {
    // The input's delegate filters its editor's events through a guarded pointer that still
    // names the editor while it is half destroyed; it must not see the events of its end.
    if (QTextEdit* editor = m_input->Delegate()->CurrentEditor()) editor->removeEventFilter(m_input->Delegate());
}

void NewGroupSelectParticipants::p_PlacePopup() {
    m_popup->move(m_input->mapToGlobal(m_input->rect().bottomLeft()));
}

void NewGroupSelectParticipants::p_AddParticipantInputTextChanged() {
    if (!m_popupModel && m_chatMain) {
        if (QAbstractItemModel* contacts = m_chatMain->ContactsModel()) {
            m_popupModel = new CChatListSortFilterModel(this);
            m_popupModel->setDynamicSortFilter(true);
            m_popupModel->setSourceModel(contacts);
            m_popupModel->sort(0, Qt::AscendingOrder);
            m_popup->setModel(m_popupModel);
            m_popupModel->SetHideGroups(true);
            m_popupModel->SetContactStateFilter(true);
            m_popupModel->AddExcludedUser(GetMyUIDBare());
        }
    }
    const QString text = m_input->Text();
    if (m_popupModel) {
        m_popupModel->SetSearchText(text);
        QPointer<NewGroupSelectParticipants> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->m_popupModel) return;
            const int rows = self->m_popupModel->rowCount();
            int height = 0;
            for (int row = 0; row < rows && height < self->m_popup->maximumHeight(); ++row)
                height += self->m_popup->sizeHintForRow(row);
            self->m_popup->resize(self->m_input->width(), rows > 0 ? height + 2 * self->m_popup->frameWidth() : 0);
        });
    }
    m_popup->setVisible(!text.isEmpty());
    if (!text.isEmpty()) p_PlacePopup();
}

void NewGroupSelectParticipants::p_OnSearchChatListContactSelected(const std::string& zumiid) {
    const UIDBare id = UIDBareFromAddress(zumiid);
    if (id.IsNull()) return;
    auto item = std::make_shared<multiSelectInputItemInfo_t>();
    item->displayName = GetUserDisplayName(id, IsMyUID(id), std::string());
    item->value = QVariant::fromValue(id);
    m_input->AddItem(item);
    m_btnChat->setEnabled(true);
    m_input->setFocus();
    m_input->ClearText();
    if (m_popupModel) m_popupModel->AddExcludedUser(id);
}

void NewGroupSelectParticipants::p_OnRemoveChatParticipantUserFromSelection(
    const std::shared_ptr<multiSelectInputItemInfo_t>& info) {
    if (info && m_popupModel) m_popupModel->RemoveExcludedUser(info->value.value<UIDBare>());
    m_btnChat->setEnabled(!m_input->GetItems().empty());
}

void NewGroupSelectParticipants::p_OnMultiSelectParticipantInputFocusChange(bool focus) {
    if (focus && !m_input->Text().isEmpty()) {
        m_popup->show();
        p_PlacePopup();
    } else if (!focus) {
        m_popup->hide();
    }
}

void NewGroupSelectParticipants::mousePressEvent(QMouseEvent* event) {
    GroupSmallWindow::mousePressEvent(event);
    p_PlacePopup();
}

void NewGroupSelectParticipants::p_OnBtnChat() {
    std::vector<UIDBare> ids;
    for (const auto& item : m_input->GetItems())
        if (item) ids.push_back(item->value.value<UIDBare>());
    if (ids.empty()) return;
    if (ids.size() == 1) {
        if (m_chatMain) emit m_chatMain->chatStart(ids.front(), true);
        close();
        return;
    }
    const GroupRoomCalls calls = GroupRoomCalls::Get();
    const UIDBare existing = calls.findGroupByMembers ? calls.findGroupByMembers(ids) : UIDBare();
    if (!existing.IsNull()) {
        if (calls.openGroupChat) calls.openGroupChat(existing);
        close();
        return;
    }
    // The name entry closes this window once the group is made; its "Back" shows it again.
    newGroupEnterNameWindow(this, ids);
    hide();
}

void newGroupSelectParticipantsWindow(ChatMain* chatMain) {
    QPointer<ChatMain> pane(chatMain);
    PostGroupWindowOpening([pane] {
        if (gSelectParticipants) {
            gSelectParticipants->activateWindow();
            gSelectParticipants->raise();
            return;
        }
        auto* window = new NewGroupSelectParticipants(pane.data());
        gSelectParticipants = window;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->setGeometry(CenteredRect(window->size(), screen->availableGeometry()));
        window->show();
        window->activateWindow();
        window->raise();
    });
}

NewGroupSelectParticipants* OpenNewGroupSelectParticipants() { return gSelectParticipants.data(); }
