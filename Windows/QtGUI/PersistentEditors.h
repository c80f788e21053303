#pragma once
// Views that keep one persistent editor per painted row close the editors of rows scrolled
// out of the viewport with this sweep.
#include <QPersistentModelIndex>
#include <set>

class QAbstractItemView;

// Closes and forgets the editors of rows above the viewport's top row or below its bottom row
// (the last row when the bottom is empty); nothing happens when no row is at the top.
void CloseEditorsOutsideViewport(QAbstractItemView* view, std::set<QPersistentModelIndex>& open);
