// Tiling and sizing of the video windows: the standard size, the greedy packer over the
// region of placed windows, the shrinking passes, resizing all windows together and the
// corner left to the app-share windows.
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/layout/ZumiLayoutManager.h"

// When fitting, the size before the factor is at least 320 by 240 and meets one of the two
// exactly: 1280x720 becomes 320x180, is too low, and ends as 426x240, while 720x1280 ends as
// 320x568. Without fitting, narrow videos are still widened to 320, but larger ones keep their
// size. A width or height below 1 counts as 320x240.
QSize FitVideoSize(int w, int h, bool fit, float f) {
    if (w < 1 || h < 1) {
        w = 320;
        h = 240;
    } else if (w < 320) {
        h = static_cast<int>(320.0f / static_cast<float>(w) * static_cast<float>(h));
        w = 320;
    }
    if (fit) {
        if (w > 320) {
            h = static_cast<int>(320.0f / static_cast<float>(w) * static_cast<float>(h));
            w = 320;
        }
        // Has to follow the width step, which may have pushed the height under 240; the width can
        // pass 320 again here.
        if (h < 240) {
            w = static_cast<int>(240.0f / static_cast<float>(h) * static_cast<float>(w));
            h = 240;
        }
    }
    return {static_cast<int>(static_cast<float>(w) * f), static_cast<int>(static_cast<float>(h) * f)};
}

// The first key is the edge the mode fills from, the second runs top to bottom or left to right.
// In top mode the points (5,0), (0,10), (0,0) are tried as (0,0), (5,0), (0,10), so gaps near the
// top are used before lower ones. Other mode values sort like top.
void SortCandidatePoints(std::vector<QPoint>& points, int mode) {
    std::sort(points.begin(), points.end(), [mode](const QPoint& a, const QPoint& b) {
        switch (mode) {
            case TileAlongLeft:
                return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
            case TileAlongRight:
                return a.x() != b.x() ? a.x() > b.x() : a.y() < b.y();
            case TileAlongBottom:
                return a.y() != b.y() ? a.y() > b.y() : a.x() < b.x();
            default:
                return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        }
    });
}

namespace {

// The record's rectangle keeps its top-left corner and takes the standard size plus margins.
void SizeLayoutRecord(VideoWindowInfo& record, const QSize& size) {
    // The size factor is already in the content size and the margins are added unscaled: content
    // 426 with margins 8 and 8 gives 442.
    record.geometry.setWidth(record.marginLeft + record.marginRight + size.width());
    record.geometry.setHeight(record.marginTop + record.marginBottom + size.height());
}

// The rectangle of a window of `size` placed at point p, growing in the mode's direction.
QRect PlacedAtPoint(const QPoint& p, const QSize& size, int mode) {
    QRect rect(p, size);
    // QRect corners are inclusive, so the point is the first column or row past the window: at x
    // 1920 a window 442 wide covers 1478 to 1919. A placed window's left or top edge can thus
    // serve unchanged as a candidate for its neighbour.
    if (mode == TileAlongRight) rect.moveRight(p.x() - 1);
    if (mode == TileAlongBottom) rect.moveBottom(p.y() - 1);
    return rect;
}

// Places every visible record greedily at the first free corner; 1 when all fit, else the
// factor by which all windows should shrink.
float PlaceLayoutWindows(QRegion& region, const QRect& area, std::vector<VideoWindowInfo>& records, int mode) {
    // The region has to arrive with a one-pixel seed just outside the area's starting corner,
    // whose own corners give the first window its place. Records are served in order, so the
    // caller's sorting decides who gets the first corners. When a later record fails, earlier ones
    // already hold new positions, but no widget has moved.
    for (VideoWindowInfo& record : records) {
        if (record.hidden) continue;
        std::vector<QPoint> points;
        for (const QRect& r : region) {
            points.emplace_back(r.left(), r.top());
            points.emplace_back(r.right() + 1, r.top());
            points.emplace_back(r.left(), r.bottom() + 1);
            points.emplace_back(r.right() + 1, r.bottom() + 1);
        }
        // Adds the start of a fresh row or column beyond everything placed so far. The bounding
        // box includes the seed pixel outside the area, and the + 1 steps from it back onto the
        // area's edge.
        const QRect b = region.boundingRect();
        switch (mode) {
            case TileAlongLeft: points.emplace_back(b.right() + 1, b.top() + 1); break;
            case TileAlongRight: points.emplace_back(b.left(), b.top() + 1); break;
            case TileAlongBottom: points.emplace_back(b.left() + 1, b.top()); break;
            default: points.emplace_back(b.left() + 1, b.bottom() + 1); break;
        }
        SortCandidatePoints(points, mode);
        bool placed = false;
        for (const QPoint& p : points) {
            const QRect rect = PlacedAtPoint(p, record.geometry.size(), mode);
            if (area.intersected(rect) == rect && !region.intersects(rect)) {
                region += rect;
                record.geometry = rect;
                placed = true;
                break;
            }
        }
        if (!placed) {
            // Compares the area with the extent needed if this window were added beside or below
            // the rest; the - 1 takes out the seed pixel. With an area of 1000x600 and four
            // windows of 442x300 placed, the fifth gives 1000 / 1326 = 0.754 and 600 / 900 =
            // 0.667, and the larger is returned, the milder shrink. A ratio above 1 means that
            // direction has room, so the other one decides.
            const float sx = static_cast<float>(area.width()) / static_cast<float>(b.width() + record.geometry.width() - 1);
            const float sy = static_cast<float>(area.height()) / static_cast<float>(b.height() + record.geometry.height() - 1);
            if (sx > 1.0f) return sy;
            if (sy > 1.0f) return sx;
            return std::max(sx, sy);
        }
    }
    return 1.0f;
}

}  // namespace

