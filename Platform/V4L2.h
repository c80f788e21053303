#pragma once
// Video capture devices as Linux describes them: the nodes under sysfs "video4linux", what
// VIDIOC_QUERYCAP says of each, and the formats, sizes and rates each offers. The machine is
// read through one seam, so that recorded device trees stand in for real ones.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zplat::v4l2 {

struct FrameSize {
    uint32_t width = 0, height = 0;  // the size, or the largest of a range
    // A range of sizes (a stepwise or continuous driver): its smallest and its grid; a step
    // of 0 for a single size.
    uint32_t minWidth = 0, minHeight = 0, stepWidth = 0, stepHeight = 0;
    std::vector<float> fps;  // the discrete rates offered; empty when unknown
    // Each rate's frame interval as the driver gives it (numerator, denominator, in
    // seconds), by the same index as fps; a rate asked of the driver must be exactly one.
    std::vector<std::pair<uint32_t, uint32_t>> intervals;
};

struct PixelFormat {
    uint32_t fourcc = 0;
    std::vector<FrameSize> sizes;
};

struct DeviceInfo {
    std::string node;    // "/dev/video0"
    std::string key;     // the stable "/dev/v4l/by-id/..." path, else the node
    std::string card;    // the driver's card name, shown to the user
    bool capture = false;
    std::vector<PixelFormat> formats;
    std::vector<std::string> inputs;  // the video inputs a capture card offers, by index
    // A generated picture stands in for a device (a videotestsrc pattern name); empty for
    // a real device.
    std::string pattern;
};

// What a machine says, read from its files and devices.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // Names of the entries below /sys/class/video4linux ("video0", ...).
    virtual std::vector<std::string> ClassEntries() = 0;
    // The stable links below /dev/v4l/by-id and the node each names ("video0").
    virtual std::vector<std::pair<std::string, std::string>> ByIdLinks() = 0;
    // The device's capabilities and offers; nothing when it cannot be opened or queried.
    virtual std::optional<DeviceInfo> Query(const std::string& entry) = 0;
    // Makes input `index` the device's video input (VIDIOC_S_INPUT), which stays chosen
    // for every later open of the device; false when the device refuses it.
    virtual bool SelectInput(const DeviceInfo& device, uint32_t index) = 0;
};

// The real machine: sysfs, /dev and the ioctls.
std::unique_ptr<DeviceSource> SystemDevices();
// A recorded tree: `root`/sys/class/video4linux/<entry>, `root`/dev/v4l/by-id/<link> (a file
// holding the entry's name) and `root`/ioctl/<entry>.json (its answers; "node" may name
// the device file, "inputs" lists a card's inputs, "pattern" makes it a test pattern). An
// input is chosen when the recording lists it, and remembered.
class RecordedDeviceSource : public DeviceSource {
public:
    explicit RecordedDeviceSource(std::string root);
    std::vector<std::string> ClassEntries() override;
    std::vector<std::pair<std::string, std::string>> ByIdLinks() override;
    std::optional<DeviceInfo> Query(const std::string& entry) override;
    bool SelectInput(const DeviceInfo& device, uint32_t index) override;
    // "<node>:<index>" of every input chosen, in order.
    std::vector<std::string> SelectedInputs();

private:
    std::string root_;
    std::mutex lock_;
    std::vector<std::string> selected_;
};
std::unique_ptr<RecordedDeviceSource> RecordedDevices(const std::string& root);

// Capture devices only (metadata nodes and output devices left out), in entry order.
std::vector<DeviceInfo> ListCaptureDevices(DeviceSource& source);

std::string FourccText(uint32_t fourcc);
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

}  // namespace zplat::v4l2
