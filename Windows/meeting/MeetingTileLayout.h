#pragma once
// The grid of the main meeting window: one rectangle per docked feed or dialing tile inside
// the window's video area. Pure, so the rules are checked without a window.
#include <QRect>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

// One rectangle request. Dialing tiles come first, then the docked video windows.
struct VideoLayoutEntry {
    uint64_t userId = 0;
    int32_t feedId = 0;
    int32_t videoWidth = 320;
    int32_t videoHeight = 240;
    bool local = false;
    bool topMost = false;
    std::string title;
    int32_t acceptRejectShown = 0;
    int32_t windowId = -1;
    QRect result;  // filled by the layout
    int32_t reserved = 0;
};

struct MeetingTileLayoutResult {
    QSize contentSize;  // taller than the area when the rows must scroll
    int tileHeight = 0;
};

// Cells of equal size, as many columns as give the pictures the most area; every picture
// keeps its video's proportions and is centred in its cell. Rows never get lower than
// kMinCellHeight: more feeds than fit make the content scroll. Picture in picture (full
// screen with one remote feed): the remote fills the area, the own videos sit small in the
// bottom right corner over it.
class MeetingTileLayout {
public:
    static constexpr int kGap = 4;
    static constexpr int kMinCellHeight = 120;
    static constexpr int kPipWidthPercent = 22;

    static MeetingTileLayoutResult Layout(QSize area, std::vector<VideoLayoutEntry>& entries, bool pictureInPicture);
    // The largest rectangle of the video's proportions inside the cell, centred.
    static QRect FitPicture(const QRect& cell, int videoWidth, int videoHeight);
};
