/*
 * Replaces or blurs what lies behind the person in each video frame. Process brings the frame to
 * 8-bit B, G, R or B, G, R, A, scales a copy into a 256 x 256 square, asks the segmenter for a
 * person mask, enlarges that mask to the frame and lets Composite mix frame and backdrop. The
 * segmenter is chosen once, at the first frame that needs an effect: a neural network if a model
 * loads, else face detection, else none. A recursive lock per filter covers the whole of a frame's
 * work, so the setters wait for it. On success the caller's sample pointer is switched to a sample
 * the filter owns; otherwise it is left alone.
 */
#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vector>

#include "MediaService/zumiVideoSample.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Side of the square picture both segmenters take and of the mask they return.
constexpr int kNetSide = 256;

// The function-local statics are built at first use, so defaults can be set during the start-up of
// other static objects.
std::mutex& DefaultsLock() {
    static std::mutex lock;
    return lock;
}
ZumiVirtualBackgroundFilter::Settings& DefaultsSlot() {
    static ZumiVirtualBackgroundFilter::Settings settings;
    return settings;
}

uint64_t SteadyMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Person probability of a 256 x 256 B, G, R picture as an 8-bit mask (255 = person); false
// when the segmenter has nothing to say for this frame (the frame then passes unchanged).
class Segmenter {
public:
    virtual ~Segmenter() = default;
    virtual bool Segment(const cv::Mat& picture, uint64_t nowMs, cv::Mat& mask) = 0;
};

class NetworkSegmenter : public Segmenter {
public:
    explicit NetworkSegmenter(cv::dnn::Net net) : net_(std::move(net)) {}
    bool Segment(const cv::Mat& picture, uint64_t, cv::Mat& mask) override {
        cv::dnn::blobFromImage(picture, blob_, 1.0 / 255, cv::Size(kNetSide, kNetSide), cv::Scalar(), false, false,
                               CV_32F);
        net_.setInput(blob_, "", 1.0, cv::Scalar());
        // The output must hold exactly 65536 values, one per pixel; another shape counts as no
        // answer, and the frame passes unchanged.
        cv::Mat out = net_.forward();
        if (out.total() != static_cast<size_t>(kNetSide) * kNetSide) return false;
        // The inner Mat only wraps the network's output; convertTo copies it into mask, scaling
        // 0..1 to 0..255.
        cv::Mat(kNetSide, kNetSide, CV_32F, out.ptr<float>()).convertTo(mask, CV_8U, 255.0);
        return true;
    }

private:
    cv::dnn::Net net_;
    cv::Mat blob_;
};

// Faces by the Haar cascade, a head-and-shoulders shape from the face, fitted to the picture
// by a guided filter (box filters only). Detection runs at most every 250 ms; the last face is
// held between, and the effect fades out between 0.5 s and 1 s after a face was last seen.
class ClassicalSegmenter : public Segmenter {
public:
    explicit ClassicalSegmenter(cv::CascadeClassifier cascade) : cascade_(std::move(cascade)) {}

