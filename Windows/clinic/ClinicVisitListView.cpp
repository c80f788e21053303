/*
 * Filters the clinic list by patient name and shows it as a tree that adapts to its content. The
 * proxy passes platform rows and tests visits against filterText, and its find methods return
 * proxy indexes, so they see only rows that pass. The view makes a lone platform its root, hides
 * platforms without visits as rows come and go, and lets a press on a selected row deselect it.
 * Rows are drawn through the delegate created in the constructor.
 */
#include "Windows/clinic/ClinicVisitListView.h"

#include <QItemSelectionModel>
#include <QMouseEvent>

#include <cctype>

#include "Windows/clinic/ClinicVisitListItemDelegate.h"
#include "Windows/clinic/ClinicVisitListModel.h"

// --- filter ---------------------------------------------------------------------------------

bool CClinicWaitingRoomSortFilterModel::ContainsIgnoringCase(const std::string& text, const std::string& part) {
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    // The cast matters: toupper is undefined for negative values, which a plain char may hold for
    // bytes above 127. Case is folded byte by byte, so multi-byte letters are not folded as a
    // whole.
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    // Tries each start where the part still fits: for a text of 4 and a part of 2 characters,
    // starts 0 to 2. The size check above keeps a longer part out.
    for (size_t from = 0; from + part.size() <= text.size(); ++from) {
        size_t i = 0;
        while (i < part.size() && upper(text[from + i]) == upper(part[i])) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

bool CClinicWaitingRoomSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const QModelIndex idx = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!idx.isValid()) return false;
    const auto entry = idx.data().value<clinicVisitPtr_t>();
    // A platform row holds another type, so its entry is null here and it passes, even when none
    // of its visits match.
    if (!entry || filterText.empty()) return true;
    // Without a member there is no name to match, so such a visit shows only while the filter is
    // empty.
    if (!entry->visit || !entry->visit->member) return false;
    const Clinic::User& member = *entry->visit->member;
    return ContainsIgnoringCase(member.first_name, filterText) || ContainsIgnoringCase(member.last_name, filterText) ||
           ContainsIgnoringCase(member.full_name, filterText);
}

bool CClinicWaitingRoomSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Comparing source rows keeps the model's order when the proxy sorts.
    return left.row() < right.row();
}

QModelIndex CClinicWaitingRoomSortFilterModel::FindVisit(const std::string& platformIdentifier,
                                                         const std::string& visitId) const {
    for (int p = 0; p < rowCount(); ++p) {
        const QModelIndex platformIndex = index(p, 0);
        const auto platform = platformIndex.data().value<clinicPlatformPtr_t>();
        if (!platform || !platform->platform || platform->platform->name != platformIdentifier) continue;
        for (int v = 0; v < rowCount(platformIndex); ++v) {
            const QModelIndex visitIndex = index(v, 0, platformIndex);
            const auto visit = visitIndex.data().value<clinicVisitPtr_t>();
            if (visit && visit->visit && visit->visit->id == visitId) return visitIndex;
        }
    }
    return {};
}

// A patient may have several visits; the first in row order, platform by platform, is returned.
QModelIndex CClinicWaitingRoomSortFilterModel::FindVisitByZumiId(const std::string& zumiid) const {
    for (int p = 0; p < rowCount(); ++p) {
        const QModelIndex platformIndex = index(p, 0);
        for (int v = 0; v < rowCount(platformIndex); ++v) {
            const QModelIndex visitIndex = index(v, 0, platformIndex);
            const auto visit = visitIndex.data().value<clinicVisitPtr_t>();
            if (visit && visit->visit && visit->visit->member && visit->visit->member->zumiid == zumiid)
                return visitIndex;
        }
    }
    return {};
}

int CClinicWaitingRoomSortFilterModel::VisibleVisitCount() const {
    int count = 0;
    // rowCount is the proxy's, so visits the filter rejects are not counted, while those under a
    // collapsed platform are.
    for (int p = 0; p < rowCount(); ++p) count += rowCount(index(p, 0));
    return count;
}

