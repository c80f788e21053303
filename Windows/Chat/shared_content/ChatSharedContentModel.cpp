/*
 * Keeps the shared items and turns them into the table the view shows. A flat list model holds the
 * items without duplicates and caches link titles; a filter model narrows them to one kind and
 * sorts them newest first; a table proxy lays its source out under month headings, with pictures
 * side by side and other items on rows of their own. The table proxy compares neighbouring items
 * only, so its source has to be in time order. Title changes pass through as single cells, while
 * changes to the source's rows rebuild the whole table.
 */
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

#include <QLocale>
#include <algorithm>

#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/chat_widget/ChatLinks.h"

// ---- ChatSharedContentModel ----

int ChatSharedContentModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows, no item has children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant ChatSharedContentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
        index.row() >= m_items.size())
        return {};
    const ChatSharedContentItem& item = m_items.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.kind == ChatSharedContentItem::File ? item.fileName : item.url;
        case TimestampRole:
            return item.timestamp;
        case KindRole:
            return item.kind;
        case UrlRole:
            return item.url;
        case FileNameRole:
            return item.fileName;
        case FileTypeRole:
            return item.fileType;
        case FileSizeRole:
            return item.fileSize;
        case TitleRole:
            // No title yet gives an invalid value, which a link row reads as an empty string and
            // takes as the sign to fetch.
            return item.title ? QVariant(QString::fromStdString(*item.title)) : QVariant();
        case ArchiveIdRole:
            return item.archiveId;
        default:
            return {};
    }
}

// The title is the only thing a view can write; other roles return false and change nothing. An
// empty text clears the cached title, so the next fill of that row fetches it again.
bool ChatSharedContentModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != TitleRole || !index.isValid() || index.parent().isValid() || index.column() != 0 ||
        index.row() >= m_items.size())
        return false;
    const QString title = value.toString();
    ChatSharedContentItem& item = m_items[index.row()];
    if (title.isEmpty())
        item.title.reset();
    else
        item.title = title.toStdString();
    // Names the one role that changed, so listeners need not reread the others. A link row filled
    // again by this signal finds the title cached and does not write it back, which ends the
    // circle.
    emit dataChanged(index, index, {TitleRole});
    return true;
}

QHash<int, QByteArray> ChatSharedContentModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TimestampRole, "timestamp");
    names.insert(KindRole, "kind");
    names.insert(UrlRole, "url");
    names.insert(FileNameRole, "fileName");
    names.insert(FileTypeRole, "fileType");
    names.insert(FileSizeRole, "fileSize");
    names.insert(TitleRole, "title");
    return names;
}

// Two items are the same when millisecond, kind and address all agree. A link that stands twice in
// one message is thus kept once, while the same link sent again at another time is a new item.
QString ChatSharedContentModel::itemKey(const ChatSharedContentItem& item) {
    return QString::number(item.timestamp.toMSecsSinceEpoch()) + "|" + QString::number(item.kind) + "|" + item.url;
}

// Adds a page at the end and leaves out what is already held, so overlapping pages do no harm.
// Each key is entered while the page is read, which also catches duplicates within the page.
void ChatSharedContentModel::appendItems(const QList<ChatSharedContentItem>& page) {
    QList<ChatSharedContentItem> pending;
    for (const ChatSharedContentItem& item : page) {
        const QString key = itemKey(item);
        if (m_keys.contains(key)) continue;
        m_keys.insert(key);
        pending.append(item);
    }
    // Without new items there is no range to announce: the last row would come before the first.
    if (pending.isEmpty()) return;
    const int first = static_cast<int>(m_items.size());
    // The range must match exactly what is appended. With 10 items held and 3 new ones, it runs
    // from 10 to 12.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(pending.size()) - 1);
    m_items.append(pending);
    endInsertRows();
}

void ChatSharedContentModel::prependItem(const ChatSharedContentItem& item) {
    const QString key = itemKey(item);
    if (m_keys.contains(key)) return;
    beginInsertRows(QModelIndex(), 0, 0);
    m_items.prepend(item);
    m_keys.insert(key);
    endInsertRows();
}

// Puts a block in front in one insertion, its first item becoming row 0. A caller that passes
// alreadySorted vouches for newest first, as the order is then taken as it is.
void ChatSharedContentModel::prependItems(std::vector<ChatSharedContentItem> items, bool alreadySorted) {
    if (!alreadySorted)
        std::stable_sort(items.begin(), items.end(), [](const ChatSharedContentItem& a, const ChatSharedContentItem& b) {
            return a.timestamp > b.timestamp;
        });
    QList<ChatSharedContentItem> fresh;
    for (const ChatSharedContentItem& item : items) {
        const QString key = itemKey(item);
        if (m_keys.contains(key)) continue;
        m_keys.insert(key);
        fresh.append(item);
    }
    if (fresh.isEmpty()) return;
    // Announced as one range, so a proxy that rebuilds on insertions does so once for the whole
    // block.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(fresh.size()) - 1);
    m_items = fresh + m_items;
    endInsertRows();
}

