#pragma once
// The popup listing who reacted to one message with what: an "All" tab and one tab per
// emoji on the left, the reactions of the chosen tab on the right, the user's own first and
// removable by a click. It follows its message, not its row number.
#include <QAbstractListModel>
#include <QListView>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class ChatMessageListModel;

class ReactionsDetailsModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Entry {
        UIDBare uid;
        QString emoji;
        bool isSelf = false;
    };
    enum Role : int { kEmojiRole = Qt::UserRole + 1, kIsSelfRole = Qt::UserRole + 2 };

    explicit ReactionsDetailsModel(QObject* parent = nullptr);
    ~ReactionsDetailsModel() override;

    // Binds the list to the message at messageIndex (of model itself).
    void setSource(ChatMessageListModel* model, const QModelIndex& messageIndex);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QMap<QString, int> emojiCounts() const;
    const std::vector<Entry>& entries() const { return m_entries; }
    // The message shown; empty once its row is gone.
    const std::string& messageId() const { return m_msgId; }
    QModelIndex messageIndex() const { return QModelIndex(m_index); }

signals:
    void entriesUpdated();

public slots:
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

private:
    void p_Rebuild();

    QPointer<ChatMessageListModel> m_source;
    QPersistentModelIndex m_index;
    std::string m_msgId;
    std::vector<Entry> m_entries;
    std::vector<QMetaObject::Connection> m_connections;
};

class ReactionsFilterSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ReactionsFilterSortModel(QObject* parent = nullptr);
    ~ReactionsFilterSortModel() override;
    void setEmojiFilter(const QString& emoji);
    const QString& emojiFilter() const { return m_emoji; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString m_emoji;
};

class ReactionsDetailsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~ReactionsDetailsDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ReactionsDetailsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReactionsDetailsWidget(QWidget* parent = nullptr);
    ~ReactionsDetailsWidget() override;

    void rebuildEmojiList();
    void updateHeights();
    ReactionsDetailsModel* model() const { return m_model; }
    ReactionsFilterSortModel* filter() const { return m_filter; }

    QWidget* emojiHeader = nullptr;
    QLabel* emojiTitleLabel = nullptr;
    QToolButton* closeButton = nullptr;
    QListWidget* emojiList = nullptr;
    QListView* listView = nullptr;

signals:
    // msgId names the message, whatever row it has moved to.
    void removeReactionRequested(UIDBare uid, QString emoji, std::string msgId);

public slots:
    void onEmojiRowChanged(int row);
    void onItemClicked(const QModelIndex& index);
    void onEntriesUpdated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_AddTab(const QString& text, int count, const QVariant& filterValue);
    int p_RowsHeight(QAbstractItemView* view, int rows, int spacing) const;

    ReactionsDetailsModel* m_model = nullptr;
    ReactionsFilterSortModel* m_filter = nullptr;
};
