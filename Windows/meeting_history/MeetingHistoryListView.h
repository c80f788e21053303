#pragma once
// The Recent Calls list as the user sees it: each visible row is a live widget that the
// delegate opens when the row is painted and closes once it has left the view. A row shows
// the group's title with its count, the newest call's time, an icon for the kind of call and
// the other party's presence. A right click offers "Delete Record".
#include <QListView>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <set>
#include <string>

class QLabel;
class QtDateTimeLabel;

// The icon of an event type; null for a type without one.
QPixmap GetMeetingEventIcon(int type, double devicePixelRatio, int width, int height);
// The resource path of that icon; empty for none.
std::string MeetingEventIconPath(int type);

class MeetingHistoryRecordWidget : public QWidget {
public:
    explicit MeetingHistoryRecordWidget(QWidget* parent);
    void SetData(const QModelIndex& index);
    void UpdateDisplayName();

    QLabel* labStatusIcon = nullptr;
    QLabel* labDisplayName = nullptr;
    QLabel* labIcon = nullptr;
    QtDateTimeLabel* labTime = nullptr;
    QWidget* bottomContainer = nullptr;
    // The type whose icon the row shows; -1 for none.
    int shownEventType = -1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPersistentModelIndex index;
    QString baseNameStyle;
    QString title;
    int count = 0;
};

class CMeetingHistoryListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CMeetingHistoryListItemDelegate(QObject* parent);
    ~CMeetingHistoryListItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    size_t OpenEditorCount() const { return openEditors.size(); }

signals:
    void updateUserStatus(const std::string& userId);
    void updateUserDisplayName(const std::string& userId);

private slots:
    void p_OnClearNonVisibleEditors();
    void p_UpdateUserStatus(const std::string& userId);
    void p_updateUserDisplayName(const std::string& userId);

private:
    QAbstractItemView* view = nullptr;
    mutable QTimer cleanupTimer;
    mutable std::set<QPersistentModelIndex> openEditors;
    std::shared_ptr<void> contactWatch;
};

class MeetingHistoryListView : public QListView {
    Q_OBJECT
public:
    explicit MeetingHistoryListView(QWidget* parent);
    CMeetingHistoryListItemDelegate* Delegate() const { return delegate; }

public slots:
    void ShowContextMenu(const QPoint& pos);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CMeetingHistoryListItemDelegate* delegate = nullptr;
};
