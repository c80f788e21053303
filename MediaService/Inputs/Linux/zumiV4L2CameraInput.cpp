#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace {

std::atomic<bool> g_flipCamera{false};

using zplat::v4l2::Fourcc;

std::string cameraAsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The raw format GStreamer names for a colour code (BGRx carries BGRA's bytes).
const char* cameraGstFormat(int color) {
    switch (color) {
        case RGB24:
            return "BGR";
        case BGRA:
            return "BGRx";
        case YUY2:
            return "YUY2";
        case UYVY:
            return "UYVY";
        case IYUV:
            return "I420";
        case YV12:
            return "YV12";
        default:
            return nullptr;
    }
}

// A frame as GStreamer gave it, mapped, for as long as the sender holds its picture.
struct CameraMappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    ~CameraMappedFrame() {
        if (!sample) return;  // never mapped
        gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
    }
};

}  // namespace

// The buffers frames are converted into. The sender keeps a picture until it is encoded, on
// the encoder's thread, so a buffer is written again only once its last holder has let it go;
// a few stay here for the next frames.
class ZumiCameraPictureBuffers : public std::enable_shared_from_this<ZumiCameraPictureBuffers> {
public:
    std::shared_ptr<std::vector<uint8_t>> Take(size_t bytes) {
        std::unique_ptr<std::vector<uint8_t>> buffer;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>();
        // The picture and no more: a larger buffer's slack would be resident for nothing.
        if (buffer->size() != bytes) {
            buffer->resize(bytes);
            buffer->shrink_to_fit();
        }
        std::weak_ptr<ZumiCameraPictureBuffers> home = weak_from_this();
        return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), [home](std::vector<uint8_t>* b) {
            std::unique_ptr<std::vector<uint8_t>> back(b);
            if (auto pool = home.lock()) {
                std::lock_guard<std::mutex> g(pool->lock_);
                if (pool->free_.size() < kKept) pool->free_.push_back(std::move(back));
            }
        });
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex lock_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> free_;
};

namespace {

// One I420 picture of w x h, its planes back to back with rows of their own width (the
// chroma planes' rounded up).
size_t cameraI420Bytes(int w, int h) {
    const size_t cw = (static_cast<size_t>(w) + 1) / 2, ch = (static_cast<size_t>(h) + 1) / 2;
    return static_cast<size_t>(w) * h + 2 * cw * ch;
}

std::vector<PlaneInfo> cameraI420Planes(uint8_t* data, int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    return {{data, w * h, w}, {data + w * h, cw * ch, cw}, {data + w * h + cw * ch, cw * ch, cw}};
}

// GStreamer's name of a raw V4L2 format that is not one of ours; empty when it has none.
std::string cameraConvertedGstFormat(uint32_t fourcc) {
    const GstVideoFormat format = gst_video_format_from_fourcc(fourcc);
    if (format == GST_VIDEO_FORMAT_UNKNOWN || format == GST_VIDEO_FORMAT_ENCODED) return std::string();
    const char* name = gst_video_format_to_string(format);
    return name ? std::string(name) : std::string();
}

int cameraColorOfGst(const char* format) {
    const std::string f = format ? format : "";
    if (f == "BGR") return RGB24;
    if (f == "BGRx" || f == "BGRA") return BGRA;
    if (f == "YUY2") return YUY2;
    if (f == "UYVY") return UYVY;
    if (f == "I420") return IYUV;
    if (f == "YV12") return YV12;
    return OtherFormat;
}

// The pattern cameras of the install value "TestCameraPattern": devices that exist nowhere
// but in the listing, whose frames videotestsrc draws. The first is "zumi-test-pattern", any
// further one "zumi-test-pattern-2", "zumi-test-pattern-3" and so on.
constexpr const char* kPatternEntry = "zumi-test-pattern";

class cameraPatternSource final : public zplat::v4l2::DeviceSource {
public:
    cameraPatternSource(std::unique_ptr<zplat::v4l2::DeviceSource> machine, std::vector<std::string> patterns)
        : machine_(std::move(machine)), patterns_(std::move(patterns)) {}
    std::vector<std::string> ClassEntries() override {
        auto entries = machine_->ClassEntries();
        for (size_t i = 0; i < patterns_.size(); ++i) entries.push_back(EntryName(i));
        return entries;
    }
    std::vector<std::pair<std::string, std::string>> ByIdLinks() override { return machine_->ByIdLinks(); }
    std::optional<zplat::v4l2::DeviceInfo> Query(const std::string& entry) override {
        size_t which = patterns_.size();
        for (size_t i = 0; i < patterns_.size(); ++i)
            if (entry == EntryName(i)) which = i;
        if (which == patterns_.size()) return machine_->Query(entry);
        const std::string& pattern = patterns_[which];
        zplat::v4l2::DeviceInfo info;
        info.node = "test-pattern:" + pattern;
        info.card = "Test Pattern (" + pattern + ")";
        info.capture = true;
        info.pattern = pattern;
        // The sizes and formats of a common webcam, so that every quality finds its size.
        auto size = [](uint32_t w, uint32_t h, std::vector<float> fps) {
            zplat::v4l2::FrameSize s;
            s.width = w;
            s.height = h;
            for (float f : fps) s.intervals.emplace_back(1u, static_cast<uint32_t>(f));
            s.fps = std::move(fps);
            return s;
        };
        zplat::v4l2::PixelFormat yuyv, mjpg;
        yuyv.fourcc = Fourcc('Y', 'U', 'Y', 'V');
        for (auto [w, h] : {std::pair{160u, 120u}, {320u, 240u}, {640u, 480u}, {1280u, 720u}, {1920u, 1080u}})
            yuyv.sizes.push_back(size(w, h, {30, 15}));
        mjpg.fourcc = Fourcc('M', 'J', 'P', 'G');
        mjpg.sizes = {size(1280, 720, {30}), size(1920, 1080, {30})};
        info.formats = {yuyv, mjpg};
        return info;
    }
    bool SelectInput(const zplat::v4l2::DeviceInfo& device, uint32_t index) override {
        return device.pattern.empty() ? machine_->SelectInput(device, index) : index == 0;
    }

private:
    static std::string EntryName(size_t i) {
        return i == 0 ? std::string(kPatternEntry) : std::string(kPatternEntry) + "-" + std::to_string(i + 1);
    }
    std::unique_ptr<zplat::v4l2::DeviceSource> machine_;
    std::vector<std::string> patterns_;
};

}  // namespace

