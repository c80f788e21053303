#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"

namespace {

std::shared_ptr<MUCUserUIData> MemberListRecord(const QModelIndex& index) {
    return index.data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
}

int MemberAffiliationWeight(int affiliation) {
    switch (affiliation) {
        case 3: return 3;
        case 4: return 2;
        case 2: return 1;
        default: return 0;
    }
}

bool MemberIsPresent(int status) {
    return status == 1 || status == 2 || status == 3 || status == 4 || status == 6 || status == 7;
}

QString MemberListTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

}  // namespace

bool CMUCMemberListSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto a = MemberListRecord(left), b = MemberListRecord(right);
    if (!a || !b) return false;
    if (a->occupantFlag != b->occupantFlag) return !a->occupantFlag;
    const int wa = MemberAffiliationWeight(a->affiliation), wb = MemberAffiliationWeight(b->affiliation);
    if (wa != wb) return wa > wb;
    const bool pa = MemberIsPresent(a->status), pb = MemberIsPresent(b->status);
    if (pa != pb) return pa;
    return QString::fromStdString(a->GetDisplayName())
               .compare(QString::fromStdString(b->GetDisplayName()), Qt::CaseInsensitive) < 0;
}

bool CMUCMemberListSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto record = MemberListRecord(sourceModel()->index(sourceRow, 0, sourceParent));
    return record && record->status != 5;
}

std::vector<MemberMenuEntry> MemberMenuEntries(int own, int member, bool visitRoom) {
    std::vector<MemberMenuEntry> entries;
    if (visitRoom) {
        if (own == 3) {
            MemberMenuEntry dm;
            dm.text = MemberListTr("Direct Message", "Action to send direct message to a user");
            dm.directMessage = true;
            entries.push_back(dm);
        }
        return entries;
    }
    auto add = [&](const char* text, const char* textComment, const char* confirmation, const char* confirmationComment,
                   const char* button, const char* buttonComment, int affiliation, bool remove) {
        MemberMenuEntry e;
        e.text = MemberListTr(text, textComment);
        e.confirmation = MemberListTr(confirmation, confirmationComment);
        e.button = MemberListTr(button, buttonComment);
        e.affiliation = affiliation;
        e.remove = remove;
        entries.push_back(e);
    };
    if (own == 3 && member == 3)
        add("Remove as Owner", "", "Are you sure you want to remove %1% as group owner?",
            "remove as muc room owner details", "Remove as Owner", "", 2, false);
    if (own == 3 && member != 3)
        add("Make Group Owner", "make user muc room owner menu",
            "Are you sure you want to promote <b>%1%</b> as group owner?\nGroup owner will be able to manage who can "
            "join the group and delete the group chat.",
            "make user muc room owner details", "Make Owner", "make user muc room owner button", 3, false);
    if (own == 3 && member != 3 && member != 4)
        add("Make Group Admin", "make user muc room admin menu",
            "Are you sure you want to promote <b>%1%</b> as group admin?\nGroup admin will be able to manage who can "
            "join the group.",
            "make user muc room admin details", "Make Admin", "make user muc room admin button", 4, false);
    if (own == 3 && member == 4)
        add("Remove as Admin", "", "Are you sure you want to remove <b>%1%</b> as group admin?",
            "remove as muc room admin details", "Remove as Admin", "", 2, false);
    if ((own == 3 || own == 4) && member != 3 && member != 4)
        add("Remove from Group", "remove user from muc room", "Are you sure you want to remove <b>%1%</b> from the group?",
            "remove user from muc room details", "Remove", "", -1, true);
    return entries;
}

MUCMemeberListView::MUCMemeberListView(QWidget* parent) : QListView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QWidget::customContextMenuRequested, this, &MUCMemeberListView::p_showContextMenu);
}

MUCChatMemberListModel* MUCMemeberListView::p_Source() const {
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(model());
    auto* source = proxy ? dynamic_cast<MUCChatMemberListModel*>(proxy->sourceModel()) : nullptr;
    // A view given any other model offers nothing.
    if (!source) zumiLog("MUCMemeberListView: the list is not over a room's member model", 0);
    return source;
}

void MUCMemeberListView::mouseDoubleClickEvent(QMouseEvent* event) {
    MUCChatMemberListModel* source = p_Source();
    if (!source) return;
    const auto record = MemberListRecord(indexAt(event->position().toPoint()));
    if (!record) return;
    const std::string room = GetAccountNameWithoutChatSuffix(UID(source->Room()));
    if (IsVisitChatRoom(room) && source->GetMyAffiliation() != 3) return;
    emit ChatsHub::Instance().chatStart(record->user, true);
}

QMenu* MUCMemeberListView::BuildContextMenu(const QPoint& position) {
    const QModelIndex index = indexAt(position);
    const auto record = MemberListRecord(index);
    if (!record) return nullptr;
    if (IsMyUID(record->user)) return nullptr;
    MUCChatMemberListModel* source = p_Source();
    if (!source) return nullptr;
    const std::string room = GetAccountNameWithoutChatSuffix(UID(source->Room()));
    if (room.empty()) return nullptr;
    const int own = source->GetMyAffiliation();
    const bool visit = IsVisitChatRoom(room);
    if (visit && own != 3) return nullptr;
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    const UIDBare member = record->user;
    const std::string account = member.account_name();
    const QString name =
        QString::fromStdString(GetUserDisplayName(account, false, std::string())).toHtmlEscaped();
    for (const MemberMenuEntry& entry : MemberMenuEntries(own, record->affiliation, visit)) {
        QAction* action = menu->addAction(entry.text);
        if (entry.directMessage) {
            connect(action, &QAction::triggered, this, [member] { emit ChatsHub::Instance().chatStart(member, true); });
            continue;
        }
        const QString text =
            QString::fromStdString((ZumiFormat(entry.confirmation.toStdString()) % name.toStdString()).str());
        connect(action, &QAction::triggered, this, [this, entry, text, room, account] {
            p_Confirm(entry.text, text, entry.button, [entry, room, account] {
                const GroupRoomCalls calls = GroupRoomCalls::Get();
                if (entry.remove) {
                    if (calls.remove) calls.remove(room, account);
                } else if (calls.setAffiliation) {
                    calls.setAffiliation(room, account, entry.affiliation);
                }
            });
        });
    }
    return menu;
}

void MUCMemeberListView::p_showContextMenu(const QPoint& position) {
    QMenu* menu = BuildContextMenu(position);
    if (!menu) return;
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(viewport()->mapToGlobal(position));
}

void MUCMemeberListView::p_Confirm(const QString& title, const QString& text, const QString& button,
                                   std::function<void()> action) {
    // After the menu has closed.
    QTimer::singleShot(0, this, [this, title, text, button, action] {
        QWidget* cover = CreateCoverWidget(window());
        auto* box = new QtFramelessMessageBox(cover);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName("memberActionConfirmation");
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        box->setStyleSheet(styleSheet());
        box->setWindowTitle(title);
        box->setTextFormat(Qt::RichText);
        box->setText(QString(text).replace("\n", "<br/>"));
        QPushButton* cancel = box->addButton(MemberListTr("Cancel"), QMessageBox::NoRole);
        cancel->setObjectName("btnCancel");
        QPushButton* caution = box->addButton(button, QMessageBox::YesRole);
        caution->setObjectName("btnCaution");
        box->setEscapeButton(cancel);
        connect(box, &QMessageBox::buttonClicked, this, [caution, action](QAbstractButton* clicked) {
            if (clicked == caution) action();
        });
        connect(box, &QDialog::finished, cover, &QObject::deleteLater);
        box->open();
    });
}
