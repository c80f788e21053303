// The background filter on both roads. The network road runs a model the build writes
// (person = green, so masks are exact); the classical road runs Debian's face cascade on
// skimage's astronaut portrait over a synthetic backdrop.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"
#include "MediaService/zumiVideoSample.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "support/LogCapture.h"

namespace {

using Road = ZumiVirtualBackgroundFilter::Road;

// Folder with the test model and the portrait; the build defines the macro.
const std::string kData = ZUMI_VB_TEST_DATA;

// A frame as the pipe hands it on: a sample over a Mat's memory.
struct Frame {
    cv::Mat pixels;
    ZumiVideoSample sample;

    // The clone gives the frame its own memory. The sample points into it, so pixels must not be
    // reallocated while the sample is in use.
    Frame(const cv::Mat& m, int colorSpace) : pixels(m.clone()) {
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = m.cols;
        format.Height = m.rows;
        format.ColorSpace = colorSpace;
        sample.SetPlane(pixels.data, static_cast<int32_t>(pixels.step[0] * pixels.rows),
                        static_cast<int32_t>(pixels.step[0]));
    }
};

// Wraps the sample's first plane without copying, then clones it so the result does not depend on
// the sample's memory. Anything but BGRA is read as three channels, so planar samples must not be
// passed in.
cv::Mat OutputMat(const ZumiVideoSample& s) {
    const auto* f = s.VideoFormat();
    const int type = f->ColorSpace == BGRA ? CV_8UC4 : CV_8UC3;
    return cv::Mat(f->Height, f->Width, type, s.Planes[0].Data, static_cast<size_t>(s.Planes[0].Stride)).clone();
}

// Runs one frame; the output picture (the input itself when the filter passed it on).
cv::Mat Filtered(ZumiVirtualBackgroundFilter& filter, Frame& frame, bool* replaced = nullptr) {
    ZumiVideoSample* current = &frame.sample;
    EXPECT_EQ(filter.Process(current), 0);
    // Process takes the pointer by reference and points it at another sample when it produced a
    // new picture; an unchanged pointer means the frame was passed on.
    if (replaced) *replaced = current != &frame.sample;
    return OutputMat(*current);
}

// The cascade path leads nowhere on purpose: if the model failed to load, the classical road could
// not step in and hide it.
ZumiVirtualBackgroundFilter::Settings NetworkSettings() {
    ZumiVirtualBackgroundFilter::Settings s;
    s.modelFolder = kData + "/dnn_models";
    s.cascadeFile = "/nonexistent/cascade.xml";
    return s;
}

// Blue backdrop, a green figure whose red and blue vary (so "the frame inside" is checkable).
cv::Mat FigureFrame(int w, int h, cv::Rect figure) {
    // Colours are in B, G, R order; the backdrop's green of 30 is far from the figure's 220, which
    // the test model relies on to tell them apart.
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(200, 30, 10));
    for (int y = figure.y; y < figure.y + figure.height; ++y)
        for (int x = figure.x; x < figure.x + figure.width; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x % 200), 220, uchar(y % 180));
    return m;
}

// A smooth picture with distinct values everywhere: B by column, R by row.
cv::Mat GradientPicture(int w, int h) {
    // Values run from 0 to 255 across each side: at width 640, column 639 gives blue 255 and
    // column 320 gives 127. The max(1, ...) avoids dividing by zero for a side of one pixel.
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / std::max(1, w - 1)), 60, uchar(y * 255 / std::max(1, h - 1)));
    return m;
}

// The tolerance is inclusive and applies to each channel: with 2, values 100 and 102 match, 100
// and 103 do not.
bool Near(const cv::Vec3b& a, const cv::Vec3b& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
    return true;
}

