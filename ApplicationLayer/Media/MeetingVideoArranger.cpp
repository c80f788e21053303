/*
 * Computes the rectangles of video tiles for a tile view and for a meeting window, and marks which
 * of them are in sight. Both grids run ColumnSearch and RowSearch, take the result with the larger
 * tiles, and fall back to a grid taller than the window when neither search fits. Arrange picks
 * among a single video, a stage with a side column, a pair and the grid, using OrderVideos for the
 * order and PlaceVideoRows for the positions. OrderVideos remembers the speakers' places between
 * calls so that tiles do not jump about. Sizes passed by reference may come back changed to the
 * content's size, so visibility is marked after the layout.
 */
#include "ApplicationLayer/Media/MeetingVideoArranger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "Tools/Windows/ZumiUtf.h"

namespace {

// The grid's tile aspect, 4/3 as a float, used widened to double.
constexpr double kGridAspect = double(4.0f / 3.0f);
// The column's tiles have the grid's 4/3 shape at a fixed size.
constexpr int kColumnWidth = 320, kColumnTileHeight = 240;
// The smallest tile the searches may lead to; it caps their columns and rows. A 1280 by 720 window
// allows 8 columns and 6 rows.
constexpr int kGridMinWidth = 160, kGridMinHeight = 120;
constexpr int kScrollBarAllowance = 12;

// A value of floating arithmetic as an int: truncated; what lies outside the int range (or is
// not a number) reads as 0, so no conversion overflows.
int Trunc(double v) {
    if (!std::isfinite(v) || v >= double(std::numeric_limits<int>::max()) ||
        v <= double(std::numeric_limits<int>::min()))
        return 0;
    return int(v);
}

// A size that can be divided by and into: both sides positive.
bool Usable(int width, int height) { return width > 0 && height > 0; }
// The finite test matters because infinity is greater than 0 and would otherwise pass.
bool Usable(double aspect) { return std::isfinite(aspect) && aspect > 0; }

// Used when no layout can be computed, so that rectangles from an earlier call do not linger.
template <class Items>
void ClearRects(Items& items) {
    for (auto& item : items) item.rect = {};
}

struct Grid {
    int cols = 0, rows = 0;
};

// The column and row searches both Parts' grids share: the fewest columns (or rows) whose
// tiles of aspect `aspect` hold n videos in the area.
std::optional<Grid> ColumnSearch(int n, int maxRows, int maxCols, double f, bool atLeastOne) {
    // f is the tile aspect over the area aspect, so cols * f is how many rows fit when cols tiles
    // span the width. With f = 0.75 and n = 4, two columns fit 1 row (2 videos) and three fit 2
    // rows (6 videos), giving 3 by 2.
    int prev = Trunc(f);
    for (int cols = 1;;) {
        if (prev > maxRows) return std::nullopt;
        const int fit = Trunc(cols * f);
        prev = fit;
        // atLeastOne counts a row even where less than a full one fits. With f = 0.4 and n = 2 it
        // accepts two columns; without it the search goes on to three.
        if ((atLeastOne ? std::max(1, fit) : fit) * cols >= n) return Grid{cols, (n + cols - 1) / cols};
        if (++cols > maxCols) return std::nullopt;
    }
}

std::optional<Grid> RowSearch(int n, int maxRows, int maxCols, double f, bool atLeastOne) {
    // The mirror of ColumnSearch: rows / f is how many columns fit when the rows fill the height.
    // With f = 0.75 and n = 4, one row fits 1 column and two rows fit 2, giving 2 by 2 where the
    // column search gives 3 by 2.
    if (!(maxCols >= 1 / f)) return std::nullopt;
    for (int rows = 1; rows <= maxRows; ++rows) {
        const double q = rows / f;
        const int fit = Trunc(q);
        if ((atLeastOne ? std::max(1, fit) : fit) * rows >= n) return Grid{(n + rows - 1) / rows, rows};
        if (!(maxCols >= q)) break;
    }
    return std::nullopt;
}

}  // namespace