void ZumiLayoutManager::ApplyVideoSizes(std::vector<VideoWindowInfo>& records, float factor) {
    for (VideoWindowInfo& record : records)
        SizeLayoutRecord(record, FitVideoSize(record.videoWidth, record.videoHeight, true, factor));
}

void ZumiLayoutManager::TileWindowsPass(std::vector<VideoWindowInfo>& records, int mode, float& factor,
                                        const QRect& area) {
    // Each failing pass shrinks every window and packs again, at most 19 times; when the
    // bound ends the passes nothing is moved but the shrunken factor stays.
    for (int depth = 1; depth < 20 && !records.empty(); ++depth) {
        // Built anew for each pass, because the previous region holds rectangles of the old size.
        QRegion region;
        switch (mode) {
            case TileAlongRight: region = QRegion(area.right() + 1, area.top() - 1, 1, 1); break;
            case TileAlongBottom: region = QRegion(area.left() - 1, area.bottom() + 1, 1, 1); break;
            default: region = QRegion(area.left() - 1, area.top() - 1, 1, 1); break;
        }
        const float r = PlaceLayoutWindows(region, area, records, mode);
        if (r >= 1.0f) {
            // Hidden records took no part in the packing, but their windows also get the geometry
            // their record holds.
            for (const VideoWindowInfo& record : records)
                if (record.window) record.window->setGeometry(record.geometry);
            return;
        }
        // The factor adds up over the passes, and sizes are taken again from the video size, so
        // margins stay unscaled and rounding does not pile up. It refers to the caller's variable,
        // here sizeFactor_, which therefore keeps the shrunken value.
        factor *= r;
        ApplyVideoSizes(records, factor);
    }
}

void ZumiLayoutManager::TileVideoWindows(std::vector<VideoWindowInfo>& records, int mode, float& factor) {
    for (VideoWindowInfo& record : records) {
        // The snapshot was taken while the window was minimised, so its geometry is read again
        // after restoring.
        if (record.window && !record.hidden && record.window->isMinimized()) {
            record.window->showNormal();
            record.geometry = record.window->geometry();
        }
    }
    std::sort(records.begin(), records.end(), TilingOrder);
    const QRect area = GetTilingArea(records);
    // Without a screen nothing can fit, and every pass would shrink the factor to 0.
    if (area.isEmpty()) return;
    ComputeWindowScales(records, factor);
    TileWindowsPass(records, mode, factor, area);
}

void ZumiLayoutManager::p_RetileWindows(int mode) {
    if (mode < 0 || mode > 3) return;
    // Stored before the windows are collected, so the mode also holds for later operations when no
    // window is open now.
    tileMode_ = mode;
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    TileVideoWindows(records, mode, sizeFactor_);
    // The shared pointer keeps the manager alive until the posted call has run.
    auto self = Self();
    QtGUIThread::PostEvent([self] { self->p_RetileAppShareWindows(); });
}

