/*
 * Draws the rows of the call list and keeps their widgets in step with scrolling, contact changes
 * and deletions. Painting a row fills its background, has the view open a
 * MeetingHistoryRecordWidget over it, notes the index in openEditors and starts a zero timer; when
 * the timer fires, widgets outside the viewport are closed. Contact reports become signals of the
 * delegate, and their slots emit dataChanged for the rows in openEditors, which makes the view
 * call setEditorData and so SetData again. The list view owns the delegate, picks a first
 * selection and handles the context menu.
 */
#include "Windows/meeting_history/MeetingHistoryListView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingHistory.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/meeting_history/MeetingHistoryListModel.h"

namespace {
const char kGroupIcon[] = ":images/images/statusGroup.svg";
const char kEnterMeetingIcon[] = ":/images/images/meeting_history/enter_meeting.svg";

// The contact list's presence pictures.
std::string StatusIconPath(int status) {
    const char* base = ":/user_status/images/user_status/";
    switch (status) {
        case 1:
        case 100: return std::string(base) + "statusOnline.svg";
        case 2:
        case 6: return std::string(base) + "statusAway.svg";
        case 3: return std::string(base) + "statusMobile.svg";
        case 4:
        case 7: return std::string(base) + "statusBusy.svg";
        case 0:
        case 5:
        case 8: return std::string(base) + "statusOffline.svg";
        // SetData passes 200 when there is no address book; no case above lists it, so the row
        // gets the unknown picture.
        default: return std::string(base) + "statusUnknown.svg";
    }
}
}  // namespace

std::string MeetingEventIconPath(int type) {
    switch (type) {
        // A rejected incoming call shares the picture of a missed one, but SetData applies the
        // missed-call colours to the missed type alone.
        case INCOMING_CALL_MISSED_EVENT:
        case INCOMING_CALL_REJECTED_EVENT: return ":/images/images/meeting_history/incoming_missed.svg";
        case OUTGOING_CALL_MISSED_EVENT: return ":/images/images/meeting_history/outgoing_missed.svg";
        case JOIN_EVENT: return kEnterMeetingIcon;
        case INCOMING_CALL_ACCEPTED: return ":/images/images/meeting_history/incoming_accepted.svg";
        case OUTGOING_CALL_ACCEPTED: return ":/images/images/meeting_history/outgoing_accepted.svg";
        case LEAVE_EVENT: return ":/images/images/meeting_history/leave_meeting.svg";
        default: return std::string();
    }
}

QPixmap GetMeetingEventIcon(int type, double devicePixelRatio, int width, int height) {
    const std::string path = MeetingEventIconPath(type);
    // The empty path stops here, so the SVG loader is not asked for it; the null pixmap then
    // leaves the label without a picture.
    return path.empty() ? QPixmap() : LoadSvgPixmap(path, QSize(width, height), devicePixelRatio);
}

// ---- the row widget ----