float ZumiV4L2CameraSettingsProfile::GetMinFPS() const {
    if (size_.fps.empty()) return 30.0f;
    return *std::min_element(size_.fps.begin(), size_.fps.end());
}

float ZumiV4L2CameraSettingsProfile::GetMaxFPS() const {
    if (size_.fps.empty()) return 30.0f;
    return *std::max_element(size_.fps.begin(), size_.fps.end());
}

int ZumiV4L2CameraSettingsProfile::GetColorFormat() const { return FourccToColorFormat(fourcc_); }

std::optional<ZumiCaptureCard> FindCaptureCard(const std::string& name) {
    struct Exact {
        const char* name;
        ZumiCaptureCard card;
    };
    static const Exact exact[] = {
        {"Hauppauge WinTV Capture", {"Hauppauge WinTV Crossbar", 0, 2, false, false}},
        {"Otocam 300", {"Otocam 300", 0, 0, true, false}},
        {"iREZ USBLive! 2", {"iREZ USBLive! 2", 0, 0, true, false}},
        {"AVerMedia HD Capture", {"AVerMedia HD Xbar", 0, 1, true, true}},
        {"Hauppauge WinTV 885 Video Capture", {"Hauppauge WinTV 885 Crossbar", 0, 1, true, false}},
        {"ATI TV Wonder Pro A/V Capture", {"ATI TV Wonder Pro A/V Crossbar", 0, 2, false, false}},
        {"ATI AVStream Analog Capture", {"ATI AVStream Analog Xbar", 0, 1, false, false}},
        {"USB 2821 Device", {"WDM 2821 Crossbar", 0, 1, true, false}},
        {"VC600 Device", {"WDM 2861 Crossbar", 0, 1, true, false}},
        {"VideoXpress Capture", {"VideoXpress Crossbar", 0, 0, true, false}},
        {"VideoXpress V2 Capture", {"VideoXpress V2 Crossbar", 0, 1, true, false}},
        {"Instant VideoXpress, Capture", {"Instant VideoXpress, Crossbar", 0, 0, true, false}},
    };
    const std::string upper = cameraAsciiUpper(name);
    for (const auto& e : exact)
        if (upper == cameraAsciiUpper(e.name)) return e.card;
    // Then by substring, in this order: the numbered devices before the plain name they contain.
    struct Contains {
        std::vector<const char*> parts;
        const char* crossbar;
    };
    static const Contains contains[] = {
        {{"Osprey-300 Analog Video 2", "Osprey-300 Analog Video Device 2", "Osprey-300 Analog Video 3",
          "Osprey-300 Analog Video Device 3"},
         "Osprey-300 Analog Crossbar 3"},
        {{"Osprey-300 Analog Video 4", "Osprey-300 Analog Video Device 4"}, "Osprey-300 Analog Crossbar 4"},
        {{"Osprey-300 Analog Video"}, "Osprey-300 Analog Crossbar 1"},
        {{"Osprey-230 Video 2", "Osprey-230 Video Device 2"}, "Osprey-230 Crossbar 2"},
        {{"Osprey-230 Video 3", "Osprey-230 Video Device 3"}, "Osprey-230 Crossbar 3"},
        {{"Osprey-230 Video 4", "Osprey-230 Video Device 4"}, "Osprey-230 Crossbar 4"},
        {{"Osprey-230 Video"}, "Osprey-230 Crossbar 1"},
        {{"Osprey-210 Video 2", "Osprey-210 Video Device 2"}, "Osprey-210 Crossbar 2"},
        {{"Osprey-210 Video 3", "Osprey-210 Video Device 3"}, "Osprey-210 Crossbar 3"},
        {{"Osprey-210 Video 4", "Osprey-210 Video Device 4"}, "Osprey-210 Crossbar 4"},
        {{"Osprey-210 Video"}, "Osprey-210 Crossbar 1"},
        {{"Osprey-100 Video 2", "Osprey-100 Video Device 2"}, "Osprey-100 Crossbar 2"},
        {{"Osprey-100 Video 3", "Osprey-100 Video Device 3"}, "Osprey-100 Crossbar 3"},
        {{"Osprey-100 Video 4", "Osprey-100 Video Device 4"}, "Osprey-100 Crossbar 4"},
        {{"Osprey-100 Video"}, "Osprey-100 Crossbar 1"},
        {{"Osprey-100e Video"}, "Osprey-100e Crossbar 1"},
    };
    for (const auto& c : contains)
        for (const char* part : c.parts)
            if (name.find(part) != std::string::npos) return ZumiCaptureCard{c.crossbar, 0, 0, true, false};
    if (name.find("TridVid Capture") != std::string::npos) return ZumiCaptureCard{"TridVid Crossbar", 5, 1, true, false};
    return std::nullopt;
}

