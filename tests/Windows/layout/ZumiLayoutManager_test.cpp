/*
 * Drives the layout manager without real video: plain widgets stand for the windows, a fake source
 * answers its questions about them, and the screens are a list that each test can change. A test
 * opens windows, calls one of the manager's operations directly and compares the resulting
 * rectangles with exact numbers. The fixture starts the manager with settings in a temporary
 * directory, and a restart gives a new manager over whatever settings_ then holds. The sorting,
 * size and rule geometry functions are tested alone, without a manager.
 */
#include "Windows/layout/ZumiLayoutManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/SecretBox.h"
#include "../QtGUI/QtTestApplication.h"

namespace fs = std::filesystem;

namespace {

// The first rectangle is the whole screen, the second the part windows may use. They differ on the
// primary screen, 1040 against 1080 high, so a test can tell which one was used: saved patterns
// take the first, tiling the second. kSecond begins where the primary ends, at x = 1920.
const LayoutScreen kPrimary{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
const LayoutScreen kSecond{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};

// What Open needs for one window. The video size is separate from the start rectangle, because the
// manager derives its sizes from the video and not from where the window happens to be.
struct FakeLayoutWindow {
    std::string title;
    bool local = false;
    bool aux = false;
    QSize video;  // empty: not known
    QRect start;
};

// Answers the manager from plain maps and keeps what the manager reports back. The maps are public
// so that a test can change an answer between two calls, such as a video that turns to another
// shape.
class FakeLayoutSource : public ZumiLayoutWindowSource {
public:
    std::vector<LayoutWindowEntry> VideoWindows() override { return entries; }
    // An empty size counts as unknown just like a missing id, so a window opened without a video
    // size gives no answer here.
    std::optional<QSize> VideoSize(int id) override {
        auto it = videos.find(id);
        if (it == videos.end() || it->second.isEmpty()) return std::nullopt;
        return it->second;
    }
    // Appended rather than stored by id, so a test sees the order of the calls and any repeats.
    void SetMerged(int id, bool merged) override { mergedCalls.emplace_back(id, merged); }
    std::string WindowName(int id) override { return names.count(id) ? names[id] : std::string(); }
    bool IsSizeInitialised(int id) override { return initialised.count(id) > 0; }
    // Having an entry is what marks a window as initialised. Tests clear the map to make a window
    // new again.
    void MarkSizeInitialised(int id, int width, int height) override { initialised[id] = QSize(width, height); }

    std::vector<LayoutWindowEntry> entries;
    std::map<int, QSize> videos;
    std::vector<std::pair<int, bool>> mergedCalls;
    std::map<int, std::string> names;
    std::map<int, QSize> initialised;
};

class LayoutManagerTest : public QtTest {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumi-layout-test.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        root_ = tmpl;
        fs::create_directories(root_ / "env");
        // Has to come before the settings are made and loaded, so that their key file lies in this
        // test's own directory.
        zplat::SetSecretKeyFileForTesting((root_ / "keys" / "secretbox.key").string());
        runtime_.userName = "alice";
        settings_ = MakeSettings();
        StartManager();
    }
    void TearDown() override {
        // Asks for the running instance instead of using manager_, which is still null if SetUp
        // failed early. The manager works on bare pointers to the widgets and the settings, so it
        // is stopped before either is destroyed.
        if (auto manager = ZumiLayoutManager::Instance()) manager->StopService();
        windows_.clear();
        settings_.reset();
        zplat::SetSecretKeyFileForTesting("");
        fs::remove_all(root_);
    }
    // Always reads from the same root_, so a second call after a Flush sees what the first
    // settings wrote, as a new process would. The short save delay keeps background saves from
    // slowing the tests.
    std::unique_ptr<ZumiConfigUser> MakeSettings() {
        auto user = std::make_unique<ZumiConfigUser>(
            runtime_, [this] { return root_.string(); }, [this] { return (root_ / "env").string(); });
        user->saveDelayMs = 10;
        user->Load();
        return user;
    }
    void StartManager() {
        ZumiLayoutManager::StartService();
        manager_ = ZumiLayoutManager::Instance();
        ASSERT_TRUE(manager_);
        // Each manager gets a new source, so recorded calls and size marks do not carry over a
        // restart.
        source_ = std::make_shared<FakeLayoutSource>();
        manager_->SetWindowSource(source_);
        manager_->SetSettings(settings_.get());
        // The list is read at each call, so assigning screens_ is all it takes to plug a screen in
        // or out.
        manager_->SetScreenSource([this] { return screens_; });
    }
    // The old manager is stopped and released before the next one is started. The new one receives
    // the current settings_, so a test that replaces the settings does it before calling this.
    void RestartManager() {
        manager_->StopService();
        manager_.reset();
        StartManager();
    }
    // Shows the windows and hands them to the manager in the given order.
    void Open(const std::vector<FakeLayoutWindow>& list) {
        // The entries hold bare widget pointers, so they are cleared before the widgets they point
        // to. Names, size marks and merge calls are left alone: a test that opens windows twice
        // has to reset those itself.
        source_->entries.clear();
        windows_.clear();
        // Ids follow the order of the list: the window at index i has id 100 + i.
        int id = 100;
        for (const FakeLayoutWindow& w : list) {
            auto widget = std::make_unique<QWidget>();
            widget->show();
            widget->setGeometry(w.start);  // after show: a first show may shift the window
            source_->entries.push_back({id, widget.get(), QString::fromStdString(w.title), w.local, w.aux, {}});
            source_->videos[id] = w.video;
            windows_.push_back(std::move(widget));
            ++id;
        }
    }
    QRect GeometryOf(size_t index) const { return windows_[index]->geometry(); }

    ZumiRuntimeSettings runtime_;
    fs::path root_;
    std::unique_ptr<ZumiConfigUser> settings_;
    std::shared_ptr<ZumiLayoutManager> manager_;
    std::shared_ptr<FakeLayoutSource> source_;
    std::vector<LayoutScreen> screens_{kPrimary};
    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST(LayoutStandardSize, FitsToTheStandardWidthAndHeight) {
    // With fit, the video is scaled until it just covers 320 x 240, by the larger of the two
    // ratios, and fractions are cut off. 1280 x 720 takes 240 / 720 and becomes 426 x 240, while
    // the upright 240 x 320 takes 320 / 240 and becomes 320 x 426. Without fit it keeps its own
    // size, but 160 x 120 is raised to the standard one. An unknown size gives the standard size,
    // and the factor is applied on top: 640 x 480 at 1.15 is 736 x 552.
    struct Case {
        int w, h;
        bool fit;
        float f;
        QSize expected;
    } cases[] = {
        {640, 480, true, 1.0f, {320, 240}},   {1280, 720, false, 1.0f, {1280, 720}},
        {1280, 720, true, 1.0f, {426, 240}},  {160, 120, false, 1.0f, {320, 240}},
        {0, 0, false, 1.0f, {320, 240}},      {640, 480, true, 0.5f, {160, 120}},
        {240, 320, true, 1.0f, {320, 426}},   {640, 480, false, 1.15f, {736, 552}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FitVideoSize(c.w, c.h, c.fit, c.f)) << c.w << "x" << c.h << " fit " << c.fit;
}

TEST(LayoutOrdering, LocalMainThenLocalAuxThenOthersByTitle) {
    std::vector<VideoWindowInfo> records(4);
    records[0].title = "zed";
    records[1].title = "Bob";
    records[1].geometry = QRect(0, 0, 100, 100);
    records[2].title = "aux";
    records[2].isLocal = records[2].isAux = true;
    records[3].title = "me";
    records[3].isLocal = true;
    std::vector<VideoWindowInfo> byLayout = records;
    std::sort(byLayout.begin(), byLayout.end(), LayoutOrder);
    std::vector<std::string> titles;
    for (const auto& r : byLayout) titles.push_back(r.title);
    EXPECT_EQ((std::vector<std::string>{"me", "aux", "Bob", "zed"}), titles);
    // Now zed is larger than Bob, so size and title disagree and tiling has to let size decide.
    // The local windows have no geometry at all and still come first, so size counts only among
    // the others.
    records[0].geometry = QRect(0, 0, 200, 200);  // larger window first when tiling
    std::sort(records.begin(), records.end(), TilingOrder);
    titles.clear();
    for (const auto& r : records) titles.push_back(r.title);
    EXPECT_EQ((std::vector<std::string>{"me", "aux", "zed", "Bob"}), titles);
}

// Each row: screens, mode, the windows as opened, and where each one must end up.
TEST_F(LayoutManagerTest, TilingGoldenTable) {
    // The local window's 640 x 480 video is tiled at 320 x 240, as local windows are fitted to the
    // standard size. The two remote ones reach the same size because their videos already have it.
    const FakeLayoutWindow me{"me", true, false, {640, 480}, {500, 500, 320, 240}};
    const FakeLayoutWindow bob{"bob", false, false, {320, 240}, {50, 50, 320, 240}};
    const FakeLayoutWindow carol{"carol", false, false, {320, 240}, {90, 90, 320, 240}};
    struct Case {
        const char* name;
        std::vector<LayoutScreen> screens;
        int mode;
        std::vector<FakeLayoutWindow> windows;
        std::vector<QRect> expected;
        float factor;
    };
    FakeLayoutWindow meOnSecond = me;
    // Only the local window starts on the second screen, yet all three are expected there: the
    // tiling area follows the local window.
    meOnSecond.start.moveTo(2000, 100);
    std::vector<FakeLayoutWindow> seven;
    std::vector<QRect> sevenPlaced;
    for (int i = 0; i < 7; ++i) {
        seven.push_back({"p" + std::to_string(i), false, false, {640, 480}, {10 * i, 10 * i, 640, 480}});
        // Three 640-wide windows fill a row of 1920 and two rows of 480 fit into 1040, so the
        // seventh has no place. At a factor of 0.75 the standard 320 x 240 becomes 240 x 180, and
        // seven of those take 1680 pixels, less than one row.
        sevenPlaced.push_back(QRect(240 * i, 0, 240, 180));
    }
    // The windows are opened as carol, bob, me but tiled as me, bob, carol: local first, then by
    // title as the sizes are equal. Along the right the tiles start at 1920 - 320 = 1600, along
    // the bottom at 1040 - 240 = 800, measured from the work area and not the full screen.
    const std::vector<Case> cases = {
        {"top", {kPrimary}, TileAlongTop, {carol, bob, me}, {{0, 0, 320, 240}, {320, 0, 320, 240}, {640, 0, 320, 240}}, 1.0f},
        {"left", {kPrimary}, TileAlongLeft, {carol, bob, me}, {{0, 0, 320, 240}, {0, 240, 320, 240}, {0, 480, 320, 240}}, 1.0f},
        {"right", {kPrimary}, TileAlongRight, {carol, bob, me},
         {{1600, 0, 320, 240}, {1600, 240, 320, 240}, {1600, 480, 320, 240}}, 1.0f},
        {"bottom", {kPrimary}, TileAlongBottom, {carol, bob, me},
         {{0, 800, 320, 240}, {320, 800, 320, 240}, {640, 800, 320, 240}}, 1.0f},
        {"second screen", {kPrimary, kSecond}, TileAlongTop, {carol, bob, meOnSecond},
         {{1920, 0, 320, 240}, {2240, 0, 320, 240}, {2560, 0, 320, 240}}, 1.0f},
        {"first screen of two", {kPrimary, kSecond}, TileAlongLeft, {carol, bob, me},
         {{0, 0, 320, 240}, {0, 240, 320, 240}, {0, 480, 320, 240}}, 1.0f},
        // A seventh 640 x 480 window does not fit the third row: everything shrinks by
        // 1920 / (1921 + 640 - 1) and is fitted to the standard size, then fits in one row.
        {"shrink", {kPrimary}, TileAlongTop, seven, sevenPlaced, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager for each row, as the size factor and the mode of the row before would
        // otherwise shift the result.
        RestartManager();
        screens_ = c.screens;
        Open(c.windows);
        manager_->p_RetileWindows(c.mode);
        EXPECT_EQ(c.mode, manager_->TileMode());
        EXPECT_FLOAT_EQ(c.factor, manager_->SizeFactor());
        // The expected list is in the order me, bob, carol (or p0...p6): find each by title.
        std::vector<QRect> got;
        std::vector<std::string> order = {"me", "bob", "carol"};
        if (c.windows.size() == 7) order = {"p0", "p1", "p2", "p3", "p4", "p5", "p6"};
        for (const std::string& title : order)
            for (size_t i = 0; i < c.windows.size(); ++i)
                if (c.windows[i].title == title) got.push_back(GeometryOf(i));
        EXPECT_EQ(c.expected, got);
        // Checked besides the exact numbers, so that a mistake in the table itself, such as
        // overlapping tiles, is caught as well.
        const QRect area = manager_->GetTilingArea(manager_->CollectVideoWindows());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(area.contains(got[i])) << i;
            for (size_t j = i + 1; j < got.size(); ++j) EXPECT_FALSE(got[i].intersects(got[j])) << i << " " << j;
        }
    }
}

TEST_F(LayoutManagerTest, RetileRefusesAnUnknownModeAndNeedsWindowsAndAScreen) {
    // Left is set first so that a refused mode can be told from one that was reset to the start
    // value. The mode is taken over even though there is no window to tile.
    manager_->p_RetileWindows(TileAlongLeft);
    manager_->p_RetileWindows(4);
    EXPECT_EQ(TileAlongLeft, manager_->TileMode());
    EXPECT_FALSE(manager_->ApplyWindowsLayout());
    // Without any screen the windows stay as they are and keep their size factor.
    screens_.clear();
    Open({{"me", true, false, {640, 480}, {50, 60, 320, 240}}});
    manager_->p_RetileWindows(TileAlongTop);
    EXPECT_EQ(QRect(50, 60, 320, 240), GeometryOf(0));
    EXPECT_FLOAT_EQ(1.0f, manager_->SizeFactor());
    // With no windows there is nothing to describe, so saving must not add an entry with an empty
    // pattern.
    source_->entries.clear();
    manager_->p_SaveWindowsLayout();
    std::lock_guard<std::recursive_mutex> g(settings_->lock);
    EXPECT_TRUE(settings_->savedLayout.empty());
}

TEST_F(LayoutManagerTest, PatternGroupsAuxWindowsAndSortsLaterGroups) {
    // Two people share the video size 1280 x 720, and only zoe has an aux window beside hers. Her
    // two windows form one group, so four windows give three groups.
    Open({{"zoe", false, false, {1280, 720}, {700, 0, 400, 300}},
          {"zoe 2", false, true, {640, 360}, {1100, 0, 200, 150}},
          {"me", true, false, {640, 480}, {0, 0, 320, 240}},
          {"adam", false, false, {1280, 720}, {0, 300, 400, 300}}});
    manager_->p_SaveWindowsLayout();
    std::lock_guard<std::recursive_mutex> g(settings_->lock);
    ASSERT_EQ(1u, settings_->savedLayout.size());
    // The pattern is the key under which a layout is found again: first the whole screen (1080
    // high, not the work area's 1040), then the video sizes of each group. It holds no titles, so
    // a layout can fit another call with the same shapes.
    const auto& [pattern, groups] = *settings_->savedLayout.begin();
    // "_1280x720" sorts before "_1280x720_640x360": adam's group before zoe's with her aux.
    EXPECT_EQ("0 1920 0 1080 _640x480 _1280x720 _1280x720_640x360 ", pattern);
    // Each group keeps parallel lists with one entry for each window, so index 1 in the last group
    // is zoe's aux window in x as well as in width. The local group comes first and is not sorted
    // among the others; adam's is told from it by y = 300.
    ASSERT_EQ(3u, groups.size());
    EXPECT_EQ((std::vector<int>{0}), groups[0].x);
    EXPECT_EQ((std::vector<int>{0}), groups[1].x);
    EXPECT_EQ((std::vector<int>{300}), groups[1].y);
    EXPECT_EQ((std::vector<int>{700, 1100}), groups[2].x);
    EXPECT_EQ((std::vector<int>{400, 200}), groups[2].width);
}

TEST_F(LayoutManagerTest, SavedLayoutComesBackAfterARestartOnlyOnTheSameScreens) {
    const std::vector<FakeLayoutWindow> call = {{"me", true, false, {640, 480}, {10, 20, 320, 240}},
                                                {"bob", false, false, {1280, 720}, {400, 300, 640, 360}}};
    Open(call);
    // Changing a window flag hides the widget in Qt, hence the show after it. A hidden window
    // would not be saved with its place.
    windows_[1]->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    windows_[1]->show();
    manager_->p_SaveWindowsLayout();
    // Writes the file at once instead of after the save delay, so the settings created next can
    // read it.
    ASSERT_TRUE(settings_->Flush());

    // A new process: settings read back from the file, a new manager, the windows elsewhere.
    settings_ = MakeSettings();
    RestartManager();
    std::vector<FakeLayoutWindow> moved = call;
    moved[0].start = {900, 700, 320, 240};
    moved[1].start = {0, 0, 640, 360};
    Open(moved);
    // The new widgets start without the flag, so finding it set further down shows that it came
    // from the saved layout.
    EXPECT_FALSE(windows_[1]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(manager_->ApplyWindowsLayout());
    EXPECT_EQ(QRect(10, 20, 320, 240), GeometryOf(0));
    EXPECT_EQ(QRect(400, 300, 640, 360), GeometryOf(1));
    EXPECT_TRUE(windows_[1]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(windows_[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{100, false}, {101, false}}), source_->mergedCalls);

    // A second screen changes the pattern: the layout is not for this arrangement.
    screens_ = {kPrimary, kSecond};
    // Put away from its saved place first, so that a layout applied by mistake would be seen to
    // move it.
    windows_[0]->setGeometry(900, 700, 320, 240);
    EXPECT_FALSE(manager_->ApplyWindowsLayout());
    EXPECT_EQ(QRect(900, 700, 320, 240), GeometryOf(0));

    screens_ = {kPrimary};
    manager_->ClearSavedLayouts();
    EXPECT_FALSE(manager_->ApplyWindowsLayout());
    ASSERT_TRUE(settings_->Flush());
    // Read back through new settings, to show that the layout is gone from the file and not just
    // from memory.
    EXPECT_TRUE(MakeSettings()->savedLayout.empty());
}

TEST_F(LayoutManagerTest, HiddenFirstWindowSavesAnEmptyGroupThatNeverMatches) {
    Open({{"me", true, false, {640, 480}, {0, 0, 320, 240}}, {"bob", false, false, {320, 240}, {320, 0, 320, 240}}});
    // Only visible windows are saved, so the group of the local window is kept but has empty
    // lists.
    windows_[0]->hide();
    manager_->p_SaveWindowsLayout();
    {
        // The inner block releases the settings' lock before the manager is called again.
        std::lock_guard<std::recursive_mutex> g(settings_->lock);
        ASSERT_EQ(1u, settings_->savedLayout.size());
        EXPECT_TRUE(settings_->savedLayout.begin()->second[0].pin.empty());
    }
    // bob was visible and does have a saved place, but one group that does not match rejects the
    // layout as a whole. He must not be moved back alone.
    windows_[1]->setGeometry(800, 800, 320, 240);
    EXPECT_FALSE(manager_->ApplyWindowsLayout());
    EXPECT_EQ(QPoint(800, 800), windows_[1]->geometry().topLeft());
}

TEST_F(LayoutManagerTest, NewWindowTakesTheFirstFreeCornerOrTriggersARetile) {
    Open({{"me", true, false, {640, 480}, {1600, 0, 320, 240}}, {"bob", false, false, {320, 240}, {0, 0, 320, 240}}});
    manager_->p_RetileWindows(TileAlongRight);
    ASSERT_EQ(QRect(1600, 0, 320, 240), GeometryOf(0));
    // bob is taken out of the column and placed anew. The spot directly below me, at y = 240, is
    // free, since the window being placed does not count as an obstacle to itself.
    windows_[1]->setGeometry(10, 10, 320, 240);
    manager_->p_ComputeVideoWindowPlacement(101);
    EXPECT_EQ(QRect(1600, 240, 320, 240), GeometryOf(1));

    // A window as large as the work area finds no free place: everything is retiled.
    windows_[1]->setGeometry(0, 0, 1920, 1040);
    manager_->p_ComputeVideoWindowPlacement(101);
    EXPECT_LT(manager_->SizeFactor(), 1.0f);
    EXPECT_FALSE(GeometryOf(0).intersects(GeometryOf(1)));
}

TEST_F(LayoutManagerTest, InitialSizeFollowsTheVideoAndRetilesOnOverlap) {
    Open({{"me", true, false, {640, 480}, {0, 0, 320, 240}}, {"bob", false, false, {}, {320, 0, 320, 240}}});
    // bob opened without a known video size. The source has to know the size as well as the call,
    // because a later retile asks the source.
    source_->videos[101] = QSize(1280, 720);
    manager_->p_InitVideoWindowSize(101, 1280, 720);
    // A remote window keeps its video's own size; it overlaps nothing and fits, so it stays.
    EXPECT_EQ(QRect(320, 0, 1280, 720), GeometryOf(1));
    // Unlike the remote window, the local one is fitted: its 640 x 480 video gives 320 x 240, the
    // size it already has.
    manager_->p_InitVideoWindowSize(100, 640, 480);
    EXPECT_EQ(QRect(0, 0, 320, 240), GeometryOf(0));
    EXPECT_EQ(QSize(1280, 720), source_->initialised[101]);
    // Once initialised, a size of the same shape changes nothing, even over another window.
    windows_[1]->setGeometry(100, 100, 640, 360);
    manager_->p_InitVideoWindowSize(101, 1280, 720);
    EXPECT_EQ(QRect(100, 100, 640, 360), GeometryOf(1));
    // The video turns 4:3: the new size overlaps me, so everything is retiled, the local
    // window first.
    source_->videos[101] = QSize(960, 720);
    manager_->p_InitVideoWindowSize(101, 960, 720);
    EXPECT_EQ(QRect(0, 0, 320, 240), GeometryOf(0));
    EXPECT_EQ(QRect(320, 0, 960, 720), GeometryOf(1));
    // A size of 0 x 0 counts as unknown and does not mark the window.
    source_->initialised.clear();
    manager_->p_InitVideoWindowSize(101, 0, 0);
    EXPECT_EQ(0u, source_->initialised.count(101));
}

TEST_F(LayoutManagerTest, WindowLayoutsByName) {
    // Values that no layout would hold, so the first lookup can show that a miss leaves every
    // output as it was.
    int x = -5, y = -5, w = -5, h = -5;
    bool maximized = true, fullscreen = true, pinned = true;
    std::vector<float> splitters{9.0f};
    EXPECT_FALSE(manager_->FindWindowLayout("chat", x, y, w, h, maximized, fullscreen, pinned, splitters));
    EXPECT_EQ(-5, x);
    EXPECT_EQ(std::vector<float>{9.0f}, splitters);
    manager_->StoreWindowLayout("chat", 1, 2, 3, 4, false, true, false, {0.25f});
    ASSERT_TRUE(manager_->FindWindowLayout("chat", x, y, w, h, maximized, fullscreen, pinned, splitters));
    EXPECT_EQ(4, h);
    EXPECT_TRUE(fullscreen);
    EXPECT_FALSE(maximized);
    // The stored list replaces the old contents; the 9.0 from before the call is gone, not kept in
    // front.
    EXPECT_EQ(std::vector<float>{0.25f}, splitters);
}

TEST_F(LayoutManagerTest, EqualSizesFitRemoteWindowsAndResetKeepsPlaces) {
    Open({{"me", true, false, {640, 480}, {0, 0, 320, 240}}, {"bob", false, false, {1280, 720}, {320, 0, 1280, 720}}});
    // A remote window normally has its video's own size. With equal sizes it is fitted like the
    // local one, 1280 x 720 to 426 x 240, and gets its own size back when the setting is turned
    // off.
    manager_->SetEqualWindowSizes(true);
    EXPECT_EQ(QRect(0, 0, 320, 240), GeometryOf(0));
    EXPECT_EQ(QRect(320, 0, 426, 240), GeometryOf(1));
    manager_->SetEqualWindowSizes(false);
    EXPECT_EQ(QRect(320, 0, 1280, 720), GeometryOf(1));
    windows_[1]->setGeometry(700, 500, 200, 100);
    manager_->ResetWindowSizes();  // sizes only, no tiling
    // At x = 700 a width of 1280 reaches to 1980, past the right edge of the screen. The window
    // stays there, which shows that nothing was tiled.
    EXPECT_EQ(QRect(700, 500, 1280, 720), GeometryOf(1));
    EXPECT_FLOAT_EQ(1.0f, manager_->SizeFactor());
}

TEST_F(LayoutManagerTest, ResizingAllStopsBelowTheSmallestFactor) {
    Open({{"me", true, false, {640, 480}, {0, 0, 320, 240}}, {"bob", false, false, {640, 480}, {320, 0, 320, 240}}});
    manager_->p_guiResizeAllVideoWindows(1.15f);
    EXPECT_FLOAT_EQ(1.15f, manager_->SizeFactor());
    // 320 x 240 times 1.15 is 368 x 276. The second window also moves from x = 320 to 368, or the
    // two would overlap.
    EXPECT_EQ(QRect(0, 0, 368, 276), GeometryOf(0));
    EXPECT_EQ(QRect(368, 0, 368, 276), GeometryOf(1));
    // Five steps are enough: 1.15 falls to about 1.0, 0.87, 0.76, 0.66 and then 0.57. The limit of
    // 20 keeps the test from hanging if the factor stops falling too early.
    for (int i = 0; i < 20 && manager_->SizeFactor() >= 0.6f; ++i) manager_->p_guiResizeAllVideoWindows(0.87f);
    ASSERT_LT(manager_->SizeFactor(), 0.6f);
    const float factor = manager_->SizeFactor();
    const QRect first = GeometryOf(0), second = GeometryOf(1);
    // Below 0.6 a further shrink is refused completely, so the factor is compared exactly and both
    // windows keep their rectangles.
    manager_->p_guiResizeAllVideoWindows(0.87f);
    EXPECT_EQ(factor, manager_->SizeFactor());
    EXPECT_EQ(first, GeometryOf(0));
    EXPECT_EQ(second, GeometryOf(1));
    EXPECT_FALSE(first.intersects(second));
}

TEST_F(LayoutManagerTest, NamedRuleSizesAndPlacesAWindow) {
    Open({{"alice", false, false, {640, 480}, {500, 500, 320, 240}}, {"bob", false, false, {640, 480}, {0, 0, 320, 240}}});
    source_->names[100] = "alice-laptop";
    source_->names[101] = "bob";
    NamedWindowRules rules;
    rules.present = true;
    rules.merge = true;
    // A rule holds edges, not a size: 450 - 50 and 360 - 60 give 400 x 300. The pin is written as
    // "ALICE*" and still applies to "alice-laptop", so patterns ignore case.
    rules.geometry["alice*"] = {50, 60, 450, 360};
    rules.topMost["ALICE*"] = true;
    manager_->SetNamedWindowRules(rules);
    manager_->p_ComputeVideoWindowPlacement(100);
    EXPECT_EQ(QPoint(50, 60), windows_[0]->pos());
    EXPECT_EQ(QSize(400, 300), windows_[0]->size());
    EXPECT_TRUE(windows_[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{100, false}}), source_->mergedCalls);
    // No rule for bob: the origin overlaps alice, so the first free corner is her top-right
    // one (her client area, which the rule's move placed by its frame).
    windows_[1]->setGeometry(900, 900, 320, 240);
    manager_->p_ComputeVideoWindowPlacement(101);
    EXPECT_EQ(QRect(GeometryOf(0).right() + 1, GeometryOf(0).top(), 320, 240), GeometryOf(1));
}

// The web command takes any width and height: a rule that gives no usable size (-1 x -1 for
// a pin without a size, or a size of nothing) leaves the window the size its video gives it.
TEST_F(LayoutManagerTest, ARuleWithoutAUsableSizeKeepsTheWindowsSize) {
    struct Row {
        const char* what;
        NamedWindowRules::Geometry rule;
    };
    // The size is the second corner minus the first: -2 - (-1) is -1, equal corners give 0, and
    // -301 - (-1) is -300. None of these can be a window size.
    const Row rows[] = {
        {"no size", {-1, -1, -2, -2}},
        {"a size of nothing", {-1, -1, -1, -1}},
        {"a negative size", {-1, -1, -301, -201}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Open({{"carol", false, false, {640, 480}, {0, 0, 320, 240}}});
        source_->names[100] = "carol-desk";
        // Every round opens its window under id 100 again. Without this, the mark left by the
        // round before would make it count as already sized.
        source_->initialised.clear();
        NamedWindowRules rules;
        rules.present = true;
        rules.geometry["carol*"] = row.rule;
        rules.topMost["carol*"] = true;
        manager_->SetNamedWindowRules(rules);
        manager_->p_ComputeVideoWindowPlacement(100);
        EXPECT_EQ(QSize(320, 240), windows_[0]->size());
        // The pin in the same rule still takes effect; only the size is ignored.
        EXPECT_TRUE(windows_[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The first video size sizes the window as it would without the rule.
        manager_->p_InitVideoWindowSize(100, 640, 480);
        EXPECT_EQ(QSize(640, 480), windows_[0]->size());
    }
    // Beside a real size the same pin still sizes the window by the rule.
    Open({{"carol", false, false, {640, 480}, {0, 0, 320, 240}}});
    source_->names[100] = "carol-desk";
    source_->initialised.clear();
    NamedWindowRules rules;
    rules.present = true;
    // A corner of -1, -1 sets no position, but the size counts: 399 + 1 by 299 + 1 is 400 x 300.
    // The rule then wins over the 640 x 480 of the video.
    rules.geometry["carol*"] = {-1, -1, 399, 299};
    manager_->SetNamedWindowRules(rules);
    manager_->p_InitVideoWindowSize(100, 640, 480);
    EXPECT_EQ(QSize(400, 300), windows_[0]->size());
}

// The web command's corner and size are any 32-bit values: the far edges stop at the ends of
// the integer range (they wrapped round to the other side before, or trapped under UBSan), and
// the size the rule then gives never has the opposite sign.
TEST(NamedWindowRuleGeometry, EdgesBeyondTheIntegerRangeStopAtItsEnds) {
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    struct Row {
        int x, y, width, height;
        NamedWindowRules::Geometry expected;
    };
    // In the third row kMax - 100 + 320 would pass the limit by 220, so x2 stops at kMax, while y2
    // is an ordinary 10 + 240 = 250. In the last row -20 - kMax lies 19 below kMin and stops
    // there.
    const Row rows[] = {
        {40, 70, 480, 360, {40, 70, 520, 430}},            // control: an ordinary placement
        {-1, -1, 320, 240, {-1, -1, 319, 239}},            // control: size only, no position
        {kMax - 100, 10, 320, 240, {kMax - 100, 10, kMax, 250}},
        {10, kMax, 320, kMax, {10, kMax, 330, kMax}},
        {kMin + 5, -20, -300, -kMax, {kMin + 5, -20, kMin, kMin}},
    };
    for (const Row& row : rows) {
        const auto got = NamedWindowRules::Geometry::FromPlacement(row.x, row.y, row.width, row.height);
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y) + " " + std::to_string(row.width) + "x" +
                     std::to_string(row.height));
        EXPECT_EQ(row.expected.x1, got.x1);
        EXPECT_EQ(row.expected.y1, got.y1);
        EXPECT_EQ(row.expected.x2, got.x2);
        EXPECT_EQ(row.expected.y2, got.y2);
        // A cut-off size may be smaller than the one asked for, 100 instead of 320 in the third
        // row, but it must not change sign.
        EXPECT_EQ(row.width >= 0, got.x2 - got.x1 >= 0);
        EXPECT_EQ(row.height >= 0, got.y2 - got.y1 >= 0);
    }
}

TEST_F(LayoutManagerTest, AppShareWindowsGoToTheCornerTheModeLeavesFree) {
    // The point is worked out from the far end of the work area: 1920 - 400 - 1 = 1519 and 1040 -
    // 300 - 1 = 739. Tiling along the top leaves the bottom right free, along the left the top
    // right, and the other two modes the top left.
    EXPECT_EQ(QPoint(1519, 739), manager_->AppShareCornerPoint(TileAlongTop, 400, 300));
    EXPECT_EQ(QPoint(1519, 0), manager_->AppShareCornerPoint(TileAlongLeft, 400, 300));
    EXPECT_EQ(QPoint(0, 0), manager_->AppShareCornerPoint(TileAlongRight, 400, 300));
    EXPECT_EQ(QPoint(0, 0), manager_->AppShareCornerPoint(TileAlongBottom, 400, 300));
    QWidget share;
    share.show();
    share.resize(400, 300);
    manager_->SetAppShareSource([&share] { return std::vector<std::pair<int, QWidget*>>{{55, &share}}; });
    manager_->p_TileAppShareWindow(55);
    // No mode was chosen in this test, so the share lands where tiling along the top puts it, the
    // mode a new manager starts in.
    EXPECT_EQ(QPoint(1519, 739), share.pos());
    manager_->p_TileAppShareWindow(56);  // unknown: nothing moves
    EXPECT_EQ(QPoint(1519, 739), share.pos());
}

}  // namespace
