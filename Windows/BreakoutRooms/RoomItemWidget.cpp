/*
 * Builds one room's row, fills it from a model index and turns its clicks into requests. The row
 * keeps no copy of the room: SetIndex stores a persistent index and the view, and the join, leave
 * and remove slots read the room again through that index when clicked. Those slots at most send a
 * request to the XMPP processor and leave the row as it is. The arrows work through the stored
 * view, so they do nothing until SetIndex has been given a BreakoutRoomsTreeView.
 */
#include "Windows/BreakoutRooms/RoomItemWidget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/BreakoutRooms/BreakoutRoomsCommon.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"

using namespace breakout;

namespace {
// The core moves the user only when the local user moderates; the answer comes back as an
// observer call.
void MoveRoomMember(const std::string& participantJid, const std::string& roomJid) {
    // Without a current processor the request is dropped, and nothing is logged.
    if (auto processor = XMPP::CurrentProcessor()) {
        zumiLog("RoomItemWidget move requested to " + roomJid, 2);
        processor->MoveParticipantToBreakoutRoom(participantJid, roomJid);
    }
}
}  // namespace

RoomItemWidget::RoomItemWidget(QWidget* parent) : QWidget(parent) {
    p_BuildForm();
    connect(ui_.btnExpand, &QPushButton::clicked, this, &RoomItemWidget::expand);
    connect(ui_.btnCollapse, &QPushButton::clicked, this, &RoomItemWidget::collapse);
    connect(ui_.btnRemove, &QPushButton::clicked, this, &RoomItemWidget::p_onBtnRemove);
    connect(ui_.btnJoinRoom, &QPushButton::clicked, this, &RoomItemWidget::p_onBtnJoinRoom);
    connect(ui_.btnLeaveRoom, &QPushButton::clicked, this, &RoomItemWidget::p_onBtnLeaveRoom);
}

void RoomItemWidget::p_BuildForm() {
    setObjectName("RoomItemWidget");
    setWindowTitle("Form");
    resize(370, 27);
    setStyleSheet("#RoomItemWidget { background-color: transparent; background-image: none; border: none; "
                  "padding: 0; margin: 0; }\nQLabel { background: transparent; }");
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto arrow = [this](const char* name, const char* image) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setFixedSize(24, 24);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QString("QPushButton { border: none; border-image: url(%1); }").arg(image));
        return b;
    };
    // Both arrows are in the layout, but a hidden widget takes no room there, so showing one and
    // hiding the other lets them share one place.
    ui_.btnCollapse = arrow("btnCollapse", ":/images/images/breakout_rooms/expanded.svg");
    ui_.btnExpand = arrow("btnExpand", ":/images/images/breakout_rooms/collapsed.svg");
    layout->addWidget(ui_.btnCollapse);
    layout->addWidget(ui_.btnExpand);

    ui_.labDisplayName = new QLabel("Main Room", this);
    ui_.labDisplayName->setObjectName("labDisplayName");
    ui_.labDisplayName->setFont(QFont("Arial", 9));
    ui_.labDisplayName->setStyleSheet("padding-right: 2px; font-size: 9pt;");
    // The name a moderator typed is escaped before it goes into the bold markup.
    ui_.labDisplayName->setTextFormat(Qt::RichText);
    ui_.labDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(ui_.labDisplayName);

    ui_.labParticipantsCount = new QLabel("(count)", this);
    ui_.labParticipantsCount->setObjectName("labParticipantsCount");
    ui_.labParticipantsCount->setTextFormat(Qt::PlainText);
    ui_.labParticipantsCount->setStyleSheet("font-size: 7pt; color: gray;");
    layout->addWidget(ui_.labParticipantsCount);
    layout->addSpacing(10);
    layout->addStretch(1);

    auto link = [this](const char* name, const char* colour, const char* hover, const char* pressed) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setMinimumWidth(60);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QString("QPushButton { font-size: 7pt; border: none; background: transparent; color: %1; }"
                                 "QPushButton:hover { color: %2; } QPushButton:pressed { color: %3; }")
                             .arg(colour, hover, pressed));
        return b;
    };
    ui_.btnJoinRoom = link("btnJoinRoom", "#1089e1", "#10c1e1", "#9cecfb");
    ui_.btnLeaveRoom = link("btnLeaveRoom", "#fc0108", "#efa558", "#d7d700");
    layout->addWidget(ui_.btnJoinRoom);
    layout->addWidget(ui_.btnLeaveRoom);

    ui_.btnRemoveContainer = new QWidget(this);
    ui_.btnRemoveContainer->setObjectName("btnRemoveContainer");
    auto* removeLayout = new QVBoxLayout(ui_.btnRemoveContainer);
    removeLayout->setContentsMargins(0, 0, 0, 0);
    ui_.btnRemove = new QPushButton(ui_.btnRemoveContainer);
    ui_.btnRemove->setObjectName("btnRemove");
    ui_.btnRemove->setFixedSize(25, 25);
    ui_.btnRemove->setIconSize(QSize(25, 25));
    ui_.btnRemove->setFocusPolicy(Qt::NoFocus);
    ui_.btnRemove->setStyleSheet(
        "QPushButton { border: none; border-image: url(:/images/images/breakout_rooms/remove.svg); }"
        "QPushButton:hover { background-color: #D8D8D8; } QPushButton:pressed { background-color: #B2B2B2; }"
        "QPushButton:disabled { border-image: url(:/images/images/breakout_rooms/remove_disabled.svg); }");
    // The main room's row hides this button; keeping its 25 pixels reserved leaves the links at
    // the same distance from the right edge in each row.
    QSizePolicy keep = ui_.btnRemove->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    ui_.btnRemove->setSizePolicy(keep);
    removeLayout->addWidget(ui_.btnRemove, 0, Qt::AlignVCenter);
    layout->addWidget(ui_.btnRemoveContainer);

    ui_.btnJoinRoom->setText(Tr("Join Room", "join room btn label in breakout rooms"));
    ui_.btnLeaveRoom->setText(Tr("Leave Room", "leave room btn label in breakout rooms"));
    // The hint depends on the text, so this follows setText. SetIndex subtracts these widths from
    // the row, and a fixed width holds even before the row is laid out.
    ui_.btnJoinRoom->setFixedWidth(ui_.btnJoinRoom->sizeHint().width());
    ui_.btnLeaveRoom->setFixedWidth(ui_.btnLeaveRoom->sizeHint().width());
}

