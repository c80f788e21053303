/*
 * Shows a room's members as a sorted list whose rows are real widgets, and offers a context menu
 * to write to a member or change his role. Records come from the room's member model through the
 * sorting proxy; the delegate opens a persistent editor for a row when it is painted and closes it
 * once the row is out of view. A role change passes a confirmation box and then goes out through
 * GroupRoomCalls, while direct messages go to ChatsHub. Nothing here edits the model: the list
 * changes when the model does.
 */
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"

namespace {

// Gives null for an invalid index, such as a click below the last row, and for a row without a
// record, so callers test the result.
std::shared_ptr<MUCUserUIData> MemberListRecord(const QModelIndex& index) {
    return index.data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
}

// Turns an affiliation into a sort rank, since the numbers are not in order of power: owner (3)
// ranks above admin (4), and admin above member (2). Other values rank lowest.
int MemberAffiliationWeight(int affiliation) {
    switch (affiliation) {
        case 3: return 3;
        case 4: return 2;
        case 2: return 1;
        default: return 0;
    }
}

// These are the values MemberStatusIcon draws as online, away, mobile or busy, except 100, which
// has the online icon but is not counted here.
bool MemberIsPresent(int status) {
    return status == 1 || status == 2 || status == 3 || status == 4 || status == 6 || status == 7;
}

QString MemberListTr(const char* key, const char* comment = "") { return QString::fromStdString(::tr(key, comment)); }

}  // namespace

// The status icons of the contacts pages, by presence value (unknown values show offline).
std::string MemberStatusIcon(int status) {
    switch (status) {
        case 1: case 100: return ":/user_status/images/user_status/statusOnline.svg";
        case 2: case 6: return ":/user_status/images/user_status/statusAway.svg";
        case 3: return ":/user_status/images/user_status/statusMobile.svg";
        case 4: case 7: return ":/user_status/images/user_status/statusBusy.svg";
        case 200: case 201: case 202: return ":/user_status/images/user_status/statusUnknown.svg";
        default: return ":/user_status/images/user_status/statusOffline.svg";
    }
}

// Compares by one key after another and goes on only while they are equal: invited or not, rank,
// presence, then name without regard to case. An offline owner thus stands above an online plain
// member. Equal rows give false both ways, as sorting requires.
bool CMUCMemberListSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto a = MemberListRecord(left), b = MemberListRecord(right);
    // filterAcceptsRow already leaves out rows without a record; the test keeps the comparison
    // from using a null pointer.
    if (!a || !b) return false;
    // Records with occupantFlag set, which the rows draw as invited, go to the end whatever their
    // role.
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
    // Members with status 5 stay in the source model but are not listed, so row numbers here and
    // there can differ.
    return record && record->status != 5;
}

// Builds the menu as plain data from the user's affiliation (own) and the member's. An owner gets
// Make Group Owner, Make Group Admin and Remove from Group for a plain member, Make Group Owner
// and Remove as Admin for an admin, and only Remove as Owner for another owner. An admin gets
// Remove from Group for those who are neither owner nor admin.
std::vector<MemberMenuEntry> MemberMenuEntries(int own, int member, bool visitRoom) {
    std::vector<MemberMenuEntry> entries;
    // Visit rooms return early: role changes are not offered there, and only an owner gets an
    // entry at all.
    if (visitRoom) {
        if (own == 3) {
            MemberMenuEntry dm;
            dm.text = MemberListTr("Direct Message", "Action to send direct message to a user");
            dm.directMessage = true;
            entries.push_back(dm);
        }
        return entries;
    }
    // The texts are translated here but keep their %1% mark, which BuildContextMenu fills with the
    // member's name. It must survive translation.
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
    // Taking a role away sets affiliation 2, so the person stays in the group as a plain member.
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
    // Owners and admins have no direct removal: an owner has to take their role away first. The
    // affiliation of -1 is never sent, because the remove flag is tested before it.
    if ((own == 3 || own == 4) && member != 3 && member != 4)
        add("Remove from Group", "remove user from muc room", "Are you sure you want to remove <b>%1%</b> from the group?",
            "remove user from muc room details", "Remove", "", -1, true);
    return entries;
}

