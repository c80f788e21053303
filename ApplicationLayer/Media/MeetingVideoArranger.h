#pragma once
// Where each video of a meeting goes: a grid of equal tiles by a preferred width (the tile
// view), and the meeting window's arrangement (one video, an extra camera's stage, one remote
// with the local video, or a grid whose order puts the dominant speakers first when not every
// video fits). Pure geometry over the caller's entries; sizes that leave nothing to divide (an
// empty area, a size or aspect of 0, negative or not finite) write empty rectangles.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

struct ZumiRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ZumiRect&) const = default;
};

// The rectangle at `corner` of the size, each pair of edges in order.
ZumiRect MakeRect(int32_t x, int32_t y, int32_t width, int32_t height);

struct VideoTile {
    std::string sortText;
    ZumiRect rect;
};

// The tile view's grid: every tile gets its rectangle; `height` grows when the grid must
// scroll.
void LayoutVideosByPreferedWidth(int scrollBarWidth, int& width, int& height, std::vector<VideoTile>& tiles,
                                 int preferredWidth, float aspect, int spacing);

struct MeetingVideoItem {
    UID user;  // null for a dialing tile
    uint8_t feed = 0;
    int videoWidth = 320, videoHeight = 240;
    bool local = false;
    bool onTop = false;
    std::string name;
    bool front = false;
    int windowId = -1;
    ZumiRect rect;
    bool visible = false;
};

class MeetingVideoArranger {
public:
    // The conference's speakers: the recent dominant ones and the current one (null for none).
    struct Speakers {
        std::set<UID> recent;
        UID dominant;
    };
    using SpeakerSource = std::function<Speakers()>;
    explicit MeetingVideoArranger(SpeakerSource speakers = {}) : speakers_(std::move(speakers)) {}

    // Writes every entry's rectangle; may change the size (the grid scrolls); returns the main
    // video's height through `mainHeight` (not written for the extra camera's stage).
    void Arrange(int& width, int& height, std::vector<MeetingVideoItem>& items, int& mainHeight,
                 bool pictureInPicture);
    // Sorts in place; `capacity` is the number of tiles that fit without scrolling.
    void OrderVideos(std::vector<MeetingVideoItem*>& items, int capacity);
    const std::vector<UID>& PreviousSpeakerOrder() const { return previousSpeakers_; }

private:
    SpeakerSource speakers_;
    std::vector<UID> previousSpeakers_;
};

// Tiles of one size, `perRow` to a row, each row centred; tiles touch.
void PlaceVideoRows(const std::vector<MeetingVideoItem*>& items, const ZumiRect& area, int tileWidth, int tileHeight,
                    int perRow);
// Marks the entries that show (touching counts) in the visible area scrolled by `scrollY`.
void MarkVisibleVideos(int width, int height, std::vector<MeetingVideoItem>& items, int scrollY);

// One record of the video windows' layout list: a window laid out in the meeting window's
// gallery, its rectangle in the gallery's coordinates (right and bottom exclusive), and whether
// it meets the part of the gallery on screen. An excluded record asks nothing of the bridge
// (the own video).
struct VideoWindowLayoutRecord {
    bool excluded = false;
    int windowId = -1;
    ZumiRect rect;
    bool visible = false;
};

// Sets each record's visible flag: its rectangle meets the band of the gallery that a view of
// `width` x `height` shows when scrolled down by `scrollY`. An empty view shows nothing.
void MarkVisibleVideoTiles(int width, int height, std::vector<VideoWindowLayoutRecord>& tiles, int scrollY);