// Every pixel at least `margin` inside (inside = true) or outside the rectangle.
template <class Check>
void ForRegion(const cv::Mat& m, cv::Rect figure, int margin, bool inside, int step, Check check) {
    // Pixels between the two rectangles are not visited, because the mask is soft there. For x =
    // 200, width 220 and margin 8, inside covers columns 208 to 411, and outside leaves out 192 to
    // 427.
    const cv::Rect core(figure.x + margin, figure.y + margin, figure.width - 2 * margin, figure.height - 2 * margin);
    const cv::Rect grown(figure.x - margin, figure.y - margin, figure.width + 2 * margin, figure.height + 2 * margin);
    for (int y = 0; y < m.rows; y += step)
        for (int x = 0; x < m.cols; x += step) {
            const cv::Point p(x, y);
            if (inside ? core.contains(p) : !grown.contains(p)) check(x, y);
        }
}

// Mean strength of left-to-right changes, so vertical edges count and blurring lowers it. The
// float output keeps negative slopes, which 8 bits would cut to zero.
double EdgeEnergy(const cv::Mat& bgr, cv::Rect region) {
    cv::Mat gray, dx;
    cv::cvtColor(bgr(region), gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, dx, CV_32F, 1, 0);
    return cv::mean(cv::abs(dx))[0];
}

class BackgroundFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt refers to argc and argv for as long as the application object lives, so they are
        // static.
        static int argc = 1;
        static char name[] = "virtual_background_tests";
        static char* argv[] = {name, nullptr};
        // A process may have one application object; a repeated suite finds the existing one and
        // keeps using it.
        if (!QCoreApplication::instance()) app_ = new QGuiApplication(argc, argv);
    }
    static QGuiApplication* app_;
};
QGuiApplication* BackgroundFilterTest::app_ = nullptr;

// Checks both halves of the mask: outside the figure the picture must show, inside it the frame's
// own pixels.
TEST_F(BackgroundFilterTest, PictureReplacesTheBackgroundAndKeepsThePerson) {
    const cv::Rect figure(200, 120, 220, 360);
    Frame frame(FigureFrame(640, 480, figure), RGB24);
    const cv::Mat picture = GradientPicture(640, 480);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    ASSERT_TRUE(filter.SetBackground(picture));
    bool replaced = false;
    const cv::Mat out = Filtered(filter, frame, &replaced);
    EXPECT_EQ(filter.ActiveRoad(), Road::Network);
    ASSERT_TRUE(replaced);
    // Wrong pixels are counted and judged once, so a misplaced mask gives one failure instead of
    // thousands.
    int bad = 0;
    ForRegion(out, figure, 8, false, 3, [&](int x, int y) {
        if (!Near(out.at<cv::Vec3b>(y, x), picture.at<cv::Vec3b>(y, x), 2)) ++bad;
    });
    ForRegion(out, figure, 8, true, 3, [&](int x, int y) {
        if (!Near(out.at<cv::Vec3b>(y, x), frame.pixels.at<cv::Vec3b>(y, x), 2)) ++bad;
    });
    EXPECT_EQ(bad, 0);
}

TEST_F(BackgroundFilterTest, BlurKernelFollowsTheLevelAndTheFrame) {
    struct Case {
        int w, h;
        float level;
        int kx, ky;
    };
    // The expected sizes fit a tenth of each side times the level, taken down to an odd number and
    // to no less than 1. For 1280 x 720 at 0.5 that is 64 and 36, so 63 and 35; for 640 x 480 at
    // 0.05 it is 3 and 2, so 3 and 1.
    for (const Case& c : {Case{640, 480, 0.05f, 3, 1}, Case{640, 480, 0.01f, 1, 1}, Case{640, 480, 1.0f, 63, 47},
                          Case{1280, 720, 0.5f, 63, 35}, Case{1280, 720, 0.0f, 1, 1}}) {
        int kx = 0, ky = 0;
        ZumiVirtualBackgroundFilter::BlurKernel(c.w, c.h, c.level, kx, ky);
        EXPECT_EQ(kx, c.kx) << c.w << "x" << c.h << " at " << c.level;
        EXPECT_EQ(ky, c.ky) << c.w << "x" << c.h << " at " << c.level;
    }
}