// --- view -----------------------------------------------------------------------------------

ClinicVisitListView::ClinicVisitListView(QWidget* parent) : QTreeView(parent) {
    delegate_ = new CClinicVisitListItemDelegate(this);
    setItemDelegate(delegate_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ClinicVisitListView::ShowContextMenu);
}

void ClinicVisitListView::ShowContextMenu(const QPoint&) {}

void ClinicVisitListView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    // Expanding only on the first show leaves platforms the user has since collapsed as they are.
    if (!expandedOnce_) {
        expandedOnce_ = true;
        expandAll();
    }
    updateGeometries();
}

void ClinicVisitListView::ChooseRoot() {
    if (!model()) return;
    // With exactly one platform its visits become the top rows and its own header row disappears;
    // with none or several, the invisible root shows the platforms.
    const QModelIndex root = model()->rowCount() == 1 ? model()->index(0, 0) : QModelIndex();
    if (root != rootIndex()) setRootIndex(root);
}

void ClinicVisitListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base class must take in the new rows first, as expanding and hiding below refer to them.
    QTreeView::rowsInserted(parent, start, end);
    ChooseRoot();
    if (!model()) return;
    if (parent.isValid()) {
        // The model already counts the new rows, so equality means the parent was empty before:
        // rows 0 to 2 with a count of 3 are its first children. Later additions leave the
        // expansion state alone.
        if (model()->rowCount(parent) == end - start + 1) {
            expand(parent);
            if (!parent.parent().isValid()) setRowHidden(parent.row(), QModelIndex(), false);
        }
        return;
    }
    for (int row = start; row <= end; ++row) expand(model()->index(row, 0));
    // A platform arrives without visits and is hidden until the branch above sees its first ones.
    for (int row = 0; row < model()->rowCount(); ++row)
        setRowHidden(row, QModelIndex(), model()->rowCount(model()->index(row, 0)) == 0);
}

void ClinicVisitListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    bool selectedGoes = false;
    // The selection has to be checked before the base class runs, because that may change it.
    if (selectionModel())
        for (const QModelIndex& selected : selectionModel()->selectedRows(0))
            if (selected.parent() == parent && selected.row() >= start && selected.row() <= end) selectedGoes = true;
    // The rows are still in the model at this point, so a count equal to the number being removed
    // means the platform is about to become empty.
    if (parent.isValid() && model() && !parent.parent().isValid() && model()->rowCount(parent) == end - start + 1)
        setRowHidden(parent.row(), QModelIndex(), true);
    if (selectedGoes && selectionModel()) {
        // When the current row goes, Qt makes a neighbour current and may select it. Blocking the
        // signals keeps listeners from seeing that selection, and clearSelection then drops it.
        // The former blocking state is restored in case it was already set.
        const bool blocked = selectionModel()->blockSignals(true);
        QTreeView::rowsAboutToBeRemoved(parent, start, end);
        selectionModel()->blockSignals(blocked);
        clearSelection();
        return;
    }
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void ClinicVisitListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex under = indexAt(event->position().toPoint());
    // Read before the base class handles the press, which would select the row and make every
    // press look like one on a selected row.
    const bool wasSelected = under.isValid() && selectionModel() && selectionModel()->isSelected(under);
    QTreeView::mousePressEvent(event);
    // Persistent, because rows may be inserted or removed between press and release.
    deselectedByPress_ = wasSelected ? QPersistentModelIndex(under) : QPersistentModelIndex();
    if (wasSelected) selectionModel()->select(under, QItemSelectionModel::Deselect);
}

void ClinicVisitListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    // The view selects a row pressed while selected again on release (kept for dragging);
    // a press on the selected row is to leave nothing selected.
    if (deselectedByPress_.isValid() && selectionModel() && selectionModel()->isSelected(deselectedByPress_))
        selectionModel()->select(deselectedByPress_, QItemSelectionModel::Deselect);
    // Forgotten after each release, so that a later one does not deselect a row from an earlier
    // press.
    deselectedByPress_ = QPersistentModelIndex();
}
