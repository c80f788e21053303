/*
 * Shows a conversation's shared items in a table whose pictures and rows are live widgets opened
 * as they come into view, and asks for older items as the user nears the bottom. The viewer keeps
 * one list per kind and swaps it beneath a single filter; the view lays that filter out through
 * its own proxy, and the delegate draws headings and creates the widgets. A reset of the proxy
 * leads to onModelChanged, which puts back spans, heights, scroll place and editors before it may
 * ask for a page. One request runs at a time: m_fetching holds from maybeFetchMore until
 * notifyFetchFinished.
 */
#include "Windows/Chat/shared_content/ChatSharedContentView.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/shared_content/ChatSharedContentFileItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentImageItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentLinkItemWidget.h"

namespace {
// The panel's texts come from the client's language tables, as the conversation menu's
// entries that open it do.
QString SharedTr(const char* text) { return QString::fromStdString(::tr(text, "")); }
}  // namespace

// ---- ChatSharedContentDelegate ----

void ChatSharedContentDelegate::setSizes(int mediaWidth, int mediaHeight, int listRowHeight, int headerRowHeight) {
    m_mediaWidth = mediaWidth;
    m_mediaHeight = mediaHeight;
    m_listRowHeight = listRowHeight;
    m_headerRowHeight = headerRowHeight;
}

// Draws headings only; the other cells are covered by the widgets from createEditor. A heading is
// spanned over the row from column 0, so the other columns draw nothing. A cell that reports no
// type reads as 0, which is Header.
void ChatSharedContentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    if (index.data(ChatSharedContentProxyModel::CellTypeRole).toInt() != ChatSharedContentCell::Header ||
        index.column() != 0)
        return;
    // The painter is shared with the cells drawn after this one, so the font and pen set here must
    // not outlive the call.
    painter->save();
    painter->fillRect(option.rect, option.palette.window());
    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    // Headings are no items (no flags), which would draw them in the disabled colour.
    painter->setPen(option.palette.color(QPalette::Active, QPalette::WindowText));
    painter->drawText(option.rect.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(ChatSharedContentProxyModel::HeaderTextRole).toString());
    painter->restore();
}

QSize ChatSharedContentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    switch (index.data(ChatSharedContentProxyModel::CellTypeRole).toInt()) {
        case ChatSharedContentCell::Header:
            return {option.rect.width(), m_headerRowHeight};
        case ChatSharedContentCell::ListRow:
            return {option.rect.width(), m_listRowHeight};
        default:
            return {m_mediaWidth, m_mediaHeight};
    }
}

// Picks the widget by cell type and kind, and returns null for a cell that gets none. The kind's
// validity has to be tested before its number: an invalid QVariant turns into 0, which is Media,
// so a cell without an item would otherwise get a picture widget.
QWidget* ChatSharedContentDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const {
    const int type = index.data(ChatSharedContentProxyModel::CellTypeRole).toInt();
    const QVariant kind = index.data(ChatSharedContentProxyModel::CellKindRole);
    if (type == ChatSharedContentCell::MediaCell && kind.isValid() && kind.toInt() == ChatSharedContentItem::Media)
        return new ChatSharedContentImageItemWidget(parent);
    if (type != ChatSharedContentCell::ListRow || index.column() != 0 || !kind.isValid()) return nullptr;
    QWidget* row = nullptr;
    if (kind.toInt() == ChatSharedContentItem::File)
        row = new ChatSharedContentFileItemWidget(parent);
    else if (kind.toInt() == ChatSharedContentItem::Link)
        row = new ChatSharedContentLinkItemWidget(parent);
    if (row) row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return row;
}

// Qt calls this when an editor opens and again when the data of its index changes, so setFromIndex
// has to cope with a widget that is already filled. The casts find the widget's type without
// asking the model for the kind again.
void ChatSharedContentDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* picture = qobject_cast<ChatSharedContentImageItemWidget*>(editor))
        picture->setFromIndex(index);
    else if (auto* file = qobject_cast<ChatSharedContentFileItemWidget*>(editor))
        file->setFromIndex(index);
    else if (auto* link = qobject_cast<ChatSharedContentLinkItemWidget*>(editor))
        link->setFromIndex(index);
}

// ---- ChatSharedContentView ----