TEST_F(BackgroundFilterTest, BlurSoftensOnlyTheBackground) {
    const cv::Rect figure(240, 100, 160, 380);
    cv::Mat m = FigureFrame(640, 480, figure);
    // Vertical bars (blue shades, no green) behind the figure.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (!figure.contains({x, y})) m.at<cv::Vec3b>(y, x) = (x / 8) % 2 ? cv::Vec3b(250, 0, 20) : cv::Vec3b(40, 0, 90);
    Frame frame(m, RGB24);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    // Full level means a 63 x 47 kernel here; the bars repeat every 16 pixels, so the kernel spans
    // almost four repeats and evens them out.
    filter.SetBlur(1.0f);
    const cv::Mat out = Filtered(filter, frame);
    // Lies wholly on the bars, left of the figure that starts at column 240.
    const cv::Rect left(10, 10, 200, 460);
    EXPECT_LT(EdgeEnergy(out, left), EdgeEnergy(m, left) / 4);
    // No darkening: the blurred backdrop keeps the bars' mean colour.
    const cv::Scalar before = cv::mean(m(left)), after = cv::mean(out(left));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 4.0);
    int bad = 0;
    ForRegion(out, figure, 8, true, 2, [&](int x, int y) {
        if (!Near(out.at<cv::Vec3b>(y, x), m.at<cv::Vec3b>(y, x), 2)) ++bad;
    });
    EXPECT_EQ(bad, 0);
}

TEST_F(BackgroundFilterTest, WideFramesArePaddedNotStretched) {
    // A figure against the bottom-right corner: a frame stretched to the square, or padded
    // anywhere but below and to the right, would put the mask elsewhere.
    const cv::Rect figure(980, 400, 260, 320);
    Frame frame(FigureFrame(1280, 720, figure), RGB24);
    const cv::Mat picture = GradientPicture(1280, 720);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    filter.SetBackground(picture);
    const cv::Mat out = Filtered(filter, frame);
    // The mask's soft edge (7 x 7 at 256 x 256) spans about 20 pixels here.
    int bad = 0;
    // With a 1280-pixel square behind a 256-pixel mask, one mask pixel covers 5 frame pixels. Half
    // of the 7-pixel kernel is then about 18, so a margin of 24 stays clear of the soft edge.
    ForRegion(out, figure, 24, false, 4, [&](int x, int y) {
        if (!Near(out.at<cv::Vec3b>(y, x), picture.at<cv::Vec3b>(y, x), 2)) ++bad;
    });
    // The figure touches the frame's last row, where the mask has no edge. Making the rectangle 24
    // taller cancels the margin at the bottom, so rows down to 719 are checked.
    ForRegion(out, cv::Rect(figure.x, figure.y, figure.width, figure.height + 24), 24, true, 4, [&](int x, int y) {
        if (!Near(out.at<cv::Vec3b>(y, x), frame.pixels.at<cv::Vec3b>(y, x), 2)) {
            // Only the first three wrong pixels are printed; the rest are just counted.
            if (bad++ < 3) ADD_FAILURE() << x << "," << y << " " << out.at<cv::Vec3b>(y, x) << " vs " << frame.pixels.at<cv::Vec3b>(y, x);
        }
    });
    EXPECT_EQ(bad, 0);
}

TEST_F(BackgroundFilterTest, PictureIsScaledToCoverAndCentred) {
    // 1000 x 1000 behind 1920 x 1080: scaled to 1920 x 1920, rows 420 to 1499 kept.
    cv::Mat picture(1000, 1000, CV_8UC3);
    for (int y = 0; y < 1000; ++y) picture.row(y).setTo(cv::Scalar(90, 40, y * 255.0 / 999));
    // The frame has no green at all, so the whole of it is background and any pixel can be
    // compared.
    Frame frame(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(200, 0, 0)), RGB24);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    filter.SetBackground(picture);
    const cv::Mat out = Filtered(filter, frame);
    for (int row : {0, 540, 1079}) {
        // Maps an output row back to the picture: row 540 is row 960 of the scaled picture and row
        // 500 of the original, where red is about 128.
        const double pictureRow = (row + 420) * 1000.0 / 1920.0;
        EXPECT_NEAR(out.at<cv::Vec3b>(row, 960)[2], pictureRow * 255.0 / 999, 3.0) << "row " << row;
    }
}

