/*
 * Places each video of a meeting by writing a rectangle into its entry, and returns the size of
 * the whole content. Layout takes the picture in picture path or the grid path, and both get a
 * usable video size from VideoOf and pass it to FitPicture. The grid path first tries column
 * counts and scores them, then places the entries with the best one. Nothing is kept between
 * calls, so the result depends on the arguments alone.
 */
#include "Windows/meeting/MeetingTileLayout.h"

#include <algorithm>
#include <cmath>

namespace {
// A size that is not known yet counts as 320x240, which also keeps the divisions by width and
// height below away from zero.
QSize VideoOf(const VideoLayoutEntry& entry) {
    if (entry.videoWidth < 1 || entry.videoHeight < 1) return QSize(320, 240);
    return QSize(entry.videoWidth, entry.videoHeight);
}
}  // namespace

QRect MeetingTileLayout::FitPicture(const QRect& cell, int videoWidth, int videoHeight) {
    if (videoWidth < 1 || videoHeight < 1 || cell.isEmpty()) return QRect(cell.topLeft(), QSize(0, 0));
    // Width-bound or height-bound, whichever is tighter; the other side follows in integers.
    int width = cell.width();
    // With a 400x200 cell and a 320x240 video the height comes to 300, which is too tall, so it
    // becomes 200 and the width 267, placed 66 pixels from the cell's left edge.
    int height = static_cast<int>(std::lround(static_cast<double>(width) * videoHeight / videoWidth));
    if (height > cell.height()) {
        height = cell.height();
        width = static_cast<int>(std::lround(static_cast<double>(height) * videoWidth / videoHeight));
        width = std::min(width, cell.width());
    }
    return QRect(cell.x() + (cell.width() - width) / 2, cell.y() + (cell.height() - height) / 2, width, height);
}

MeetingTileLayoutResult MeetingTileLayout::Layout(QSize area, std::vector<VideoLayoutEntry>& entries,
                                                  bool pictureInPicture) {
    MeetingTileLayoutResult result;
    const int width = std::max(area.width(), 1);
    const int height = std::max(area.height(), 1);
    result.contentSize = QSize(width, height);
    const int n = static_cast<int>(entries.size());
    if (n == 0) return result;

    const int remotes = static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                                       [](const VideoLayoutEntry& e) { return !e.local; }));
    // With no remote feed, or with several, the flag has no effect and the grid is used.
    if (pictureInPicture && remotes == 1) {
        // The own videos sit in the bottom right corner of the remote picture itself.
        QRect remote(0, 0, width, height);
        // The remote goes first because the own videos are placed from its fitted picture, not
        // from the area.
        for (auto& entry : entries)
            if (!entry.local) {
                const QSize video = VideoOf(entry);
                remote = entry.result = FitPicture(QRect(0, 0, width, height), video.width(), video.height());
            }
        const int pipWidth = std::max(remote.width() * kPipWidthPercent / 100, 40);
        // QRect::right() is x + width - 1, hence the + 1. In a 1280x720 area with a 16:9 remote, a
        // 4:3 own video is 281x211 at (995, 505), and the next one ends at 991.
        int right = remote.right() + 1 - kGap;
        for (auto& entry : entries) {
            if (!entry.local) continue;
            const QSize video = VideoOf(entry);
            const int pipHeight = std::min(
                static_cast<int>(std::lround(static_cast<double>(pipWidth) * video.height() / video.width())),
                remote.height() - 2 * kGap);
            entry.result = QRect(right - pipWidth, remote.bottom() + 1 - kGap - pipHeight, pipWidth, pipHeight);
            right -= pipWidth + kGap;
        }
        result.tileHeight = height;
        return result;
    }

    // Choose the column count that gives the pictures the most area.
    int bestColumns = 1;
    double bestArea = -1;
    // Two 4:3 videos in 800x600 give 392x294 pictures in one column and 394x296 in two, so two
    // columns win.
    for (int columns = 1; columns <= n; ++columns) {
        const int rows = (n + columns - 1) / columns;
        const int cellWidth = (width - kGap * (columns + 1)) / columns;
        int cellHeight = (height - kGap * (rows + 1)) / rows;
        // More columns only make the cells narrower, so no later count can fit either.
        if (cellWidth < 1) break;
        cellHeight = std::max(cellHeight, kMinCellHeight);
        double total = 0;
        for (const auto& entry : entries) {
            const QSize video = VideoOf(entry);
            const QRect picture = FitPicture(QRect(0, 0, cellWidth, cellHeight), video.width(), video.height());
            total += static_cast<double>(picture.width()) * picture.height();
        }
        // Scrolling hides feeds: a grid that needs it counts only what the area shows.
        const int contentHeight = kGap + rows * (cellHeight + kGap);
        if (contentHeight > height) total *= static_cast<double>(height) / contentHeight;
        // The margin lets the smaller column count win a tie.
        if (total > bestArea + 0.5) {
            bestArea = total;
            bestColumns = columns;
        }
    }
    const int columns = bestColumns;
    const int rows = (n + columns - 1) / columns;
    const int cellWidth = std::max((width - kGap * (columns + 1)) / columns, 1);
    const int cellHeight = std::max((height - kGap * (rows + 1)) / rows, kMinCellHeight);
    const int contentHeight = std::max(height, kGap + rows * (cellHeight + kGap));
    // Rows are centred vertically when they fit, and the last row horizontally.
    const int top = contentHeight > height ? kGap : (height - rows * cellHeight - (rows - 1) * kGap) / 2;
    for (int index = 0; index < n; ++index) {
        const int row = index / columns;
        const int column = index % columns;
        // Five entries in three columns leave two for the last row, which is centred by its own
        // width.
        const int inRow = row == rows - 1 ? n - row * columns : columns;
        const int rowWidth = inRow * cellWidth + (inRow - 1) * kGap;
        const int left = (width - rowWidth) / 2;
        const QRect cell(left + column * (cellWidth + kGap), top + row * (cellHeight + kGap), cellWidth, cellHeight);
        const QSize video = VideoOf(entries[index]);
        entries[index].result = FitPicture(cell, video.width(), video.height());
    }
    result.contentSize = QSize(width, contentHeight);
    result.tileHeight = cellHeight;
    return result;
}
