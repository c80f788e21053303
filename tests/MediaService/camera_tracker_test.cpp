// The camera tracker on scripted pictures: a textured patch moving right over a still, noisy
// background is followed within 5 % of the picture, and the camera is told a speed only when
// an axis starts, stops or turns. Also the speed table, lost objects and refused regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "MediaService/Inputs/zumiCameraTracker.h"
#include "MediaService/zumiVideoSample.h"

namespace {

using TrackerCommand = ZumiCameraTracker::Command;

// A 640 x 480 BGR picture (or any other size): grey noise, and a patch of bright and dark
// blocks whose top left corner is at (x, y).
class TrackerScriptedCamera {
public:
    TrackerScriptedCamera(int width, int height, int patchW, int patchH)
        : width_(width), height_(height), patchW_(patchW), patchH_(patchH), stride_((width * 3 + 3) & ~3) {
        std::mt19937 random(7);
        background_.resize(size_t(stride_) * height_);
        for (auto& b : background_) b = uint8_t(100 + random() % 40);
        // Blocks of random brightness, an eighth of the patch wide: a texture without a
        // period, so no shifted place matches it as well.
        patch_.resize(size_t(patchW_) * patchH_ * 3);
        const int block = std::max(2, patchW_ / 8);
        std::vector<uint8_t> shades(size_t((patchW_ / block + 1) * (patchH_ / block + 1)));
        for (auto& v : shades) v = uint8_t(random() % 2 ? 220 : 30);
        for (int y = 0; y < patchH_; ++y)
            for (int x = 0; x < patchW_; ++x) {
                const uint8_t v = shades[size_t((y / block) * (patchW_ / block + 1) + x / block)];
                for (int c = 0; c < 3; ++c) patch_[(size_t(y) * patchW_ + x) * 3 + c] = uint8_t(v - 10 * c);
            }
        frame_.resize(background_.size());
        format_.Width = width_;
        format_.Height = height_;
        format_.ColorSpace = RGB24;
    }
    const ZumiVideoSample& Frame(int px, int py) {
        frame_ = background_;
        for (int y = 0; y < patchH_; ++y)
            for (int x = 0; x < patchW_; ++x)
                if (px + x >= 0 && px + x < width_ && py + y >= 0 && py + y < height_)
                    for (int c = 0; c < 3; ++c)
                        frame_[size_t(py + y) * stride_ + size_t(px + x) * 3 + c] = patch_[(size_t(y) * patchW_ + x) * 3 + c];
        sample_.SetPlane(frame_.data(), int32_t(frame_.size()), stride_);
        return sample_;
    }
    tagRectF Region(int px, int py) const {
        return {float(px) / width_, float(py) / height_, float(px + patchW_) / width_, float(py + patchH_) / height_};
    }
    // The sample owns its format.
    ZumiVideoSample sample_;
    ZumiVideoFormat& format_ = *sample_.VideoFormat();

private:
    int width_, height_, patchW_, patchH_, stride_;
    std::vector<uint8_t> background_, patch_, frame_;
};

struct TrackerCommandLog {
    std::vector<TrackerCommand> sent;
    float zoom = 0;
    ZumiCameraTracker Make() {
        return ZumiCameraTracker([this](const TrackerCommand& c) { sent.push_back(c); }, [](const TrackerCommand&) { return true; },
                                 [this] { return zoom; });
    }
};

void ExpectTrackerCommand(const TrackerCommand& c, float pan, float tilt, float zoom) {
    EXPECT_NEAR(c.at(EPTZMotion::Pan), pan, 1e-6);
    EXPECT_NEAR(c.at(EPTZMotion::Tilt), tilt, 1e-6);
    EXPECT_NEAR(c.at(EPTZMotion::Zoom), zoom, 1e-6);
}

TEST(CameraTracker, FollowsAPatchMovingRightAndSendsSpeedsOnlyWhenADirectionChanges) {
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        SCOPED_TRACE(width);
        TrackerScriptedCamera camera(width, height, width / 5, height / 5);
        TrackerCommandLog log;
        ZumiCameraTracker tracker = log.Make();
        int x = width / 2 - width / 10;  // centred
        const int y = height / 2 - height / 10;
        ASSERT_TRUE(tracker.Initialize(camera.Frame(x, y), camera.Region(x, y)));
        EXPECT_TRUE(log.sent.empty());
        for (int frame = 0; frame < 15; ++frame) {
            x += width / 100;
            tagRectF found;
            ASSERT_TRUE(tracker.Update(camera.Frame(x, y), found)) << "frame " << frame;
            const tagRectF truth = camera.Region(x, y);
            EXPECT_NEAR(found.left, truth.left, 0.05) << "frame " << frame;
            EXPECT_NEAR(found.right, truth.right, 0.05) << "frame " << frame;
            EXPECT_NEAR(found.top, truth.top, 0.05) << "frame " << frame;
            EXPECT_NEAR(found.bottom, truth.bottom, 0.05) << "frame " << frame;
            EXPECT_EQ(tracker.Region, found);
        }
        // Centred and a fifth of the picture: zoom in; then right of the centre by more than
        // 0.1: pan right, the zoom stopped. Nothing while it keeps going right.
        ASSERT_EQ(log.sent.size(), 2u);
        ExpectTrackerCommand(log.sent[0], 0, 0, 0.1f);
        ExpectTrackerCommand(log.sent[1], 0.05f, 0, 0);
    }
}