// The alpha pattern changes along both axes, so a constant, shifted or flipped alpha channel would
// show as differences.
TEST_F(BackgroundFilterTest, FourChannelFramesKeepTheirAlpha) {
    const cv::Rect figure(200, 100, 200, 300);
    cv::Mat bgr = FigureFrame(640, 480, figure), bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) bgra.at<cv::Vec4b>(y, x)[3] = uchar((x + 3 * y) % 256);
    Frame frame(bgra, BGRA);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    filter.SetBackground(GradientPicture(640, 480));
    bool replaced = false;
    const cv::Mat out = Filtered(filter, frame, &replaced);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(out.type(), CV_8UC4);
    std::vector<cv::Mat> a, b;
    cv::split(out, a);
    cv::split(bgra, b);
    // The comparison gives a one-channel mask that is nonzero where alphas differ, so zero means
    // every pixel kept its value.
    EXPECT_EQ(cv::countNonZero(a[3] != b[3]), 0);
}

// The input is stored upside down and marked so; the output must be turned over and the mark
// cleared, or later stages would flip it again.
TEST_F(BackgroundFilterTest, BottomUpFramesComeOutUpright) {
    const cv::Rect figure(100, 200, 200, 280);
    const cv::Mat upright = FigureFrame(640, 480, figure);
    cv::Mat flipped;
    cv::flip(upright, flipped, 0);
    Frame frame(flipped, RGB24);
    frame.sample.BottomUp = true;
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    const cv::Mat picture = GradientPicture(640, 480);
    filter.SetBackground(picture);
    ZumiVideoSample* current = &frame.sample;
    filter.Process(current);
    EXPECT_FALSE(current->BottomUp);
    const cv::Mat out = OutputMat(*current);
    // Row 300, column 200 is inside the upright figure. Left unflipped, that spot would show row
    // 179, which is above the figure.
    EXPECT_TRUE(Near(out.at<cv::Vec3b>(300, 200), upright.at<cv::Vec3b>(300, 200), 2));
    EXPECT_TRUE(Near(out.at<cv::Vec3b>(20, 500), picture.at<cv::Vec3b>(20, 500), 2));
}

TEST_F(BackgroundFilterTest, PlanarFramesAreConvertedAndFiltered) {
    const cv::Rect figure(200, 120, 220, 360);
    const cv::Mat bgr = FigureFrame(640, 480, figure);
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    ZumiVideoSample sample;
    ZumiVideoFormat& format = *sample.VideoFormat();
    format.Width = 640;
    format.Height = 480;
    format.ColorSpace = IYUV;
    // I420 has a full-size brightness plane and two quarter-size colour planes, hence 640 * 480 *
    // 3 / 2 bytes.
    sample.SetPlanes(ZumiVideoSample::GeneratePlaneInfo(i420.data, 640 * 480 * 3 / 2, IYUV, 640, 480));
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    const cv::Mat picture = GradientPicture(640, 480);
    filter.SetBackground(picture);
    ZumiVideoSample* current = &sample;
    filter.Process(current);
    ASSERT_NE(current, &sample);
    EXPECT_EQ(current->VideoFormat()->ColorSpace, RGB24);
    const cv::Mat out = OutputMat(*current);
    EXPECT_TRUE(Near(out.at<cv::Vec3b>(20, 20), picture.at<cv::Vec3b>(20, 20), 2));
    // Looser than elsewhere, because colour is stored at half resolution and converted twice; the
    // figure's green starts at 220.
    EXPECT_GT(out.at<cv::Vec3b>(300, 300)[1], 180);
}

