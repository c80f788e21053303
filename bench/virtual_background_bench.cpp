// The background filter's cost per frame in a camera send feed's pipe, at 640 x 480 and
// 1280 x 720, blur and picture, on each road (the network road with the tests' model, the
// faces road with Debian's cascade), beside the same pipe without the filter in the same run.
// Frames are I420, as a camera hands them on: a portrait moving over a striped backdrop.
// Budget at 30 fps: 33 ms per frame for the whole capture thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"
#include "MediaService/zumiMediaSendPipe.h"
#include "MediaService/zumiVideoSample.h"

namespace {

class CountingSink : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) override {
        bytes += sample.Planes.empty() ? 0 : uint64_t(sample.Planes[0].Data[0]);
        ++frames;
    }
    uint64_t frames = 0, bytes = 0;
};

struct Camera {
    cv::Mat i420;
    ZumiVideoSample sample;
    int w, h;
    Camera(int width, int height) : w(width), h(height) {
        ZumiVideoFormat& f = *sample.VideoFormat();
        f.Width = w;
        f.Height = h;
        f.ColorSpace = IYUV;
    }
    // A striped backdrop with the tests' astronaut portrait (a face for the faces road, its
    // suit's greens and whites partly "person" for the network road's green model), moving.
    void Frame(int n) {
        static const cv::Mat portrait = [] {
            cv::Mat p;
            if (!ZumiVirtualBackgroundFilter::ReadPicture(ZUMI_VB_TEST_DATA "/astronaut.png", p))
                p = cv::Mat(512, 512, CV_8UC3, cv::Scalar(60, 230, 90));
            return p;
        }();
        cv::Mat bgr(h, w, CV_8UC3, cv::Scalar(180, 40, 40));
        for (int x = 0; x < w; x += 32) cv::line(bgr, {x, 0}, {x, h}, cv::Scalar(60, 20, 200), 4);
        cv::Mat scaled;
        cv::resize(portrait, scaled, cv::Size(h, h), 0, 0, cv::INTER_AREA);
        scaled.copyTo(bgr(cv::Rect((w - h) / 2 + (n % 8) * 4 - 16, 0, h, h)));
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        sample.SetPlanes(ZumiVideoSample::GeneratePlaneInfo(i420.data, w * h * 3 / 2, IYUV, w, h));
    }
};

enum Mode { kPlain = 0, kBlur = 1, kPicture = 2 };
enum RoadChoice { kNetwork = 0, kFaces = 1 };

void BM_CameraPipe(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Mode mode = Mode(state.range(2));
    const RoadChoice road = RoadChoice(state.range(3));
    Camera camera(w, h);
    auto pipe = std::make_shared<ZumiMediaPipe<ZumiVideoSample>>();
    CountingSink sink;
    pipe->AddSink(&sink);
    std::shared_ptr<ZumiVirtualBackgroundFilter> filter;
    if (mode != kPlain) {
        ZumiVirtualBackgroundFilter::Settings settings;
        if (road == kNetwork) settings.modelFolder = ZUMI_VB_TEST_DATA "/dnn_models";
        filter = std::make_shared<ZumiVirtualBackgroundFilter>(settings);
        if (mode == kBlur) filter->SetBlur(1.0f);
        if (mode == kPicture) {
            cv::Mat picture(1080, 1920, CV_8UC3);
            cv::randu(picture, 0, 255);
            filter->SetBackground(picture);
        }
        pipe->AddFilter(filter);
    }
    std::vector<std::unique_ptr<Camera>> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(std::make_unique<Camera>(w, h));
        frames.back()->Frame(i * 5);
    }
    size_t n = 0;
    for (auto _ : state) {
        pipe->OnSample(nullptr, frames[n++ % frames.size()]->sample);
    }
    if (filter && ((road == kNetwork) != (filter->ActiveRoad() == ZumiVirtualBackgroundFilter::Road::Network)))
        state.SkipWithError("the filter took the other road");
    state.counters["fps_capacity"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
    pipe->RemoveSink(&sink);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        b->Args({w, h, kPlain, kNetwork});
        for (int road : {kNetwork, kFaces})
            for (int mode : {kBlur, kPicture}) b->Args({w, h, mode, road});
    }
    b->ArgNames({"w", "h", "mode", "road"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CameraPipe)->Apply(Sizes);

}  // namespace
