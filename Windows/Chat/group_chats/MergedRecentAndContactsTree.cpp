/*
 * Joins several flat list models into a two-level tree, with a header row for each source that has
 * rows and the source's rows beneath it, and shows that tree with rows that react to the mouse.
 * The tree stores no row data: counts and values are read from the sources, and every source
 * change is passed on in step. The delegate paints rows through hidden template widgets and opens
 * a real widget only for the hovered row. The view keeps headers expanded, lets the selection
 * follow the mouse, and turns a release into a signal for the contact, group or recent chat under
 * it.
 */
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include "Windows/Chat/group_chats/ChatListView.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatItemWidget.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {

// The delegate recognises the recent section by this translated title, so the section must be
// added to the tree under exactly the same text.
QString MergedRecentTitle() {
    return QCoreApplication::translate("ChatMain", "Recent Chats", "Recent Chats search list header");
}

}  // namespace

// ---- MergedListModelsIntoTreeModel ----

MergedListModelsIntoTreeModel::MergedListModelsIntoTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The handlers connected to the sources read sections_, which is destroyed before the QObject base
// would drop the connections itself.
MergedListModelsIntoTreeModel::~MergedListModelsIntoTreeModel() {
    for (const auto& section : sections_)
        if (section->source) disconnect(section->source, nullptr, this, nullptr);
}

// Indexes carry the address of a section's header or child node. Each section is therefore held by
// shared pointer, so that growing the vector moves only the pointers and existing indexes stay
// valid. A section's node number equals its position in sections_. A section without a source can
// be added, but it shows no header.
void MergedListModelsIntoTreeModel::AddSourceModel(const std::string& title, QAbstractItemModel* source) {
    auto info = std::make_shared<modelInfo_t>();
    info->title = title;
    const int position = static_cast<int>(sections_.size());
    info->headerNode = {true, position};
    info->childNode = {false, position};
    info->source = source;
    sections_.push_back(info);
    if (!source) return;

    // Each change is announced while the source announces it and ended when the source has
    // made it, so the tree's counts (read from the source) always match what views were told.
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                const int s = SectionOf(qobject_cast<QAbstractItemModel*>(sender()));
                // Only top-level rows of a source are shown, and a section without rows has no
                // header to report changes under.
                if (s < 0 || topLeft.parent().isValid() || !NonEmpty(s)) return;
                const QModelIndex header = HeaderIndex(s);
                emit dataChanged(index(topLeft.row(), 0, header), index(bottomRight.row(), 0, header), roles);
            });
    // An empty section has no header, so its first rows appear as one inserted top-level row, and
    // views read the children from the new header. With sections of 3 and 0 rows, filling the
    // second announces top row 1 to 1. Later insertions are announced as children, with the
    // source's own row numbers.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                auto* src = qobject_cast<QAbstractItemModel*>(sender());
                const int s = SectionOf(src);
                if (s < 0 || parent.isValid()) return;
                const int h = HeaderRow(s);
                if (src->rowCount() == 0) {
                    beginInsertRows(QModelIndex(), h, h);
                    pending_ = Pending::Header;
                } else {
                    beginInsertRows(HeaderIndex(s), first, last);
                    pending_ = Pending::Rows;
                }
            });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // pending_ tells whether a begin call was made for this change; ending without one would
        // break the model's protocol with its views. It is cleared first, so code run by the end
        // signal sees no change under way.
        if (parent.isValid() || pending_ == Pending::None) return;
        pending_ = Pending::None;
        endInsertRows();
    });
    // Taking the last rows takes the header with them. With 4 rows, removing 0 to 3 gives 3 - 0 +
    // 1 = 4, the whole count, so the header row is removed; removing 1 to 3 gives 3, and just
    // those children go. The source still holds its rows at this point, so the header can still be
    // located.
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                auto* src = qobject_cast<QAbstractItemModel*>(sender());
                const int s = SectionOf(src);
                if (s < 0 || parent.isValid()) return;
                if (src->rowCount() == last - first + 1) {
                    beginRemoveRows(QModelIndex(), HeaderRow(s), HeaderRow(s));
                    pending_ = Pending::Header;
                } else {
                    beginRemoveRows(HeaderIndex(s), first, last);
                    pending_ = Pending::Rows;
                }
            });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) {
        if (parent.isValid() || pending_ == Pending::None) return;
        pending_ = Pending::None;
        endRemoveRows();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
            [this](const QModelIndex& parent, int start, int end, const QModelIndex& destination, int row) {
                const int s = SectionOf(qobject_cast<QAbstractItemModel*>(sender()));
                if (s < 0 || parent.isValid() || destination.isValid()) return;
                const QModelIndex header = HeaderIndex(s);
                // beginMoveRows refuses a move that would change nothing, such as one into its own
                // range. Then pending_ stays unset and the matching end call is skipped.
                if (beginMoveRows(header, start, end, header, row)) pending_ = Pending::Move;
            });
    connect(source, &QAbstractItemModel::rowsMoved, this, [this] {
        if (pending_ != Pending::Move) return;
        pending_ = Pending::None;
        endMoveRows();
    });
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        // Sent before the list is read, because views may create persistent indexes in answer to
        // it and those must be saved too.
        emit layoutAboutToBeChanged();
        layoutSaved_.clear();
        for (const QModelIndex& index : persistentIndexList()) {
            const node_t* node = NodeOf(index);
            if (!node) continue;
            Saved saved{node->section, node->isHeader, index.column(), {}};
            // A child is remembered through a persistent index into its source, which the source
            // itself moves to the new row. If the row sorts from 4 to 0, the index reads 0
            // afterwards. A header needs only its section.
            if (!node->isHeader)
                if (auto* src = sections_[static_cast<size_t>(node->section)]->source.data())
                    saved.sourceIndex = QPersistentModelIndex(src->index(index.row(), 0));
            layoutSaved_.emplace_back(index, saved);
        }
    });
    // Gives each saved index its new place: a header by the current header count, a child by where
    // its source row ended up. One whose row or section no longer shows maps to an invalid index.
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
        QModelIndexList from, to;
        for (const auto& [old, saved] : layoutSaved_) {
            QModelIndex now;
            if (saved.section < static_cast<int>(sections_.size()) && NonEmpty(saved.section)) {
                const auto& info = sections_[static_cast<size_t>(saved.section)];
                if (saved.header)
                    now = createIndex(HeaderRow(saved.section), saved.column, &info->headerNode);
                else if (saved.sourceIndex.isValid())
                    now = createIndex(saved.sourceIndex.row(), saved.column, &info->childNode);
            }
            from.append(old);
            to.append(now);
        }
        layoutSaved_.clear();
        // Persistent indexes must be corrected before layoutChanged goes out, as views look up
        // their rows through them while handling it.
        changePersistentIndexList(from, to);
        emit layoutChanged();
    });
    // A reset of one source resets the whole tree, so views lose their state for the other
    // sections as well.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    // By this time the source is just a QObject, so it is passed on and compared as one.
    connect(source, &QObject::destroyed, this, [this](QObject* gone) { DropSection(gone); });
}

