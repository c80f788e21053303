// The camera control factory on the written camera trees (tests/data/v4l2/ptz): USB ids from
// their sysfs layout, the control table standing in for the device's ioctls.
#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "MediaService/Inputs/zumiCameraControlFactory.h"
#include "MediaService/Inputs/zumiCameraControlLogitech.h"
#include "support/LogCapture.h"

namespace {

std::string Tree(const std::string& name) { return std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/ptz/" + name; }

// Stands in for an opened video node. A control exists here only if it has an entry in controls;
// values holds what was last written and is filled lazily, so a test may leave it empty.
struct ControlTable final : zplat::v4l2::ControlDevice {
    std::map<uint32_t, zplat::v4l2::ControlRange> controls;
    std::map<uint32_t, int32_t> values;
    std::optional<zplat::v4l2::ControlRange> Query(uint32_t id) override {
        const auto it = controls.find(id);
        if (it == controls.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int32_t> Get(uint32_t id) override {
        if (!controls.count(id)) return std::nullopt;
        // operator[] creates a missing entry, so a listed control that was never written reads 0,
        // whatever its default value is.
        return values[id];
    }
    bool Set(uint32_t id, int32_t value) override {
        // The value is stored even for an id the table does not list, but the false result still
        // reports the write as refused, and Get keeps hiding that id.
        values[id] = value;
        return controls.count(id) > 0;
    }
    // An extension unit whose controls all take GET and SET.
    int UnitQuery(uint8_t, uint8_t, uint8_t query, std::vector<uint8_t>& data) override {
        if (query == UVC_GET_INFO && !data.empty()) data[0] = 0x03;
        return 0;
    }
};

// The tree's control table for the node the path names.
CameraControlDeviceOpener TableOpener(const std::string& root) {
    // root is captured by value because the returned opener may be called after the caller's
    // string is gone. Only the last path component is used: "/dev/video0" opens root +
    // "/ctrl/video0".
    return [root](const std::string& path) -> std::unique_ptr<zplat::v4l2::ControlDevice> {
        std::ifstream in(root + "/ctrl/" + path.substr(path.rfind('/') + 1));
        // A tree without a table for this node behaves like a device that cannot be opened.
        if (!in) return nullptr;
        auto device = std::make_unique<ControlTable>();
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id;
            zplat::v4l2::ControlRange r;
            // Each line holds a hexadecimal id followed by minimum, maximum, step and default. A
            // line lacking one of the five fields adds no control, so blank lines do no harm.
            if (fields >> id >> r.minimum >> r.maximum >> r.step >> r.defaultValue)
                device->controls[uint32_t(std::stoul(id, nullptr, 16))] = r;
        }
        return device;
    };
}

// Runs id lookup and control creation on one tree after another. Vendor 046d leads to
// ZumiCameraControlLogitech or to nothing: the zoom-only camera is not handed on to the UVC
// control. Empty ids are no obstacle, as the no-vendor tree still gets the UVC control.
TEST(CameraControlFactory, EachTreeGetsItsControlByVendor) {
    // text is the log line that explains the choice and is expected in every row, also where no
    // control results. The flags after it are compared only when a control was created.
    struct Case {
        const char* tree;
        const char *vendor, *product;
        bool control;
        const char* text;
        bool pan, tilt, zoom, panInverted, logitech;
    } cases[] = {
        {"logitech-ptz", "046d", "0853", true, "CreateDSCameraControl: Using Logitech camera control.", true, true,
         true, false, true},
        {"logitech-zoom", "046d", "085e", false, "CreateDSCameraControl: Not a supported PTZ Logitech camera.", false,
         false, false, false, false},
        {"uvc-relative", "1bcf", "2c99", true, "CreateDSCameraControl: Using UVC camera control.", true, true, false,
         false, false},
        {"inverted-pan", "3564", "fef9", true, "CreateDSCameraControl: Using UVC camera control.", true, true, true,
         true, false},
        {"command-code", "04b4", "00f9", true, "CreateDSCameraControl: Using UVC camera control.", true, true, true,
         false, false},
        {"no-vendor", "", "", true, "CreateDSCameraControl: Using UVC camera control.", true, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const std::string root = Tree(c.tree);
        const auto ids = CameraUsbIds("/dev/video0", root);
        EXPECT_EQ(ids.vendor, c.vendor);
        EXPECT_EQ(ids.product, c.product);
        // The capture has to exist before the factory runs, since the message is logged during
        // that call.
        zumi_test::LogCapture log;
        const auto control = CreateCameraControl("/dev/video0", TableOpener(root), root);
        EXPECT_EQ(control != nullptr, c.control);
        EXPECT_TRUE(log.Has(c.text));
        // A row that expects no control is finished here; going on would dereference null.
        if (!control) continue;
        EXPECT_EQ(control->pan.available, c.pan);
        EXPECT_EQ(control->tilt.available, c.tilt);
        EXPECT_EQ(control->zoom.available, c.zoom);
        EXPECT_EQ(control->pan.inverted, c.panInverted);
        // The factory returns the base type, so the cast is how the test learns which class it
        // picked.
        const auto* logitech = dynamic_cast<const ZumiCameraControlLogitech*>(control.get());
        EXPECT_EQ(logitech != nullptr, c.logitech);
        // The recorded Logitech PTZ lists the home unit in its descriptors.
        if (logitech) {
            EXPECT_TRUE(logitech->customHome);
        }
    }
}

TEST(CameraControlFactory, ADeviceThatDoesNotOpenHasNoControl) {
    // The tree is one that yields a control when its table opens, so the null result can be put
    // down to the opener alone.
    EXPECT_EQ(CreateCameraControl("/dev/video0", [](const std::string&) { return nullptr; }, Tree("logitech-ptz")),
              nullptr);
}

}  // namespace
