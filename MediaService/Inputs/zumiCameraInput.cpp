#include "MediaService/Inputs/zumiCameraInput.h"

#include <algorithm>
#include <cmath>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace {

// The side a camera gives for a wanted one, within its limits and on its grid.
int cameraSide(int wanted, int minimum, int maximum, int granularity) {
    if (wanted < minimum) return minimum;
    if (wanted > maximum) return maximum;
    if (granularity == 1) return wanted;
    if (granularity == 0) return wanted - minimum < maximum - wanted ? minimum : maximum;
    if (granularity < 0) return wanted;
    return wanted - ((wanted - minimum) % granularity);
}

}  // namespace

void ZumiVideoInput::GetResolutionsFromQuality(int quality, std::vector<std::pair<int, int>>& out) {
    out.clear();
    ZUMI_ASSERT(quality >= RQ_LOW && quality < RQ_COUNT);
    switch (quality) {
        case RQ_LOW:
            out = {{160, 120}, {176, 144}};
            break;
        case RQ_DEFAULT:
            out = {{320, 240}, {352, 240}, {352, 244}, {352, 288}};
            break;
        case RQ_HIGH:
            out = {{640, 480}, {720, 480}};
            break;
        case RQ_HD:
            out = {{1280, 720}, {960, 720}, {1024, 768}, {1366, 768}, {1280, 800}, {1280, 1024}};
            break;
        case RQ_FULLHD:
            out = {{1920, 1080}, {1920, 1200}, {1680, 1050}, {1600, 1200}};
            break;
        default:
            ZUMI_ASSERT(false);
    }
}

ZumiCameraInput::ZumiCameraInput() { SetResolutionQuality(RQ_HIGH); }

std::string ZumiCameraInput::GetDevice() const { return activeDevice_.empty() ? requestedDevice_ : activeDevice_; }

void ZumiCameraInput::SetDevice(const std::string& path) {
    ZUMI_ASSERT(!m_bRunning);
    requestedDevice_ = path;
}

void ZumiCameraInput::SetResolutionQuality(int quality) {
    ZUMI_ASSERT(!m_bRunning);
    qualityMode_ = true;
    quality_ = quality;
    GetResolutionsFromQuality(quality, resolutions_);
    output_.Width = output_.Height = 0;
}

void ZumiCameraInput::SetResolution(int width, int height) {
    ZUMI_ASSERT(!m_bRunning);
    ZUMI_ASSERT(width > 0 && height > 0);
    output_.Width = width;
    output_.Height = height;
    qualityMode_ = false;
    resolutions_ = {{width, height}};
}

void ZumiCameraInput::SetFPS(float fps) { rates_ = {fps}; }

bool ZumiCameraInput::ApplyChange(const Change& change) {
    if (auto* d = dynamic_cast<const SetDeviceChange*>(&change)) {
        SetDevice(d->path);
        return true;
    }
    if (auto* q = dynamic_cast<const SetResolutionChange*>(&change)) {
        SetResolutionQuality(q->quality);
        return true;
    }
    if (auto* r = dynamic_cast<const SetResolutionSpecificChange*>(&change)) {
        // Sizes from outside are clamped before the cast: NaN or 1e30 must not overflow it.
        auto side = [](float v) {
            return std::isfinite(v) ? static_cast<int>(std::clamp(std::trunc(v), -1e9f, 1e9f)) : 0;
        };
        SetResolution(side(r->width), side(r->height));
        return true;
    }
    if (auto* f = dynamic_cast<const SetFPSChange*>(&change)) {
        SetFPS(f->fps);
        return true;
    }
    return false;
}

bool ZumiCameraInput::IsChangeNeeded(const Change& change) {
    if (auto* d = dynamic_cast<const SetDeviceChange*>(&change)) return d->path != GetDevice();
    if (auto* q = dynamic_cast<const SetResolutionChange*>(&change)) return !qualityMode_ || q->quality != quality_;
    if (auto* r = dynamic_cast<const SetResolutionSpecificChange*>(&change)) {
        if (qualityMode_ || resolutions_.empty()) return true;
        return !(r->width == static_cast<float>(resolutions_[0].first) &&
                 r->height == static_cast<float>(resolutions_[0].second));
    }
    if (auto* f = dynamic_cast<const SetFPSChange*>(&change)) return rates_.empty() || f->fps != rates_[0];
    return false;
}

