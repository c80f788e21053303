// The camera tracker's cost per frame in the capture thread, at 640 x 480 and 1280 x 720,
// beside the same camera path without it in the same run. Frames are I420, as a camera hands
// them on: a textured patch moving right and back over a noisy backdrop. At 30 fps the whole
// capture thread has 33 ms per frame; the peer must still count at least 28 frames a second.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "MediaService/Inputs/zumiCameraTracker.h"
#include "MediaService/zumiMediaSendPipe.h"
#include "MediaService/zumiVideoSample.h"

namespace {

class TrackerBenchSink : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) override {
        bytes += sample.Planes.empty() ? 0 : uint64_t(sample.Planes[0].Data[0]);
        ++frames;
    }
    uint64_t frames = 0, bytes = 0;
};

struct TrackerBenchFrame {
    cv::Mat i420;
    ZumiVideoSample sample;
    TrackerBenchFrame(int w, int h, int px, int py, const cv::Mat& backdrop, const cv::Mat& patch) {
        ZumiVideoFormat& f = *sample.VideoFormat();
        f.Width = w;
        f.Height = h;
        f.ColorSpace = IYUV;
        cv::Mat bgr = backdrop.clone();
        patch.copyTo(bgr(cv::Rect(px, py, patch.cols, patch.rows)));
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        sample.SetPlanes(ZumiVideoSample::GeneratePlaneInfo(i420.data, w * h * 3 / 2, IYUV, w, h));
    }
};

void BM_CameraPath(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool tracking = state.range(2) != 0;
    cv::Mat backdrop(h, w, CV_8UC3);
    cv::randu(backdrop, 100, 140);
    // Blocks of random brightness, an eighth of the patch wide: a texture without a period.
    cv::Mat blocks(8, 8, CV_8UC3);
    cv::randu(blocks, 0, 2);
    blocks *= 200;
    cv::Mat patch;
    cv::resize(blocks, patch, cv::Size(w / 5, h / 5), 0, 0, cv::INTER_NEAREST);
    // Right and back again, so the patch never leaves the picture.
    std::vector<std::unique_ptr<TrackerBenchFrame>> frames;
    const int y = h / 2 - patch.rows / 2;
    for (int i = 0; i < 32; ++i) {
        const int step = i < 16 ? i : 31 - i;
        frames.push_back(std::make_unique<TrackerBenchFrame>(w, h, w / 2 - patch.cols / 2 + step * w / 160, y, backdrop, patch));
    }
    auto pipe = std::make_shared<ZumiMediaPipe<ZumiVideoSample>>();
    TrackerBenchSink sink;
    pipe->AddSink(&sink);
    int commands = 0;
    ZumiCameraTracker tracker([&](const ZumiCameraTracker::Command&) { ++commands; },
                              [](const ZumiCameraTracker::Command&) { return true; }, [] { return 0.0f; });
    if (tracking) {
        const float px = float(w / 2 - patch.cols / 2) / w, py = float(y) / h;
        if (!tracker.Initialize(frames[0]->sample, {px, py, px + 0.2f, py + 0.2f})) state.SkipWithError("no start");
    }
    size_t n = 1, lost = 0;
    for (auto _ : state) {
        ZumiVideoSample& sample = frames[n++ % frames.size()]->sample;
        pipe->OnSample(nullptr, sample);
        if (tracking) {
            tagRectF found;
            if (!tracker.Update(sample, found)) ++lost;
        }
    }
    state.counters["fps_capacity"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
    state.counters["lost"] = double(lost);
    pipe->RemoveSink(&sink);
}

BENCHMARK(BM_CameraPath)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->ArgNames({"w", "h", "tracking"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