    bool Segment(const cv::Mat& picture, uint64_t nowMs, cv::Mat& mask) override {
        // The time of the attempt is kept whether or not a face turns up, so a picture without
        // faces is not searched on every frame. A clock that steps back triggers a new search.
        if (!detected_ || nowMs - lastDetect_ >= kDetectEveryMs || nowMs < lastDetect_) {
            detected_ = true;
            lastDetect_ = nowMs;
            cv::cvtColor(picture, gray_, cv::COLOR_BGR2GRAY);
            cv::equalizeHist(gray_, equalized_);
            std::vector<cv::Rect> faces;
            cascade_.detectMultiScale(equalized_, faces, 1.1, 3, 0, cv::Size(20, 20));
            if (!faces.empty()) {
                // With several faces the largest one wins, and the shape is drawn for that one
                // alone.
                face_ = *std::max_element(faces.begin(), faces.end(),
                                          [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
                seen_ = true;
                lastSeen_ = nowMs;
            }
        } else {
            // The grey picture is needed on every frame, since Refine follows its edges even while
            // the face is held.
            cv::cvtColor(picture, gray_, cv::COLOR_BGR2GRAY);
        }
        if (!seen_) return false;
        const uint64_t age = nowMs >= lastSeen_ ? nowMs - lastSeen_ : 0;
        if (age >= kFadeEndMs) return false;
        // Full strength up to 500 ms, then falling in a straight line: an age of 750 ms gives 0.5.
        const float strength =
            age <= kFadeStartMs ? 1.0f : 1.0f - float(age - kFadeStartMs) / float(kFadeEndMs - kFadeStartMs);
        DrawPrior();
        // Refine reads priorF_, which DrawPrior has just filled, and gray_ from above. The stretch
        // that follows maps 0.25 and below to 0, 0.5 to 0.5, and 0.75 and above to 1.
        Refine();
        // Interior values near 1 become exactly 1 (the person passes untouched), then the fade.
        cv::Mat sharpened = (refined_ - 0.25f) * 2.0f;
        cv::threshold(sharpened, sharpened, 1.0, 1.0, cv::THRESH_TRUNC);
        cv::max(sharpened, 0.0, sharpened);
        // Fading raises the mask towards person everywhere, so the real background returns
        // gradually: at strength 0.5 a pure background pixel becomes 0.5, about 128 in the mask.
        cv::Mat faded = 1.0f - strength * (1.0f - sharpened);
        faded.convertTo(mask, CV_8U, 255.0);
        return true;
    }

private:
    static constexpr uint64_t kDetectEveryMs = 250;
    static constexpr uint64_t kFadeStartMs = 500;
    static constexpr uint64_t kFadeEndMs = 1000;

    // All sizes are multiples of the face box. A 60 x 60 face at (98, 60) has its centre at (128,
    // 90): the head is an ellipse around (128, 84) with half axes 37 and 48, the shoulders begin
    // at row 147, reach their full width of 96 to each side at row 201, and are filled from there
    // to the bottom.
    void DrawPrior() {
        prior_.create(kNetSide, kNetSide, CV_8U);
        prior_.setTo(0);
        const float fw = float(face_.width), fh = float(face_.height);
        const cv::Point2f c(face_.x + fw / 2, face_.y + fh / 2);
        // Head with hair, a neck, and shoulders widening down to the bottom edge.
        cv::ellipse(prior_, cv::Point(int(c.x), int(c.y - 0.1f * fh)), cv::Size(int(0.62f * fw), int(0.8f * fh)), 0, 0,
                    360, cv::Scalar(255), cv::FILLED);
        cv::rectangle(prior_, cv::Point(int(c.x - 0.3f * fw), int(c.y)), cv::Point(int(c.x + 0.3f * fw), int(c.y + fh)),
                      cv::Scalar(255), cv::FILLED);
        const int shoulderTop = int(c.y + 0.95f * fh);
        // Rows grow downwards, so the arc from 180 to 360 degrees is the upper half of the
        // ellipse.
        cv::ellipse(prior_, cv::Point(int(c.x), int(shoulderTop + 0.9f * fh)), cv::Size(int(1.6f * fw), int(0.9f * fh)),
                    0, 180, 360, cv::Scalar(255), cv::FILLED);
        cv::rectangle(prior_, cv::Point(int(c.x - 1.6f * fw), int(shoulderTop + 0.9f * fh)),
                      cv::Point(int(c.x + 1.6f * fw), kNetSide), cv::Scalar(255), cv::FILLED);
        prior_.convertTo(priorF_, CV_32F, 1.0 / 255);
    }

    // He, Sun and Tang's guided filter with the grey picture as guide.
    void Refine() {
        const cv::Size box(2 * kRadius + 1, 2 * kRadius + 1);
        gray_.convertTo(guide_, CV_32F, 1.0 / 255);
        cv::Mat meanI, meanP, corrI, corrIP;
        cv::boxFilter(guide_, meanI, CV_32F, box);
        cv::boxFilter(priorF_, meanP, CV_32F, box);
        cv::boxFilter(guide_.mul(guide_), corrI, CV_32F, box);
        cv::boxFilter(guide_.mul(priorF_), corrIP, CV_32F, box);
        cv::Mat varI = corrI - meanI.mul(meanI);
        cv::Mat covIP = corrIP - meanI.mul(meanP);
        // Where the grey picture varies strongly, the slope lets the mask follow its edges; in
        // flat areas the variance is small against kEps, the slope goes to 0 and the result is the
        // local mean of the drawn shape. kEps also keeps the division from hitting zero.
        cv::Mat a = covIP / (varI + kEps);
        cv::Mat b = meanP - a.mul(meanI);
        cv::Mat meanA, meanB;
        cv::boxFilter(a, meanA, CV_32F, box);
        cv::boxFilter(b, meanB, CV_32F, box);
        refined_ = meanA.mul(guide_) + meanB;
    }

    // Gives a 17 x 17 box.
    static constexpr int kRadius = 8;
    static constexpr double kEps = 1e-2;

    cv::CascadeClassifier cascade_;
    bool detected_ = false, seen_ = false;
    uint64_t lastDetect_ = 0, lastSeen_ = 0;
    cv::Rect face_;
    cv::Mat gray_, equalized_, prior_, priorF_, guide_, refined_;
};

std::string ModelPath(const std::string& folder, const char* extension) {
    return folder + "/selfie_segmentation_float32" + extension;
}

}  // namespace

// Everything below is used under lock. The matrices are members so that frames of an unchanged
// size reuse their memory.
struct ZumiVirtualBackgroundFilter::Impl {
    explicit Impl(Settings s) : settings(std::move(s)) {
        if (!settings.clock) settings.clock = SteadyMs;
    }

