/*
 * Shows each visible room of a list model as a live row widget and lets the user delete or leave
 * the room from it. Painting a row is what opens its widget: the delegate opens a persistent
 * editor, notes it, and starts a zero-delay timer that closes editors outside the viewport. A row
 * binds itself from the shared room record behind the index and keeps just the room name for its
 * confirmations. Work outside the pane goes through the registered hooks, looked up when needed.
 * The first showing of the list asks for affiliation lists, which decide the button a row offers.
 */
#include "Windows/Chat/group_chats/ManageGroupChatsList.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

// Leaves deleteChat empty, because taking a chat out of the pane is for whoever registers the
// hooks. Callers therefore test each hook before using it. A room without a parsable jid asks for
// nothing.
ManageGroupChatsHooks ManageGroupChatsHooks::Defaults() {
    ManageGroupChatsHooks hooks;
    hooks.requestAffiliationLists = [](const UIDBare& room) {
        if (const auto jid = room.jid()) XMPP::XmppGroupChatRoom::Instance().RequestAffiliationLists(*jid);
    };
    hooks.destroyRoom = [](const std::string& roomName) { XMPP::XmppGroupChatRoom::Instance().DestroyRoom(roomName); };
    hooks.quitRoom = [](const std::string& roomName) { XMPP::XmppGroupChatRoom::Instance().QuitRoom(roomName); };
    return hooks;
}

namespace {

// The client's own language tables translate the pane's texts (Qt's translator holds none).
QString ManageGroupsText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// The three places take the normal, hover and pressed text colours, in that order, filled by one
// arg() call with three values.
const char* const kManageButtonStyle =
    "QPushButton { color: %1; font-size: 10pt; background: transparent; border: none; padding: 0; margin: 0; }\n"
    "QPushButton:hover { color: %2; }\nQPushButton:pressed { color: %3; }";

}  // namespace

// ---- ManageGroupChatsItemWidget ----

ManageGroupChatsItemWidget::ManageGroupChatsItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ManageGroupChatsItemWidget");
    resize(698, 63);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_8");
    outer->setContentsMargins(25, 0, 25, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout_2");
    row->setContentsMargins(0, 0, 0, 0);
    auto* details = new QWidget(this);
    details->setObjectName("detailsWidget");
    auto* detailsColumn = new QVBoxLayout(details);
    detailsColumn->setObjectName("verticalLayout_5");
    detailsColumn->setContentsMargins(0, 0, 0, 0);
    auto* nameRow = new QHBoxLayout();
    nameRow->setObjectName("horizontalLayout_4");
    nameRow->setSpacing(20);
    labGroupName_ = new QLabel("Group chat name", details);
    labGroupName_->setObjectName("labGroupName");
    labGroupName_->setMinimumHeight(30);
    labGroupName_->setTextFormat(Qt::PlainText);
    labGroupName_->setStyleSheet("QLabel {\nfont-family: Arial, Microsoft YaHei;\nfont-size: 11pt;\n}");
    nameRow->addWidget(labGroupName_);
    ownerWidget_ = new QWidget(details);
    ownerWidget_->setObjectName("ownerWidget");
    ownerWidget_->setFixedSize(50, 15);
    auto* ownerRow = new QHBoxLayout(ownerWidget_);
    ownerRow->setObjectName("horizontalLayout_5");
    ownerRow->setContentsMargins(0, 0, 0, 0);
    labOwner_ = new QLabel(ownerWidget_);
    labOwner_->setObjectName("labOwner");
    labOwner_->setFixedSize(50, 15);
    labOwner_->setAlignment(Qt::AlignCenter);
    labOwner_->setStyleSheet("#labOwner\n{\nborder:none;\nbackground-color:#DDDDDD;\ncolor: #888888;\n}");
    ownerRow->addWidget(labOwner_);
    nameRow->addWidget(ownerWidget_);
    nameRow->addStretch(1);
    detailsColumn->addLayout(nameRow);
    labInfo_ = new QLabel(QString::fromUtf8("n members \u00b7 Last updated "), details);
    labInfo_->setObjectName("labInfo");
    labInfo_->setMinimumWidth(30);
    labInfo_->setStyleSheet("QLabel {\nfont-family: Arial, Microsoft YaHei;\nfont-size: 10pt;\ncolor: gray;\n}");
    detailsColumn->addWidget(labInfo_);
    row->addWidget(details, 1);
    auto* buttons = new QWidget(this);
    buttons->setObjectName("buttonWidget");
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setObjectName("verticalLayout_6");
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    auto* buttonInner = new QVBoxLayout();
    buttonInner->setObjectName("verticalLayout_7");
    btnDelete_ = new QPushButton(buttons);
    btnDelete_->setObjectName("btnDelete");
    btnDelete_->setStyleSheet(QString(kManageButtonStyle).arg("#fc0108", "#efa558", "#d7d700"));
    btnLeave_ = new QPushButton(buttons);
    btnLeave_->setObjectName("btnLeave");
    const bool dark = UIThemeName() == "darkBlue";
    btnLeave_->setStyleSheet(QString(kManageButtonStyle)
                                 .arg(dark ? "#2477BD" : "#155197", dark ? "#155197" : "#2477BD", "#50AFF7"));
    buttonInner->addWidget(btnDelete_);
    buttonInner->addWidget(btnLeave_);
    buttonColumn->addLayout(buttonInner);
    row->addWidget(buttons);
    outer->addLayout(row, 1);
    auto* separator = new QWidget(this);
    separator->setObjectName("separatorLine");
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet("QWidget\n{\nbackground:  #E8E8E8;\n}");
    outer->addWidget(separator);

    // The confirmation opens from the event loop, after the button's click handling has returned.
    // With this row as the timer's context, the call is dropped if the row is destroyed in
    // between, as can happen when the delegate closes its editor.
    connect(btnDelete_, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { ConfirmDelete(); }); });
    connect(btnLeave_, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { ConfirmLeave(); }); });
    // Style sheet rules that select on a dynamic property are matched when the widget is polished,
    // so the button is polished again after its theme is set.
    btnLeave_->setProperty("theme", QString::fromStdString(UIThemeName()));
    btnLeave_->style()->unpolish(btnLeave_);
    btnLeave_->style()->polish(btnLeave_);
    labOwner_->setText(ManageGroupsText("owner"));
    btnDelete_->setText(ManageGroupsText("Delete"));
    btnLeave_->setText(ManageGroupsText("Leave"));
}

