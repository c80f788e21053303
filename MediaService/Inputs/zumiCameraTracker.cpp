#include "MediaService/Inputs/zumiCameraTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "MediaService/zumiVideoSample.h"

struct ZumiTrackerImplObj {
    cv::Ptr<cv::TrackerCSRT> csrt;
};

namespace {

// The sample as an 8-bit BGR picture at most kMaxTrackingWidth wide; empty when it cannot be
// read. A packed BGR sample is used in place; other layouts are converted.
cv::Mat TrackerPicture(const ZumiVideoSample& sample, cv::Mat& scratch) {
    const ZumiVideoFormat* f = sample.VideoFormat();
    if (!f || f->Width <= 0 || f->Height <= 0 || sample.Planes.empty() || !sample.Planes[0].Data) return {};
    cv::Mat picture;
    const PlaneInfo& p = sample.Planes[0];
    // A packed picture is read in place: its plane must hold every row at its stride, else
    // the tracker reads past the camera's buffer.
    const auto holdsRows = [&](int bytesPerPixel) {
        const int64_t row = int64_t(f->Width) * bytesPerPixel;
        return sample.Planes.size() == 1 && p.Stride >= row &&
               int64_t(p.Size) >= int64_t(f->Height - 1) * p.Stride + row;
    };
    if (f->ColorSpace == RGB24 && holdsRows(3) && !sample.BottomUp) {
        picture = cv::Mat(f->Height, f->Width, CV_8UC3, p.Data, size_t(p.Stride));
    } else if (f->ColorSpace == BGRA && holdsRows(4) && !sample.BottomUp) {
        cv::cvtColor(cv::Mat(f->Height, f->Width, CV_8UC4, p.Data, size_t(p.Stride)), scratch, cv::COLOR_BGRA2BGR);
        picture = scratch;
    } else {
        // Cameras here deliver YUV layouts: converted through the sample's own conversion.
        if (!sample.HasPlanesOfItsFormat("ZumiCameraTracker")) return {};
        scratch.create(f->Height, f->Width, CV_8UC3);
        try {
            sample.ConvertToBGR(scratch.data, int32_t(scratch.step[0]));
        } catch (...) {
            return {};
        }
        picture = scratch;
    }
    if (picture.cols <= ZumiCameraTracker::kMaxTrackingWidth) return picture;
    const int height = std::max(1, int(std::lround(double(picture.rows) * ZumiCameraTracker::kMaxTrackingWidth / picture.cols)));
    cv::Mat small;
    cv::resize(picture, small, cv::Size(ZumiCameraTracker::kMaxTrackingWidth, height), 0, 0, cv::INTER_AREA);
    return small;
}

const ZumiCameraTracker::Command kTrackerStill = {{EPTZMotion::Pan, 0.0f}, {EPTZMotion::Tilt, 0.0f},
                                                  {EPTZMotion::Zoom, 0.0f}};

float TrackerSign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

}  // namespace

ZumiCameraTracker::ZumiCameraTracker(std::function<void(const Command&)> move,
                                     std::function<bool(const Command&)> canMove, std::function<float()> zoom)
    : move_(std::move(move)), canMove_(std::move(canMove)), zoom_(std::move(zoom)) {}

ZumiCameraTracker::~ZumiCameraTracker() = default;