    Settings settings;
    mutable std::recursive_mutex lock;
    float blurLevel = 0;
    cv::Mat background, scaledBackground;
    Road road = Road::Undecided;
    std::unique_ptr<Segmenter> segmenter;

    // Backs the planes of outputSample, so the picture handed on is overwritten by the next
    // processed frame.
    std::vector<uint8_t> outputBuffer;
    cv::Mat flipped, small, netInput, mask, expandedMask, fullMask, inverse, cut, cutBlur, inverseBlur;
    ZumiVideoSample outputSample;  // with a format of its own

    void ChooseRoad();
    void Composite(const cv::Mat& frame, cv::Mat& out, int w, int h, int channels);
};

// Called under the lock while road is Undecided, and leaves it decided on every path, so a failed
// load is not repeated for each frame. A .pb model is preferred to an .onnx one. A model that is
// absent, empty or throws while loading falls through to the face cascade.
void ZumiVirtualBackgroundFilter::Impl::ChooseRoad() {
    // One OpenCV worker for the whole process: the capture thread does the filtering, and
    // OpenCV's own pool would otherwise compete with the encoder and the rest for every core.
    cv::setNumThreads(1);
    if (!settings.modelFolder.empty()) {
        std::string path;
        for (const char* extension : {".pb", ".onnx"}) {
            std::error_code ec;
            // The error_code form reports an unreadable folder as no file instead of throwing.
            if (std::filesystem::is_regular_file(ModelPath(settings.modelFolder, extension), ec)) {
                path = ModelPath(settings.modelFolder, extension);
                break;
            }
        }
        if (path.empty()) {
            zumiLog((ZumiFormat("ZumiVirtualBackgroundFilter: no segmentation model in %1%; faces find the person") %
                     settings.modelFolder)
                        .str(),
                    1);
        } else {
            try {
                cv::dnn::Net net = cv::dnn::readNet(path, "", "");
                if (!net.empty()) {
                    segmenter = std::make_unique<NetworkSegmenter>(std::move(net));
                    road = Road::Network;
                    return;
                }
                zumiLog("Failed to read selfie segmentation dnn model. Error: empty network Model path: " + path, 0);
            } catch (const std::exception& e) {
                zumiLog(std::string("Failed to read selfie segmentation dnn model. Error: ") + e.what() +
                            " Model path: " + path,
                        0);
            } catch (...) {
                zumiLog("Failed to read selfie segmentation dnn model due to an unknown error. Model path: " + path, 0);
            }
        }
    }
    const std::string cascadeFile =
        settings.cascadeFile.empty() ? ZumiVirtualBackgroundFilter::DefaultCascadeFile() : settings.cascadeFile;
    cv::CascadeClassifier cascade;
    try {
        cascade.load(cascadeFile);
    } catch (const std::exception& e) {
        zumiLog(std::string("ZumiVirtualBackgroundFilter: face cascade unreadable: ") + e.what(), 0);
    }
    // This also catches a load that threw, since the classifier is then still empty.
    if (cascade.empty()) {
        zumiLog("ZumiVirtualBackgroundFilter: no face cascade at " + cascadeFile + "; frames pass unchanged", 0);
        road = Road::None;
        return;
    }
    segmenter = std::make_unique<ClassicalSegmenter>(std::move(cascade));
    road = Road::Classical;
}

ZumiVirtualBackgroundFilter::ZumiVirtualBackgroundFilter() : ZumiVirtualBackgroundFilter(Defaults()) {}

ZumiVirtualBackgroundFilter::ZumiVirtualBackgroundFilter(Settings settings)
    : impl_(std::make_unique<Impl>(std::move(settings))) {}

ZumiVirtualBackgroundFilter::~ZumiVirtualBackgroundFilter() = default;

// Reaches only filters built afterwards; the default constructor takes a copy of the settings.
void ZumiVirtualBackgroundFilter::SetDefaults(Settings settings) {
    std::lock_guard<std::mutex> g(DefaultsLock());
    DefaultsSlot() = std::move(settings);
}

ZumiVirtualBackgroundFilter::Settings ZumiVirtualBackgroundFilter::Defaults() {
    std::lock_guard<std::mutex> g(DefaultsLock());
    return DefaultsSlot();
}

std::string ZumiVirtualBackgroundFilter::DefaultCascadeFile() {
    return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
}

void ZumiVirtualBackgroundFilter::SetBlur(float blurLevel) {
    // This must come before the clamp, which would hand NaN back because both of its comparisons
    // are false.
    if (std::isnan(blurLevel)) blurLevel = 0;
    blurLevel = std::clamp(blurLevel, 0.0f, 1.0f);
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->blurLevel = blurLevel;
}

float ZumiVirtualBackgroundFilter::Blur() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->blurLevel;
}