ChatSharedContentView::ChatSharedContentView(QWidget* parent) : QTableView(parent) {
    setObjectName("contentView");
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // This stops clicks and keys from selecting. The selection model is still set from code, where
    // it marks the cell under the pointer.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet("#contentView::item:selected { background: rgba(144, 213, 255, 0.6); }");
    // The widgets opened over the cells take the mouse moves that the viewport would otherwise
    // get. Listening on the application lets eventFilter follow the pointer over them too.
    if (qApp) qApp->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatSharedContentView::onScrollChanged);
    connect(this, &QAbstractItemView::entered, this, &ChatSharedContentView::onHoverIndexChanged);
    connect(this, &QAbstractItemView::viewportEntered, this, &ChatSharedContentView::onHoverCleared);
}

ChatSharedContentView::~ChatSharedContentView() {
    if (qApp) qApp->removeEventFilter(this);
}

// Builds a new proxy and delegate around the given model. The view refers to the old pair until
// setModel and setItemDelegate below, hence deleteLater. The open editors are forgotten because
// their indexes belong to the old proxy.
void ChatSharedContentView::setSourceModel(QAbstractItemModel* model) {
    m_sourceModel = model;
    if (m_proxy) m_proxy->deleteLater();
    if (m_delegate) m_delegate->deleteLater();
    m_openEditors.clear();
    auto* proxy = new ChatSharedContentProxyModel(this);
    proxy->setColumnCount(3);
    proxy->setSourceModel(model);
    m_proxy = proxy;
    auto* delegate = new ChatSharedContentDelegate(this);
    delegate->setSizes(m_cellSize, m_cellSize, m_listRowHeight, m_headerRowHeight);
    m_delegate = delegate;
    setModel(proxy);
    setItemDelegate(delegate);
    // Has to follow setModel, since column widths and spans apply to the model the view holds. It
    // comes before the connections, so a rebuild made here does not reach onModelChanged; the
    // queued call at the end does the first layout instead.
    updateColumns();
    connect(proxy, &QAbstractItemModel::layoutChanged, this, &ChatSharedContentView::onModelChanged);
    connect(proxy, &QAbstractItemModel::rowsInserted, this, &ChatSharedContentView::onModelChanged);
    connect(proxy, &QAbstractItemModel::rowsRemoved, this, &ChatSharedContentView::onModelChanged);
    // A rebuild empties the table for a moment, which moves the scroll bar to the top: that is
    // no scroll of the user's, and the place is put back once the rows are laid out again.
    connect(proxy, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Several resets can come before the queued onModelChanged runs, and only the first one
        // sees the user's place. With the bar at 400, a second reset would read the 0 left by the
        // first, so the value is kept while m_resetting is set.
        if (!m_resetting) m_valueBeforeReset = verticalScrollBar()->value();
        m_resetting = true;
    });
    connect(proxy, &QAbstractItemModel::modelReset, this,
            [this] { QTimer::singleShot(0, this, &ChatSharedContentView::onModelChanged); });
    QTimer::singleShot(0, this, [this] {
        applySpans();
        updateRowHeights();
        updateVisibleEditors();
    });
}

void ChatSharedContentView::setFetchFunction(FetchFunction function) { m_fetchFunction = std::move(function); }
// Only the fetch function receives the mode. A request already under way keeps the one it was
// started with.
void ChatSharedContentView::setViewMode(ViewMode mode) { m_viewMode = mode; }

void ChatSharedContentView::setColumnCount(int columns) {
    m_fixedColumns = columns;
    updateColumns();
}

void ChatSharedContentView::setListRowHeight(int height) {
    m_listRowHeight = height;
    // The delegate holds its own copy of the sizes, so a new height must be handed to it as well
    // as to the rows.
    if (m_delegate) m_delegate->setSizes(m_cellSize, m_cellSize, m_listRowHeight, m_headerRowHeight);
    updateColumns();
}

// A fixed count above 0 wins; otherwise as many cells as fit, and at least one, which also keeps
// the division below from dividing by zero. With cells of 100 and a width of 350 that makes 3
// columns of 116, with 2 pixels left over. Before setSourceModel there is no proxy, and the
// settings are merely stored.
void ChatSharedContentView::updateColumns() {
    if (!m_proxy) return;
    const int width = viewport()->width();
    const int n = m_fixedColumns > 0 ? m_fixedColumns : std::max(1, width / m_cellSize);
    // A rebuild resets the whole table and its editors, so a resize that leaves the count
    // unchanged only adjusts the widths.
    if (n != m_proxy->columnCount()) {
        m_proxy->setColumnCount(n);
        m_proxy->rebuild();
    }
    for (int c = 0; c < n; ++c) setColumnWidth(c, width / n);
    applySpans();
    updateRowHeights();
}

