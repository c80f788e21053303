#pragma once
// The shared-content browser of a conversation: a panel (ChatSharedContentViewer) with a
// back button, the mode's title and the table (ChatSharedContentView) that lays the content
// out, keeps item widgets only for visible cells and asks for older pages near the end.
// GUI thread only.
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

class ChatSharedContentDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setSizes(int mediaWidth, int mediaHeight, int listRowHeight, int headerRowHeight);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

private:
    int m_mediaWidth = 180;
    int m_mediaHeight = 180;
    int m_listRowHeight = 96;
    int m_headerRowHeight = 36;
};

class ChatSharedContentView : public QTableView {
    Q_OBJECT
public:
    enum ViewMode { Unset = 0, Media = 1, Files = 2, Links = 3 };
    using FetchCallback = std::function<void(QList<ChatSharedContentItem>)>;
    using PageStart = ChatSharedContentPageStart;
    // (where the page starts; count; mode; callback)
    using FetchFunction = std::function<void(const PageStart&, int, ViewMode, FetchCallback)>;

    explicit ChatSharedContentView(QWidget* parent = nullptr);
    ~ChatSharedContentView() override;

    void setSourceModel(QAbstractItemModel* model);
    void setFetchFunction(FetchFunction function);
    void setViewMode(ViewMode mode);
    void setColumnCount(int columns);
    void setListRowHeight(int height);

    // Tests and the viewer.
    bool fetching() const { return m_fetching; }
    bool restoreScrollPending() const { return m_restoreScroll; }
    ChatSharedContentProxyModel* proxy() const { return m_proxy; }
    int openEditorCount() const { return static_cast<int>(m_openEditors.size()); }
    const QSet<QPersistentModelIndex>& openEditors() const { return m_openEditors; }

public slots:
    void applySpans();
    void loadInitialPage();
    void notifyFetchFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void updateVisibleEditors();
    void onModelChanged();
    void onScrollChanged(int value);
    void onHoverIndexChanged(const QModelIndex& idx);
    void onHoverCleared();

private:
    void updateColumns();
    void updateRowHeights();
    void openInitialEditors();
    void maybeFetchMore(bool force);
    void updateHover();
    bool isRealEditorCell(const QModelIndex& index) const;

    QSet<QPersistentModelIndex> m_openEditors;
    QPointer<QAbstractItemModel> m_sourceModel;
    QPointer<ChatSharedContentProxyModel> m_proxy;
    QPointer<ChatSharedContentDelegate> m_delegate;
    FetchFunction m_fetchFunction;
    bool m_fetching = false;
    int m_pageSize = 50;
    int m_prefetchDistance = 200;
    int m_cellSize = 180;
    int m_listRowHeight = 96;
    int m_headerRowHeight = 36;
    int m_fixedColumns = 0;
    bool m_initialLoadDone = false;
    int m_savedScrollMax = 0;
    int m_savedScrollValue = 0;
    bool m_restoreScroll = false;
    bool m_resetting = false;
    int m_valueBeforeReset = 0;
    ViewMode m_viewMode = Unset;
};

class ChatSharedContentViewer : public QWidget {
    Q_OBJECT
public:
    explicit ChatSharedContentViewer(QWidget* parent = nullptr);

    void setModels(ChatSharedContentModel* media, ChatSharedContentModel* files, ChatSharedContentModel* links);
    void setFilterMode(ChatSharedContentFilterModel::FilterMode mode);
    void setFetchFunction(ChatSharedContentView::FetchFunction function);
    void notifyFetchFinished();

    ChatSharedContentView* contentView() const { return m_contentView; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QLabel* filterLabel() const { return m_filterLabel; }
    ChatSharedContentFilterModel* filter() const { return m_filter; }

signals:
    void closed();

private:
    void applyMode(ChatSharedContentFilterModel::FilterMode mode);
    void updateEmptyState();

    QPointer<ChatSharedContentModel> m_media;
    QPointer<ChatSharedContentModel> m_files;
    QPointer<ChatSharedContentModel> m_links;
    QPointer<ChatSharedContentFilterModel> m_filter;
    QPushButton* m_btnClose = nullptr;
    QLabel* m_filterLabel = nullptr;
    QWidget* m_containerWidget = nullptr;
    ChatSharedContentView* m_contentView = nullptr;
    QLabel* m_emptyLabel = nullptr;
};