// An empty picture is accepted and removes the background, so the blur level counts again; while a
// background is set, the blur is not used.
bool ZumiVirtualBackgroundFilter::SetBackground(const cv::Mat& picture) {
    if (!picture.empty() && (picture.type() != CV_8UC3 || picture.cols > kMaxPictureSide ||
                             picture.rows > kMaxPictureSide)) {
        zumiLog((ZumiFormat("ZumiVirtualBackgroundFilter::SetBackground refused a %1%x%2% picture") % picture.cols %
                 picture.rows)
                    .str(),
                1);
        return false;
    }
    // Copied before the lock is taken, so a large picture does not hold up a frame, and later
    // changes to the caller's pixels have no effect here.
    cv::Mat copy = picture.clone();
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->background = std::move(copy);
    // Without this, frames of the same size would go on showing the previous picture.
    impl_->scaledBackground = cv::Mat();
    return true;
}

ZumiVirtualBackgroundFilter::Road ZumiVirtualBackgroundFilter::ActiveRoad() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->road;
}

// The box is a tenth of each side times the level, brought down to an odd number of at least 1. At
// 1280 x 720 and level 0.5, 64 becomes 63 and 36 becomes 35; level 0 gives 1 x 1, which blurs
// nothing.
void ZumiVirtualBackgroundFilter::BlurKernel(int w, int h, float level, int& kx, int& ky) {
    auto side = [level](int n) {
        int k = static_cast<int>(static_cast<float>(n) / 10.0f * level);
        if (k % 2 == 0) --k;
        return std::max(k, 1);
    };
    kx = side(w);
    ky = side(h);
}