TEST(CameraTracker, ALostObjectStopsTheCameraOnceAndStopSilencesIt) {
    TrackerScriptedCamera camera(640, 480, 128, 96);
    TrackerCommandLog log;
    ZumiCameraTracker tracker = log.Make();
    tagRectF found;
    EXPECT_FALSE(tracker.Update(camera.Frame(100, 100), found)) << "not initialised";
    ASSERT_TRUE(tracker.Initialize(camera.Frame(400, 100), camera.Region(400, 100)));
    ASSERT_TRUE(tracker.Update(camera.Frame(404, 100), found));
    ASSERT_EQ(log.sent.size(), 1u);  // right and above the centre
    ExpectTrackerCommand(log.sent[0], 0.05f, 0.05f, 0);

    // A picture it cannot read counts as lost: the camera stands still, once.
    camera.format_.ColorSpace = MJPG;
    EXPECT_FALSE(tracker.Update(camera.Frame(404, 100), found));
    EXPECT_FALSE(tracker.Update(camera.Frame(404, 100), found));
    ASSERT_EQ(log.sent.size(), 2u);
    ExpectTrackerCommand(log.sent[1], 0, 0, 0);

    camera.format_.ColorSpace = RGB24;
    ASSERT_TRUE(tracker.Update(camera.Frame(404, 100), found));
    ASSERT_EQ(log.sent.size(), 3u);
    tracker.Stop();
    ASSERT_EQ(log.sent.size(), 4u);
    ExpectTrackerCommand(log.sent[3], 0, 0, 0);
    // Still followed after the stop, but no speeds go out.
    ASSERT_TRUE(tracker.Update(camera.Frame(404, 100), found));
    EXPECT_EQ(log.sent.size(), 4u);
}

TEST(CameraTracker, RegionsTooSmallOrNotNumbersAreRefused) {
    TrackerScriptedCamera camera(640, 480, 128, 96);
    TrackerCommandLog log;
    ZumiCameraTracker tracker = log.Make();
    EXPECT_FALSE(tracker.Initialize(camera.Frame(0, 0), {0.5f, 0.5f, 0.501f, 0.6f})) << "0 pixels wide";
    EXPECT_FALSE(tracker.Initialize(camera.Frame(0, 0), {0.5f, 0.5f, 0.6f, 0.5f}));
    EXPECT_FALSE(tracker.Initialize(camera.Frame(0, 0), {NAN, 0.5f, 0.6f, 0.7f}));
    camera.format_.ColorSpace = MJPG;
    EXPECT_FALSE(tracker.Initialize(camera.Frame(0, 0), {0.1f, 0.1f, 0.3f, 0.3f}));
    camera.format_.ColorSpace = RGB24;
    EXPECT_TRUE(tracker.Initialize(camera.Frame(0, 0), {0.0f, 0.0f, 0.2f, 0.2f})) << "a failed one can be retried";
}