MUCMemeberListView::MUCMemeberListView(QWidget* parent) : QListView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy Qt emits customContextMenuRequested instead of calling contextMenuEvent,
    // and the connection below depends on that.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Clicks and keys must not start editing. The delegate opens its persistent editors itself,
    // which this setting does not prevent.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new CMUCMemberListItemDelegate(this));
    connect(this, &QWidget::customContextMenuRequested, this, &MUCMemeberListView::p_showContextMenu);
}

// The view sees only the sorting proxy, while the room and the user's own affiliation are known to
// the model underneath. Callers must handle null.
MUCChatMemberListModel* MUCMemeberListView::p_Source() const {
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(model());
    auto* source = proxy ? dynamic_cast<MUCChatMemberListModel*>(proxy->sourceModel()) : nullptr;
    // A view given any other model offers nothing.
    if (!source) zumiLog("MUCMemeberListView: the list is not over a room's member model", 0);
    return source;
}

// Opens a direct chat with the member under the pointer. It keeps to the menu's rule for visit
// rooms, where only an owner may write to members.
void MUCMemeberListView::mouseDoubleClickEvent(QMouseEvent* event) {
    MUCChatMemberListModel* source = p_Source();
    if (!source) return;
    const auto record = MemberListRecord(indexAt(event->position().toPoint()));
    if (!record) return;
    const std::string room = GetAccountNameWithoutChatSuffix(UID(source->Room()));
    if (IsVisitChatRoom(room) && source->GetMyAffiliation() != 3) return;
    emit ChatsHub::Instance().chatStart(record->user, true);
}