MeetingHistoryRecordWidget::MeetingHistoryRecordWidget(QWidget* parent) : QWidget(parent) {
    // Qt holds back the resize event of a hidden widget until it is shown. So resizeEvent, which
    // reads labStatusIcon and labDisplayName, runs after the labels below have been created.
    resize(308, 75);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(4);
    verticalLayout->setContentsMargins(verticalLayout->contentsMargins().left(), 9,
                                       verticalLayout->contentsMargins().right(), 0);
    auto* verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setSpacing(4);
    verticalLayout->addLayout(verticalLayout_2);
    auto* horizontalLayout_3 = new QHBoxLayout();
    labStatusIcon = new QLabel(this);
    labStatusIcon->setObjectName("labStatusIcon");
    labStatusIcon->setStyleSheet("QLabel { background: transparent; }");
    horizontalLayout_3->addWidget(labStatusIcon);
    horizontalLayout_3->addSpacing(5);
    labDisplayName = new QLabel("displayname", this);
    labDisplayName->setObjectName("labDisplayName");
    // Titles can hold names chosen by other people; as plain text, a name such as <b>Al</b> shows
    // its tags instead of turning bold.
    labDisplayName->setTextFormat(Qt::PlainText);
    labDisplayName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont nameFont = labDisplayName->font();
    nameFont.setPointSize(9);
    labDisplayName->setFont(nameFont);
    labDisplayName->setStyleSheet("QLabel {\nbackground: transparent;\nfont-size: 9pt;\n}");
    horizontalLayout_3->addWidget(labDisplayName);
    verticalLayout_2->addLayout(horizontalLayout_3);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setContentsMargins(0, horizontalLayout->contentsMargins().top(),
                                         horizontalLayout->contentsMargins().right(),
                                         horizontalLayout->contentsMargins().bottom());
    horizontalLayout->addSpacing(20);
    bottomContainer = new QWidget(this);
    bottomContainer->setObjectName("bottomContainer");
    bottomContainer->setMinimumSize(30, 0);
    bottomContainer->setStyleSheet(
        "#bottomContainer\n{\n\tbackground: transparent;\n\tborder: none;\n\tborder-bottom: 1px solid #DDD;\n}");
    // With this attribute a plain QWidget paints the box from its style sheet, here the grey line
    // under the row.
    bottomContainer->setAttribute(Qt::WA_StyledBackground);
    auto* horizontalLayout_2 = new QHBoxLayout(bottomContainer);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 12);
    labIcon = new QLabel(bottomContainer);
    labIcon->setObjectName("labIcon");
    labIcon->setFixedSize(24, 24);
    labIcon->setStyleSheet("QLabel { background: transparent; }");
    horizontalLayout_2->addWidget(labIcon);
    labTime = new QtDateTimeLabel(bottomContainer);
    labTime->setObjectName("labTime");
    labTime->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont timeFont("Arial");
    timeFont.setPointSize(9);
    timeFont.setBold(false);
    labTime->setFont(timeFont);
    labTime->setStyleSheet("QLabel\n{\n\tcolor: #555555;\n\tfont-size: 9pt;\n};");
    labTime->setTextInteractionFlags(Qt::NoTextInteraction);
    labTime->setText("time");
    horizontalLayout_2->addWidget(labTime);
    horizontalLayout->addWidget(bottomContainer);
    verticalLayout_2->addLayout(horizontalLayout);

    // Mouse events over these widgets go to the row behind them. The attribute covers children
    // too, so labIcon inside bottomContainer needs no entry of its own.
    for (QWidget* w : {static_cast<QWidget*>(labTime), static_cast<QWidget*>(labDisplayName), bottomContainer})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    labTime->m_format = kDateTimeDetailed;
    // Kept so that SetData can build the name's style from the same start on each refill, rather
    // than adding to what an earlier refill left.
    baseNameStyle = labDisplayName->styleSheet();
    const Qt::Alignment align = layoutDirection() == Qt::RightToLeft ? (Qt::AlignRight | Qt::AlignVCenter)
                                                                      : (Qt::AlignLeft | Qt::AlignVCenter);
    labDisplayName->setAlignment(align);
    labTime->setAlignment(align);
}

// Fills the row from its group and can run many times on one widget: at creation, on dataChanged
// and through setModelData. The title comes from GetFirstRecord(), while the time, the event icon
// and the presence come from records.back(), the newest call. An invalid index or an empty group
// returns early and leaves the labels as they were.
void MeetingHistoryRecordWidget::SetData(const QModelIndex& modelIndex) {
    index = modelIndex;
    if (!index.isValid()) return;
    const auto group = MeetingHistoryGroupOf(modelIndex);
    if (!group || group->records.empty()) return;
    const auto first = group->GetFirstRecord();
    const auto newest = group->records.back();
    labTime->SetDateTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(newest->GetStartTime())));
    title = QString::fromStdString(first->GetTitle());
    count = static_cast<int>(group->records.size());

    const double ratio = devicePixelRatioF();
    // Reset before the lookup, so that a call without a participant or without events clears the
    // icon of the previous fill. The first event alone decides: a list starting with a missed call
    // and followed by other events still shows as missed.
    shownEventType = -1;
    const auto participant = newest->GetFirstParticipant();
    if (participant) {
        const auto events = participant->GetEvents();
        if (!events.empty() && events.front()) shownEventType = events.front()->type;
    }
    labIcon->setPixmap(shownEventType < 0 ? QPixmap() : GetMeetingEventIcon(shownEventType, ratio, 24, 24));
    if (shownEventType == INCOMING_CALL_MISSED_EVENT) {
        labDisplayName->setStyleSheet(baseNameStyle + "color:#FA0000;");
        labTime->setStyleSheet("color:#FA0000;");
    } else {
        // The widget may have shown a missed call before, so its colours have to be undone here.
        labDisplayName->setStyleSheet(baseNameStyle);
        labTime->setStyleSheet(QString());
    }

    const auto all = newest->GetAllParticipants();
    auto book = CAddressBookModel::Instance();
    // The group picture is the starting value and stays unless there is exactly one participant. A
    // lone participant with a non-zero GetType() gets the enter-meeting picture, and a lone entry
    // of kind 0 gets its presence. With three participants the group picture stays, and the last
    // branch merely asks for contacts the address book lacks.
    std::string statusIcon = kGroupIcon;
    if (all.size() == 1 && participant && participant->GetType() != 0) {
        statusIcon = kEnterMeetingIcon;
    } else if (all.size() == 1 && all.begin()->second.first == 0) {
        const std::string& account = all.begin()->first;
        statusIcon = StatusIconPath(book ? static_cast<int>(book->GetStatus(account, GetDefaultUserDomain())) : 200);
        // A caller the address book does not know yet: their name and presence arrive later
        // as contact changes, which refresh the open rows.
        if (book) book->RequestContactInfoIfUnknown(account, GetDefaultUserDomain());
    } else if (book) {
        // Entries of another kind are passed over, since their key is not an account;
        // MeetingDetailsHtml looks for kind 1 among the phone participants.
        for (const auto& [id, entry] : all)
            if (entry.first == 0) book->RequestContactInfoIfUnknown(id, GetDefaultUserDomain());
    }
    labStatusIcon->setPixmap(LoadSvgPixmap(statusIcon, QSize(16, 16), ratio));
    UpdateDisplayName();
}