bool ZumiCameraTracker::Initialize(const ZumiVideoSample& sample, const tagRectF& region) {
    if (!Impl) {
        // Tracking stays on the thread that delivers the frames.
        cv::setNumThreads(1);
        auto impl = std::make_shared<ZumiTrackerImplObj>();
        impl->csrt = cv::TrackerCSRT::create();
        Impl = impl;
    }
    for (const float edge : {region.left, region.top, region.right, region.bottom})
        if (!std::isfinite(edge)) return false;
    cv::Mat scratch;
    const cv::Mat picture = TrackerPicture(sample, scratch);
    if (picture.empty()) return false;
    // The region may come from a peer: edges far outside the picture would overflow the pixel
    // values. Beyond one picture's size either way they mean the same after the cut below.
    const auto edge = [](float v) { return double(std::clamp(v, -1.0f, 2.0f)); };
    const double left = edge(region.left), top = edge(region.top), right = edge(region.right),
                 bottom = edge(region.bottom);
    const int x = int(left * picture.cols), y = int(top * picture.rows);
    const int w = int((right - left) * picture.cols), h = int((bottom - top) * picture.rows);
    if (w < 1 || h < 1) return false;
    // Kept inside the picture: CSRT reads the patch's pixels.
    const cv::Rect box = cv::Rect(x, y, w, h) & cv::Rect(0, 0, picture.cols, picture.rows);
    if (box.width < 1 || box.height < 1) return false;
    try {
        Impl->csrt->init(picture, box);
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

ZumiCameraTracker::Command ZumiCameraTracker::CommandFor(const tagRectF& r, float zoom) {
    Command c = kTrackerStill;
    const float dx = (r.left + r.right) / 2 - 0.5f;
    const float dy = 0.5f - (r.top + r.bottom) / 2;
    const float k = 3 * zoom + 1;
    if (std::fabs(dx) > 0.1f) c[EPTZMotion::Pan] = TrackerSign(dx) * std::min(std::max(std::fabs(dx) / 10, 0.05f), 0.1f) / k;
    if (std::fabs(dy) > 0.1f) c[EPTZMotion::Tilt] = TrackerSign(dy) * std::min(std::max(std::fabs(dy) / 10, 0.05f), 0.1f) / k;
    if (c[EPTZMotion::Pan] == 0 && c[EPTZMotion::Tilt] == 0) {
        const float s = std::max(r.bottom - r.top, r.right - r.left);
        const float z = 0.5f - s;
        const float speed = std::min(std::max(std::fabs(z) / 10, 0.1f), 0.2f);
        if (z > 0.15f) c[EPTZMotion::Zoom] = speed;
        if (z < -0.15f) c[EPTZMotion::Zoom] = -speed;
    }
    return c;
}

bool ZumiCameraTracker::Changed(const Command& last, const Command& next) {
    for (const EPTZMotion axis : {EPTZMotion::Pan, EPTZMotion::Tilt, EPTZMotion::Zoom}) {
        const auto it = last.find(axis);
        const float was = it == last.end() ? 0.0f : it->second;
        const auto nt = next.find(axis);
        const float now = nt == next.end() ? 0.0f : nt->second;
        if (was != 0 && now != 0) {
            if (TrackerSign(was) != TrackerSign(now)) return true;
        } else if (was != now) {
            return true;
        }
    }
    return false;
}

bool ZumiCameraTracker::Update(const ZumiVideoSample& sample, tagRectF& region) {
    if (!Impl) return false;
    cv::Mat scratch;
    const cv::Mat picture = TrackerPicture(sample, scratch);
    cv::Rect box;
    bool found = false;
    if (!picture.empty()) {
        try {
            found = Impl->csrt->update(picture, box);
        } catch (const cv::Exception&) {
            found = false;
        }
    }
    if (!found) {
        std::lock_guard g(MoveLock);
        if (LastCommand != kTrackerStill) {
            LastCommand = kTrackerStill;
            if (move_) move_(LastCommand);
        }
        return false;
    }
    const float width = float(picture.cols), height = float(picture.rows);
    region = {box.x / width, box.y / height, (box.x + box.width) / width, (box.y + box.height) / height};
    Region = region;
    const Command command = CommandFor(region, zoom_ ? zoom_() : 0.0f);
    std::lock_guard g(MoveLock);
    if (Changed(LastCommand, command) && !Stopped) {
        LastCommand = command;
        if (move_) move_(command);
    }
    return true;
}

void ZumiCameraTracker::Stop() {
    std::lock_guard g(MoveLock);
    if (move_) {
        LastCommand = kTrackerStill;
        move_(LastCommand);
    }
    Stopped = true;
}
