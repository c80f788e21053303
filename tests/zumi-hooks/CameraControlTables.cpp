/*
 * Swaps the camera control maker of the video device service for one that works from a directory
 * named by an environment variable. The maker logs the device it was asked for, then builds the
 * control with a callback that opens a table read from a text file. From then on the control's
 * queries, reads and writes go to in-memory maps instead of a device. Install it before the
 * service makes a control, since it sets only the maker.
 */
#include "zumi-hooks/CameraControlTables.h"

#include <linux/usb/video.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "MediaService/Inputs/zumiCameraControlFactory.h"
#include "Platform/V4L2CameraControl.h"
#include "Tools/Debug/zumiLog.h"

namespace {

// The tree's table in place of one camera's driver; the control's own thread and the
// callers read it, so every access is under the lock.
class TreeControlTable final : public zplat::v4l2::ControlDevice {
public:
    explicit TreeControlTable(const std::string& file) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string id;
            zplat::v4l2::ControlRange r;
            // A line counts only if all five fields parse; others are skipped. The id is read as
            // hex, with or without 0x, the rest as decimal: "10 -5 5 1 0" gives key 16, range -5
            // to 5, value 0. A repeated id replaces the earlier entry.
            if (fields >> id >> r.minimum >> r.maximum >> r.step >> r.defaultValue) {
                const auto key = uint32_t(std::stoul(id, nullptr, 16));
                ranges_[key] = r;
                values_[key] = r.defaultValue;
            }
        }
    }
    // Takes no lock: the opener calls it before handing the table on.
    bool Empty() const { return ranges_.empty(); }
    std::optional<zplat::v4l2::ControlRange> Query(uint32_t id) override {
        std::lock_guard g(lock_);
        const auto it = ranges_.find(id);
        if (it == ranges_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int32_t> Get(uint32_t id) override {
        std::lock_guard g(lock_);
        const auto it = values_.find(id);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool Set(uint32_t id, int32_t value) override {
        std::lock_guard g(lock_);
        const auto it = ranges_.find(id);
        // Both bounds are accepted. A refused value leaves the old one in place and logs nothing.
        if (it == ranges_.end() || value < it->second.minimum || value > it->second.maximum) return false;
        values_[id] = value;
        char text[96];
        std::snprintf(text, sizeof text, "Test camera control: set 0x%08x to %d", unsigned(id), int(value));
        zumiLog(text, 2);
        return true;
    }
    // An extension unit whose controls all take GET and SET.
    int UnitQuery(uint8_t unit, uint8_t selector, uint8_t query, std::vector<uint8_t>& data) override {
        std::lock_guard g(lock_);
        // Bit 0 means GET is supported, bit 1 SET. Other GET queries leave the buffer as the
        // caller filled it.
        if (query == UVC_GET_INFO && !data.empty()) data[0] = 0x03;
        if (query == UVC_SET_CUR) {
            std::string bytes;
            for (const uint8_t b : data) {
                // Space, two digits and the terminator: a byte never needs more.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", unsigned(b));
                bytes += hex;
            }
            zumiLog("Test camera control: unit " + std::to_string(unit) + " selector " + std::to_string(selector) +
                        " set" + bytes,
                    2);
        }
        return 0;
    }

private:
    std::mutex lock_;
    // Filled in the constructor and unchanged afterwards; values_ has the same keys.
    std::map<uint32_t, zplat::v4l2::ControlRange> ranges_;
    std::map<uint32_t, int32_t> values_;
};

}  // namespace

void InstallCameraControlTablesForTest() {
    const char* tree = std::getenv("ZUMI_TEST_CAMERA_CONTROL");
    if (!tree || !*tree) return;
    // Copied because the maker runs after this function has returned.
    const std::string root = tree;
    // Every camera of the test build is the tree's one camera, /dev/video0 there.
    ZumiVideoDeviceService::SetCameraControlMaker([root](const std::string& deviceId) {
        const auto open = [root](const std::string&) -> std::unique_ptr<zplat::v4l2::ControlDevice> {
            // Each open reads the file again, so values start from the defaults.
            auto table = std::make_unique<TreeControlTable>(root + "/ctrl/video0");
            // A missing file also ends up here, as no line could be read.
            if (table->Empty()) return nullptr;
            return table;
        };
        zumiLog("Test camera control: " + deviceId + " is the camera of " + root, 2);
        return CreateCameraControl("/dev/video0", open, root);
    });
}