int FourccToColorFormat(uint32_t fourcc) {
    switch (fourcc) {
        case Fourcc('B', 'G', 'R', '3'):
            return RGB24;
        case Fourcc('B', 'G', 'R', '4'):
        case Fourcc('X', 'R', '2', '4'):
        case Fourcc('A', 'R', '2', '4'):
            return BGRA;
        case Fourcc('Y', 'U', 'Y', 'V'):
            return YUY2;
        case Fourcc('U', 'Y', 'V', 'Y'):
            return UYVY;
        case Fourcc('Y', 'U', '1', '2'):
            return IYUV;
        case Fourcc('Y', 'V', '1', '2'):
            return YV12;
        case Fourcc('M', 'J', 'P', 'G'):
            return MJPG;
        default:
            return OtherFormat;
    }
}

void ZumiV4L2CameraInput::SetFlipCamera(bool flip) { g_flipCamera = flip; }

bool ZumiV4L2CameraInput::IsTestPattern(const std::string& pattern) {
    if (pattern.empty()) return false;
    gst_init(nullptr, nullptr);
    GstElement* probe = gst_element_factory_make("videotestsrc", nullptr);
    if (!probe) return false;
    bool known = false;
    if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(probe), "pattern"))
        if (G_IS_PARAM_SPEC_ENUM(spec))
            known = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, pattern.c_str()) != nullptr;
    gst_object_unref(probe);
    return known;
}