void ZumiCameraInput::ScoreProfile(const ZumiCameraSettingsProfile& profile, float& score, CameraFormatChoice& choice) {
    int wmax = 0, hmax = 0;
    for (const auto& [w, h] : resolutions_) {
        wmax = std::max(wmax, w);
        hmax = std::max(hmax, h);
    }
    wmax = std::max(wmax, profile.GetMaxWidth());
    hmax = std::max(hmax, profile.GetMaxHeight());
    float fmax = 0.0f;
    for (float f : rates_) fmax = std::max(fmax, f);
    fmax = std::max(fmax, profile.GetMaxFPS());

    float bestResolution = -1.0f;
    const size_t n = resolutions_.size();
    for (size_t i = 0; i < n; ++i) {
        const auto [w, h] = resolutions_[i];
        const int cw = cameraSide(w, profile.GetMinWidth(), profile.GetMaxWidth(), profile.GetWidthGranularity());
        const int ch = cameraSide(h, profile.GetMinHeight(), profile.GetMaxHeight(), profile.GetHeightGranularity());
        float sw = wmax > 0 ? 1.0f - std::abs(w - cw) / static_cast<float>(wmax) : 0.0f;
        if (w > cw) sw *= 0.95f;
        float sh = hmax > 0 ? 1.0f - std::abs(h - ch) / static_cast<float>(hmax) : 0.0f;
        if (h > ch) sh *= 0.95f;
        const double lengths = std::sqrt(double(w) * w + double(h) * h) * std::sqrt(double(cw) * cw + double(ch) * ch);
        const float shape = lengths > 0 ? static_cast<float>((double(w) * cw + double(h) * ch) / lengths) : 0.0f;
        const float candidate =
            shape * sh * sw * resolutionWeight_ * (1.0f - 0.03f * static_cast<float>(i) / static_cast<float>(n));
        if (candidate > bestResolution) {
            bestResolution = candidate;
            choice.width = cw;
            choice.height = ch;
        }
    }
    if (n == 0) choice.width = choice.height = 0;

    float bestColor = -1.0f;
    choice.colorFormat = OtherFormat;
    const size_t m = colorFormats_.size();
    for (size_t j = 0; j < m; ++j) {
        const float candidate = (colorFormats_[j] == profile.GetColorFormat() ? 1.0f : 0.0f) * colorWeight_ *
                                (1.0f - 0.03f * static_cast<float>(j) / static_cast<float>(m));
        if (candidate > bestColor) {
            bestColor = candidate;
            choice.colorFormat = colorFormats_[j];
        }
    }

    float bestRate = -1.0f;
    choice.fps = 0.0f;
    const std::vector<float> offered = profile.GetDiscreteFPS();
    for (float f : rates_) {
        float cf;
        if (!offered.empty()) {
            // A device of single rates gives the offered rate nearest the wanted one.
            cf = offered[0];
            for (float o : offered)
                if (std::abs(o - f) < std::abs(cf - f)) cf = o;
        } else if (profile.GetMinFPS() <= f && f <= profile.GetMaxFPS()) {
            cf = f;
        } else {
            cf = profile.GetMinFPS() <= f ? profile.GetMaxFPS() : profile.GetMinFPS();
        }
        float candidate = fmax > 0 ? 1.0f - std::abs(f - cf) / fmax : 0.0f;
        if (f > cf) candidate *= 0.95f;
        candidate *= rateWeight_;
        if (candidate > bestRate) {
            bestRate = candidate;
            choice.fps = cf;
        }
    }
    score = bestColor + bestResolution + bestRate;
}

void ZumiCameraInput::SelectBestProfile(const std::vector<std::shared_ptr<ZumiCameraSettingsProfile>>& profiles,
                                        int& index, CameraFormatChoice& choice) {
    float best = -1.0f;
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (!profiles[i]) continue;
        CameraFormatChoice c;
        float score = 0;
        ScoreProfile(*profiles[i], score, c);
        if (score > best) {
            best = score;
            index = static_cast<int>(i);
            choice = c;
        }
    }
}

std::string CameraErrorText(int code) {
    switch (code) {
        case ZumiMediaInput::ErrorNone:
            return {};
        case ZumiMediaInput::ErrorFailed:
            return tr("Camera failed.", "[camera_failed] camera failed");
        case ZumiMediaInput::ErrorInUse:
            return tr("Camera is in use by another app.", "[camera_in_use] camera in use message");
        case ZumiMediaInput::ErrorAccessDenied:
            return tr("Camera access is denied.\nPlease verify that application access to camera is not blocked by any "
                      "software.",
                      "[camera_access_denied] camera access denied message");
        case ZumiMediaInput::ErrorDeviceNotFound:
            return tr("Camera device not found.\nPlease verify camera is properly connected",
                      "[camera_device_not_found] camera device not found message");
        default:
            return tr("Camera undefined error.", "[camera_undefined_error] camera undefined");
    }
}