ZumiRect MakeRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    // A negative size is turned round instead of producing an inverted rectangle: x = 10 with
    // width = -4 gives left 6 and right 10.
    ZumiRect r{x, y, x + width, y + height};
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

// ---- The tile view's grid ----

void LayoutVideosByPreferedWidth(int scrollBarWidth, int& W, int& H, std::vector<VideoTile>& tiles,
                                 int preferredWidth, float x, int s) {
    if (tiles.empty()) return;
    // The spacing must leave room on both sides of the shorter dimension, hence the comparison of
    // twice s with it.
    if (!Usable(W, H) || !Usable(double(x)) || s < 0 || s * 2 >= std::min(W, H)) {
        ClearRects(tiles);
        return;
    }
    const int n = int(tiles.size());
    if (n == 1) {
        // The single tile takes the full width inside the margins, or the full height if that is
        // too tall. With 800 by 400, s = 10 and an aspect of 4/3, 585 exceeds 380, so the tile
        // becomes 506 by 380.
        int w = std::max(0, W - 2 * s);
        int h = Trunc(w / x);
        if (h > H - 2 * s) {
            h = H - 2 * s;
            w = Trunc(h * x);
        }
        tiles[0].rect = MakeRect((W - w) / 2, (H - h) / 2, w, h);
        return;
    }
    // Each value is kept at 1 or more because all of them are used as divisors or as search
    // limits.
    const int pw = std::max(1, std::min(preferredWidth + s, W - s));
    const int th = std::max(1, Trunc(pw / x));
    const int maxRows = std::max(1, H / th), maxCols = std::max(1, W / pw);
    const double f = double(x) / double(float(W) / float(H));
    const auto byCols = ColumnSearch(n, maxRows, maxCols, f, true);
    const auto byRows = RowSearch(n, maxRows, maxCols, f, true);
    int cols = 0, rows = 0, widthUsed = 0, gridHeight = 0, tileWidth = 0, tileHeight = 0;
    if (!byCols && !byRows) {
        // Neither search found a grid, so the columns follow the preferred width and the height
        // may exceed H.
        cols = std::min(maxCols, n);
        rows = int(std::ceil(float(n) / float(cols)));
        tileWidth = W / cols;
        tileHeight = Trunc(tileWidth / x);
        gridHeight = tileHeight * rows;
        widthUsed = W;
        if (gridHeight > H) {
            // The grid is measured again with the scroll bar's width taken off. The narrower width
            // is used only if the grid still overflows then; otherwise the bar itself would be
            // what made it necessary.
            const int narrower = std::max(1, W - scrollBarWidth);
            const int h = Trunc((narrower / cols) / x);
            gridHeight = h * rows;
            widthUsed = gridHeight > H ? narrower : W;
        }
        tileWidth = widthUsed / cols;
        tileHeight = Trunc(tileWidth / x);
    } else {
        Grid g = byCols ? *byCols : *byRows;
        if (byCols && byRows) {
            // The grid whose tiles come out larger; the columns' on a tie.
            const auto area = [&](const Grid& c) {
                // Works out the tile size a grid would give: full width first, then limited by the
                // height if its rows do not fit.
                int w = Trunc(double(W - s) / c.cols), h = Trunc(w / x);
                if (h * c.rows > H - s) {
                    h = Trunc(double(H - s) / c.rows);
                    w = Trunc(h * x);
                }
                return int64_t(w) * h;
            };
            g = area(*byCols) >= area(*byRows) ? *byCols : *byRows;
        }
        cols = g.cols;
        rows = g.rows;
        widthUsed = W - s;
        gridHeight = H - s;
        tileWidth = (W - s) / cols;
        tileHeight = Trunc(tileWidth / x);
    }
    const int cellHeight = gridHeight / rows;
    // Checked here because cellHeight is the divisor of the next line.
    if (cellHeight <= 0 || tileWidth <= 0) {
        ClearRects(tiles);
        return;
    }
    // The aspect of the room one tile has. Wider than x means the height limits the tile,
    // otherwise the width does.
    const float q = float((widthUsed - s) / cols - s) / float(cellHeight);
    if (q > x) {
        // When the grid overflows, the height derived from the column width is kept, since the
        // content may scroll.
        if (byCols || byRows) tileHeight = cellHeight;
        tileWidth = Trunc(tileHeight * x);
    } else {
        tileHeight = Trunc(tileWidth / x);
    }
    // Sorts the caller's own vector, in descending sortText. std::sort is not stable, so tiles
    // with equal texts may change places.
    std::sort(tiles.begin(), tiles.end(), [](const VideoTile& a, const VideoTile& b) { return a.sortText > b.sortText; });
    // Placed with the spacing between the tiles and at the edges.
    const int tw = tileWidth - s, tht = tileHeight - s;
    // The rows really filled, which can be fewer than the grid's rows.
    const int r = int(std::ceil(float(n) / float(cols)));
    int top = 0;
    // Centred vertically only when everything fits; otherwise the first row starts at the spacing,
    // so that its top can be reached by scrolling.
    if (gridHeight >= s + (tht + s) * r) top = (gridHeight - (tht * r + s * (r - 1))) / 2;
    top += s;
    size_t i = 0;
    for (int y = top; i < tiles.size(); y += tht + s) {
        // The last row may hold fewer tiles and is centred by itself: five tiles in three columns
        // end in a row of two.
        const int k = std::min(int(tiles.size() - i), cols);
        int left = (widthUsed - s * (k - 1) - tw * k) / 2;
        for (int c = 0; c < k; ++c, ++i, left += tw + s) tiles[i].rect = MakeRect(left, y, tw, tht);
    }
    // H is only ever raised, to tell the caller the content's height; W is left as given.
    if (gridHeight > H) H = gridHeight;
}

