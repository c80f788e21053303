/*
 * Fills one participant's row from the model and offers the actions for that participant in a
 * menu. The same widget serves as the delegate's hidden painter, bound to a new index for each row
 * it draws, and as the live editor under the mouse. SetIndex is the entry for both: it lays the
 * row out, sets icons and colours, and ends in p_UpdateDisplayName, which fits the name to the
 * space. Menu actions and message boxes finish later, so they work on captured copies and not on
 * the row, which may be gone by then.
 */
#include "Windows/BreakoutRooms/ParticipantItemWidget.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include <gloox/jid.h>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/BreakoutRooms/BreakoutRoomsCommon.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"
#include "Windows/DialingWindow/ConfirmationBox.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/address_book/AddressbookModelObserver.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/meeting/RemoteWindowMenus.h"
#include "Windows/meeting/video_master_window.h"

namespace {
using namespace breakout;

// Shown by SetIndex in place of the participant's own status when the address book does not list
// the participant as a contact.
constexpr int kBusyStatus = 4;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The boxes show rich text when they find markup: a peer's name goes in escaped, inside a span
// so that the box always reads it as rich text (an escaped "&" alone would show as "&amp;").
QString Rich(const QString& plain) {
    // Escaping comes before the line breaks are put in; the other way round the break tags would
    // be escaped too and show as text.
    return "<span>" + plain.toHtmlEscaped().replace("\n", "<br>") + "</span>";
}

std::string NameOf(const UID& uid) { return MeetingParticipantName(uid); }

// Builds an icon with two looks: the on picture while the label is enabled, the off picture while
// it is disabled. Callers switch the picture with setEnabled alone.
QLabel* IconLabel(QWidget* parent, const char* name, const char* on, const char* off) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(24, 24);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setStyleSheet(QString("QLabel\n{\n\tborder:none;\n\tmargin:0px;\n\tpadding:0px;\n\tbackground-repeat: none;\n"
                                 "\tbackground-position: center;\n\tbackground-color: transparent;\n"
                                 "\tborder-image: url(:/images/images/breakout_rooms/%1.svg);\n}\n\n"
                                 "QLabel:disabled\n{\n\tborder-image: url(:/images/images/breakout_rooms/%2.svg);\n}")
                             .arg(on, off));
    return label;
}

// A hidden widget keeps its place in the layout, so the name has the same width whether or not the
// icon beside it shows.
void RetainSizeWhenHidden(QWidget* w) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
}

void RequestDesktopSharing(const UID& uid) {
    const RemoteParticipantActions actions = RemoteParticipantActions::Get();
    if (ParticipantTakesDesktopShareRequests(uid)) {
        // The desktop-sharing request's sender belongs to the desktop-sharing area.
        if (!ZumiPresentOrLogOnce(static_cast<bool>(actions.requestDesktopShare), "Desktop sharing requests")) return;
        zumiLog("ParticipantItemWidget desktop sharing requested of " + uid.ToString(), 2);
        actions.requestDesktopShare(uid);
        return;
    }
    CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
    if (!master) return;
    const std::string name = NameOf(uid);
    const QString title =
        Rich(Q((ZumiFormat(::tr("Unable to request %1% for desktop sharing", "request desktop share failed title")) % name)
                   .str()));
    QString text = Tr("We are unable to request %1% to share desktop.\nPlease ask %2% to update Zumi to latest version.",
                      "request desktop share failed description");
    // The program's name is replaced before the participant's name goes in, so that a name
    // containing the same word stays unchanged. Rich comes last, as it has to escape the inserted
    // name and turn the line break into markup.
    text.replace("Zumi", QCoreApplication::applicationName());
    text = Rich(Q((ZumiFormat(text.toStdString()) % name % name).str()));
    ShowQtMessageBoxAsync(master, title, text, Tr("OK", ""), false, [] {});
}

// Returns at once; the request is sent from the callback if the user confirms. The UID is captured
// by value because the caller's is gone by then, and the conference is looked up at that moment,
// as it may have ended while the box was open.
void AskToMute(const UID& uid) {
    CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
    if (!master) return;
    const std::string name = NameOf(uid);
    ShowQtMessageBoxAsync(
        master, Rich(Q((ZumiFormat(::tr("Mute %1%?", "mute remote user title")) % name).str())),
        Tr("You won't be able to unmute them, but they can unmute themselves at any time.",
           "mute remote user description"),
        Tr("Mute", ""), true, [uid] {
            zumiLog("ParticipantItemWidget mute requested of " + uid.ToString(), 2);
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->MuteUserAudio(uid);
        });
}