// Shows the room behind the index. If the index gives no room, the name is emptied and the other
// room controls keep their former state.
void RoomItemWidget::SetIndex(const QModelIndex& index, QWidget* view) {
    // The painter row is never shown: its controls are placed for the row's size now.
    if (QLayout* l = layout()) l->setGeometry(rect());
    // Placing the outer layout sizes the container, but a hidden container does not pass that on
    // to its own layout, so this runs second, with the new rect.
    if (QLayout* l = ui_.btnRemoveContainer->layout()) l->setGeometry(ui_.btnRemoveContainer->rect());
    index_ = index;
    // Null for another kind of view: the arrows are still set below for any QTreeView, but expand
    // and collapse then return early.
    view_ = qobject_cast<BreakoutRoomsTreeView*>(view);
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        const bool expanded = tree->isExpanded(index);
        ui_.btnCollapse->setVisible(expanded);
        ui_.btnExpand->setVisible(!expanded);
    }
    QString text;
    roomInfo_t room;
    if (index_.isValid() && BreakoutRoomsTreeModel::GetModelFromIndex(index_) &&
        BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_, room)) {
        const QString name = room.isMainRoom ? Tr("Main Room", "main room header in breakout rooms participant list")
                                             : QString::fromStdString(room.name);
        const bool member = room.participants.count(BreakoutRoomsTreeModel::OwnFullJid()) > 0;
        // When the user is in this room, the main room offers no link and a breakout room offers
        // Leave, with remove disabled. When the user is elsewhere, the row offers Join, and remove
        // is enabled, though hidden for the main room.
        ui_.btnLeaveRoom->setVisible(member && !room.isMainRoom);
        ui_.btnJoinRoom->setVisible(!member);
        ui_.btnRemove->setVisible(!room.isMainRoom);
        ui_.btnRemove->setEnabled(!member);
        ui_.labParticipantsCount->setText(QString("(%1)").arg(room.participants.size()));
        // The name gets what the other parts leave over. With a row of 370, a count hint of 20 and
        // a Join button of 60: 370 - 25 - 24 - 20 - 40 = 261, less 61 gives 200 pixels. The count
        // is taken by its hint because its text has just changed and its width may still be the
        // old one.
        int available = width() - ui_.btnRemove->width() - ui_.btnCollapse->width() -
                        ui_.labParticipantsCount->sizeHint().width() - 40;
        if (!member)
            available -= ui_.btnJoinRoom->width() + 1;
        else if (!room.isMainRoom)
            available -= ui_.btnLeaveRoom->width() + 1;
        // Measured in the bold face the markup shows it in.
        QFont bold = ui_.labDisplayName->font();
        bold.setWeight(QFont::DemiBold);
        const QString elided = QFontMetrics(bold).elidedText(name, Qt::ElideRight, std::max(available, 0));
        // Escaping comes after eliding: the other way round, a typed "<" would be measured as the
        // four characters of its entity and could be cut in the middle.
        text = "<span style=' font-weight:600;'>" + elided.toHtmlEscaped() + "</span>";
        ui_.btnExpand->setEnabled(true);
        ui_.btnCollapse->setEnabled(true);
        setStyleSheet(member ? "background-color: #f2f2f2;" : "background-color: transparent;");
    }
    ui_.labDisplayName->setText(text);
    updateGeometry();
    // Qt does not lay out a hidden widget by itself, so the changed texts and visibilities are
    // placed by hand.
    if (!isVisible())
        if (QLayout* l = layout()) l->setGeometry(rect());
}

