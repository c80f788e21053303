#pragma once
// Every row of the waiting-room list is a real widget, opened as a persistent editor when the
// row is painted and closed again once it has scrolled out of sight; the delegate itself only
// paints the row background (selection, hover, the highlight of a visit not yet seen).
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <map>
#include <set>
#include <tuple>
#include <string>
#include <utility>

class QAbstractItemView;

class CClinicVisitListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CClinicVisitListItemDelegate(QObject* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    int OpenEditorCount() const { return static_cast<int>(openEditors_.size()); }
    // How many row widgets were built only to measure a row (the cache keeps this low).
    int MeasuredRows() const { return measured_; }

    static bool IsIndexInVisibleRange(const QModelIndex& index, const QModelIndex& top, const QModelIndex& bottom);

signals:
    void updateUserStatus(const std::string& userId);

public slots:
    void p_OnClearNonVisibleEditors();
    void p_UpdateUserStatus(const std::string& userId);

private:
    QPointer<QAbstractItemView> view_;
    QTimer* cleanUpTimer_ = nullptr;
    mutable std::set<QPersistentModelIndex> openEditors_;
    // Measured heights of visit rows by (width, room text, has last action): a row's height
    // depends only on them, and a list of thousands would otherwise build a widget per row.
    mutable std::map<std::tuple<int, std::string, bool>, int> heights_;
    mutable int measured_ = 0;
};