ChatSharedContentItem makeMediaItem(const std::string& url, const QDateTime& timestamp) {
    ChatSharedContentItem item;
    item.kind = ChatSharedContentItem::Media;
    item.url = QString::fromStdString(url);
    item.timestamp = timestamp;
    return item;
}

ChatSharedContentItem makeFileItem(const std::string& url, const std::string& fileName, const std::string& fileType,
                                   int64_t byteSize, const QDateTime& timestamp) {
    ChatSharedContentItem item;
    item.kind = ChatSharedContentItem::File;
    item.url = QString::fromStdString(url);
    item.fileName = QString::fromStdString(fileName);
    item.fileType = QString::fromStdString(fileType);
    // The size is kept as display text; the number of bytes cannot be had from the item
    // afterwards.
    item.fileSize = QString::fromStdString(FormatFileSize(byteSize));
    item.timestamp = timestamp;
    return item;
}

QList<ChatSharedContentItem> makeLinkItems(const std::string& text, const QDateTime& timestamp) {
    QList<ChatSharedContentItem> items;
    const std::vector<ChatLinkSpan> links = findLinks(text);
    // Walked from the last link to the first, in keeping with newest first: a text with links A
    // and then B gives B, A. All of them share the message's time, so this order is what sets them
    // apart.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        ChatSharedContentItem item;
        item.kind = ChatSharedContentItem::Link;
        item.url = QString::fromStdString(it->link);
        item.timestamp = timestamp;
        items.append(item);
    }
    return items;
}

// ---- ChatSharedContentFilterModel ----

ChatSharedContentFilterModel::ChatSharedContentFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // Dynamic sorting puts rows that arrive later in their place without another call to sort.
    setDynamicSortFilter(true);
    setSortRole(ChatSharedContentModel::TimestampRole);
    sort(0, Qt::DescendingOrder);
}

void ChatSharedContentFilterModel::setFilterMode(FilterMode mode) {
    // Choosing the current mode again leaves the rows alone and spares the view a new filter run.
    if (mode == m_mode) return;
    m_mode = mode;
    invalidateFilter();
}

// Judges by the kind alone; a mode other than the three listed lets every item through.
bool ChatSharedContentFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const int kind =
        sourceModel()->index(sourceRow, 0, sourceParent).data(ChatSharedContentModel::KindRole).toInt();
    switch (m_mode) {
        case Media:
            return kind == ChatSharedContentItem::Media;
        case Files:
            return kind == ChatSharedContentItem::File;
        case Links:
            return kind == ChatSharedContentItem::Link;
        default:
            return true;
    }
}

// Compares as plain "earlier than"; newest first comes from the descending order set in the
// constructor. Equal times are less in neither direction, as a sort requires.
bool ChatSharedContentFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return left.data(ChatSharedContentModel::TimestampRole).toDateTime() <
           right.data(ChatSharedContentModel::TimestampRole).toDateTime();
}

// ---- ChatSharedContentProxyModel ----

ChatSharedContentProxyModel::ChatSharedContentProxyModel(QObject* parent) : QAbstractProxyModel(parent) {}

void ChatSharedContentProxyModel::setSourceModel(QAbstractItemModel* model) {
    // Only the connections kept in the list are undone, so those the base class makes for itself
    // stay in place.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        m_connections << connect(model, &QAbstractItemModel::modelReset, this, &ChatSharedContentProxyModel::rebuild);
        m_connections << connect(model, &QAbstractItemModel::layoutChanged, this,
                                 &ChatSharedContentProxyModel::rebuild);
        // Cells hold source rows as plain numbers, which an insertion, removal or move shifts; the
        // table is therefore built anew instead of being patched.
        m_connections << connect(model, &QAbstractItemModel::rowsInserted, this, &ChatSharedContentProxyModel::rebuild);
        m_connections << connect(model, &QAbstractItemModel::rowsRemoved, this, &ChatSharedContentProxyModel::rebuild);
        m_connections << connect(model, &QAbstractItemModel::rowsMoved, this, &ChatSharedContentProxyModel::rebuild);
        m_connections << connect(model, &QAbstractItemModel::dataChanged, this,
                                 &ChatSharedContentProxyModel::onSourceDataChanged);
    }
    // Also runs without a source and then leaves an empty table.
    rebuild();
}