// ---- The meeting window ----

void PlaceVideoRows(const std::vector<MeetingVideoItem*>& items, const ZumiRect& area, int tileWidth, int tileHeight,
                    int perRow) {
    // perRow must be positive, as it is the divisor of the row-end test below.
    if (items.empty() || perRow <= 0) return;
    const int width = area.right - area.left;
    // The left edge of a row follows from the videos still to place. With seven videos, three per
    // row and tiles of 320 in an area of 960, the last row holds one and starts 320 from the left.
    const auto rowLeft = [&](size_t remaining) {
        return area.left + (width - tileWidth * std::min(int(remaining), perRow)) / 2;
    };
    int x = rowLeft(items.size()), y = area.top;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->rect = {x, y, x + tileWidth, y + tileHeight};
        x += tileWidth;
        if ((i + 1) % size_t(perRow) == 0) {
            x = rowLeft(items.size() - i - 1);
            y += tileHeight;
        }
    }
}

void MarkVisibleVideos(int W, int H, std::vector<MeetingVideoItem>& items, int s) {
    // min and max keep the range in order even for a negative W or H. The comparisons include the
    // edges, so with s = 200 a video whose bottom is exactly 200 still counts as visible.
    const int left = std::min(0, W), right = std::max(0, W);
    const int top = std::min(s, s + H), bottom = std::max(s, s + H);
    for (auto& item : items)
        item.visible = item.rect.left <= right && item.rect.right >= left && item.rect.top <= bottom &&
                       item.rect.bottom >= top;
}

