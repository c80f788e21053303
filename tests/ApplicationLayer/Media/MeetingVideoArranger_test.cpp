// Where each video goes: the tile view's grid and the meeting window's arrangement, with the
// sizes a window really has, and the sizes that leave nothing to divide.
#include "ApplicationLayer/Media/MeetingVideoArranger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const UID kBob{"bob", "zumi.example", "desk"};
const UID kCarol{"carol", "zumi.example", "desk"};
const UID kDave{"dave", "zumi.example", "desk"};
const UID kErin{"erin", "zumi.example", "desk"};
const UID kMe{"alice", "zumi.example", "desk"};

MeetingVideoItem Remote(const UID& user, const std::string& name, uint8_t feed = 0, int w = 640, int h = 480) {
    MeetingVideoItem item;
    item.user = user;
    item.name = name;
    item.feed = feed;
    item.videoWidth = w;
    item.videoHeight = h;
    return item;
}

MeetingVideoItem Local(int w = 640, int h = 480) {
    MeetingVideoItem item = Remote(kMe, "me", 0, w, h);
    item.local = true;
    return item;
}

const ZumiRect* RectOf(const std::vector<MeetingVideoItem>& items, const std::string& name, uint8_t feed = 0) {
    for (const auto& i : items)
        if (i.name == name && i.feed == feed) return &i.rect;
    return nullptr;
}

TEST(VideoTileGrid, OneVideoFillsTheViewInsideTheSpacing) {
    std::vector<VideoTile> tiles{{"a", {}}};
    int w = 640, h = 480;
    LayoutVideosByPreferedWidth(12, w, h, tiles, 320, 4.0f / 3.0f, 1);
    EXPECT_EQ(tiles[0].rect, (ZumiRect{1, 1, 639, 479}));
    EXPECT_EQ(h, 480);
}

TEST(VideoTileGrid, TilesGoInDescendingTextOrderAndALastShortRowIsCentred) {
    std::vector<VideoTile> tiles{{"a", {}}, {"c", {}}, {"b", {}}};
    int w = 800, h = 600;
    LayoutVideosByPreferedWidth(12, w, h, tiles, 320, 4.0f / 3.0f, 4);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].sortText, "c");
    EXPECT_EQ(tiles[1].sortText, "b");
    EXPECT_EQ(tiles[2].sortText, "a");
    // Two per row: the third alone, centred under the first two.
    EXPECT_EQ(tiles[0].rect.top, tiles[1].rect.top);
    EXPECT_GT(tiles[2].rect.top, tiles[0].rect.bottom);
    const int rowMiddle = (tiles[0].rect.left + tiles[1].rect.right) / 2;
    EXPECT_NEAR((tiles[2].rect.left + tiles[2].rect.right) / 2, rowMiddle, 1);
    for (const auto& t : tiles) {
        EXPECT_GE(t.rect.left, 0);
        EXPECT_LE(t.rect.right, 800);
        EXPECT_LE(t.rect.bottom, 600);
    }
}

TEST(VideoTileGrid, AGridTallerThanTheViewMakesItScrollAndOneThatFitsLeavesIt) {
    std::vector<VideoTile> many(12, VideoTile{"x", {}});
    int w = 320, h = 240;
    LayoutVideosByPreferedWidth(12, w, h, many, 320, 4.0f / 3.0f, 1);
    EXPECT_GT(h, 240);
    for (const auto& t : many) EXPECT_LE(t.rect.bottom, h);
    std::vector<VideoTile> two(2, VideoTile{"x", {}});
    w = 1280, h = 720;
    LayoutVideosByPreferedWidth(12, w, h, two, 320, 4.0f / 3.0f, 4);
    EXPECT_EQ(h, 720);
}

