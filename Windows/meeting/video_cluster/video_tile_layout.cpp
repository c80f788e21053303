#include "Windows/meeting/video_cluster/video_tile_layout.h"

#include <algorithm>
#include <cmath>

namespace {

struct Fit {
    int w = 0;
    int h = 0;
};

// The largest rectangle of the ratio inside w x h.
Fit FitRatio(int w, int h, float ratio) {
    if (w <= 0 || h <= 0 || ratio <= 0.f) return {};
    Fit f{w, static_cast<int>(std::lround(w / ratio))};
    if (f.h > h) f = {static_cast<int>(std::lround(h * ratio)), h};
    return {std::max(0, f.w), std::max(0, f.h)};
}

}  // namespace

void LayoutTilesByPreferedWidth(int scrollBarAllowance, int width, int& height, std::vector<TileLayoutItem>& items,
                                int preferredWidth, float aspectRatio, int spacing) {
    if (items.empty()) return;
    if (aspectRatio <= 0.f) aspectRatio = 4.f / 3.f;
    const int W = std::max(0, width);
    const int H = std::max(0, height);
    std::vector<TileLayoutItem*> order;
    for (auto& item : items) order.push_back(&item);
    std::sort(order.begin(), order.end(), [](const TileLayoutItem* a, const TileLayoutItem* b) { return a->id > b->id; });
    const int n = static_cast<int>(order.size());

    if (n == 1) {
        const Fit f = FitRatio(W - 2 * spacing, H - 2 * spacing, aspectRatio);
        TileLayoutItem& item = *order.front();
        item.x1 = (W - f.w) / 2;
        item.y1 = (H - f.h) / 2;
        item.x2 = item.x1 + f.w;
        item.y2 = item.y1 + f.h;
        return;
    }

    // Columns that give the tiles the most area inside the view, no wider than the view.
    int bestCols = 1;
    Fit best;
    for (int cols = 1; cols <= n; ++cols) {
        const int rows = (n + cols - 1) / cols;
        const int cellW = (W - spacing) / cols;
        const int cellH = (H - spacing) / rows;
        const Fit f = FitRatio(cellW - spacing, cellH - spacing, aspectRatio);
        if (f.w * f.h > best.w * best.h) {
            best = f;
            bestCols = cols;
        }
    }

    int cols = bestCols;
    Fit tile = best;
    int gridH = 0;
    // Tiles much narrower than the preferred width: keep about that width and let the grid
    // grow downwards, leaving room for the scroll bar.
    const int guide = std::min(preferredWidth + spacing, std::max(1, W - spacing));
    if (tile.w < guide / 2) {
        const int usable = std::max(1, W - scrollBarAllowance - spacing);
        cols = std::clamp(usable / std::max(1, guide), 1, n);
        const int cellW = usable / cols;
        tile.w = std::max(1, cellW - spacing);
        tile.h = std::max(1, static_cast<int>(std::lround(tile.w / aspectRatio)));
    }
    const int rows = (n + cols - 1) / cols;
    gridH = rows * (tile.h + spacing) + spacing;
    const int gridW = cols * (tile.w + spacing) + spacing;
    const int left = std::max(0, (W - gridW) / 2);
    const int top = gridH >= H ? 0 : (H - gridH) / 2;
    for (int i = 0; i < n; ++i) {
        TileLayoutItem& item = *order[i];
        const int r = i / cols;
        const int c = i % cols;
        item.x1 = left + spacing + c * (tile.w + spacing);
        item.y1 = top + spacing + r * (tile.h + spacing);
        item.x2 = item.x1 + tile.w;
        item.y2 = item.y1 + tile.h;
    }
    if (gridH > height) height = gridH;
}