std::shared_ptr<zplat::v4l2::DeviceSource> ZumiV4L2CameraInput::MachineDevices() {
    std::string value;
    ReadClientRegistryStringSilently("TestCameraPattern", value);
    // One pattern camera for each name of the comma-separated list that videotestsrc knows,
    // each name once.
    std::vector<std::string> patterns, unknown;
    size_t from = 0;
    while (from <= value.size()) {
        size_t to = value.find(',', from);
        if (to == std::string::npos) to = value.size();
        const std::string name = value.substr(from, to - from);
        if (IsTestPattern(name)) {
            if (std::find(patterns.begin(), patterns.end(), name) == patterns.end()) patterns.push_back(name);
        } else if (!name.empty()) {
            unknown.push_back(name);
        }
        from = to + 1;
    }
    // Each value is logged once, not at every listing.
    static std::mutex loggedLock;
    static std::string logged;
    {
        std::lock_guard<std::mutex> g(loggedLock);
        if (value != logged) {
            logged = value;
            for (const std::string& name : patterns)
                zumiLog("ZumiV4L2CameraInput: the install value TestCameraPattern lists a test-pattern camera of \"" +
                            name + "\"",
                        0);
            for (const std::string& name : unknown)
                zumiLog("ZumiV4L2CameraInput: the install value TestCameraPattern names no test pattern: \"" + name +
                            "\"",
                        0);
        }
    }
    if (patterns.empty()) return zplat::v4l2::SystemDevices();
    return std::make_shared<cameraPatternSource>(zplat::v4l2::SystemDevices(), std::move(patterns));
}

ZumiV4L2CameraInput::ZumiV4L2CameraInput() : devices_(MachineDevices()) {
    zumiLog("ZumiV4L2CameraInput::ZumiV4L2CameraInput ctor", 2);
    gst_init(nullptr, nullptr);
}

ZumiV4L2CameraInput::~ZumiV4L2CameraInput() { ReleasePipeline(); }

std::string ZumiV4L2CameraInput::GetCameraDisplayName(const std::string& card) {
    if (card == "DMV") return "Welch Allyn Otoscope (DMV)";
    if (card == "MICROSCOPE") return "General Exam Camera (MICROSCOPE)";
    if (card == "Digital Microscope Camera") return "General Exam Camera (Digital Microscope Camera)";
    return card;
}

bool ZumiV4L2CameraInput::ListDevices(std::map<std::string, std::string>& out, zplat::v4l2::DeviceSource& source) {
    out.clear();
    for (const auto& d : zplat::v4l2::ListCaptureDevices(source)) {
        if (d.card.empty()) continue;
        out[d.key] = GetCameraDisplayName(d.card);
    }
    return true;
}

std::string ZumiV4L2CameraInput::GetDeviceName() {
    std::map<std::string, std::string> list;
    ListDevices(list, *devices_);
    auto it = list.find(activeDevice_);
    return it == list.end() ? std::string() : it->second;
}

ZumiMediaInput::Error ZumiV4L2CameraInput::ErrorFromGst(const GError* error, const char* debug) {
    if (!error) return ErrorFailed;
    const std::string text = std::string(error->message ? error->message : "") + " " + (debug ? debug : "");
    auto has = [&](int e) { return text.find(std::strerror(e)) != std::string::npos; };
    if (error->domain == GST_RESOURCE_ERROR) {
        if (error->code == GST_RESOURCE_ERROR_NOT_FOUND || has(ENODEV) || has(ENXIO) || has(ENOENT))
            return ErrorDeviceNotFound;
        if (error->code == GST_RESOURCE_ERROR_BUSY || has(EBUSY)) return ErrorInUse;
        if (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED || has(EACCES) || has(EPERM)) return ErrorAccessDenied;
    }
    return ErrorFailed;
}

ZumiMediaInput::Error ZumiV4L2CameraInput::ReportError(Error e) {
    m_lastError = e;
    if (e != ErrorNone) NotifyError();
    return e;
}

ZumiMediaInput::Error ZumiV4L2CameraInput::PopBusError() {
    if (!pipeline_) return ErrorFailed;
    GstBus* bus = gst_element_get_bus(pipeline_);
    Error result = ErrorFailed;
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &error, &debug);
        result = ErrorFromGst(error, debug);
        zumiLog((ZumiFormat("ZumiV4L2CameraInput: %1% (%2%)") % (error ? error->message : "error") %
                 (debug ? debug : ""))
                    .str(),
                0);
        if (error) g_error_free(error);
        g_free(debug);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    return result;
}

