// Physical and logical pixels on screens of different scales: two offscreen screens side by
// side, the left one at 96 DPI and the right one at 144 DPI (1.5). The scale of a rectangle or
// a window is that of its screen, conversions keep each screen's origin, and the sharer's frame
// around a desktop region on the scaled screen is placed in logical pixels around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <climits>
#include <memory>

#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class DpiScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The screens are read when the application starts: this suite has one of its own.
        ReleaseTestApp();
        s_dir = std::make_unique<QTemporaryDir>();
        const QString config = s_dir->filePath("screens.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens":[)"
                   R"({"name":"plain","x":0,"y":0,"width":800,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
                   R"({"name":"scaled","x":800,"y":0,"width":1200,"height":900,"logicalDpi":144,"logicalBaseDpi":96,"dpr":1}]})");
        file.close();
        s_platform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
        TestApp();
    }
    static void TearDownTestSuite() {
        ReleaseTestApp();
        qputenv("QT_QPA_PLATFORM", s_platform);
        s_dir.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline QByteArray s_platform;
};

TEST_F(DpiScreens, AScaleIsThatOfTheScreenHoldingTheRectangle) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(PhysicalGeometry(*QGuiApplication::screens()[1]), QRect(800, 0, 1200, 900));
    EXPECT_EQ(GetSystemDpiScale(), 1.0f);
    struct Case {
        ZumiAppshareRect physical;
        float scale;
    };
    const Case cases[] = {
        {{100, 100, 200, 200}, 1.0f},
        {{900, 100, 1000, 200}, 1.5f},
        {{700, 0, 1500, 100}, 1.5f},   // most of it on the scaled screen
        {{0, 0, 900, 100}, 1.0f},      // most of it on the plain one
        {{5000, 10, 5100, 20}, 1.5f},  // off every screen: the nearest one
        {{-400, 10, -300, 20}, 1.0f},
        {{1000, 100, 1000, 100}, 1.5f},  // empty: where its centre is
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMonitorDpiScale(c.physical), c.scale)
            << c.physical.left << "," << c.physical.top << "," << c.physical.right << "," << c.physical.bottom;
}

TEST_F(DpiScreens, AWindowHasTheScaleOfItsScreen) {
    QWidget plain, scaled;
    plain.setGeometry(100, 100, 200, 150);
    scaled.setGeometry(1000, 100, 200, 150);
    plain.show();
    scaled.show();
    EXPECT_EQ(GetWindowDpiScale(uint64_t(plain.winId())), 1.0f);
    EXPECT_EQ(GetWindowDpiScale(uint64_t(scaled.winId())), 1.5f);
    // No such window (and no X server to ask): the primary screen's.
    EXPECT_EQ(GetWindowDpiScale(0), 1.0f);
    EXPECT_EQ(GetWindowDpiScale(0x7ffffff0u), 1.0f);
}

TEST_F(DpiScreens, ConversionsKeepEachScreensOrigin) {
    EXPECT_EQ(PhysicalToLogical(QRect(1100, 300, 300, 150)), QRect(1000, 200, 200, 100));
    EXPECT_EQ(PhysicalToLogical(QRect(800, 0, 1200, 900)), QRect(800, 0, 800, 600));
    EXPECT_EQ(PhysicalToLogical(QRect(100, 50, 300, 150)), QRect(100, 50, 300, 150));
    EXPECT_EQ(LogicalToPhysical(QRectF(1000, 200, 200, 100)), QRectF(1100, 300, 300, 150));
    EXPECT_EQ(LogicalToPhysical(QRectF(100, 50, 300, 150)), QRectF(100, 50, 300, 150));
    // The frame's 3 logical pixels, in physical ones.
    EXPECT_EQ(PhysicalPixels(3, 1.0f), 3);
    EXPECT_EQ(PhysicalPixels(3, 1.25f), 3);
    EXPECT_EQ(PhysicalPixels(3, 1.5f), 4);
    EXPECT_EQ(PhysicalPixels(3, 2.0f), 6);
}

// A desktop region of the scaled screen, as the capture has it in physical pixels: the frame
// rings it in logical pixels, the drawing layer lies exactly over it, and the replay keeps
// the physical area.
TEST_F(DpiScreens, TheSharersFrameRingsARegionOfTheScaledScreen) {
    SetDesktopShareRegion({1100, 300, 1400, 450});
    AppShareOverlay overlay(DesktopWindowHandle(), true);
    ASSERT_TRUE(overlay.IsDesktop());
    EXPECT_EQ(overlay.Target(), QRect(1100, 300, 300, 150));
    EXPECT_EQ(overlay.geometry(), QRect(1000, 200, 200, 100).adjusted(-3, -3, 3, 3));
    ASSERT_NE(overlay.Layer(), nullptr);
    EXPECT_EQ(overlay.Layer()->geometry(), QRect(1000, 200, 200, 100));
    SetDesktopShareRegion({});
}

}  // namespace

// The controller's coordinates come from the peer: any 32-bit value lands inside the shared
// area or is refused, never wrapped round onto another place of the screen.
TEST(SharedAreaPoints, APeersPointLandsInsideTheAreaOrNowhere) {
    const QRect area(100, 50, 640, 480);
    struct Case {
        const char* label;
        int32_t x, y;
        bool accepted;
        QPoint at;
    };
    const Case cases[] = {
        {"top left", 0, 0, true, {100, 50}},
        {"last pixel", 639, 479, true, {739, 529}},
        {"one past the right", 640, 0, false, {}},
        {"one past the bottom", 0, 480, false, {}},
        {"negative", -1, 10, false, {}},
        {"largest x", INT32_MAX, 10, false, {}},
        {"largest y", 10, INT32_MAX, false, {}},
        {"x that wraps past the left", INT32_MAX - 99, 10, false, {}},
        {"y that wraps past the top", 10, INT32_MAX - 49, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QPoint at(-7, -7);
        EXPECT_EQ(c.accepted, SharedAreaPoint(area, c.x, c.y, at));
        if (c.accepted) EXPECT_EQ(c.at, at);
        else EXPECT_EQ(QPoint(-7, -7), at);
    }
    QPoint at;
    EXPECT_FALSE(SharedAreaPoint(QRect(), 0, 0, at)) << "no area, no point";
}