// Creates the menu without showing it and returns null where none applies: no member at that
// point, the user's own row, no room name, or a visit room the user does not own. The list is the
// menu's parent, but the caller decides when it goes.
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
    // A sheet set on the menu itself takes precedence over rules inherited from the list, its
    // parent.
    menu->setStyleSheet(qApp->styleSheet());
    // The actions run later, when the record may have changed or gone, so they capture copies and
    // not the record or the index.
    const UIDBare member = record->user;
    const std::string account = member.account_name();
    // The confirmation box shows rich text, so a name like a<b has to be escaped or part of it
    // would be read as markup.
    const QString name =
        QString::fromStdString(GetUserDisplayName(account, false, std::string())).toHtmlEscaped();
    for (const MemberMenuEntry& entry : MemberMenuEntries(own, record->affiliation, visit)) {
        QAction* action = menu->addAction(entry.text);
        if (entry.directMessage) {
            connect(action, &QAction::triggered, this, [member] { emit ChatsHub::Instance().chatStart(member, true); });
            continue;
        }
        // For a member shown as Ann, "remove <b>%1%</b> from the group?" becomes "remove
        // <b>Ann</b> from the group?".
        const QString text =
            QString::fromStdString((ZumiFormat(entry.confirmation.toStdString()) % name.toStdString()).str());
        connect(action, &QAction::triggered, this, [this, entry, text, room, account] {
            p_Confirm(entry.text, text, entry.button, [entry, room, account] {
                // The table is fetched once the user has confirmed, so the calls in place at that
                // moment are used. An empty slot makes the action do nothing.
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
    // Deletion has to wait for the event loop, because the menu can hide before the chosen action
    // is triggered; deleting it at once would take the action with it.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // popup returns immediately, so the menu must outlive this function. The position is relative
    // to the viewport, not to the list's frame.
    menu->popup(viewport()->mapToGlobal(position));
}

// Asks before running the action, which happens only when the caution button is clicked. The
// function returns at once and the answer comes through signals.
void MUCMemeberListView::p_Confirm(const QString& title, const QString& text, const QString& button,
                                   std::function<void()> action) {
    // After the menu has closed.
    QTimer::singleShot(0, this, [this, title, text, button, action] {
        // The cover is the parent of the box, so deleting the cover at the end takes the box with
        // it.
        QWidget* cover = CreateCoverWidget(window());
        auto* box = new QtFramelessMessageBox(cover);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName("memberActionConfirmation");
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        // The themed rules of the style sheet select the box and its buttons by this property.
        const QString theme = QString::fromStdString(UIThemeName());
        box->setProperty("theme", theme);
        box->setStyleSheet(styleSheet());
        box->setWindowTitle(title);
        box->setTextFormat(Qt::RichText);
        // Rich text treats a line feed as a plain space, so the breaks in the messages have to
        // become tags.
        box->setText(QString(text).replace("\n", "<br/>"));
        QPushButton* cancel = box->addButton(MemberListTr("Cancel"), QMessageBox::NoRole);
        cancel->setObjectName("btnCancel");
        QPushButton* caution = box->addButton(button, QMessageBox::YesRole);
        caution->setObjectName("btnCaution");
        // The property is set after the buttons were made, so their style is taken off and applied
        // again for the themed rules to match.
        for (QPushButton* b : {cancel, caution}) {
            b->setProperty("theme", theme);
            b->setStyleSheet(styleSheet());
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
        // Escape counts as Cancel, which the handler below ignores.
        box->setEscapeButton(cancel);
        connect(box, &QMessageBox::buttonClicked, this, [caution, action](QAbstractButton* clicked) {
            if (clicked == caution) action();
        });
        connect(box, &QDialog::finished, cover, &QObject::deleteLater);
        // Opens the box as a window modal dialog without a nested event loop, so the rest of the
        // program keeps running meanwhile.
        box->open();
    });
}

// ---- Member rows ----

MUCMemberWidget::MUCMemberWidget(const UIDBare& member, QWidget* parent) : QWidget(parent), m_member(member) {
    setObjectName("MUCMemberWidget");
    setStyleSheet("QLabel { background: transparent; }");
    auto* row = new QHBoxLayout(this);
    row->setObjectName("horizontalLayout");
    row->setSpacing(0);
    row->setContentsMargins(10, 2, 10, 2);
    m_statusIcon = new QLabel(this);
    m_statusIcon->setObjectName("status_icon");
    m_statusIcon->setStyleSheet("border: none;\npadding-right:4px;");
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName("display_name");
    m_nameLabel->setFixedHeight(16);
    // Names are shown literally; with Qt's automatic detection a name that looks like markup would
    // be rendered.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_ownerIcon = new QLabel(this);
    m_ownerIcon->setObjectName("labOwnerIcon");
    m_ownerIcon->setFixedSize(10, 10);
    m_ownerIcon->setPixmap(QPixmap(":/images/images/star.svg"));
    m_ownerIcon->setScaledContents(true);
    row->addWidget(m_statusIcon);
    row->addWidget(m_nameLabel);
    row->addSpacing(2);
    row->addWidget(m_ownerIcon);
    row->addStretch(1);
    const std::string account = member.account_name();
    // A first name from the account; setEditorData replaces it with the record's display name as
    // soon as the delegate fills the row.
    m_nameLabel->setText(QString::fromStdString(GetUserDisplayName(account, IsMyUID(member), std::string())));
    const auto book = CAddressBookModel::Instance();
    if (!book || !book->IsContact(account, member.server(), false)) setToolTip(QString::fromStdString(account));
    // A member the address book does not know gets his account information asked, so that his
    // name can replace the account name (once: the answer keeps him in the book). Only while the
    // session is up: without it the question would go nowhere and leave the stranger in the book
    // as a contact nobody ever resolves.
    const auto& status = OwnStatusHooks::Get();
    // An unset hook counts as offline, so no account information is asked for then.
    const bool online = status.sessionConnected && status.sessionConnected();
    if (book && online && !book->IsContact(account, member.server(), false))
        book->ResolveContact(account, member.server(), [](bool) {});
}

void MUCMemberWidget::SetStatus(int status) {
    // The icon is rendered for the screen's pixel ratio, so it stays sharp on scaled displays.
    m_statusIcon->setPixmap(LoadSvgPixmap(MemberStatusIcon(status), QSize(16, 16), devicePixelRatioF()));
}

// Also sets the star, the font and the tooltip, all from m_affiliation and m_invited. Those two
// must be up to date before the call, or the row shows the former role.
void MUCMemberWidget::SetName(const std::string& name) {
    m_ownerIcon->setVisible(m_affiliation == 3);
    m_name = name;
    m_nameLabel->setText(QString::fromStdString(name));
    // Being invited outweighs the role: an invited owner is italic and grey, not bold.
    const char* style = m_invited ? "font-style: italic; color: lightgrey;"
                        : (m_affiliation == 3 || m_affiliation == 4) ? "font-weight: bold;"
                                                                     : "";
    m_nameLabel->setStyleSheet(style);
    m_nameLabel->ensurePolished();
    QString role;
    if (m_affiliation == 2) role = MemberListTr("Member", "member muc membership tooltip");
    if (m_affiliation == 3) role = MemberListTr("Owner", "owner muc membership tooltip");
    if (m_affiliation == 4) role = MemberListTr("Administrator", "administrator muc membership tooltip");
    const std::string account = m_member.account_name();
    const auto book = CAddressBookModel::Instance();
    // Someone outside the address book gets his account name with the role on a second line, as
    // the label may show a different name. A contact gets the role alone, and an empty role means
    // no tooltip.
    if (!book || !book->IsContact(account, m_member.server(), false))
        setToolTip(QString::fromStdString(account) + (role.isEmpty() ? QString() : "\n" + role));
    else
        setToolTip(role);
}

CMUCMemberListItemDelegate::CMUCMemberListItemDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view), m_timer(new QTimer(this)) {
    // Without tracking, the view hears of mouse moves only while a button is held, and the hover
    // background in paint would lag behind.
    view->setMouseTracking(true);
    // A single shot with interval 0 merges the starts made while many rows are painted into one
    // cleanup when the event loop is back.
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &CMUCMemberListItemDelegate::p_OnClearNonVisibleEditors);
}

// Draws only the hover or selection background; the content is the editor widget on top. Painting
// is also what creates the widgets, so a long list holds widgets only for rows that came into
// view.
void CMUCMemberListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        const bool dark = UIThemeName() == "darkBlue";
        QRect row = option.rect;
        row.setLeft(0);
        painter->fillRect(row, dark ? QColor("#202020") : QColor(234, 234, 234));
    }
    if (option.rect.height() > 0) {
        // The row's content is its editor widget.
        if (!m_open.contains(QPersistentModelIndex(index))) {
            m_view->openPersistentEditor(index);
            m_open.append(QPersistentModelIndex(index));
        }
        // Each painted row asks for a cleanup, since painting is the sign that the visible range
        // may have changed.
        m_timer->start();
    } else {
        m_view->closePersistentEditor(index);
        m_open.removeAll(QPersistentModelIndex(index));
    }
}

QSize CMUCMemberListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The fixed 25 pixels hold the 16 pixel icon and the row's margins of 2 above and below.
    return QSize(option.rect.width(), 25);
}