bool ZumiVirtualBackgroundFilter::ReadPicture(const std::string& path, cv::Mat& picture) {
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    // The size comes from the file's header, so an oversized picture is turned away before it is
    // decoded. The decoded size is checked again below.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        zumiLog("ZumiVirtualBackgroundFilter::ReadPicture: not a picture of a usable size: " + path, 1);
        return false;
    }
    // The limit is in megabytes, for four bytes per pixel, with 1 added because the division
    // rounds down. In Qt it is a static setting, so it holds for every QImageReader in the
    // process.
    reader.setAllocationLimit(kMaxPictureSide * kMaxPictureSide * 4 / (1024 * 1024) + 1);
    QImage image = reader.read();
    if (image.isNull() || image.width() > kMaxPictureSide || image.height() > kMaxPictureSide) {
        zumiLog("ZumiVirtualBackgroundFilter::ReadPicture: unreadable picture: " + path, 1);
        return false;
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    // This wraps the QImage's memory without copying. The row length must be passed because QImage
    // pads rows to 4 bytes: 5 RGB pixels take 15 bytes but 16 are stored. cvtColor then gives
    // picture memory of its own, which outlives the image.
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                static_cast<size_t>(image.bytesPerLine()));
    cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
    return true;
}

// Returns 0 on every path, so a frame is never dropped here. Each early return leaves sample as it
// came, which means the frame goes on unchanged.
int ZumiVirtualBackgroundFilter::Process(ZumiVideoSample*& sample) {
    Impl& d = *impl_;
    if ((d.settings.disabled && d.settings.disabled()) || !sample || !sample->VideoFormat() || sample->Planes.empty()) return 0;
    std::lock_guard<std::recursive_mutex> g(d.lock);
    if (d.background.empty() && !(d.blurLevel > 0)) return 0;
    // Loading is put off until an effect is wanted, so a filter that never gets one reads no
    // model.
    if (d.road == Road::Undecided) d.ChooseRoad();
    if (d.road == Road::None) return 0;

    const ZumiVideoFormat* format = sample->VideoFormat();
    const int w = format->Width, h = format->Height;
    if (w <= 0 || h <= 0) return 0;
    const int cs = format->ColorSpace;
    const bool keepsLayout = cs == RGB24 || cs == BGRA;
    const int channels = cs == BGRA ? 4 : 3;
    // Room for four bytes per pixel, or for the input's own size where padded rows make that
    // larger: 640 x 360 needs at least 921600 bytes. The buffer grows but never shrinks.
    const size_t need = std::max<size_t>(static_cast<size_t>(w) * h * 4, static_cast<size_t>(sample->ContiguousSize()));
    if (d.outputBuffer.size() < need) d.outputBuffer.resize(need);

    cv::Mat frame;
    d.outputSample.Timestamp = sample->Timestamp;
    // The output is top-down in either case, since a bottom-up frame is flipped below.
    d.outputSample.BottomUp = false;
    ZumiVideoFormat& outputFormat = *d.outputSample.VideoFormat();
    outputFormat.Width = w;
    outputFormat.Height = h;
    int outStride = 0;
    if (!keepsLayout) {
        if (cs > YV12) return 0;
        sample->ConvertToBGR(d.outputBuffer.data(), 3 * w);
        outputFormat.ColorSpace = RGB24;
        outStride = 3 * w;
        d.outputSample.SetPlanes({PlaneInfo{d.outputBuffer.data(), 3 * w * h, outStride}});
        frame = cv::Mat(h, w, CV_8UC3, d.outputBuffer.data(), static_cast<size_t>(outStride));
    } else {
        const PlaneInfo& plane = sample->Planes[0];
        // A row must hold all its pixels, for instance 2560 bytes for 640 BGRA pixels; this also
        // refuses negative strides.
        if (plane.Stride < w * channels || !plane.Data) return 0;
        outputFormat.ColorSpace = cs;
        outStride = plane.Stride;
        d.outputSample.SetPlanes({PlaneInfo{d.outputBuffer.data(), sample->ContiguousSize(), outStride}});
        frame = cv::Mat(h, w, CV_8UC(channels), plane.Data, static_cast<size_t>(plane.Stride));
    }
    if (sample->BottomUp) {
        // The flip goes to a buffer of the filter's own, so the incoming sample's pixels stay as
        // they are.
        cv::flip(frame, d.flipped, 0);
        frame = d.flipped;
    }
    // For a converted, unflipped frame, out and frame share outputBuffer. That works because Blend
    // reads each frame pixel before writing the same position, and the blurred backdrop is
    // finished beforehand in other matrices.
    cv::Mat out(h, w, CV_8UC(channels), d.outputBuffer.data(), static_cast<size_t>(outStride));

    // The network's picture: the frame in the top-left corner of a black square, scaled to
    // 256 x 256 (a frame of the network's own proportions fills it).
    cv::Mat bgr = frame;
    if (channels == 4) {
        cv::cvtColor(frame, d.netInput, cv::COLOR_BGRA2BGR);
        bgr = d.netInput;
    }
    const int side = std::max(w, h);
    // A 1280 x 720 frame becomes 256 x 144. The lower bound of 1 keeps a very narrow frame from
    // rounding to an empty size.
    const int sw = std::clamp(static_cast<int>(std::lround(double(w) * kNetSide / side)), 1, kNetSide);
    const int sh = std::clamp(static_cast<int>(std::lround(double(h) * kNetSide / side)), 1, kNetSide);
    d.small.create(kNetSide, kNetSide, CV_8UC3);
    // The matrix is reused, so the padding could otherwise still hold pixels of an earlier frame
    // with other proportions.
    if (sw != kNetSide || sh != kNetSide) d.small.setTo(cv::Scalar::all(0));
    cv::Mat corner = d.small(cv::Rect(0, 0, sw, sh));
    // corner already has the target size and type, so resize writes straight into d.small instead
    // of allocating.
    cv::resize(bgr, corner, corner.size(), 0, 0, cv::INTER_AREA);

    if (!d.segmenter->Segment(d.small, d.settings.clock(), d.mask)) return 0;
    if (d.settings.threshold > 0) {
        // A threshold of 0.5 gives 128: mask values under 128 become 0, and the rest keep their
        // value.
        const double cut = std::trunc(double(d.settings.threshold) * 256);
        cv::Mat below = d.mask < cut;
        d.mask.setTo(0, below);
    }
    // Only the frame's part of the square counts: smoothing across the black padding would
    // wear the person away along the frame's bottom (or right) edge.
    cv::Mat framePart = d.mask(cv::Rect(0, 0, sw, sh));
    // BORDER_ISOLATED is needed because framePart is a view: without it the filter would read the
    // padding rows beyond the view.
    if (!d.background.empty())
        cv::GaussianBlur(framePart, framePart, cv::Size(7, 7), 0, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    cv::resize(framePart, d.expandedMask, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    d.Composite(frame, out, w, h, channels);
    // The new sample belongs to the filter and is reused, so a receiver must be done with it, or
    // have copied it, before the next call.
    sample = &d.outputSample;
    return 0;
}

namespace {

// out = (frame * m + backdrop * (255 - m)) / 255 per colour channel, in one pass; a fourth
// channel (alpha) is the frame's own.
void Blend(const cv::Mat& frame, const cv::Mat& backdrop, const cv::Mat& mask, cv::Mat& out, int channels) {
    const int w = frame.cols, h = frame.rows;
    for (int y = 0; y < h; ++y) {
        const uint8_t* f = frame.ptr<uint8_t>(y);
        const uint8_t* b = backdrop.ptr<uint8_t>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x, f += channels, b += channels, o += channels) {
            // Adding 127 rounds the division, and the ends are exact: a mask of 255 gives the
            // frame's value and 0 the backdrop's. Frame 200 over backdrop 100 at mask 128 gives
            // 38427 / 255 = 150.
            const unsigned a = m[x], na = 255u - a;
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((f[c] * a + b[c] * na + 127u) / 255u);
            if (channels == 4) o[3] = f[3];
        }
    }
}

}  // namespace

void ZumiVirtualBackgroundFilter::Impl::Composite(const cv::Mat& frame, cv::Mat& out, int w, int h, int channels) {
    if (background.empty()) {
        int kx = 1, ky = 1;
        ZumiVirtualBackgroundFilter::BlurKernel(w, h, blurLevel, kx, ky);
        // The background alone, blurred and renormalised by how much background each box held,
        // so the person does not bleed into it. A large box blurs as well on a smaller copy:
        // scaled down until the box is still at least 6 pixels across, then back up.
        int scale = 1;
        while (scale < 8 && std::min(kx, ky) / (scale * 2) >= 6) scale *= 2;
        const cv::Size small(std::max(1, w / scale), std::max(1, h / scale));
        const cv::Size box(std::max(1, (kx / scale) | 1), std::max(1, (ky / scale) | 1));
        cv::subtract(cv::Scalar::all(255), expandedMask, inverse);
        cv::Mat frameSmall, inverseSmall;
        if (scale > 1) {
            cv::resize(frame, frameSmall, small, 0, 0, cv::INTER_AREA);
            cv::resize(inverse, inverseSmall, small, 0, 0, cv::INTER_AREA);
        } else {
            frameSmall = frame;
            inverseSmall = inverse;
        }
        // The one-channel mask is repeated for every colour channel, because multiply and divide
        // work element by element.
        std::vector<cv::Mat> planes(static_cast<size_t>(channels), inverseSmall);
        cv::merge(planes, fullMask);
        cv::multiply(frameSmall, fullMask, cut, 1.0 / 255);
        cv::blur(cut, cutBlur, box);
        cv::blur(fullMask, inverseBlur, box);
        // With background of 200 in half the box, the blurred cut is 100 and the weight about 128,
        // so 100 * 255 / 129 gives about 198 rather than a dark 100. The added 1 avoids a division
        // by zero where the box holds only person.
        cv::divide(cutBlur, inverseBlur + cv::Scalar::all(1), cutBlur, 255);
        if (scale > 1) {
            cv::resize(cutBlur, cut, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        } else {
            cut = cutBlur;
        }
        Blend(frame, cut, expandedMask, out, channels);
        return;
    }
    const int type = frame.type();
    // The fitted picture is kept between frames and rebuilt when the frame's size or channel count
    // changes, or after SetBackground cleared it.
    if (scaledBackground.empty() || scaledBackground.cols != w || scaledBackground.rows != h ||
        scaledBackground.type() != type) {
        const double pw = background.cols, ph = background.rows;
        // The larger of the two ratios makes the picture cover the frame: 1000 x 1000 on 1280 x
        // 720 is scaled by 1.28 to 1280 x 1280, and 280 rows are cut off at the top and at the
        // bottom. The max calls below keep rounding from leaving it a pixel short of the crop.
        const double s = double(w) / h > pw / ph ? w / pw : h / ph;
        cv::Mat resized;
        cv::resize(background, resized,
                   cv::Size(std::max(w, int(std::lround(s * pw))), std::max(h, int(std::lround(s * ph)))), 0, 0,
                   cv::INTER_LINEAR);
        // Blend steps through frame and backdrop with the same pixel size, so the backdrop needs a
        // fourth channel too, though its alpha is not used.
        if (channels == 4) cv::cvtColor(resized, resized, cv::COLOR_BGR2BGRA);
        const int left = (resized.cols - w) / 2, top = (resized.rows - h) / 2;
        // The clone lets the larger resized picture be freed instead of being kept alive by a view
        // into it.
        scaledBackground = resized(cv::Rect(left, top, w, h)).clone();
    }
    Blend(frame, scaledBackground, expandedMask, out, channels);
}
