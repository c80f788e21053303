#pragma once
// The grid of the merged meeting window's tiles: equal tiles of one aspect ratio, as wide as
// the preferred width suggests, growing downwards (and scrolling) when they do not fit. Pure,
// so its rules are checked without widgets.
#include <string>
#include <vector>

struct TileLayoutItem {
    std::string id;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Gives every item a rectangle; `height` grows to the grid's height when the grid is taller
// than the area (never shrinks). Items are placed row by row in descending order of their id.
void LayoutTilesByPreferedWidth(int scrollBarAllowance, int width, int& height, std::vector<TileLayoutItem>& items,
                                int preferredWidth, float aspectRatio, int spacing);