void ChatSharedContentView::applySpans() {
    // Spans are tied to row numbers, not to items. After a rebuild an old one could lie across a
    // row of pictures and hide all but the first, so they are all set anew.
    clearSpans();
    if (!m_proxy) return;
    const int columns = m_proxy->columnCount();
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const int type = m_proxy->index(r, 0).data(ChatSharedContentProxyModel::CellTypeRole).toInt();
        if ((type == ChatSharedContentCell::Header || type == ChatSharedContentCell::ListRow) && columns > 1)
            setSpan(r, 0, 1, columns);
    }
    updateRowHeights();
}

void ChatSharedContentView::updateRowHeights() {
    if (!m_proxy) return;
    const int columns = m_proxy->columnCount();
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const int type = m_proxy->index(r, 0).data(ChatSharedContentProxyModel::CellTypeRole).toInt();
        int height = m_cellSize;
        if (type == ChatSharedContentCell::Header)
            height = m_headerRowHeight;
        else if (type == ChatSharedContentCell::ListRow)
            height = m_listRowHeight;
        else if (columns > 0)
            height = columnWidth(0);
        if (rowHeight(r) != height) setRowHeight(r, height);
    }
}

// Tells which cells may hold a widget. A file or link row is one widget spanned from column 0, so
// its cells in columns 1 and up are refused even when they are editable.
bool ChatSharedContentView::isRealEditorCell(const QModelIndex& index) const {
    if (!(index.flags() & Qt::ItemIsEditable)) return false;
    return index.data(ChatSharedContentProxyModel::CellTypeRole).toInt() != ChatSharedContentCell::ListRow ||
           index.column() == 0;
}

// Opens widgets for the rows in the viewport and closes those that left it, so their number
// follows the height of the view and not the length of the list. Going from rows 4 to 9 to rows 6
// to 11 opens 10 and 11 and closes 4 and 5.
void ChatSharedContentView::updateVisibleEditors() {
    if (!m_proxy) return;
    const int first = rowAt(0);
    if (first < 0) return;
    int last = rowAt(viewport()->height() - 1);
    // No row at the bottom edge means the list ends above it, so the range runs to the last row.
    if (last < 0) last = m_proxy->rowCount() - 1;
    QSet<QPersistentModelIndex> now;
    for (int r = first; r <= last; ++r) {
        for (int c = 0; c < m_proxy->columnCount(); ++c) {
            const QModelIndex index = m_proxy->index(r, c);
            if (!isRealEditorCell(index)) continue;
            now.insert(QPersistentModelIndex(index));
            if (!isPersistentEditorOpen(index)) openPersistentEditor(index);
        }
    }
    // Persistent indexes follow their rows when others are inserted, but a reset makes them
    // invalid. Those are skipped, as the view drops its editors itself on a reset.
    for (const QPersistentModelIndex& old : std::as_const(m_openEditors))
        if (old.isValid() && !now.contains(old) && isPersistentEditorOpen(old)) closePersistentEditor(old);
    m_openEditors = now;
}

// Stands in for updateVisibleEditors while the view finds no row at its top edge. It takes the
// first 24 rows at most, up to 72 widgets with three columns, and records them in m_openEditors so
// that the next update closes those out of view.
void ChatSharedContentView::openInitialEditors() {
    if (!m_proxy) return;
    QSet<QPersistentModelIndex> now;
    const int rows = std::min(m_proxy->rowCount(), 24);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < m_proxy->columnCount(); ++c) {
            const QModelIndex index = m_proxy->index(r, c);
            if (!isRealEditorCell(index)) continue;
            now.insert(QPersistentModelIndex(index));
            if (!isPersistentEditorOpen(index)) openPersistentEditor(index);
        }
    }
    m_openEditors = now;
}