// Sorts items for display and stores the resulting order of the recent speakers for the next call.
// capacity is how many videos can be seen at once; speaking affects the order only when there are
// more than that.
void MeetingVideoArranger::OrderVideos(std::vector<MeetingVideoItem*>& items, int capacity) {
    // A working copy: the pruning below does not reach the provider's data. Without a callback
    // nobody counts as speaking.
    Speakers speakers = speakers_ ? speakers_() : Speakers{};
    std::set<UID> users;
    for (const auto* item : items) users.insert(item->user);
    // Counts the pinned videos of users who are not recent speakers. They stand in front of the
    // speakers but are absent from previousSpeakers_, so they must be added to a remembered place.
    int lead = 0;
    for (const auto* item : items)
        if ((item->front || item->onTop) && !speakers.recent.count(item->user)) ++lead;
    // Drops speakers who have no video here. erase returns the next position, since the erased
    // iterator cannot be advanced.
    for (auto it = speakers.recent.begin(); it != speakers.recent.end();)
        it = users.count(*it) ? std::next(it) : speakers.recent.erase(it);
    std::map<UID, size_t> firstPlace;
    // emplace keeps the first entry, so a user with several feeds is known by the foremost.
    for (size_t i = 0; i < previousSpeakers_.size(); ++i) firstPlace.emplace(previousSpeakers_[i], i);
    const int n = int(items.size());
    const auto leadsAsDominant = [&](const UID& user) {
        if (speakers.dominant.IsNull() || user != speakers.dominant) return false;
        auto at = firstPlace.find(user);
        // The dominant speaker is moved ahead only if out of sight last time. With capacity 4 and
        // lead 1, a remembered place of 2 gives 3 and nothing moves, while 3 gives 4 and the
        // speaker goes first.
        return at == firstPlace.end() || int(at->second) + lead >= capacity;
    };
    const auto less = [&](const MeetingVideoItem* a, const MeetingVideoItem* b) {
        if (a->front != b->front) return a->front;
        if (a->onTop != b->onTop) return a->onTop;
        // Returning b->local puts the local videos behind the remote ones.
        if (a->local != b->local) return b->local;
        // Feeds of one user stay in feed order; it also settles the comparison before the speaker
        // rules, which work per user.
        if (a->user == b->user) return a->feed < b->feed;
        if (n > capacity) {
            const bool da = leadsAsDominant(a->user), db = leadsAsDominant(b->user);
            if (da != db) return da;
            const bool ra = speakers.recent.count(a->user) > 0, rb = speakers.recent.count(b->user) > 0;
            if (ra != rb) return ra;
            if (ra && rb) {
                auto pa = firstPlace.find(a->user), pb = firstPlace.find(b->user);
                const bool ia = pa != firstPlace.end(), ib = pb != firstPlace.end();
                // A speaker with no remembered place goes before those who had one; those already
                // known keep their order among themselves.
                if (ia != ib) return !ia;
                if (ia && pa->second != pb->second) return pa->second < pb->second;
            }
        }
        return Utf8ICompare(a->name.c_str(), b->name.c_str()) < 0;
    };
    std::sort(items.begin(), items.end(), less);
    previousSpeakers_.clear();
    // Must follow the sort, as the places stored are the ones just assigned.
    for (const auto* item : items)
        if (speakers.recent.count(item->user)) previousSpeakers_.push_back(item->user);
}