// Binds the row, both when it is created and each time the view refreshes its editor, so
// everything that depends on the room has to be set again here. An invalid index or an empty
// record returns early and leaves the previous texts, buttons and room name as they were.
void ManageGroupChatsItemWidget::SetModelIndex(const QModelIndex& index) {
    if (!index.isValid()) return;
    const auto record = index.data(Qt::DisplayRole).value<groupChatItemInfoPtr_t>();
    if (!record) return;
    labGroupName_->setText(QString::fromStdString(GetGroupChatDisplayName(*record)));
    // The affiliation picks the button: 3 shows the badge and Delete, another non-zero value such
    // as 1 or 2 shows Leave, and 0 hides both. A room without a member list counts as 0, so
    // nothing can be done to it until the affiliation is known.
    const int affiliation = record->members ? record->members->GetMyAffiliation() : 0;
    ownerWidget_->setVisible(affiliation == 3);
    labOwner_->setVisible(affiliation == 3);
    btnDelete_->setVisible(affiliation == 3);
    btnLeave_->setVisible(affiliation != 0 && affiliation != 3);
    // Kept for the confirmations, which act on the room bound when they open.
    roomName_ = GetAccountNameWithoutChatSuffix(UID(record->groupId));
    const int count = record->members ? static_cast<int>(record->members->GetMemberIds().size()) : 0;
    // The language tables hold these texts with their "%1%" placeholders as written.
    const QString membersText =
        QString::fromStdString((ZumiFormat(::tr("%1% members", "")) % count).str());
    QString info;
    // With no known members the line stays empty, even if an activity time is stored. With 5
    // members it reads "5 members", followed by the date part only when the activity time is not
    // 0.
    if (count > 0) {
        info = membersText;
        if (record->lastActivity != 0) {
            const QString date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(record->lastActivity))
                                     .toLocalTime()
                                     .toString("MM/dd/yyyy");
            info += QString::fromUtf8("   <b>\u00b7</b>   ") +
                    QString::fromStdString((ZumiFormat(::tr("Last updated %1%", "")) % date.toStdString()).str());
        }
    }
    labInfo_->setText(info);
}