void ZumiV4L2CameraInput::ReleasePipeline() {
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    pipeline_ = nullptr;
    appsink_ = nullptr;
    std::lock_guard<std::mutex> g(streamLock_);
    stream_.Width = stream_.Height = 0;
}

ZumiMediaInput::Error ZumiV4L2CameraInput::Initialize() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    zumiLog("ZumiV4L2CameraInput::Initialize()", 2);
    lastFrames_ = 0;
    lastFpsTime_ = 0;
    activeDevice_.clear();
    ReleasePipeline();
    if (requestedDevice_.empty()) {
        zumiLog("ZumiV4L2CameraInput::Initialize() empty device path!", 0);
        return ErrorFailed;
    }
    const auto devices = zplat::v4l2::ListCaptureDevices(*devices_);
    const zplat::v4l2::DeviceInfo* device = nullptr;
    for (const auto& d : devices)
        if (cameraAsciiUpper(d.key) == cameraAsciiUpper(requestedDevice_) ||
            cameraAsciiUpper(d.node) == cameraAsciiUpper(requestedDevice_)) {
            device = &d;
            break;
        }
    if (!device) {
        zumiLog("ZumiV4L2CameraInput::Initialize: no camera at " + requestedDevice_, 0);
        return ReportError(ErrorDeviceNotFound);
    }
    activeDevice_ = device->key;
    if (const auto card = FindCaptureCard(GetCameraDisplayName(device->card))) {
        // The card's own routing has not been tried on V4L2 yet: its first input is taken,
        // as the driver numbers them.
        zumiLog((ZumiFormat("ZumiV4L2CameraInput::Initialize: capture card %1% (%2%, output %3% from input %4%): "
                            "selecting video input 0 of %5%") %
                 device->card % card->crossbar % card->outputPin % card->inputPin % device->inputs.size())
                    .str(),
                1);
        if (!devices_->SelectInput(*device, 0)) {
            zumiLog("ZumiV4L2CameraInput::Initialize: the card refused video input 0 on " + device->node, 0);
            activeDevice_.clear();
            return ReportError(ErrorFailed);
        }
    }
    const std::string pattern = testPattern_.empty() ? device->pattern : testPattern_;

    // The formats this pipeline takes as they come compete first: a camera whose best-scored
    // size came as NV12 would otherwise be converted although it offers a format of ours.
    std::vector<std::shared_ptr<ZumiCameraSettingsProfile>> profiles;
    std::vector<std::shared_ptr<ZumiV4L2CameraSettingsProfile>> offered;
    for (const auto& f : device->formats) {
        if (FourccToColorFormat(f.fourcc) == OtherFormat) {
            zumiLog("ZumiV4L2CameraInput::Initialize: format " + zplat::v4l2::FourccText(f.fourcc) + " left out", 2);
            continue;
        }
        for (const auto& s : f.sizes) {
            offered.push_back(std::make_shared<ZumiV4L2CameraSettingsProfile>(f.fourcc, s));
            profiles.push_back(offered.back());
        }
    }
    // A camera with none of them (an ISP's NV12 only, say) still opens: its raw formats that
    // GStreamer can convert compete, and a converter turns them into what the sinks take.
    if (profiles.empty())
        for (const auto& f : device->formats) {
            if (f.fourcc == Fourcc('M', 'J', 'P', 'G') || cameraConvertedGstFormat(f.fourcc).empty()) continue;
            zumiLog("ZumiV4L2CameraInput::Initialize: format " + zplat::v4l2::FourccText(f.fourcc) +
                        " taken through a converter",
                    1);
            for (const auto& s : f.sizes) {
                offered.push_back(std::make_shared<ZumiV4L2CameraSettingsProfile>(f.fourcc, s));
                profiles.push_back(offered.back());
            }
        }
    int index = -1;
    CameraFormatChoice choice;
    SelectBestProfile(profiles, index, choice);
    if (index < 0 || index >= static_cast<int>(profiles.size())) {
        zumiLog("Failed to camera settings profile out of bounds", 0);
        activeDevice_.clear();
        return ReportError(ErrorFailed);
    }
    const ZumiV4L2CameraSettingsProfile& profile = *offered[static_cast<size_t>(index)];
    const int color = FourccToColorFormat(profile.Fourcc());
    zumiLog((ZumiFormat("ZumiV4L2CameraInput::Initialize() selecting format index: %1% (%2% %3%x%4% at %5% fps)") %
             index % zplat::v4l2::FourccText(profile.Fourcc()) % choice.width % choice.height % choice.fps)
                .str(),
            2);
    chosen_ = choice;
    chosen_.colorFormat = color;
    output_.Width = choice.width;
    output_.Height = choice.height;
    output_.ColorSpace = color;

    // Built element by element: the device path and pattern never pass through a parser.
    pipeline_ = gst_pipeline_new("camera");
    GstElement* source = nullptr;
    GstElement* encoder = nullptr;
    if (pattern.empty()) {
        source = gst_element_factory_make("v4l2src", "source");
        if (source) g_object_set(source, "device", device->node.c_str(), nullptr);
    } else {
        source = gst_element_factory_make("videotestsrc", "source");
        if (source) {
            g_object_set(source, "is-live", TRUE, nullptr);
            gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern.c_str());
        }
        if (color == MJPG) encoder = gst_element_factory_make("jpegenc", nullptr);
    }
    // A format of no colour code of ours reaches the sinks through a converter.
    const bool foreign = color == OtherFormat;
    const std::string foreignFormat = foreign ? cameraConvertedGstFormat(profile.Fourcc()) : std::string();
    GstElement* filter = gst_element_factory_make("capsfilter", "format");
    GstElement* decoder = color == MJPG ? gst_element_factory_make("jpegdec", nullptr) : nullptr;
    GstElement* convert = color == MJPG || foreign ? gst_element_factory_make("videoconvert", nullptr) : nullptr;
    appsink_ = gst_element_factory_make("appsink", nullptr);
    if (!source || !filter || !appsink_ || (color == MJPG && (!decoder || !convert)) || (foreign && !convert) ||
        (!pattern.empty() && color == MJPG && !encoder)) {
        zumiLog("ZumiV4L2CameraInput::Initialize: GStreamer lacks an element of the camera pipeline", 0);
        for (GstElement* e : {source, filter, decoder, convert, appsink_, encoder})
            if (e) gst_object_unref(e);
        appsink_ = nullptr;
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return ReportError(ErrorFailed);
    }
    // The driver's own fraction of the chosen rate: 29.97 is 30000/1001 to it, and caps
    // asking for 2997/100 would never be agreed.
    gint num = 0, den = 1;
    const auto& size = profile.Size();
    const auto rate = std::find(size.fps.begin(), size.fps.end(), choice.fps);
    const size_t rateIndex = static_cast<size_t>(rate - size.fps.begin());
    if (rate != size.fps.end() && rateIndex < size.intervals.size() && size.intervals[rateIndex].first <= INT32_MAX &&
        size.intervals[rateIndex].second <= INT32_MAX) {
        num = static_cast<gint>(size.intervals[rateIndex].second);
        den = static_cast<gint>(size.intervals[rateIndex].first);
    } else {
        gst_util_double_to_fraction(choice.fps > 0 ? choice.fps : 30.0, &num, &den);
    }
    GstCaps* caps = color == MJPG
                        ? gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, choice.width, "height", G_TYPE_INT,
                                              choice.height, "framerate", GST_TYPE_FRACTION, num, den, nullptr)
                        : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                              foreign ? foreignFormat.c_str() : cameraGstFormat(color), "width",
                                              G_TYPE_INT, choice.width, "height", G_TYPE_INT, choice.height,
                                              "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // What the sink takes: the chosen format, or after a JPEG decoder any format of the table.
    // A decoded MJPG picture is I420 already: taken so, it needs no conversion at all.
    // A converted one is made I420 at once, what the encoder takes, whatever the converter
    // would find nearer to its input.
    GstCaps* accept = gst_caps_from_string(color == MJPG ? "video/x-raw,format={I420,BGRx,BGR,YUY2,UYVY,YV12}"
                                           : foreign     ? "video/x-raw,format=I420"
                                                         : (std::string("video/x-raw,format=") + cameraGstFormat(color)).c_str());
    // No last sample kept: it would hold a frame the source cannot reuse (a driver buffer of
    // the camera's few) until the next one arrives, and nobody asks for it.
    g_object_set(appsink_, "caps", accept, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 2, "drop", TRUE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(accept);
    g_signal_connect(appsink_, "new-sample", G_CALLBACK(OnNewSample), this);

    GstElement* raw = nullptr;
    if (encoder) {
        // The pattern is made at the chosen size, then encoded as a camera's MJPG would be.
        raw = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* rawCaps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, choice.width, "height", G_TYPE_INT,
                                               choice.height, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
        g_object_set(raw, "caps", rawCaps, nullptr);
        gst_caps_unref(rawCaps);
    }
    std::vector<GstElement*> chain = {source};
    if (raw) chain.push_back(raw);
    if (encoder) chain.push_back(encoder);
    chain.push_back(filter);
    if (decoder) chain.push_back(decoder);
    if (convert) chain.push_back(convert);
    chain.push_back(appsink_);
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
    bool linked = true;
    for (size_t i = 1; i < chain.size(); ++i) linked = linked && gst_element_link(chain[i - 1], chain[i]);
    if (!linked) {
        zumiLog("ZumiV4L2CameraInput::Initialize: the camera pipeline does not link", 0);
        ReleasePipeline();
        return ReportError(ErrorFailed);
    }
    // The source opens its device here, so a missing, busy or foreign device fails now.
    if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        const Error e = PopBusError();
        ReleasePipeline();
        activeDevice_.clear();
        return ReportError(e);
    }
    m_bInitialized = true;
    zumiLog("ZumiV4L2CameraInput::Initialize: Succeeded.", 2);
    return ErrorNone;
}

