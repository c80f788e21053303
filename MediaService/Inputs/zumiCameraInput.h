#pragma once
// What every camera needs whatever the capture interface: the device, the wanted size (a
// quality or an exact size) and rate, and the scoring that picks one of the formats the
// camera offers.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MediaService/Inputs/zumiMediaInput.h"

// One format a camera offers.
class ZumiCameraSettingsProfile {
public:
    virtual ~ZumiCameraSettingsProfile() = default;
    virtual int GetMinWidth() const = 0;
    virtual int GetMaxWidth() const = 0;
    virtual int GetWidthGranularity() const = 0;
    virtual int GetMinHeight() const = 0;
    virtual int GetMaxHeight() const = 0;
    virtual int GetHeightGranularity() const = 0;
    virtual float GetMinFPS() const = 0;
    virtual float GetMaxFPS() const = 0;
    virtual int GetColorFormat() const = 0;
    // Rates a device offers one by one (V4L2's frame intervals); empty for a continuous range.
    virtual std::vector<float> GetDiscreteFPS() const { return {}; }
};

struct CameraFormatChoice {
    int width = 0;
    int height = 0;
    int colorFormat = OtherFormat;
    float fps = 15.0f;
};

class ZumiCameraInput : public ZumiVideoInput {
public:
    struct SetDeviceChange : Change {
        explicit SetDeviceChange(std::string p) : path(std::move(p)) {}
        std::string path;
    };
    struct SetResolutionChange : Change {
        explicit SetResolutionChange(int q) : quality(q) {}
        int quality;
    };
    struct SetResolutionSpecificChange : Change {
        SetResolutionSpecificChange(float w, float h) : width(w), height(h) {}
        float width, height;
    };
    struct SetFPSChange : Change {
        explicit SetFPSChange(float f) : fps(f) {}
        float fps;
    };

    ZumiCameraInput();

    virtual std::string GetDevice() const;
    virtual void SetFPS(float fps);
    virtual void OpenCameraSettingsDialog() = 0;
    virtual float GetMeasuredFPS() = 0;
    virtual void SelectBestProfile(const std::vector<std::shared_ptr<ZumiCameraSettingsProfile>>& profiles,
                                   int& index, CameraFormatChoice& choice);
    virtual void SetDevice(const std::string& path);
    virtual void SetResolutionQuality(int quality);
    virtual void SetResolution(int width, int height);
    virtual void ScoreProfile(const ZumiCameraSettingsProfile& profile, float& score, CameraFormatChoice& choice);

    bool ApplyChange(const Change& change) override;
    bool IsChangeNeeded(const Change& change) override;

    int Quality() const { return quality_; }
    bool QualityMode() const { return qualityMode_; }
    const std::vector<std::pair<int, int>>& PreferredResolutions() const { return resolutions_; }
    const std::vector<int>& PreferredColorFormats() const { return colorFormats_; }
    const std::vector<float>& PreferredFPS() const { return rates_; }

protected:
    int quality_ = RQ_HIGH;
    bool qualityMode_ = true;
    std::vector<std::pair<int, int>> resolutions_;
    std::vector<int> colorFormats_ = {BGRA, RGB24, IYUV, YV12, YUY2, UYVY, MJPG};
    std::vector<float> rates_ = {15.0f, 30.0f};
    float resolutionWeight_ = 10.0f, colorWeight_ = 5.0f, rateWeight_ = 3.0f;
    std::string requestedDevice_;
    std::string activeDevice_;
    std::vector<uint8_t> scaleBuffer_;
};

// The user's text for a camera error code.
std::string CameraErrorText(int code);
