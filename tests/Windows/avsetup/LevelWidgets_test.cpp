#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "../QtGUI/QtTestApplication.h"
#include "Windows/avsetup/AVSetupWaveFormWidget.h"
#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"

namespace {

const QColor kMicColor(0xAA, 0x11, 0x12);

QImage RenderLevelWidget(QWidget& widget, const QSize& size) {
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return image;
}

void KeepLevelPicture(const QImage& image, const char* name) {
    const char* artefacts = std::getenv("TEST_ARTEFACT_DIR");
    const QString dir = artefacts && *artefacts ? QString::fromLocal8Bit(artefacts) : QDir::currentPath();
    EXPECT_TRUE(image.save(QDir(dir).filePath(QString::fromUtf8(name)), "PNG"));
}

// Which of the 25 columns show coloured dots at y = 33 (and 27).
std::string LoudColumns(const QImage& image) {
    std::string columns;
    for (int i = 0; i < AVWizardVolumeDotsWidget::kColumns; ++i) {
        const bool low = image.pixelColor(6 * i + 1, 34) == kMicColor;
        const bool high = image.pixelColor(6 * i + 1, 28) == kMicColor;
        EXPECT_EQ(low, high) << "column " << i;
        EXPECT_NE(image.pixelColor(6 * i + 1, 22), kMicColor) << "a third dot in column " << i;
        columns += low ? 'X' : '.';
    }
    return columns;
}

class LevelWidgetsTest : public QtTest {};

TEST_F(LevelWidgetsTest, DotsMeterMarksLoudSamplesAndScrollsRight) {
    AVWizardVolumeDotsWidget meter;
    EXPECT_EQ("AVWizardVolumeDotsWidget", meter.objectName().toStdString());
    EXPECT_EQ("Form", meter.windowTitle().toStdString());
    meter.activeColor = kMicColor;
    const QSize size(155, 44);

    meter.PushLevel(2000);
    EXPECT_EQ(std::string(25, '.'), LoudColumns(RenderLevelWidget(meter, size)));
    meter.PushLevel(2001);
    EXPECT_EQ("X" + std::string(24, '.'), LoudColumns(RenderLevelWidget(meter, size)));
    for (int i = 0; i < 24; ++i) meter.PushLevel(i % 2 ? 5000 : 0);
    const QImage full = RenderLevelWidget(meter, size);
    KeepLevelPicture(full, "volume_dots_scrolling.png");
    EXPECT_EQ("X.X.X.X.X.X.X.X.X.X.X.X.X", LoudColumns(full));
    meter.PushLevel(0);  // the oldest loud sample leaves at the right
    EXPECT_EQ(".X.X.X.X.X.X.X.X.X.X.X.X.", LoudColumns(RenderLevelWidget(meter, size)));

    meter.Clear();
    meter.PushLevel(9000);
    EXPECT_EQ("X" + std::string(24, '.'), LoudColumns(RenderLevelWidget(meter, size)));
    // Every column has its grey base dot.
    const QImage cleared = RenderLevelWidget(meter, size);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(QColor(0x56, 0x56, 0x56), cleared.pixelColor(6 * i + 1, 40)) << i;
}

TEST_F(LevelWidgetsTest, DisabledDotsMeterShowsOnlyLightBaseDots) {
    AVWizardVolumeDotsWidget meter;
    meter.activeColor = kMicColor;
    for (int i = 0; i < 25; ++i) meter.PushLevel(30000);
    meter.setEnabled(false);
    const QImage image = RenderLevelWidget(meter, QSize(155, 44));
    KeepLevelPicture(image, "volume_dots_disabled.png");
    EXPECT_EQ(std::string(25, '.'), LoudColumns(image));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(QColor(0xB5, 0xB5, 0xB5), image.pixelColor(6 * i + 2, 41)) << i;
    EXPECT_EQ(0, image.pixelColor(4, 40).alpha()) << "nothing between the dots";
}

class WaveFormTest : public QtTest {
protected:
    void SetUp() override {
        graph.Timer().stop();  // ticks driven by the test
        graph.resize(130, 44);
        graph.SetLevelSource([this] { return level; });
    }
    using Bars = std::array<int, AVSetupWaveFormWidget::kSamples>;
    AVSetupWaveFormWidget graph;
    std::pair<uint16_t, float> level{0, 1.0f};
};

TEST_F(WaveFormTest, TicksTenTimesASecond) {
    AVSetupWaveFormWidget fresh;
    EXPECT_TRUE(fresh.Timer().isActive());
    EXPECT_EQ(100, fresh.Timer().interval());
}

TEST_F(WaveFormTest, NewMinimumLowersTheFloorAndSmoothsNeighbours) {
    level = {10000, 1.0f};
    graph.p_UpdateWaveGraph();
    EXPECT_EQ((Bars{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), graph.Bars());  // range 0 on the first tick
    level = {1000, 1.0f};
    graph.p_UpdateWaveGraph();
    // log10(10) * 42 / log10(6.5536) = 51 for the older sample; the newest, at the floor,
    // is 1 and then averaged with it; the zeros to the right are softened one by one.
    EXPECT_EQ((Bars{26, 51, 25, 12, 6, 3, 1, 0, 0, 0, 0, 0, 0}), graph.Bars());
    EXPECT_EQ(1000, graph.Floor());
    const QImage image = RenderLevelWidget(graph, QSize(130, 44));
    KeepLevelPicture(image, "microphone_level_graph.png");
    // Bar 1 (older, 10000) is 10 pixels wide less a 1-pixel gap, centred at y = 22.
    const QColor green(0, 255, 0);
    EXPECT_EQ(green, image.pixelColor(10 + 8, 22));
    EXPECT_EQ(0, image.pixelColor(10 + 9, 22).alpha());
}

TEST_F(WaveFormTest, MutingFlattensTheGraphWithoutResettingTheFloor) {
    level = {3000, 1.0f};
    for (int i = 0; i < 13; ++i) graph.p_UpdateWaveGraph();
    for (int bar : graph.Bars()) EXPECT_EQ(1, bar);  // constant level at the floor: 1-pixel bars
    level = {3000, 0.0f};  // muted
    graph.p_UpdateWaveGraph();
    EXPECT_EQ(0, graph.Bars()[0]);
    for (int i = 1; i < 13; ++i) graph.p_UpdateWaveGraph();
    EXPECT_EQ(Bars{}, graph.Bars());
    EXPECT_EQ(3000, graph.Floor());
    const QImage flat = RenderLevelWidget(graph, QSize(130, 44));
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x) ASSERT_EQ(0, flat.pixelColor(x, y).alpha()) << x << "," << y;
}

// A floor one step under full scale leaves a range just above 0: the next quiet sample lowers
// the floor and the loud one before it comes out far taller than the widget. It is a tall bar,
// never a wrapped negative one; a scale that is no number gives a silent sample.
TEST_F(WaveFormTest, ALoudSampleOverATinyRangeIsATallBar) {
    const struct {
        int height;
        float quietScale;
    } cases[] = {{44, 1.0f}, {100000, 1.0f}, {100000, std::numeric_limits<float>::quiet_NaN()}};
    for (const auto& c : cases) {
        AVSetupWaveFormWidget tall;
        tall.Timer().stop();
        tall.resize(130, c.height);
        std::pair<uint16_t, float> now{65535, 1.0f};
        tall.SetLevelSource([&now] { return now; });
        tall.p_UpdateWaveGraph();  // floor 65535
        now = {50, c.quietScale};
        tall.p_UpdateWaveGraph();
        const auto& bars = tall.Bars();
        const bool quietHeard = c.quietScale == 1.0f;
        EXPECT_EQ(quietHeard ? 50 : 65535, tall.Floor()) << c.height;
        EXPECT_GE(bars[1], quietHeard ? c.height : 1) << c.height;
        for (int bar : bars) EXPECT_GE(bar, 0) << c.height;
        EXPECT_GE(bars[0], quietHeard ? 1 : 0) << c.height;
    }
}

TEST_F(WaveFormTest, NarrowGraphDrawsNothing) {
    level = {20000, 1.0f};
    graph.p_UpdateWaveGraph();
    level = {100, 1.0f};
    graph.p_UpdateWaveGraph();
    ASSERT_GT(graph.Bars()[1], 1);
    const QImage narrow = RenderLevelWidget(graph, QSize(12, 44));
    for (int y = 0; y < narrow.height(); ++y)
        for (int x = 0; x < narrow.width(); ++x) ASSERT_EQ(0, narrow.pixelColor(x, y).alpha()) << x << "," << y;
}

}  // namespace
