#pragma once
// What a conversation shared: pictures, files and links, free of duplicates
// (ChatSharedContentModel), one kind of them newest first (ChatSharedContentFilterModel),
// and that list laid out as a table with month headings, a grid of pictures and one row per
// file or link (ChatSharedContentProxyModel). GUI thread only.
#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ChatSharedContentItem {
    enum Kind { Media = 0, File = 1, Link = 2 };
    QDateTime timestamp;
    int kind = Media;
    QString url;
    QString fileName;
    QString fileType;
    QString fileSize;
    std::optional<std::string> title;  // a link's page title once fetched
    // The archive's id of the message the item came in (empty for one that arrived live): an
    // older page goes on from it.
    QString archiveId;
};

// Where the next older page starts: the oldest item held, by its time (ms since the epoch, 0
// when none is held) and the archive's id of its message (empty for a live one).
struct ChatSharedContentPageStart {
    uint64_t beforeMs = 0;
    std::string archiveId;
};

class ChatSharedContentModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        TimestampRole = Qt::UserRole + 1,
        KindRole,
        UrlRole,
        FileNameRole,
        FileTypeRole,
        FileSizeRole,
        TitleRole,
        ArchiveIdRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Only TitleRole: a text stores the title, an empty one removes it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // An archive page, at the end; items already held (or repeated in the page) are skipped.
    void appendItems(const QList<ChatSharedContentItem>& page);
    // A new item at the top.
    void prependItem(const ChatSharedContentItem& item);
    // New items at the top, newest first (sorted here unless alreadySorted).
    void prependItems(std::vector<ChatSharedContentItem> items, bool alreadySorted);

    static QString itemKey(const ChatSharedContentItem& item);

private:
    QList<ChatSharedContentItem> m_items;
    QSet<QString> m_keys;
};

ChatSharedContentItem makeMediaItem(const std::string& url, const QDateTime& timestamp);
ChatSharedContentItem makeFileItem(const std::string& url, const std::string& fileName, const std::string& fileType,
                                   int64_t byteSize, const QDateTime& timestamp);
// One link item per link in the text, the last link first.
QList<ChatSharedContentItem> makeLinkItems(const std::string& text, const QDateTime& timestamp);

class ChatSharedContentFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum FilterMode { All = 0, Media = 1, Files = 2, Links = 3 };

    explicit ChatSharedContentFilterModel(QObject* parent = nullptr);
    void setFilterMode(FilterMode mode);
    FilterMode filterMode() const { return m_mode; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    FilterMode m_mode = All;
};

struct ChatSharedContentCell {
    enum CellType { Header = 0, MediaCell = 1, ListRow = 2 };
    int type = Header;
    int kind = 0;
    int sourceRow = -1;
    QString text;
    bool filler = false;
};

class ChatSharedContentProxyModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    enum Roles {
        CellTypeRole = Qt::UserRole + 100,
        HeaderTextRole,
        CellKindRole,
    };

    explicit ChatSharedContentProxyModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;

    void setColumnCount(int columns);  // the caller then calls rebuild

public slots:
    void rebuild();
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

private:
    const ChatSharedContentCell* cellAt(const QModelIndex& index) const;
    void flushMedia(QList<ChatSharedContentCell>& pending);

    QList<QList<ChatSharedContentCell>> m_rows;
    QList<QPair<int, int>> m_sourceMap;
    int m_columns = 3;
    QList<QMetaObject::Connection> m_connections;
};

// The ChatSharedContentModel beneath a chain of proxy models; null when there is none.
ChatSharedContentModel* findSharedContentModel(QAbstractItemModel* model);