void AskToMakeHost(const UID& uid) {
    CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
    if (!master) return;
    const std::string name = NameOf(uid);
    // The box shows rich text: the peer's name is escaped in the question as in the title.
    ShowQtMessageBoxAsync(
        master, Rich(Q((ZumiFormat(::tr("Make user %1% a host", "make host title")) % name).str())),
        Rich(Q((ZumiFormat(::tr("Are you sure you want to make user %1% a host of the meeting?", "make host description")) %
                name)
                   .str())),
        Tr("Make host", ""), true, [uid] {
            zumiLog("ParticipantItemWidget make host requested of " + uid.ToString(), 2);
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->MakeHost(uid);
        });
}
}  // namespace

ParticipantItemWidget::ParticipantItemWidget(QWidget* parent) : QWidget(parent) {
    p_BuildForm();
    connect(ui_.btnMore, &QToolButton::clicked, this, &ParticipantItemWidget::p_onBtnMore);
    RetainSizeWhenHidden(ui_.btnMore);
    RetainSizeWhenHidden(ui_.labAudioMuted);
}

void ParticipantItemWidget::p_BuildForm() {
    setObjectName("ParticipantItemWidget");
    resize(276, 34);
    setStyleSheet("#ParticipantItemWidget\n{\n    background-color: transparent;\n    background-image: none;\n"
                  "    background-repeat: none;\n    border: none;\n\tpadding:0;\n    margin:0;\n}\n\n"
                  "QLabel { background: transparent; }");
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_2");
    outer->setSpacing(0);
    outer->setContentsMargins(1, 0, 1, 0);
    ui_.widget = new QWidget(this);
    ui_.widget->setObjectName("widget");
    outer->addWidget(ui_.widget);
    auto* layout = new QHBoxLayout(ui_.widget);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    // The left margin of 24 sets participants in below their room, since the tree's own
    // indentation is 0.
    layout->setContentsMargins(24, 0, 5, 0);

    ui_.labDrag = IconLabel(ui_.widget, "labDrag", "drag_allowed", "drag_disallowed");
    ui_.labDrag->setScaledContents(true);
    layout->addWidget(ui_.labDrag);
    layout->addSpacing(7);
    ui_.labStatus = new QLabel(ui_.widget);
    ui_.labStatus->setObjectName("labStatus");
    ui_.labStatus->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(ui_.labStatus);
    layout->addSpacing(3);
    ui_.labUserDisplayName = new QLabel(ui_.widget);
    ui_.labUserDisplayName->setObjectName("labUserDisplayName");
    ui_.labUserDisplayName->setFont(QFont("Arial", 9));
    ui_.labUserDisplayName->setStyleSheet("font-size: 9pt;");
    // The name comes from another user, so markup in it is shown as typed and not interpreted.
    ui_.labUserDisplayName->setTextFormat(Qt::PlainText);
    ui_.labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(ui_.labUserDisplayName);
    // The expanding gap after the name; its width counts as room for the name.
    ui_.nameSpacer = new QWidget(ui_.widget);
    ui_.nameSpacer->setObjectName("nameSpacer");
    ui_.nameSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Mouse events pass through the gap to the widget behind it, and labels without text
    // interaction ignore them, so a press on most of the row can travel up to the tree and start a
    // drag.
    ui_.nameSpacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(ui_.nameSpacer, 1);
    // Enabled stands for an open microphone here: SetIndex disables this label for a muted
    // participant, which brings up the audiomute_on picture.
    ui_.labAudioMuted = IconLabel(ui_.widget, "labAudioMuted", "audiomute_off", "audiomute_on");
    layout->addWidget(ui_.labAudioMuted);
    layout->addSpacing(4);
    ui_.btnMore = new QToolButton(ui_.widget);
    ui_.btnMore->setObjectName("btnMore");
    ui_.btnMore->setFixedSize(24, 24);
    ui_.btnMore->setStyleSheet(
        "QToolButton\n{\n\tborder:none;\n\tmargin:0px;\n\tpadding:0px;\n\tbackground-repeat: none;\n"
        "\tbackground-position: center;\n\tbackground-color: transparent;\n"
        "\tborder-image: url(:/images/images/breakout_rooms/more.svg);\n}\n\n"
        "QToolButton:hover\n{\n\tbackground-color:#D8D8D8;\n}\n\nQToolButton:pressed\n{\n\tbackground-color:#787878;\n}\n\n"
        "QToolButton:disabled\n{\n\tborder-image: url(:/images/images/breakout_rooms/more_disabled.svg);\n}");
    layout->addWidget(ui_.btnMore);
}