// Cuts the title, not the count. The suffix is measured first and taken off the room for the
// title: at width 308 with a 16 pixel status label, 308 - 16 - 34 leaves 258, and a suffix 20
// pixels wide leaves 238. An empty title gets no suffix, whatever the count.
void MeetingHistoryRecordWidget::UpdateDisplayName() {
    int available = width() - labStatusIcon->width() - 34;
    QString suffix;
    if (!title.isEmpty() && count > 1) {
        suffix = " (" + QString::number(count) + ")";
        available -= labDisplayName->fontMetrics().horizontalAdvance(suffix);
    }
    // In a very narrow row the room can fall below zero, hence the clamp before eliding.
    labDisplayName->setText(labDisplayName->fontMetrics().elidedText(title, Qt::ElideRight, std::max(available, 0)) +
                            suffix);
}

// The label holds text that is already cut, so it is rebuilt from the full title; widening the row
// brings the missing letters back.
void MeetingHistoryRecordWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateDisplayName();
}

// ---- the delegate ----

CMeetingHistoryListItemDelegate::CMeetingHistoryListItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // Presence and names of open rows follow the address book; its reports come on its threads.
    const MainWindowCollaborators hooks = MainWindowCollaborators::Get();
    if (hooks.watchContacts) {
        MainWindowCollaborators::ContactChanges changes;
        // This can run on an address book thread, so it just emits. The slot belongs to an object
        // of the Qt thread, and Qt queues the call over to that thread.
        changes.status = [this](const std::string& id, int) { emit updateUserStatus(id); };
        changes.names = [this](const std::string& id, const std::string&, const std::string&) {
            emit updateUserDisplayName(id);
        };
        changes.added = [this](const std::string& id) { emit updateUserStatus(id); };
        contactWatch = hooks.watchContacts(std::move(changes));
    }
    // A parent that is not an item view leaves this null; paint() then fills backgrounds without
    // opening row widgets, and the cleanup does nothing.
    view = qobject_cast<QAbstractItemView*>(parent);
    if (view) view->setAttribute(Qt::WA_MouseTracking);
    cleanupTimer.setSingleShot(true);
    // Painting ten rows restarts this one timer ten times and gives a single cleanup. It runs from
    // the event loop, so no widget is closed while the view is still painting.
    cleanupTimer.setInterval(0);
    connect(&cleanupTimer, &QTimer::timeout, this, &CMeetingHistoryListItemDelegate::p_OnClearNonVisibleEditors);
    // A queued signal copies its arguments, and Qt can do that just for types it knows by name.
    qRegisterMetaType<std::string>("std::string");
    connect(this, &CMeetingHistoryListItemDelegate::updateUserStatus, this,
            &CMeetingHistoryListItemDelegate::p_UpdateUserStatus);
    connect(this, &CMeetingHistoryListItemDelegate::updateUserDisplayName, this,
            &CMeetingHistoryListItemDelegate::p_updateUserDisplayName);
}

// The watch ends before the delegate, so no report reaches a delegate being destroyed.
CMeetingHistoryListItemDelegate::~CMeetingHistoryListItemDelegate() { contactWatch.reset(); }

void CMeetingHistoryListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const bool dark = UIThemeName() == "darkBlue";
    QRect rect = option.rect;
    rect.setLeft(0);
    if (option.state & QStyle::State_Selected)
        painter->fillRect(rect, QColor(dark ? "#505050" : "#EFF6EB"));
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(rect, QColor(dark ? "#4B4B4B" : "#EEEEEE"));
    if (view) {
        // Opening calls back into createEditor the first time. For a row whose widget is already
        // open the view keeps that one, and the set ignores the repeated index, so repaints do not
        // pile up widgets.
        view->openPersistentEditor(index);
        openEditors.insert(QPersistentModelIndex(index));
    }
    cleanupTimer.start();
}