// A region a peer marked may lie anywhere: edges far outside the picture are cut to it like
// near ones, never turned into pixel values that do not fit.
TEST(CameraTracker, ARegionFarOutsideThePictureIsCutToItLikeANearOne) {
    TrackerScriptedCamera camera(640, 480, 128, 96);
    struct Row {
        const char* what;
        tagRectF region;
        bool accepted;
    };
    const Row rows[] = {
        {"a little beyond every edge", {-0.5f, -0.5f, 1.5f, 1.5f}, true},
        {"far beyond every edge", {-1e7f, -1e7f, 1e7f, 1e7f}, true},
        {"the largest floats", {-3e38f, -3e38f, 3e38f, 3e38f}, true},
        {"far right of the picture", {1e9f, 0.1f, 2e9f, 0.3f}, false},
        {"far left of the picture", {-2e9f, 0.1f, -1e9f, 0.3f}, false},
    };
    for (const Row& row : rows) {
        TrackerCommandLog log;
        ZumiCameraTracker tracker = log.Make();
        EXPECT_EQ(tracker.Initialize(camera.Frame(0, 0), row.region), row.accepted) << row.what;
    }
}

// A packed picture is read where it lies, so a plane shorter than its rows (or a stride below
// a row) is no picture: initialising fails and an update is a lost object, once still.
TEST(CameraTracker, APlaneThatDoesNotHoldItsRowsIsNoPicture) {
    TrackerScriptedCamera camera(640, 480, 128, 96);
    const int stride = (640 * 3 + 3) & ~3;
    struct Row {
        const char* what;
        int32_t size;
        int32_t stride;
        bool picture;
    };
    const Row rows[] = {
        {"whole", stride * 480, stride, true},
        {"one row short", stride * 479, stride, false},
        {"stride below the row", stride * 480, 640, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TrackerCommandLog log;
        ZumiCameraTracker tracker = log.Make();
        ASSERT_TRUE(tracker.Initialize(camera.Frame(256, 192), camera.Region(256, 192)));
        ZumiVideoSample& sample = camera.sample_;
        camera.Frame(256, 192);
        // Only as many bytes exist as the plane says.
        std::vector<uint8_t> held(sample.Planes[0].Data, sample.Planes[0].Data + row.size);
        sample.SetPlane(held.data(), row.size, row.stride);
        tagRectF found{};
        EXPECT_EQ(tracker.Update(sample, found), row.picture);
        ZumiCameraTracker fresh = log.Make();
        EXPECT_EQ(fresh.Initialize(sample, camera.Region(256, 192)), row.picture);
    }
}

TEST(CameraTracker, SpeedsForWhereTheObjectIs) {
    struct Case {
        const char* name;
        tagRectF region;
        float zoom;
        float pan, tilt, zoomSpeed;
    } cases[] = {
        {"centred, half the picture", {0.25f, 0.25f, 0.75f, 0.75f}, 0, 0, 0, 0},
        {"left, fully zoomed in", {0.0f, 0.4f, 0.2f, 0.6f}, 1.0f, -0.0125f, 0, 0},
        {"below the centre", {0.4f, 0.7f, 0.6f, 0.9f}, 0, 0, -0.05f, 0},
        {"centred, small: zoom in", {0.4f, 0.4f, 0.6f, 0.6f}, 0, 0, 0, 0.1f},
        {"centred, large: zoom out", {0.1f, 0.1f, 0.9f, 0.9f}, 0, 0, 0, -0.1f},
        {"within 0.1 of the centre both ways", {0.29f, 0.21f, 0.89f, 0.79f}, 0.5f, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ExpectTrackerCommand(ZumiCameraTracker::CommandFor(k.region, k.zoom), k.pan, k.tilt, k.zoomSpeed);
    }
    // Same direction at another speed is no change; a turn, a start or a stop is.
    const TrackerCommand right{{EPTZMotion::Pan, 0.05f}, {EPTZMotion::Tilt, 0}, {EPTZMotion::Zoom, 0}};
    TrackerCommand slower = right;
    slower[EPTZMotion::Pan] = 0.02f;
    TrackerCommand left = right;
    left[EPTZMotion::Pan] = -0.05f;
    TrackerCommand still = right;
    still[EPTZMotion::Pan] = 0;
    EXPECT_FALSE(ZumiCameraTracker::Changed(right, slower));
    EXPECT_TRUE(ZumiCameraTracker::Changed(right, left));
    EXPECT_TRUE(ZumiCameraTracker::Changed(right, still));
    EXPECT_TRUE(ZumiCameraTracker::Changed({}, right)) << "an axis missing counts as 0";
    EXPECT_FALSE(ZumiCameraTracker::Changed({}, still));
}

}  // namespace