void MergedListModelsIntoTreeModel::DropSection(QObject* source) {
    // The other sections move up; views start again from the reset tree.
    beginResetModel();
    for (auto it = sections_.begin(); it != sections_.end();) {
        // QPointer is already cleared when destroyed is emitted, so the null test is what finds
        // the section. It also drops sections that were added without a source.
        if ((*it)->source.isNull() || static_cast<QObject*>((*it)->source.data()) == source)
            it = sections_.erase(it);
        else
            ++it;
    }
    // Node numbers must match the positions again: after the middle one of three goes, section 2
    // becomes 1.
    for (size_t i = 0; i < sections_.size(); ++i) {
        sections_[i]->headerNode.section = static_cast<int>(i);
        sections_[i]->childNode.section = static_cast<int>(i);
    }
    pending_ = Pending::None;
    endResetModel();
}

// Returns the first section with this title, or -1. Sections without rows are found too.
int MergedListModelsIntoTreeModel::FindSection(const std::string& title) const {
    for (const auto& section : sections_)
        if (section->title == title) return section->headerNode.section;
    return -1;
}

// The pointer is taken on trust: pass only indexes made by this tree, not ones from a source or a
// proxy.
const MergedListModelsIntoTreeModel::node_t* MergedListModelsIntoTreeModel::NodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<const node_t*>(index.internalPointer()) : nullptr;
}

int MergedListModelsIntoTreeModel::SectionOf(const QAbstractItemModel* source) const {
    for (const auto& section : sections_)
        if (section->source.data() == source) return section->headerNode.section;
    return -1;
}

bool MergedListModelsIntoTreeModel::NonEmpty(int section) const {
    const auto& source = sections_[static_cast<size_t>(section)]->source;
    return source && source->rowCount() > 0;
}

// Counts the sections with rows before this one. With 3, 0 and 5 rows, section 2 has its header at
// row 1. For an empty section it gives the row where its header would appear, which the insertion
// handler relies on.
int MergedListModelsIntoTreeModel::HeaderRow(int section) const {
    int row = 0;
    for (int s = 0; s < section; ++s)
        if (NonEmpty(s)) ++row;
    return row;
}

