/*
 * Lists video capture devices with their formats, sizes, rates and inputs, taken either from sysfs
 * and ioctls or from a recorded tree of text and JSON files. ListCaptureDevices drives a
 * DeviceSource: it reads the stable links, queries each class entry, drops what cannot capture and
 * gives the rest a key. Both sources fill the same DeviceInfo, so the listing does not depend on
 * which one it was given. The system source opens and closes the device within each call and keeps
 * no state; the recorded one remembers chosen inputs under a lock.
 */
#include "Platform/V4L2.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Platform/Json.h"

namespace zplat::v4l2 {
namespace {

// A folder that cannot be opened gives an empty list rather than an error. Sorting replaces
// readdir's unspecified order with a repeatable one; it compares text, so "video10" comes before
// "video2".
std::vector<std::string> v4l2Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Retries when a signal interrupts the call; otherwise the loops in Query would take the
// interruption for the end of a list.
int v4l2Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

class SystemSource final : public DeviceSource {
public:
    std::vector<std::string> ClassEntries() override { return v4l2Entries("/sys/class/video4linux"); }
    std::vector<std::pair<std::string, std::string>> ByIdLinks() override {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& name : v4l2Entries("/dev/v4l/by-id")) {
            const std::string link = "/dev/v4l/by-id/" + name;
            char target[PATH_MAX];
            // readlink does not terminate its result, so one byte is held back for the zero
            // written below. A target such as "../../video0" is then cut to "video0", the form
            // ClassEntries uses.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            const char* base = std::strrchr(target, '/');
            out.emplace_back(link, base ? base + 1 : target);
        }
        return out;
    }
    std::optional<DeviceInfo> Query(const std::string& entry) override {
        DeviceInfo info;
        info.node = "/dev/" + entry;
        const int fd = open(info.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        v4l2_capability cap{};
        if (v4l2Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
            close(fd);
            return std::nullopt;
        }
        // capabilities covers the whole physical device, device_caps just this node. Where the
        // driver supplies the second it must be used, or a camera's metadata node would pass for a
        // capture node.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        info.capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is still read correctly.
        info.card.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        // V4L2 lists are walked by raising the index until the driver refuses it. The fixed limits
        // here and below end the walk even if a driver never refuses. A node without capture skips
        // the loop and keeps an empty format list.
        for (uint32_t i = 0; info.capture && i < 64; ++i) {
            v4l2_fmtdesc fmt{};
            fmt.index = i;
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (v4l2Ioctl(fd, VIDIOC_ENUM_FMT, &fmt) < 0) break;
            PixelFormat pf;
            pf.fourcc = fmt.pixelformat;
            for (uint32_t s = 0; s < 64; ++s) {
                v4l2_frmsizeenum size{};
                size.index = s;
                size.pixel_format = fmt.pixelformat;
                if (v4l2Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
                FrameSize fs;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    fs.width = size.discrete.width;
                    fs.height = size.discrete.height;
                } else {
                    // A range; its rates are read at its largest size.
                    fs.width = size.stepwise.max_width;
                    fs.height = size.stepwise.max_height;
                    fs.minWidth = size.stepwise.min_width;
                    fs.minHeight = size.stepwise.min_height;
                    // A step of at least 1 marks the entry as a range, since a single size keeps
                    // 0, and gives users of the grid a nonzero divisor.
                    fs.stepWidth = std::max(size.stepwise.step_width, 1u);
                    fs.stepHeight = std::max(size.stepwise.step_height, 1u);
                }
                // Rates depend on both format and size, so they are asked for each pair. A driver
                // that answers with a range of intervals ends the loop at once and leaves fps
                // empty, meaning unknown.
                for (uint32_t r = 0; r < 32; ++r) {
                    v4l2_frmivalenum ival{};
                    ival.index = r;
                    ival.pixel_format = fmt.pixelformat;
                    ival.width = fs.width;
                    ival.height = fs.height;
                    if (v4l2Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0 || ival.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                        break;
                    if (ival.discrete.numerator != 0 && ival.discrete.denominator != 0) {
                        // The driver gives seconds per frame, so the rate is the inverse: 1/30
                        // becomes 30 and 1001/30000 about 29.97. The exact fraction is stored
                        // beside it in the same step, which keeps both lists on one index.
                        fs.fps.push_back(static_cast<float>(ival.discrete.denominator) / ival.discrete.numerator);
                        fs.intervals.emplace_back(ival.discrete.numerator, ival.discrete.denominator);
                    }
                }
                pf.sizes.push_back(fs);
                // A range is described by a single answer at index 0, so there is nothing further
                // to enumerate.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
            }
            info.formats.push_back(pf);
        }
        // The position in this list is the index SelectInput expects, so names are appended in
        // driver order, without gaps.
        for (uint32_t i = 0; info.capture && i < 32; ++i) {
            v4l2_input input{};
            input.index = i;
            if (v4l2Ioctl(fd, VIDIOC_ENUMINPUT, &input) < 0) break;
            info.inputs.emplace_back(reinterpret_cast<const char*>(input.name),
                                     strnlen(reinterpret_cast<const char*>(input.name), sizeof input.name));
        }
        close(fd);
        return info;
    }
    bool SelectInput(const DeviceInfo& device, uint32_t index) override {
        const int fd = open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // VIDIOC_S_INPUT takes a pointer to int, hence the copy.
        int chosen = static_cast<int>(index);
        const bool ok = v4l2Ioctl(fd, VIDIOC_S_INPUT, &chosen) == 0;
        close(fd);
        return ok;
    }
};

}  // namespace

std::unique_ptr<DeviceSource> SystemDevices() { return std::make_unique<SystemSource>(); }
std::unique_ptr<RecordedDeviceSource> RecordedDevices(const std::string& root) {
    return std::make_unique<RecordedDeviceSource>(root);
}

RecordedDeviceSource::RecordedDeviceSource(std::string root) : root_(std::move(root)) {}

std::vector<std::string> RecordedDeviceSource::ClassEntries() { return v4l2Entries(root_ + "/sys/class/video4linux"); }

std::vector<std::pair<std::string, std::string>> RecordedDeviceSource::ByIdLinks() {
    std::vector<std::pair<std::string, std::string>> out;
    // Links are plain files here, whose first line holds the entry name. Trailing line feeds and
    // spaces are trimmed so that the name compares equal to a class entry, and a link with nothing
    // left is dropped.
    for (const auto& name : v4l2Entries(root_ + "/dev/v4l/by-id")) {
        std::string target;
        if (FILE* f = std::fopen((root_ + "/dev/v4l/by-id/" + name).c_str(), "r")) {
            char buf[256] = {};
            if (std::fgets(buf, sizeof buf, f)) target = buf;
            std::fclose(f);
        }
        while (!target.empty() && (target.back() == '\n' || target.back() == ' ')) target.pop_back();
        if (!target.empty()) out.emplace_back("/dev/v4l/by-id/" + name, target);
    }
    return out;
}

std::optional<DeviceInfo> RecordedDeviceSource::Query(const std::string& entry) {
    auto parsed = ParseJsonFile(root_ + "/ioctl/" + entry + ".json");
    // A recording that is absent, unparsable or not an object looks like a device that cannot be
    // opened.
    if (!parsed || !parsed.value->isObject()) return std::nullopt;
    const Json::Value& v = *parsed.value;
    DeviceInfo info;
    // A recording may name the node itself (a test's stand-in for a broken device).
    info.node = v.get("node", "/dev/" + entry).asString();
    info.card = v.get("card", "").asString();
    info.capture = v.get("capture", false).asBool();
    info.pattern = v.get("pattern", "").asString();
    // Looking up an absent member of a const Json::Value gives a null value, which iterates as
    // empty, so every list in the recording is optional.
    for (const auto& i : v["inputs"]) info.inputs.push_back(i.asString());
    for (const auto& f : v["formats"]) {
        PixelFormat pf;
        const std::string four = f.get("fourcc", "").asString();
        // Fourcc needs exactly four characters; a format with another length is left out along
        // with its sizes.
        if (four.size() != 4) continue;
        pf.fourcc = Fourcc(four[0], four[1], four[2], four[3]);
        for (const auto& s : f["sizes"]) {
            FrameSize fs;
            fs.width = s.get("width", 0).asUInt();
            fs.height = s.get("height", 0).asUInt();
            // The presence of "min_width" is what makes a size a range; without it the steps stay
            // 0, as for a discrete size from a driver.
            if (s.isMember("min_width")) {
                fs.minWidth = s.get("min_width", 0).asUInt();
                fs.minHeight = s.get("min_height", 0).asUInt();
                fs.stepWidth = std::max(s.get("step_width", 1).asUInt(), 1u);
                fs.stepHeight = std::max(s.get("step_height", 1).asUInt(), 1u);
            }
            for (const auto& r : s["fps"]) fs.fps.push_back(r.asFloat());
            for (const auto& i : s["intervals"])
                if (i.isArray() && i.size() == 2 && i[0].asUInt() != 0 && i[1].asUInt() != 0)
                    fs.intervals.emplace_back(i[0].asUInt(), i[1].asUInt());
            pf.sizes.push_back(fs);
        }
        info.formats.push_back(pf);
    }
    return info;
}

bool RecordedDeviceSource::SelectInput(const DeviceInfo& device, uint32_t index) {
    // As a driver does: an index past the device's inputs is refused (EINVAL).
    if (index >= device.inputs.size()) return false;
    // Just the record of choices is shared, so the bounds check above needs no lock.
    std::lock_guard<std::mutex> g(lock_);
    selected_.push_back(device.node + ":" + std::to_string(index));
    return true;
}

std::vector<std::string> RecordedDeviceSource::SelectedInputs() {
    // Returns a copy made under the lock, so the caller can read it while other threads select
    // inputs.
    std::lock_guard<std::mutex> g(lock_);
    return selected_;
}

std::vector<DeviceInfo> ListCaptureDevices(DeviceSource& source) {
    const auto links = source.ByIdLinks();
    std::vector<DeviceInfo> out;
    for (const auto& entry : source.ClassEntries()) {
        auto info = source.Query(entry);
        // Metadata nodes of the same camera answer without a capture capability.
        if (!info || !info->capture || info->formats.empty()) continue;
        // The node is the fallback. Links are compared with the entry name, not the node, because
        // a recording may set a different node. With several links to one entry the first in list
        // order wins, which sorting keeps the same between calls.
        info->key = info->node;
        for (const auto& [link, target] : links)
            if (target == entry) {
                info->key = link;
                break;
            }
        out.push_back(std::move(*info));
    }
    return out;
}

std::string FourccText(uint32_t fourcc) {
    std::string s(4, ' ');
    // The first character sits in the lowest byte, the reverse of Fourcc: 0x56595559 gives "YUYV".
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    return s;
}

}  // namespace zplat::v4l2