// Binds the row to an index and sets what it shows. The painter row goes from participant to
// participant, so the states are set both ways, enabled as well as disabled, or they would carry
// over from the row drawn before. If the lookup fails, p_UpdateDisplayName still runs and empties
// the name.
void ParticipantItemWidget::SetIndex(const QModelIndex& index, QWidget* view) {
    // The painter row is never shown, so its layouts would wait for a show: the name is elided
    // to the geometry laid out now.
    if (QLayout* l = layout()) l->setGeometry(rect());
    // The outer layout goes first because it gives ui_.widget the size that this inner layout
    // divides.
    if (QLayout* l = ui_.widget->layout()) l->setGeometry(ui_.widget->rect());
    index_ = index;
    view_ = qobject_cast<BreakoutRoomsTreeView*>(view);
    BreakoutRoomsTreeModel* model = index_.isValid() ? BreakoutRoomsTreeModel::GetModelFromIndex(index_) : nullptr;
    participantInfo_t participant;
    if (model && BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(index_, participant)) {
        roomInfo_t room;
        const bool haveRoom = BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_.parent(), room);
        const std::string self = BreakoutRoomsTreeModel::OwnFullJid();
        // Dimmed marks a room the local user is not in. If the room cannot be looked up, the row
        // is drawn as if the user were in it.
        const bool dimmed = haveRoom && !room.participants.count(self);
        ui_.labAudioMuted->setVisible(!dimmed);
        ui_.labUserDisplayName->setStyleSheet(dimmed ? "color: silver;" : "color: black;");
        setStyleSheet(dimmed ? "background-color: transparent;" : "background-color: #f2f2f2;");

        const UID uid = UidOfJid(participant.jid);
        if (model->addressBookObserver)
            if (auto book = model->addressBookObserver->AddressBookModel(); book && !uid.IsNull()) {
                const int status = book->IsContact(uid.account_name(), uid.server(), false) ? participant.status
                                                                                              : kBusyStatus;
                ui_.labStatus->setPixmap(
                    LoadSvgPixmap(GetStatusIconPath(status), QSize(16, 16), devicePixelRatioF()));
            }
        ui_.labAudioMuted->setEnabled(!participant.audioMuted);
        if (IsPhoneBridge(participant.jid)) {
            ui_.labDrag->setEnabled(false);
            ui_.btnMore->setEnabled(false);
        } else {
            // Dragging needs a second room to go to, as p_StartDrag also demands. The local user's
            // own row can be dragged but has no menu.
            ui_.labDrag->setEnabled(model->rowCount() > 1);
            ui_.btnMore->setEnabled(participant.jid != self);
        }
    }
    p_UpdateDisplayName();
}

void ParticipantItemWidget::resizeEvent(QResizeEvent* /*event*/) {
    // Put off to the next event loop pass, when the layouts have given the label and the gap their
    // new sizes. With this as context, the call is dropped if the row is deleted first.
    QTimer::singleShot(0, this, &ParticipantItemWidget::p_UpdateDisplayName);
}

void ParticipantItemWidget::p_UpdateDisplayName() {
    QString name;
    participantInfo_t participant;
    if (index_.isValid() && BreakoutRoomsTreeModel::GetModelFromIndex(index_) &&
        BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(index_, participant)) {
        name = participant.displayNick.empty() ? QString("Zumi User") : Q(participant.displayNick);
        const bool me = participant.jid == BreakoutRoomsTreeModel::OwnFullJid();
        const bool moderator = participant.role == "moderator";
        if (me) {
            // A local user who is not a moderator has the whole panel closed. It is put off
            // because this method can run inside a paint of the tree, where closing its window
            // would interfere.
            if (!moderator)
                QTimer::singleShot(0, this, [] {
                    CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
                    if (QWidget* panel = master ? master->BreakoutRoomsPanel() : nullptr) panel->close();
                });
            name += " (" + Tr("You", "Reference to local user") + ")";
        }
        const QFontMetrics metrics(ui_.labUserDisplayName->font());
        const QString star = QString(" ") + QChar(0x2605);
        const QRect label = ui_.labUserDisplayName->geometry();
        const QRect gap = ui_.nameSpacer->geometry();
        // The name may use the label and the gap together, less a fixed 28 and the star. QRect's
        // right minus left is one less than the width: a label from 70 to 169 gives 99, a gap from
        // 170 to 199 gives 29, so 100 remain, or 88 if the star takes 12. A negative result counts
        // as 0.
        const int width = (label.right() - label.left()) + (gap.right() - gap.left()) - 28 -
                          (moderator ? metrics.horizontalAdvance(star) : 0);
        name = metrics.elidedText(name, Qt::ElideRight, std::max(width, 0));
        // Added after the eliding, so a long name never cuts off the star.
        if (moderator) name += star;
    }
    ui_.labUserDisplayName->setText(name);
}