void ChatSharedContentView::onModelChanged() {
    applySpans();
    updateRowHeights();
    if (m_resetting) {
        // Cleared before the bar is moved, because onScrollChanged ignores changes while the flag
        // is set and would not open the editors for the restored place.
        m_resetting = false;
        verticalScrollBar()->setValue(m_valueBeforeReset);
    }
    const bool hasRows = m_proxy && m_proxy->rowCount() > 0;
    if (hasRows && rowAt(0) < 0)
        openInitialEditors();
    else
        updateVisibleEditors();
    if (hasRows && verticalScrollBar()->maximum() > 0) return;
    // The content does not fill the view: ask for more.
    maybeFetchMore(true);
}

void ChatSharedContentView::onScrollChanged(int) {
    // Movement caused by a reset must neither count as the user's nor ask for a page. It also
    // leaves m_restoreScroll alone, which a real scroll during a fetch clears so that the user is
    // not pulled back.
    if (m_resetting) return;
    if (m_fetching) m_restoreScroll = false;
    updateVisibleEditors();
    maybeFetchMore(false);
    updateHover();
}

void ChatSharedContentView::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    if (m_initialLoadDone) return;
    m_initialLoadDone = true;
    // Queued so that the first page is asked for after the pending show and layout work, when the
    // scroll range can be judged. Later shows do not ask again.
    QTimer::singleShot(0, this, &ChatSharedContentView::loadInitialPage);
}

void ChatSharedContentView::loadInitialPage() {
    applySpans();
    updateVisibleEditors();
    maybeFetchMore(true);
}

void ChatSharedContentView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // The saved place belongs to the old layout, so a resize during a fetch gives it up.
    if (m_fetching) m_restoreScroll = false;
    updateColumns();
    applySpans();
    updateRowHeights();
    updateVisibleEditors();
}

// Asks for the page older than the last row held. Unless forced, it does so only within
// m_prefetchDistance of the end, in pixels because the view scrolls per pixel: at 900 of 1000, 100
// are left. The fetch function must call back even with an empty page, or m_fetching stays set and
// blocks later requests.
void ChatSharedContentView::maybeFetchMore(bool force) {
    if (!m_fetchFunction || m_fetching) return;
    if (!m_sourceModel || !verticalScrollBar()) return;
    QScrollBar* bar = verticalScrollBar();
    if (!force && bar->maximum() - bar->value() > m_prefetchDistance) return;
    ChatSharedContentModel* shared = findSharedContentModel(m_sourceModel);
    if (!shared) return;
    // Counted in the list beneath the filter, whose order does not depend on how the filter sorts
    // or what it leaves out.
    const int rows = shared->rowCount();
    // Archive pages are appended newest first and new items prepended: the last row is the oldest.
    PageStart start;
    if (rows > 0) {
        const QModelIndex oldest = shared->index(rows - 1, 0);
        // A time before 1970 is negative and would become a huge number when cast to unsigned, so
        // it is raised to 0.
        start.beforeMs = static_cast<uint64_t>(std::max<qint64>(
            0, oldest.data(ChatSharedContentModel::TimestampRole).toDateTime().toMSecsSinceEpoch()));
        start.archiveId = oldest.data(ChatSharedContentModel::ArchiveIdRole).toString().toStdString();
    }
    // Set before the call because the fetch function may answer at once, from inside it.
    m_fetching = true;
    m_savedScrollMax = bar->maximum();
    m_savedScrollValue = bar->value();
    m_restoreScroll = true;
    QPointer<ChatSharedContentView> self(this);
    // The page belongs to the list that asked: the user may have turned to another kind since.
    QPointer<ChatSharedContentModel> asked(shared);
    m_fetchFunction(start, m_pageSize, m_viewMode, [self, asked](QList<ChatSharedContentItem> page) {
        if (!self) return;
        // The page goes straight into the model, so the callback has to be run on the GUI thread.
        // An empty page changes no model and so sets off no further request by itself.
        if (asked && !page.isEmpty()) asked->appendItems(page);
        // Queued even when the answer comes at once, so that maybeFetchMore and the handlers of
        // the insertion return first. The method is looked up by name at run time: renaming it
        // would still compile, but the fetch would never finish.
        QMetaObject::invokeMethod(self.data(), "notifyFetchFinished", Qt::QueuedConnection);
    });
}