// Opens the box without blocking and returns it while it is still showing; the answer arrives
// later through its finished signal. The box hangs under the window or its cover, not under this
// row, so it outlives a row that is scrolled away or rebuilt. For the same reason the callback
// must not use the row.
QMessageBox* ManageGroupChatsItemWidget::OpenConfirmation(const QString& title, const QString& text,
                                                          const QString& cautionText,
                                                          std::function<void()> onCaution) {
    QWidget* cover = CreateCoverWidget(window());
    auto* box = new QtFramelessMessageBox(cover ? cover : window());
    // The box deletes itself once closed, so a caller must not keep the returned pointer past
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setProperty("theme", QString::fromStdString(UIThemeName()));
    box->setStyleSheet(styleSheet());
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* cancel = box->addButton(ManageGroupsText("Cancel"), QMessageBox::NoRole);
    cancel->setObjectName("btnCancel");
    QPushButton* caution = box->addButton(cautionText, QMessageBox::YesRole);
    caution->setObjectName("btnCaution");
    // Escape counts as Cancel, so dismissing the box that way never runs the action.
    box->setEscapeButton(cancel);
    for (QPushButton* button : {cancel, caution}) {
        button->setProperty("theme", QString::fromStdString(UIThemeName()));
        button->setStyleSheet(styleSheet());
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    // Runs for every way of closing the box. The action runs only if the caution button was the
    // one clicked; the cover is released in either case, since it would otherwise stay over the
    // window.
    QObject::connect(box, &QMessageBox::finished, box, [box, caution, cover, onCaution = std::move(onCaution)] {
        if (box->clickedButton() == caution && onCaution) onCaution();
        if (cover) cover->deleteLater();
    });
    box->open();
    return box;
}

QMessageBox* ManageGroupChatsItemWidget::ConfirmDelete() {
    // Copied so that the callback holds its own name and does not reach back into the row, which
    // may be bound to another room or gone by the time the user answers.
    const std::string roomName = roomName_;
    return OpenConfirmation(
        ManageGroupsText("Delete Group"), ManageGroupsText("Would you like to delete this group for all members? This action cannot be reverted"),
        ManageGroupsText("Delete"), [roomName] {
            const ManageGroupChatsHooks hooks = ManageGroupChatsHooks::Get();
            // A visit chat is told by the last six characters of its room name: "abc_visit" has 9,
            // so the comparison starts at 3 and matches. The size test comes first because
            // compare() throws when its start lies past the end.
            const bool visit = roomName.size() >= 6 && roomName.compare(roomName.size() - 6, 6, "_visit") == 0;
            const UIDBare room(gloox::JID(GroupChatRoomJid(roomName)));
            // The chat leaves the pane under the same room and kind it was listed with, and only
            // then is the room itself destroyed. Without a deleteChat hook just the second step
            // happens.
            if (hooks.deleteChat) hooks.deleteChat({UID(room), visit ? ChatTypeVisit : ChatTypeGroup});
            if (hooks.destroyRoom) hooks.destroyRoom(roomName);
        });
}

QMessageBox* ManageGroupChatsItemWidget::ConfirmLeave() {
    const std::string roomName = roomName_;
    return OpenConfirmation(ManageGroupsText("Leave Group"), ManageGroupsText("Do you want to leave this group now?"), ManageGroupsText("Leave"), [roomName] {
        // The hook is looked up when the user confirms, not when the box opens. Unlike deletion,
        // leaving does not call deleteChat.
        if (const auto quit = ManageGroupChatsHooks::Get().quitRoom) quit(roomName);
    });
}

// ---- ManageGroupChatsItemDelegate ----

ManageGroupChatsItemDelegate::ManageGroupChatsItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // A parent that is not an item view leaves view_ null, and painting then does nothing.
    view_ = qobject_cast<QAbstractItemView*>(parent);
    if (view_) view_->setAttribute(Qt::WA_MouseTracking);
    timer_ = new QTimer(this);
    timer_->setInterval(0);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ManageGroupChatsItemDelegate::p_OnClearNonVisibleEditors);
}

// Draws nothing itself: the editor opened here covers the row and is its whole look. Opening an
// editor that is already open has no effect, so repeated paints do no harm. The persistent index
// keeps the entry on its row when rows above it come or go.
void ManageGroupChatsItemDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (!view_) return;
    view_->openPersistentEditor(index);
    openEditors_.insert(QPersistentModelIndex(index));
    // Each painted row restarts the single-shot timer, so one sweep runs after the whole batch
    // instead of closing editors in the middle of painting.
    timer_->start();
}

QSize ManageGroupChatsItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 50);
}

QWidget* ManageGroupChatsItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                    const QModelIndex& index) const {
    auto* widget = new ManageGroupChatsItemWidget(parent);
    widget->SetModelIndex(index);
    widget->setMouseTracking(true);
    return widget;
}

// Called by the view when the row's data changes; this is how an open row picks up new members,
// names or affiliations.
void ManageGroupChatsItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<ManageGroupChatsItemWidget*>(editor)) row->SetModelIndex(index);
}

// Writes nothing to the model; the row is only bound again from it.
void ManageGroupChatsItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<ManageGroupChatsItemWidget*>(editor)) row->SetModelIndex(index);
}

void ManageGroupChatsItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                        const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void ManageGroupChatsItemDelegate::p_OnClearNonVisibleEditors() { CloseEditorsOutsideViewport(view_, openEditors_); }

// ---- ManageGroupChatsListView ----

ManageGroupChatsListView::ManageGroupChatsListView(QWidget* parent) : QListView(parent) {
    delegate_ = new ManageGroupChatsItemDelegate(this);
    setItemDelegate(delegate_);
}

// Deletes the delegate while the view is still whole. It is also a child of the view, and deleting
// it here takes it off the child list, so it is not deleted twice.
ManageGroupChatsListView::~ManageGroupChatsListView() { delete delegate_; }

void ManageGroupChatsListView::RequestAffiliationLists() {
    if (!model()) return;
    const auto request = ManageGroupChatsHooks::Get().requestAffiliationLists;
    if (!request) return;
    for (int row = 0; row < model()->rowCount(); ++row) {
        const auto record = model()->index(row, 0).data(Qt::DisplayRole).value<groupChatItemInfoPtr_t>();
        // The room is marked before it is asked, so an answer that leads back here cannot ask it
        // again. The marks last as long as the view: hiding and showing it asks only rooms it has
        // not asked before.
        if (record && asked_.insert(record->groupId.id()).second) request(record->groupId);
    }
}

void ManageGroupChatsListView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Rooms added while the list is already showing are not asked by this; they need another call.
    RequestAffiliationLists();
}