// Zero or a negative number becomes 1, since without a column index() would refuse every cell. The
// number is only stored here; rows are laid out with it by rebuild.
void ChatSharedContentProxyModel::setColumnCount(int columns) { m_columns = std::max(1, columns); }

// Closes the pictures collected so far as one table row, filled up to the full width. With 3
// columns, a lone fourth picture gives a row of one picture and two fillers.
void ChatSharedContentProxyModel::flushMedia(QList<ChatSharedContentCell>& pending) {
    if (pending.isEmpty()) return;
    while (pending.size() < m_columns) pending.append({ChatSharedContentCell::MediaCell, 0, -1, QString(), true});
    // Taken before the append: the present count is the index the new row is about to get.
    const int row = static_cast<int>(m_rows.size());
    for (int column = 0; column < pending.size(); ++column) {
        const ChatSharedContentCell& cell = pending.at(column);
        // Fillers stand for no item and stay out of the map, which leads from a source row to its
        // table cell.
        if (!cell.filler && cell.sourceRow >= 0) m_sourceMap[cell.sourceRow] = {row, column};
    }
    m_rows.append(pending);
    pending.clear();
}

// Walks the source once and lays out every row. With 3 columns, two pictures and a link from May
// followed by a picture from April give five rows: the May heading, two pictures and a filler, the
// link, the April heading, one picture and two fillers. The reset around it tells views to drop
// the indexes they hold.
void ChatSharedContentProxyModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    QAbstractItemModel* source = sourceModel();
    const int count = source ? source->rowCount() : 0;
    // The pair -1, -1 marks a source row that has no cell yet; a picture keeps it until its row is
    // flushed.
    m_sourceMap = QList<QPair<int, int>>(count, {-1, -1});
    QDate currentMonth;
    QList<ChatSharedContentCell> pending;
    for (int i = 0; i < count; ++i) {
        const QModelIndex at = source->index(i, 0);
        const QDateTime t = at.data(ChatSharedContentModel::TimestampRole).toDateTime();
        const int kind = at.data(ChatSharedContentModel::KindRole).toInt();
        // The first day of the month stands for the month, so the 3rd and the 28th of one month
        // compare equal while the same month of another year does not.
        const QDate monthStart = t.isValid() ? QDate(t.date().year(), t.date().month(), 1) : QDate();
        // An invalid month never equals another: every undated item gets a heading of its own.
        if (!currentMonth.isValid() || currentMonth != monthStart) {
            // Before the heading is added; otherwise the last pictures of one month would land
            // under the heading of the next.
            flushMedia(pending);
            currentMonth = monthStart;
            const QString text =
                monthStart.isValid()
                    ? QStringLiteral("%1 %2").arg(QLocale().standaloneMonthName(monthStart.month(), QLocale::LongFormat),
                                                  QString::number(monthStart.year()))
                    : QString();
            QList<ChatSharedContentCell> header{{ChatSharedContentCell::Header, 0, -1, text, false}};
            while (header.size() < m_columns) header.append({ChatSharedContentCell::Header, 0, -1, QString(), true});
            m_rows.append(header);
        }
        if (kind != ChatSharedContentItem::Media) {
            // A link or file ends a run of pictures, even a row that is not full, which keeps the
            // items in source order.
            flushMedia(pending);
            QList<ChatSharedContentCell> row{{ChatSharedContentCell::ListRow, kind, i, QString(), false}};
            while (row.size() < m_columns) row.append({ChatSharedContentCell::ListRow, 0, -1, QString(), true});
            // Written before the append, so the row count is the new row's index; the item itself
            // sits in column 0.
            m_sourceMap[i] = {static_cast<int>(m_rows.size()), 0};
            m_rows.append(row);
        } else {
            pending.append({ChatSharedContentCell::MediaCell, 0, i, QString(), false});
            if (pending.size() >= m_columns) flushMedia(pending);
        }
    }
    // The last pictures may not have filled a row; without this they would be missing from the
    // table.
    flushMedia(pending);
    endResetModel();
}

// Passes a change on cell by cell, since neighbouring source rows can lie in different table rows
// and columns. The layout is left as it is, which suits the title changes that
// ChatSharedContentModel announces.
void ChatSharedContentProxyModel::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                                      const QList<int>& roles) {
    if (!topLeft.isValid() || !bottomRight.isValid()) return;
    // A range beyond the map does not belong to the layout built last and is ignored.
    if (bottomRight.row() >= m_sourceMap.size() || bottomRight.row() < topLeft.row()) return;
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const auto [row, column] = m_sourceMap.at(r);
        if (row < 0 || column < 0 || row >= m_rows.size() || column >= m_columns) continue;
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell, roles);
    }
}