QWidget* CMUCMemberListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                  const QModelIndex& index) const {
    const auto record = MemberListRecord(index);
    if (!record) return nullptr;
    auto* row = new MUCMemberWidget(record->user, parent);
    row->setMouseTracking(true);
    // Filled at once, so that the new row does not first appear without status and role.
    setEditorData(row, index);
    return row;
}

// Copies the record into the row widget. The affiliation and the invited flag go first because
// SetName reads them.
void CMUCMemberListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* row = qobject_cast<MUCMemberWidget*>(editor);
    const auto record = MemberListRecord(index);
    if (!row || !record) return;
    row->m_affiliation = record->affiliation;
    row->m_invited = record->occupantFlag;
    row->SetStatus(record->status);
    row->SetName(record->GetDisplayName());
}

// The usual direction is reversed: nothing is written to the model, the widget is filled from it
// again, because rows only display.
void CMUCMemberListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    setEditorData(editor, index);
}

void CMUCMemberListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                      const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// Closes the editors of rows outside the visible range. With rows 4 to 12 on screen, those of 3
// and 13 are closed and the ones between stay.
void CMUCMemberListItemDelegate::p_OnClearNonVisibleEditors() {
    const QRect area = m_view->viewport()->contentsRect();
    const QModelIndex first = m_view->indexAt(area.topLeft());
    // No row at the top of the viewport means there is no range to compare with.
    if (!first.isValid()) return;
    QModelIndex last = m_view->indexAt(area.bottomLeft());
    // A list too short to reach the bottom has no row there, so its last row ends the range.
    if (!last.isValid()) last = m_view->model()->index(m_view->model()->rowCount() - 1, 0);
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (!it->isValid() || it->row() < first.row() || it->row() > last.row()) {
            // An index that has become invalid belongs to a row no longer in the model; there is
            // no editor to address by it, so the entry is only dropped.
            if (it->isValid()) m_view->closePersistentEditor(*it);
            // erase returns the next entry, so the loop must not advance on this path.
            it = m_open.erase(it);
        } else {
            ++it;
        }
    }
}