// Picks a layout by the number of local and remote videos and writes the rectangles into items,
// whose own order is left alone. W and H change only in the grid, where they become the content's
// size.
void MeetingVideoArranger::Arrange(int& W, int& H, std::vector<MeetingVideoItem>& items, int& mainHeight,
                                   bool pictureInPicture) {
    if (items.empty()) return;
    if (!Usable(W, H)) {
        ClearRects(items);
        mainHeight = 0;
        return;
    }
    int locals = 0, remotes = 0;
    std::set<UID> remoteUsers;
    for (const auto& item : items) {
        if (item.local) {
            ++locals;
        } else {
            ++remotes;
            remoteUsers.insert(item.user);
        }
    }
    const int n = locals + remotes;
    if (n == 1) {
        items[0].rect = {0, 0, W, H};
        mainHeight = H;
        return;
    }
    // One remote user with several feeds. The width limit leaves the stage more than 320 beside
    // the column.
    if (remoteUsers.size() == 1 && remotes > 1 && n <= 3 && W > 640 && H > 480) {
        std::vector<MeetingVideoItem*> column;
        MeetingVideoItem* stage = nullptr;
        for (auto& item : items) {
            // The first remote video with a non-zero feed takes the stage; all others go to the
            // column.
            if (!stage && !item.local && item.feed != 0)
                stage = &item;
            else
                column.push_back(&item);
        }
        if (stage) stage->rect = {0, 0, W - kColumnWidth, H};
        OrderVideos(column, (W / kColumnWidth) * (H / kColumnTileHeight));
        PlaceVideoRows(column, {W - kColumnWidth, 0, W, H}, kColumnWidth, kColumnTileHeight, 1);
        return;
    }
    if (remotes == 1 && locals == 1) {
        MeetingVideoItem* remote = nullptr;
        MeetingVideoItem* local = nullptr;
        // There is exactly one of each here, so both pointers are set after the loop.
        for (auto& item : items) (item.local ? local : remote) = &item;
        // All four sizes serve as divisors, directly or through the aspects, so one unusable size
        // clears both rectangles.
        if (!Usable(local->videoWidth, local->videoHeight) || !Usable(remote->videoWidth, remote->videoHeight)) {
            ClearRects(items);
            mainHeight = 0;
            return;
        }
        const double a = double(local->videoWidth) / local->videoHeight;
        if (pictureInPicture) {
            remote->rect = {0, 0, W, H};
            mainHeight = H;
            int iw = 0, ih = 0;
            // The longer side of the inset is a fifth of the matching window side. In 1280 by 720
            // a 640 by 480 local video becomes 256 by 192, placed from (1004, 50) to (1260, 242).
            if (local->videoWidth > local->videoHeight) {
                iw = Trunc(W * 0.2f);
                ih = Trunc(iw / a);
            } else {
                ih = Trunc(H * 0.2f);
                iw = Trunc(ih * a);
            }
            local->rect = {W - iw - 20, 50, W - 20, 50 + ih};
            return;
        }
        const double b = double(remote->videoWidth) / remote->videoHeight;
        const bool landscape = local->videoWidth > local->videoHeight;
        const int minWidth = landscape ? 160 : 120, minHeight = landscape ? 120 : 213;
        int lw = 0, lh = 0;
        // The local video gets a fifth of the window's longer side, raised to the minimum if
        // needed, then shrunk by its aspect if the other side would overflow.
        if (W > H) {
            lw = W / 5;
            if (lw < minWidth) lw = std::min(W, minWidth);
            lh = Trunc(lw / a);
            if (lh > H) {
                lh = H;
                lw = Trunc(H * a);
            }
        } else {
            lh = H / 5;
            if (lh < minHeight) lh = std::min(H, minHeight);
            lw = Trunc(lh * a);
            if (lw > W) {
                lw = W;
                lh = Trunc(W / a);
            }
        }
        // Two candidates for the remote video: above the local one, using the height left over,
        // and beside it, using the width left over.
        int sh = H - lh, sw = Trunc(sh * b);
        if (sw > W) {
            sw = W;
            sh = Trunc(W / b);
        }
        int bw = W - lw, bh = Trunc(bw / b);
        if (bh > H) {
            bh = H;
            bw = Trunc(H * b);
        }
        // The larger area wins, a tie going to side by side. In 1280 by 720 with two 640 by 480
        // videos, stacking gives 704 by 528 and side by side 960 by 720, so the remote starts at x
        // = 32 and the local at 992. The areas are compared in 64 bits.
        if (int64_t(sw) * sh > int64_t(bw) * bh) {
            mainHeight = sh;
            const int y0 = (H - sh - lh) / 2;
            remote->rect = MakeRect((W - sw) / 2, y0, sw, sh);
            local->rect = MakeRect((W - lw) / 2, y0 + sh, lw, lh);
        } else {
            mainHeight = bh;
            const int x0 = (W - bw - lw) / 2, y0 = (H - bh) / 2;
            remote->rect = MakeRect(x0, y0, bw, bh);
            local->rect = MakeRect(x0 + bw, y0, lw, lh);
        }
        return;
    }
    // The grid.
    const double x = kGridAspect;
    const int maxRows = std::max(1, H / kGridMinHeight), maxCols = std::max(1, W / kGridMinWidth);
    const double f = x / double(float(W) / float(H));
    const auto byCols = ColumnSearch(n, maxRows, maxCols, f, false);
    const auto byRows = RowSearch(n, maxRows, maxCols, f, false);
    int cols = 0, rows = 0, tileWidth = 0, tileHeight = 0, sizeW = W, sizeH = H;
    if (!byCols && !byRows) {
        cols = std::min(maxCols, n);
        rows = int(std::ceil(float(n) / float(cols)));
        tileHeight = Trunc((W / cols) / x);
        if (tileHeight * rows > H) {
            const int h = Trunc(((W - kScrollBarAllowance) / cols) / x);
            // Height grows and width shrinks only if the grid overflows even with the scroll bar's
            // room removed; until then the window size stands.
            if (h * rows > H) {
                sizeW = W - kScrollBarAllowance;
                sizeH = h * rows;
            }
        }
        tileWidth = sizeW / cols;
        tileHeight = Trunc(tileWidth / x);
    } else {
        Grid g = byCols ? *byCols : *byRows;
        if (byCols && byRows) {
            const auto area = [&](const Grid& c) {
                // For four videos in 1280 by 720, the 3 by 2 grid gives tiles of 426 by 319 and
                // the 2 by 2 grid 480 by 360, so the latter is taken.
                int w = W / c.cols, h = Trunc(w / x);
                if (h * c.rows > H) {
                    h = H / c.rows;
                    w = Trunc(h * x);
                }
                return int64_t(w) * h;
            };
            g = area(*byCols) >= area(*byRows) ? *byCols : *byRows;
        }
        cols = g.cols;
        rows = g.rows;
        tileWidth = W / cols;
        tileHeight = Trunc(tileWidth / x);
        if (tileHeight * rows > H) {
            tileHeight = H / rows;
            tileWidth = Trunc(tileHeight * x);
        }
    }
    // Guards the divisions by the tile size below, and clears stale rectangles.
    if (tileWidth <= 0 || tileHeight <= 0 || sizeW <= 0) {
        ClearRects(items);
        mainHeight = 0;
        return;
    }
    mainHeight = tileHeight;
    std::vector<MeetingVideoItem*> order;
    for (auto& item : items) order.push_back(&item);
    // Capacity counts the whole tiles in the window itself, so it is computed before W and H take
    // the content's size.
    OrderVideos(order, (H / tileHeight) * (W / tileWidth));
    // Content taller than the window starts at the top; otherwise the rows are centred.
    const int top = sizeH > H ? 0 : (sizeH - tileHeight * rows) / 2;
    PlaceVideoRows(order, {0, top, sizeW, sizeH}, tileWidth, tileHeight, cols);
    W = sizeW;
    H = sizeH;
}

void MarkVisibleVideoTiles(int width, int height, std::vector<VideoWindowLayoutRecord>& tiles, int scrollY) {
    // The edges are exclusive here, unlike in MarkVisibleVideos: a tile that merely touches the
    // view is hidden. The test for a non-empty rectangle also hides tiles that the layout cleared.
    for (auto& tile : tiles)
        tile.visible = width > 0 && height > 0 && tile.rect.right > tile.rect.left && tile.rect.bottom > tile.rect.top &&
                       tile.rect.left < width && tile.rect.right > 0 && tile.rect.top < scrollY + height &&
                       tile.rect.bottom > scrollY;
}
