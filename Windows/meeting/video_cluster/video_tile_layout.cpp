#include "Windows/meeting/video_cluster/video_tile_layout.h"

#include <map>

#include "ApplicationLayer/Media/MeetingVideoArranger.h"

// The tile view's grid is the media manager's: the same rules the meeting's other layouts
// follow, its tiles ordered by their ids as sort texts.
void LayoutTilesByPreferedWidth(int scrollBarAllowance, int width, int& height, std::vector<TileLayoutItem>& items,
                                int preferredWidth, float aspectRatio, int spacing) {
    if (items.empty()) return;
    std::vector<VideoTile> tiles;
    tiles.reserve(items.size());
    for (const TileLayoutItem& item : items) tiles.push_back({item.id, {}});
    int w = width;
    LayoutVideosByPreferedWidth(scrollBarAllowance, w, height, tiles, preferredWidth, aspectRatio, spacing);
    // The layout puts its tiles in their order: each goes back to the item of its id.
    std::map<std::string, ZumiRect> placed;
    for (const VideoTile& tile : tiles) placed[tile.sortText] = tile.rect;
    for (TileLayoutItem& item : items) {
        const ZumiRect& r = placed[item.id];
        item.x1 = r.left;
        item.y1 = r.top;
        item.x2 = r.right;
        item.y2 = r.bottom;
    }
}