TEST(MeetingVideoArrangement, LayoutsWithTheirSizes) {
    struct Row {
        const char* name;
        int w, h;
        bool pip;
        std::vector<MeetingVideoItem> items;
        std::vector<std::pair<std::string, ZumiRect>> expect;  // name (feed 1 written "name+1")
        int mainHeight;                                       // -1: not written
        int outW, outH;
    };
    std::vector<Row> rows = {
        {"a single remote", 1280, 720, false, {Remote(kBob, "bob")}, {{"bob", {0, 0, 1280, 720}}}, 720, 1280, 720},
        {"a single local", 800, 600, false, {Local()}, {{"me", {0, 0, 800, 600}}}, 600, 800, 600},
        {"the extra camera's stage",
         1280,
         720,
         false,
         {Remote(kBob, "bob"), Remote(kBob, "bob", 1), Local()},
         {{"bob+1", {0, 0, 960, 720}}, {"bob", {960, 0, 1280, 240}}, {"me", {960, 240, 1280, 480}}},
         -1,
         1280,
         720},
        {"picture in picture, landscape",
         1920,
         1080,
         true,
         {Remote(kBob, "bob"), Local()},
         {{"bob", {0, 0, 1920, 1080}}, {"me", {1516, 50, 1900, 338}}},
         1080,
         1920,
         1080},
        {"picture in picture, portrait",
         1280,
         720,
         true,
         {Remote(kBob, "bob"), Local(480, 640)},
         {{"bob", {0, 0, 1280, 720}}, {"me", {1152, 50, 1260, 194}}},
         720,
         1280,
         720},
        {"side by side",
         1280,
         720,
         false,
         {Remote(kBob, "bob"), Local()},
         {{"bob", {32, 0, 992, 720}}, {"me", {992, 0, 1248, 192}}},
         720,
         1280,
         720},
        {"stacked",
         600,
         900,
         false,
         {Remote(kBob, "bob"), Local()},
         {{"bob", {0, 135, 600, 585}}, {"me", {180, 585, 420, 765}}},
         450,
         600,
         900},
        {"four in a grid",
         1280,
         720,
         false,
         {Remote(kBob, "bob"), Remote(kCarol, "carol"), Remote(kDave, "dave"), Remote(kErin, "erin")},
         {{"bob", {160, 0, 640, 360}},
          {"carol", {640, 0, 1120, 360}},
          {"dave", {160, 360, 640, 720}},
          {"erin", {640, 360, 1120, 720}}},
         360,
         1280,
         720},
        {"five in a grid",
         1280,
         720,
         false,
         {Remote(kBob, "bob"), Remote(kCarol, "carol"), Remote(kDave, "dave"), Remote(kErin, "erin"), Local()},
         {{"bob", {1, 41, 427, 360}}, {"dave", {853, 41, 1279, 360}}, {"erin", {214, 360, 640, 679}}},
         319,
         1280,
         720},
        {"three at the float aspect",
         800,
         600,
         false,
         {Remote(kBob, "bob"), Remote(kCarol, "carol"), Local()},
         {{"bob", {0, 1, 400, 300}}, {"carol", {400, 1, 800, 300}}, {"me", {200, 300, 600, 599}}},
         299,
         800,
         600},
    };
    // The stage's neighbours: at exactly 640 wide or 480 high the same videos go to the grid.
    for (const auto& [w, h] : {std::pair{640, 720}, std::pair{1280, 480}}) {
        std::vector<MeetingVideoItem> items{Remote(kBob, "bob"), Remote(kBob, "bob", 1), Local()};
        MeetingVideoArranger arranger;
        int W = w, H = h, main = -1;
        arranger.Arrange(W, H, items, main, false);
        EXPECT_NE(*RectOf(items, "bob", 1), (ZumiRect{0, 0, w - 320, h})) << w << "x" << h;
        EXPECT_NE(main, -1);
    }
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingVideoArranger arranger;
        int w = row.w, h = row.h, main = -1;
        arranger.Arrange(w, h, row.items, main, row.pip);
        EXPECT_EQ(main, row.mainHeight);
        EXPECT_EQ(w, row.outW);
        EXPECT_EQ(h, row.outH);
        for (const auto& [name, rect] : row.expect) {
            const bool extra = name.size() > 2 && name.substr(name.size() - 2) == "+1";
            const ZumiRect* got = RectOf(row.items, extra ? name.substr(0, name.size() - 2) : name, extra ? 1 : 0);
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(*got, rect) << name << " at " << got->left << "," << got->top << "," << got->right << ","
                                  << got->bottom;
        }
    }
}

TEST(MeetingVideoArrangement, SevenVideosInASmallAreaScrollInTwoColumns) {
    std::vector<MeetingVideoItem> items;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int i = 0; i < 7; ++i) items.push_back(Remote(UID(names[i], "zumi.example", "desk"), names[i]));
    MeetingVideoArranger arranger;
    int w = 320, h = 240, main = 0;
    arranger.Arrange(w, h, items, main, false);
    EXPECT_EQ(w, 308);
    EXPECT_EQ(h, 460);
    EXPECT_EQ(main, 115);
    EXPECT_EQ(*RectOf(items, "a"), (ZumiRect{0, 0, 154, 115}));
    EXPECT_EQ(*RectOf(items, "g"), (ZumiRect{77, 345, 231, 460}));
    // Only the first two rows show at the top; touching the bottom edge counts.
    MarkVisibleVideos(320, 240, items, 0);
    for (const auto& i : items) EXPECT_EQ(i.visible, i.rect.top <= 240) << i.name;
    // Scrolled by 230: the first row is gone, the second's bottom edge touches the view.
    MarkVisibleVideos(320, 240, items, 230);
    EXPECT_FALSE(items[0].visible);
    EXPECT_TRUE(items[2].visible);
    EXPECT_TRUE(items[6].visible);
}

