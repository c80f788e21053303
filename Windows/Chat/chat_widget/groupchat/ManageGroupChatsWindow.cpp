#include "Windows/Chat/chat_widget/groupchat/ManageGroupChatsWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/ManageGroupChatsList.h"
#include "Windows/QtGUI/QtGUI.h"

ManageGroupChatsWindow::ManageGroupChatsWindow(GroupChatListModel* groups, RecentChatListModel* recent,
                                               QWidget* parent)
    : GroupSmallWindow(parent) {
    setObjectName("ManageGroupChatsWindow");
    resize(580, 424);
    setWindowTitle("MainWindow");
    setStyleSheet(
        "QListView { background: white; border: 1px solid #E1DFDF; }\n"
        "QScrollBar:vertical { width: 10px; }\nQScrollBar:horizontal { height: 10px; }");
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet(
        "#centralwidget {\nborder: 1px solid #BDBDBD;\n}\n\nQWidget { background: white; }\n"
        "QWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName("verticalLayout");

    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName("horizontalLayout_2");
    titleRow->addItem(new QSpacerItem(100, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* title = new QLabel(central);
    title->setObjectName("labTitle");
    QFont bold = title->font();
    bold.setPointSize(10);
    bold.setBold(true);
    title->setFont(bold);
    title->setStyleSheet("QLabel { font-size: 10pt; background: transparent; }");
    titleRow->addWidget(title);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* done = new QPushButton(central);
    done->setObjectName("btnDone");
    done->setFixedWidth(100);
    done->setStyleSheet(
        "QPushButton { color: white; background: #4E9600; }\n"
        "QPushButton[theme=\"lightBlue\"] { background: #155197; }\n"
        "QPushButton[theme=\"darkBlue\"] { background: #2477BD; }");
    titleRow->addWidget(done);
    layout->addLayout(titleRow);

    auto* descriptionRow = new QHBoxLayout();
    descriptionRow->setObjectName("horizontalLayout_3");
    m_description = new QLabel(central);
    m_description->setObjectName("labDescription");
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setStyleSheet("QLabel { font-size: 10pt; background: transparent; }");
    descriptionRow->addWidget(m_description);
    layout->addLayout(descriptionRow);

    auto* listRow = new QHBoxLayout();
    listRow->setObjectName("horizontalLayout");
    m_list = new ManageGroupChatsListView(central);
    m_list->setObjectName("listGroups");
    m_list->setStyleSheet("QWidget {\n\tborder: none;\n\tbackground:transparent;\n}");
    listRow->addWidget(m_list);
    layout->addLayout(listRow);
    setCentralWidget(central);

    title->setText(QString::fromStdString(::tr("Manage Group Chats", "")));
    done->setText(QString::fromStdString(::tr("Done", "")));
    const GroupRoomCalls calls = GroupRoomCalls::Get();
    const int limit = calls.maxRooms ? calls.maxRooms() : 48;
    m_description->setText(QString::fromStdString(
        (ZumiFormat(::tr("You are limited to %1% group chats. Once you reach this limit, you won't be able to create or "
                         "join any additional group chats. Please review your current group chats and consider leaving "
                         "or deleting some.",
                         "")) %
         limit)
            .str()));

    const QString theme = QString::fromStdString(UIThemeName());
    central->setProperty("theme", theme);
    done->setProperty("theme", theme);
    done->style()->polish(done);

    connect(done, &QPushButton::clicked, this, &ManageGroupChatsWindow::p_OnBtnDone);
    connect(this, &ManageGroupChatsWindow::refresh, this, [this] { m_proxy->invalidate(); });

    m_proxy = new CChatListSortFilterModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSourceModel(groups);
    m_proxy->SetRecentChatListModel(recent);
    m_proxy->SetShowKinds(1);
    m_proxy->SetHideInactiveGroups(true);
    // Oldest activity first: the rooms the user has stopped using lead the list.
    m_proxy->SetGroupSortByActivity(true, false);
    m_proxy->sort(0, Qt::AscendingOrder);
    m_list->setModel(m_proxy);

    // Waiting rooms stay waiting while the user frees places; answering a later limit warning
    // (or the menu's own close) turns the attaching back on.
    if (calls.stopAttachingPendingRooms) calls.stopAttachingPendingRooms();
}

void ManageGroupChatsWindow::p_OnBtnDone() { close(); }

void ManageGroupChatsWindow::p_refresh() { m_proxy->invalidate(); }