// The disabled callback must win over both a picture and a blur level, and with no effect set the
// frame must not be copied.
TEST_F(BackgroundFilterTest, PassesFramesWhenNothingIsAsked) {
    struct Case {
        const char* name;
        bool disabled;
        float blur;
        bool picture;
    };
    for (const Case& c : {Case{"disabled with a picture", true, 0, true}, Case{"disabled with blur", true, 1, false},
                          Case{"no effect", false, 0, false}}) {
        auto settings = NetworkSettings();
        settings.disabled = [d = c.disabled] { return d; };
        ZumiVirtualBackgroundFilter filter(settings);
        filter.SetBlur(c.blur);
        if (c.picture) filter.SetBackground(GradientPicture(64, 48));
        Frame frame(FigureFrame(640, 480, {10, 10, 50, 50}), RGB24);
        // Starts as true, so the expectation holds only if Filtered really found the frame passed
        // on.
        bool replaced = true;
        Filtered(filter, frame, &replaced);
        EXPECT_FALSE(replaced) << c.name;
    }
}

TEST_F(BackgroundFilterTest, LevelsAreClampedAndHugePicturesRefused) {
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    struct Case {
        float in, stored;
    };
    // NaN compares false with everything, so a plain clamp would let it through; it has to become
    // 0, while infinity becomes 1.
    for (const Case& c : {Case{std::nanf(""), 0}, Case{-0.5f, 0}, Case{7.0f, 1.0f}, Case{0.25f, 0.25f},
                          Case{INFINITY, 1.0f}}) {
        filter.SetBlur(c.in);
        EXPECT_EQ(filter.Blur(), c.stored) << c.in;
    }
    // The limit applies to either side and includes 8192: 8193 rows are refused, 8192 columns
    // accepted. One-channel pictures are refused for their type.
    EXPECT_FALSE(filter.SetBackground(cv::Mat(8193, 16, CV_8UC3, cv::Scalar::all(1))));
    EXPECT_FALSE(filter.SetBackground(cv::Mat(16, 16, CV_8UC1, cv::Scalar::all(1))));
    EXPECT_TRUE(filter.SetBackground(cv::Mat(16, 8192, CV_8UC3, cv::Scalar::all(1))));
}

TEST_F(BackgroundFilterTest, ANewPictureShowsFromTheNextFrame) {
    const cv::Rect figure(200, 120, 220, 360);
    Frame frame(FigureFrame(640, 480, figure), RGB24);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    filter.SetBackground(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 20, 30)));
    EXPECT_TRUE(Near(Filtered(filter, frame).at<cv::Vec3b>(10, 10), cv::Vec3b(10, 20, 30), 2));
    // Same size as the first picture, so a scaled copy kept from the last frame and matched by
    // size alone would be noticed here.
    filter.SetBackground(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 80, 70)));
    EXPECT_TRUE(Near(Filtered(filter, frame).at<cv::Vec3b>(10, 10), cv::Vec3b(90, 80, 70), 2));
    // An empty Mat removes the picture; with no blur set either, the frame passes through.
    filter.SetBackground(cv::Mat());
    bool replaced = true;
    Filtered(filter, frame, &replaced);
    EXPECT_FALSE(replaced);
}