ZumiMediaInput::Error ZumiV4L2CameraInput::StartImpl() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!pipeline_) {
        zumiLog("ZumiV4L2CameraInput::Start: the pipeline has not been built.", 0);
        return ErrorFailed;
    }
    streaming_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        streaming_ = false;
        zumiLog("ZumiV4L2CameraInput::Start: the pipeline does not play", 0);
        const Error e = PopBusError();
        gst_element_set_state(pipeline_, GST_STATE_READY);
        return ReportError(e);
    }
    zumiLog("ZumiV4L2CameraInput::Start(): Input started.", 2);
    NotifyStart();
    return ErrorNone;
}

void ZumiV4L2CameraInput::StopImpl() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    streaming_ = false;
    if (pipeline_) {
        const auto r = gst_element_set_state(pipeline_, GST_STATE_READY);
        zumiLog((ZumiFormat("ZumiV4L2CameraInput::Stop: Input stopped. result = %1% (%2%)") % static_cast<int>(r) %
                 (r == GST_STATE_CHANGE_FAILURE ? "ERROR" : "SUCCESS"))
                    .str(),
                2);
    }
    if (m_bRunning) NotifyStop();
}

void ZumiV4L2CameraInput::Uninitialize() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ReleasePipeline();
    m_bInitialized = false;
    activeDevice_.clear();
}