QModelIndex MergedListModelsIntoTreeModel::HeaderIndex(int section) const {
    return createIndex(HeaderRow(section), 0, &sections_[static_cast<size_t>(section)]->headerNode);
}

QModelIndex MergedListModelsIntoTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return QModelIndex();
    if (!parent.isValid()) {
        int counted = 0;
        for (size_t s = 0; s < sections_.size(); ++s) {
            if (!NonEmpty(static_cast<int>(s))) continue;
            // Counts only headers that show: with 3, 0 and 5 rows, row 1 skips the empty section
            // and yields the header of section 2.
            if (counted++ == row) return createIndex(row, column, &sections_[s]->headerNode);
        }
        return QModelIndex();
    }
    const node_t* node = NodeOf(parent);
    if (!node || !node->isHeader || parent.column() != 0) return QModelIndex();
    const auto& info = sections_[static_cast<size_t>(node->section)];
    if (!info->source || row >= info->source->rowCount()) return QModelIndex();
    // All children of a section share one node; they differ only by the row in the index, and the
    // node's section leads back to their header.
    return createIndex(row, column, &info->childNode);
}

QModelIndex MergedListModelsIntoTreeModel::parent(const QModelIndex& child) const {
    const node_t* node = NodeOf(child);
    if (!node || node->isHeader) return QModelIndex();
    return HeaderIndex(node->section);
}

int MergedListModelsIntoTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        int count = 0;
        for (size_t s = 0; s < sections_.size(); ++s)
            if (NonEmpty(static_cast<int>(s))) ++count;
        return count;
    }
    const node_t* node = NodeOf(parent);
    // Children have no rows of their own, which keeps the tree at two levels.
    if (!node || !node->isHeader || parent.column() != 0) return 0;
    const auto& source = sections_[static_cast<size_t>(node->section)]->source;
    return source ? source->rowCount() : 0;
}

int MergedListModelsIntoTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant MergedListModelsIntoTreeModel::data(const QModelIndex& index, int role) const {
    const node_t* node = NodeOf(index);
    if (!node) return QVariant();
    const auto& info = sections_[static_cast<size_t>(node->section)];
    if (node->isHeader) {
        if (role == Qt::DisplayRole || role == MergedHeaderTitleRole) return QString::fromStdString(info->title);
        // Hands out the tree itself as a QObject pointer; the const_cast is needed because data()
        // is const.
        if (role == MergedTreeModelRole)
            return QVariant::fromValue(static_cast<QObject*>(const_cast<MergedListModelsIntoTreeModel*>(this)));
        return QVariant();
    }
    if (!info->source) return QVariant();
    // Any role goes to the source's first column unchanged, so delegates see the same values as in
    // a plain list of that source.
    return info->source->index(index.row(), 0).data(role);
}

Qt::ItemFlags MergedListModelsIntoTreeModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Removes nothing, as the rows belong to the sources; they go when a source removes them. A true
// result does not mean the count has changed.
bool MergedListModelsIntoTreeModel::removeRows(int, int, const QModelIndex&) { return true; }

// ---- HeaderItemWidget ----

HeaderItemWidget::HeaderItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("HeaderItemWidget");
    resize(370, 41);
    setStyleSheet(
        "#HeaderItemWidget\n{\n\tbackground-color:transparent;\n    background-image: none;\n    background-repeat: "
        "none;\n    border: none;\n\tpadding:0;\n    margin:0;\n}");
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_5");
    outer->setContentsMargins(1, 0, 1, 0);
    widget_ = new QWidget(this);
    widget_->setObjectName("widget");
    widget_->setAttribute(Qt::WA_StyledBackground);
    widget_->setStyleSheet(
        "#widget{\n\tbackground-color:lightgray;\n}\n\n#widget[theme=\"darkBlue\"] {\n\tbackground-color: "
        "#808080;\n\tcolor: white;\n}");
    auto* column = new QVBoxLayout(widget_);
    column->setObjectName("verticalLayout");
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout");
    labHeaderName_ = new QLabel("Recent", widget_);
    labHeaderName_->setObjectName("labHeaderName");
    QFont font("Arial");
    font.setPointSize(10);
    labHeaderName_->setFont(font);
    labHeaderName_->setStyleSheet("QLabel {\n\tbackground: transparent;\n\tpadding-right:2px;\n\tfont-size: 10pt;\n}");
    labHeaderName_->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(labHeaderName_);
    row->addStretch(1);
    column->addLayout(row);
    outer->addWidget(widget_);
    // The sheet above selects on the theme property, so the widget is polished again once it is
    // set.
    widget_->setProperty("theme", QString::fromStdString(UIThemeName()));
    widget_->style()->unpolish(widget_);
    widget_->style()->polish(widget_);
}

