#pragma once
// The camera input on Linux: a V4L2 camera captured through GStreamer (v4l2src, a caps
// filter for the chosen format, a JPEG decoder for MJPG, an appsink). Bus errors take the
// place of a capture graph's events; frames reach the sinks as BGRA, downscaled when they
// are much larger than asked.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MediaService/Inputs/zumiCameraInput.h"
#include "Platform/V4L2.h"

class ZumiCameraPictureBuffers;

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GError GError;

// One size (or range of sizes) of one format a V4L2 camera offers, at its discrete rates.
class ZumiV4L2CameraSettingsProfile : public ZumiCameraSettingsProfile {
public:
    ZumiV4L2CameraSettingsProfile(uint32_t fourcc, const zplat::v4l2::FrameSize& size) : fourcc_(fourcc), size_(size) {}
    int GetMinWidth() const override { return static_cast<int>(Range() ? size_.minWidth : size_.width); }
    int GetMaxWidth() const override { return static_cast<int>(size_.width); }
    int GetWidthGranularity() const override { return Range() ? static_cast<int>(size_.stepWidth) : 1; }
    int GetMinHeight() const override { return static_cast<int>(Range() ? size_.minHeight : size_.height); }
    int GetMaxHeight() const override { return static_cast<int>(size_.height); }
    int GetHeightGranularity() const override { return Range() ? static_cast<int>(size_.stepHeight) : 1; }
    float GetMinFPS() const override;
    float GetMaxFPS() const override;
    int GetColorFormat() const override;
    std::vector<float> GetDiscreteFPS() const override { return size_.fps; }
    uint32_t Fourcc() const { return fourcc_; }
    const zplat::v4l2::FrameSize& Size() const { return size_; }

private:
    bool Range() const { return size_.stepWidth != 0 && size_.stepHeight != 0; }
    uint32_t fourcc_;
    zplat::v4l2::FrameSize size_;
};

// The colour code of a V4L2 pixel format.
int FourccToColorFormat(uint32_t fourcc);

// A capture card whose video input must be chosen before it captures: its crossbar's name
// (for log lines) and the routing its card wants (crossbar output from input).
struct ZumiCaptureCard {
    std::string crossbar;
    int outputPin = 0;
    int inputPin = 0;
    bool connectVideo = false;
    bool connectAudio = false;
};
// The card of a camera's display name; nothing for cameras that need no input chosen.
std::optional<ZumiCaptureCard> FindCaptureCard(const std::string& displayName);

class ZumiV4L2CameraInput : public ZumiCameraInput {
public:
    ZumiV4L2CameraInput();
    ~ZumiV4L2CameraInput() override;

    // Device keys ("/dev/v4l/by-id/..." or the node) to the names shown, from `source`.
    static bool ListDevices(std::map<std::string, std::string>& out, zplat::v4l2::DeviceSource& source);
    // This machine's cameras; with the install value "TestCameraPattern" naming videotestsrc
    // patterns (several separated by commas), also a camera of each pattern (for call tests
    // on machines without a camera), logged when on.
    static std::shared_ptr<zplat::v4l2::DeviceSource> MachineDevices();
    // Whether videotestsrc knows the pattern name.
    static bool IsTestPattern(const std::string& pattern);
    static std::string GetCameraDisplayName(const std::string& card);
    // Where devices are read from; the real machine unless a test gives recorded trees.
    void SetDeviceSource(std::shared_ptr<zplat::v4l2::DeviceSource> source) { devices_ = std::move(source); }
    // A test-pattern source in place of the device (a videotestsrc pattern name; MJPG
    // profiles are encoded to JPEG first): the same pipeline, real frames of that pattern.
    // A device that is itself a pattern camera gets its own pattern without this.
    void SetTestPattern(const std::string& pattern) { testPattern_ = pattern; }
    // Frames stored bottom row first ("-flip_camera"); Linux cameras deliver top-down.
    static void SetFlipCamera(bool flip);

    std::string GetDeviceName();
    Error Initialize() override;
    void Uninitialize() override;
    void OnTick() override;
    void OpenCameraSettingsDialog() override;
    float GetMeasuredFPS() override;
    const CameraFormatChoice& Chosen() const { return chosen_; }
    ZumiVideoFormat StreamFormat();
    int FrameCount() const { return frames_.load(); }
    // Bytes of each I420 buffer frames are converted into (0 while every frame came as BGRA or
    // I420, which go on as they came).
    size_t ConversionBufferBytes() const { return convertedBytes_.load(); }
    // The pipeline while built (its source element is named "source"), for tests that make
    // it fail as a device would.
    GstElement* PipelineForTesting() const { return pipeline_; }
    // GStreamer's error of a failed open or a failed stream as the input's error code.
    static Error ErrorFromGst(const GError* error, const char* debug);

protected:
    Error StartImpl() override;
    void StopImpl() override;

private:
    static int OnNewSample(GstElement* sink, void* self);
    void OnFrame(GstSample* sample);
    Error ReportError(Error e);
    Error PopBusError();
    void ReleasePipeline();

    std::recursive_mutex lock_;
    std::shared_ptr<zplat::v4l2::DeviceSource> devices_;
    std::string testPattern_;
    CameraFormatChoice chosen_;
    GstElement* pipeline_ = nullptr;
    GstElement* appsink_ = nullptr;
    std::mutex streamLock_;  // the stream format, written on the streaming thread
    ZumiVideoFormat stream_;
    std::atomic<int> frames_{0};
    std::atomic<bool> streaming_{false};  // frames are delivered; read on the streaming thread
    int lastFrames_ = 0;
    uint64_t lastFpsTime_ = 0;
    // The buffers frames are converted into, each written again only once nobody holds it.
    std::shared_ptr<ZumiCameraPictureBuffers> converted_;
    std::atomic<size_t> convertedBytes_{0};
};