void ZumiV4L2CameraInput::OnTick() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A failing source posts more than one error (its own, then the stream's "internal data
    // stream error"); once the first has stopped the stream the rest say nothing new, and
    // must not overwrite its code or tell the sinks again.
    if (!pipeline_ || !streaming_) return;
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!m) return;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &error, &debug);
    zumiLog((ZumiFormat("ZumiV4L2CameraInput::OnTick: stream error %1% (%2%)") % (error ? error->message : "") %
             (debug ? debug : ""))
                .str(),
            0);
    // A failed stream is a failure, whatever stopped it: the sinks hear of an error.
    m_lastError = ErrorFromGst(error, debug);
    if (error) g_error_free(error);
    g_free(debug);
    gst_message_unref(m);
    m_bInitialized = false;
    m_bRunning = false;
    streaming_ = false;
    gst_element_set_state(pipeline_, GST_STATE_READY);
    NotifyError();
}

void ZumiV4L2CameraInput::OpenCameraSettingsDialog() {
    zumiLog("ZumiV4L2CameraInput::OpenCameraSettingsDialog: the camera driver's settings have no dialog here", 1);
}

float ZumiV4L2CameraInput::GetMeasuredFPS() {
    const int frames = frames_.load();
    const uint64_t now = GetTickMs();
    float result = 0;
    if (lastFrames_ != 0 && now != lastFpsTime_) {
        const double fps = (frames - lastFrames_) * 1000.0 / static_cast<double>(ElapsedTickMs(lastFpsTime_, now));
        result = fps > 100 || fps < 0 ? 0.0f : static_cast<float>(std::trunc(fps));
    }
    lastFrames_ = frames;
    lastFpsTime_ = now;
    return result;
}