void HeaderItemWidget::SetModelIndex(const QModelIndex& index, QAbstractItemView* view) {
    // Binding a header also opens it, whether for painting or as an editor. An index without a
    // string title keeps the text shown before.
    if (auto* tree = qobject_cast<QTreeView*>(view)) tree->expand(index);
    if (index.isValid()) {
        const QVariant title = index.data(MergedHeaderTitleRole);
        if (title.typeId() == QMetaType::QString) labHeaderName_->setText(title.toString());
    }
    updateGeometry();
}

QString HeaderItemWidget::Title() const { return labHeaderName_->text(); }

// ---- MergedRecentAndContactsTreeItemDelegate ----

MergedRecentAndContactsTreeItemDelegate::MergedRecentAndContactsTreeItemDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {
    if (!view) return;
    // The templates are hidden children of the view, bound to one row after another just before it
    // is drawn, so they hold no lasting state for a row.
    recentTemplate_ = new RecentChatItemWidget(view);
    recentTemplate_->hide();
    chatTemplate_ = new ChatListItemWidget(view);
    chatTemplate_->hide();
    headerTemplate_ = new HeaderItemWidget(view);
    headerTemplate_->hide();
    // Without mouse tracking the entered signal comes only while a button is held, and hovering
    // would open nothing.
    view->setMouseTracking(true);
    connect(view, &QAbstractItemView::entered, this, &MergedRecentAndContactsTreeItemDelegate::cellEntered);
}

bool MergedRecentAndContactsTreeItemDelegate::IsRecentSection(const QModelIndex& index) const {
    const auto* node = MergedListModelsIntoTreeModel::NodeOf(index);
    if (!node) return false;
    const auto* tree = view_ ? qobject_cast<const MergedListModelsIntoTreeModel*>(view_->model()) : nullptr;
    // With another kind of model the first section counts as recent. In this tree a missing title
    // gives -1, which matches no section.
    const int recent = tree ? tree->FindSection(MergedRecentTitle().toStdString()) : 0;
    return node->section == recent;
}

void MergedRecentAndContactsTreeItemDelegate::cellEntered(QModelIndex index) {
    if (!cellEnterOpenEditor_ || !view_) return;
    if (index == hoverIndex_ && editorOpen_) return;
    const QPersistentModelIndex old = hoverIndex_;
    const bool wasOpen = editorOpen_;
    // The new hover state must be in place before the editor is opened, since createEditor refuses
    // every index but the hovered one. The old index is copied first because it still has to be
    // closed.
    hoverIndex_ = index;
    editorOpen_ = true;
    if (wasOpen && old.isValid()) view_->closePersistentEditor(old);
    view_->openPersistentEditor(index);
}

void MergedRecentAndContactsTreeItemDelegate::CloseEditor() {
    if (!editorOpen_) return;
    // Cleared first, so the row is painted from its template again. The hovered index is kept, and
    // entering the same row later opens it anew.
    editorOpen_ = false;
    if (view_ && hoverIndex_.isValid()) view_->closePersistentEditor(hoverIndex_);
}

QSize MergedRecentAndContactsTreeItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto* node = MergedListModelsIntoTreeModel::NodeOf(index);
    return QSize(0, node && node->isHeader ? 30 : 50);
}

void MergedRecentAndContactsTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                    const QModelIndex& index) const {
    // The highlight is drawn before the early return below, so it also lies behind the open
    // editor. It leaves one pixel free on the right: in a row spanning 0 to 199 it fills 1 to 198.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        QRect r = option.rect;
        r.setLeft(1);
        r.setRight(r.right() - 1);
        painter->fillRect(r, QColor(UIThemeName() == "darkBlue" ? "#202020" : "#e5e5e5"));
    }
    if (editorOpen_ && index == hoverIndex_) return;
    const auto* node = MergedListModelsIntoTreeModel::NodeOf(index);
    if (!node) return;
    QWidget* row = nullptr;
    if (node->isHeader) {
        headerTemplate_->SetModelIndex(index, view_);
        row = headerTemplate_;
    } else if (IsRecentSection(index)) {
        recentTemplate_->Init(index, view_);
        row = recentTemplate_;
    } else {
        chatTemplate_->SetModelIndex(index);
        row = chatTemplate_;
    }
    if (!row) return;
    row->resize(option.rect.size());
    // Shortened texts depend on the width, so they are worked out after the resize.
    if (row == chatTemplate_) chatTemplate_->UpdateElidedTexts();
    painter->save();
    painter->translate(option.rect.topLeft());
    // Only the children are drawn, without the template's own window background, which leaves the
    // highlight visible. The painter was moved to the row's corner because the template draws from
    // its own origin.
    row->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

QWidget* MergedRecentAndContactsTreeItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                               const QModelIndex& index) const {
    const auto* node = MergedListModelsIntoTreeModel::NodeOf(index);
    // Only the hovered row gets a live widget; a request for another index yields none, and that
    // row stays painted.
    if (index != hoverIndex_ || !node) return nullptr;
    if (node->isHeader) {
        auto* header = new HeaderItemWidget(parent);
        header->SetModelIndex(index, view_);
        return header;
    }
    if (IsRecentSection(index)) {
        auto* recent = new RecentChatItemWidget(parent);
        recent->Init(index, view_);
        return recent;
    }
    auto* row = new ChatListItemWidget(parent);
    row->SetModelIndex(index);
    return row;
}

void MergedRecentAndContactsTreeItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                                   const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// ---- MergedRecentAndContactsTreeView ----

MergedRecentAndContactsTreeView::MergedRecentAndContactsTreeView(QWidget* parent) : QTreeView(parent) {
    if (objectName().isEmpty()) setObjectName("MergedRecentAndContactsTreeView");
    resize(397, 338);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    setStyleSheet(
        "#MergedRecentAndContactsTreeView\n{\n    background-color: transparent;\n    background-image: none;\n    "
        "background-repeat: none;\n    border: none;\n\tpadding:0;\n    margin:0px;\n}");
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(0);
    // Headers are 30 high and other rows 50, so the view may not assume a single height.
    setUniformRowHeights(false);
    setHeaderHidden(true);
    delegate_ = new MergedRecentAndContactsTreeItemDelegate(this);
    setItemDelegate(delegate_);
    connect(this, &QAbstractItemView::entered, this, &MergedRecentAndContactsTreeView::p_CellEntered);
    expandAll();
    // Stops the user from collapsing sections; expanding from code still works.
    setItemsExpandable(false);
    setRootIsDecorated(false);
}

void MergedRecentAndContactsTreeView::setModel(QAbstractItemModel* model) {
    // Drops the handlers below from the old model, which would otherwise keep expanding rows here
    // after the swap.
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QTreeView::setModel(model);
    if (!model) return;
    // The tree is always open: a header that appears opens at once.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        for (int row = first; row <= last; ++row) expand(this->model()->index(row, 0));
    });
    // A reset discards the expanded state, so all sections are opened again. These handlers are
    // connected after the base class's own, so the view has already taken in the change when they
    // run.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { expandAll(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { expandAll(); });
    expandAll();
}

void MergedRecentAndContactsTreeView::p_CellEntered(const QModelIndex& index) {
    if (selectionModel()) selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void MergedRecentAndContactsTreeView::mousePressEvent(QMouseEvent* event) {
    // The base class is not called, so a press neither selects nor starts a drag; the choice is
    // made on release.
    pressed_ = true;
    event->accept();
}

void MergedRecentAndContactsTreeView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_) return;
    pressed_ = false;
    // The row under the release position counts, even if the press began on another one.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const QVariant value = index.data(Qt::DisplayRole);
    // A value of another type converts to a null pointer, so each test passes only for its own
    // kind of row. A header holds a plain string and emits nothing. Recent chats come last and are
    // read through their own role.
    if (const auto contact = value.value<contactInfoPtr_t>()) {
        emit OnContactSelected(UIDBare(contact->account, contact->server));
    } else if (const auto group = value.value<groupChatItemInfoPtr_t>()) {
        emit OnGroupSelected(group->groupId);
    } else if (const auto recent = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>()) {
        emit OnRecentChatSelected(UIDBare(recent->uid), recent->type);
    }
}

void MergedRecentAndContactsTreeView::leaveEvent(QEvent* event) {
    // Once the mouse is gone no row counts as hovered, so both the selection and the live row
    // widget are withdrawn.
    clearSelection();
    delegate_->CloseEditor();
    QTreeView::leaveEvent(event);
}

void MergedRecentAndContactsTreeView::focusOutEvent(QFocusEvent* event) {
    // Only the selection goes; the hovered row's widget stays open until the mouse leaves.
    clearSelection();
    QTreeView::focusOutEvent(event);
}