void ChatSharedContentView::notifyFetchFinished() {
    // A second notice for the same fetch, for instance through the viewer, ends here.
    if (!m_fetching) return;
    if (m_restoreScroll) {
        // Pages arrive below what is shown: the place the user had when asking stays. (Keeping
        // the distance from the bottom instead would jump over the new page and ask for the
        // next one at once.)
        verticalScrollBar()->setValue(m_savedScrollValue);
    }
    // Cleared only after the bar is put back. Moving it runs onScrollChanged, which would ask for
    // another page if the fetch already counted as finished.
    m_fetching = false;
    m_restoreScroll = false;
    QTimer::singleShot(0, this, &ChatSharedContentView::updateVisibleEditors);
}

bool ChatSharedContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && isVisible()) updateHover();
    return QTableView::eventFilter(watched, event);
}

// Works from the pointer's present position and not from an event, since scrolling also changes
// what lies under a pointer that stays still.
void ChatSharedContentView::updateHover() {
    if (!isVisible() || !selectionModel()) return;
    const QPoint global = QCursor::pos();
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local) || !model()) {
        selectionModel()->clearSelection();
        return;
    }
    QModelIndex index = indexAt(local);
    if (index.isValid() &&
        index.data(ChatSharedContentProxyModel::CellTypeRole).toInt() == ChatSharedContentCell::ListRow)
        index = model()->index(index.row(), 0);
    if (!index.isValid() || !isRealEditorCell(index)) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ChatSharedContentView::onHoverIndexChanged(const QModelIndex& idx) {
    if (idx.isValid() && selectionModel()) selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
}

void ChatSharedContentView::onHoverCleared() {
    if (selectionModel()) selectionModel()->clearSelection();
}

void ChatSharedContentView::leaveEvent(QEvent* event) {
    QTableView::leaveEvent(event);
    onHoverCleared();
}

// ---- ChatSharedContentViewer ----

ChatSharedContentViewer::ChatSharedContentViewer(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatSharedContentViewer");
    resize(212, 161);
    setAutoFillBackground(false);
    setStyleSheet("#ChatSharedContentViewer { background: white; }");
    setWindowTitle("Chat Shared Content Viewer");
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    auto* buttonsLayout = new QHBoxLayout;
    buttonsLayout->setObjectName("buttonsLayout");
    buttonsLayout->setSpacing(0);
    // The right margin of 30 equals the left margin of 10 plus the button's 20, so the two equal
    // spacers leave the title in the middle of the panel.
    buttonsLayout->setContentsMargins(10, 10, 30, 10);
    m_btnClose = new QPushButton(this);
    m_btnClose->setObjectName("btnClose");
    m_btnClose->setFixedSize(20, 20);
    m_btnClose->setIcon(QIcon(":/images/images/leftArrow.svg"));
    m_btnClose->setIconSize(QSize(16, 16));
    m_btnClose->setStyleSheet(
        "QPushButton { background: transparent; border: none; border-radius: 4px; }\n"
        "QPushButton:hover { background: #EEEEEE; }\nQPushButton:pressed { background: #D0D0D0; }");
    buttonsLayout->addWidget(m_btnClose);
    buttonsLayout->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_filterLabel = new QLabel(SharedTr("Media"), this);
    // The style sheets here select by object name, so a changed name silently loses its style.
    m_filterLabel->setObjectName("filterLabel");
    m_filterLabel->setStyleSheet(
        "#filterLabel\n{\nfont-size:11pt;\ncolor:black;\nbackground:transparent;\nborder:none;\n}\n\n"
        "#filterLabel[theme=\"darkBlue\"] { color: white; }");
    buttonsLayout->addWidget(m_filterLabel);
    buttonsLayout->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(buttonsLayout);

    auto* separator = new QWidget(this);
    separator->setObjectName("separator");
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet("#separator\n{\n\tborder-top: 1px solid #d0d0d0; margin: 0;\n}");
    verticalLayout->addWidget(separator);

    m_containerWidget = new QWidget(this);
    m_containerWidget->setObjectName("containerWidget");
    m_containerWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* horizontalLayout = new QHBoxLayout(m_containerWidget);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(10, 0, 10, 0);
    m_contentView = new ChatSharedContentView(m_containerWidget);
    horizontalLayout->addWidget(m_contentView);
    // The content takes the height; the spacer below only keeps the empty label at the top.
    verticalLayout->addWidget(m_containerWidget, 1);

    m_emptyLabel = new QLabel(this);
    m_emptyLabel->setObjectName("emptyLabel");
    m_emptyLabel->setStyleSheet("#emptyLabel\n{\n\tpadding-top: 20px;\n    font-size:8pt;\n}");
    m_emptyLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_emptyLabel->setText(SharedTr("No shared content to show."));
    m_emptyLabel->hide();
    verticalLayout->addWidget(m_emptyLabel);
    verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    setAttribute(Qt::WA_DeleteOnClose, false);
    // The button only emits closed; hiding the panel is up to whoever is connected to it.
    connect(m_btnClose, &QPushButton::clicked, this, &ChatSharedContentViewer::closed);
}