TEST_F(BackgroundFilterTest, AMissingModelIsLoggedOnceAndTheFacesRoadTakesOver) {
    const auto folder = std::filesystem::temp_directory_path() / "zumi-vb-no-model";
    std::filesystem::create_directories(folder);
    zumi_test::LogCapture log;
    ZumiVirtualBackgroundFilter::Settings settings;
    settings.modelFolder = folder.string();
    ZumiVirtualBackgroundFilter filter(settings);
    filter.SetBlur(0.5f);
    Frame frame(FigureFrame(320, 240, {10, 10, 50, 50}), RGB24);
    // Several frames with one expected log line: the missing model must not be reported again for
    // each frame.
    for (int i = 0; i < 4; ++i) Filtered(filter, frame);
    EXPECT_EQ(log.Count("no segmentation model in"), 1u);
    EXPECT_EQ(filter.ActiveRoad(), Road::Classical);

    ZumiVirtualBackgroundFilter::Settings none = settings;
    // With neither model nor cascade there is no road left, and frames must pass unchanged rather
    // than fail.
    none.cascadeFile = "/nonexistent/cascade.xml";
    ZumiVirtualBackgroundFilter lost(none);
    lost.SetBlur(0.5f);
    bool replaced = true;
    for (int i = 0; i < 3; ++i) Filtered(lost, frame, &replaced);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(lost.ActiveRoad(), Road::None);
    EXPECT_EQ(log.Count("no face cascade at"), 1u);
}

TEST_F(BackgroundFilterTest, PicturesAreReadByQtWithinTheBound) {
    const auto folder = std::filesystem::temp_directory_path() / "zumi-vb-pictures";
    std::filesystem::create_directories(folder);
    QImage small(40, 30, QImage::Format_RGB888);
    small.fill(QColor(250, 10, 5));
    ASSERT_TRUE(small.save(QString::fromStdString((folder / "small.png").string())));
    // Only 2 pixels high, so it is refused for its width and not for its amount of data.
    QImage wide(8200, 2, QImage::Format_RGB888);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(QString::fromStdString((folder / "wide.png").string())));
    // The name ends in .png but the content is text, so going by the extension would not be
    // enough.
    std::FILE* f = std::fopen((folder / "text.png").string().c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
    cv::Mat picture;
    ASSERT_TRUE(ZumiVirtualBackgroundFilter::ReadPicture((folder / "small.png").string(), picture));
    EXPECT_EQ(picture.size(), cv::Size(40, 30));
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 10, 250));  // B, G, R
    EXPECT_FALSE(ZumiVirtualBackgroundFilter::ReadPicture((folder / "wide.png").string(), picture));
    EXPECT_FALSE(ZumiVirtualBackgroundFilter::ReadPicture((folder / "text.png").string(), picture));
    EXPECT_FALSE(ZumiVirtualBackgroundFilter::ReadPicture((folder / "absent.png").string(), picture));
}

TEST_F(BackgroundFilterTest, OurLiteMessagesStillWorkBesideTheNetworksFullProtobuf) {
    // OpenCV's DNN module brings the full libprotobuf into the process beside the lite one.
    Frame frame(FigureFrame(320, 240, {10, 10, 50, 50}), RGB24);
    ZumiVirtualBackgroundFilter filter(NetworkSettings());
    filter.SetBlur(1.0f);
    Filtered(filter, frame);
    // Makes sure the network really loaded and ran before the message is tried; otherwise the
    // round trip would prove nothing.
    ASSERT_EQ(filter.ActiveRoad(), Road::Network);
    zumi::media::proto::MediaMessage message;
    message.mutable_video_capabilities()->set_feed(3);
    message.mutable_video_capabilities()->set_capabilities(1);
    const std::string bytes = message.SerializeAsString();
    zumi::media::proto::MediaMessage back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.video_capabilities().feed(), 3u);
}

// ---- The classical road ----

