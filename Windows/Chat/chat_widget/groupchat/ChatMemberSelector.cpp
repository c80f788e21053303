/*
 * Shows members as list rows with a check box, where the delegate paints the hover background
 * alone and a live widget on each visible row shows the rest. UpdateVisibleEditors opens those
 * widgets as persistent editors, and a zero-delay timer then passes the open set to
 * CloseEditorsOutsideViewport. The shared member record is the one store of the choice: a toggle
 * travels from the row widget through the delegate's handler into record->selected, and SetData
 * reads it back. A choice therefore outlives the widget that made it, so scrolling or searching
 * does not lose it.
 */
#include "Windows/Chat/chat_widget/groupchat/ChatMemberSelector.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/groupchat/MUCMemberList.h"
#include "Windows/QtGUI/PersistentEditors.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

std::shared_ptr<MUCUserUIData> SelectorRecord(const QModelIndex& index) {
    return index.data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
}

}  // namespace

// ---- ChatMemberSelectorView ----

ChatMemberSelectorView::ChatMemberSelectorView(QWidget* parent) : QListView(parent) {
    setItemDelegate(new ChatMemberSelectorItemDelegate(this));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The delegate makes rows 50 pixels high, so six of them take 300 and leave 2 over; a longer
    // list scrolls.
    setMaximumHeight(302);
}

ChatMemberSelectorView::~ChatMemberSelectorView() = default;

void ChatMemberSelectorView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    emit viewResized();
}

// Qt also delivers this event when a parent is hidden, so onHide covers more than a direct hide()
// of the list.
void ChatMemberSelectorView::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    emit onHide();
}

// ---- ChatMemberSelectorItemDelegate ----

ChatMemberSelectorItemDelegate::ChatMemberSelectorItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // A parent that is not an item view leaves m_view null, and UpdateVisibleEditors then returns
    // at once.
    m_view = qobject_cast<QAbstractItemView*>(parent);
    if (m_view) m_view->setAttribute(Qt::WA_MouseTracking);
    // No interval is set, so the timer fires on the next return to the event loop. Starting it
    // again while it is pending just restarts it, so opening many rows in one pass leads to a
    // single clean-up.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ChatMemberSelectorItemDelegate::p_OnClearNonVisibleEditors);
}

ChatMemberSelectorItemDelegate::~ChatMemberSelectorItemDelegate() = default;

QSize ChatMemberSelectorItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 50);
}

// Moving the left edge keeps the right one: a row from x 12 to 299 is filled from 0 to 299. Rows
// not under the mouse get no painting, as their text, icon and box belong to the row widget.
void ChatMemberSelectorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
    if (!(option.state & QStyle::State_MouseOver)) return;
    QRect row = option.rect;
    row.setLeft(0);
    painter->fillRect(row, UIThemeName() == "darkBlue" ? QColor("#202020") : QColor(234, 234, 234));
}

// An index without a member record gets the base class's editor. Otherwise SetData fills the
// widget before the signal is connected, so the first fill does not count as a toggle. The handler
// shares ownership of the record and holds the delegate weakly, since the delegate may be gone
// when a toggle arrives. It writes the record before emitting checkedCountChanged, so a listener
// that counts selected records sees the new state.
QWidget* ChatMemberSelectorItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                      const QModelIndex& index) const {
    const auto record = SelectorRecord(index);
    if (!record) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* widget = new ChatMemberSelectorItemWidget(record->user, parent);
    widget->SetData(index);
    widget->setMouseTracking(true);
    QPointer<ChatMemberSelectorItemDelegate> self(const_cast<ChatMemberSelectorItemDelegate*>(this));
    connect(widget, &ChatMemberSelectorItemWidget::checkboxToggled, widget, [record, self](QModelIndex, bool checked) {
        record->selected = checked;
        if (self) emit self->checkedCountChanged();
    });
    m_timer->start();
    return widget;
}

void ChatMemberSelectorItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* row = qobject_cast<ChatMemberSelectorItemWidget*>(editor);
    if (!row || !SelectorRecord(index)) return;
    row->SetData(index);
    row->setMouseTracking(true);
    row->update();
}

void ChatMemberSelectorItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    // The row writes its choice into the shared record itself; this only refreshes it.
    setEditorData(editor, index);
}

void ChatMemberSelectorItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                          const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// Walks the whole model but acts on rows whose rectangle meets the viewport. With a viewport 300
// pixels high at scroll position 0, rows 0 to 5 pass and row 6, starting at y 300, does not;
// scrolled down by 10 pixels, row 6 passes too.
void ChatMemberSelectorItemDelegate::UpdateVisibleEditors() {
    QAbstractItemView* view = m_view;
    if (!view || !view->model()) return;
    const QRect visible = view->viewport()->contentsRect();
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect rect = view->visualRect(index);
        if (!index.isValid() || !rect.isValid() || !rect.intersects(visible)) continue;
        // The set prevents opening a row twice. Its persistent indexes follow their rows when the
        // model inserts, removes or moves some, where plain indexes could come to mean another
        // member.
        if (!m_openEditors.count(QPersistentModelIndex(index))) {
            view->openPersistentEditor(index);
            m_openEditors.insert(QPersistentModelIndex(index));
        }
        // Runs for rows that were open already as well, so a call after scrolling or a data change
        // also moves and refreshes them.
        if (QWidget* editor = view->indexWidget(index)) {
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.rect = rect;
            updateEditorGeometry(editor, option, index);
            setEditorData(editor, index);
        }
    }
    m_timer->start();
}