// When not every video fits, the dominant speaker leads its group; while all fit, names alone
// order the remote videos.
TEST(MeetingVideoArrangement, TheDominantSpeakerLeadsOnlyWhenNotEveryVideoFits) {
    MeetingVideoArranger::Speakers speakers{{kErin}, kErin};
    MeetingVideoArranger arranger([&] { return speakers; });
    std::vector<MeetingVideoItem> items{Remote(kBob, "bob"), Remote(kCarol, "carol"), Remote(kErin, "erin"), Local()};
    std::vector<MeetingVideoItem*> order;
    for (auto& i : items) order.push_back(&i);
    arranger.OrderVideos(order, 8);
    EXPECT_EQ(order[0]->name, "bob");
    EXPECT_EQ(order[2]->name, "erin");
    EXPECT_EQ(order[3]->name, "me");
    arranger.OrderVideos(order, 2);
    EXPECT_EQ(order[0]->name, "erin");
    EXPECT_EQ(order[1]->name, "bob");
    EXPECT_EQ(order[3]->name, "me");
    EXPECT_EQ(arranger.PreviousSpeakerOrder(), std::vector<UID>{kErin});
    // A front entry leads whatever is spoken.
    items[1].front = true;
    arranger.OrderVideos(order, 2);
    EXPECT_EQ(order[0]->name, "carol");
}

// Sizes that leave nothing to divide: empty rectangles, no division by them.
TEST(MeetingVideoArrangement, EmptyAreasZeroOrNonFiniteSizesWriteEmptyRectangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        int w, h;
        float aspect;
        int videoW, videoH;
    } rows[] = {{0, 0, 4.0f / 3.0f, 640, 480},  {0, 480, 4.0f / 3.0f, 640, 480}, {640, -5, 4.0f / 3.0f, 640, 480},
                {640, 480, 0.0f, 0, 480},       {640, 480, -1.0f, 640, -480},    {640, 480, nan, 640, 0},
                {640, 480, inf, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " aspect " + std::to_string(row.aspect));
        for (size_t n : {1u, 2u, 7u}) {
            std::vector<VideoTile> tiles(n, VideoTile{"x", {1, 2, 3, 4}});
            int w = row.w, h = row.h;
            LayoutVideosByPreferedWidth(12, w, h, tiles, 320, row.aspect, 1);
            if (row.w <= 0 || row.h <= 0 || !(row.aspect > 0) || !std::isfinite(row.aspect))
                for (const auto& t : tiles) EXPECT_EQ(t.rect, ZumiRect{});
        }
        std::vector<MeetingVideoItem> pair{Remote(kBob, "bob", 0, row.videoW, row.videoH), Local(row.videoW, row.videoH)};
        pair[0].rect = pair[1].rect = {1, 2, 3, 4};
        MeetingVideoArranger arranger;
        int w = row.w, h = row.h, main = -1;
        arranger.Arrange(w, h, pair, main, row.w % 2 == 0);
        if (row.w <= 0 || row.h <= 0 || row.videoW <= 0 || row.videoH <= 0) {
            EXPECT_EQ(pair[0].rect, ZumiRect{});
            EXPECT_EQ(pair[1].rect, ZumiRect{});
        }
    }
}

}  // namespace

// The gallery's tiles are visible when they meet the band on screen; a tile that only touches
// it (right and bottom edges are outside the tile) is not, and an empty view shows nothing.
TEST(MeetingVideoArrangement, TilesMeetingTheShownBandAreVisible) {
    const struct {
        const char* what;
        ZumiRect rect;
        int width, height, scroll;
        bool visible;
    } cases[] = {
        {"inside", {10, 10, 110, 90}, 320, 240, 0, true},
        {"below the view", {0, 240, 100, 320}, 320, 240, 0, false},
        {"scrolled into view", {0, 240, 100, 320}, 320, 240, 100, true},
        {"scrolled out above", {0, 0, 100, 100}, 320, 240, 100, false},
        {"its bottom row on screen", {0, 0, 100, 101}, 320, 240, 100, true},
        {"right of the view", {320, 0, 400, 80}, 320, 240, 0, false},
        {"empty tile", {50, 50, 50, 50}, 320, 240, 0, false},
        {"empty view", {0, 0, 100, 100}, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        std::vector<VideoWindowLayoutRecord> tiles(1);
        tiles[0].rect = c.rect;
        tiles[0].visible = !c.visible;
        MarkVisibleVideoTiles(c.width, c.height, tiles, c.scroll);
        EXPECT_EQ(tiles[0].visible, c.visible) << c.what;
    }
}