void ChatSharedContentViewer::setModels(ChatSharedContentModel* media, ChatSharedContentModel* files,
                                        ChatSharedContentModel* links) {
    m_media = media;
    m_files = files;
    m_links = links;
    // The view is given this filter once. Turning to another kind swaps the list beneath it, so
    // the view keeps its proxy, delegate and connections.
    auto* filter = new ChatSharedContentFilterModel(this);
    m_filter = filter;
    filter->setSourceModel(media);
    m_contentView->setViewMode(ChatSharedContentView::Media);
    filter->setFilterMode(ChatSharedContentFilterModel::Media);
    filter->sort(0, Qt::DescendingOrder);
    m_filterLabel->setText(SharedTr("Media"));
    filter->setDynamicSortFilter(true);
    filter->setSortRole(ChatSharedContentModel::TimestampRole);
    // On the first call the view has no proxy yet, so the column count and row height are stored
    // here and take effect in setSourceModel.
    m_contentView->setColumnCount(3);
    m_contentView->setListRowHeight(50);
    m_contentView->setSourceModel(filter);
    connect(filter, &QAbstractItemModel::rowsInserted, this, &ChatSharedContentViewer::updateEmptyState);
    connect(filter, &QAbstractItemModel::rowsRemoved, this, &ChatSharedContentViewer::updateEmptyState);
    connect(filter, &QAbstractItemModel::modelReset, this, &ChatSharedContentViewer::updateEmptyState);
    connect(filter, &QAbstractItemModel::layoutChanged, this, &ChatSharedContentViewer::updateEmptyState);
    updateEmptyState();
}

// Turns the panel to another kind. All has no list of its own and changes nothing, not even the
// title. If the list of the wanted kind is null, the title changes but the old list stays.
void ChatSharedContentViewer::setFilterMode(ChatSharedContentFilterModel::FilterMode mode) {
    ChatSharedContentModel* model = nullptr;
    QString title;
    switch (mode) {
        case ChatSharedContentFilterModel::Media:
            model = m_media;
            title = SharedTr("Media");
            break;
        case ChatSharedContentFilterModel::Files:
            model = m_files;
            title = SharedTr("Files");
            break;
        case ChatSharedContentFilterModel::Links:
            model = m_links;
            title = SharedTr("Links");
            break;
        default:
            return;
    }
    if (model && m_filter) {
        // Setting a source resets the filter and everything above it, so choosing the kind already
        // shown leaves the source in place.
        if (m_filter->sourceModel() != model) m_filter->setSourceModel(model);
        applyMode(mode);
        updateEmptyState();
    }
    m_filterLabel->setText(title);
}

void ChatSharedContentViewer::applyMode(ChatSharedContentFilterModel::FilterMode mode) {
    // The cast relies on both enums giving a kind the same number. The mode is set before the
    // filter and the sorting change, so a fetch that follows from them names the new kind.
    m_contentView->setViewMode(static_cast<ChatSharedContentView::ViewMode>(mode));
    m_filter->setFilterMode(mode);
    m_filter->sort(0, Qt::DescendingOrder);
}

void ChatSharedContentViewer::setFetchFunction(ChatSharedContentView::FetchFunction function) {
    m_contentView->setFetchFunction(std::move(function));
}

void ChatSharedContentViewer::notifyFetchFinished() {
    // Does nothing in the view when no fetch is running, so it may come in addition to the
    // callback's own notice.
    QMetaObject::invokeMethod(m_contentView, "notifyFetchFinished", Qt::QueuedConnection);
}

// Shows either the label or the table. It counts the filter's rows, not the proxy's, so headings
// play no part, and a filter not yet set counts as empty.
void ChatSharedContentViewer::updateEmptyState() {
    const bool empty = !m_filter || m_filter->rowCount() == 0;
    m_emptyLabel->setVisible(empty);
    m_containerWidget->setVisible(!empty);
    m_contentView->setVisible(!empty);
}
