#pragma once
// The waiting-room list: a filter over the visit list model that keeps the visits whose
// patient name holds the search text, and the tree view that shows it with one widget per
// row, its platforms expanded, empty platforms hidden and a lone platform without its header.
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <string>

class CClinicVisitListItemDelegate;

class CClinicWaitingRoomSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // UTF-8; empty: every visit is shown. Written by the dashboard, which then invalidates.
    std::string filterText;

    QModelIndex FindVisit(const std::string& platformIdentifier, const std::string& visitId) const;
    QModelIndex FindVisitByZumiId(const std::string& zumiid) const;
    int VisibleVisitCount() const;
    void InvalidateFilter() { invalidateFilter(); }

    // Whether `text` holds `part`, letters compared without case (the C locale folds ASCII).
    static bool ContainsIgnoringCase(const std::string& text, const std::string& part);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class ClinicVisitListView : public QTreeView {
    Q_OBJECT
public:
    explicit ClinicVisitListView(QWidget* parent);
    CClinicVisitListItemDelegate* Delegate() const { return delegate_; }

public slots:
    void ShowContextMenu(const QPoint& position);

protected:
    void showEvent(QShowEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ChooseRoot();

    CClinicVisitListItemDelegate* delegate_ = nullptr;
    bool expandedOnce_ = false;
    QPersistentModelIndex deselectedByPress_;
};