QSize CMeetingHistoryListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 66);
}

QWidget* CMeetingHistoryListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                       const QModelIndex& index) const {
    auto* widget = new MeetingHistoryRecordWidget(parent);
    widget->SetData(index);
    widget->setAttribute(Qt::WA_MouseTracking);
    return widget;
}

// The view calls this for an open row when dataChanged covers it; this is the step by which
// p_UpdateUserStatus reaches the widget.
void CMeetingHistoryListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<MeetingHistoryRecordWidget*>(editor)) row->SetData(index);
}

// Rows are not edited, so nothing is written to the model: the widget is filled from it again.
void CMeetingHistoryListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<MeetingHistoryRecordWidget*>(editor)) row->SetData(index);
}

// Closes the widgets of rows above the first or below the last visible one. With rows 5 to 11 in
// view, an open row 4 is closed and row 5 stays.
void CMeetingHistoryListItemDelegate::p_OnClearNonVisibleEditors() {
    if (!view || !view->model()) return;
    const QRect area = view->viewport()->contentsRect();
    const QModelIndex top = view->indexAt(area.topLeft());
    if (!top.isValid()) return;
    QModelIndex bottom = view->indexAt(area.bottomLeft());
    // No row lies at the bottom edge when the list is shorter than the viewport. Four rows of 66
    // pixels in a 400 pixel viewport end at 264, so the last row, 3, becomes the limit.
    if (!bottom.isValid()) bottom = view->model()->index(view->model()->rowCount() - 1, 0);
    for (auto it = openEditors.begin(); it != openEditors.end();) {
        // An index whose row was removed reports row -1, which is below the top row. It leaves the
        // set here too, but there is no row left to close a widget for.
        if (it->row() < top.row() || it->row() > bottom.row()) {
            if (it->isValid()) view->closePersistentEditor(*it);
            it = openEditors.erase(it);
        } else {
            ++it;
        }
    }
}

// The id is not used: the open rows are all refreshed, whoever changed. The signal is emitted on
// the index's own model, which the view listens to, and the cast is needed because an index hands
// out its model as const.
void CMeetingHistoryListItemDelegate::p_UpdateUserStatus(const std::string&) {
    for (const auto& index : openEditors)
        if (index.isValid() && index.model())
            emit const_cast<QAbstractItemModel*>(index.model())->dataChanged(index, index);
}

void CMeetingHistoryListItemDelegate::p_updateUserDisplayName(const std::string& id) { p_UpdateUserStatus(id); }

// ---- the view ----

MeetingHistoryListView::MeetingHistoryListView(QWidget* parent) : QListView(parent) {
    // As parent, the view is what the delegate's constructor finds and keeps, and it deletes the
    // delegate with itself.
    delegate = new CMeetingHistoryListItemDelegate(this);
    setItemDelegate(delegate);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &MeetingHistoryListView::ShowContextMenu);
}

// Selects the top row when rows arrive and nothing is selected, so the details have a call to
// show. An existing selection is left alone. The base class goes first, so that the view knows the
// new rows.
void MeetingHistoryListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QListView::rowsInserted(parent, start, end);
    if (selectionModel() && !selectionModel()->hasSelection() && model())
        selectionModel()->select(model()->index(0, 0), QItemSelectionModel::Select);
}

// The base class is not called, so the view emits no clicked() on release; selecting a row is done
// by the press.
void MeetingHistoryListView::mouseReleaseEvent(QMouseEvent*) {}

void MeetingHistoryListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGeometries();
}

void MeetingHistoryListView::ShowContextMenu(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return;
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    QAction* remove = menu->addAction(QString::fromStdString(::tr("Delete Record", "Delete meeting history record")));
    // Calls can arrive while the menu is open and shift the rows. The persistent index moves along
    // with its row and turns invalid if the row goes.
    const QPersistentModelIndex row(index);
    connect(remove, &QAction::triggered, this, [this, row] {
        if (!row.isValid() || !model()) return;
        // One row stands for a group, so a row with three calls needs three deletions in the
        // store. They come before removeRows because the group is reached through the row.
        if (const auto group = MeetingHistoryGroupOf(row))
            for (const auto& record : group->records) ZumiMeetingHistory::DeleteMeetingRecord(record->GetId());
        model()->removeRows(row.row(), 1, QModelIndex());
    });
    // popup() returns at once, so the menu must outlive this method. deleteLater() waits for the
    // event loop, which lets the chosen action still fire after the menu hides.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(mapToGlobal(pos));
}
