#include "Windows/QtGUI/PersistentEditors.h"

#include <QAbstractItemView>

void CloseEditorsOutsideViewport(QAbstractItemView* view, std::set<QPersistentModelIndex>& open) {
    if (!view || !view->model()) return;
    const QRect r = view->viewport()->contentsRect();
    const QModelIndex first = view->indexAt(r.topLeft());
    if (!first.isValid()) return;
    QModelIndex last = view->indexAt(r.bottomLeft());
    if (!last.isValid()) last = view->model()->index(view->model()->rowCount() - 1, 0);
    for (auto it = open.begin(); it != open.end();) {
        if (!it->isValid()) {
            it = open.erase(it);
        } else if (it->row() < first.row() || it->row() > last.row()) {
            view->closePersistentEditor(*it);
            it = open.erase(it);
        } else {
            ++it;
        }
    }
}