void ZumiLayoutManager::p_guiResizeAllVideoWindows(float g) {
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    if (records.empty()) return;
    float s = sizeFactor_;
    ComputeWindowScales(records, s);
    // Content widths before the resize, for the new factor taken from the first window.
    QRegion region;
    for (VideoWindowInfo& record : records) {
        SizeLayoutRecord(record, FitVideoSize(record.videoWidth, record.videoHeight, true, s));
        if (!record.hidden) region += record.geometry;
    }
    std::sort(records.begin(), records.end(), TilingOrder);
    const QRect area = GetTilingArea(records);
    const QRect b = region.boundingRect();
    // Caps a step that would overshoot the area so that it just fills it: bounding width 1800,
    // area 1920 and step 1.1 would give 1980, so the step becomes 1.067. Within 10 pixels of the
    // edge the step is kept, and the tiling below has to wrap or shrink the windows.
    if (tileMode_ == TileAlongTop || tileMode_ == TileAlongBottom) {
        if (static_cast<int>(static_cast<float>(b.width()) * g) > area.width() && b.width() + 10 < area.width())
            g = static_cast<float>(area.width()) / static_cast<float>(b.width());
    } else {
        if (static_cast<int>(static_cast<float>(b.height()) * g) > area.height() && b.height() + 10 < area.height())
            g = static_cast<float>(area.height()) / static_cast<float>(b.height());
    }
    // Shrinking stops once the factor is below 0.6, though a step from 0.62 may still land under
    // it. Enlarging stays possible.
    if (g < 1.0f && s < 0.6f) return;
    bool first = true;
    for (VideoWindowInfo& record : records) {
        const int width = static_cast<int>(static_cast<float>(record.geometry.width()) * g);
        const int height = static_cast<int>(static_cast<float>(record.geometry.height()) * g);
        // The step scales the whole window including margins, so the content does not grow by
        // exactly g. Content 426 with margins of 16 goes from 442 to 486 at step 1.1, which leaves
        // 470 and a factor of 470 / 426 = 1.103. The old content width must be read before the
        // record is resized below.
        if (first) {
            const float oldContent = static_cast<float>(record.ContentWidth()) / s;
            s = static_cast<float>(width - record.marginLeft - record.marginRight) / oldContent;
            first = false;
        }
        record.geometry.setSize(QSize(width, height));
        if (record.window) record.window->setGeometry(record.geometry);
    }
    // Stored first, because the tiling takes the member by reference and may lower it further.
    sizeFactor_ = s;
    TileVideoWindows(records, tileMode_, sizeFactor_);
}

void ZumiLayoutManager::SetEqualWindowSizes(bool on) {
    equalSizes_ = on;
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    if (records.empty()) return;
    ComputeWindowScales(records, sizeFactor_);
    for (VideoWindowInfo& record : records) {
        // Only a remote window at factor exactly 1 with equal sizes off escapes fitting, so a
        // 1280x720 video is sized in full here instead of as 426x240.
        const bool fit = record.isLocal || sizeFactor_ != 1.0f || on;
        SizeLayoutRecord(record, FitVideoSize(record.videoWidth, record.videoHeight, fit, sizeFactor_));
    }
    TileVideoWindows(records, tileMode_, sizeFactor_);
}

void ZumiLayoutManager::ResetWindowSizes() {
    // Exactly 1 matters, since SetEqualWindowSizes compares against it. Windows keep their
    // top-left corner here and are not tiled again.
    sizeFactor_ = 1.0f;
    std::vector<VideoWindowInfo> records = CollectVideoWindows();
    ComputeWindowScales(records, 1.0f);
    for (VideoWindowInfo& record : records) {
        SizeLayoutRecord(record, FitVideoSize(record.videoWidth, record.videoHeight, record.isLocal || equalSizes_, 1.0f));
        if (record.window) record.window->setGeometry(record.geometry);
    }
}

// Picks a corner of the first screen away from where the mode starts filling. As right() and
// bottom() are inclusive, one pixel stays free there: with columns 0 to 1919 and width 800, x is
// 1119 and the last column used is 1918.
QPoint ZumiLayoutManager::AppShareCornerPoint(int mode, int w, int h) {
    const std::vector<LayoutScreen> screens = Screens();
    const QRect a = screens.empty() ? QRect() : screens.front().available;
    switch (mode) {
        case TileAlongTop: return {a.right() - w, a.bottom() - h};
        case TileAlongLeft: return {a.right() - w, a.top()};
        case TileAlongRight:
        case TileAlongBottom: return a.topLeft();
        default: return {0, 0};
    }
}

void ZumiLayoutManager::p_RetileAppShareWindows() {
    if (!appShare_) return;
    // Reads the mode stored at the time of the call and changes positions only; several windows
    // anchor at the same corner.
    for (const auto& [id, window] : appShare_())
        if (window) window->move(AppShareCornerPoint(tileMode_, window->width(), window->height()));
}

void ZumiLayoutManager::p_TileAppShareWindow(int id) {
    QWidget* found = nullptr;
    if (appShare_)
        for (const auto& [windowId, window] : appShare_())
            if (windowId == id) found = window;
    // An id that is not in the list moves nothing.
    const QPoint corner = AppShareCornerPoint(tileMode_, found ? found->width() : 0, found ? found->height() : 0);
    if (found) found->move(corner);
}