void ChatMemberSelectorItemDelegate::p_OnClearNonVisibleEditors() { CloseEditorsOutsideViewport(m_view, m_openEditors); }

// ---- ChatMemberSelectorItemWidget ----

ChatMemberSelectorItemWidget::ChatMemberSelectorItemWidget(const UIDBare& member, QWidget* parent)
    : QWidget(parent), m_member(member) {
    setObjectName("ChatMemberSelectorItemWidget");
    resize(511, 46);
    setStyleSheet("QLabel { background: transparent; }");
    auto* row = new QHBoxLayout(this);
    row->setObjectName("horizontalLayout");
    row->setContentsMargins(10, 8, 10, 8);
    status_icon = new QLabel(this);
    status_icon->setObjectName("status_icon");
    status_icon->setStyleSheet("border: none;\npadding-right:4px;");
    row->addWidget(status_icon);
    row->addSpacerItem(new QSpacerItem(2, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* names = new QVBoxLayout;
    names->setObjectName("verticalLayout");
    labDisplayName = new QLabel(this);
    labDisplayName->setObjectName("labDisplayName");
    labDisplayName->setFont(QFont("Arial", 9));
    labDisplayName->setTextFormat(Qt::PlainText);
    labDisplayName->setFixedHeight(16);
    labAccount = new QLabel(this);
    labAccount->setObjectName("labAccount");
    labAccount->setStyleSheet("QLabel { background: transparent; color: grey; }\n");
    labAccount->setTextFormat(Qt::PlainText);
    names->addWidget(labDisplayName);
    names->addWidget(labAccount);
    row->addLayout(names);
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    includeCheck = new QCheckBox(this);
    includeCheck->setObjectName("includeCheck");
    includeCheck->setChecked(true);
    row->addWidget(includeCheck);

    const std::string account = member.account_name();
    labDisplayName->setText(QString::fromStdString(GetUserDisplayName(account, IsMyUID(member), std::string())));
    // The tooltip carries the account when the person is not a contact or when there is no address
    // book; a known contact gets none.
    if (const auto book = CAddressBookModel::Instance()) {
        if (!book->IsContact(account, member.server(), false)) {
            setToolTip(QString::fromStdString(account));
            // Fetches the account's information; the directory answers false at once without a session.
            book->ResolveContact(account, member.server(), [](bool) {});
        }
    } else {
        setToolTip(QString::fromStdString(account));
    }
    // Connected after the box received its initial check, so construction emits nothing. m_index
    // is read at the moment of the toggle and is thus the index of the latest SetData.
    connect(includeCheck, &QCheckBox::toggled, this, [this](bool checked) { emit checkboxToggled(m_index, checked); });
}

ChatMemberSelectorItemWidget::~ChatMemberSelectorItemWidget() = default;

// The index is stored first because setChecked emits toggled when the state differs, and that
// signal must carry the new index. An unchanged state emits nothing. Without a record the widget
// keeps its previous texts.
void ChatMemberSelectorItemWidget::SetData(const QModelIndex& index) {
    m_index = index;
    const auto record = SelectorRecord(index);
    if (!record) return;
    labDisplayName->setText(QString::fromStdString(record->GetDisplayName()));
    labAccount->setText(QString::fromStdString(record->user.account_name()));
    status_icon->setPixmap(LoadSvgPixmap(MemberStatusIcon(record->status), QSize(16, 16), devicePixelRatioF()));
    includeCheck->setChecked(record->selected);
}

// The box's geometry is in row coordinates, like the click position, so the two can be compared.
// Qt sends the release to the widget that was pressed, even if the mouse has left it; the rect()
// test drops such a release.
void ChatMemberSelectorItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    // A click anywhere on the row but the box itself (which toggles on its own) toggles it.
    const QPoint at = event->position().toPoint();
    if (rect().contains(at) && !includeCheck->geometry().contains(at)) includeCheck->toggle();
    QWidget::mouseReleaseEvent(event);
}

// ---- ChatMemberSelectorSortFilterModel ----

ChatMemberSelectorSortFilterModel::ChatMemberSelectorSortFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

ChatMemberSelectorSortFilterModel::~ChatMemberSelectorSortFilterModel() = default;

void ChatMemberSelectorSortFilterModel::SetFilterText(const QString& text) {
    m_filterText = text;
    invalidateFilter();
}

// The signed-in user is rejected before the search text is looked at, so an empty search hides
// them too. A match may sit anywhere in the display name or the account: "ann" finds "Joanna".
bool ChatMemberSelectorSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto record = SelectorRecord(sourceModel()->index(sourceRow, 0, sourceParent));
    if (!record || IsMyUID(record->user)) return false;
    if (m_filterText.isEmpty()) return true;
    return QString::fromStdString(record->GetDisplayName()).contains(m_filterText, Qt::CaseInsensitive) ||
           QString::fromStdString(record->user.account_name()).contains(m_filterText, Qt::CaseInsensitive);
}

bool ChatMemberSelectorSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto a = SelectorRecord(left), b = SelectorRecord(right);
    if (!a || !b) return false;
    return QString::fromStdString(a->GetDisplayName()).compare(QString::fromStdString(b->GetDisplayName()),
                                                               Qt::CaseInsensitive) < 0;
}
