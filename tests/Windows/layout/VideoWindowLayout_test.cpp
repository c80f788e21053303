// Real video windows, made through the core's video window calls, placed and retiled by the
// running layout manager: without overlap, inside the screen, sized from their video.
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../meeting/VideoWindowsTestSupport.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/SecretBox.h"
#include "Windows/layout/VideoWindowLayoutSource.h"
#include "Windows/layout/ZumiLayoutManager.h"

namespace {

// Runs a live layout manager over real windows, with settings kept in a temporary directory.
// Windows are touched only on the Qt thread, through OnQt or WaitOnQt. LayoutFault and
// GeometryText expect to be there already, while Describe makes the hop itself.
class VideoWindowLayout : public VideoWindowFixture {
protected:
    void SetUp() override {
        VideoWindowFixture::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "zumi-video-layout.XXXXXX").string();
        // mkdtemp writes the final name into the string it is given, so tmpl must be writable and
        // holds the real path afterwards.
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        root_ = tmpl;
        std::filesystem::create_directories(root_ / "env");
        // Set before the settings are built and loaded, so that a key they need is kept under
        // root_. TearDown changes it again only after the settings are gone.
        zplat::SetSecretKeyFileForTesting((root_ / "keys" / "secretbox.key").string());
        runtime_.userName = "alice";
        settings_ = std::make_unique<ZumiConfigUser>(
            runtime_, [this] { return root_.string(); }, [this] { return (root_ / "env").string(); });
        settings_->Load();
        ZumiLayoutManager::StartService();
        manager_ = ZumiLayoutManager::Instance();
        ASSERT_TRUE(manager_);
        // The manager gets a bare pointer and does not own the settings, so TearDown has to stop
        // and release it before settings_ is reset.
        OnQt([&] { manager_->SetSettings(settings_.get()); });
        RegisterVideoWindowLayout();
    }
    void TearDown() override {
        // The windows go first, on their own thread, while the hooks and the manager are still
        // there to hear of it. Deleting a window that no longer exists is harmless, as the pointer
        // is then null.
        OnQt([&] {
            for (int id : ids_)
                delete Window(id);
        });
        VideoWindowBaseHooks::Set({});
        // manager_ is null when SetUp gave up early, because TearDown runs after a failed SetUp
        // too.
        if (manager_) manager_->StopService();
        manager_.reset();
        VideoWindowFixture::TearDown();
        settings_.reset();
        zplat::SetSecretKeyFileForTesting("");
        std::filesystem::remove_all(root_);
    }

    // Qt thread: every shown window inside the screen's free area, none over another.
    std::string LayoutFault() {
        // Reports the first fault found, or an empty text when there is none. A window that is not
        // shown is named by its id, the other faults by the position in ids_. Tiles that only
        // touch are fine: one ending at x = 319 does not intersect one starting at x = 320.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        std::vector<QRect> rects;
        for (int id : ids_) {
            CVideoFeedWindow* window = Window(id);
            if (!window || !window->isVisible()) return "window " + std::to_string(id) + " not shown";
            rects.push_back(window->geometry());
        }
        for (size_t i = 0; i < rects.size(); ++i) {
            if (area.intersected(rects[i]) != rects[i]) return "window " + std::to_string(i) + " outside the screen";
            for (size_t j = i + 1; j < rects.size(); ++j)
                if (rects[i].intersects(rects[j]))
                    return "windows " + std::to_string(i) + " and " + std::to_string(j) + " overlap";
        }
        return {};
    }
    // Qt thread: the windows' rectangles for a failure message.
    std::string GeometryText() {
        std::string text;
        for (int id : ids_) {
            const QRect r = Window(id)->geometry();
            text += std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                    std::to_string(r.height()) + "; ";
        }
        return text;
    }
    // For the test thread, as the text of a failed expectation. Blocks already running inside OnQt
    // call GeometryText directly.
    std::string Describe() {
        std::string text;
        OnQt([&] { text = GeometryText(); });
        return text;
    }

    ZumiRuntimeSettings runtime_;
    std::filesystem::path root_;
    std::unique_ptr<ZumiConfigUser> settings_;
    std::shared_ptr<ZumiLayoutManager> manager_;
    // In order of creation, so ids_[0] is the first window a test made. TearDown deletes every
    // window listed here, which is why an id is added as soon as it is known to be valid.
    std::vector<int> ids_;
};