void RoomItemWidget::expand() {
    auto* tree = qobject_cast<QTreeView*>(view_.data());
    if (!tree) return;
    tree->expand(index_);
    ui_.btnCollapse->show();
    ui_.btnExpand->hide();
}

void RoomItemWidget::collapse() {
    auto* tree = qobject_cast<QTreeView*>(view_.data());
    if (!tree) return;
    tree->collapse(index_);
    ui_.btnExpand->show();
    ui_.btnCollapse->hide();
}

void RoomItemWidget::p_onBtnJoinRoom() {
    roomInfo_t room;
    if (!index_.isValid() || !BreakoutRoomsTreeModel::GetModelFromIndex(index_) ||
        !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_, room))
        return;
    const std::string self = BreakoutRoomsTreeModel::OwnFullJid();
    // The room may have changed since the row was filled, so membership is tested again; an
    // unknown own JID also ends the click without a request.
    if (self.empty() || room.participants.count(self)) return;
    MoveRoomMember(self, room.jid);
}

void RoomItemWidget::p_onBtnLeaveRoom() {
    roomInfo_t room;
    if (!index_.isValid() || !BreakoutRoomsTreeModel::GetModelFromIndex(index_) ||
        !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_, room))
        return;
    const std::string self = BreakoutRoomsTreeModel::OwnFullJid();
    if (self.empty() || !room.participants.count(self)) return;
    // Leaving is a move to the main room, so without the service or a main room JID no request can
    // be made.
    auto service = ZumiService<ZumiBreakoutRooms>::Instance();
    const std::string main = service ? service->GetMainRoomJid() : std::string();
    if (main.empty()) return;
    MoveRoomMember(self, main);
}

void RoomItemWidget::p_onBtnRemove() {
    roomInfo_t room;
    if (!index_.isValid() || !BreakoutRoomsTreeModel::GetModelFromIndex(index_) ||
        !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_, room))
        return;
    // SetIndex shows the button without asking who moderates, so that is checked at the click.
    if (!LocalUserModerates()) return;
    if (auto processor = XMPP::CurrentProcessor()) {
        zumiLog("RoomItemWidget::p_onBtnRemove " + room.jid, 2);
        processor->RemoveBreakoutRoom(room.jid);
    }
}

void RoomItemWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    auto* tree = qobject_cast<QTreeView*>(view_.data());
    // The state is read before the event goes on. Nothing here toggles the branch: the base
    // handler leaves the event ignored, so it travels on to the parent, and the arrows are set for
    // the opposite state. A branch that was expanded gets the expand arrow.
    const bool expanded = tree && tree->isExpanded(index_);
    QWidget::mouseDoubleClickEvent(event);
    if (!tree) return;
    ui_.btnCollapse->setVisible(!expanded);
    ui_.btnExpand->setVisible(expanded);
}
