/*
 * Declares the list view and the delegate that gives its rows their widgets. The delegate's paint,
 * though const, opens editors and notes them in a shared set, which the timer's slot later trims
 * to the visible rows.
 */
#pragma once
// The list of recent chats: a live row widget stands over every visible row; rows that leave
// the viewport lose theirs after the next paint pass.
#include <QListView>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

class CRecentChatItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CRecentChatItemDelegate(QObject* parent = nullptr);
    ~CRecentChatItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Counts the recorded editors, including those that have left the viewport but await the next
    // clean-up.
    int OpenEditorCount() const { return static_cast<int>(openEditors.size()); }

public slots:
    void p_OnClearNonVisibleEditors();

private:
    // The delegate's parent when that is an item view, otherwise null; paint and the clean-up both
    // check it.
    QAbstractItemView* view = nullptr;
    QTimer* clearTimer = nullptr;
    // Persistent indexes follow their rows when the model inserts, removes or moves others.
    // Mutable because paint, a const method, adds to it.
    mutable QSet<QPersistentModelIndex> openEditors;
};

class RecentChatListView : public QListView {
    Q_OBJECT
public:
    explicit RecentChatListView(QWidget* parent = nullptr);
    ~RecentChatListView() override;

    CRecentChatItemDelegate* Delegate() const { return delegate; }

public slots:
    void ShowContextMenu(const QPoint& pos);

protected:
    // Selection follows the press; the release does nothing.
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    // A child of the view, which therefore deletes it.
    CRecentChatItemDelegate* delegate = nullptr;
};