// The common gate for data, flags and mapToSource: an index that is invalid, from another model or
// outside the rows gives null. The pointer leads into m_rows and holds only until the next
// rebuild.
const ChatSharedContentCell* ChatSharedContentProxyModel::cellAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size()) return nullptr;
    const QList<ChatSharedContentCell>& row = m_rows.at(index.row());
    return index.column() < row.size() ? &row.at(index.column()) : nullptr;
}

QModelIndex ChatSharedContentProxyModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns) return {};
    return createIndex(row, column);
}

QModelIndex ChatSharedContentProxyModel::parent(const QModelIndex&) const { return {}; }

QModelIndex ChatSharedContentProxyModel::sibling(int row, int column, const QModelIndex&) const {
    return index(row, column);
}

int ChatSharedContentProxyModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ChatSharedContentProxyModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

// A flat table: the source's own tree does not count.
bool ChatSharedContentProxyModel::hasChildren(const QModelIndex& parent) const {
    // Only the root has children, and only while there are rows.
    return !parent.isValid() && !m_rows.isEmpty();
}

QVariant ChatSharedContentProxyModel::data(const QModelIndex& index, int role) const {
    const ChatSharedContentCell* cell = cellAt(index);
    if (!cell) return {};
    // Headings and fillers have no item behind them; for the remaining cells sourceRow says where
    // the values come from.
    const bool real = cell->type != ChatSharedContentCell::Header && !cell->filler && cell->sourceRow >= 0;
    switch (role) {
        case CellTypeRole:
            return cell->type;
        case HeaderTextRole:
            return cell->text;
        case CellKindRole:
            return real ? QVariant(cell->kind) : QVariant();
        default:
            break;
    }
    // Roles the table does not answer itself go to the source unchanged, so item widgets read
    // address, name or title through the table's index.
    if (real) return sourceModel() ? sourceModel()->index(cell->sourceRow, 0).data(role) : QVariant();
    if (cell->type == ChatSharedContentCell::Header && role == Qt::DisplayRole && !cell->filler) return cell->text;
    return {};
}

bool ChatSharedContentProxyModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const QModelIndex source = mapToSource(index);
    // A heading or filler maps to an invalid index and gives false. The same test covers a missing
    // source, as mapToSource then returns nothing valid and sourceModel() is not used.
    return source.isValid() && sourceModel()->setData(source, value, role);
}

Qt::ItemFlags ChatSharedContentProxyModel::flags(const QModelIndex& index) const {
    const ChatSharedContentCell* cell = cellAt(index);
    // Headings and fillers get no flags, so they can be neither selected nor opened.
    if (!cell || cell->type == ChatSharedContentCell::Header || cell->filler || cell->sourceRow < 0)
        return Qt::NoItemFlags;
    if (cell->type == ChatSharedContentCell::ListRow && index.column() != 0) return Qt::NoItemFlags;
    // Editable is what makes the view open an item widget for the cell.
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QModelIndex ChatSharedContentProxyModel::mapToSource(const QModelIndex& proxyIndex) const {
    const ChatSharedContentCell* cell = cellAt(proxyIndex);
    // Several table cells have no counterpart in the source; callers must expect an invalid index
    // for headings and fillers.
    if (!cell || cell->sourceRow < 0 || cell->filler || !sourceModel()) return {};
    return sourceModel()->index(cell->sourceRow, 0);
}

QModelIndex ChatSharedContentProxyModel::mapFromSource(const QModelIndex& sourceIndex) const {
    // The map is as long as the source was at the last rebuild; a row past its end has no cell.
    if (!sourceIndex.isValid() || sourceIndex.row() >= m_sourceMap.size()) return {};
    const auto [row, column] = m_sourceMap.at(sourceIndex.row());
    return row >= 0 ? index(row, column) : QModelIndex();
}

// Goes down from a view's model to the list of items, through at most 16 layers. The list itself
// may be passed in too; null, or a chain that ends in some other model, gives null.
ChatSharedContentModel* findSharedContentModel(QAbstractItemModel* model) {
    for (int depth = 0; model && depth < 16; ++depth) {
        if (auto* shared = qobject_cast<ChatSharedContentModel*>(model)) return shared;
        auto* proxy = qobject_cast<QAbstractProxyModel*>(model);
        model = proxy ? proxy->sourceModel() : nullptr;
    }
    return nullptr;
}