TEST_F(VideoWindowLayout, NewWindowsArePlacedApartSizedFromTheirVideoAndCtrlTRetiles) {
    // All three open on the same spot, as the core asks for them.
    for (unsigned char feed = 0; feed < 3; ++feed) {
        const int id = zumiUI::CreateVideoWindow(UID(), feed, 0, 0, 320, 240,
                                                 feed == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera, false);
        ASSERT_NE(id, -1);
        ids_.push_back(id);
        zumiUI::ShowVideoWindow(id, false);
    }
    EXPECT_TRUE(WaitOnQt([&] { return LayoutFault().empty(); })) << Describe();

    // A known video size gives the window the video's proportions; the others make room.
    zumiUI::SizeWindowFromVideo(UID(), ids_[1], kFeedTypeAuxCamera, 640, 360);
    // The proportions are compared in whole numbers to avoid rounding: 640 * 9 and 360 * 16 are
    // both 5760. A window scaled down to 320 x 180 would pass too, as only the shape is fixed.
    EXPECT_TRUE(WaitOnQt([&] {
        const QSize size = Window(ids_[1])->size();
        return Window(ids_[1])->IsVideoSizeSet() && size.width() * 9 == size.height() * 16 && LayoutFault().empty();
    })) << Describe();

    // Ctrl+T on a window goes from tiling along the top to tiling along the left.
    // Moved apart by hand first, so that only a retile lines them up again.
    ASSERT_EQ(manager_->TileMode(), TileAlongTop);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The arrangement made by hand needs this much room: the window at x = 480 is 320 wide and
    // ends at 800, and the lower ones start at y = 360 and are 240 high, ending at 600.
    ASSERT_GE(area.width(), 800);
    ASSERT_GE(area.height(), 600);
    const QPoint origin = area.topLeft();
    OnQt([&] {
        Window(ids_[1])->move(origin + QPoint(160, 0));
        Window(ids_[0])->move(origin + QPoint(0, 360));
        Window(ids_[2])->move(origin + QPoint(480, 360));
        EXPECT_EQ(LayoutFault(), "");
        Window(ids_[0])->activateWindow();
    });
    // Activation is up to the window system and takes effect later, so the key is held back until
    // the window really is active.
    ASSERT_TRUE(WaitOnQt([&] { return Window(ids_[0])->isActiveWindow(); }));
    OnQt([&] { QTest::keyClick(Window(ids_[0]), Qt::Key_T, Qt::ControlModifier); });
    EXPECT_TRUE(WaitOnQt([&] { return manager_->TileMode() == TileAlongLeft && LayoutFault().empty(); }))
        << Describe();
    // Along the left: the largest in the corner, the others below it from the left edge.
    OnQt([&] {
        EXPECT_EQ(Window(ids_[1])->pos(), origin);
        // The two smaller windows are equal in size, so either may come first. Both fit side by
        // side under the 640-pixel-wide one, at x offsets 0 and 320.
        const std::vector<QPoint> below{Window(ids_[0])->pos(), Window(ids_[2])->pos()};
        const int row = origin.y() + Window(ids_[1])->height();
        EXPECT_TRUE(below == (std::vector<QPoint>{{origin.x(), row}, {origin.x() + 320, row}}) ||
                    below == (std::vector<QPoint>{{origin.x() + 320, row}, {origin.x(), row}}))
            << GeometryText();
    });
}

// The shared layout keys on an active video window, one after the other, each with what the
// layout manager shows afterwards.
TEST_F(VideoWindowLayout, TheSharedLayoutKeysReachTheLayoutManager) {
    const int id = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 320, 240, kFeedTypeMainCamera, false);
    ASSERT_NE(id, -1);
    ids_.push_back(id);
    zumiUI::ShowVideoWindow(id, false);
    ASSERT_TRUE(WaitOnQt([&] { return Window(id)->isVisible(); }));
    OnQt([&] { Window(id)->activateWindow(); });
    ASSERT_TRUE(WaitOnQt([&] { return Window(id)->isActiveWindow(); }));

    // Captured by reference in the two resize cases and read anew before each key, so the change
    // is measured from the factor just before that key.
    float factor = 1.0f;
    struct KeyCase {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> done;
    };
    // The order is part of the test, as each case starts from the state the one before left. Up
    // comes last of the four directions because the manager starts out tiling along the top,
    // Ctrl+0 needs the layout saved by Ctrl+S, and Ctrl+Shift+9 undoes Ctrl+9.
    const std::vector<KeyCase> cases{
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, [&] { return manager_->TileMode() == TileAlongLeft; }},
        {"Ctrl+Down", Qt::Key_Down, Qt::ControlModifier, [&] { return manager_->TileMode() == TileAlongBottom; }},
        {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, [&] { return manager_->TileMode() == TileAlongRight; }},
        {"Ctrl+Up", Qt::Key_Up, Qt::ControlModifier, [&] { return manager_->TileMode() == TileAlongTop; }},
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, [&] { return manager_->SizeFactor() > factor * 1.1f; }},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, [&] { return manager_->SizeFactor() < factor * 0.9f; }},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, [&] { return manager_->HasSavedLayout(); }},
        {"Ctrl+0", Qt::Key_0, Qt::ControlModifier, [&] { return !manager_->HasSavedLayout(); }},
        {"Ctrl+9", Qt::Key_9, Qt::ControlModifier, [&] { return manager_->EqualSizes(); }},
        {"Ctrl+Shift+9", Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier, [&] { return !manager_->EqualSizes(); }},
    };
    for (const KeyCase& c : cases) {
        OnQt([&] { factor = manager_->SizeFactor(); });
        ASSERT_FALSE(c.done()) << c.name << " would pass without the key";
        OnQt([&] { QTest::keyClick(Window(id), c.key, c.modifiers); });
        EXPECT_TRUE(WaitOnQt(c.done)) << c.name;
    }
}

}  // namespace
