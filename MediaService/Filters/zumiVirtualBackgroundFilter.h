#pragma once
// Blurs or replaces the background behind the person in camera video. Every frame is
// segmented at 256 x 256 (person probability per pixel) and the person is composited over a
// blurred copy of the frame's own background or over a chosen picture.
//
// Two segmenters share that contract. A person-segmentation network read by OpenCV's DNN
// module, when a deployment puts one beside the program (resources/dnn_models/
// selfie_segmentation_float32.pb or .onnx); without it, a classical one: frontal faces found
// by OpenCV's Haar cascade at most four times a second, a head-and-shoulders shape drawn from
// the face and fitted to the picture's edges by a guided filter. The classical road fades to a
// pass-through when no face was seen for a second.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MediaService/zumiMediaNode.h"

namespace cv {
class Mat;
}

class ZumiVirtualBackgroundFilter : public ZumiVideoFilter {
public:
    // Pictures (and tiles) larger than this on either side are refused: a decoded picture of
    // an outside file must not take unbounded memory.
    static constexpr int kMaxPictureSide = 8192;

    struct Settings {
        // "disableVirtualBackground" (a post-login setting, so asked per frame): true lets
        // every frame pass unchanged. Empty: never disabled.
        std::function<bool()> disabled;
        float threshold = 0;       // mask values below trunc(threshold * 256) become background
        std::string modelFolder;   // where the network file is looked for; empty: none
        std::string cascadeFile;   // the Haar cascade of the classical road; empty: Debian's
        std::function<uint64_t()> clock;  // milliseconds; empty: the steady clock
    };
    // What new filters start with (the program sets it once at start-up).
    static void SetDefaults(Settings settings);
    static Settings Defaults();
    static std::string DefaultCascadeFile();

    enum class Road { Undecided, Network, Classical, None };

    ZumiVirtualBackgroundFilter();
    explicit ZumiVirtualBackgroundFilter(Settings settings);
    ~ZumiVirtualBackgroundFilter() override;

    // Levels outside [0, 1] are clamped and NaN is taken as 0 (no blur).
    void SetBlur(float blurLevel);
    float Blur() const;
    // An empty picture removes it; false (and nothing changed) for a picture that is too large
    // or not 8-bit with 3 channels.
    bool SetBackground(const cv::Mat& picture);
    // Which segmenter the filter uses; Undecided until the first frame that needs one.
    Road ActiveRoad() const;

    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(ZumiVideoSample*& sample) override;

    // The box kernel of blur mode for a frame of w x h (odd sides, at least 1).
    static void BlurKernel(int w, int h, float level, int& kx, int& ky);
    // Reads a picture file through Qt's image reader into 8-bit B, G, R; false when the file
    // is not an image or larger than kMaxPictureSide on either side (checked before decoding).
    static bool ReadPicture(const std::string& path, cv::Mat& picture);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