void ParticipantItemWidget::p_onBtnMore() {
    if (menuOpen_) return;
    menuOpen_ = true;
    // The menu belongs to the tree's parent and not to this row, because the delegate can close
    // the live row while the menu is open, for instance when the mouse leaves the tree.
    QWidget* owner = view_ ? view_->parentWidget() : nullptr;
    auto* menu = new QMenu(owner);
    menu->setObjectName("participantActionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    menu_ = menu;
    participantInfo_t participant;
    roomInfo_t room;
    BreakoutRoomsTreeModel* model = index_.isValid() ? BreakoutRoomsTreeModel::GetModelFromIndex(index_) : nullptr;
    if (model && BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(index_, participant) &&
        BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index_.parent(), room)) {
        const std::string self = BreakoutRoomsTreeModel::OwnFullJid();
        const UID uid = UidOfJid(participant.jid);
        // Actions on the person need a valid UID, someone other than the local user, and a room
        // the local user is in; the move entries below do not depend on this.
        if (participant.jid != self && room.participants.count(self) && !uid.IsNull()) {
            QAction* share = new QAction(Tr("Request Desktop Sharing", "[Request Desktop Sharing menu item]"), owner);
            connect(share, &QAction::triggered, share, [uid] { RequestDesktopSharing(uid); });
            menu->addAction(share);
            QAction* mute = new QAction(Tr("Mute", ""), owner);
            mute->setEnabled(!participant.audioMuted);
            connect(mute, &QAction::triggered, mute, [uid] { AskToMute(uid); });
            menu->addAction(mute);
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            // Left out for someone who is a moderator already; with no conference to ask, the
            // entry is offered.
            if (!(conference && conference->IsUserModerator(uid))) {
                QAction* host = new QAction(Tr("Make host", ""), owner);
                connect(host, &QAction::triggered, host, [uid] { AskToMakeHost(uid); });
                menu->addAction(host);
            }
        }
        std::vector<std::shared_ptr<roomInfo_t>> rooms;
        for (const auto& [jid, info] : model->rooms) rooms.push_back(info);
        // Rooms that compare equal keep the order they have in the model.
        std::stable_sort(rooms.begin(), rooms.end(), [](const auto& a, const auto& b) { return *a < *b; });
        auto service = ZumiService<ZumiBreakoutRooms>::Instance();
        for (const auto& target : rooms) {
            if (target->jid == room.jid) continue;
            // The core's name, else the panel's own copy of it (no service: the model's).
            std::string shown = service ? service->GetRoomName(target->jid) : std::string();
            if (shown.empty())
                shown = target->isMainRoom ? ::tr("Main Room", "main room header in breakout rooms participant list")
                                           : target->name;
            // Menu texts are plain; an ampersand of a name is no shortcut mark.
            const QString text =
                Q((ZumiFormat(::tr("Move to %1%", "Move participant to breakout room")) % shown).str()).replace('&', "&&");
            QAction* move = new QAction(text, owner);
            // The participant is a copy and the target a shared_ptr, so both stay valid if the
            // model drops them while the menu is open. Moderator rights and the processor are
            // checked on the click, as in dropEvent, since they can change meanwhile.
            connect(move, &QAction::triggered, move, [participant, target] {
                if (!LocalUserModerates()) return;
                if (auto processor = XMPP::CurrentProcessor()) {
                    zumiLog("ParticipantItemWidget move to " + target->jid, 2);
                    processor->MoveParticipantToBreakoutRoom(participant.jid, target->jid);
                }
            });
            menu->addAction(move);
        }
    }
    // The menu hides before the chosen action is triggered, so its deletion is queued; deleting it
    // right away would take it down in the middle of its own work.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    QPointer<QToolButton> button(ui_.btnMore);
    // The row may be deleted before the menu, and the pointer then turns null. If the row still
    // exists, the end of the menu lets btnMore open a new one.
    QPointer<ParticipantItemWidget> self(this);
    connect(menu, &QObject::destroyed, [button, self] {
        if (button) button->update();
        if (self) self->menuOpen_ = false;
    });
    // Placed after all entries are in, as the width depends on them. A menu 200 wide starts at x
    // -185 and ends 15 pixels into the button; y 25 is just below the button's height of 24.
    menu->popup(ui_.btnMore->mapToGlobal(QPoint(15 - menu->sizeHint().width(), 25)));
}

// The picture carried by the mouse during a drag. p_StartDrag sets the name and grabs the widget
// into a pixmap without showing it, so it needs no parent.
ParticipantItemDrag::ParticipantItemDrag() : QWidget(nullptr) {
    setObjectName("ParticipantItemDrag");
    setWindowTitle("Form");
    resize(363, 23);
    setStyleSheet("#ParticipantItemDrag\n{\n    background-color: transparent;\n    background-image: none;\n"
                  "    background-repeat: none;\n    border: none;\n\tpadding:0;\n    margin:0;\n}");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setContentsMargins(15, 0, 0, 0);
    labUserDisplayName = new QLabel(this);
    labUserDisplayName->setObjectName("labUserDisplayName");
    labUserDisplayName->setFont(QFont("Arial", 9));
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(labUserDisplayName);
}