// The astronaut portrait (512 x 512) at 480 x 480 in a 640 x 480 frame over a checkerboard.
cv::Mat AstronautFrame(bool withPerson) {
    // Squares of 16 pixels give the backdrop strong edges, so blurring is easy to measure.
    cv::Mat frame(480, 640, CV_8UC3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            frame.at<cv::Vec3b>(y, x) = ((x / 16) + (y / 16)) % 2 ? cv::Vec3b(230, 230, 230) : cv::Vec3b(40, 60, 40);
    if (!withPerson) return frame;
    QImage portrait(QString::fromStdString(kData + "/astronaut.png"));
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a Mat.
    EXPECT_FALSE(portrait.isNull());
    portrait = portrait.convertToFormat(QImage::Format_RGB888);
    // rgb only borrows the QImage's memory, so portrait has to stay alive until cvtColor has
    // copied it. The row length is passed because QImage may pad its rows.
    cv::Mat rgb(portrait.height(), portrait.width(), CV_8UC3, portrait.bits(), portrait.bytesPerLine()), bgr, scaled;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::resize(bgr, scaled, cv::Size(480, 480), 0, 0, cv::INTER_AREA);
    // Covers columns 80 to 559, leaving 80 columns of checkerboard on each side.
    scaled.copyTo(frame(cv::Rect(80, 0, 480, 480)));
    return frame;
}

// The astronaut's face centre in that frame (the portrait's face spans about x 170-290, y 60-200).
const cv::Point kFaceCentre(80 + 230 * 480 / 512, 130 * 480 / 512);

TEST_F(BackgroundFilterTest, FacesRoadBlursTheBackdropAndKeepsTheFace) {
    std::atomic<uint64_t> now{1000};
    ZumiVirtualBackgroundFilter::Settings settings;
    // The filter reads the test's clock, so its timing does not depend on how fast the machine is.
    settings.clock = [&] { return now.load(); };
    ZumiVirtualBackgroundFilter filter(settings);
    filter.SetBlur(1.0f);
    const cv::Mat in = AstronautFrame(true);
    Frame frame(in, RGB24);
    bool replaced = false;
    const cv::Mat out = Filtered(filter, frame, &replaced);
    ASSERT_EQ(filter.ActiveRoad(), Road::Classical);
    ASSERT_TRUE(replaced) << "no face found";
    // Both corners lie beside the portrait, in columns 0 to 63 and 576 to 639, so they hold
    // nothing but checkerboard.
    for (cv::Rect corner : {cv::Rect(0, 0, 64, 64), cv::Rect(576, 0, 64, 64)})
        EXPECT_LT(EdgeEnergy(out, corner), EdgeEnergy(in, corner) / 3) << corner;
    // Samples 25 points within 6 pixels of the face centre, which works out at column 295, row
    // 121.
    for (int dy = -6; dy <= 6; dy += 3)
        for (int dx = -6; dx <= 6; dx += 3) {
            const cv::Point p = kFaceCentre + cv::Point(dx, dy);
            EXPECT_TRUE(Near(out.at<cv::Vec3b>(p), in.at<cv::Vec3b>(p), 3)) << p;
        }
}

TEST_F(BackgroundFilterTest, FacesRoadPassesFramesASecondAfterTheFaceLeft) {
    // The clock moves only when the test adds to it. The face is seen at 5000; empty frames follow
    // at 5300, 5700 and 6000, and the person returns at 6250.
    std::atomic<uint64_t> now{5000};
    ZumiVirtualBackgroundFilter::Settings settings;
    settings.clock = [&] { return now.load(); };
    ZumiVirtualBackgroundFilter filter(settings);
    filter.SetBlur(1.0f);
    Frame person(AstronautFrame(true), RGB24), empty(AstronautFrame(false), RGB24);
    bool replaced = false;
    Filtered(filter, person, &replaced);
    ASSERT_TRUE(replaced);
    // The face is held between detections and fades afterwards ...
    now += 300;
    Filtered(filter, empty, &replaced);
    EXPECT_TRUE(replaced);
    now += 400;
    // 700 ms after the face was seen, the effect must still be on, though no frame since then has
    // shown a face.
    Filtered(filter, empty, &replaced);
    EXPECT_TRUE(replaced);
    // ... and a second after it was last seen the frames pass unchanged.
    now += 300;
    // Exactly 1000 ms after the last sighting, so the limit itself already counts as gone.
    Filtered(filter, empty, &replaced);
    EXPECT_FALSE(replaced);
    // The face coming back is found at the next detection.
    now += 250;
    Filtered(filter, person, &replaced);
    EXPECT_TRUE(replaced);
}

}  // namespace