ZumiVideoFormat ZumiV4L2CameraInput::StreamFormat() {
    std::lock_guard<std::mutex> g(streamLock_);
    return stream_;
}

int ZumiV4L2CameraInput::OnNewSample(GstElement* sink, void* self) {
    if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        static_cast<ZumiV4L2CameraInput*>(self)->OnFrame(sample);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

void ZumiV4L2CameraInput::OnFrame(GstSample* gstSample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(gstSample))) return;
    const int color = cameraColorOfGst(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)));
    if (color == OtherFormat) return;
    {
        std::lock_guard<std::mutex> g(streamLock_);
        stream_.Width = GST_VIDEO_INFO_WIDTH(&info);
        stream_.Height = GST_VIDEO_INFO_HEIGHT(&info);
        stream_.ColorSpace = color;
    }
    if (!streaming_) {
        zumiLog("ZumiV4L2CameraInput::OnFrame(): !m_bRunning -> returning", 2);
        return;
    }
    const int count = ++frames_;
    if (count <= 3) zumiLog((ZumiFormat("ZumiV4L2CameraInput::OnFrame(): CaptureNumFrames = %1%") % count).str(), 2);

    auto mapped = std::make_shared<CameraMappedFrame>();
    GstVideoFrame& frame = mapped->frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(gstSample), GST_MAP_READ)) return;
    mapped->sample = gst_sample_ref(gstSample);
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    ZumiVideoSample sample;
    sample.VideoFormat()->Width = w;
    sample.VideoFormat()->Height = h;
    sample.VideoFormat()->ColorSpace = color;
    // Linux cameras deliver top-down pictures; "-flip_camera" says this one does not.
    sample.BottomUp = g_flipCamera.load();
    std::vector<PlaneInfo> planes;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
        planes.push_back({static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p)), stride * rows, stride});
    }
    sample.SetPlanes(planes);
    // A decoded or converted picture is its element's, and that pool grows as pictures are
    // held: the sender may keep it until it is encoded. The device's own buffers are few and go back to it at once.
    if (chosen_.colorFormat == MJPG || chosen_.colorFormat == OtherFormat) sample.PlanesKeeper = mapped;
    // BGRA and I420 go on in the buffer they came in. Any other format is converted once, to
    // I420: what the encoder takes, and what the windows draw as they draw a remote picture.
    // The converted picture's buffer is kept by whoever holds the picture, so the sender
    // encodes it where it is.
    if (color != BGRA && color != IYUV) {
        if (!converted_) converted_ = std::make_shared<ZumiCameraPictureBuffers>();
        const size_t bytes = cameraI420Bytes(w, h);
        std::shared_ptr<std::vector<uint8_t>> picture = converted_->Take(bytes);
        convertedBytes_ = bytes;
        const auto out = cameraI420Planes(picture->data(), w, h);
        sample.ConvertToIYUV(out);
        sample.VideoFormat()->ColorSpace = IYUV;
        sample.SetPlanes(out);
        sample.PlanesKeeper = std::move(picture);
    }
    if (!resolutions_.empty()) {
        const double wanted = double(resolutions_[0].first) * resolutions_[0].second;
        const double area = double(w) * h;
        if (area > 1.5 * wanted) {
            const double s = std::sqrt(wanted / area);
            const int nw = static_cast<int>(w * s), nh = static_cast<int>(h * s);
            if (nw > 0 && nh > 0) {
                const bool bgra = sample.VideoFormat()->ColorSpace == BGRA;
                const size_t bytes = bgra ? static_cast<size_t>(nw) * nh * 4 : cameraI420Bytes(nw, nh);
                if (scaleBuffer_.size() < bytes) scaleBuffer_.resize(bytes);
                const std::vector<PlaneInfo> out =
                    bgra ? std::vector<PlaneInfo>{{scaleBuffer_.data(), nw * nh * 4, nw * 4}}
                         : cameraI420Planes(scaleBuffer_.data(), nw, nh);
                sample.Resize(nw, nh, out);
                sample.SetPlanes(out);
                sample.VideoFormat()->Width = nw;
                sample.VideoFormat()->Height = nh;
            }
        }
    }
    DeliverSample(sample);
}
